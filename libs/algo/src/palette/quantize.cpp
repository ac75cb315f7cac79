// Palettes built from an image and the mapping of pixels onto a palette.
//
// An image is first reduced to its distinct 8-bit colours with their pixel counts, so clustering
// costs what the colours cost, not what the pixels do. Reduction is a weighted median cut whose boxes
// are then refined by a few rounds of weighted k-means, in RGB for Adaptive and in Lab for Perceptual
// and Selective.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "ostrel/algo/palette.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/color/convert.hpp"

namespace ostrel::algo::palette {
namespace {

using raster::Rgba;

inline std::uint8_t byte_of(float v) noexcept {
  const float c = std::clamp(v, 0.0f, 1.0f) * 255.0f;
  if (!(c > 0.0f)) return 0;  // NaN too
  return static_cast<std::uint8_t>(std::min(std::round(c), 255.0f));
}

inline std::uint32_t key_of(const Rgba& p) noexcept {
  return (std::uint32_t{byte_of(p[0])} << 16) | (std::uint32_t{byte_of(p[1])} << 8) | byte_of(p[2]);
}

inline Rgb8 rgb_of(std::uint32_t key) noexcept {
  return {static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)};
}

struct Distinct {
  Rgb8 color;
  std::uint32_t count;
};

constexpr std::size_t KEPT_KEYS = std::size_t{1} << 19;

// Sorts 24-bit keys ascending by two passes of 12 bits, through `scratch`.
void sort_keys(std::vector<std::uint32_t>& keys, std::vector<std::uint32_t>& scratch) {
  if (keys.size() < 4096) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  scratch.resize(keys.size());
  std::vector<std::uint32_t>* from = &keys;
  std::vector<std::uint32_t>* to = &scratch;
  for (unsigned shift = 0; shift < 24; shift += 12) {
    std::array<std::size_t, 4096> start{};
    for (const std::uint32_t k : *from) ++start[(k >> shift) & 4095];
    std::size_t at = 0;
    for (std::size_t& c : start) at += std::exchange(c, at);
    for (const std::uint32_t k : *from) (*to)[start[(k >> shift) & 4095]++] = k;
    std::swap(from, to);
  }
  // Two passes leave the result where it started.
}

// The distinct colours of the sorted keys, with their counts.
std::vector<Distinct> distinct_of_sorted(std::span<const std::uint32_t> keys) {
  std::size_t runs = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) runs += i == 0 || keys[i] != keys[i - 1];
  std::vector<Distinct> out;
  out.reserve(runs);
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i + 1;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    out.push_back({rgb_of(keys[i]), static_cast<std::uint32_t>(j - i)});
    i = j;
  }
  return out;
}

// The distinct colours of the keys (in any order), ascending, with their counts; the keys
// are let go of first.
std::vector<Distinct> distinct_of_keys(std::vector<std::uint32_t> keys) {
  std::vector<std::uint32_t> scratch;
  sort_keys(keys, scratch);
  return distinct_of_sorted(keys);
}

// The distinct colours of the pixels of alpha 0.5 or more, ascending by (R, G, B). Large images
// count into one slot per possible colour; small ones sort their keys, in buffers the thread keeps
// for its next picture (a frame of an animation, say).
std::vector<Distinct> distinct_colors(std::span<const Rgba> pixels) {
  std::vector<Distinct> out;
  if (pixels.size() < (std::size_t{1} << 20)) {
    thread_local std::vector<std::uint32_t> keys, scratch;
    keys.clear();
    for (const Rgba& p : pixels) {
      if (p[3] >= 0.5f) keys.push_back(key_of(p));
    }
    sort_keys(keys, scratch);
    out = distinct_of_sorted(keys);
    // A picture of more than a few megabytes of keys is rare enough not to keep them for.
    if (keys.capacity() > KEPT_KEYS) keys = {}, scratch = {};
    return out;
  }
  constexpr std::size_t SLOTS = std::size_t{1} << 24;
  const std::unique_ptr<std::uint32_t[]> counts(new std::uint32_t[SLOTS]());
  base::parallel_for_ranges(pixels.size(), 1 << 16, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) {
      if (pixels[i][3] >= 0.5f) std::atomic_ref<std::uint32_t>(counts[key_of(pixels[i])]).fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (std::size_t k = 0; k < SLOTS; ++k) {
    if (counts[k]) out.push_back({rgb_of(static_cast<std::uint32_t>(k)), counts[k]});
  }
  return out;
}

struct Sample {
  Point p;
  std::uint32_t count;
};

inline std::int32_t total_key(float v) noexcept {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

struct Box {
  std::size_t begin = 0, end = 0;
  std::size_t axis = 0;
  float score = 0;
};

Box measure(const std::vector<Sample>& s, std::size_t begin, std::size_t end) {
  Box box{begin, end};
  if (end - begin < 2) return box;
  std::array<float, 3> range{};
  float weight = 0;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    float lo = std::numeric_limits<float>::max(), hi = -lo;
    for (std::size_t i = begin; i < end; ++i) {
      const float v = s[i].p[axis];
      if (std::isnan(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    range[axis] = hi - lo;
  }
  for (std::size_t i = begin; i < end; ++i) weight += static_cast<float>(s[i].count);
  range[0] = std::max(range[0], -1.0f);
  for (std::size_t axis = 1; axis < 3; ++axis) {
    if (range[axis] > range[box.axis]) box.axis = axis;
  }
  box.score = range[box.axis] * std::sqrt(weight);
  return box;
}

// Sorts the samples ascending on the axis under IEEE total order, equal keys keeping their order.
// A stable order is unique, so a radix sort (three passes of 11 bits, linear in the samples) gives
// what a comparison sort would; the first cuts of a photo's million colours are where it counts.
void sort_on_axis(std::span<Sample> s, std::size_t axis, std::vector<Sample>& scratch) {
  const auto key = [axis](const Sample& a) {
    return static_cast<std::uint32_t>(total_key(a.p[axis])) ^ 0x80000000u;
  };
  if (s.size() < 1024) {
    std::stable_sort(s.begin(), s.end(), [&](const Sample& a, const Sample& b) { return key(a) < key(b); });
    return;
  }
  scratch.resize(s.size());
  std::span<Sample> from = s, to = scratch;
  for (unsigned shift = 0; shift < 32; shift += 11) {
    std::array<std::size_t, 2048> start{};
    for (const Sample& a : from) ++start[(key(a) >> shift) & 2047];
    std::size_t at = 0;
    for (std::size_t& c : start) at += std::exchange(c, at);
    for (const Sample& a : from) to[start[(key(a) >> shift) & 2047]++] = a;
    std::swap(from, to);
  }
  // Three passes leave the result in the scratch buffer.
  std::copy(from.begin(), from.end(), s.begin());
}

std::vector<Point> median_cut(std::vector<Sample>& s, std::size_t k) {
  if (k == 0 || s.empty()) return {};
  std::vector<Sample> scratch;
  std::vector<Box> boxes{measure(s, 0, s.size())};
  while (boxes.size() < k) {
    std::size_t win = boxes.size();
    float best = -1.0f;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].end - boxes[i].begin < 2) continue;
      if (boxes[i].score > best) best = boxes[i].score, win = i;
    }
    if (win == boxes.size() || !(best > 0.0f)) break;
    const Box box = boxes[win];
    boxes[win] = boxes.back();
    boxes.pop_back();
    sort_on_axis(std::span(s).subspan(box.begin, box.end - box.begin), box.axis, scratch);
    std::uint64_t total = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) total += s[i].count;
    std::uint64_t run = 0;
    std::size_t cut = box.end - box.begin;
    for (std::size_t i = box.begin; i < box.end; ++i) {
      run += s[i].count;
      if (2 * run >= total) {
        cut = i - box.begin + 1;
        break;
      }
    }
    cut = std::clamp<std::size_t>(cut, 1, box.end - box.begin - 1);
    boxes.push_back(measure(s, box.begin, box.begin + cut));
    boxes.push_back(measure(s, box.begin + cut, box.end));
  }
  std::vector<Point> centroids;
  centroids.reserve(boxes.size());
  for (const Box& box : boxes) {
    std::array<double, 3> sum{};
    double weight = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) {
      for (std::size_t a = 0; a < 3; ++a) sum[a] += static_cast<double>(s[i].p[a]) * s[i].count;
      weight += s[i].count;
    }
    centroids.push_back({static_cast<float>(sum[0] / weight), static_cast<float>(sum[1] / weight),
                         static_cast<float>(sum[2] / weight)});
  }
  return centroids;
}

// Samples are assigned in fixed chunks whose partial sums are added in chunk order, so the result
// does not depend on the number of workers.
void kmeans(const std::vector<Sample>& s, std::vector<Point>& centroids, int iterations) {
  constexpr std::size_t CHUNK = 1 << 15;
  const std::size_t k = centroids.size();
  const std::size_t chunks = (s.size() + CHUNK - 1) / CHUNK;
  struct Acc {
    double sum[3];
    double weight;
  };
  std::vector<Acc> partial(chunks * k);
  for (int it = 0; it < iterations; ++it) {
    const Nearest nearest(centroids);
    std::fill(partial.begin(), partial.end(), Acc{{0, 0, 0}, 0});
    base::parallel_for(chunks, [&](std::size_t c) {
      Acc* acc = partial.data() + c * k;
      const std::size_t end = std::min(s.size(), (c + 1) * CHUNK);
      // Samples next to each other mostly lie in the same box of the cut, near the same centroid.
      std::size_t last = 0;
      for (std::size_t i = c * CHUNK; i < end; ++i) {
        last = nearest.find_near(s[i].p, last);
        Acc& a = acc[last];
        for (std::size_t d = 0; d < 3; ++d) a.sum[d] += static_cast<double>(s[i].p[d]) * s[i].count;
        a.weight += s[i].count;
      }
    });
    for (std::size_t j = 0; j < k; ++j) {
      Acc total{{0, 0, 0}, 0};
      for (std::size_t c = 0; c < chunks; ++c) {
        const Acc& a = partial[c * k + j];
        for (std::size_t d = 0; d < 3; ++d) total.sum[d] += a.sum[d];
        total.weight += a.weight;
      }
      if (total.weight > 0) {
        for (std::size_t d = 0; d < 3; ++d) centroids[j][d] = static_cast<float>(total.sum[d] / total.weight);
      }
    }
  }
}

inline std::uint8_t round_255(float v) noexcept {
  if (!(v > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(std::round(v), 255.0f));
}

std::vector<Rgb8> reduce(const std::vector<Distinct>& colors, PaletteKind kind, std::size_t k) {
  std::vector<Sample> samples(colors.size());
  const bool lab = kind != PaletteKind::Adaptive;
  base::parallel_for_ranges(colors.size(), 4096, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) {
      const Rgb8& c = colors[i].color;
      samples[i].count = colors[i].count;
      if (lab) {
        samples[i].p = color::convert::srgb_to_lab(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f);
      } else {
        samples[i].p = {float(c[0]), float(c[1]), float(c[2])};
      }
    }
  });
  std::vector<Point> centroids = median_cut(samples, k);
  kmeans(samples, centroids, lab ? 4 : 2);
  std::vector<Rgb8> out;
  out.reserve(centroids.size());
  for (const Point& p : centroids) {
    if (lab) {
      const auto rgb = color::convert::lab_to_srgb(p[0], p[1], p[2]);
      out.push_back({round_255(std::clamp(rgb[0], 0.0f, 1.0f) * 255.0f), round_255(std::clamp(rgb[1], 0.0f, 1.0f) * 255.0f),
                     round_255(std::clamp(rgb[2], 0.0f, 1.0f) * 255.0f)});
    } else {
      out.push_back({round_255(p[0]), round_255(p[1]), round_255(p[2])});
    }
  }
  if (kind == PaletteKind::Selective) {
    // Colours close to the web cube are pulled onto it.
    for (Rgb8& c : out) {
      Rgb8 web{};
      bool near = true;
      for (std::size_t a = 0; a < 3; ++a) {
        web[a] = static_cast<std::uint8_t>(std::min(std::round(c[a] / 51.0f) * 51.0f, 255.0f));
        near = near && std::abs(int(c[a]) - int(web[a])) <= 10;
      }
      if (near) c = web;
    }
  }
  return out;
}

}  // namespace

namespace {

bool reduces(PaletteKind kind) noexcept {
  return kind == PaletteKind::Perceptual || kind == PaletteKind::Selective || kind == PaletteKind::Adaptive;
}

// Whether the kind looks at the image's colours at all.
bool counts_colours(PaletteKind kind, std::size_t count, Forced forced) {
  return kind == PaletteKind::Exact ||
         (reduces(kind) && forced_colors(forced).size() < std::clamp<std::size_t>(count, 2, 256));
}

std::expected<std::vector<Rgb8>, std::string> palette_of(std::vector<Distinct> distinct, PaletteKind kind,
                                                         std::size_t count, Forced forced);

}  // namespace

std::expected<std::vector<Rgb8>, std::string> build_palette(std::span<const Rgba> pixels, PaletteKind kind,
                                                            std::size_t count, Forced forced) {
  std::vector<Distinct> distinct;
  if (counts_colours(kind, count, forced)) distinct = distinct_colors(pixels);
  return palette_of(std::move(distinct), kind, count, forced);
}

std::expected<std::vector<Rgb8>, std::string> build_palette_from_colours(std::vector<std::uint32_t> colours,
                                                                         PaletteKind kind, std::size_t count,
                                                                         Forced forced) {
  std::vector<Distinct> distinct;
  if (counts_colours(kind, count, forced)) distinct = distinct_of_keys(std::move(colours));
  return palette_of(std::move(distinct), kind, count, forced);
}

namespace {

std::expected<std::vector<Rgb8>, std::string> palette_of(std::vector<Distinct> distinct, PaletteKind kind,
                                                         std::size_t count, Forced forced) {
  const std::vector<Rgb8> fixed = forced_colors(forced);
  const std::size_t n = std::clamp<std::size_t>(count, 2, 256);
  const std::size_t free = fixed.size() >= n ? 0 : n - fixed.size();
  const bool reduced_kind = reduces(kind);

  std::vector<Rgb8> built;
  const auto own_colours = [&] {
    built.reserve(distinct.size());
    for (const Distinct& d : distinct) built.push_back(d.color);
  };
  switch (kind) {
    case PaletteKind::Exact: {
      if (distinct.size() > 256) {
        return std::unexpected(fmt::format("the image has {} colours; Exact needs 256 or fewer", distinct.size()));
      }
      // The forced colours take slots too: an exact palette that cannot also hold every image
      // colour beside them is refused, counting the colours it would need, rather than left short
      // of some of them.
      std::size_t needed = fixed.size();
      for (const Distinct& d : distinct)
        if (std::find(fixed.begin(), fixed.end(), d.color) == fixed.end()) ++needed;
      if (needed > 256) {
        return std::unexpected(fmt::format("the image has {} colours; Exact needs 256 or fewer", needed));
      }
      own_colours();
      break;
    }
    case PaletteKind::SystemMac: built = mac_palette(); break;
    case PaletteKind::SystemWindows: built = windows_palette(); break;
    case PaletteKind::Web: built = web_palette(); break;
    case PaletteKind::Uniform: built = uniform_palette(std::max<std::size_t>(free, 8)); break;
    case PaletteKind::Perceptual:
    case PaletteKind::Selective:
    case PaletteKind::Adaptive:
      if (free >= distinct.size()) {
        own_colours();
      } else {
        built = reduce(distinct, kind, free);
      }
      break;
  }

  std::vector<Rgb8> out = fixed;
  for (const Rgb8& c : built) {
    if (out.size() >= 256) break;
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  if (kind == PaletteKind::Uniform || reduced_kind) out.resize(std::min(out.size(), std::max(n, fixed.size())));
  if (out.empty()) out.push_back({0, 0, 0});
  return out;
}

}  // namespace

namespace {

// The 8 × 8 ordered-dither matrix.
constexpr std::uint8_t BAYER[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};

inline float noise_offset(std::uint32_t x, std::uint32_t y) noexcept {
  std::uint32_t h = (x * 0x8DA6B343u) ^ ((y * 0xD8163841u) ^ 0x8DBAE5D9u);
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return static_cast<float>(h & 0xFFFFu) / 65535.0f - 0.5f;
}

// False for a pixel left out of the mapping (made transparent, or of alpha 0).
inline bool admitted(Rgba& p, std::uint8_t& index, const std::optional<std::uint8_t>& transparent) noexcept {
  if (transparent && p[3] < 0.5f) {
    index = *transparent;
    p = {0, 0, 0, 0};
    return false;
  }
  return !(p[3] <= 0.0f);
}

// Gives the pixel its palette colour.
inline void take(Rgba& p, const Rgb8& c, bool transparent) noexcept {
  p[0] = c[0] / 255.0f, p[1] = c[1] / 255.0f, p[2] = c[2] / 255.0f;
  if (transparent) p[3] = 1.0f;
}

inline float unit(float v) noexcept {
  return std::clamp(v, 0.0f, 1.0f);
}

// The candidate grid: CELLS cells a side over 0..255, each STEP wide (the last one closed at 255).
// A cell's list is made from the list of the cell twice as wide around it, made from the whole
// palette.
constexpr std::size_t CELLS = 64;
constexpr float STEP = 4.0f;
constexpr std::size_t COARSE = CELLS / 2;
// Listing a cell costs a few palette scans, on its first pixel only, and a grid's set-up clears a
// word per cell: it pays for itself from about this many pixels.
constexpr std::size_t GRID_PIXELS = std::size_t{1} << 15;
// Room for the lists of the cells a picture reaches; past it a cell's list is made again at each
// pixel that falls in it (the same answer, more slowly).
constexpr std::size_t ARENA = std::size_t{1} << 22;

// A listed cell's word: its list's offset in the arena (from bit 10), its length (bits 1 to 9) and
// bit 0 set; zero while the cell is not listed.
inline std::uint32_t cell_word(std::size_t offset, std::size_t length) noexcept {
  return static_cast<std::uint32_t>(offset << 10 | length << 1 | 1);
}

}  // namespace

struct Quantizer::Grid {
  std::array<Point, 256> points{};
  std::size_t n = 0;
  // Cells are listed by whichever thread first needs them: a list is written into space taken
  // from the arena, then published by setting its cell's word (a thread that loses the race to
  // publish leaves its copy unused).
  std::unique_ptr<std::atomic<std::uint32_t>[]> coarse{new std::atomic<std::uint32_t>[COARSE * COARSE * COARSE]};
  std::unique_ptr<std::atomic<std::uint32_t>[]> fine{new std::atomic<std::uint32_t>[CELLS * CELLS * CELLS]};
  std::unique_ptr<std::uint8_t[]> arena{new std::uint8_t[ARENA]};
  std::atomic<std::size_t> used{0};
  static thread_local std::unique_ptr<Grid> spare;

  void reset(std::span<const Rgb8> palette) noexcept {
    n = std::min<std::size_t>(palette.size(), 256);
    for (std::size_t i = 0; i < n; ++i) points[i] = {float(palette[i][0]), float(palette[i][1]), float(palette[i][2])};
    for (std::size_t c = 0; c < COARSE * COARSE * COARSE; ++c) coarse[c].store(0, std::memory_order_relaxed);
    for (std::size_t c = 0; c < CELLS * CELLS * CELLS; ++c) fine[c].store(0, std::memory_order_relaxed);
    used.store(0, std::memory_order_relaxed);
  }

  // Into `out`, the entries of `from` that can be the nearest to some colour of the cell of side
  // `step` at `cell`: an entry's least distance to the cell is no more than the greatest distance
  // of the entry that is farthest at worst. Distances here are exact in double; the margin of 1
  // covers the rounding of the float distances the search compares. Ascending when `from` is.
  std::size_t list(const std::size_t cell[3], double step, std::span<const std::uint8_t> from,
                   std::uint8_t* out) const noexcept {
    std::array<double, 256> lo;
    double bound = std::numeric_limits<double>::max();
    std::size_t closest = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
      double least = 0, most = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        const double a = cell[k] * step, b = std::min(a + step, 255.0), v = points[from[i]][k];
        const double near = v < a ? a - v : (v > b ? v - b : 0.0);
        const double far = std::max(std::abs(v - a), std::abs(v - b));
        least += near * near;
        most += far * far;
      }
      lo[i] = least;
      if (most < bound) bound = most, closest = i;
    }
    // An entry is also left out where the entry nearest at worst is nearer than it everywhere in
    // the cell: the difference of the two squared distances is linear in the colour, so its least
    // over the cell is taken axis by axis, at a corner. That leaves one or two entries in most
    // cells of a photo's palette, where the first test alone leaves about a dozen.
    const Point& e = points[from[closest]];
    std::size_t k = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
      if (!(lo[i] <= bound + 1.0)) continue;
      const Point& f = points[from[i]];
      double gap = 0;
      for (std::size_t c = 0; c < 3; ++c) {
        const double a = cell[c] * step, b = std::min(a + step, 255.0);
        const double fc = f[c], ec = e[c], slope = 2.0 * (ec - fc);
        // (f - q)² - (e - q)² = f² - e² + 2q(e - f), least at the end the slope points away from.
        gap += fc * fc - ec * ec + slope * (slope < 0 ? b : a);
      }
      if (i == closest || gap <= 1.0) out[k++] = from[i];
    }
    return k;
  }

  // The list of a cell: the published one, or one made into `scratch` (and published when the
  // arena has room).
  std::span<const std::uint8_t> listed(std::atomic<std::uint32_t>& word, const std::size_t cell[3], double step,
                                       std::span<const std::uint8_t> from, std::uint8_t* scratch) noexcept {
    if (const std::uint32_t w = word.load(std::memory_order_acquire))
      return {arena.get() + (w >> 10), (w >> 1) & 511u};
    const std::size_t k = list(cell, step, from, scratch);
    const std::size_t at = used.fetch_add(k, std::memory_order_relaxed);
    if (at + k > ARENA) return {scratch, k};
    std::copy_n(scratch, k, arena.get() + at);
    std::uint32_t none = 0;
    if (word.compare_exchange_strong(none, cell_word(at, k), std::memory_order_release, std::memory_order_acquire))
      return {arena.get() + at, k};
    return {arena.get() + (none >> 10), (none >> 1) & 511u};
  }

  // The candidates of the fine cell holding q (each coordinate in 0..255).
  std::span<const std::uint8_t> candidates(const Point& q, std::uint8_t* scratch) noexcept {
    const auto at = [](float v) { return std::min(static_cast<std::size_t>(v / STEP), CELLS - 1); };
    const std::size_t cell[3] = {at(q[0]), at(q[1]), at(q[2])};
    std::atomic<std::uint32_t>& word = fine[(cell[0] * CELLS + cell[1]) * CELLS + cell[2]];
    if (const std::uint32_t w = word.load(std::memory_order_acquire))
      return {arena.get() + (w >> 10), (w >> 1) & 511u};
    std::array<std::uint8_t, 256> all, parent_scratch;
    for (std::size_t i = 0; i < n; ++i) all[i] = static_cast<std::uint8_t>(i);
    const std::size_t parent[3] = {cell[0] / 2, cell[1] / 2, cell[2] / 2};
    const std::span<const std::uint8_t> from =
        listed(coarse[(parent[0] * COARSE + parent[1]) * COARSE + parent[2]], parent, 2.0 * STEP,
               std::span<const std::uint8_t>(all.data(), n), parent_scratch.data());
    return listed(word, cell, STEP, from, scratch);
  }
};

// Each thread keeps the storage of the last grid it let go of, so that a quantiser a frame (of an
// animation, say) takes no memory from the allocator after the first.
thread_local std::unique_ptr<Quantizer::Grid> Quantizer::Grid::spare;

void Quantizer::GridRelease::operator()(Grid* grid) const noexcept {
  if (!Grid::spare) {
    Grid::spare.reset(grid);
  } else {
    delete grid;
  }
}

struct Quantizer::Blocks {
  struct alignas(16) Block {
    std::array<float, 4> x, y, z, index;
  };
  // Room for the blocks of the cells a picture reaches (16 MB); a palette far from most of a
  // picture's colours, whose cells list many entries each, may need more.
  static constexpr std::size_t ROOM = std::size_t{1} << 18;
  // A listed cell's word: its first block (from bit 7) and how many (bits 0 to 6, at least one);
  // zero while the cell is not listed here.
  std::unique_ptr<std::uint32_t[]> cells{new std::uint32_t[CELLS * CELLS * CELLS]()};
  std::vector<Block> blocks;

  std::uint32_t add(std::span<const std::uint8_t> list, const std::array<Point, 256>& points) {
    const std::size_t first = blocks.size(), count = (list.size() + 3) / 4;
    for (std::size_t k = 0; k < count; ++k) {
      // Lanes past the list are infinitely far.
      Block b;
      b.x.fill(std::numeric_limits<float>::infinity());
      b.y = b.z = b.x;
      b.index.fill(256.0f);
      for (std::size_t j = 0; j < 4 && 4 * k + j < list.size(); ++j) {
        const std::uint8_t e = list[4 * k + j];
        b.x[j] = points[e][0], b.y[j] = points[e][1], b.z[j] = points[e][2];
        b.index[j] = static_cast<float>(e);
      }
      blocks.push_back(b);
    }
    return static_cast<std::uint32_t>(first << 7 | count);
  }
};

void Quantizer::BlocksRelease::operator()(Blocks* blocks) const noexcept { delete blocks; }

Quantizer::Quantizer(std::size_t width, std::span<const Rgb8> palette, Dither dither, float amount,
                     std::optional<std::uint8_t> transparent, std::size_t pixels)
    : width_(width),
      palette_(palette.begin(), palette.end()),
      nearest_(palette),
      dither_(dither),
      amount_(std::clamp(std::isnan(amount) ? 0.0f : amount, 0.0f, 1.0f)),
      amp_(amount_ * std::min(1.0f / std::max(std::cbrt(static_cast<float>(palette.size())), 1.0f), 0.5f)),
      transparent_(transparent) {
  for (const Rgb8& c : palette_) unit_palette_.push_back({c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 0.0f});
  if (dither == Dither::Diffusion)
    for (std::vector<Rgba>& row : errors_) row.assign(width + 2, Rgba{});
  if (pixels < GRID_PIXELS || std::min<std::size_t>(palette_.size(), 256) < 16) return;
  grid_.reset(Grid::spare ? Grid::spare.release() : new Grid);
  grid_->reset(palette_);
  if (dither == Dither::Diffusion) blocks_.reset(new Blocks);
}

std::size_t Quantizer::nearest(const Point& q, std::size_t hint) const noexcept {
  if (!grid_ ||
      !(q[0] >= 0.0f && q[0] <= 255.0f && q[1] >= 0.0f && q[1] <= 255.0f && q[2] >= 0.0f && q[2] <= 255.0f))
    return nearest_.find_near(q, hint);
  std::array<std::uint8_t, 256> scratch;
  const std::span<const std::uint8_t> list = grid_->candidates(q, scratch.data());
  // Every entry that can win is listed, in index order, so the first least distance is the
  // answer the whole palette gives, ties to the smaller index included.
  float best = std::numeric_limits<float>::max();
  std::size_t index = 0;
  for (const std::uint8_t e : list) {
    const Point& p = grid_->points[e];
    const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    const float d = (dx * dx + dy * dy) + dz * dz;
    if (d < best) best = d, index = e;
  }
  return index;
}

namespace {

inline std::size_t cell_of(float v) noexcept { return std::min(static_cast<std::size_t>(v / STEP), CELLS - 1); }

inline bool in_cube(const Point& q) noexcept {
  return q[0] >= 0.0f && q[0] <= 255.0f && q[1] >= 0.0f && q[1] <= 255.0f && q[2] >= 0.0f && q[2] <= 255.0f;
}

}  // namespace

inline std::size_t Quantizer::nearest_blocked(const Point& q, std::size_t cell, std::size_t hint) {
  if (!blocks_ || !in_cube(q)) return nearest(q, hint);
  std::uint32_t& word = blocks_->cells[cell];
  if (!word) {
    std::array<std::uint8_t, 256> scratch;
    const std::span<const std::uint8_t> list = grid_->candidates(q, scratch.data());
    // Past the room the blocks may take, a cell is searched through its list each time.
    if (blocks_->blocks.size() + (list.size() + 3) / 4 > Blocks::ROOM) return nearest(q, hint);
    word = blocks_->add(list, grid_->points);
  }
  const Blocks::Block* b = blocks_->blocks.data() + (word >> 7);
  const std::size_t n = word & 127u;
  // The least distance of each lane, the first in list order (the smaller index) on equal ones;
  // then the least of the lanes, and of the lanes that have it the smallest index: the answer of
  // the search in list order. Each lane's distance is the scalar search's, operation for operation.
#if defined(__SSE2__)
  const __m128 qx = _mm_set1_ps(q[0]), qy = _mm_set1_ps(q[1]), qz = _mm_set1_ps(q[2]);
  __m128 best = _mm_set1_ps(std::numeric_limits<float>::max()), index = _mm_set1_ps(256.0f);
  for (std::size_t k = 0; k < n; ++k) {
    const __m128 dx = _mm_sub_ps(_mm_load_ps(b[k].x.data()), qx), dy = _mm_sub_ps(_mm_load_ps(b[k].y.data()), qy),
                 dz = _mm_sub_ps(_mm_load_ps(b[k].z.data()), qz);
    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
    const __m128 nearer = _mm_cmplt_ps(d, best);
    best = _mm_or_ps(_mm_and_ps(nearer, d), _mm_andnot_ps(nearer, best));
    index = _mm_or_ps(_mm_and_ps(nearer, _mm_load_ps(b[k].index.data())), _mm_andnot_ps(nearer, index));
  }
  __m128 least = _mm_min_ps(best, _mm_shuffle_ps(best, best, _MM_SHUFFLE(1, 0, 3, 2)));
  least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128 tied = _mm_cmpeq_ps(best, least);
  __m128 first = _mm_or_ps(_mm_and_ps(tied, index), _mm_andnot_ps(tied, _mm_set1_ps(256.0f)));
  first = _mm_min_ps(first, _mm_shuffle_ps(first, first, _MM_SHUFFLE(1, 0, 3, 2)));
  first = _mm_min_ps(first, _mm_shuffle_ps(first, first, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::size_t>(_mm_cvttss_si32(first));
#else
  float best = std::numeric_limits<float>::max();
  std::size_t index = 0;
  for (std::size_t k = 0; k < 4 * n; ++k) {
    const Blocks::Block& block = b[k / 4];
    const std::size_t j = k % 4;
    const float dx = block.x[j] - q[0], dy = block.y[j] - q[1], dz = block.z[j] - q[2];
    const float d = (dx * dx + dy * dy) + dz * dz;
    if (d < best) best = d, index = static_cast<std::size_t>(block.index[j]);
  }
  return index;
#endif
}

template <bool Recolour>
void Quantizer::diffuse(std::span<Rgba> pixels, std::span<std::uint8_t> indices) {
  const std::size_t rows = pixels.size() / width_, w = width_;
  const float a = amount_;
  const bool transparent = transparent_.has_value();
  // Rows go through together, each two pixels behind the row above: a pixel needs the row above
  // done up to the pixel right of it, and every error entry then takes its terms in the order one
  // row after another gives them, so the indices and errors are that order's. The rows' chains of
  // pixel on pixel are independent of each other, for the processor to overlap.
  constexpr std::size_t LAG = 2;
  for (std::size_t y0 = 0; y0 < rows; y0 += TOGETHER) {
    const std::size_t n = std::min(TOGETHER, rows - y0);
    // errors_[0] holds what the rows above left; each row r adds to errors_[r + 1] from zero.
    for (std::size_t r = 1; r <= n; ++r) std::memset(errors_[r].data(), 0, errors_[r].size() * sizeof(Rgba));
    std::array<std::size_t, TOGETHER> last{};
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f);
    const __m128 amount = _mm_set1_ps(a), sixteenth = _mm_set1_ps(0.0625f), quarter = _mm_set1_ps(1.0f / STEP);
    const __m128 w7 = _mm_set1_ps(7.0f), w3 = _mm_set1_ps(3.0f), w5 = _mm_set1_ps(5.0f), w1 = _mm_set1_ps(1.0f);
#endif
    const auto pixel = [&](std::size_t r, std::size_t x) {
      const std::size_t i = (y0 + r) * w + x;
      Rgba& p = pixels[i];
      if constexpr (Recolour) {
        if (!admitted(p, indices[i], transparent_)) return;
      } else {
        if (transparent && p[3] < 0.5f) {
          indices[i] = *transparent_;
          return;
        }
        if (p[3] <= 0.0f) return;  // as admitted() takes it
      }
      Rgba* here = errors_[r].data();
      Rgba* next = errors_[r + 1].data();
#if defined(__SSE2__)
      // The scalar steps lane by lane: min(1, max(0, v)) is clamp's answer for every v, -0 and
      // NaN included, and the fourth lane is never read.
      const __m128 c = _mm_min_ps(one, _mm_max_ps(zero, _mm_add_ps(_mm_loadu_ps(p.data()), _mm_loadu_ps(here[x + 1].data()))));
      const __m128 scaled = _mm_mul_ps(c, scale);
      alignas(16) Rgba q;
      _mm_store_ps(q.data(), scaled);
      alignas(16) std::array<std::int32_t, 4> at;
      _mm_store_si128(reinterpret_cast<__m128i*>(at.data()), _mm_cvttps_epi32(_mm_mul_ps(scaled, quarter)));
      const auto bound = [](std::int32_t v) { return std::min(static_cast<std::size_t>(v), CELLS - 1); };
      const std::size_t e = nearest_blocked({q[0], q[1], q[2]}, (bound(at[0]) * CELLS + bound(at[1])) * CELLS + bound(at[2]), last[r]);
      last[r] = e;
      indices[i] = static_cast<std::uint8_t>(e);
      if constexpr (Recolour) take(p, palette_[e], transparent);
      const __m128 err = _mm_mul_ps(amount, _mm_sub_ps(c, _mm_loadu_ps(unit_palette_[e].data())));
      const auto spread = [&](Rgba& to, __m128 weight) {
        _mm_storeu_ps(to.data(), _mm_add_ps(_mm_loadu_ps(to.data()), _mm_mul_ps(_mm_mul_ps(err, weight), sixteenth)));
      };
      spread(here[x + 2], w7);
      spread(next[x], w3);
      spread(next[x + 1], w5);
      spread(next[x + 2], w1);
#else
      const Rgba& carried = here[x + 1];
      const float cr = unit(p[0] + carried[0]), cg = unit(p[1] + carried[1]), cb = unit(p[2] + carried[2]);
      const Point q{cr * 255.0f, cg * 255.0f, cb * 255.0f};
      const std::size_t cell = in_cube(q) ? (cell_of(q[0]) * CELLS + cell_of(q[1])) * CELLS + cell_of(q[2]) : 0;
      const std::size_t e = nearest_blocked(q, cell, last[r]);
      last[r] = e;
      indices[i] = static_cast<std::uint8_t>(e);
      if constexpr (Recolour) take(p, palette_[e], transparent);
      const Rgba& c = unit_palette_[e];
      const Point err{a * (cr - c[0]), a * (cg - c[1]), a * (cb - c[2])};
      const auto spread = [&](Rgba& to, float weight) {
        for (std::size_t k = 0; k < 3; ++k) to[k] += (err[k] * weight) * 0.0625f;
      };
      spread(here[x + 2], 7.0f);
      spread(next[x], 3.0f);
      spread(next[x + 1], 5.0f);
      spread(next[x + 2], 1.0f);
#endif
    };
    const std::size_t steps = w + (n - 1) * LAG;
    for (std::size_t t = 0; t < steps; ++t) {
      for (std::size_t r = 0; r < n; ++r) {
        if (t < r * LAG) break;
        const std::size_t x = t - r * LAG;
        if (x < w) pixel(r, x);
      }
    }
    errors_[0].swap(errors_[n]);
  }
}

void Quantizer::map_rows(std::span<Rgba> pixels, std::span<std::uint8_t> indices) {
  if (width_ == 0) return;
  const std::size_t rows = pixels.size() / width_;
  if (dither_ != Dither::Diffusion) {
    map_rows_at(pixels, next_row_, indices);
    next_row_ += rows;
    return;
  }
  next_row_ += rows;
  if (palette_.empty()) return;
  diffuse<true>(pixels, indices);
}

void Quantizer::index_rows(std::span<const Rgba> pixels, std::span<std::uint8_t> indices) {
  if (width_ == 0) return;
  const std::size_t rows = pixels.size() / width_;
  // Nothing but the rewriting of the pixels differs; the const pixels are only ever read.
  const std::span<Rgba> read(const_cast<Rgba*>(pixels.data()), pixels.size());
  if (dither_ != Dither::Diffusion) {
    // A row at a time through a copy that the mapping may rewrite.
    std::vector<Rgba> row(width_);
    for (std::size_t r = 0; r < rows; ++r) {
      std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(r * width_), width_, row.begin());
      map_rows_at(row, next_row_ + r, indices.subspan(r * width_, width_));
    }
    next_row_ += rows;
    return;
  }
  next_row_ += rows;
  if (palette_.empty()) return;
  diffuse<false>(read, indices);
}

void Quantizer::map_rows_at(std::span<Rgba> pixels, std::size_t y0, std::span<std::uint8_t> indices) const {
  if (palette_.empty() || width_ == 0) return;
  const std::size_t rows = pixels.size() / width_;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t y = y0 + r;
    std::size_t last = 0;
    for (std::size_t x = 0; x < width_; ++x) {
      const std::size_t i = r * width_ + x;
      Rgba& p = pixels[i];
      if (!admitted(p, indices[i], transparent_)) continue;
      float d = 0.0f;
      if (dither_ == Dither::Pattern) {
        d = amp_ * ((BAYER[y & 7][x & 7] + 0.5f) * 0.015625f - 0.5f);
      } else if (dither_ == Dither::Noise) {
        d = noise_offset(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) * amp_;
      }
      const std::size_t e = nearest({unit(p[0] + d) * 255.0f, unit(p[1] + d) * 255.0f, unit(p[2] + d) * 255.0f}, last);
      last = e;
      indices[i] = static_cast<std::uint8_t>(e);
      take(p, palette_[e], transparent_.has_value());
    }
  }
}

std::vector<std::uint8_t> quantize(std::span<Rgba> pixels, std::size_t width, std::span<const Rgb8> palette,
                                   Dither dither, float amount, std::optional<std::uint8_t> transparent) {
  std::vector<std::uint8_t> indices(pixels.size(), 0);
  if (palette.empty() || pixels.empty()) return indices;
  if (dither == Dither::Diffusion) {
    if (width == 0) return indices;
    Quantizer q(width, palette, dither, amount, transparent, pixels.size());
    q.map_rows(pixels, indices);
    return indices;
  }
  // Width 0 makes every pixel a row of its own.
  const std::size_t w = width == 0 ? 1 : width;
  const Quantizer q(w, palette, dither, amount, transparent, pixels.size());
  const std::size_t rows = pixels.size() / w;
  base::parallel_for_ranges(rows, 16, [&](std::size_t y0, std::size_t y1) {
    q.map_rows_at(pixels.subspan(y0 * w, (y1 - y0) * w), y0, std::span(indices).subspan(y0 * w, (y1 - y0) * w));
  });
  return indices;
}

}  // namespace ostrel::algo::palette

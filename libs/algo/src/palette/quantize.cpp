// Palettes built from an image and the mapping of pixels to a palette.
//
// The median-cut kinds work on a histogram of 5 bits per channel that keeps the sum of the real
// colours of each bin, so a box's colour is the mean of the pixels it holds, not of bin centres.
// When the image has no more distinct colours than the palette may build, those colours are the
// palette: cutting boxes could only blur them.

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <numeric>

#include <fmt/format.h>

#include "ostrel/algo/palette.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::palette {
namespace {

using raster::Rgba;

inline std::uint8_t byte_of(float v) noexcept {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

inline bool counted(const Rgba& p) noexcept { return p[3] >= 0.5f; }

// The distinct 8-bit colours of the counted pixels in order of first appearance, keeping at most
// `keep` of them, and how many there are in all.
struct Distinct {
  std::vector<Rgb8> colors;
  std::size_t total = 0;
};

Distinct distinct_colors(std::span<const Rgba> pixels, std::size_t keep) {
  Distinct out;
  std::vector<std::uint64_t> seen((std::size_t{1} << 24) / 64, 0);
  for (const Rgba& p : pixels) {
    if (!counted(p)) continue;
    const Rgb8 c{byte_of(p[0]), byte_of(p[1]), byte_of(p[2])};
    const std::uint32_t key = (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2];
    std::uint64_t& word = seen[key >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (key & 63);
    if (word & bit) continue;
    word |= bit;
    ++out.total;
    if (out.colors.size() < keep) out.colors.push_back(c);
  }
  return out;
}

struct Bin {
  std::array<std::uint8_t, 3> cell;  // 5-bit coordinates
  std::uint64_t count = 0;
  std::array<double, 3> sum{};
};

constexpr int BITS = 5;
constexpr std::size_t BINS = std::size_t{1} << (3 * BITS);

std::vector<Bin> histogram(std::span<const Rgba> pixels) {
  const std::size_t bands = std::max<std::size_t>(1, std::min<std::size_t>(base::worker_count(), pixels.size() / 65536 + 1));
  const std::size_t per = (pixels.size() + bands - 1) / bands;
  std::vector<std::vector<Bin>> parts(bands);
  base::parallel_for(bands, [&](std::size_t band) {
    std::vector<Bin>& bins = parts[band];
    bins.assign(BINS, Bin{});
    const std::size_t end = std::min(pixels.size(), (band + 1) * per);
    for (std::size_t i = band * per; i < end; ++i) {
      const Rgba& p = pixels[i];
      if (!counted(p)) continue;
      const std::uint8_t r = byte_of(p[0]), g = byte_of(p[1]), b = byte_of(p[2]);
      Bin& bin = bins[(std::size_t(r >> 3) << 10) | (std::size_t(g >> 3) << 5) | (b >> 3)];
      ++bin.count;
      bin.sum[0] += r, bin.sum[1] += g, bin.sum[2] += b;
    }
  });
  std::vector<Bin> out;
  for (std::size_t k = 0; k < BINS; ++k) {
    Bin total;
    total.cell = {static_cast<std::uint8_t>(k >> 10), static_cast<std::uint8_t>((k >> 5) & 31),
                  static_cast<std::uint8_t>(k & 31)};
    for (const std::vector<Bin>& bins : parts) {
      total.count += bins[k].count;
      for (int c = 0; c < 3; ++c) total.sum[c] += bins[k].sum[c];
    }
    if (total.count) out.push_back(total);
  }
  return out;
}

struct Box {
  std::size_t begin = 0, end = 0;
  std::uint64_t count = 0;
  int axis = 0;
  double score = 0;  // how much splitting it is worth; 0 when it cannot be split
};

void measure(Box& box, const std::vector<Bin>& bins, const std::array<double, 3>& weights) {
  std::array<int, 3> lo{31, 31, 31}, hi{0, 0, 0};
  box.count = 0;
  for (std::size_t i = box.begin; i < box.end; ++i) {
    box.count += bins[i].count;
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min<int>(lo[c], bins[i].cell[c]);
      hi[c] = std::max<int>(hi[c], bins[i].cell[c]);
    }
  }
  double widest = -1;
  for (int c = 0; c < 3; ++c) {
    const double w = (hi[c] - lo[c]) * weights[c];
    if (w > widest) widest = w, box.axis = c;
  }
  box.score = box.end - box.begin > 1 ? widest * std::sqrt(static_cast<double>(box.count)) : 0.0;
}

std::vector<Rgb8> median_cut(std::span<const Rgba> pixels, std::size_t want, const std::array<double, 3>& weights) {
  std::vector<Bin> bins = histogram(pixels);
  if (bins.empty() || want == 0) return {};
  std::vector<Box> boxes{{0, bins.size()}};
  measure(boxes[0], bins, weights);
  while (boxes.size() < want) {
    const auto it = std::ranges::max_element(boxes, {}, &Box::score);
    if (it->score <= 0) break;
    Box box = *it;
    const int axis = box.axis;
    std::sort(bins.begin() + static_cast<std::ptrdiff_t>(box.begin), bins.begin() + static_cast<std::ptrdiff_t>(box.end),
              [axis](const Bin& a, const Bin& b) { return a.cell[axis] < b.cell[axis]; });
    std::uint64_t half = box.count / 2, run = 0;
    std::size_t cut = box.begin + 1;
    for (std::size_t i = box.begin; i < box.end - 1; ++i) {
      run += bins[i].count;
      cut = i + 1;
      if (run >= half) break;
    }
    Box a{box.begin, cut}, b{cut, box.end};
    measure(a, bins, weights);
    measure(b, bins, weights);
    *it = a;
    boxes.push_back(b);
  }
  std::vector<Rgb8> out;
  out.reserve(boxes.size());
  for (const Box& box : boxes) {
    std::array<double, 3> sum{};
    std::uint64_t n = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) {
      n += bins[i].count;
      for (int c = 0; c < 3; ++c) sum[c] += bins[i].sum[c];
    }
    Rgb8 c{};
    for (int k = 0; k < 3; ++k) c[k] = static_cast<std::uint8_t>(std::clamp(std::round(sum[k] / n), 0.0, 255.0));
    out.push_back(c);
  }
  return out;
}

std::vector<Rgb8> uniform(std::size_t want) {
  std::vector<Rgb8> out;
  std::size_t n = 1;
  while ((n + 1) * (n + 1) * (n + 1) <= want) ++n;
  if (n < 2) {
    for (std::size_t i = 0; i < want; ++i) {
      const auto v = static_cast<std::uint8_t>(want == 1 ? 128 : std::lround(255.0 * i / (want - 1)));
      out.push_back({v, v, v});
    }
    return out;
  }
  const auto level = [n](std::size_t i) { return static_cast<std::uint8_t>(std::lround(255.0 * i / (n - 1))); };
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t g = 0; g < n; ++g)
      for (std::size_t b = 0; b < n; ++b) out.push_back({level(r), level(g), level(b)});
  return out;
}

// Selective favours the web colours: a built colour within a fifth of a web step of one takes it.
void snap_to_web(std::vector<Rgb8>& colors) {
  for (Rgb8& c : colors) {
    Rgb8 snapped = c;
    bool near = true;
    for (int k = 0; k < 3; ++k) {
      const int web = (c[k] + 25) / 51 * 51;
      if (std::abs(web - c[k]) > 10) near = false;
      snapped[k] = static_cast<std::uint8_t>(web);
    }
    if (near) c = snapped;
  }
}

void append_new(std::vector<Rgb8>& out, const std::vector<Rgb8>& colors, std::size_t limit) {
  for (const Rgb8& c : colors) {
    if (out.size() >= limit) break;
    if (std::ranges::find(out, c) == out.end()) out.push_back(c);
  }
}

// The 8 × 8 ordered-dither matrix.
constexpr std::uint8_t BAYER[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};

inline std::uint64_t mix(std::uint64_t z) noexcept {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

std::expected<std::vector<Rgb8>, std::string> build_palette(std::span<const Rgba> pixels, PaletteKind kind,
                                                            std::size_t count, Forced forced) {
  count = std::clamp<std::size_t>(count, 2, 256);
  std::vector<Rgb8> out = forced_colors(forced);
  const std::size_t room = count > out.size() ? count - out.size() : 0;
  switch (kind) {
    case PaletteKind::SystemMac:
      append_new(out, mac_palette(), 256);
      return out;
    case PaletteKind::SystemWindows:
      append_new(out, windows_palette(), 256);
      return out;
    case PaletteKind::Web:
      append_new(out, web_palette(), 256);
      return out;
    case PaletteKind::Exact: {
      Distinct d = distinct_colors(pixels, 256);
      if (d.total > 256) return std::unexpected(fmt::format("the image has {} colours; Exact needs 256 or fewer", d.total));
      append_new(out, d.colors, 256);
      return out;
    }
    case PaletteKind::Uniform:
      append_new(out, uniform(room), out.size() + room);
      return out;
    case PaletteKind::Perceptual:
    case PaletteKind::Selective:
    case PaletteKind::Adaptive: {
      const std::size_t limit = out.size() + room;
      Distinct d = distinct_colors(pixels, room);
      if (d.total <= room) {
        append_new(out, d.colors, limit);
        return out;
      }
      const std::array<double, 3> weights =
          kind == PaletteKind::Adaptive ? std::array<double, 3>{1, 1, 1} : std::array<double, 3>{0.75, 1.0, 0.5};
      std::vector<Rgb8> built = median_cut(pixels, room, weights);
      if (kind == PaletteKind::Selective) snap_to_web(built);
      append_new(out, built, limit);
      return out;
    }
  }
  return out;
}

void quantize(std::span<Rgba> pixels, std::size_t width, std::span<const Rgb8> palette, Dither dither, float amount,
              std::optional<std::uint8_t> transparent, std::span<std::uint8_t> indices) {
  if (palette.empty() || width == 0) return;
  amount = std::clamp(amount, 0.0f, 1.0f);
  const Nearest nearest(palette);
  std::vector<std::array<float, 3>> colors;
  for (const Rgb8& c : palette) colors.push_back({c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f});
  const std::size_t rows = pixels.size() / width;
  const bool keep_index = indices.size() >= pixels.size();
  // Ordered and noise dithering move a colour by up to about one palette step.
  const float spread = amount / std::cbrt(static_cast<float>(palette.size()));

  // What becomes of one pixel given the colour to look up; false for a pixel left out of the
  // palette (transparent), which takes no share of the diffused error either.
  const auto place = [&](Rgba& p, std::size_t i, float r, float g, float b, std::uint8_t& chosen) {
    if (transparent) {
      if (p[3] < 0.5f) {
        p = {0, 0, 0, 0};
        if (keep_index) indices[i] = *transparent;
        return false;
      }
      p[3] = 1.0f;
    } else if (p[3] <= 0.0f) {
      if (keep_index) indices[i] = 0;
      return false;
    }
    chosen = nearest(r, g, b);
    const auto& c = colors[chosen];
    p[0] = c[0], p[1] = c[1], p[2] = c[2];
    if (keep_index) indices[i] = chosen;
    return true;
  };

  if (dither == Dither::Diffusion && amount > 0.0f) {
    // One row of error ahead of the current one; the rows run in order, as the error flows down.
    std::vector<std::array<float, 3>> here(width + 2), below(width + 2);
    for (std::size_t y = 0; y < rows; ++y) {
      std::fill(below.begin(), below.end(), std::array<float, 3>{0, 0, 0});
      for (std::size_t x = 0; x < width; ++x) {
        const std::size_t i = y * width + x;
        Rgba& p = pixels[i];
        const auto& e = here[x + 1];
        const float r = p[0] + e[0], g = p[1] + e[1], b = p[2] + e[2];
        std::uint8_t chosen = 0;
        if (!place(p, i, r, g, b, chosen)) continue;
        const auto& c = colors[chosen];
        const float er = (std::clamp(r, 0.0f, 1.0f) - c[0]) * amount, eg = (std::clamp(g, 0.0f, 1.0f) - c[1]) * amount,
                    eb = (std::clamp(b, 0.0f, 1.0f) - c[2]) * amount;
        const auto spread_to = [&](std::array<float, 3>& t, float w) {
          t[0] += er * w, t[1] += eg * w, t[2] += eb * w;
        };
        spread_to(here[x + 2], 7.0f / 16.0f);
        spread_to(below[x], 3.0f / 16.0f);
        spread_to(below[x + 1], 5.0f / 16.0f);
        spread_to(below[x + 2], 1.0f / 16.0f);
      }
      std::swap(here, below);
    }
    return;
  }

  base::parallel_for_ranges(rows, 16, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
      std::uint64_t seed = mix(y);
      for (std::size_t x = 0; x < width; ++x) {
        const std::size_t i = y * width + x;
        Rgba& p = pixels[i];
        float offset = 0;
        if (dither == Dither::Pattern) {
          offset = ((BAYER[y & 7][x & 7] + 0.5f) / 64.0f - 0.5f) * spread;
        } else if (dither == Dither::Noise) {
          seed = mix(seed);
          offset = (static_cast<float>(seed >> 40) / 16777216.0f - 0.5f) * spread;
        }
        std::uint8_t chosen = 0;
        place(p, i, p[0] + offset, p[1] + offset, p[2] + offset, chosen);
      }
    }
  });
}

}  // namespace ostrel::algo::palette

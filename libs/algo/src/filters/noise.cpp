#include "ostrel/algo/filters/noise.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "pixel_ops.hpp"

namespace ostrel::algo::noise {
namespace {

// The IEEE total order of floats: -0 before +0, as a signed integer key.
std::int32_t total_key(float v) {
  const auto b = std::bit_cast<std::int32_t>(v);
  return b ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(b >> 31) >> 1);
}
bool total_less(float a, float b) { return total_key(a) < total_key(b); }
// The float whose total-order key is k (the key map is its own inverse).
float from_key(std::int32_t k) {
  return std::bit_cast<float>(k ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(k >> 31) >> 1));
}
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Medians of the 3 × 3 neighbourhoods along a row, over total-order keys. Equal keys are equal
// floats, so the ninth-of-nine in any selection order is the same value; a fixed exchange network
// with no branches lets the row run as vector minima and maxima (AVX2 where the processor has it).
[[gnu::target_clones("avx2", "default")]] void median9_row(const std::int32_t* r0, const std::int32_t* r1,
                                                          const std::int32_t* r2, std::int32_t* out, std::size_t w) {
  const auto sort2 = [](std::int32_t& a, std::int32_t& b) {
    const std::int32_t lo = std::min(a, b), hi = std::max(a, b);
    a = lo;
    b = hi;
  };
  for (std::size_t x = 0; x < w; ++x) {
    std::int32_t p0 = r0[x], p1 = r0[x + 1], p2 = r0[x + 2];
    std::int32_t p3 = r1[x], p4 = r1[x + 1], p5 = r1[x + 2];
    std::int32_t p6 = r2[x], p7 = r2[x + 1], p8 = r2[x + 2];
    // Sort each triple, then the median is the median of (max of minima, median of medians, min of maxima).
    sort2(p0, p1), sort2(p1, p2), sort2(p0, p1);
    sort2(p3, p4), sort2(p4, p5), sort2(p3, p4);
    sort2(p6, p7), sort2(p7, p8), sort2(p6, p7);
    const std::int32_t lo = std::max(std::max(p0, p3), p6);
    const std::int32_t hi = std::min(std::min(p2, p5), p8);
    std::int32_t a = p1, b = p4, m = p7;
    sort2(a, b), sort2(b, m), sort2(a, b);
    std::int32_t q = lo, mid = b, z = hi;
    sort2(q, mid), sort2(mid, z), sort2(q, mid);
    out[x] = mid;
  }
}

// Row half-widths of the disc dx² + dy² ≤ r² + r.
std::vector<std::int64_t> disc_rows(std::int64_t r) {
  std::vector<std::int64_t> w(static_cast<std::size_t>(2 * r + 1));
  const std::int64_t lim = r * r + r;
  for (std::int64_t dy = -r; dy <= r; ++dy) {
    std::int64_t x = static_cast<std::int64_t>(std::sqrt(static_cast<double>(lim - dy * dy)));
    while (x * x > lim - dy * dy) --x;
    while ((x + 1) * (x + 1) <= lim - dy * dy) ++x;
    w[static_cast<std::size_t>(dy + r)] = x;
  }
  return w;
}

// Walks the disc window over the w × h outputs of a padded plane (output (x, y) is centred at padded
// (x + r, y + r)) row by row, turning at each end, so every step changes only the disc's edge:
// `add(i)` takes in the first window's samples, `move(out, in)` trades a sample that leaves for one
// that enters, and `emit(x, y)` comes at every output.
template <class Add, class Move, class Emit>
void walk_disc(std::size_t pw, std::size_t w, std::size_t h, std::int64_t r, const std::vector<std::int64_t>& half,
               Add add, Move move, Emit emit) {
  const auto at = [&](std::int64_t px, std::int64_t py) { return static_cast<std::size_t>(py) * pw + static_cast<std::size_t>(px); };
  for (std::int64_t dy = -r; dy <= r; ++dy) {
    const std::int64_t hw = half[static_cast<std::size_t>(dy + r)];
    for (std::int64_t dx = -hw; dx <= hw; ++dx) add(at(r + dx, r + dy));
  }
  std::int64_t x = 0;
  for (std::size_t y = 0; y < h; ++y) {
    const bool forward = y % 2 == 0;
    for (std::size_t step = 0; step < w; ++step) {
      if (step > 0) {
        // One pixel sideways: per disc row, the sample that leaves and the one that enters.
        const std::int64_t nx = forward ? x + 1 : x - 1;
        for (std::int64_t dy = -r; dy <= r; ++dy) {
          const std::int64_t hw = half[static_cast<std::size_t>(dy + r)];
          const std::int64_t py = static_cast<std::int64_t>(y) + r + dy;
          if (forward) {
            move(at(x + r - hw, py), at(nx + r + hw, py));
          } else {
            move(at(x + r + hw, py), at(nx + r - hw, py));
          }
        }
        x = nx;
      }
      emit(static_cast<std::size_t>(x), y);
    }
    if (y + 1 < h) {
      // One row down: per disc column, the sample above leaves and the one below enters.
      for (std::int64_t dx = -r; dx <= r; ++dx) {
        const std::int64_t hh = half[static_cast<std::size_t>(dx + r)];
        const std::int64_t px = x + r + dx;
        move(at(px, static_cast<std::int64_t>(y) + r - hh), at(px, static_cast<std::int64_t>(y) + 1 + r + hh));
      }
    }
  }
}

// The sliding window over 8-bit levels: a single 256-bin histogram and the count below the current
// level, which moves only a few levels between neighbouring pixels. Every window step is hundreds
// of updates, so each is one increment and one compare, with ranks one byte wide to keep the plane
// in cache. Same walk and same median as the two-level search.
void median_levels8(const std::vector<std::uint32_t>& rank32, std::size_t pw, std::size_t w, std::size_t h,
                    std::int64_t r, const std::vector<std::int64_t>& half, std::size_t m,
                    const std::vector<float>& levels, const auto& emit) {
  const std::vector<std::uint8_t> rank(rank32.begin(), rank32.end());
  std::uint32_t hist[256] = {};
  std::size_t t = 0, u = 0;
  const auto add = [&](std::size_t i) {
    const std::uint32_t k = rank[i];
    ++hist[k];
    u += k < t;
  };
  const auto move = [&](std::size_t out, std::size_t in) {
    const std::uint32_t a = rank[out], b = rank[in];
    --hist[a];
    ++hist[b];
    u = u - (a < t) + (b < t);
  };
  walk_disc(pw, w, h, r, half, add, move, [&](std::size_t x, std::size_t y) {
    while (u > m) u -= hist[--t];
    while (t < 255 && u + hist[t] <= m) u += hist[t++];
    emit(x, y, levels[t]);
  });
}

// The sliding rank histogram over one channel's padded plane.
void median_ranked(const std::vector<float>& plane, std::size_t pw, std::size_t w, std::size_t h, std::int64_t r,
                   const std::vector<std::int64_t>& half, std::size_t channel, std::size_t c, std::vector<float>& out,
                   const std::vector<float>* input_crop, bool dust, float thr) {
  // Ranks: 8-bit levels when every value lies on the 1/255 grid, else the sorted distinct values.
  const std::size_t n = plane.size();
  std::vector<std::uint32_t> rank(n);
  std::vector<float> levels;
  bool grid = true;
  for (std::size_t i = 0; i < n && grid; ++i) {
    const float v = plane[i];
    const float k = std::round(255.0f * v);
    if (!(k >= 0 && k <= 255) || std::bit_cast<std::uint32_t>(k / 255.0f) != std::bit_cast<std::uint32_t>(v)) {
      grid = false;
      break;
    }
    rank[i] = static_cast<std::uint32_t>(k);
  }
  if (grid) {
    levels.resize(256);
    for (std::size_t k = 0; k < 256; ++k) levels[k] = static_cast<float>(k) / 255.0f;
  } else {
    levels = plane;
    std::sort(levels.begin(), levels.end(), total_less);
    levels.erase(std::unique(levels.begin(), levels.end(),
                             [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }),
                 levels.end());
    for (std::size_t i = 0; i < n; ++i) {
      rank[i] = static_cast<std::uint32_t>(std::lower_bound(levels.begin(), levels.end(), plane[i], total_less) - levels.begin());
    }
  }
  const std::size_t L = levels.size();
  std::size_t bits = 0;
  for (std::size_t s = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(L)))); s; s >>= 1) ++bits;
  const std::size_t S = std::size_t{1} << bits;
  const std::size_t buckets = (L + S - 1) / S;
  std::vector<std::uint32_t> fine(L, 0), coarse(buckets, 0);
  std::size_t N = 0;
  for (auto x : half) N += static_cast<std::size_t>(2 * x + 1);
  const std::size_t m = N / 2;
  const auto store = [&](std::size_t x, std::size_t y, float med) {
    float& dst = out[(y * w + x) * c + channel];
    if (dust) {
      const float in = (*input_crop)[(y * w + x) * c + channel];
      dst = std::fabs(in - med) <= thr ? in : med;
    } else {
      dst = med;
    }
  };
  if (grid) return median_levels8(rank, pw, w, h, r, half, m, levels, store);
  std::size_t t = 0, u = 0;
  const auto add = [&](std::size_t idx) {
    const std::uint32_t k = rank[idx];
    ++fine[k];
    ++coarse[k / S];
    if (k < t) ++u;
  };
  const auto remove = [&](std::size_t idx) {
    const std::uint32_t k = rank[idx];
    --fine[k];
    --coarse[k / S];
    if (k < t) --u;
  };
  const auto find = [&]() {
    while (u > m) {
      if (t % S == 0 && t >= S && u - coarse[t / S - 1] > m) {
        u -= coarse[t / S - 1];
        t -= S;
      } else {
        --t;
        u -= fine[t];
      }
    }
    while (true) {
      if (t % S == 0 && t / S < buckets && u + coarse[t / S] <= m) {
        u += coarse[t / S];
        t += S;
      } else if (t < L && u + fine[t] <= m) {
        u += fine[t];
        ++t;
      } else {
        break;
      }
    }
    return levels[std::min(t, L - 1)];
  };
  walk_disc(
      pw, w, h, r, half, add,
      [&](std::size_t leave, std::size_t enter) {
        remove(leave);
        add(enter);
      },
      [&](std::size_t x, std::size_t y) { store(x, y, find()); });
}

// unit_hash, inlined where a block of lanes is hashed so that the loop vectorises.
[[gnu::always_inline]] inline float unit_hash_inline(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  v ^= v >> 16;
  return static_cast<float>(v >> 8) * (1.0f / 16777216.0f);
}

}  // namespace

float unit_hash(std::uint32_t v) { return unit_hash_inline(v); }

namespace {

constexpr std::size_t kBlock = 64;

// Uniform noise over one row of n ≤ kBlock pixels starting at absolute (x0, y). Each pixel's
// numbers depend only on its position, so the hashes of a block are computed lane by lane before
// they are added; built for AVX2 as well, picked at load time.
[[gnu::target_clones("avx2", "default")]] void uniform_row(float* row, std::size_t n, std::size_t c,
                                                          std::size_t colours, bool alpha, bool mono,
                                                          std::int32_t x0, std::int32_t y, std::uint32_t seedmix,
                                                          float B) {
  std::uint32_t P[kBlock];
  float delta[kBlock];
  for (std::size_t i = 0; i < n; ++i) {
    P[i] = position_hash(static_cast<std::int32_t>(static_cast<std::uint32_t>(x0) + static_cast<std::uint32_t>(i)), y) ^
           seedmix;
  }
  for (std::size_t ch = 0; ch < colours; ++ch) {
    const auto k = static_cast<std::uint32_t>(mono ? 0 : ch);
    if (ch == 0 || !mono) {
      const std::uint32_t key = k * 0xCB1AB31Fu;
      for (std::size_t i = 0; i < n; ++i) delta[i] = (unit_hash_inline(P[i] ^ key) - 0.5f) * 2.0f * B;
    }
    float* p = row + ch;
    if (alpha) {
      const float* a = row + (c - 1);
      for (std::size_t i = 0; i < n; ++i) p[i * c] = a[i * c] <= 0 ? p[i * c] : p[i * c] + delta[i];
    } else {
      for (std::size_t i = 0; i < n; ++i) p[i * c] += delta[i];
    }
  }
}

}  // namespace

void add_in_place(std::span<float> samples, const geom::Rect& rect, std::size_t c, bool alpha,
                  filters::Distribution distribution, bool mono, std::uint32_t seed, float amount) {
  if (c == 0 || samples.size() != rect.area() * c) return;
  const float B = std::fmax(amount, 0.0f) / 100.0f * 0.5f;
  const std::uint32_t seedmix = seed * 0x9E3779B9u;
  const std::size_t colours = alpha ? c - 1 : c;
  const std::size_t w = rect.width();
  if (distribution != filters::Distribution::Gaussian) {
    for (std::size_t j = 0; j < rect.height(); ++j) {
      const auto y = static_cast<std::int32_t>(rect.y0 + static_cast<std::int64_t>(j));
      for (std::size_t i = 0; i < w; i += kBlock) {
        const auto x = static_cast<std::int32_t>(rect.x0 + static_cast<std::int64_t>(i));
        uniform_row(samples.data() + (j * w + i) * c, std::min(kBlock, w - i), c, colours, alpha, mono, x, y, seedmix,
                    B);
      }
    }
    return;
  }
  for (std::size_t j = 0; j < rect.height(); ++j) {
    const auto y = static_cast<std::int32_t>(rect.y0 + static_cast<std::int64_t>(j));
    for (std::size_t i = 0; i < w; ++i) {
      float* p = samples.data() + (j * w + i) * c;
      if (alpha && p[c - 1] <= 0) continue;
      const auto x = static_cast<std::int32_t>(rect.x0 + static_cast<std::int64_t>(i));
      const std::uint32_t P = position_hash(x, y) ^ seedmix;
      for (std::size_t ch = 0; ch < colours; ++ch) {
        const auto k = static_cast<std::uint32_t>(mono ? 0 : ch);
        const float u1 = std::fmax(unit_hash(P ^ (k * 0x9635663Eu + 0x2188AB3Bu)), 1e-7f);
        const float u2 = unit_hash(P ^ (k * 0x9635663Eu + 0xECA35E5Au));
        p[ch] += std::sqrt(-2.0f * std::log(u1)) * std::cos(2.0f * std::numbers::pi_v<float> * u2) * B * 0.5f;
      }
    }
  }
}

std::vector<float> add(const image::Image& window, const geom::Rect& rect, bool alpha, filters::Distribution distribution,
                       bool mono, std::uint32_t seed, float amount) {
  std::vector<float> out = image::crop(window, rect);
  add_in_place(out, rect, window.channels, alpha, distribution, mono, seed, amount);
  return out;
}

std::vector<float> median(const image::Image& window, const geom::Rect& rect, bool dust, float radius, float threshold) {
  const std::int64_t r = detail::whole_radius(radius);
  const float thr = threshold / 255.0f;
  std::vector<float> input = image::crop(window, rect);
  const std::size_t c = window.channels, w = rect.width(), h = rect.height();
  if (r == 0 || c == 0 || input.empty()) return input;
  const std::size_t pw = w + 2 * static_cast<std::size_t>(r), ph = h + 2 * static_cast<std::size_t>(r);
  const geom::Rect padded = rect.inflate(static_cast<std::int32_t>(std::min<std::int64_t>(r, INT32_MAX)));
  const std::vector<float> all = image::crop(window, padded);
  std::vector<float> out(input.size());
  std::vector<float> plane(pw * ph);
  std::vector<std::int32_t> keys(r == 1 ? pw * ph : 0), row(r == 1 ? w : 0);
  const auto half = disc_rows(r);
  for (std::size_t ch = 0; ch < c; ++ch) {
    for (std::size_t i = 0; i < pw * ph; ++i) plane[i] = all[i * c + ch];
    if (std::all_of(plane.begin(), plane.end(), [&](float v) { return same_bits(v, plane[0]); })) {
      // A flat plane (an opaque alpha) is its own median, and Dust & Scratches keeps it too.
      for (std::size_t i = 0; i < w * h; ++i) out[i * c + ch] = plane[0];
      continue;
    }
    if (r == 1) {
      for (std::size_t i = 0; i < pw * ph; ++i) keys[i] = total_key(plane[i]);
      for (std::size_t y = 0; y < h; ++y) {
        median9_row(keys.data() + y * pw, keys.data() + (y + 1) * pw, keys.data() + (y + 2) * pw, row.data(), w);
        for (std::size_t x = 0; x < w; ++x) {
          const float med = from_key(row[x]);
          const float in = input[(y * w + x) * c + ch];
          out[(y * w + x) * c + ch] = dust && std::fabs(in - med) <= thr ? in : med;
        }
      }
    } else {
      median_ranked(plane, pw, w, h, r, half, ch, c, out, &input, dust, thr);
    }
  }
  return out;
}

}  // namespace ostrel::algo::noise

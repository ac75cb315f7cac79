#include "ostrel/algo/filters/noise.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <span>

#include "ostrel/base/parallel.hpp"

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

// The sliding histograms of up to kPack channels that walk the disc together: one load of a
// pixel's packed ranks feeds every channel, and their counters are independent chains the
// processor updates side by side. Ranks are levels of a fixed grid (8 or 16 bits) or indices into
// the channel's sorted distinct values. `u[k]` counts the samples below level `t[k]`, which moves
// only a few levels between neighbouring pixels; with `Coarse`, buckets of 2^shift levels let the
// search cross long empty stretches of a wide level range.
constexpr std::size_t kPack = 4;

template <class Rank, std::size_t K, bool Coarse>
struct Slider {
  // 8-bit ranks are counted in kCopies histograms, a sample in the copy of its picture row modulo
  // kCopies, summed where the median is looked up. In a smooth picture the samples that leave and
  // enter along the disc's edge fall on one level row after row; with a single counter per level
  // every update would wait on the one before it.
  static constexpr std::size_t kCopies = Coarse ? 1 : 4;
  std::vector<std::uint32_t> fine, coarse;
  std::size_t levels = 0, buckets = 0;
  // Channel k's fine counts in copy c start at (c · K + k) · stride: 256 for 8-bit ranks, known
  // when the loop is built.
  std::size_t stride = 0;
  unsigned shift = 0;
  std::size_t t[K] = {}, u[K] = {};

  Slider(std::size_t L, unsigned sh) : levels(L), stride(L), shift(sh) {
    fine.assign(kCopies * K * L, 0);
    if constexpr (Coarse) {
      buckets = (L + (std::size_t{1} << sh) - 1) >> sh;
      coarse.assign(K * buckets, 0);
    }
  }
  std::size_t step() const { return Coarse ? stride : 256; }
  static std::size_t copy(std::size_t row) { return row % kCopies; }
  // The first counter of channel 0 for samples of picture row `row`.
  std::uint32_t* counts(std::size_t row) { return fine.data() + copy(row) * K * step(); }
  [[gnu::always_inline]] void add(const Rank* p, std::size_t row) {
    std::uint32_t* f = counts(row);
    for (std::size_t k = 0; k < K; ++k) {
      const std::size_t v = p[k];
      ++f[k * step() + v];
      if constexpr (Coarse) ++coarse[k * buckets + (v >> shift)];
      u[k] += v < t[k];
    }
  }
  // A sample of row out_row leaves and one of row in_row enters.
  [[gnu::always_inline]] void move(const Rank* out, std::size_t out_row, const Rank* in, std::size_t in_row) {
    std::uint32_t* fo = counts(out_row);
    std::uint32_t* fi = counts(in_row);
    for (std::size_t k = 0; k < K; ++k) {
      const std::size_t a = out[k], b = in[k];
      --fo[k * step() + a];
      ++fi[k * step() + b];
      if constexpr (Coarse) {
        --coarse[k * buckets + (a >> shift)];
        ++coarse[k * buckets + (b >> shift)];
      }
      u[k] = u[k] - (a < t[k]) + (b < t[k]);
    }
  }
  // Channel k's count at level T, over every copy.
  std::size_t count(std::size_t k, std::size_t T) const {
    std::size_t n = 0;
    for (std::size_t c = 0; c < kCopies; ++c) n += fine[(c * K + k) * step() + T];
    return n;
  }
  // The level of rank m (0-based) in channel k's window.
  std::size_t find(std::size_t k, std::size_t m) {
    std::size_t T = t[k], U = u[k];
    if constexpr (!Coarse) {
      while (U > m) U -= count(k, --T);
      for (std::size_t n; T + 1 < levels && U + (n = count(k, T)) <= m; ++T) U += n;
    } else {
      const std::uint32_t* f = fine.data() + k * step();
      const std::uint32_t* c = coarse.data() + k * buckets;
      const std::size_t S = std::size_t{1} << shift;
      while (U > m) {
        if ((T & (S - 1)) == 0 && T >= S && U - c[(T >> shift) - 1] > m) {
          U -= c[(T >> shift) - 1];
          T -= S;
        } else {
          U -= f[--T];
        }
      }
      while (true) {
        if ((T & (S - 1)) == 0 && (T >> shift) < buckets && U + c[T >> shift] <= m) {
          U += c[T >> shift];
          T += S;
        } else if (T + 1 < levels && U + f[T] <= m) {
          U += f[T++];
        } else {
          break;
        }
      }
    }
    t[k] = T;
    u[k] = U;
    return T;
  }
};

// Walks the disc over output rows [y0, y1) of a packed rank plane (output (x, y) is centred at
// padded (x + r, y + r); pixel i's K ranks at P + i·K), row by row, turning at each end, so every
// step trades only the samples on the disc's edge. `emit(x, y, slider)` comes at every output.
template <class Rank, std::size_t K, bool Coarse, class Emit>
void slide_band(const Rank* P, std::size_t pw, std::size_t w, std::size_t y0, std::size_t y1, std::int64_t r,
                const std::vector<std::int64_t>& half, Slider<Rank, K, Coarse>& s, Emit emit) {
  const std::size_t rows = half.size(), ur = static_cast<std::size_t>(r);
  for (std::size_t j = 0; j < rows; ++j) {
    const auto hw = static_cast<std::size_t>(half[j]);
    const Rank* row = P + (y0 + j) * pw * K;
    for (std::size_t i = ur - hw; i <= ur + hw; ++i) s.add(row + i * K, y0 + j);
  }
  // Per disc row, where its leftmost and rightmost samples lie for an output at x = 0.
  std::vector<std::size_t> left(rows), right(rows);
  std::size_t x = 0;
  for (std::size_t y = y0; y < y1; ++y) {
    for (std::size_t j = 0; j < rows; ++j) {
      const auto hw = static_cast<std::size_t>(half[j]);
      left[j] = ((y + j) * pw + ur - hw) * K;
      right[j] = ((y + j) * pw + ur + hw) * K;
    }
    const bool forward = (y - y0) % 2 == 0;
    emit(x, y, s);
    for (std::size_t step = 1; step < w; ++step) {
      const std::size_t xk = x * K;
      if (forward) {
        for (std::size_t j = 0; j < rows; ++j) s.move(P + left[j] + xk, y + j, P + right[j] + xk + K, y + j);
        ++x;
      } else {
        for (std::size_t j = 0; j < rows; ++j) s.move(P + right[j] + xk, y + j, P + left[j] + xk - K, y + j);
        --x;
      }
      emit(x, y, s);
    }
    if (y + 1 < y1) {
      // One row down: per disc column, the sample above leaves and the one below enters.
      for (std::size_t i = 0; i < rows; ++i) {
        const auto hh = static_cast<std::size_t>(half[i]);
        const std::size_t px = x + i;
        s.move(P + ((y + ur - hh) * pw + px) * K, y + ur - hh, P + ((y + 1 + ur + hh) * pw + px) * K, y + 1 + ur + hh);
      }
    }
  }
}

// How one channel's samples are ranked for the sliding path.
enum class Ranking { Flat, Grid8, Grid16, Sorted };

// Whether every sample of channel ch lies on the 8-bit grid (as 8-bit layers decode), or on the
// 16-bit one with no negative zero (as 16-bit layers decode; an 8-bit value is on it too).
Ranking ranking_of(const image::Image& src, std::size_t ch) {
  const std::size_t c = src.channels, n = src.rect.area();
  const float* v = src.samples.data() + ch;
  const float first = v[0];
  bool flat = true, grid8 = true, grid16 = true;
  for (std::size_t i = 0; i < n && (flat || grid8 || grid16); ++i) {
    const float x = v[i * c];
    flat = flat && same_bits(x, first);
    if (grid8) {
      const float k = std::round(255.0f * x);
      grid8 = k >= 0 && k <= 255 && std::bit_cast<std::uint32_t>(k / 255.0f) == std::bit_cast<std::uint32_t>(x);
    }
    if (grid16) {
      const float k = std::round(65535.0f * x);
      grid16 = k >= 0 && k <= 65535 &&
               std::bit_cast<std::uint32_t>(static_cast<float>(static_cast<std::uint32_t>(k)) / 65535.0f) ==
                   std::bit_cast<std::uint32_t>(x);
    }
  }
  if (flat) return Ranking::Flat;
  if (grid8) return Ranking::Grid8;
  return grid16 ? Ranking::Grid16 : Ranking::Sorted;
}

// Output rows per band: enough that filling a band's first disc costs little beside its rows' steps.
std::size_t band_rows(std::size_t w, std::size_t h, std::int64_t r) {
  const std::size_t workers = std::max<std::size_t>(base::worker_count(), 1);
  if (workers == 1) return h;
  const auto ur = static_cast<std::size_t>(r);
  const std::size_t least = std::max<std::size_t>(8, (64 * ur + w - 1) / std::max<std::size_t>(w, 1));
  const std::size_t want = (h + 2 * workers - 1) / (2 * workers);
  return std::max(least, want);
}

// The median of `group`'s channels over the padded source, K at a time, written into out (w × h
// pixels of c channels). Grid ranks map straight back to their floats; sorted ranks index the
// channel's own distinct values.
template <class Rank, std::size_t K, bool Coarse>
void median_group(const image::Image& src, std::size_t w, std::size_t h, std::int64_t r,
                  const std::vector<std::int64_t>& half, std::span<const std::size_t> group, Ranking how, bool dust,
                  float thr, std::vector<float>& out) {
  const std::size_t c = src.channels, pw = src.rect.width(), n = src.rect.area();
  std::vector<Rank> P(n * K);
  std::array<std::vector<float>, K> levels;
  std::size_t L = 0;
  unsigned shift = 0;
  for (std::size_t k = 0; k < K; ++k) {
    const float* v = src.samples.data() + group[k];
    if (how == Ranking::Grid8 || how == Ranking::Grid16) {
      const float scale = how == Ranking::Grid8 ? 255.0f : 65535.0f;
      L = how == Ranking::Grid8 ? 256 : 65536;
      levels[k].resize(L);
      for (std::size_t q = 0; q < L; ++q) levels[k][q] = static_cast<float>(q) / scale;
      for (std::size_t i = 0; i < n; ++i) P[i * K + k] = static_cast<Rank>(std::round(scale * v[i * c]));
    } else {
      levels[k].resize(n);
      for (std::size_t i = 0; i < n; ++i) levels[k][i] = v[i * c];
      std::sort(levels[k].begin(), levels[k].end(), total_less);
      levels[k].erase(std::unique(levels[k].begin(), levels[k].end(), same_bits), levels[k].end());
      for (std::size_t i = 0; i < n; ++i) {
        P[i * K + k] = static_cast<Rank>(std::lower_bound(levels[k].begin(), levels[k].end(), v[i * c], total_less) -
                                         levels[k].begin());
      }
      L = levels[k].size();
    }
  }
  if constexpr (Coarse) {
    unsigned bits = 0;
    for (std::size_t s = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(L)))); s; s >>= 1) ++bits;
    shift = bits;
  }
  std::size_t N = 0;
  for (auto x : half) N += static_cast<std::size_t>(2 * x + 1);
  const std::size_t m = N / 2, ur = static_cast<std::size_t>(r);
  // Bands hold a histogram each: a wide level range (a float channel's distinct values) takes
  // fewer bands, so their histograms stay within the rank plane's size or a few megabytes.
  const std::size_t most = std::max<std::size_t>(1, std::max<std::size_t>(n, std::size_t{1} << 21) / std::max<std::size_t>(L, 1));
  const std::size_t per = std::max(band_rows(w, h, r), (h + most - 1) / most), bands = (h + per - 1) / per;
  base::parallel_for(bands, [&](std::size_t b) {
    Slider<Rank, K, Coarse> s(L, shift);
    const std::size_t y0 = b * per, y1 = std::min(h, y0 + per);
    slide_band<Rank, K, Coarse>(P.data(), pw, w, y0, y1, r, half, s, [&](std::size_t x, std::size_t y, auto& sl) {
      float* dst = out.data() + (y * w + x) * c;
      const float* in = src.samples.data() + ((y + ur) * pw + x + ur) * c;
      for (std::size_t k = 0; k < K; ++k) {
        const float med = levels[k][sl.find(k, m)];
        const float v = in[group[k]];
        dst[group[k]] = dust && std::fabs(v - med) <= thr ? v : med;
      }
    });
  });
}

template <class Rank, bool Coarse>
void median_groups(const image::Image& src, std::size_t w, std::size_t h, std::int64_t r,
                   const std::vector<std::int64_t>& half, std::span<const std::size_t> chans, Ranking how, bool dust,
                   float thr, std::vector<float>& out) {
  for (std::size_t i = 0; i < chans.size(); i += kPack) {
    const auto g = chans.subspan(i, std::min(kPack, chans.size() - i));
    switch (g.size()) {
      case 1: median_group<Rank, 1, Coarse>(src, w, h, r, half, g, how, dust, thr, out); break;
      case 2: median_group<Rank, 2, Coarse>(src, w, h, r, half, g, how, dust, thr, out); break;
      case 3: median_group<Rank, 3, Coarse>(src, w, h, r, half, g, how, dust, thr, out); break;
      default: median_group<Rank, 4, Coarse>(src, w, h, r, half, g, how, dust, thr, out); break;
    }
  }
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
  const std::size_t c = window.channels, w = rect.width(), h = rect.height();
  if (r == 0 || c == 0 || rect.is_empty()) return image::crop(window, rect);
  const geom::Rect padded = rect.inflate(static_cast<std::int32_t>(std::min<std::int64_t>(r, INT32_MAX)));
  // The padded source: the window itself when it is the disc's reach around rect, else a copy with
  // zeros where the window stops short.
  image::Image copy;
  const image::Image* src = &window;
  if (!window.consistent() || window.rect != padded) {
    copy.rect = padded;
    copy.channels = c;
    copy.samples = image::crop(window, padded);
    src = &copy;
  }
  const std::size_t pw = padded.width();
  std::vector<float> out(w * h * c);
  const auto half = disc_rows(r);
  std::vector<std::size_t> by[4];
  std::vector<std::int32_t> keys(r == 1 ? src->rect.area() : 0), row(r == 1 ? w : 0);
  for (std::size_t ch = 0; ch < c; ++ch) {
    const Ranking how = ranking_of(*src, ch);
    if (how == Ranking::Flat) {
      // A flat plane (an opaque alpha) is its own median, and Dust & Scratches keeps it too.
      const float v = src->samples[ch];
      for (std::size_t i = 0; i < w * h; ++i) out[i * c + ch] = v;
    } else if (r == 1) {
      for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = total_key(src->samples[i * c + ch]);
      for (std::size_t y = 0; y < h; ++y) {
        median9_row(keys.data() + y * pw, keys.data() + (y + 1) * pw, keys.data() + (y + 2) * pw, row.data(), w);
        const float* in = src->samples.data() + ((y + 1) * pw + 1) * c + ch;
        for (std::size_t x = 0; x < w; ++x) {
          const float med = from_key(row[x]);
          const float v = in[x * c];
          out[(y * w + x) * c + ch] = dust && std::fabs(v - med) <= thr ? v : med;
        }
      }
    } else {
      by[static_cast<std::size_t>(how)].push_back(ch);
    }
  }
  median_groups<std::uint8_t, false>(*src, w, h, r, half, by[static_cast<std::size_t>(Ranking::Grid8)], Ranking::Grid8,
                                     dust, thr, out);
  median_groups<std::uint16_t, true>(*src, w, h, r, half, by[static_cast<std::size_t>(Ranking::Grid16)],
                                     Ranking::Grid16, dust, thr, out);
  // Sorted ranks are per channel, so those channels slide one at a time.
  for (std::size_t ch : by[static_cast<std::size_t>(Ranking::Sorted)]) {
    const std::size_t one[] = {ch};
    median_group<std::uint32_t, 1, true>(*src, w, h, r, half, one, Ranking::Sorted, dust, thr, out);
  }
  return out;
}

}  // namespace ostrel::algo::noise

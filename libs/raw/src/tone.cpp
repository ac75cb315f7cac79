// The raw developer's local tone map and haze estimate, built on reduced grids of block means
// whatever the image size, with the small filter family they use. Every parallel pass writes its own
// rows or columns and keeps its sums in a fixed order, so results do not depend on the thread count.

#include "tone.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

#include "ostrel/base/parallel.hpp"
#include "ostrel/raw/color.hpp"
#include "tone_tables.hpp"

namespace ostrel::raw::tone {
namespace {

// Lower limit for the measured floors. Its log2 is exactly -20, so an all-black image still gives
// finite logarithms.
constexpr float FLOOR = 9.5367431640625e-7f;  // 2^-20

// Mirrors an index into 0..n-1 with the edge sample repeated. For n = 4 the period is 8: k = -1
// gives 0, k = 4 gives 3 and k = 5 gives 2. The remainder takes the sign of k, hence the
// correction for negative values. Reaches longer than the line work too, but n must not be 0.
std::size_t reflect(std::int64_t k, std::size_t n) {
  const std::int64_t period = 2 * static_cast<std::int64_t>(n);
  std::int64_t m = k % period;
  if (m < 0) m += period;
  return static_cast<std::size_t>(m < static_cast<std::int64_t>(n) ? m : period - 1 - m);
}

// Maps the bits to an integer whose signed order is the IEEE total order: for negative floats the
// lower 31 bits are flipped. So -0.0 becomes -1 and sorts just before +0.0, which becomes 0. NaNs
// get a definite place at the ends, which std::nth_element needs and a plain < on floats would not
// give.
std::int32_t total_order(float f) {
  std::int32_t i = std::bit_cast<std::int32_t>(f);
  return i ^ ((i >> 31) & 0x7FFFFFFF);
}

// max(round(t), 1), halves away from zero.
std::size_t radius(float t) { return static_cast<std::size_t>(std::max(std::round(t), 1.0f)); }

// A NaN fails the comparison, so it yields FLOOR as well.
float floored(float q) { return q >= FLOOR ? q : FLOOR; }

// A running mean along one axis: n samples at stride `step` from `in` to `out`.
void box_line(const float* in, float* out, std::size_t n, std::size_t step, std::size_t r) {
  const std::int64_t ri = static_cast<std::int64_t>(r);
  double sum = 0;
  // The full window is summed once for x = 0; after that a step costs one addition and one
  // subtraction, whatever the radius. The sum is a double to keep the rounding error of the long
  // run small.
  for (std::int64_t k = -ri; k <= ri; ++k) sum += in[reflect(k, n) * step];
  const double width = static_cast<double>(2 * r + 1);
  out[0] = static_cast<float>(sum / width);
  for (std::size_t x = 1; x < n; ++x) {
    const std::int64_t xi = static_cast<std::int64_t>(x);
    // From x - 1 to x the window gains x + r and loses x - r - 1. With r = 2 and x = 1, sample 3
    // enters and mirrored sample -2, which is index 1, leaves.
    sum += in[reflect(xi + ri, n) * step];
    sum -= in[reflect(xi - ri - 1, n) * step];
    out[x * step] = static_cast<float>(sum / width);
  }
}

template <class F>
std::vector<float> separable(std::span<const float> grid, std::size_t w, std::size_t h, F line) {
  // Rows are filtered into `across` with stride 1, then columns from `across` into `out` with
  // stride w. The column pass reads values from all rows, so it may start only when the row pass
  // is complete. `line` runs on several threads at once and must not change shared state.
  std::vector<float> across(w * h), out(w * h);
  base::parallel_for_ranges(h, 16, [&](std::size_t b, std::size_t e) {
    for (std::size_t y = b; y < e; ++y) line(grid.data() + y * w, across.data() + y * w, w, 1);
  });
  base::parallel_for_ranges(w, 16, [&](std::size_t b, std::size_t e) {
    for (std::size_t x = b; x < e; ++x) line(across.data() + x, out.data() + x, h, w);
  });
  return out;
}

float lookup73(const float (&t)[73], float z) {
  // The 73 entries cover z from -12 to 6 in quarter steps. For z = 0.1, q is 48.4, so the result
  // lies 0.4 of the way from t[48] to t[49].
  float q = std::clamp((z + 12) * 4, 0.0f, 72.0f);
  // std::clamp passes NaN through, and converting NaN to an integer is undefined, so NaN is sent
  // to the first entry.
  if (!(q >= 0)) q = 0;
  // The cap at 71 keeps t[i + 1] in range: at q = 72 the fraction becomes 1 and the last entry
  // comes out.
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(q), 71);
  return t[i] + (q - static_cast<float>(i)) * (t[i + 1] - t[i]);
}

float band_weight(const float (&w)[7], float g, float m) {
  // Seven nodes, 2 stops apart, cover g - m from -8 to 4. A difference of -1 gives q = 3.5, the
  // mean of w[3] and w[4].
  float q = std::clamp(((g - m) + 8) * 0.5f, 0.0f, 6.0f);
  if (!(q >= 0)) q = 0;
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(q), 5);
  return w[i] + (q - static_cast<float>(i)) * (w[i + 1] - w[i]);
}

float base_term(const float (&t)[14], float g, float m) {
  // The range is that of band_weight, but with nodes one stop apart, so entries 0 to 12 are
  // interpolated. Entry 13 is not reached here; ToneMap::build adds it separately as a constant.
  float q = std::clamp((g - m) + 8, 0.0f, 12.0f);
  if (!(q >= 0)) q = 0;
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(q), 11);
  return t[i] + (q - static_cast<float>(i)) * (t[i + 1] - t[i]);
}

// The knots lie closer together around 0, where small differences fall. Index 5 is the knot at 0,
// which ToneMap::build relies on when it subtracts row[5].
constexpr float KNOTS[11] = {-2.0f, -1.0f, -0.5f, -0.25f, -0.1f, 0.0f, 0.1f, 0.25f, 0.5f, 1.0f, 2.0f};

float texture_curve(const float (&row)[11], float band) {
  // Finds the last knot not above the band and interpolates to the next one. A band of 0.3 gives s
  // = 7 and a fraction of 0.05 / 0.25 = 0.2. Outside -2..2 the end segments would extrapolate, so
  // the caller clamps first.
  std::size_t s = 0;
  for (std::size_t k = 0; k < 11; ++k)
    if (KNOTS[k] <= band) s = k;
  s = std::min<std::size_t>(s, 9);
  return row[s] + (band - KNOTS[s]) / (KNOTS[s + 1] - KNOTS[s]) * (row[s + 1] - row[s]);
}

struct Grid {
  std::vector<float> values;
  std::size_t w, h;
};

Grid reduced(std::size_t width, std::size_t height, std::size_t limit, RowSource source) {
  // The smallest whole block size that brings the longer side down to `limit` or less. For 6000
  // pixels and a limit of 1232 it is 5, giving 1200 blocks; an image already within the limit
  // keeps f = 1.
  const std::size_t f = std::max<std::size_t>((std::max(width, height) + limit - 1) / limit, 1);
  return {reduce(width, height, f, 1, source), (width + f - 1) / f, (height + f - 1) / f};
}

}  // namespace

std::vector<float> reduce(std::size_t width, std::size_t height, std::size_t f, std::size_t n, RowSource source) {
  const std::size_t gw = (width + f - 1) / f, gh = (height + f - 1) / f;
  std::vector<float> out(gw * gh * n);
  // One task makes one grid row with its own buffers, so tasks share nothing they write. `source`
  // is called from several threads at once and has to allow that.
  base::parallel_for(gh, [&](std::size_t j) {
    std::vector<float> row(width * n);
    std::vector<double> sums(gw * n, 0.0);
    const std::size_t y1 = std::min((j + 1) * f, height);
    for (std::size_t y = j * f; y < y1; ++y) {
      source(y, 0, width, row.data());
      for (std::size_t i = 0; i < gw; ++i) {
        double* s = sums.data() + i * n;
        const std::size_t x1 = std::min((i + 1) * f, width);
        for (std::size_t x = i * f; x < x1; ++x)
          for (std::size_t c = 0; c < n; ++c) s[c] += row[x * n + c];
      }
    }
    for (std::size_t i = 0; i < gw; ++i) {
      // Blocks at the right and bottom edges may be smaller, so the divisor is the real pixel
      // count. With width 10 and f = 4 the last block is 2 pixels wide.
      const double count = static_cast<double>((std::min((i + 1) * f, width) - i * f) * (y1 - j * f));
      for (std::size_t c = 0; c < n; ++c) out[(j * gw + i) * n + c] = static_cast<float>(sums[i * n + c] / count);
    }
  });
  return out;
}

float quantile(std::span<const float> values) {
  // std::nth_element reorders its range, so it works on a copy. For 1001 values the rank is 1; for
  // 400 it rounds to 0, the minimum.
  std::vector<float> v(values.begin(), values.end());
  const auto k = static_cast<std::size_t>(std::round(static_cast<float>(v.size() - 1) * 0.001f));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end(),
                   [](float a, float b) { return total_order(a) < total_order(b); });
  return v[k];
}

std::vector<float> box_mean(std::span<const float> grid, std::size_t w, std::size_t h, std::size_t r) {
  return separable(grid, w, h, [r](const float* in, float* out, std::size_t n, std::size_t step) { box_line(in, out, n, step, r); });
}

std::pair<std::vector<float>, std::vector<float>> linear_fit(std::span<const float> guide, std::span<const float> target,
                                                             std::size_t w, std::size_t h, std::size_t r, float eps) {
  const std::size_t n = std::min(guide.size(), target.size());
  // Fits target ≈ a * guide + b in the window around each grid point, using only box means: a is
  // the covariance over the variance plus eps, and b makes the line pass through the two means.
  std::vector<float> ip(n), ii(n);
  for (std::size_t i = 0; i < n; ++i) {
    ip[i] = guide[i] * target[i];
    ii[i] = guide[i] * guide[i];
  }
  const std::vector<float> mi = box_mean(guide, w, h, r), mp = box_mean(target, w, h, r), mip = box_mean(ip, w, h, r),
                           mii = box_mean(ii, w, h, r);
  std::vector<float> a(n), b(n);
  for (std::size_t i = 0; i < n; ++i) {
    float variance = mii[i] - mi[i] * mi[i];
    // std::max would return a NaN first argument unchanged, so NaN is replaced beforehand. The max
    // then removes small negative variances caused by rounding, keeping the divisor at eps or
    // more.
    if (std::isnan(variance)) variance = 0;
    a[i] = (mip[i] - mi[i] * mp[i]) / (eps + std::max(variance, 0.0f));
    b[i] = mp[i] - a[i] * mi[i];
  }
  // A grid point lies in many windows, so their coefficients are averaged before use.
  return {box_mean(a, w, h, r), box_mean(b, w, h, r)};
}

std::vector<float> guided(std::span<const float> guide, std::span<const float> target, std::size_t w, std::size_t h,
                          std::size_t r, float eps) {
  auto [a, b] = linear_fit(guide, target, w, h, r, eps);
  // Applies the averaged line to the guide itself, reusing `a` as the output buffer.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = a[i] * guide[i] + b[i];
  return a;
}

float bilinear(std::span<const float> g, std::size_t gw, std::size_t gh, std::size_t width, std::size_t height,
               std::size_t x, std::size_t y) {
  const float fgw = static_cast<float>(gw), fgh = static_cast<float>(gh);
  // Works between pixel centres and block centres. With 8 pixels over 2 blocks, x = 4 gives 4.5 *
  // 2 / 8 - 0.5 = 0.625. Pixels beyond the outermost block centres are clamped, so they take the
  // edge value without extrapolation.
  float u = (static_cast<float>(x) + 0.5f) * fgw / static_cast<float>(width) - 0.5f;
  float v = (static_cast<float>(y) + 0.5f) * fgh / static_cast<float>(height) - 0.5f;
  u = std::clamp(u, 0.0f, fgw - 1), v = std::clamp(v, 0.0f, fgh - 1);
  const auto i = static_cast<std::size_t>(u), j = static_cast<std::size_t>(v);
  const std::size_t i1 = std::min(i + 1, gw - 1), j1 = std::min(j + 1, gh - 1);
  const float fx = u - static_cast<float>(i), fy = v - static_cast<float>(j);
  return (1 - fy) * ((1 - fx) * g[j * gw + i] + fx * g[j * gw + i1]) + fy * ((1 - fx) * g[j1 * gw + i] + fx * g[j1 * gw + i1]);
}

std::vector<float> gauss(std::span<const float> grid, std::size_t w, std::size_t h, float sigma) {
  // At this width the neighbour's weight is at most exp(-200), which is 0 in a float, so the blur
  // would change nothing. The early return also avoids dividing by a sigma of 0.
  if (sigma <= 0.05f) return {grid.begin(), grid.end()};
  const auto reach = static_cast<std::int64_t>(std::ceil(3 * sigma));
  std::vector<float> taps(static_cast<std::size_t>(2 * reach + 1));
  float total = 0;
  for (std::int64_t k = -reach; k <= reach; ++k) {
    const float kf = static_cast<float>(k);
    taps[static_cast<std::size_t>(k + reach)] = std::exp(-(kf * kf) / (2 * sigma * sigma));
  }
  for (float t : taps) total += t;
  for (float& t : taps) t /= total;
  return separable(grid, w, h, [&](const float* in, float* out, std::size_t n, std::size_t step) {
    for (std::size_t x = 0; x < n; ++x) {
      // Negative zero is the neutral element of float addition: a sum of negative zeros keeps its
      // sign, which a start at +0.0 would lose.
      float sum = -0.0f;
      for (std::int64_t k = -reach; k <= reach; ++k)
        sum += taps[static_cast<std::size_t>(k + reach)] * in[reflect(static_cast<std::int64_t>(x) + k, n) * step];
      out[x * step] = sum;
    }
  });
}

std::vector<float> min_filter(std::span<const float> grid, std::size_t w, std::size_t h, std::size_t r) {
  return separable(grid, w, h, [r](const float* in, float* out, std::size_t n, std::size_t step) {
    for (std::size_t x = 0; x < n; ++x) {
      // NaNs are skipped, and a window holding nothing else yields FLT_MAX. The window is cut off
      // at the edges; the test on x > r avoids unsigned wrap-around.
      float m = FLT_MAX;
      for (std::size_t k = x > r ? x - r : 0; k <= std::min(x + r, n - 1); ++k)
        if (const float v = in[k * step]; !std::isnan(v) && v < m) m = v;
      out[x * step] = m;
    }
  });
}

bool ToneMap::wanted(const ToneSettings& t, float k) {
  // A positive k is enough by itself: build then returns a map with a black point and neither
  // `local` nor `texture`.
  return !(t.shadows == 0 && t.highlights == 0 && t.clarity == 0 && t.texture == 0 && k <= 0);
}

std::optional<ToneMap> ToneMap::build(std::size_t width, std::size_t height, RowSource luminance, const ToneSettings& t,
                                      float k) {
  if (!wanted(t, k)) return std::nullopt;
  ToneMap map;
  map.width = width;
  map.height = height;
  const Grid lum = reduced(width, height, 1232, luminance);
  const float floor = floored(quantile(lum.values));
  map.black_point = k > 0 ? k * floor : 0;
  const std::size_t gw = lum.w, gh = lum.h, n = gw * gh;

  if (t.shadows != 0 || t.highlights != 0 || t.clarity != 0) {
    std::vector<float> L(n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Blocks below the floor, and NaN blocks, take the floor, so the logarithm stays finite.
      L[i] = std::log2(lum.values[i] > floor ? lum.values[i] : floor);
      sum += L[i];
    }
    const auto M = static_cast<float>(sum / static_cast<double>(n));
    // Radii are given for a grid 1232 blocks long and shrink with it, so they cover about the same
    // share of a small image. A grid of 308 turns 32 into 8.
    const float s = static_cast<float>(std::max(gw, gh)) / 1232.0f;
    std::vector<float> delta(n, 0.0f);
    auto filtered = [&](float r) { return guided(L, L, gw, gh, radius(r), 1.0f); };
    if (t.shadows != 0 || t.highlights != 0) {
      double power = 0;
      for (float l : L) power += std::pow(static_cast<double>(std::exp2(l)), 1.5);
      // P is the log2 of a power mean with exponent 1.5, which leans towards bright blocks. For
      // logs 0 and 2 it is log2(4.5) / 1.5, about 1.45, while the plain mean M is 1.
      const auto P = static_cast<float>(std::log2(power / static_cast<double>(n)) / 1.5);
      const std::vector<float> B = filtered(32 * s);
      const float S = std::clamp(t.shadows, -100.0f, 100.0f) / 100, Hl = std::clamp(t.highlights, -100.0f, 100.0f) / 100;
      for (std::size_t i = 0; i < n; ++i) {
        const float d = B[i] - P, e = B[i] - M;
        // The sign selects the table and the magnitude scales it, so -50 applies half of
        // SHADOWS_NEG. Shadows are looked up relative to P, highlights relative to M.
        const float shadow = S > 0 ? S * lookup73(tables::SHADOWS_POS, d) : S < 0 ? -S * lookup73(tables::SHADOWS_NEG, d) : 0.0f;
        const float highlight =
            Hl > 0 ? Hl * lookup73(tables::HIGHLIGHTS_POS, e) : Hl < 0 ? -Hl * lookup73(tables::HIGHLIGHTS_NEG, e) : 0.0f;
        delta[i] += shadow + highlight;
      }
    }
    if (t.clarity != 0) {
      const float C = std::clamp(t.clarity, -100.0f, 100.0f) / 100, c = std::abs(C);
      const bool up = C >= 0;
      const auto& W1 = up ? tables::W1P : tables::W1N;
      const auto& W2 = up ? tables::W2P : tables::W2N;
      const auto& W3 = up ? tables::W3P : tables::W3N;
      const auto& W4 = up ? tables::W4P : tables::W4N;
      const auto& T5 = up ? tables::T5P : tables::T5N;
      // Ever wider self-guided smoothings split L into bands: the four differences below plus G4
      // add up to L again. A band's weight depends on how far its smoother level lies from M.
      const std::vector<float> G1 = filtered(2 * s), G2 = filtered(8 * s), G3 = filtered(32 * s), G4 = filtered(128 * s);
      for (std::size_t i = 0; i < n; ++i) {
        delta[i] += c * (L[i] - G1[i]) * band_weight(W1, G1[i], M);
        delta[i] += c * (G1[i] - G2[i]) * band_weight(W2, G2[i], M);
        delta[i] += c * (G2[i] - G3[i]) * band_weight(W3, G3[i], M);
        delta[i] += c * (G3[i] - G4[i]) * band_weight(W4, G4[i], M);
        delta[i] += c * (T5[13] + base_term(T5, G4[i], M));
      }
    }
    // The map keeps the adjustment as a local line in log luminance rather than as `delta` itself,
    // so it can follow detail finer than the grid.
    auto [a, b] = linear_fit(L, delta, gw, gh, 2, 1.0f);
    map.local = Upsampled{std::move(a), std::move(b), gw, gh, std::log2(floor)};
  }

  if (t.texture != 0) {
    // Texture uses a grid up to twice as fine, so it measures its own floor and keeps its own
    // log_floor.
    const Grid lum2 = reduced(width, height, 2464, luminance);
    const float floor2 = floored(quantile(lum2.values));
    const std::size_t n2 = lum2.w * lum2.h;
    std::vector<float> L2(n2);
    for (std::size_t i = 0; i < n2; ++i) L2[i] = std::log2(lum2.values[i] > floor2 ? lum2.values[i] : floor2);
    const float s2 = static_cast<float>(std::max(lum2.w, lum2.h)) / 2464.0f;
    const float X = std::clamp(t.texture, -100.0f, 100.0f) / 100, x = std::abs(X);
    const float (*rows[6])[11];
    if (X >= 0) {
      const float (*up[6])[11] = {&tables::X0P, &tables::X1P, &tables::X2P, &tables::X3P, &tables::X4P, &tables::X5P};
      std::copy(std::begin(up), std::end(up), rows);
    } else {
      const float (*down[6])[11] = {&tables::X0N, &tables::X1N, &tables::X2N, &tables::X3N, &tables::X4N, &tables::X5N};
      std::copy(std::begin(down), std::end(down), rows);
    }
    constexpr float SIGMA[6] = {0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
    std::vector<float> prev = L2, delta2(n2, 0.0f);
    for (int k = 0; k < 6; ++k) {
      // Each level blurs L2 itself, not the previous level. On grids up to 246 blocks long the
      // first sigma falls to 0.05 or less, gauss returns a copy and that band is 0.
      const std::vector<float> cur = gauss(L2, lum2.w, lum2.h, s2 * SIGMA[k]);
      const float(&row)[11] = *rows[k];
      for (std::size_t i = 0; i < n2; ++i) {
        const float band = std::clamp(prev[i] - cur[i], -2.0f, 2.0f);
        // Subtracting the curve's value at band 0 makes flat areas contribute nothing, whatever
        // the table holds there.
        delta2[i] += x * (texture_curve(row, band) - row[5]);
      }
      prev = cur;
    }
    // The much smaller eps lets the slope follow faint detail, which the 1.0 used for the local
    // map would flatten.
    auto [a, b] = linear_fit(L2, delta2, lum2.w, lum2.h, 2, 0.0001f);
    map.texture = Upsampled{std::move(a), std::move(b), lum2.w, lum2.h, std::log2(floor2)};
  }
  return map;
}

float black_level(std::size_t width, std::size_t height, RowSource luminance, float k) {
  if (k <= 0) return 0;
  // Uses the same grid limit and floor as ToneMap::build, so it equals that map's black_point
  // without building the rest.
  return k * floored(quantile(reduced(width, height, 1232, luminance).values));
}

bool Haze::wanted(float amount) {
  return std::clamp(amount, -100.0f, 100.0f) / 100 != 0;
}

std::optional<Haze> Haze::build(std::size_t width, std::size_t height, RowSource colour, float amount) {
  if (!wanted(amount)) return std::nullopt;
  const float a = std::clamp(amount, -100.0f, 100.0f) / 100;
  // Linear ProPhoto RGB (D50) to linear Display P3 (D65), for the dark channel.
  constexpr float MH[9] = {1.632638f,  -0.379816f, -0.252821f, -0.153846f, 1.166859f,
                           -0.013013f, 0.010511f,  -0.062886f, 1.052375f};
  auto mh = [&](const float* c) {
    std::array<float, 3> in{}, out{};
    // Negative and NaN components become 0 before the matrix. The result can still be negative, as
    // the matrix has negative entries.
    for (int i = 0; i < 3; ++i) in[i] = c[i] > 0 ? c[i] : 0.0f;
    for (int r = 0; r < 3; ++r) out[r] = MH[3 * r] * in[0] + MH[3 * r + 1] * in[1] + MH[3 * r + 2] * in[2];
    return out;
  };
  auto nan_min = [](std::initializer_list<float> v, float start) {
    float m = start;
    for (float x : v)
      if (!std::isnan(x) && (std::isnan(m) || x < m)) m = x;
    return m;
  };
  Haze haze;
  haze.width = width;
  haze.height = height;
  const std::size_t f = std::max<std::size_t>((std::max(width, height) + 1231) / 1232, 1);
  const std::vector<float> blocks = reduce(width, height, f, 3, colour);
  const std::size_t gw = (width + f - 1) / f, gh = (height + f - 1) / f, n = gw * gh;
  haze.grid_width = gw;
  haze.grid_height = gh;
  std::vector<float> dark(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = mh(blocks.data() + 3 * i);
    dark[i] = nan_min({c[0], c[1], c[2]}, NAN);
  }
  // The airlight comes from the 0.1 % of blocks with the highest dark channel, and from at least
  // one: 500 blocks give 1, a million give 1000.
  const std::size_t k = std::max<std::size_t>(n / 1000, 1);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // The comparison is descending and moves indices only, so the first k entries name the chosen
  // blocks while `blocks` stays in place.
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k - 1), order.end(),
                   [&](std::size_t x, std::size_t y) { return total_order(dark[x]) > total_order(dark[y]); });
  std::array<float, 3> A{0, 0, 0};
  for (std::size_t j = 0; j < k; ++j)
    for (int c = 0; c < 3; ++c) A[c] += blocks[3 * order[j] + c] / static_cast<float>(k);
  for (float& v : A) v = v >= 1e-6f ? v : 1e-6f;
  haze.airlight = A;
  // A negative amount adds haze: it needs the airlight and a veil of up to 0.22, and leaves
  // `transmission` empty.
  if (a < 0) {
    haze.veil = -0.22f * a;
    return haze;
  }
  std::array<float, 3> Ap = mh(A.data());
  for (float& v : Ap) v = v >= 1e-6f ? v : 1e-6f;
  std::vector<float> d(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = mh(blocks.data() + 3 * i);
    d[i] = nan_min({c[0] / Ap[0], c[1] / Ap[1], c[2] / Ap[2]}, FLT_MAX);
  }
  const float s = static_cast<float>(std::max(gw, gh)) / 1232.0f;
  // Dividing by the airlight puts the dark channel on a scale where haze of that colour is near 1.
  // The minimum over a neighbourhood then suppresses small bright objects that are not haze.
  const std::vector<float> D = min_filter(d, gw, gh, radius(8 * s));
  const color::Mat3 xyz = color::rgb_to_xyz(color::PROPHOTO_PRIMARIES, 0.3457, 0.3585);
  // Entries 3 to 5 are the matrix's Y row, so they weight linear RGB into luminance.
  const float yw[3] = {static_cast<float>(xyz[3]), static_cast<float>(xyz[4]), static_cast<float>(xyz[5])};
  const float ya = std::max(yw[0] * A[0] + yw[1] * A[1] + yw[2] * A[2], 1e-6f);
  std::vector<float> g(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float* c = blocks.data() + 3 * i;
    g[i] = (yw[0] * c[0] + yw[1] * c[1] + yw[2] * c[2]) / ya;
  }
  // The minimum filter leaves square patches; guiding by relative luminance makes their borders
  // follow the edges of the image.
  const std::vector<float> R = guided(g, D, gw, gh, radius(64 * s), 0.001f);
  haze.transmission.resize(n);
  // With a = 1 and R = 1 the transmission is 0.2. The limit of 0.1 keeps it positive where R
  // exceeds 1.
  for (std::size_t i = 0; i < n; ++i) haze.transmission[i] = std::max(1 - 0.8f * a * R[i], 0.1f);
  return haze;
}

}  // namespace ostrel::raw::tone

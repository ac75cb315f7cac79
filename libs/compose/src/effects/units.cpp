#include "effects/units.hpp"

#include <cmath>

namespace ostrel::compose::effects {

std::size_t thread_budget() noexcept {
  std::size_t t = 1;
  try {
    t = base::worker_count();
  } catch (...) {
    t = 1;
  }
  return std::clamp<std::size_t>(t, 1, 16);
}

void rows_par(std::size_t rows, std::size_t row_len, base::FunctionRef<void(std::size_t, std::size_t)> f) {
  if (rows == 0) return;
  if (rows * row_len < kParallelMin || thread_budget() == 1) {
    f(0, rows);
    return;
  }
  // Bands of a few rows: enough to balance, few enough that each band's setup is nothing.
  const std::size_t grain = std::max<std::size_t>(1, 16384 / std::max<std::size_t>(row_len, 1));
  base::parallel_for_ranges(rows, grain, f);
}

BoxParams box_params(float x) noexcept {
  float wf = x;
  if (!(wf == wf)) wf = 1.0f;
  wf = std::clamp(wf, 1.0f, 512.0f);
  BoxParams p;
  p.w = static_cast<double>(wf);
  const double r = std::ceil(p.w / 2.0 - 0.5);
  p.r = r > 0.0 ? static_cast<std::size_t>(r) : 0;
  p.e = std::clamp(p.w / 2.0 - (static_cast<double>(p.r) - 0.5), 0.0, 1.0);
  return p;
}

std::pair<std::int32_t, std::vector<float>> tent_kernel(float x) {
  const BoxParams p = box_params(x);
  const auto r = static_cast<std::int64_t>(p.r);
  const double half = p.w / 2.0;
  std::vector<double> b(static_cast<std::size_t>(2 * r + 1));
  double sum = 0;
  for (std::int64_t i = -r; i <= r; ++i) {
    const double lo = std::max(static_cast<double>(i) - 0.5, -half);
    const double hi = std::min(static_cast<double>(i) + 0.5, half);
    const double v = std::max(hi - lo, 0.0);
    b[static_cast<std::size_t>(i + r)] = v;
    sum += v;
  }
  for (double& v : b) v /= sum;
  std::vector<double> k(static_cast<std::size_t>(4 * r + 1), 0.0);
  for (std::size_t i = 0; i < b.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) k[i + j] += b[i] * b[j];
  }
  return {static_cast<std::int32_t>(2 * r), std::vector<float>(k.begin(), k.end())};
}

namespace {

// One box pass: p points at the first tap of output 0 (source position s − r) and every read
// p[0 … m + 2r − 1] is valid.
inline void box_run(const double* p, std::size_t m, const BoxParams& bp, double* out) noexcept {
  const std::size_t r2 = 2 * bp.r;
  const double inv_w = 1.0 / bp.w;
  const double e = bp.e;
  double g = -0.0;
  for (std::size_t i = 1; i < r2; ++i) g += p[i];
  for (std::size_t j = 0; j < m; ++j) {
    out[j] = inv_w * (g + (p[j] + p[j + r2]) * e);
    g = g + (p[j + r2] - p[j + 1]);
  }
}

// Per-thread lines of one row blur, grown as rows get longer and kept.
struct RowScratch {
  std::vector<double> padded;  // the row with 2r zeros on each side
  std::vector<double> wide;    // the first box: n + 2r values
  std::vector<double> out;     // the second box: n values
};

RowScratch& row_scratch() {
  thread_local RowScratch s;
  return s;
}

// The tent of one row of n floats into n floats; the box radius is at least 1.
void tent_row(const float* src, float* dst, std::size_t n, const BoxParams& bp, RowScratch& s) {
  const std::size_t r = bp.r;
  s.padded.assign(n + 4 * r, 0.0);
  for (std::size_t i = 0; i < n; ++i) s.padded[2 * r + i] = static_cast<double>(src[i]);
  s.wide.resize(n + 2 * r);
  s.out.resize(n);
  // First box centred on positions −r … n + r − 1: its first tap is position −2r, padded index 0.
  box_run(s.padded.data(), n + 2 * r, bp, s.wide.data());
  // Second box centred on wide positions r … r + n − 1: its first tap is wide index 0.
  box_run(s.wide.data(), n, bp, s.out.data());
  for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(s.out[i]);
}

// Rows of a band blurred together, then written transposed, so that both the reads and the writes
// of the transpose stay within a few cache lines.
constexpr std::size_t kBand = 32;

// Blurs each of the `rows` rows of `len` values of src and writes the result transposed into dst
// (dst[x·rows + y] = blurred row y at x).
void tent_rows_transposed(const float* src, float* dst, std::size_t rows, std::size_t len, const BoxParams& bp) {
  rows_par((rows + kBand - 1) / kBand, kBand * len, [&](std::size_t b0, std::size_t b1) {
    thread_local std::vector<float> block;
    RowScratch& s = row_scratch();
    for (std::size_t band = b0; band < b1; ++band) {
      const std::size_t y0 = band * kBand;
      const std::size_t y1 = std::min(rows, y0 + kBand);
      block.resize(kBand * len);
      for (std::size_t y = y0; y < y1; ++y) tent_row(src + y * len, block.data() + (y - y0) * len, len, bp, s);
      for (std::size_t x = 0; x < len; ++x) {
        float* out = dst + x * rows;
        for (std::size_t y = y0; y < y1; ++y) out[y] = block[(y - y0) * len + x];
      }
    }
  });
}

}  // namespace

void box_line(std::span<const double> src, std::ptrdiff_t s, std::span<double> dst, float x) {
  const BoxParams bp = box_params(x);
  const auto n = static_cast<std::ptrdiff_t>(src.size());
  const auto r = static_cast<std::ptrdiff_t>(bp.r);
  const auto m = static_cast<std::ptrdiff_t>(dst.size());
  const auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < n ? src[static_cast<std::size_t>(i)] : 0.0; };
  if (r == 0) {
    for (std::ptrdiff_t j = 0; j < m; ++j) dst[static_cast<std::size_t>(j)] = at(s + j);
    return;
  }
  std::vector<double> window(static_cast<std::size_t>(m + 2 * r));
  for (std::ptrdiff_t i = 0; i < m + 2 * r; ++i) window[static_cast<std::size_t>(i)] = at(s - r + i);
  box_run(window.data(), dst.size(), bp, dst.data());
}

void tent_fast(std::span<const float> src, std::span<float> dst, float x) {
  const BoxParams bp = box_params(x);
  const std::size_t n = std::min(src.size(), dst.size());
  if (bp.r == 0) {
    std::copy_n(src.begin(), n, dst.begin());
    return;
  }
  tent_row(src.data(), dst.data(), n, bp, row_scratch());
}

void tent(Map& map, float x) {
  const BoxParams bp = box_params(x);
  const std::size_t w = map.w, h = map.h;
  if (bp.r == 0 || w == 0 || h == 0 || map.data.size() != w * h) return;
  planes::Borrowed<float> transposed(planes::take(w * h));
  // Horizontal pass into the transposed plane, then the vertical pass along its rows, written back
  // transposed into the map.
  tent_rows_transposed(map.data.data(), transposed.data(), h, w, bp);
  tent_rows_transposed(transposed.data(), map.data.data(), w, h, bp);
}

std::vector<float> transpose_map(std::span<const float> data, std::size_t w, std::size_t h) {
  std::vector<float> out(w * h, 0.0f);
  if (data.size() < w * h) return out;
  for (std::size_t y0 = 0; y0 < h; y0 += kBand) {
    const std::size_t y1 = std::min(h, y0 + kBand);
    for (std::size_t x0 = 0; x0 < w; x0 += kBand) {
      const std::size_t x1 = std::min(w, x0 + kBand);
      for (std::size_t y = y0; y < y1; ++y) {
        for (std::size_t x = x0; x < x1; ++x) out[x * h + y] = data[y * w + x];
      }
    }
  }
  return out;
}

}  // namespace ostrel::compose::effects

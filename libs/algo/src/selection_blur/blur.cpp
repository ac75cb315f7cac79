/*
 * Blurs float masks with a truncated Gaussian, along single lines or over strips of adjacent
 * columns, taking what lies outside the mask as zero. Kernel::make settles on plain taps or on a
 * fit of five cosines, and both apply methods branch on that choice. nonzero_bounds finds the part
 * that holds data, WorkRegion::around widens it by a reach, strips runs the strip work in parallel
 * and assemble puts the pieces into a full-size mask. A kernel must not be applied to a line
 * longer than the n it was made for, because its radius is cut to that length.
 */
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/algo/selection_blur/blur.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ostrel/algo/photo_util/par_rows.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::selection_blur {
namespace {

// Taps of the direct form; beyond them the cosine fit keeps its cost per pixel constant.
constexpr std::uint64_t DIRECT_MAX = 12;
// The largest error accepted from the cosine fit, for input between 0 and 1: 0.3 of one step of
// 1/255.
constexpr double FIT_ERROR = 0.3 / 255.0;

// Stops at UINT64_MAX instead of wrapping, so that a huge reach is cut by the min with w or h and
// does not turn into a small bound.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

// Widens the bounds on each side and holds them within the mask. With x0 = 5, x1 = 20, a reach of
// 8 and w = 25 the columns become 0 to 25; the test before the subtraction keeps x0 from wrapping
// below zero.
WorkRegion WorkRegion::around(const Bounds& b, std::uint64_t reach, std::uint64_t w, std::uint64_t h) {
  return {b.x0 > reach ? b.x0 - reach : 0, std::min(w, sat_add(b.x1, reach)), b.y0 > reach ? b.y0 - reach : 0,
          std::min(h, sat_add(b.y1, reach))};
}

// D is the full radius and n the line length. The norm sums the Gaussian over the whole of D even
// when the radius is then cut to n - 1, so the weights that remain keep the values they have in
// the uncut kernel and may add up to less than 1.
Kernel Kernel::make(std::uint64_t D, std::uint64_t n, double sigma) {
  Kernel k;
  const double q = sigma * (sigma + sigma);
  double norm = 1;
  if (D != 0) {
    double sum = 0;
    for (std::uint64_t i = 1; i <= D; ++i) {
      const double fi = static_cast<double>(i);
      sum += std::exp(-(fi * fi) / q);
    }
    norm = 1 + 2 * sum;
  }
  // In a line of n pixels no two are more than n - 1 apart, so weights beyond that offset could
  // never meet a pixel.
  const std::uint64_t r = std::min(D, n > 0 ? n - 1 : 0);
  k.r_ = r;
  if (r == 0) {
    k.taps_ = {static_cast<float>(1 / norm)};
    return k;
  }
  std::vector<double> g(r + 1);
  for (std::uint64_t i = 0; i <= r; ++i) {
    const double fi = static_cast<double>(i);
    g[i] = std::exp(-(fi * fi) / q) / norm;
  }
  auto direct = [&] {
    k.taps_.resize(2 * r + 1);
    // The taps mirror g around index r: for r = 2 they are g2, g1, g0, g1, g2.
    for (std::uint64_t i = 0; i <= 2 * r; ++i) k.taps_[i] = static_cast<float>(g[i > r ? i - r : r - i]);
    return k;
  };
  if (r <= DIRECT_MAX) return direct();

  // Least-squares fit of a constant and five cosines over offsets −r … r.
  std::array<double, 5> theta;
  for (std::size_t i = 0; i < 5; ++i)
    theta[i] = (static_cast<double>(i + 1) * std::numbers::pi) / (static_cast<double>(r) + 1);
  double A[6][6] = {};
  double b[6] = {};
  for (std::uint64_t j = 0; j <= r; ++j) {
    double phi[6];
    phi[0] = 1;
    for (std::size_t i = 0; i < 5; ++i) phi[i + 1] = std::cos(theta[i] * static_cast<double>(j));
    // g holds one side only, so each offset other than 0 counts twice, for +j and -j.
    const double omega = j == 0 ? 1 : 2;
    for (std::size_t row = 0; row < 6; ++row) {
      const double t = omega * phi[row];
      b[row] += t * g[j];
      for (std::size_t l = 0; l < 6; ++l) A[row][l] += t * phi[l];
    }
  }
  // Gaussian elimination with row pivoting on the 6 by 6 normal equations. The negated test on the
  // pivot also catches NaN, and a system too close to singular falls back to the direct taps.
  for (std::size_t o = 0; o < 6; ++o) {
    std::size_t p = o;
    for (std::size_t row = o + 1; row < 6; ++row) {
      if (std::abs(A[row][o]) >= std::abs(A[p][o])) p = row;
    }
    if (!(std::abs(A[p][o]) >= 1e-12)) return direct();
    if (p != o) {
      std::swap(A[p], A[o]);
      std::swap(b[p], b[o]);
    }
    for (std::size_t row = o + 1; row < 6; ++row) {
      const double f = A[row][o] / A[o][o];
      for (std::size_t l = o; l < 6; ++l) A[row][l] -= f * A[o][l];
      b[row] -= f * b[o];
    }
  }
  std::array<double, 6> c;
  for (std::size_t i = 6; i-- > 0;) {
    double s = 0;
    for (std::size_t l = i + 1; l < 6; ++l) s += c[l] * A[i][l];
    c[i] = (b[i] - s) / A[i][i];
    if (!std::isfinite(c[i])) return direct();
  }
  // weight() reads these two fields, so they are set before the error is measured. If the fit is
  // then refused they keep their values, but cosine_ stays unset and the apply methods use the
  // taps.
  k.c_ = c;
  k.theta_ = theta;
  double err = 0;
  for (std::uint64_t j = 1; j <= r; ++j) err += std::abs(k.weight(static_cast<std::int64_t>(j)) - g[j]);
  // The constant term makes the residuals of the fit add up to zero, so half the sum of their
  // absolute values over -r to r bounds the error for any input between 0 and 1. The negated test
  // below also refuses a NaN.
  const double E = 0.5 * (std::abs(k.weight(0) - g[0]) + 2 * err);
  if (!(E <= FIT_ERROR)) return direct();
  k.cosine_ = true;
  for (std::size_t i = 0; i < 5; ++i) {
    k.cos_[i] = std::cos(theta[i]);
    k.sin_[i] = std::sin(theta[i]);
    k.cos_r_[i] = std::cos(static_cast<double>(r) * theta[i]);
    k.sin_r_[i] = std::sin(static_cast<double>(r) * theta[i]);
    double sum = 0;
    for (std::uint64_t m = 1; m <= r; ++m) sum += std::cos(static_cast<double>(m) * theta[i]);
    // The cosine sum of a full window of ones; scaled by a constant value it restores the running
    // sums without a pass over the window.
    k.full_[i] = 1 + 2 * sum;
  }
  return k;
}

double Kernel::weight(std::int64_t j) const {
  double f = c_[0];
  for (std::size_t i = 0; i < 5; ++i) f += c_[i + 1] * std::cos(theta_[i] * static_cast<double>(j));
  return f;
}

namespace {

// The running sums of the cosine form over one window: P = Σ f, C_k = Σ f cos(θ_k d), Q_k = Σ f sin(θ_k d).
struct Sums {
  double p = 0;
  double c[5] = {}, q[5] = {};
};

}  // namespace

// Convolves one line into out, which must not overlap f because earlier inputs are read again when
// they leave the window. run_end is scratch that is resized here, so a caller can reuse one vector
// for many lines.
void Kernel::apply_line(const float* f, std::size_t n, float* out, std::vector<std::uint32_t>& run_end) const {
  if (n == 0) return;
  const auto r = static_cast<std::size_t>(r_);
  if (!cosine_) {
    for (std::size_t x = 0; x < n; ++x) {
      float acc = 0;
      // Only taps that land inside the line are visited: for r = 2 and x = 0 they start at index
      // 2, which meets f[0].
      const std::size_t t0 = x < r ? r - x : 0;
      const std::size_t t1 = std::min(taps_.size(), n + r - x);
      for (std::size_t t = t0; t < t1; ++t) acc += taps_[t] * f[x + t - r];
      out[x] = acc;
    }
    return;
  }
  run_end.resize(n);
  run_end[n - 1] = static_cast<std::uint32_t>(n);
  // One past the end of the run of equal values that holds i, filled from the back: 0, 0, 3 gives
  // 2, 2, 3.
  for (std::size_t i = n - 1; i-- > 0;) run_end[i] = f[i + 1] == f[i] ? run_end[i + 1] : static_cast<std::uint32_t>(i + 1);
  Sums s;
  for (std::size_t x = 0; x < n; ++x) {
    const std::size_t a = x > r ? x - r : 0;
    const std::size_t e = std::min(n, x + r + 1);
    const bool clipped = !(x >= r && x + r < n);
    // A full window of one value returns that value exactly. A window clipped by the edge loses
    // weight, so there the shortcut holds for zero alone. Resetting the sums here also drops the
    // rounding error gathered by the sliding updates, and leaves them ready for the next x.
    if (run_end[a] >= e && (f[a] == 0 || !clipped)) {
      const double v = f[a];
      out[x] = f[a];
      s.p = static_cast<double>(2 * r + 1) * v;
      for (std::size_t k = 0; k < 5; ++k) {
        s.c[k] = full_[k] * v;
        s.q[k] = 0;
      }
      continue;
    }
    if (x == 0) {
      s = Sums{};
      for (std::size_t i = a; i < e; ++i) {
        if (f[i] == 0) continue;
        const double v = f[i];
        const double d = static_cast<double>(i) - static_cast<double>(x);
        s.p += v;
        for (std::size_t k = 0; k < 5; ++k) {
          s.c[k] += v * std::cos(theta_[k] * d);
          s.q[k] += v * std::sin(theta_[k] * d);
        }
      }
    } else {
      // Slides the window by one pixel, in a fixed order. The leaving pixel sits at offset -r and
      // is removed first, its sine term with a plus because sin(-rθ) = -sin(rθ). The angle
      // formulas then lower every offset by 1, and the entering pixel is added last at offset +r.
      const double u = x >= r + 1 ? static_cast<double>(f[x - 1 - r]) : 0.0;
      const double v = x + r < n ? static_cast<double>(f[x + r]) : 0.0;
      s.p += v - u;
      for (std::size_t k = 0; k < 5; ++k) {
        double c = s.c[k] - u * cos_r_[k];
        double q = s.q[k] + u * sin_r_[k];
        const double c2 = c * cos_[k] + q * sin_[k];
        q = q * cos_[k] - c * sin_[k];
        s.c[k] = c2 + v * cos_r_[k];
        s.q[k] = q + v * sin_r_[k];
      }
    }
    double o = c_[0] * s.p;
    for (std::size_t k = 0; k < 5; ++k) o += c_[k + 1] * s.c[k];
    out[x] = static_cast<float>(o);
  }
}

// The vertical counterpart of apply_line: the same steps run along y for all columns of a strip at
// once. A null pointer from row() stands for a row of zeros, and row() is asked for the same row
// more than once, so it has to keep giving the same data.
void Kernel::apply_strip(base::FunctionRef<const float*(std::size_t)> row, std::size_t n, std::size_t width,
                         float* out) const {
  const auto r = static_cast<std::size_t>(r_);
  if (!cosine_) {
    for (std::size_t y = 0; y < n; ++y) {
      float* o = out + y * width;
      std::fill_n(o, width, 0.0f);
      const std::size_t t0 = y < r ? r - y : 0;
      const std::size_t t1 = std::min(taps_.size(), n + r - y);
      for (std::size_t t = t0; t < t1; ++t) {
        const float* in = row(y + t - r);
        if (!in) continue;
        const float tap = taps_[t];
        for (std::size_t c = 0; c < width; ++c) o[c] += tap * in[c];
      }
    }
    return;
  }
  // A strip row is constant when all its values are equal; a run continues while constant rows of
  // one value follow each other.
  struct RowInfo {
    bool constant;
    float value;
  };
  std::vector<RowInfo> info(n);
  for (std::size_t y = 0; y < n; ++y) {
    const float* in = row(y);
    if (!in) {
      info[y] = {true, 0.0f};
      continue;
    }
    bool same = true;
    for (std::size_t c = 1; c < width && same; ++c) same = in[c] == in[0];
    info[y] = {same, in[0]};
  }
  std::vector<std::uint32_t> run_end(n);
  run_end[n - 1] = static_cast<std::uint32_t>(n);
  for (std::size_t i = n - 1; i-- > 0;) {
    const bool cont = info[i].constant && info[i + 1].constant && info[i].value == info[i + 1].value;
    run_end[i] = cont ? run_end[i + 1] : static_cast<std::uint32_t>(i + 1);
  }
  // The five cosine and five sine sums lie one after the other, width values each, so that the
  // inner loops run over adjacent columns.
  std::vector<double> P(width, 0.0), C(5 * width, 0.0), Q(5 * width, 0.0);
  for (std::size_t x = 0; x < n; ++x) {
    float* o = out + x * width;
    const std::size_t a = x > r ? x - r : 0;
    const std::size_t e = std::min(n, x + r + 1);
    const bool clipped = !(x >= r && x + r < n);
    if (info[a].constant && run_end[a] >= e && (info[a].value == 0 || !clipped)) {
      const float v = info[a].value;
      const double dv = v;
      std::fill_n(o, width, v);
      std::fill(P.begin(), P.end(), static_cast<double>(2 * r + 1) * dv);
      for (std::size_t k = 0; k < 5; ++k) {
        std::fill_n(C.begin() + static_cast<std::ptrdiff_t>(k * width), width, full_[k] * dv);
        std::fill_n(Q.begin() + static_cast<std::ptrdiff_t>(k * width), width, 0.0);
      }
      continue;
    }
    if (x == 0) {
      std::fill(P.begin(), P.end(), 0.0);
      std::fill(C.begin(), C.end(), 0.0);
      std::fill(Q.begin(), Q.end(), 0.0);
      for (std::size_t i = a; i < e; ++i) {
        const float* in = row(i);
        if (!in) continue;
        const double d = static_cast<double>(i) - static_cast<double>(x);
        for (std::size_t k = 0; k < 5; ++k) {
          const double cs = std::cos(theta_[k] * d), sn = std::sin(theta_[k] * d);
          for (std::size_t c = 0; c < width; ++c) {
            if (in[c] == 0) continue;
            C[k * width + c] += in[c] * cs;
            Q[k * width + c] += in[c] * sn;
          }
        }
        for (std::size_t c = 0; c < width; ++c) {
          if (in[c] != 0) P[c] += in[c];
        }
      }
    } else {
      const float* leaving = x >= r + 1 ? row(x - 1 - r) : nullptr;
      const float* entering = x + r < n ? row(x + r) : nullptr;
      for (std::size_t c = 0; c < width; ++c) {
        const double u = leaving ? leaving[c] : 0.0;
        const double v = entering ? entering[c] : 0.0;
        P[c] += v - u;
      }
      for (std::size_t k = 0; k < 5; ++k) {
        double* ck = C.data() + k * width;
        double* qk = Q.data() + k * width;
        const double cr = cos_r_[k], sr = sin_r_[k], co = cos_[k], si = sin_[k];
        for (std::size_t c = 0; c < width; ++c) {
          const double u = leaving ? leaving[c] : 0.0;
          const double v = entering ? entering[c] : 0.0;
          const double cc = ck[c] - u * cr;
          const double qq = qk[c] + u * sr;
          ck[c] = (cc * co + qq * si) + v * cr;
          qk[c] = (qq * co - cc * si) + v * sr;
        }
      }
    }
    for (std::size_t c = 0; c < width; ++c) {
      double v = c_[0] * P[c];
      for (std::size_t k = 0; k < 5; ++k) v += c_[k + 1] * C[k * width + c];
      o[c] = static_cast<float>(v);
    }
  }
}

// Returns half-open bounds, or nothing when every value is zero. Each row is scanned from both
// ends in parallel and writes its own slot; the merge then runs in row order, so the first hit
// fixes y0 and the latest one y1.
std::optional<Bounds> nonzero_bounds(std::span<const float> mask, std::uint64_t w, std::uint64_t h) {
  struct RowHit {
    // first > end marks a row without a hit, which the merge skips.
    std::uint64_t first = 1, end = 0;
  };
  std::vector<RowHit> rows(static_cast<std::size_t>(h));
  base::parallel_for(rows.size(), [&](std::size_t y) {
    const float* row = mask.data() + y * w;
    std::uint64_t x = 0;
    while (x < w && row[x] == 0) ++x;
    // An empty row has to leave here, since the scan from the right stops only at a nonzero value.
    if (x == w) return;
    std::uint64_t last = w - 1;
    while (row[last] == 0) --last;
    rows[y] = {x, last + 1};
  });
  std::optional<Bounds> b;
  for (std::uint64_t y = 0; y < h; ++y) {
    const RowHit& r = rows[y];
    if (r.first >= r.end) continue;
    if (!b) {
      b = Bounds{r.first, r.end, y, y + 1};
    } else {
      b->x0 = std::min(b->x0, r.first);
      b->x1 = std::max(b->x1, r.end);
      b->y1 = y + 1;
    }
  }
  return b;
}

// The count is rounded up, so a remainder gets a narrower strip of its own, and L = 0 gives none.
// Each task stores into its own slot, which keeps the results in strip order.
std::vector<std::vector<float>> strips(std::uint64_t L, base::FunctionRef<std::vector<float>(std::size_t)> strip) {
  std::vector<std::vector<float>> out(static_cast<std::size_t>((L + STRIP - 1) / STRIP));
  base::parallel_for(out.size(), [&](std::size_t i) { out[i] = strip(i); });
  return out;
}

std::vector<float> assemble(const std::vector<std::vector<float>>& strip_results, const WorkRegion& region,
                            std::uint64_t w, std::uint64_t h, Map map) {
  auto out = base::mapped_vector<float>(static_cast<std::size_t>(w * h));
  const std::size_t L = region.width();
  photo_util::par_rows(std::span(out), w, [&](std::size_t y, std::span<float> row) {
    if (y < region.y0 || y >= region.y1) return;
    const std::size_t ry = y - region.y0;
    for (std::size_t i = 0; i < strip_results.size(); ++i) {
      // Strips are packed to their own width, so the last one has a shorter row stride than the
      // others.
      const std::size_t sw = std::min(STRIP, L - i * STRIP);
      const float* src = strip_results[i].data() + ry * sw;
      float* dst = row.data() + region.x0 + i * STRIP;
      if (map == Map::Flush) {
        // Tiny residues of the blur become exact zeros, which tests against 0 such as the one in
        // nonzero_bounds depend on. The other mapping makes a hard mask, with 0.5 itself counting
        // as inside.
        for (std::size_t c = 0; c < sw; ++c) dst[c] = std::abs(src[c]) < 0.0000001f ? 0.0f : src[c];
      } else {
        for (std::size_t c = 0; c < sw; ++c) dst[c] = src[c] >= 0.5f ? 1.0f : 0.0f;
      }
    }
  });
  return out;
}

}  // namespace ostrel::algo::selection_blur

/*
 * Fits a homography that lays a moving gray plane over a reference by searching for the smallest
 * spread of sample differences. register_planes builds a pyramid of both planes and runs a bounded
 * simplex from the coarsest shared level towards the finest one asked for, each level starting
 * where the one before ended. Every trial goes through cost, which inverts the homography and
 * samples the moving level where the reference pixels land. Shifts and perspective terms are
 * relative to the image size, so one parameter set serves all levels. warp resamples a plane
 * through the same inverse mapping.
 */
#include "ostrel/algo/direct.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "edge_index.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::direct {
namespace {

// The weights sum to exactly 1, so a flat area keeps its value through reduce.
constexpr float WEIGHTS[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
// Half the width of the search range around the initial value, indexed like Params. Entry 3 is an
// angle in radians, about 5 degrees.
constexpr double HALF_WIDTH[8] = {0.1, 0.1, 0.1, 0.08726646259971647, 0.05, 0.05, 0.05, 0.05};

// Indices of the parameters a model may change; the others stay at their initial values. Model 0
// only shifts, 1 adds the angle, 2 also the scale, and any other number frees all eight.
std::vector<std::size_t> searched(std::uint8_t model) {
  switch (model) {
    case 0: return {0, 1};
    case 1: return {0, 1, 3};
    case 2: return {0, 1, 2, 3};
    default: return {0, 1, 2, 3, 4, 5, 6, 7};
  }
}

// Roughly how many full-size pixels a unit change of each parameter moves the picture, so a pixel
// step divided by it becomes a parameter step. For 400 by 200 it gives 400, 200, 200, 200, 100,
// 100, 100, 50.
std::array<double, 8> lever_arms(double w, double h) {
  const double m = std::max(w, h) / 2;
  return {w, h, m, m, h / 2, h / 2, w / 4, h / 4};
}

Lvl level_of(const GrayPlane& g) {
  Lvl l;
  l.values.assign(g.values.begin(), g.values.end());
  l.mask.assign(g.mask.begin(), g.mask.end());
  l.width = g.width;
  l.height = g.height;
  return l;
}


struct Sums {
  double a = 0, b = 0, aa = 0, bb = 0, ab = 0;
  std::size_t n = 0;
};

// One level's bounded simplex search over the searched parameters of `p`.
class Simplex {
 public:
  // Both levels and the index list are held by reference or view and must outlive this object; the
  // bounds are copied.
  Simplex(const Lvl& ref, const Lvl& mov, std::span<const std::size_t> dims, const Params& lo, const Params& hi)
      : ref_(ref), mov_(mov), dims_(dims), lo_(lo), hi_(hi) {}

  Params run(Params p, std::size_t level, const std::array<double, 8>& lever) {
    const std::size_t n = dims_.size();
    // One pixel of this level in full-size pixels: level 3 gives 8, and with a lever of 400 the
    // first step is 8 / 400 = 0.02.
    const double unit = std::ldexp(1.0, static_cast<int>(std::min<std::size_t>(level, 60)));
    std::vector<double> step(n), tol(n);
    for (std::size_t i = 0; i < n; ++i) {
      step[i] = unit / lever[dims_[i]];
      tol[i] = 0.1 * unit / lever[dims_[i]];
    }
    // eval fills the parameters that are not searched from base_, so this must precede the first
    // eval.
    base_ = p;
    std::vector<Vertex> v(n + 1);
    // Vertex 0 is the start; each further vertex moves one parameter by one step, cut short where
    // it would leave the bounds.
    for (std::size_t k = 0; k <= n; ++k) {
      v[k].x.resize(n);
      for (std::size_t i = 0; i < n; ++i) v[k].x[i] = p[dims_[i]];
      if (k > 0) v[k].x[k - 1] += step[k - 1];
      clamp(v[k].x);
      v[k].f = eval(v[k].x);
    }
    std::vector<double> c(n), xr(n), xe(n), xc(n);
    for (std::size_t counter = 0;;) {
      // strong_order ranks NaN too, whereas a plain < would break the ordering that sorting relies
      // on.
      std::stable_sort(v.begin(), v.end(), [](const Vertex& a, const Vertex& b) { return std::strong_order(a.f, b.f) < 0; });
      ++counter;
      const Vertex& best = v.front();
      Vertex& worst = v.back();
      // Stopping needs both a small cost spread and all vertices within a tenth of a level pixel
      // of the best one.
      bool close = std::fabs(worst.f - best.f) <= 1e-4 * (std::fabs(best.f) + 1);
      for (std::size_t k = 1; k <= n && close; ++k) {
        for (std::size_t i = 0; i < n && close; ++i) close = std::fabs(v[k].x[i] - best.x[i]) <= tol[i];
      }
      if (close) break;
      std::fill(c.begin(), c.end(), 0.0);
      // The centroid leaves out v[n], the worst vertex, which is about to be mirrored through it.
      for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t i = 0; i < n; ++i) c[i] += v[k].x[i];
      }
      for (double& ci : c) ci /= static_cast<double>(n);
      // With centroid 1.0 and worst 0.8, reflection tries 1.2, expansion 1.4 and contraction 0.9.
      for (std::size_t i = 0; i < n; ++i) xr[i] = c[i] + (c[i] - worst.x[i]);
      clamp(xr);
      const double fr = eval(xr);
      if (fr < best.f) {
        for (std::size_t i = 0; i < n; ++i) xe[i] = c[i] + 2 * (xr[i] - c[i]);
        clamp(xe);
        const double fe = eval(xe);
        if (fe < fr) {
          worst = {xe, fe};
        } else {
          worst = {xr, fr};
        }
      } else if (fr < v[n - 1].f) {
        // Beating the second worst is required; otherwise the new point would be the worst again
        // and the next round would mirror it straight back.
        worst = {xr, fr};
      } else {
        for (std::size_t i = 0; i < n; ++i) xc[i] = c[i] + 0.5 * (worst.x[i] - c[i]);
        clamp(xc);
        if (const double fc = eval(xc); fc < worst.f) {
          worst = {xc, fc};
        } else {
          // No trial helped, so every vertex moves halfway to the best. Vertex 0 keeps its place
          // and cost, so the best result is not lost.
          for (std::size_t k = 1; k <= n; ++k) {
            for (std::size_t i = 0; i < n; ++i) v[k].x[i] = v[0].x[i] + 0.5 * (v[k].x[i] - v[0].x[i]);
            clamp(v[k].x);
            v[k].f = eval(v[k].x);
          }
        }
      }
      if (counter >= 200) break;
    }
    // Leaving at the round limit skips the sort, so the best vertex must be looked for here.
    std::size_t pick = 0;
    for (std::size_t k = 1; k <= n; ++k) {
      if (std::strong_order(v[k].f, v[pick].f) < 0) pick = k;
    }
    for (std::size_t i = 0; i < n; ++i) p[dims_[i]] = v[pick].x[i];
    return p;
  }

 private:
  struct Vertex {
    std::vector<double> x;
    double f = 0;
  };
  void clamp(std::vector<double>& x) const {
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::clamp(x[i], lo_[dims_[i]], hi_[dims_[i]]);
  }
  // Expands a short vector of searched values to a full parameter set; only the rms steers the
  // search.
  double eval(const std::vector<double>& x) const {
    Params p = base_;
    for (std::size_t i = 0; i < x.size(); ++i) p[dims_[i]] = x[i];
    return cost(ref_, mov_, p).rms;
  }

  const Lvl& ref_;
  const Lvl& mov_;
  std::span<const std::size_t> dims_;
  Params lo_, hi_;
  Params base_{};
};

// Where (x, y) of the reference lands in the moving image: with an affine inverse, no division.
struct InverseMap {
  std::array<double, 9> m;
  bool affine;
  void apply(double x, double y, double& X, double& Y) const noexcept {
    X = m[0] * x + m[1] * y + m[2];
    Y = m[3] * x + m[4] * y + m[5];
    if (!affine) {
      const double d = m[6] * x + m[7] * y + m[8];
      X /= d;
      Y /= d;
    }
  }
};
// The comparison is exact. A last row that is merely close to 0, 0, 1 still takes the division,
// and cost then samples without its row shortcut.
InverseMap inverse_map(const transform::Homography& inv) {
  return {inv.h, inv.h[6] == 0 && inv.h[7] == 0 && inv.h[8] == 1};
}

}  // namespace

// Scale, angle, p[4], p[5] and perspective act about the image centre, whose denominator works out
// as 1. It therefore lands at (cx + p[0] * w, cy + p[1] * h) whatever the other parameters are:
// with w = 400 and p[0] = 0.1, x = 200 goes to 240. The identity has p[2] = p[4] = 1 and zeros
// elsewhere.
transform::Homography homography(const Params& p, double w, double h) noexcept {
  const double cx = w / 2, cy = h / 2;
  const double s = p[2], c = std::cos(p[3]), sn = std::sin(p[3]), a = p[4], g = p[5];
  const double r = p[6] / w, l = p[7] / h;
  const double h00 = s * c + cx * r;
  const double h01 = s * (g * c - a * sn) + cx * l;
  const double h10 = s * sn + cy * r;
  const double h11 = s * (g * sn + a * c) + cy * l;
  return {{h00, h01, cx + p[0] * w - (cx * h00 + cy * h01),  //
           h10, h11, cy + p[1] * h - (cx * h10 + cy * h11),  //
           r, l, 1 - cx * r - cy * l}};
}

// Filters along rows into an nw by h buffer, then down the columns. Output i is centred on input 2
// * i, so output 0 reads columns 0, 0, 0, 1, 2 after edge clamping.
std::vector<float> reduce(std::span<const float> v, std::size_t w, std::size_t h, std::size_t nw, std::size_t nh) {
  std::vector<float> across(nw * h);
  base::parallel_for(h, [&](std::size_t y) {
    const float* in = v.data() + y * w;
    for (std::size_t i = 0; i < nw; ++i) {
      float s = 0;
      for (int k = 0; k < 5; ++k) s += WEIGHTS[k] * in[edge_index(static_cast<std::ptrdiff_t>(2 * i) + k - 2, w)];
      across[y * nw + i] = s;
    }
  });
  std::vector<float> out(nw * nh);
  base::parallel_for(nh, [&](std::size_t j) {
    float* o = out.data() + j * nw;
    std::fill(o, o + nw, 0.0f);
    for (int k = 0; k < 5; ++k) {
      const float* row = across.data() + edge_index(static_cast<std::ptrdiff_t>(2 * j) + k - 2, h) * nw;
      for (std::size_t i = 0; i < nw; ++i) o[i] += WEIGHTS[k] * row[i];
    }
  });
  return out;
}

std::vector<Lvl> levels(const GrayPlane& image) {
  std::vector<Lvl> out;
  out.push_back(level_of(image));
  // A height of 200 gives levels of 200, 100 and 50 rows if the width allows. Level 0 is the full
  // size, so the result is never empty.
  while (out.back().height > 64 && out.back().width > 8) {
    // This reference points into out and must not be used after the push_back below, which may
    // reallocate.
    const Lvl& last = out.back();
    Lvl next;
    // Rounds up: 5 columns become 3, centred on inputs 0, 2 and 4.
    next.width = last.width - last.width / 2;
    next.height = last.height - last.height / 2;
    next.values = reduce(last.values, last.width, last.height, next.width, next.height);
    if (!last.mask.empty()) {
      std::vector<float> m(last.mask.size());
      // The mask is filtered with the same weights as the values; a reduced pixel counts as valid
      // when more than half of its weight came from valid pixels.
      for (std::size_t i = 0; i < m.size(); ++i) m[i] = last.mask[i] ? 1.0f : 0.0f;
      const std::vector<float> r = reduce(m, last.width, last.height, next.width, next.height);
      next.mask.resize(r.size());
      for (std::size_t i = 0; i < r.size(); ++i) next.mask[i] = r[i] > 0.5f ? 1 : 0;
    }
    out.push_back(std::move(next));
  }
  return out;
}

namespace {

// Weights of the taps at offsets -1, 0, 1 and 2 for a fraction s from 0 up to 1. At s = 0 they are
// 0, 1, 0, 0, so whole positions return the sample itself; at 0.5 they are about -0.075, 0.575,
// 0.575, -0.075. The negative ones let results overshoot the input range.
void spline16(double s, double out[4]) noexcept {
  out[0] = ((0.8 - s / 3) * s - static_cast<double>(0.46666667f)) * s;
  out[1] = ((s - 1.8) * s - 0.2) * s + 1;
  out[2] = ((1.2 - s) * s + 0.8) * s;
  out[3] = ((s / 3 - 0.2) * s - static_cast<double>(0.13333334f)) * s;
}

// The four rows a sample at height y reads, with their weights.
struct RowTaps {
  double weights[4];
  const float* rows[4];
};

// The row pointers refer into v, which must outlive the result. A height of 0.5 reads rows 0, 0, 1
// and 2.
RowTaps row_taps(std::span<const float> v, std::size_t w, std::size_t h, double y) noexcept {
  const double fy = std::floor(y);
  RowTaps out;
  spline16(y - fy, out.weights);
  const auto iy = static_cast<std::ptrdiff_t>(fy);
  for (int r = 0; r < 4; ++r) out.rows[r] = v.data() + edge_index(iy - 1 + r, h) * w;
  return out;
}

float sample_rows(const RowTaps& taps, std::size_t w, double x) noexcept {
  const double fx = std::floor(x);
  double wx[4];
  spline16(x - fx, wx);
  const auto ix = static_cast<std::ptrdiff_t>(fx);
  std::size_t cols[4];
  for (int k = 0; k < 4; ++k) cols[k] = edge_index(ix - 1 + k, w);
  double total = 0;
  for (int r = 0; r < 4; ++r) {
    const float* row = taps.rows[r];
    double s = 0;
    for (int k = 0; k < 4; ++k) s += wx[k] * row[cols[k]];
    total += taps.weights[r] * s;
  }
  return static_cast<float>(total);
}

}  // namespace

float sample(std::span<const float> v, std::size_t w, std::size_t h, double x, double y) noexcept {
  return sample_rows(row_taps(v, w, h, y), w, x);
}

// Measures the standard deviation of the difference over the overlap, so a constant brightness
// offset costs nothing.
Cost cost(const Lvl& ref, const Lvl& mov, const Params& p) {
  const auto inv = homography(p, static_cast<double>(mov.width), static_cast<double>(mov.height)).inverse();
  // A large finite cost ranks this trial behind ordinary ones and lets the search go on.
  if (!inv) return {1e9, 0, 0};
  const InverseMap map = inverse_map(*inv);
  // Each row has its own sums, added in row order afterwards, so the total does not depend on how
  // threads share the rows.
  std::vector<Sums> rows(ref.height);
  const double xmax = static_cast<double>(mov.width) - 1, ymax = static_cast<double>(mov.height) - 1;
  // An inverse without rotation or perspective maps a whole row to one height: the row reads the
  // same four rows of the moving level with the same weights all along.
  const bool level = map.affine && map.m[3] == 0;
  base::parallel_for(ref.height, [&](std::size_t y) {
    Sums s;
    RowTaps taps{};
    if (level) {
      double X, Y;
      map.apply(0.0, static_cast<double>(y), X, Y);
      if (!(Y >= 0 && Y <= ymax)) {
        rows[y] = s;
        return;
      }
      taps = row_taps(mov.values, mov.width, mov.height, Y);
    }
    for (std::size_t x = 0; x < ref.width; ++x) {
      const std::size_t at = y * ref.width + x;
      if (!ref.mask.empty() && !ref.mask[at]) continue;
      double X, Y;
      map.apply(static_cast<double>(x), static_cast<double>(y), X, Y);
      // Written as a negated test so that a NaN position is rejected too, before any cast to an
      // index.
      if (!(X >= 0 && X <= xmax && Y >= 0 && Y <= ymax)) continue;
      if (!mov.mask.empty()) {
        const auto mx = static_cast<std::size_t>(std::floor(X + 0.5)), my = static_cast<std::size_t>(std::floor(Y + 0.5));
        if (!mov.mask[my * mov.width + mx]) continue;
      }
      const double a = ref.values[at];
      const double b =
          level ? sample_rows(taps, mov.width, X) : sample(mov.values, mov.width, mov.height, X, Y);
      s.a += a;
      s.b += b;
      s.aa += a * a;
      s.bb += b * b;
      s.ab += a * b;
      ++s.n;
    }
    rows[y] = s;
  });
  Sums t;
  for (const Sums& s : rows) {
    t.a += s.a;
    t.b += s.b;
    t.aa += s.aa;
    t.bb += s.bb;
    t.ab += s.ab;
    t.n += s.n;
  }
  if (t.n < 16) return {1e9, t.n, 0};
  const double n = static_cast<double>(t.n);
  // These are n times the variances; rounding can push them slightly below zero, hence the floor.
  const double va = std::max(t.aa - t.a * t.a / n, 0.0), vb = std::max(t.bb - t.b * t.b / n, 0.0);
  const double c = t.ab - t.a * t.b / n;
  Cost out;
  // The variance of a - b, from var(a) + var(b) - 2 cov(a, b).
  out.rms = std::sqrt(std::max((va + vb - 2 * c) / n, 0.0));
  out.count = t.n;
  out.correlation = va <= 0 || vb <= 0 ? 0.0 : std::clamp(c / std::sqrt(va * vb), -1.0, 1.0);
  return out;
}

DirectFit register_planes(const GrayPlane& reference, const GrayPlane& moving, std::uint8_t model,
                          const Params& initial, std::size_t finest_level) {
  const std::vector<Lvl> ref = levels(reference), mov = levels(moving);
  const std::size_t count = std::min(ref.size(), mov.size());
  const std::vector<std::size_t> dims = searched(model);
  // The bounds stay centred on the initial values at all levels, so the levels together cannot
  // drift further than HALF_WIDTH.
  Params lo = initial, hi = initial;
  for (std::size_t d : dims) {
    lo[d] = initial[d] - HALF_WIDTH[d];
    hi[d] = initial[d] + HALF_WIDTH[d];
  }
  const double W = static_cast<double>(moving.width), H = static_cast<double>(moving.height);
  const auto lever = lever_arms(W, H);
  DirectFit fit;
  fit.params = initial;
  Cost last;
  // With 4 levels and finest_level 1 this runs 3, 2, 1. A finest_level beyond the last still runs
  // the coarsest level, so last is always filled.
  for (std::size_t l = count; l-- > std::min(count - 1, finest_level);) {
    Simplex simplex(ref[l], mov[l], dims, lo, hi);
    fit.params = simplex.run(fit.params, l, lever);
    last = cost(ref[l], mov[l], fit.params);
  }
  // Built for the full size even if the search stopped at a coarser level; rms and overlap come
  // from that last level.
  fit.homography = homography(fit.params, W, H);
  fit.rms = last.rms;
  fit.overlap = last.count;
  fit.correlation = last.correlation;
  return fit;
}

// Output pixels whose source lies outside the image, or all of them if the homography has no
// inverse, stay 0 and invalid.
Warped warp(const GrayPlane& image, const Params& p) {
  const std::size_t w = image.width, h = image.height;
  Warped out{std::vector<float>(w * h, 0.0f), std::vector<std::uint8_t>(w * h, 0)};
  const auto inv = homography(p, static_cast<double>(w), static_cast<double>(h)).inverse();
  if (!inv) return out;
  const InverseMap map = inverse_map(*inv);
  const double xmax = static_cast<double>(w) - 1, ymax = static_cast<double>(h) - 1;
  base::parallel_for(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      double X, Y;
      map.apply(static_cast<double>(x), static_cast<double>(y), X, Y);
      if (!(X >= 0 && X <= xmax && Y >= 0 && Y <= ymax)) continue;
      out.values[y * w + x] = sample(image.values, w, h, X, Y);
      const auto mx = static_cast<std::size_t>(std::floor(X + 0.5)), my = static_cast<std::size_t>(std::floor(Y + 0.5));
      // The condition groups as (mask empty or mask set) ? 1 : 0, with the mask read at the
      // nearest pixel.
      out.valid[y * w + x] = image.mask.empty() || image.mask[my * w + mx] ? 1 : 0;
    }
  });
  return out;
}

}  // namespace ostrel::algo::direct

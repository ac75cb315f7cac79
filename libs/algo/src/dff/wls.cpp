/*
 * Smooths a depth map by weighted least squares: the result stays near the input where its data
 * weight is high and varies little between neighbours unless the guide has an edge there.
 * edge_weights and build_levels prepare the couplings on a pyramid of grids, set_weights fills in
 * the data term, and solve must come after it. The solve starts from fast row and column sweeps,
 * then refines with conjugate gradients preconditioned by a multigrid V-cycle. The levels double
 * as scratch space, so a solver cannot run two solves at once.
 */
#include <algorithm>
#include <cmath>

#include "ostrel/algo/dff.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::dff {
namespace {

// (A v) at pixel (x, y) of a level: data term plus the couplings of the edges that exist there.
float apply_at(const MgLevel& l, std::span<const float> v, std::size_t x, std::size_t y) {
  const std::size_t w = l.width, i = y * w + x;
  float s = l.wd[i] * v[i];
  // wx[i] joins pixel i to its right neighbour and wy[i] to the one below, so the left and upper
  // edges are read from those neighbours' entries.
  if (x + 1 < w) s += l.wx[i] * (v[i] - v[i + 1]);
  if (x > 0) s += l.wx[i - 1] * (v[i] - v[i - 1]);
  if (y + 1 < l.height) s += l.wy[i] * (v[i] - v[i + w]);
  if (y > 0) s += l.wy[i - w] * (v[i] - v[i - w]);
  return s;
}

void apply(const MgLevel& l, std::span<const float> v, std::span<float> out) {
  base::parallel_for(l.height, [&](std::size_t y) {
    for (std::size_t x = 0; x < l.width; ++x) out[y * l.width + x] = apply_at(l, v, x, y);
  });
}

void residual_into(MgLevel& l) {
  // The buffer is taken out while l is being read and must be put back, since vcycle and jacobi
  // expect it at full size.
  std::vector<float> tmp = std::move(l.tmp);
  base::parallel_for(l.height, [&](std::size_t y) {
    for (std::size_t x = 0; x < l.width; ++x) {
      const std::size_t i = y * l.width + x;
      tmp[i] = l.b[i] - apply_at(l, l.x, x, y);
    }
  });
  l.tmp = std::move(tmp);
}

// Approximately solves A x = b on the finest level given, starting from zero and overwriting x and
// tmp on every level. One smoothing sweep on each side of the coarse correction keeps the operator
// symmetric, as conjugate gradients require.
void vcycle(std::span<MgLevel> levels) {
  MgLevel& l = levels.front();
  if (levels.size() == 1) {
    // The coarsest grid is small enough for 32 plain sweeps to stand in for a direct solve.
    l.jacobi(true);
    for (int k = 0; k < 31; ++k) l.jacobi(false);
    return;
  }
  l.jacobi(true);
  residual_into(l);
  MgLevel& c = levels[1];
  base::parallel_for(c.height, [&](std::size_t y) {
    for (std::size_t x = 0; x < c.width; ++x) {
      float s = 0;
      for (std::size_t fy = 2 * y; fy < std::min(2 * y + 2, l.height); ++fy) {
        // Residuals are summed, not averaged. This is the transpose of the copying step below and
        // matches the way coarsen sums weights.
        for (std::size_t fx = 2 * x; fx < std::min(2 * x + 2, l.width); ++fx) s += l.tmp[fy * l.width + fx];
      }
      c.b[y * c.width + x] = s;
    }
  });
  vcycle(levels.subspan(1));
  base::parallel_for(l.height, [&](std::size_t y) {
    // Each coarse correction is copied to the up to four fine pixels it covers.
    for (std::size_t x = 0; x < l.width; ++x) l.x[y * l.width + x] += c.x[(y / 2) * c.width + x / 2];
  });
  l.jacobi(false);
}

double dot(std::span<const float> a, std::span<const float> b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return s;
}

// One tridiagonal row solve of the fast global smoother (Thomas algorithm).
void solve_line(std::span<const float> d, std::span<const float> a, std::span<const float> e, float lambda,
                std::span<float> x, std::span<float> scratch) {
  const std::size_t n = d.size();
  if (n == 0) return;
  float* cp = scratch.data();
  float* dp = scratch.data() + n;
  // The last entry has no right neighbour, so its stored weight is ignored.
  const auto edge = [&](std::size_t c) { return c + 1 < n ? e[c] : 0.0f; };
  const auto guard = [](float den) { return std::fabs(den) < 1e-12f ? 1e-12f : den; };
  float den = guard(a[0] + lambda * edge(0));
  cp[0] = -lambda * edge(0) / den;
  dp[0] = a[0] * d[0] / den;
  for (std::size_t c = 1; c < n; ++c) {
    const float left = edge(c - 1);
    den = guard(a[c] + lambda * (left + edge(c)) - (-lambda * left) * cp[c - 1]);
    cp[c] = -lambda * edge(c) / den;
    dp[c] = (a[c] * d[c] + lambda * left * dp[c - 1]) / den;
  }
  x[n - 1] = dp[n - 1];
  for (std::size_t c = n - 1; c-- > 0;) x[c] = dp[c] - cp[c] * x[c + 1];
}

void solve_rows(std::span<const float> d, std::span<const float> a, std::span<const float> e, std::size_t w,
                std::size_t h, float lambda, std::span<float> x) {
  base::parallel_for(h, [&](std::size_t y) {
    // Each row gets its own scratch because rows are solved in parallel.
    std::vector<float> scratch(2 * w);
    solve_line(d.subspan(y * w, w), a.subspan(y * w, w), e.subspan(y * w, w), lambda, x.subspan(y * w, w), scratch);
  });
}

// Turns columns into rows so that solve_rows can serve both directions.
std::vector<float> transpose(std::span<const float> v, std::size_t w, std::size_t h) {
  std::vector<float> t(w * h);
  base::parallel_for(w, [&](std::size_t x) {
    for (std::size_t y = 0; y < h; ++y) t[x * h + y] = v[y * w + x];
  });
  return t;
}

}  // namespace

// Expects a negative k: equal neighbours get weight 1, and k = -10 with a difference of 0.1 gives
// about 0.37. Entries past the last column or row are not written, so the caller must have
// initialised them.
void edge_weights(std::span<const float> g, std::size_t w, std::size_t h, float k, std::span<float> wx,
                  std::span<float> wy) {
  base::parallel_for(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      if (x + 1 < w) wx[i] = std::exp(k * std::fabs(g[i] - g[i + 1]));
      if (y + 1 < h) wy[i] = std::exp(k * std::fabs(g[i] - g[i + w]));
    }
  });
}

MgLevel::MgLevel(std::size_t w, std::size_t h)
    : wd(w * h), wx(w * h), wy(w * h), dinv(w * h), x(w * h), b(w * h), tmp(w * h), width(w), height(h) {}

MgLevel MgLevel::coarsen(const MgLevel& f) {
  // Rounds up, so an odd side keeps its last column or row: 17 becomes 9.
  MgLevel c(f.width - f.width / 2, f.height - f.height / 2);
  base::parallel_for(c.height, [&](std::size_t y) {
    for (std::size_t x = 0; x < c.width; ++x) {
      const std::size_t i = y * c.width + x;
      if (x + 1 < c.width) {
        float s = 0;
        // Only fine edges between columns 2x + 1 and 2x + 2 cross the block boundary. Edges inside
        // a block drop out because its pixels share one coarse value.
        for (std::size_t fy = 2 * y; fy < std::min(2 * y + 2, f.height); ++fy) s += f.wx[fy * f.width + 2 * x + 1];
        c.wx[i] = s;
      }
      if (y + 1 < c.height) {
        float s = 0;
        for (std::size_t fx = 2 * x; fx < std::min(2 * x + 2, f.width); ++fx) s += f.wy[(2 * y + 1) * f.width + fx];
        c.wy[i] = s;
      }
    }
  });
  coarsen_wd_into(f, c);
  return c;
}

// Kept apart from coarsen because the data weights change with every set_weights call while the
// edge weights stay fixed.
void MgLevel::coarsen_wd_into(const MgLevel& f, MgLevel& c) {
  base::parallel_for(c.height, [&](std::size_t y) {
    for (std::size_t x = 0; x < c.width; ++x) {
      float s = 0;
      for (std::size_t fy = 2 * y; fy < std::min(2 * y + 2, f.height); ++fy) {
        for (std::size_t fx = 2 * x; fx < std::min(2 * x + 2, f.width); ++fx) s += f.wd[fy * f.width + fx];
      }
      c.wd[y * c.width + x] = s;
    }
  });
}

// Inverts the matrix diagonal, so it must be rerun whenever wd changes, after wd is final for this
// level.
void MgLevel::set_dinv() {
  base::parallel_for(height, [&](std::size_t y) {
    for (std::size_t xx = 0; xx < width; ++xx) {
      const std::size_t i = y * width + xx;
      float s = wd[i];
      if (xx + 1 < width) s += wx[i];
      if (xx > 0) s += wx[i - 1];
      if (y + 1 < height) s += wy[i];
      if (y > 0) s += wy[i - width];
      dinv[i] = 1.0f / std::max(s, 1e-12f);
    }
  });
}

void MgLevel::jacobi(bool first) {
  if (first) {
    // One damped sweep from x = 0, where the residual is simply b.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.8f * dinv[i] * b[i];
    return;
  }
  base::parallel_for(height, [&](std::size_t y) {
    for (std::size_t xx = 0; xx < width; ++xx) {
      const std::size_t i = y * width + xx;
      // Writes to tmp so that every update reads the old x. This destroys a residual held in tmp,
      // so vcycle restricts it before smoothing again.
      tmp[i] = x[i] + 0.8f * dinv[i] * (b[i] - apply_at(*this, x, xx, y));
    }
  });
  std::swap(x, tmp);
}

std::vector<MgLevel> build_levels(std::span<const float> wx, std::span<const float> wy, std::size_t w, std::size_t h,
                                  float lambda) {
  std::vector<MgLevel> levels;
  levels.emplace_back(w, h);
  for (std::size_t i = 0; i < w * h; ++i) {
    // lambda is folded in once here, and the coarser levels inherit it through the sums. wd and
    // dinv of the finest level stay zero until set_weights.
    levels[0].wx[i] = lambda * wx[i];
    levels[0].wy[i] = lambda * wy[i];
  }
  while (std::max(levels.back().width, levels.back().height) >= 17) levels.push_back(MgLevel::coarsen(levels.back()));
  return levels;
}

WlsSolver::WlsSolver(std::vector<float> wx, std::vector<float> wy, std::vector<MgLevel> levels, std::size_t w,
                     std::size_t h, float lambda)
    : wx_(std::move(wx)), wy_(std::move(wy)), levels_(std::move(levels)), w_(w), h_(h), lambda_(lambda) {}

void WlsSolver::set_weights(std::span<const float> c) {
  if (levels_.empty()) return;
  MgLevel& l0 = levels_[0];
  // The small offset keeps every data weight positive, so the system stays solvable even where
  // confidence is 0.
  for (std::size_t i = 0; i < std::min(c.size(), w_ * h_); ++i) l0.wd[i] = (c[i] > 0 ? c[i] : 0.0f) + 1e-4f;
  l0.set_dinv();
  // Runs from fine to coarse, as each level sums the weights of the one before.
  for (std::size_t k = 1; k < levels_.size(); ++k) {
    MgLevel::coarsen_wd_into(levels_[k - 1], levels_[k]);
    levels_[k].set_dinv();
  }
}

// Returns the smoothed values and the relative residual reached. d must hold at least w_ * h_
// values.
std::pair<std::vector<float>, float> WlsSolver::solve(std::span<const float> d) {
  const std::size_t w = w_, h = h_, n = w * h;
  if (levels_.empty()) return {std::vector<float>(n, 0.0f), 0.0f};
  MgLevel& l0 = levels_[0];
  std::vector<float> cur(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n)), ones(n, 1.0f), x(n, 0.0f);
  const std::vector<float> wy_t = transpose(wy_, w, h), ones_t(n, 1.0f);
  for (int t = 2; t >= 0; --t) {
    // The strength falls by a factor of 4 per round to reduce streaks from separate row and column
    // passes. With lambda_ = 42 the rounds use 16, 4 and 1. wx_ and wy_ are not yet scaled by
    // lambda, unlike the weights in the levels.
    const float lt = ((1.5f * lambda_) * static_cast<float>(1 << (2 * t))) / 63.0f;
    // Confidence enters only in the first pass; later passes smooth an already weighted result
    // with unit weights.
    solve_rows(cur, t == 2 ? std::span<const float>(l0.wd) : std::span<const float>(ones), wx_, w, h, lt, x);
    cur = x;
    const std::vector<float> cur_t = transpose(cur, w, h);
    std::vector<float> x_t(n);
    solve_rows(cur_t, ones_t, wy_t, h, w, lt, x_t);
    x = transpose(x_t, h, w);
    cur = x;
  }
  if (n == 0 || w == 1 || h == 1) return {std::move(x), 0.0f};

  std::vector<float> b(n), r(n), z(n), p(n), q(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = l0.wd[i] * d[i];
  // The lower bound avoids dividing by zero when the input is all zero.
  const double norm_b = std::max(std::sqrt(dot(b, b)), 1e-30);
  const auto precondition = [&](std::span<const float> in, std::span<float> out) {
    std::copy(in.begin(), in.end(), levels_[0].b.begin());
    vcycle(levels_);
    std::copy(levels_[0].x.begin(), levels_[0].x.end(), out.begin());
  };
  apply(l0, x, q);
  // Starting from the sweep result means the iterations only have to correct what the separable
  // passes got wrong.
  for (std::size_t i = 0; i < n; ++i) r[i] = b[i] - q[i];
  precondition(r, z);
  p = z;
  double rho = dot(r, z);
  double rel = std::sqrt(dot(r, r)) / norm_b;
  for (int it = 0; it < 200; ++it) {
    if (rel < 1e-5) break;
    apply(levels_[0], p, q);
    const double pi = dot(p, q);
    // Stops on a zero or NaN search direction, where the step length would be meaningless.
    if (!(pi > 0)) break;
    const auto alpha = static_cast<float>(rho / pi);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] += alpha * p[i];
      r[i] -= alpha * q[i];
    }
    // Measures the residual updated by recurrence, which saves another matrix product per
    // iteration.
    rel = std::sqrt(dot(r, r)) / norm_b;
    if (rel < 1e-5) break;
    precondition(r, z);
    const double rho_next = dot(r, z);
    const auto beta = static_cast<float>(rho_next / rho);
    // Keeps the new direction conjugate to the previous one; rho must still hold the old product
    // when beta is computed.
    for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    rho = rho_next;
  }
  return {std::move(x), static_cast<float>(rel)};
}

}  // namespace ostrel::algo::dff

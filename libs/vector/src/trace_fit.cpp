// Corner detection on closed contours and Schneider's least-squares cubic fitting.

#include <algorithm>
#include <cmath>
#include <tuple>

#include "ostrel/base/panic.hpp"
#include "ostrel/vector/trace.hpp"

namespace ostrel::vector::trace {
namespace {

using doc::vector::Knot;

// Arc length, in pixels, over which the turning of the contour is measured.
constexpr double kTurnReach = 1.5;
// cos(π/3) as rounded in double precision: a turn of more than 60 degrees makes a corner.
constexpr double kCornerCos = 0.5000000000000001;
// Deeper splits stop fitting and join the ends directly; this bounds the recursion.
constexpr unsigned kMaxDepth = 41;
constexpr int kReparamIterations = 6;

Point operator+(Point a, Point b) {
  return {a.x + b.x, a.y + b.y};
}
Point operator-(Point a, Point b) {
  return {a.x - b.x, a.y - b.y};
}
Point operator-(Point a) {
  return {-a.x, -a.y};
}
Point operator*(Point a, double s) {
  return {a.x * s, a.y * s};
}
double dot(Point a, Point b) {
  return a.x * b.x + a.y * b.y;
}
double length(Point a) {
  return std::hypot(a.x, a.y);
}

Point unit(Point v) {
  const double l = length(v);
  return l <= 1e-12 ? Point{} : Point{v.x / l, v.y / l};
}

struct Bernstein {
  double b0, b1, b2, b3;
  explicit Bernstein(double u) {
    const double v = 1 - u;
    b0 = v * v * v;
    b1 = 3 * u * v * v;
    b2 = 3 * u * u * v;
    b3 = u * u * u;
  }
};

Point at(const Cubic& c, double u) {
  const Bernstein b(u);
  return c[0] * b.b0 + c[1] * b.b1 + c[2] * b.b2 + c[3] * b.b3;
}

Point first_derivative(const Cubic& c, double u) {
  const double v = 1 - u;
  return ((c[1] - c[0]) * (v * v) + (c[2] - c[1]) * (2 * u * v) + (c[3] - c[2]) * (u * u)) * 3;
}

Point second_derivative(const Cubic& c, double u) {
  const double v = 1 - u;
  return ((c[2] - c[1] * 2 + c[0]) * v + (c[3] - c[2] * 2 + c[1]) * u) * 6;
}

// One Newton–Raphson step towards the parameter of the cubic's point nearest to d.
double newton_step(const Cubic& c, Point d, double u) {
  const Point q = at(c, u) - d;
  const Point q1 = first_derivative(c, u);
  const Point q2 = second_derivative(c, u);
  const double num = dot(q, q1);
  const double den = dot(q1, q1) + dot(q, q2);
  if (std::fabs(den) < 1e-12) return u;
  return std::clamp(u - num / den, 0.0, 1.0);
}

// The point at arc distance kTurnReach from p[i], walking forwards (step 1) or backwards (n − 1);
// when the whole contour is shorter, the point the walk ended on.
Point reach(std::span<const Point> p, std::span<const double> seg, std::size_t i, std::size_t step) {
  const std::size_t n = p.size();
  double walked = 0;
  std::size_t j = i;
  for (std::size_t s = 0; s < n; ++s) {
    const std::size_t k = (j + step) % n;
    // seg[a] is the length from point a to point a + 1.
    const double l = step == 1 ? seg[j] : seg[k];
    if (walked + l >= kTurnReach) {
      const double f = (kTurnReach - walked) / std::max(l, 1e-12);
      return p[j] + (p[k] - p[j]) * f;
    }
    walked += l;
    j = k;
  }
  return p[j];
}

// Whether a sharper point within kTurnReach after (forwards) or before i outranks it. Ties go to
// the point met first going forwards.
bool outranked(std::span<const double> cosine, std::span<const double> seg, std::size_t i, bool forwards) {
  const std::size_t n = cosine.size();
  double walked = 0;
  std::size_t k = i;
  while (walked < kTurnReach) {
    const std::size_t next = forwards ? (k + 1) % n : (k + n - 1) % n;
    if (next == i) break;
    walked += forwards ? seg[k] : seg[next];
    k = next;
    if (forwards ? cosine[k] < cosine[i] : cosine[k] <= cosine[i]) return true;
  }
  return false;
}

}  // namespace

Subpath fit_closed(std::span<const Point> p, double e) {
  Subpath out;
  out.closed = true;
  const std::size_t n = p.size();
  if (n == 0) return out;

  std::vector<double> seg(n);
  for (std::size_t i = 0; i < n; ++i) seg[i] = length(p[(i + 1) % n] - p[i]);
  std::vector<double> cosine(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point back = reach(p, seg, i, n - 1);
    const Point ahead = reach(p, seg, i, 1);
    cosine[i] = dot(unit(p[i] - back), unit(ahead - p[i]));
  }
  std::vector<std::size_t> corners;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(cosine[i] < kCornerCos)) continue;
    if (outranked(cosine, seg, i, true) || outranked(cosine, seg, i, false)) continue;
    corners.push_back(i);
  }

  std::vector<Cubic> cubics;
  std::vector<bool> at_corner;
  const double squared = e * e;
  std::vector<Point> chain;
  if (corners.empty()) {
    chain.assign(p.begin(), p.end());
    chain.push_back(p[0]);
    const Point t = unit(p[1 % n] - p[n - 1]);
    fit_cubic(chain, cubics, 0, t, -t, squared);
    at_corner.assign(cubics.size(), false);
  } else {
    const std::size_t m = corners.size();
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t from = corners[k], to = corners[(k + 1) % m];
      // A single corner's chain runs once around and ends where it began.
      const std::size_t len = m == 1 ? n + 1 : (to + n - from) % n + 1;
      chain.clear();
      for (std::size_t j = 0; j < len; ++j) chain.push_back(p[(from + j) % n]);
      const Point t1 = unit(chain[1] - chain[0]);
      const Point t2 = unit(chain[len - 2] - chain[len - 1]);
      const std::size_t first = cubics.size();
      fit_cubic(chain, cubics, 0, t1, t2, squared);
      at_corner.resize(cubics.size(), false);
      if (first < cubics.size()) at_corner[first] = true;
    }
  }

  const std::size_t count = cubics.size();
  out.knots.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Cubic& c = cubics[i];
    out.knots.push_back(Knot{c[0], cubics[(i + count - 1) % count][2], c[1], !at_corner[i]});
  }
  return out;
}

void fit_cubic(std::span<const Point> d, std::vector<Cubic>& out, unsigned depth, Point t1, Point t2,
               double squared_error) {
  const std::size_t n = d.size();
  if (n == 0) return;
  const Point first = d[0], last = d[n - 1];
  if (depth >= kMaxDepth || n <= 2) {
    const double l = length(last - first) / 3;
    out.push_back({first, first + t1 * l, last + t2 * l, last});
    return;
  }

  std::vector<double> u(n);
  u[0] = 0;
  for (std::size_t i = 1; i < n; ++i) u[i] = u[i - 1] + length(d[i] - d[i - 1]);
  if (const double total = u[n - 1]; total > 0) {
    for (double& v : u) v /= total;
  }

  Cubic cubic = generate(d, u, t1, t2);
  auto [worst, err] = max_error(d, cubic, u);
  if (err < squared_error) {
    out.push_back(cubic);
    return;
  }
  if (err < 16 * squared_error) {
    for (int iter = 0; iter < kReparamIterations; ++iter) {
      for (std::size_t i = 0; i < n; ++i) u[i] = newton_step(cubic, d[i], u[i]);
      cubic = generate(d, u, t1, t2);
      std::tie(worst, err) = max_error(d, cubic, u);
      if (err < squared_error) {
        out.push_back(cubic);
        return;
      }
    }
  }

  const std::size_t k = worst == 0 ? 1 : std::min(worst, n - 2);
  Point tc = unit(d[k - 1] - d[k + 1]);
  if (length(tc) < 0.5) tc = unit(d[k - 1] - d[k]);
  fit_cubic(d.first(k + 1), out, depth + 1, t1, tc, squared_error);
  fit_cubic(d.subspan(k), out, depth + 1, -tc, t2, squared_error);
}

Cubic generate(std::span<const Point> d, std::span<const double> params, Point t1, Point t2) {
  const std::size_t n = d.size();
  if (params.size() != n) base::panic_assert_eq(params.size(), n, "one parameter per point");
  if (n == 0) return {};
  const Point first = d[0], last = d[n - 1];
  double c00 = 0, c01 = 0, c11 = 0, x0 = 0, x1 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Bernstein b(params[i]);
    const Point a1 = t1 * b.b1;
    const Point a2 = t2 * b.b2;
    c00 += dot(a1, a1);
    c01 += dot(a1, a2);
    c11 += dot(a2, a2);
    const Point r = d[i] - (first * (b.b0 + b.b1) + last * (b.b2 + b.b3));
    x0 += dot(a1, r);
    x1 += dot(a2, r);
  }
  const double det = c00 * c11 - c01 * c01;
  double al = 0, ar = 0;
  if (std::fabs(det) > 1e-12) {
    al = (x0 * c11 - x1 * c01) / det;
    ar = (c00 * x1 - c01 * x0) / det;
  }
  // Handles that are negative or vanishing make a looped or flat cubic; a third of the chord each
  // is the classic fallback.
  const double chord = length(last - first);
  if (std::min(al, ar) < 1e-6 * chord) al = ar = chord / 3;
  return {first, first + t1 * al, last + t2 * ar, last};
}

std::pair<std::size_t, double> max_error(std::span<const Point> d, const Cubic& cubic,
                                         std::span<const double> params) {
  const std::size_t n = d.size();
  std::pair<std::size_t, double> worst{n / 2, 0.0};
  if (n <= 2) return worst;
  if (params.size() != n) base::panic_assert_eq(params.size(), n, "one parameter per point");
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const Point diff = at(cubic, params[i]) - d[i];
    const double sq = dot(diff, diff);
    if (sq >= worst.second) worst = {i, sq};
  }
  return worst;
}

}  // namespace ostrel::vector::trace

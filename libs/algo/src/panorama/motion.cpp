/*
 * Estimates 3×3 maps between paired points, weeds out wrong pairs, and derives a focal length from
 * such a map. Pairs are matched by index, so `dst` must hold at least as many points as `src`.
 * `ransac_motion` drives the rest: it fits small random samples through `fit_motion`, scores each
 * model with `inliers_of`, then fits once more on the best set. The projective and similarity fits
 * share one normal-equation accumulator, while the rigid and translation fits are closed forms.
 * Failure is reported as an empty optional throughout.
 */
#include "ostrel/algo/panorama/motion.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ostrel/algo/photo_util/solvers.hpp"
#include "splitmix.hpp"

namespace ostrel::algo::panorama {
namespace {

// Accumulates rows straight into the normal equations, without keeping them.
struct Normal {
  std::size_t n;
  std::vector<double> ata, atb;
  explicit Normal(std::size_t unknowns) : n(unknowns), ata(unknowns * unknowns, 0.0), atb(unknowns, 0.0) {}
  // Adds one equation a·p = t to AᵀA and Aᵀt, so memory depends on the unknowns and not on the
  // rows. `a` must hold n coefficients.
  void add(const double* a, double t) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < n; ++k) ata[i * n + k] += a[i] * a[k];
      atb[i] += a[i] * t;
    }
  }
  // Callable only on an rvalue because it moves both arrays out; the accumulator can't take
  // further rows afterwards.
  std::optional<std::vector<double>> solve() && { return photo_util::solve_dense(n, std::move(ata), std::move(atb), 1e-12); }
};

// Stands for the map p → s · (p − c), which brings points to comparable magnitudes before they are
// squared in the normal equations.
struct Frame {
  double cx = 0, cy = 0, s = 1;
};
Frame normalising(std::span<const geom::Point> p) {
  // An empty span counts as one point, which avoids 0/0 and yields the identity frame.
  const double count = static_cast<double>(p.empty() ? 1 : p.size());
  Frame f;
  for (const geom::Point& q : p) {
    f.cx += q.x;
    f.cy += q.y;
  }
  f.cx /= count;
  f.cy /= count;
  double d = 0;
  for (const geom::Point& q : p) d += std::hypot(q.x - f.cx, q.y - f.cy);
  d /= count;
  // Brings the mean distance from the centre to √2: for (0,0) and (2,0) the centre is (1,0), the
  // mean distance 1 and s about 1.414. Coincident points have no spread to divide by and keep
  // scale 1.
  f.s = d > 1e-12 ? std::sqrt(2.0) / d : 1.0;
  return f;
}

// Fits eight unknowns in normalised coordinates, then undoes both frames. Four pairs give exactly
// eight equations; further pairs are fitted by least squares.
std::optional<Homography> fit_projective(std::span<const geom::Point> src, std::span<const geom::Point> dst) {
  if (src.size() < 4) return std::nullopt;
  const Frame fs = normalising(src), fd = normalising(dst);
  Normal ne(8);
  for (std::size_t i = 0; i < src.size(); ++i) {
    const double x = fs.s * (src[i].x - fs.cx), y = fs.s * (src[i].y - fs.cy);
    const double u = fd.s * (dst[i].x - fd.cx), v = fd.s * (dst[i].y - fd.cy);
    // u = (ax + by + c) / (gx + hy + 1) multiplied out by its denominator, which makes it linear
    // in the unknowns. The error minimised is therefore the algebraic one, not the distance in
    // pixels.
    const double r1[8] = {x, y, 1, 0, 0, 0, -u * x, -u * y};
    const double r2[8] = {0, 0, 0, x, y, 1, -v * x, -v * y};
    ne.add(r1, u);
    ne.add(r2, v);
  }
  auto hn = std::move(ne).solve();
  if (!hn) return std::nullopt;
  // Written as a negated comparison so that NaN is rejected too; the same holds for the test of
  // `h8` below.
  if (!(std::fabs(fd.s * fd.s) >= 1e-12)) return std::nullopt;
  const Homography n{{(*hn)[0], (*hn)[1], (*hn)[2], (*hn)[3], (*hn)[4], (*hn)[5], (*hn)[6], (*hn)[7], 1.0}};
  const Homography t{{fs.s, 0, -fs.s * fs.cx, 0, fs.s, -fs.s * fs.cy, 0, 0, 1}};
  const Homography t_inv{{1 / fd.s, 0, fd.cx, 0, 1 / fd.s, fd.cy, 0, 0, 1}};
  // Read from right to left: normalise the source, apply the fitted map, then return to
  // destination coordinates.
  Homography h = t_inv.mul(n.mul(t));
  const double h8 = h.h[8];
  if (!(std::fabs(h8) > 1e-12)) return std::nullopt;
  // The products leave the last entry at an arbitrary scale; dividing by it restores the
  // convention that it is 1.
  for (double& e : h.h) e /= h8;
  return h;
}

std::optional<Homography> fit_similarity(std::span<const geom::Point> src, std::span<const geom::Point> dst) {
  if (src.size() < 2) return std::nullopt;
  Normal ne(4);
  for (std::size_t i = 0; i < src.size(); ++i) {
    const double x = src[i].x, y = src[i].y;
    // The unknowns are a, b, tx, ty in x' = ax − by + tx and y' = bx + ay + ty. Sharing a and b
    // between the two rows is what rules out shear and uneven scaling.
    const double r1[4] = {x, -y, 1, 0};
    const double r2[4] = {y, x, 0, 1};
    ne.add(r1, dst[i].x);
    ne.add(r2, dst[i].y);
  }
  auto p = std::move(ne).solve();
  if (!p) return std::nullopt;
  const double a = (*p)[0], b = (*p)[1];
  return Homography{{a, -b, (*p)[2], b, a, (*p)[3], 0, 0, 1}};
}

std::optional<Homography> fit_rigid(std::span<const geom::Point> src, std::span<const geom::Point> dst) {
  const std::size_t n = src.size();
  if (n < 2) return std::nullopt;
  double mx = 0, my = 0, ox = 0, oy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    mx += src[i].x;
    my += src[i].y;
    ox += dst[i].x;
    oy += dst[i].y;
  }
  const double count = static_cast<double>(n);
  mx /= count;
  my /= count;
  ox /= count;
  oy /= count;
  double cross = 0, dot = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double px = src[i].x - mx, py = src[i].y - my;
    const double qx = dst[i].x - ox, qy = dst[i].y - oy;
    // Summed over the pairs, these are proportional to the sine and cosine of the best angle. For
    // p = (1,0) and q = (0,1), cross is 1 and dot 0, a quarter turn. A common scale cancels in
    // atan2, and coincident points give angle 0.
    cross += px * qy - py * qx;
    dot += px * qx + py * qy;
  }
  const double theta = std::atan2(cross, dot);
  const double c = std::cos(theta), s = std::sin(theta);
  // The shift is chosen so that the rotated source mean lands on the destination mean.
  return Homography{{c, -s, ox - (mx * c - my * s), s, c, oy - (mx * s + my * c), 0, 0, 1}};
}

std::optional<Homography> fit_translation(std::span<const geom::Point> src, std::span<const geom::Point> dst) {
  if (src.empty()) return std::nullopt;
  double tx = 0, ty = 0;
  for (std::size_t i = 0; i < src.size(); ++i) {
    // The mean of the differences is the least-squares shift.
    tx += dst[i].x - src[i].x;
    ty += dst[i].y - src[i].y;
  }
  const double count = static_cast<double>(src.size());
  return Homography{{1, 0, tx / count, 0, 1, ty / count, 0, 0, 1}};
}

// Returns ascending indices of the pairs whose mapped source lies within `threshold` of its
// destination, the limit included.
std::vector<std::size_t> inliers_of(const Homography& m, std::span<const geom::Point> src,
                                    std::span<const geom::Point> dst, double threshold) {
  std::vector<std::size_t> in;
  const auto& h = m.h;
  const double near_below = threshold * threshold * (1 - 1e-12),
               near_above = threshold * threshold * (1 + 1e-12);
  for (std::size_t i = 0; i < src.size(); ++i) {
    const double x = src[i].x, y = src[i].y;
    const double w = h[6] * x + h[7] * y + h[8];
    const double u = (h[0] * x + h[1] * y + h[2]) / w;
    // A zero denominator gives infinity or NaN here. `v` needs no such test: an infinite one
    // exceeds the threshold, and NaN fails both comparisons at the end.
    if (!std::isfinite(u)) continue;
    // The distance is at least the larger of its two legs: most outliers are told by that alone,
    // the most by the first. The square of the distance, a few roundings off, tells the rest
    // unless it lies within a hair of the threshold's square; only those take the test as ever.
    const double dx = u - dst[i].x;
    if (std::fabs(dx) > threshold) continue;
    const double v = (h[3] * x + h[4] * y + h[5]) / w;
    const double dy = v - dst[i].y;
    if (std::fabs(dy) > threshold) continue;
    const double squared = dx * dx + dy * dy;
    if (squared < near_below || (squared <= near_above && std::hypot(dx, dy) <= threshold)) in.push_back(i);
  }
  return in;
}

// The two estimates of one focal length: valid positive candidates, the larger denominator winning.
std::optional<double> pick(double num1, double den1, double num2, double den2) {
  std::optional<double> s1, s2;
  if (std::fabs(den1) > 1e-12) {
    if (const double v = num1 / den1; v > 0) s1 = v;
  }
  if (std::fabs(den2) > 1e-12) {
    if (const double v = num2 / den2; v > 0) s2 = v;
  }
  // With 8/2 = 4 and 9/3 = 3 the result is 3, since its denominator is larger; a tie goes to the
  // first.
  if (s1 && s2) return std::fabs(den1) < std::fabs(den2) ? s2 : s1;
  return s1 ? s1 : s2;
}

}  // namespace

// Each pair gives two equations, so this is half the parameter count rounded up: rigid motion has
// three parameters and needs two pairs.
std::size_t sample_size(MotionKind kind) noexcept {
  switch (kind) {
    case MotionKind::Translation: return 1;
    case MotionKind::Rigid:
    case MotionKind::Similarity: return 2;
    case MotionKind::Projective: return 4;
  }
  return 4;
}

std::size_t parameter_count(MotionKind kind) noexcept {
  switch (kind) {
    case MotionKind::Translation: return 2;
    case MotionKind::Rigid: return 3;
    case MotionKind::Similarity: return 4;
    case MotionKind::Projective: return 8;
  }
  return 8;
}

// Each row must carry at least n coefficients.
std::optional<std::vector<double>> least_squares(std::span<const LsRow> rows, std::size_t n) {
  Normal ne(n);
  for (const LsRow& row : rows) ne.add(row.coefficients.data(), row.rhs);
  return std::move(ne).solve();
}

std::optional<Homography> fit_motion(MotionKind kind, std::span<const geom::Point> src,
                                     std::span<const geom::Point> dst) {
  switch (kind) {
    case MotionKind::Translation: return fit_translation(src, dst);
    case MotionKind::Rigid: return fit_rigid(src, dst);
    case MotionKind::Similarity: return fit_similarity(src, dst);
    case MotionKind::Projective: return fit_projective(src, dst);
  }
  return std::nullopt;
}

// The result depends only on the arguments, as the seed fixes the samples. With zero iterations,
// or when no model keeps k inliers, nothing is returned.
std::optional<RobustFit> ransac_motion(MotionKind kind, std::span<const geom::Point> src,
                                       std::span<const geom::Point> dst, std::size_t iterations, std::uint64_t seed,
                                       double threshold) {
  const std::size_t k = sample_size(kind), n = src.size();
  if (n < k) return std::nullopt;
  SplitMix rng{seed ^ 0x5EED0FA1ULL};
  std::optional<RobustFit> best;
  std::vector<geom::Point> s(k), d(k);
  std::vector<std::size_t> pick_list;
  // With n = k every trial fits the same points: one trial decides, as the earliest wins ties.
  const std::size_t trials = n == k ? std::min<std::size_t>(iterations, 1) : iterations;
  for (std::size_t t = 0; t < trials; ++t) {
    pick_list.clear();
    if (n == k) {
      for (std::size_t i = 0; i < n; ++i) pick_list.push_back(i);
    } else {
      // Redraws until k indices are distinct; this can end only because n > k here.
      while (pick_list.size() < k) {
        const std::size_t i = static_cast<std::size_t>(rng.next() % n);
        if (std::find(pick_list.begin(), pick_list.end(), i) == pick_list.end()) pick_list.push_back(i);
      }
    }
    for (std::size_t i = 0; i < k; ++i) {
      s[i] = src[pick_list[i]];
      d[i] = dst[pick_list[i]];
    }
    const auto model = fit_motion(kind, s, d);
    // A sample that can't be fitted still uses up its trial.
    if (!model) continue;
    auto in = inliers_of(*model, src, dst, threshold);
    if (!best || in.size() > best->inliers.size()) best = RobustFit{*model, std::move(in)};
  }
  if (!best || best->inliers.size() < k) return std::nullopt;
  std::vector<geom::Point> is, id;
  for (std::size_t i : best->inliers) {
    is.push_back(src[i]);
    id.push_back(dst[i]);
  }
  if (const auto refit = fit_motion(kind, is, id)) {
    auto in = inliers_of(*refit, src, dst, threshold);
    // The refit rests on all inliers rather than k of them, so it wins ties, but it must not lose
    // support; otherwise the sampled model stands.
    if (in.size() >= best->inliers.size()) return RobustFit{*refit, std::move(in)};
  }
  return best;
}

// Moves the origin to each image's given centre, then uses the fact that a rotation's rows and
// columns are orthogonal and of equal length. A pure shift leaves every denominator zero and gives
// no result.
std::optional<double> focal_from_homography(const Homography& m, geom::Point target, geom::Point source) {
  const Homography to{{1, 0, -target.x, 0, 1, -target.y, 0, 0, 1}};
  const Homography from{{1, 0, source.x, 0, 1, source.y, 0, 0, 1}};
  const auto h = to.mul(m.mul(from)).h;
  // The square of the target's focal length, from the first two columns: once for their being
  // orthogonal, once for their equal length.
  const auto f1 = pick(-(h[0] * h[1] + h[3] * h[4]), h[6] * h[7], h[1] * h[1] + h[4] * h[4] - h[0] * h[0] - h[3] * h[3],
                       h[6] * h[6] - h[7] * h[7]);
  // The square of the source's focal length, from the first two rows in the same way.
  const auto f0 = pick(-h[2] * h[5], h[0] * h[3] + h[1] * h[4], h[5] * h[5] - h[2] * h[2],
                       h[0] * h[0] + h[1] * h[1] - h[3] * h[3] - h[4] * h[4]);
  // The geometric mean of the two focal lengths: squares of 10000 and 40000, that is 100 and 200,
  // give about 141.4.
  if (f0 && f1) return std::sqrt(std::sqrt(*f0 * *f1));
  if (f0) return std::sqrt(*f0);
  if (f1) return std::sqrt(*f1);
  return std::nullopt;
}

}  // namespace ostrel::algo::panorama

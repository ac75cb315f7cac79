#include "ostrel/algo/panorama/alignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/algo/panorama/overlap.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"
#include "ostrel/algo/photo_util/solvers.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::panorama {
namespace {

struct Frame {
  MotionKind kind;
  Projection projection;
  bool solves_focal;
};

Frame frame_of(Layout layout) {
  switch (layout) {
    case Layout::Cylindrical: return {MotionKind::Rigid, Projection::Cylindrical, true};
    case Layout::Spherical: return {MotionKind::Rigid, Projection::Spherical, true};
    case Layout::Collage: return {MotionKind::Similarity, Projection::Planar, false};
    case Layout::Reposition: return {MotionKind::Translation, Projection::Planar, false};
    case Layout::Auto:
    case Layout::Perspective: break;
  }
  return {MotionKind::Projective, Projection::Planar, false};
}

struct Edge {
  std::size_t i, j, n;
  Homography m;
};
struct PairData {
  std::vector<geom::Point> points_i, points_j;
  std::size_t i, j;
};

// Everything the residuals need besides the parameter vector.
struct Problem {
  std::span<const ImageFeatures> images;
  std::vector<PairData> data;
  std::vector<std::size_t> free;  // placed images other than the reference, ascending
  std::vector<bool> placed;
  std::size_t reference = 0;
  Frame frame;
  bool distortion = false;
  double f0 = 1;
  std::size_t block = 2;

  std::vector<std::optional<Placement>> placements(std::span<const double> p) const {
    const double focal = frame.solves_focal ? std::exp(p.back()) : f0;
    const double k = distortion ? p[free.size() * block] : 0.0;
    std::vector<std::optional<Placement>> out(images.size());
    const auto base = [&](std::size_t index) {
      Placement pl;
      pl.focal = focal;
      pl.cx = static_cast<double>(images[index].width) / 2;
      pl.cy = static_cast<double>(images[index].height) / 2;
      pl.k = k;
      pl.projection = frame.projection;
      return pl;
    };
    Placement ref = base(reference);
    ref.h = Homography{{1, 0, ref.cx, 0, 1, ref.cy, 0, 0, 1}};
    out[reference] = ref;
    for (std::size_t f = 0; f < free.size(); ++f) {
      const double* b = p.data() + f * block;
      Placement pl = base(free[f]);
      switch (frame.kind) {
        case MotionKind::Translation: pl.h = Homography{{1, 0, b[0], 0, 1, b[1], 0, 0, 1}}; break;
        case MotionKind::Rigid: {
          const double c = std::cos(b[0]), s = std::sin(b[0]);
          pl.h = Homography{{c, -s, b[1], s, c, b[2], 0, 0, 1}};
          break;
        }
        case MotionKind::Similarity: pl.h = Homography{{b[0], -b[1], b[2], b[1], b[0], b[3], 0, 0, 1}}; break;
        case MotionKind::Projective: pl.h = Homography{{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], 1}}; break;
      }
      out[free[f]] = pl;
    }
    return out;
  }

  // The point residuals of pair `d` under the placements, x then y of each correspondence.
  static void pair_residuals(std::span<const std::optional<Placement>> pl, const PairData& d, double* out) {
    const std::size_t count = std::min(d.points_i.size(), d.points_j.size());
    for (std::size_t c = 0; c < count; ++c) {
      const geom::Point a = pl[d.i]->forward(d.points_i[c]);
      const geom::Point b = pl[d.j]->forward(d.points_j[c]);
      out[2 * c] = a.x - b.x;
      out[2 * c + 1] = a.y - b.y;
    }
  }

  // How many residual rows pair `d` holds: none when one of its images is unplaced.
  std::size_t rows_of(const PairData& d) const noexcept {
    return placed[d.i] && placed[d.j] ? 2 * std::min(d.points_i.size(), d.points_j.size()) : 0;
  }

  // The point residuals first, then the two priors; `points` receives their sum of squares.
  std::vector<double> residuals(std::span<const double> p, double* points = nullptr) const {
    const auto pl = placements(p);
    std::vector<double> r;
    double sum = 0;
    for (const PairData& d : data) {
      if (!pl[d.i] || !pl[d.j]) continue;
      const std::size_t at = r.size();
      r.resize(at + 2 * std::min(d.points_i.size(), d.points_j.size()));
      pair_residuals(pl, d, r.data() + at);
      for (std::size_t k = at; k < r.size(); k += 2) sum += r[k] * r[k] + r[k + 1] * r[k + 1];
    }
    if (points) *points = sum;
    if (distortion) r.push_back(20 * p[free.size() * block]);
    if (frame.solves_focal) r.push_back(2 * (p.back() - std::log(f0)));
    return r;
  }

  // The point residuals of the pairs `which` only, one pair after another.
  std::vector<double> residuals_of(std::span<const double> p, std::span<const std::size_t> which) const {
    const auto pl = placements(p);
    std::size_t total = 0;
    for (const std::size_t d : which) total += rows_of(data[d]);
    std::vector<double> r(total);
    double* out = r.data();
    for (const std::size_t d : which) {
      pair_residuals(pl, data[d], out);
      out += rows_of(data[d]);
    }
    return r;
  }
};

double sum_squares(std::span<const double> r) {
  double s = 0;
  for (double v : r) s += v * v;
  return s;
}

// One Jacobian column: its values on the rows that the parameter can move, in runs of rows
// (first row, count) in ascending order. Every other row of the column is zero by construction:
// a parameter of one image leaves the residuals of the pairs without it bit for bit the same.
struct Column {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::vector<double> values;  // the runs' values, one run after another
};

// Σ x·y over the rows both columns hold, in ascending row order: the rows only one holds add zeros.
double dot(const Column& x, const Column& y) noexcept {
  double s = 0;
  std::size_t a = 0, b = 0, va = 0, vb = 0;
  while (a < x.runs.size() && b < y.runs.size()) {
    const auto [xa, xn] = x.runs[a];
    const auto [yb, yn] = y.runs[b];
    const std::size_t from = std::max(xa, yb), to = std::min(xa + xn, yb + yn);
    for (std::size_t k = from; k < to; ++k) s += x.values[va + (k - xa)] * y.values[vb + (k - yb)];
    if (xa + xn <= yb + yn) {
      va += xn, ++a;
    } else {
      vb += yn, ++b;
    }
  }
  return s;
}

void levenberg_marquardt(const Problem& problem, std::vector<double>& p) {
  const std::size_t n = p.size();
  if (n == 0) return;
  std::vector<double> r = problem.residuals(p);
  double cost = sum_squares(r);
  double lambda = 0.001;
  // Where each pair's rows start, and the pairs that hold each free image, in pair order.
  std::vector<std::size_t> first(problem.data.size());
  std::size_t rows = 0;
  for (std::size_t d = 0; d < problem.data.size(); ++d) {
    first[d] = rows;
    rows += problem.rows_of(problem.data[d]);
  }
  std::vector<std::size_t> slot(problem.images.size(), problem.free.size());
  for (std::size_t f = 0; f < problem.free.size(); ++f) slot[problem.free[f]] = f;
  std::vector<std::vector<std::size_t>> holding(problem.free.size());
  for (std::size_t d = 0; d < problem.data.size(); ++d) {
    const PairData& pair = problem.data[d];
    if (problem.rows_of(pair) == 0) continue;
    if (slot[pair.i] < problem.free.size()) holding[slot[pair.i]].push_back(d);
    if (slot[pair.j] < problem.free.size()) holding[slot[pair.j]].push_back(d);
  }
  const std::size_t per_image = problem.free.size() * problem.block;
  std::vector<Column> jac(n);
  for (int iteration = 0; iteration < 40; ++iteration) {
    const std::size_t m = r.size();
    base::parallel_for(n, [&](std::size_t c) {
      std::vector<double> q = p;
      const double delta = (std::fabs(p[c]) + 1) * 1e-6;
      Column& column = jac[c];
      column.runs.clear();
      // A parameter of an image moves the residuals of its pairs only; the distortion and the
      // focal length move them all, and their own prior.
      const bool own = c < per_image;
      const std::span<const std::size_t> which =
          own ? holding[c / problem.block] : std::span<const std::size_t>{};
      q[c] = p[c] + delta;
      const std::vector<double> plus = own ? problem.residuals_of(q, which) : problem.residuals(q);
      q[c] = (p[c] + delta) - 2 * delta;
      const std::vector<double> minus = own ? problem.residuals_of(q, which) : problem.residuals(q);
      if (own) {
        for (const std::size_t d : which)
          column.runs.emplace_back(first[d], problem.rows_of(problem.data[d]));
      } else {
        column.runs.emplace_back(0, m);
      }
      column.values.resize(plus.size());
      for (std::size_t k = 0; k < plus.size(); ++k) column.values[k] = (plus[k] - minus[k]) / (2 * delta);
    });
    std::vector<double> a(n * n, 0.0), g(n, 0.0);
    base::parallel_for(n, [&](std::size_t x) {
      for (std::size_t y = x; y < n; ++y) a[x * n + y] = dot(jac[x], jac[y]);
      double s = 0;
      std::size_t v = 0;
      for (const auto& [from, count] : jac[x].runs) {
        for (std::size_t k = from; k < from + count; ++k) s += jac[x].values[v++] * r[k];
      }
      g[x] = -s;
    });
    for (std::size_t x = 0; x < n; ++x) {
      for (std::size_t y = x + 1; y < n; ++y) a[y * n + x] = a[x * n + y];
    }
    bool improved = false;
    double new_cost = cost;
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::vector<double> damped = a;
      for (std::size_t i = 0; i < n; ++i) damped[i * n + i] += lambda * (a[i * n + i] + 1e-9);
      if (auto step = photo_util::solve_dense(n, std::move(damped), g)) {
        std::vector<double> q = p;
        for (std::size_t i = 0; i < n; ++i) q[i] += (*step)[i];
        std::vector<double> rq = problem.residuals(q);
        if (const double c = sum_squares(rq); c < cost) {
          p = std::move(q);
          r = std::move(rq);
          new_cost = c;
          improved = true;
          break;
        }
      }
      lambda *= 10;
    }
    if (!improved) return;
    const double old_cost = cost;
    cost = new_cost;
    if (old_cost - new_cost <= 1e-10 * std::max(new_cost, 1e-12)) return;
    lambda = std::max(0.3 * lambda, 1e-9);
  }
}

// The parameters of the problem's frame read from the chained transforms, refined together.
std::vector<double> solved(const Problem& problem, std::span<const std::optional<Homography>> g, double f0) {
  std::vector<double> p;
  for (std::size_t k : problem.free) {
    std::array<double, 9> e = g[k]->h;
    const double last = e[8];
    for (double& v : e) v /= last;
    switch (problem.frame.kind) {
      case MotionKind::Translation: p.insert(p.end(), {e[2], e[5]}); break;
      case MotionKind::Rigid: p.insert(p.end(), {std::atan2(e[3], e[0]), e[2], e[5]}); break;
      case MotionKind::Similarity: p.insert(p.end(), {e[0], e[3], e[2], e[5]}); break;
      case MotionKind::Projective: p.insert(p.end(), e.begin(), e.begin() + 8); break;
    }
  }
  if (problem.distortion) p.push_back(0.0);
  if (problem.frame.solves_focal) p.push_back(std::log(f0));
  levenberg_marquardt(problem, p);
  return p;
}

// The correspondences of each pair that one shift lays within a pixel and a half (the matcher's
// finest inlier threshold), when the shift stands for the pair by the refit's own rule (enough of
// them, and half the pair's); none when a pair has no such shift. The points are the pictures' own
// pixels, where a shift of one frame is a shift of the other.
std::optional<std::vector<PairData>> shift_consistent(std::span<const PairData> data) {
  std::vector<PairData> out;
  for (const PairData& d : data) {
    const std::size_t count = std::min(d.points_i.size(), d.points_j.size());
    const std::span<const geom::Point> pi(d.points_i.data(), count), pj(d.points_j.data(), count);
    const auto fit = ransac_motion(MotionKind::Translation, pj, pi, 600, 977 * d.i + d.j + 1, 1.5);
    if (!fit) return std::nullopt;
    const std::size_t kept = fit->inliers.size();
    if (kept < FEWEST_MATCHES || !(static_cast<double>(kept) >= 0.5 * static_cast<double>(count)))
      return std::nullopt;
    PairData consistent{{}, {}, d.i, d.j};
    for (const std::size_t at : fit->inliers) {
      consistent.points_i.push_back(pi[at]);
      consistent.points_j.push_back(pj[at]);
    }
    out.push_back(std::move(consistent));
  }
  return out;
}

// Shifts and homographies whose overlaps' misfits lie this far apart are judged as they are solved.
constexpr double JUDGED_APART = 2;

// Where every overlap agrees at least this well under the shifts, the gradient fit of each
// overlap finds its fraction of a pixel.
constexpr double SHIFTS_AGREED = 0.99;

// Shifts solved from corners on whole pixels sit a fraction of a pixel off, and between JPEG
// pictures the corners in the flat parts of an overlap lean towards where the two pictures' 8 × 8
// blocks meet: down a row of pictures that adds up to a pixel or two. Each pair's correspondences
// are laid where its overlap puts them under the shifts, and the shifts solved again. Where every
// overlap already agrees nearly everywhere, the gradient fit of each finds that place, in a grid
// of crops closer than any search; where one agrees less (the blocks of a low JPEG quality, a
// narrow or smooth overlap), the fit leans with the blocks as the corners do, and the direct
// photometric registration of each overlap decides.
void polish_shifts(Problem& problem, std::vector<double>& p, std::span<const GreyImage> pictures,
                   std::span<const std::optional<Homography>> g, double f0) {
  const std::vector<std::optional<Placement>> placed = problem.placements(p);
  // Pixels of j onto pixels of i under the two shifts, for the pairs of placed images.
  std::vector<std::optional<Homography>> shift(problem.data.size());
  bool agreed = true;
  for (std::size_t k = 0; k < problem.data.size(); ++k) {
    const PairData& d = problem.data[k];
    if (!placed[d.i] || !placed[d.j]) continue;
    const Placement& pi = *placed[d.i];
    const Placement& pj = *placed[d.j];
    const double tx = (pj.h.h[2] - pi.h.h[2]) + (pi.cx - pj.cx), ty = (pj.h.h[5] - pi.h.h[5]) + (pi.cy - pj.cy);
    shift[k] = Homography{{1, 0, tx, 0, 1, ty, 0, 0, 1}};
    if (agreed) {
      const auto r = overlap_correlation(pictures[d.i], pictures[d.j], *shift[k]);
      agreed = r && *r >= SHIFTS_AGREED;
    }
  }
  bool moved = false;
  for (std::size_t k = 0; k < problem.data.size(); ++k) {
    if (!shift[k]) continue;
    PairData& d = problem.data[k];
    const auto offset = agreed ? overlap_gradient_offset(pictures[d.i], pictures[d.j], *shift[k])
                               : overlap_offset(pictures[d.i], pictures[d.j], *shift[k]);
    if (!offset) continue;
    const double tx = shift[k]->h[2], ty = shift[k]->h[5];
    for (std::size_t c = 0; c < std::min(d.points_i.size(), d.points_j.size()); ++c)
      d.points_i[c] = {d.points_j[c].x + tx + offset->x, d.points_j[c].y + ty + offset->y};
    moved = true;
  }
  if (moved) p = solved(problem, g, f0);
}

std::size_t choose_reference(std::size_t count, std::span<const Edge> edges) {
  std::vector<std::size_t> weight(count, 0);
  for (const Edge& e : edges) {
    weight[e.i] += e.n;
    weight[e.j] += e.n;
  }
  const std::size_t middle = count / 2;
  std::size_t best = 0;
  for (std::size_t k = 1; k < count; ++k) {
    const auto dist = [&](std::size_t v) { return v > middle ? v - middle : middle - v; };
    if (weight[k] > weight[best] || (weight[k] == weight[best] && dist(k) <= dist(best))) best = k;
  }
  return best;
}

}  // namespace

std::optional<Alignment> align_layout(std::span<const ImageFeatures> images, std::span<const PairMatch> pairs,
                                      const AlignOptions& options, Layout layout, double f0,
                                      std::span<const GreyImage> pictures) {
  const std::size_t count = images.size();
  const Frame frame = frame_of(layout);
  const auto projected = [&](std::size_t index, std::span<const geom::Point> points) {
    Placement pl;
    pl.focal = f0;
    pl.cx = static_cast<double>(images[index].width) / 2;
    pl.cy = static_cast<double>(images[index].height) / 2;
    pl.projection = frame.projection;
    std::vector<geom::Point> out;
    out.reserve(points.size());
    for (const geom::Point& p : points) out.push_back(pl.project(p));
    return out;
  };
  std::vector<Edge> edges;
  std::vector<PairData> data;
  for (const PairMatch& pair : pairs) {
    const std::vector<geom::Point> pi = projected(pair.i, pair.points_i);
    const std::vector<geom::Point> pj = projected(pair.j, pair.points_j);
    const double threshold =
        std::clamp(static_cast<double>(std::max(images[pair.i].width, images[pair.i].height)) / 250.0, 2.0, 5.0);
    const auto refit = [&](MotionKind kind) -> std::optional<RobustFit> {
      auto fit = ransac_motion(kind, pj, pi, 600, 977 * pair.i + pair.j, threshold);
      if (!fit) return std::nullopt;
      const std::size_t n = fit->inliers.size();
      if (n < FEWEST_MATCHES || !(static_cast<double>(n) >= 0.5 * static_cast<double>(pair.points_i.size())))
        return std::nullopt;
      return fit;
    };
    // The points of an overlap a few columns wide pin no homography; the similarity they agree on
    // chains their images, and the solve then refines them in the layout's own terms.
    auto fit = refit(frame.kind);
    if (!fit && frame.kind == MotionKind::Projective) fit = refit(MotionKind::Similarity);
    if (!fit) continue;
    const std::size_t n = fit->inliers.size();
    edges.push_back({pair.i, pair.j, n, fit->motion});
    const std::size_t step = std::max<std::size_t>((n + 79) / 80, 1);
    PairData d{{}, {}, pair.i, pair.j};
    for (std::size_t at = 0; at < n; at += step) {
      d.points_i.push_back(pair.points_i[fit->inliers[at]]);
      d.points_j.push_back(pair.points_j[fit->inliers[at]]);
    }
    data.push_back(std::move(d));
  }
  if (edges.empty()) return std::nullopt;

  const std::size_t reference =
      options.reference && *options.reference < count ? *options.reference : choose_reference(count, edges);
  std::vector<std::optional<Homography>> g(count);
  g[reference] = Homography{{1, 0, static_cast<double>(images[reference].width) / 2, 0, 1,
                             static_cast<double>(images[reference].height) / 2, 0, 0, 1}};
  for (;;) {
    const Edge* pick = nullptr;
    for (const Edge& e : edges) {
      if (g[e.i].has_value() == g[e.j].has_value()) continue;
      if (g[e.j] && !(std::fabs(e.m.det()) >= 1e-12)) continue;
      if (!pick || e.n > pick->n) pick = &e;
    }
    if (!pick) break;
    if (g[pick->i]) {
      g[pick->j] = g[pick->i]->mul(pick->m);
    } else {
      g[pick->i] = g[pick->j]->mul(*pick->m.inverse());
    }
  }
  Problem problem{images, std::move(data), {}, std::vector<bool>(count, false), reference, frame,
                  options.distortion, f0, parameter_count(frame.kind)};
  for (std::size_t k = 0; k < count; ++k) {
    problem.placed[k] = g[k].has_value();
    if (g[k] && k != reference) problem.free.push_back(k);
  }
  if (problem.free.empty()) return std::nullopt;

  std::vector<double> p = solved(problem, g, f0);
  double points = 0;
  problem.residuals(p, &points);
  const auto correspondences_of = [](std::span<const PairData> data) {
    std::size_t c = 0;
    for (const PairData& d : data) c += std::min(d.points_i.size(), d.points_j.size());
    return c;
  };
  std::size_t correspondences = correspondences_of(problem.data);

  // With eight numbers an image, a homography fits the noise of a few dozen matches in a narrow
  // overlap and bends what lies beyond it. Pictures that are shifts of one another (scans, crops,
  // a camera moved along a wall) are laid as shifts when a shift explains the matches as well as
  // the extra numbers are worth: the Bayesian information criterion, with a floor of a twentieth
  // of a pixel of noise, so that between near-exact matches no difference counts.
  if (frame.kind == MotionKind::Projective) {
    Problem shifts = problem;
    shifts.frame.kind = MotionKind::Translation;
    shifts.block = parameter_count(MotionKind::Translation);
    std::vector<double> q = solved(shifts, g, f0);
    double shifted = 0;
    shifts.residuals(q, &shifted);
    double n = 2.0 * static_cast<double>(correspondences);
    const double floor = n * 0.05 * 0.05;
    const double extra = static_cast<double>(problem.free.size() * (problem.block - shifts.block));
    bool flat = n > 0 && n * std::log(std::max(shifted, floor) / std::max(points, floor)) <= extra * std::log(n);
    // A chain of pairs holds nothing against a homography that fits one pair's few matches and
    // bends the far side of its image. The pictures then judge: when the shifts lay the matches
    // within about a pixel and their overlaps, those of images that made no pair too, agree at
    // least as well as the homographies', the extra numbers have nothing to stand on. Each is
    // judged where its overlaps agree best within a pixel: a few noisy matches leave the shifts a
    // fraction of a pixel off, which the homographies' extra numbers take up in the overlaps.
    // A few stray matches that the homographies bend to reach (a star matched to a light across
    // the sky) keep the shifts from laying the rest within a pixel, in a row of crops as in a
    // grid: the shifts are then judged on the matches a shift explains, where a shift stands for
    // every pair, and the pictures decide between them as before.
    std::size_t shift_correspondences = correspondences;
    if (!flat && !pictures.empty() && shifted > n) {
      if (auto consistent = shift_consistent(problem.data)) {
        Problem trimmed = shifts;
        trimmed.data = std::move(*consistent);
        std::vector<double> t = solved(trimmed, g, f0);
        double laid = 0;
        trimmed.residuals(t, &laid);
        const std::size_t kept = correspondences_of(trimmed.data);
        if (laid <= 2.0 * static_cast<double>(kept)) {
          shifts = std::move(trimmed);
          q = std::move(t);
          shifted = laid;
          n = 2.0 * static_cast<double>(kept);
          shift_correspondences = kept;
        }
      }
    }
    // Corners on whole pixels leave the shifts a fraction of a pixel off, which homographies
    // fitted to the same corners take up. Where the shifts as solved lay the overlaps clearly
    // better or clearly worse than the homographies, that fraction cannot turn the verdict; a close
    // one is judged on the shifts laid where their overlaps put them, as they would be taken.
    bool polished = false;
    if (!flat && !pictures.empty() && shifted <= n) {
      const auto bent = overlap_misfit_within(pictures, problem.placements(p), 1.0);
      const auto even = overlap_misfit_within(pictures, shifts.placements(q), 1.0);
      if (bent && even && (*even * JUDGED_APART <= *bent || *bent * JUDGED_APART <= *even)) {
        flat = *even <= *bent;
      } else if (bent) {
        Problem laid = shifts;
        std::vector<double> lq = q;
        polish_shifts(laid, lq, pictures, g, f0);
        const auto polished_even = overlap_misfit_within(pictures, laid.placements(lq), 1.0);
        flat = polished_even && *polished_even <= *bent;
        if (flat) shifts = std::move(laid), q = std::move(lq), polished = true;
      }
    }
    if (flat) {
      problem = std::move(shifts);
      p = q;
      if (!pictures.empty() && !polished) polish_shifts(problem, p, pictures, g, f0);
      problem.residuals(p, &points);
      correspondences = shift_correspondences;
    }
  } else if (frame.kind == MotionKind::Translation && !pictures.empty()) {
    polish_shifts(problem, p, pictures, g, f0);
    problem.residuals(p, &points);
  }

  Alignment out;
  out.placements = problem.placements(p);
  for (std::size_t k = 0; k < count; ++k) {
    if (!problem.placed[k]) out.placements[k].reset();
  }
  for (const Edge& e : edges) out.edges.push_back({e.i, e.j, e.n});
  out.reference = reference;
  out.focal = frame.solves_focal ? std::exp(p.back()) : f0;
  out.distortion = options.distortion ? p[problem.free.size() * problem.block] : 0.0;
  out.rms = std::sqrt(points / static_cast<double>(std::max<std::size_t>(correspondences, 1)));
  out.layout = layout;
  return out;
}

namespace {

double starting_focal(std::span<const ImageFeatures> images, std::span<const PairMatch> pairs,
                      const AlignOptions& options) {
  if (options.focal && *options.focal > 1) return *options.focal;
  double longest = 0;
  for (const ImageFeatures& f : images) longest = std::max({longest, static_cast<double>(f.width),
                                                            static_cast<double>(f.height)});
  std::vector<double> estimates;
  for (const PairMatch& p : pairs) {
    const geom::Point ci{static_cast<double>(images[p.i].width) / 2, static_cast<double>(images[p.i].height) / 2};
    const geom::Point cj{static_cast<double>(images[p.j].width) / 2, static_cast<double>(images[p.j].height) / 2};
    const auto f = focal_from_homography(p.motion, ci, cj);
    if (f && std::isfinite(*f) && *f > 0.2 * longest && *f < 20 * longest) estimates.push_back(*f);
  }
  if (estimates.empty()) return longest;
  std::sort(estimates.begin(), estimates.end(), [](double a, double b) { return photo_util::total_less(a, b); });
  return estimates[estimates.size() / 2];
}

// A perspective layout is kept when no image is shrunk, grown or mirrored too far, none reaches
// behind the camera, and a wide result does not exceed a 110° field of view. Images laid as shifts
// have no field of view to exceed: a row of scans or crops is flat however long it is, and a
// cylinder would bend it.
bool perspective_acceptable(const Alignment& a, std::span<const ImageFeatures> images) {
  double min_u = std::numeric_limits<double>::infinity(), max_u = -min_u;
  double widest = 0;
  bool shifts = true;
  for (const ImageFeatures& f : images) widest = std::max(widest, static_cast<double>(f.width));
  for (std::size_t k = 0; k < images.size(); ++k) {
    if (!a.placements[k]) continue;
    const Placement& pl = *a.placements[k];
    const auto& m = pl.h.h;
    shifts = shifts && m[0] == m[8] && m[4] == m[8] && m[1] == 0 && m[3] == 0 && m[6] == 0 && m[7] == 0;
    const double w = static_cast<double>(images[k].width), h = static_cast<double>(images[k].height);
    const geom::Point corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    geom::Point mapped[4];
    for (int c = 0; c < 4; ++c) {
      mapped[c] = pl.forward(corners[c]);
      const geom::Point q = pl.project(corners[c]);
      if (!(pl.h.h[6] * q.x + pl.h.h[7] * q.y + pl.h.h[8] > 0)) return false;
      min_u = std::min(min_u, mapped[c].x);
      max_u = std::max(max_u, mapped[c].x);
    }
    double twice = 0;
    for (int c = 0; c < 4; ++c) twice += mapped[c].x * mapped[(c + 1) % 4].y - mapped[(c + 1) % 4].x * mapped[c].y;
    const double ratio = twice / 2 / (w * h);
    if (!std::isfinite(ratio) || ratio < 0.3 || ratio > 3) return false;
  }
  const double extent = max_u - min_u;
  if (!shifts && extent > 1.1 * widest && 2 * std::atan(extent / 2 / a.focal) > 1.9198621771937625) return false;
  return true;
}

}  // namespace

std::optional<Alignment> align(std::span<const ImageFeatures> images, std::span<const PairMatch> pairs,
                               const AlignOptions& options, std::span<const GreyImage> pictures) {
  if (pairs.empty() || images.size() < 2) return std::nullopt;
  const double f0 = starting_focal(images, pairs, options);
  if (options.layout != Layout::Auto) return align_layout(images, pairs, options, options.layout, f0, pictures);
  if (auto p = align_layout(images, pairs, options, Layout::Perspective, f0, pictures);
      p && perspective_acceptable(*p, images))
    return p;
  auto c = align_layout(images, pairs, options, Layout::Cylindrical, f0);
  if (!c) return std::nullopt;
  double top = std::numeric_limits<double>::infinity(), bottom = -top;
  for (std::size_t k = 0; k < images.size(); ++k) {
    if (!c->placements[k]) continue;
    const auto box = c->placements[k]->bounds(static_cast<double>(images[k].width),
                                              static_cast<double>(images[k].height));
    top = std::min(top, box[1]);
    bottom = std::max(bottom, box[3]);
  }
  if ((bottom - top) / c->focal > 1.4) return align_layout(images, pairs, options, Layout::Spherical, f0);
  return c;
}

}  // namespace ostrel::algo::panorama

// The as-rigid-as-possible solver of Puppet Warp: cotangent-weighted edges, pins as soft
// constraints folded into one symmetric positive definite matrix, factored once; each iteration fits
// one rotation (and a scale, by mode) per triangle and solves for all positions.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "ostrel/algo/puppet.hpp"

namespace ostrel::algo::puppet {
namespace {

using geom::Point;

// Radians per degree, for the pin rotations that solve() receives in degrees.
constexpr double DEG = 0.017453292519943295;

// One triangle edge between vertices i and j, with w half the cotangent of the angle facing it.
struct Edge {
  std::size_t i, j;
  double w;
};

// Pairs each corner's weight with the edge opposite that corner, so w[0] goes to t[1]–t[2]. An
// edge shared by two triangles turns up once from each, and its two half weights add up in the
// matrix and in the right-hand side.
std::array<Edge, 3> edges_of(const std::array<std::size_t, 3>& t, const std::array<double, 3>& w) {
  return {Edge{t[1], t[2], w[0]}, Edge{t[2], t[0], w[1]}, Edge{t[0], t[1], w[2]}};
}

// Row-major 2 × 2 matrix that turns by theta radians and scales by k; theta = π/2 with k = 1 sends
// (1, 0) to (0, 1).
PuppetSolver::Rotation turn(double theta, double k) {
  const double c = std::cos(theta), s = std::sin(theta);
  return {k * c, -k * s, k * s, k * c};
}

double dist2(const Point& a, const Point& b) {
  return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

// Finds the representative of v's set, halving the path on the way, so `parent` changes even
// during a lookup.
std::size_t root(std::vector<std::size_t>& parent, std::size_t v) {
  while (parent[v] != v) {
    parent[v] = parent[parent[v]];
    v = parent[v];
  }
  return v;
}

}  // namespace

// Does the work that depends only on the rest mesh and the pins' rest positions, so that solve()
// can be called for many targets without factoring again. Moving a pin's rest position, or
// changing the number of pins, needs a new solver.
PuppetSolver::PuppetSolver(PuppetMesh mesh, std::span<const Point> pins, const std::vector<bool>& rotates)
    : mesh_(std::move(mesh)) {
  const auto& p = mesh_.vertices;
  const auto& tris = mesh_.triangles;
  const std::size_t n = p.size();
  cot_.reserve(tris.size());
  for (const auto& t : tris) {
    const Point &A = p[t[0]], &B = p[t[1]], &C = p[t[2]];
    const double area2 = std::abs((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x));
    // A degenerate triangle gets zero weights instead of a division by almost zero; the entry is
    // still pushed because cot_ is indexed in step with the triangles.
    if (area2 < 1e-12) {
      cot_.push_back({0, 0, 0});
      continue;
    }
    // Dot product over cross product is the cotangent at `at`. For the triangle (0,0), (1,0),
    // (0,1), area2 is 1 and the three results are 0, 0.5 and 0.5.
    const auto half_cot = [&](const Point& at, const Point& u, const Point& v) {
      return ((u.x - at.x) * (v.x - at.x) + (u.y - at.y) * (v.y - at.y)) / area2 * 0.5;
    };
    cot_.push_back({half_cot(A, B, C), half_cot(B, C, A), half_cot(C, A, B)});
  }
  // The nearest-vertex search below needs at least one vertex; solve() returns early for an empty
  // mesh as well.
  if (n == 0) return;

  for (const Point& s : pins) {
    std::optional<Binding> bound;
    for (const auto& t : tris) {
      const Point &A = p[t[0]], &B = p[t[1]], &C = p[t[2]];
      const double det = (B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x);
      if (std::abs(det) < 1e-12) continue;
      const double lb = ((s.x - A.x) * (C.y - A.y) - (s.y - A.y) * (C.x - A.x)) / det;
      const double lc = ((s.y - A.y) * (B.x - A.x) - (s.x - A.x) * (B.y - A.y)) / det;
      const double la = 1 - lb - lc;
      // The small negative tolerance keeps a pin lying on an edge or a vertex from being missed
      // through rounding; the first triangle that holds it wins.
      if (la >= -1e-9 && lb >= -1e-9 && lc >= -1e-9) {
        bound = Binding{t, {la, lb, lc}};
        break;
      }
    }
    // A pin outside the mesh holds its nearest vertex. Repeating the index with weights 1, 0, 0
    // lets later loops treat it like any other binding.
    if (!bound) {
      std::size_t best = 0;
      for (std::size_t v = 1; v < n; ++v) {
        if (dist2(p[v], s) < dist2(p[best], s)) best = v;
      }
      bound = Binding{{best, best, best}, {1, 0, 0}};
    }
    bindings_.push_back(*bound);
  }

  // Vertices joined by triangles are merged into sets, one per connected piece of the mesh; a
  // vertex in no triangle is a piece of its own.
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (const auto& t : tris) {
    const std::size_t a = root(parent, t[0]);
    parent[root(parent, t[1])] = a;
    parent[root(parent, t[2])] = a;
  }
  std::vector<bool> pinned(n, false);
  for (const Binding& b : bindings_) {
    for (std::size_t v : b.v) pinned[root(parent, v)] = true;
  }
  // A piece without pins could slide freely, which would make the matrix singular, so each of its
  // vertices is tied to its rest position.
  anchored_.resize(n);
  for (std::size_t v = 0; v < n; ++v) anchored_[v] = !pinned[root(parent, v)];

  pin_triangles_.resize(bindings_.size());
  for (std::size_t i = 0; i < bindings_.size(); ++i) {
    if (i >= rotates.size() || !rotates[i]) continue;
    const Binding& b = bindings_[i];
    // The pin's rotation is imposed on the triangles around the bound corner nearest to it. Pins
    // not flagged in `rotates` keep an empty list, so local() forces nothing for them.
    std::size_t corner = b.v[0];
    if (dist2(p[b.v[1]], pins[i]) < dist2(p[corner], pins[i])) corner = b.v[1];
    if (dist2(p[b.v[2]], pins[i]) < dist2(p[corner], pins[i])) corner = b.v[2];
    for (std::size_t t = 0; t < tris.size(); ++t) {
      if (tris[t][0] == corner || tris[t][1] == corner || tris[t][2] == corner)
        pin_triangles_[i].push_back(t);
    }
  }

  // Duplicate positions are expected here: from_triplets() sums them, which is how neighbouring
  // triangles and pins accumulate.
  std::vector<Csr::Triplet> triplets;
  triplets.reserve(tris.size() * 12 + bindings_.size() * 9 + n);
  double total = 0;
  for (std::size_t t = 0; t < tris.size(); ++t) {
    for (const Edge& e : edges_of(tris[t], cot_[t])) {
      triplets.emplace_back(e.i, e.i, e.w);
      triplets.emplace_back(e.j, e.j, e.w);
      triplets.emplace_back(e.i, e.j, -e.w);
      triplets.emplace_back(e.j, e.i, -e.w);
      total += 2 * e.w;
    }
  }
  // Scales the constraint weight to the mean diagonal of the edge part, so pins dominate at any
  // mesh density: a mean of 4 gives 40000, and the floor is 10000.
  lambda_ = std::max(total / double(std::max<std::size_t>(n, 1)), 1.0) * 10000;
  // The normal-equation term of λ·|Σ w·x − target|²; right_hand_side() adds the matching
  // λ·w·target, so the two must change together.
  for (const Binding& b : bindings_) {
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) triplets.emplace_back(b.v[i], b.v[j], lambda_ * b.w[i] * b.w[j]);
    }
  }
  for (std::size_t v = 0; v < n; ++v) {
    if (anchored_[v]) triplets.emplace_back(v, v, lambda_);
  }
  system_ = Csr::from_triplets(n, std::move(triplets));
  factor_ = BandChol::factor(system_);
}

// Fits each triangle's motion from the rest mesh to x in closed form: cc and cs sum the weighted
// dot and cross products of its edges, and their angle is the best rotation. A rest edge (1, 0)
// now at (0, 2) with weight 0.5 gives cc = 0, cs = 1, q = 0.5, so 90 degrees.
std::vector<PuppetSolver::Rotation> PuppetSolver::local(
    std::span<const Point> x, PuppetMode mode, std::span<const std::optional<double>> rotations) const {
  const auto& p = mesh_.vertices;
  std::vector<Rotation> out;
  out.reserve(mesh_.triangles.size());
  for (std::size_t t = 0; t < mesh_.triangles.size(); ++t) {
    double cc = 0, cs = 0, q = 0;
    for (const Edge& e : edges_of(mesh_.triangles[t], cot_[t])) {
      const double rx = p[e.i].x - p[e.j].x, ry = p[e.i].y - p[e.j].y;
      const double dx = x[e.i].x - x[e.j].x, dy = x[e.i].y - x[e.j].y;
      cc += e.w * (rx * dx + ry * dy);
      cs += e.w * (rx * dy - ry * dx);
      q += e.w * (rx * rx + ry * ry);
    }
    const double theta = std::atan2(cs, cc);
    double k = 1;
    // Distort takes the full least-squares scale and Normal its square root, halfway to rigid in
    // ratio; other modes keep 1. In the example above these are 2 and about 1.41.
    if (mode == PuppetMode::Normal) k = std::sqrt(std::hypot(cc, cs) / std::max(q, 1e-12));
    if (mode == PuppetMode::Distort) k = std::hypot(cc, cs) / std::max(q, 1e-12);
    // A triangle with zero weights or collapsed edges has no usable scale and falls back to 1.
    if (!(std::isfinite(k) && k > 0)) k = 1;
    out.push_back(turn(theta, k));
  }
  // Runs after the fit so that a pin's own rotation replaces it, without scale in any mode; where
  // two pins share a triangle, the later one wins.
  for (std::size_t i = 0; i < pin_triangles_.size() && i < rotations.size(); ++i) {
    if (!rotations[i]) continue;
    for (std::size_t t : pin_triangles_[i]) out[t] = turn(*rotations[i] * std::numbers::pi / 180, 1);
  }
  return out;
}

// Each edge asks for its rest vector turned by its triangle's matrix, added at one end and
// subtracted at the other, mirroring the signs in the matrix.
std::pair<std::vector<double>, std::vector<double>> PuppetSolver::right_hand_side(
    std::span<const Rotation> rot, std::span<const Point> targets) const {
  const auto& p = mesh_.vertices;
  const std::size_t n = p.size();
  std::vector<double> bx(n, 0.0), by(n, 0.0);
  for (std::size_t t = 0; t < mesh_.triangles.size(); ++t) {
    const Rotation& r = rot[t];
    for (const Edge& e : edges_of(mesh_.triangles[t], cot_[t])) {
      const double ux = p[e.i].x - p[e.j].x, uy = p[e.i].y - p[e.j].y;
      const double ex = r[0] * ux + r[1] * uy, ey = r[2] * ux + r[3] * uy;
      bx[e.i] += e.w * ex;
      by[e.i] += e.w * ey;
      bx[e.j] -= e.w * ex;
      by[e.j] -= e.w * ey;
    }
  }
  for (std::size_t k = 0; k < std::min(targets.size(), bindings_.size()); ++k) {
    const Binding& b = bindings_[k];
    for (std::size_t m = 0; m < 3; ++m) {
      bx[b.v[m]] += lambda_ * b.w[m] * targets[k].x;
      by[b.v[m]] += lambda_ * b.w[m] * targets[k].y;
    }
  }
  // The counterpart of the anchors' diagonal entries: together they pull these vertices to their
  // rest positions.
  for (std::size_t v = 0; v < n; ++v) {
    if (!anchored_[v]) continue;
    bx[v] += lambda_ * p[v].x;
    by[v] += lambda_ * p[v].y;
  }
  return {std::move(bx), std::move(by)};
}

// Solves for x and y separately, since both share one matrix. With a factor, the old positions
// matter only through `rot`.
void PuppetSolver::global(std::span<const Rotation> rot, std::span<const Point> targets,
                          std::vector<Point>& x) const {
  const std::size_t n = mesh_.vertices.size();
  const auto [bx, by] = right_hand_side(rot, targets);
  std::vector<double> sx, sy;
  if (factor_) {
    sx = factor_->solve(bx);
    sy = factor_->solve(by);
  } else {
    // Without a factor the iterative solver starts from the current positions, which are close to
    // the answer in later rounds.
    sx.resize(n);
    sy.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
      sx[v] = x[v].x;
      sy[v] = x[v].y;
    }
    system_.solve(bx, sx);
    system_.solve(by, sy);
  }
  for (std::size_t v = 0; v < n; ++v) x[v] = {sx[v], sy[v]};
}

// Alternates local and global steps from the rest mesh. Even with zero iterations one global step
// runs, so the pins still act.
std::vector<Point> PuppetSolver::solve(std::span<const Point> targets,
                                       std::span<const std::optional<double>> rotations, PuppetMode mode,
                                       std::size_t iterations) const {
  const auto& p = mesh_.vertices;
  if (p.empty()) return {};
  std::vector<Point> x = p;
  struct Seed {
    Point at;
    double theta;
  };
  // Given rotations are spread over the mesh as a first guess, from each pin's bound rest
  // position.
  std::vector<Seed> seeds;
  for (std::size_t i = 0; i < std::min(bindings_.size(), rotations.size()); ++i) {
    if (!rotations[i]) continue;
    const Binding& b = bindings_[i];
    Point at;
    for (std::size_t m = 0; m < 3; ++m) {
      at.x += b.w[m] * p[b.v[m]].x;
      at.y += b.w[m] * p[b.v[m]].y;
    }
    seeds.push_back({at, *rotations[i] * DEG});
  }
  std::vector<Rotation> initial;
  initial.reserve(mesh_.triangles.size());
  for (const auto& t : mesh_.triangles) {
    if (seeds.empty()) {
      initial.push_back({1, 0, 0, 1});
      continue;
    }
    const Point c{(p[t[0]].x + p[t[1]].x + p[t[2]].x) / 3, (p[t[0]].y + p[t[1]].y + p[t[2]].y) / 3};
    double num = 0, den = 0;
    for (const Seed& s : seeds) {
      // Inverse-square falloff; the 1 keeps the weight finite at distance zero. Pins of 30° at
      // distance 0 and 90° at distance 3 weigh 1 and 0.1, giving about 35.5°.
      const double w = 1 / (dist2(s.at, c) + 1);
      num += w * s.theta;
      den += w;
    }
    initial.push_back(turn(num / den, 1));
  }
  global(initial, targets, x);
  for (std::size_t it = 0; it < iterations; ++it) global(local(x, mode, rotations), targets, x);
  return x;
}

// Returns triangle indices by ascending depth, each triangle taking the depth of the pin nearest
// its rest centroid.
std::vector<std::size_t> PuppetSolver::draw_order(std::span<const std::int32_t> depths,
                                                  std::span<const Point> pins) const {
  const auto& tris = mesh_.triangles;
  std::vector<std::size_t> order(tris.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (pins.empty() || std::ranges::none_of(depths, [](std::int32_t d) { return d != 0; })) return order;
  const auto& p = mesh_.vertices;
  std::vector<std::int32_t> key(tris.size());
  for (std::size_t t = 0; t < tris.size(); ++t) {
    const Point c{(p[tris[t][0]].x + p[tris[t][1]].x + p[tris[t][2]].x) / 3,
                  (p[tris[t][0]].y + p[tris[t][1]].y + p[tris[t][2]].y) / 3};
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < pins.size(); ++i) {
      if (dist2(pins[i], c) < dist2(pins[nearest], c)) nearest = i;
    }
    // Pins beyond the end of `depths` count as depth 0.
    key[t] = nearest < depths.size() ? depths[nearest] : 0;
  }
  // Stability keeps mesh order among equal depths: keys 2, 0, 2, −1 give 3, 1, 0, 2.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return key[a] < key[b]; });
  return order;
}

}  // namespace ostrel::algo::puppet

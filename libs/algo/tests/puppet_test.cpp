// Puppet Warp: its records, the content field and distance transform, the triangulator, the linear
// solvers against dense references, the mesh, the solver's deformations and the renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "filters/support.hpp"
#include "ostrel/algo/puppet.hpp"
#include "ostrel/algo/puppet/delaunay.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::puppet {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using geom::Point;
using geom::Rect;

const PixelFormat RGB8{ColorMode::Rgb, SampleType::U8, false};

raster::Surface opaque(const Rect& r, PixelFormat f = test::kRgba8) {
  raster::Surface s(f);
  const float px[4] = {0.2f, 0.6f, 0.9f, 1};
  // The span takes as many leading values as the format has channels: three for RGB, or four with
  // alpha 1. A format with more than four channels would read past the array.
  s.fill_rect(r, std::span<const float>(px, f.channels()));
  return s;
}

// Gaussian elimination with partial pivoting, the reference the solvers are held to.
std::vector<double> dense_solve(std::vector<double> a, std::vector<double> b) {
  // Both arguments are copies, so elimination can overwrite them while the caller keeps the
  // originals. The matrix is stored row by row and must not be singular.
  const std::size_t n = b.size();
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::abs(a[r * n + c]) > std::abs(a[p * n + c])) p = r;
    }
    for (std::size_t k = 0; k < n; ++k) std::swap(a[c * n + k], a[p * n + k]);
    std::swap(b[c], b[p]);
    // Only the rows below the pivot are cleared, leaving an upper triangle for the back
    // substitution that follows.
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = a[r * n + c] / a[c * n + c];
      for (std::size_t k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n);
  // The test reads r before decrementing it, so the body sees n - 1 down to 0 and the unsigned
  // counter ends the loop without an extra pass.
  for (std::size_t r = n; r-- > 0;) {
    double s = b[r];
    for (std::size_t k = r + 1; k < n; ++k) s -= a[r * n + k] * x[k];
    x[r] = s / a[r * n + r];
  }
  return x;
}

TEST(PuppetRecords, KeywordsAndPins) {
  EXPECT_EQ(parse_mode("Rigid"), PuppetMode::Rigid);
  EXPECT_EQ(parse_mode("DISTORT"), PuppetMode::Distort);
  // Case is ignored but spaces are not trimmed, so a leading blank makes the word unknown. In the
  // same way "MorePoints" is a density and "fewer points" is not.
  EXPECT_EQ(parse_mode(" normal"), std::nullopt);
  EXPECT_EQ(parse_density("NORMAL"), PuppetDensity::Normal);
  EXPECT_EQ(parse_density("MorePoints"), PuppetDensity::More);
  EXPECT_EQ(parse_density("most"), std::nullopt);
  EXPECT_EQ(parse_density("fewer points"), std::nullopt);
  EXPECT_EQ(parse_density(""), std::nullopt);

  const auto read = [](const char* text) {
    return base::json::read<PuppetPin>(base::json::Value::parse(text));
  };
  // In array form the last two of the four fields may be left out: the pin then has no rotation
  // and depth 0.
  const auto pair = read("[[1,2],[3,4]]");
  ASSERT_TRUE(pair);
  EXPECT_FALSE(pair->rotate);
  EXPECT_EQ(pair->depth, 0);
  // A null rotation reads as none, and the unknown key is ignored.
  const auto extra = read(R"({"src":[1,2],"dst":[3,4],"rotate":null,"pinned":true})");
  ASSERT_TRUE(extra);
  EXPECT_FALSE(extra->rotate);
  struct Bad {
    const char* text;
    const char* part;
  };
  // Null is refused for depth although rotate accepts it. Arrays need two to four elements, so one
  // is too short and five too long; the expected fragments tell these failures apart.
  const Bad bad[] = {{R"({"src":[1,2]})", "missing field `dst`"},
                     {R"({"src":[1,2],"dst":[1,2],"rotate":"90"})", "invalid type"},
                     {R"({"src":[1,2],"dst":[1,2],"depth":null})", "invalid type"},
                     {"[[1,2]]", "struct PuppetPin with 4 elements"},
                     {"[[1,2],[1,2],0,0,0]", "fewer elements"},
                     {"7", "struct PuppetPin"}};
  for (const Bad& b : bad) {
    const auto r = read(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().message().find(b.part), std::string::npos) << b.text << ": " << r.error().message();
  }
}

TEST(PuppetField, GridSizeThresholdAndSignedDistance) {
  const Field f = Field::make(opaque({10, 20, 110, 70}, RGB8), {10, 20, 110, 70}, 2);
  // At step 1 the grid has a margin of 4 cells on each side: 10 - 4 = 6 for the origin, 100 + 8 =
  // 108 columns and 50 + 8 = 58 rows.
  EXPECT_EQ(f.step, 1);
  EXPECT_EQ(f.cols, 108u);
  EXPECT_EQ(f.rows, 58u);
  EXPECT_EQ(f.origin_x, 6);
  std::size_t set = 0;
  for (std::uint8_t c : f.cells) set += c;
  // Cells hold 0 or 1, so their sum counts the marked ones. It equals the layer's own area, which
  // shows that the expansion of 2 enlarges the grid but marks no additional cells.
  EXPECT_EQ(set, 100u * 50u);

  // Alpha exactly 0.05 does not mark its cell (the threshold is tested on the stored 32-bit float).
  raster::Surface faint(test::kRgbaF32);
  const float at[4] = {1, 1, 1, 0.05f}, above[4] = {1, 1, 1, 0.0501f};
  faint.fill_rect({0, 0, 1, 1}, at);
  faint.fill_rect({2, 0, 3, 1}, above);
  const Field g = Field::make(faint, {0, 0, 3, 1}, 0);
  // The origin may lie left of or above the layer, so the offset is computed with signed numbers
  // before it is cast to an index.
  const auto cell = [&](std::int32_t x) {
    return g.cells[std::size_t(0 - g.origin_y) * g.cols + std::size_t(x - g.origin_x)];
  };
  EXPECT_EQ(cell(0), 0);
  EXPECT_EQ(cell(2), 1);

  Field one;
  one.cols = one.rows = 5;
  one.step = 3;
  one.cells.assign(25, 0);
  one.cells[12] = 1;
  const std::vector<float> sd = one.signed_distance();
  // The distance to the nearest cell of the other kind is reduced by half a cell and scaled by the
  // step, which puts zero on the border between cells. The centre gives -(1 - 0.5) × 3 = -1.5, its
  // side neighbour +1.5, and its diagonal neighbour (1.414 - 0.5) × 3, about 2.74.
  EXPECT_FLOAT_EQ(sd[12], -1.5f);
  EXPECT_FLOAT_EQ(sd[7], 1.5f);
  EXPECT_FLOAT_EQ(sd[6], float((std::sqrt(2.0) - 0.5) * 3));
  one.cells[12] = 0;
  // With no cell marked the squared distance keeps its starting value of 1e20, whose root is 1e10,
  // so an empty field reads as far outside instead of failing.
  EXPECT_FLOAT_EQ(one.signed_distance()[0], float((1e10 - 0.5) * 3));
}

TEST(PuppetField, DistanceTransformMatchesBruteForce) {
  std::mt19937 rng(5);
  const std::size_t cols = 23, rows = 17;
  std::vector<std::uint8_t> cells(cols * rows);
  for (auto& c : cells) c = rng() % 7 == 0;
  // The second argument selects the cell value to which distances are measured, here the marked
  // cells.
  const std::vector<double> d = edt(cells, 1, cols, rows);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    double best = 1e20;
    for (std::size_t j = 0; j < cells.size(); ++j) {
      if (!cells[j]) continue;
      const double dx = double(i % cols) - double(j % cols), dy = double(i / cols) - double(j / cols);
      best = std::min(best, dx * dx + dy * dy);
    }
    // Squared distances between cells are small whole numbers, which a double holds exactly, so
    // equality needs no tolerance.
    EXPECT_EQ(d[i], best) << i;
  }
}

TEST(PuppetDelaunay, StaysADelaunayTriangulation) {
  Delaunay dt({-1000, -500}, {1000, -500}, {0, 1000});
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 100);
  std::vector<std::size_t> inserted;
  for (int i = 0; i < 300; ++i) {
    // Rounding to whole coordinates makes repeated points, collinear points and points on a common
    // circle likely. A repeated point still reports success, with the index of the vertex already
    // there.
    const auto [ok, index] = dt.insert({std::round(u(rng)), std::round(u(rng))});
    ASSERT_TRUE(ok);
    inserted.push_back(index);
  }
  // A point on an existing vertex (within 1e-6) is that vertex; one outside the super-triangle none.
  const Point there = dt.points()[inserted[10]];
  EXPECT_EQ(dt.insert({there.x + 5e-7, there.y}).second, inserted[10]);
  const std::size_t count = dt.points().size();
  // A refused point returns false with the current number of points, the index a new vertex would
  // have received.
  EXPECT_EQ(dt.insert({5000, 5000}), (std::pair<bool, std::size_t>{false, count}));

  const auto& pts = dt.points();
  for (std::size_t t = 0; t < dt.tris().size(); ++t) {
    const DTri& tri = dt.tris()[t];
    // Replaced triangles remain in the list with alive cleared, so indices stay valid; code that
    // walks the list must skip them.
    if (!tri.alive) continue;
    const Point &A = pts[tri.v[0]], &B = pts[tri.v[1]], &C = pts[tri.v[2]];
    // A positive cross product means one common winding, clockwise on screen with y down. The sign
    // of the circumcircle test below depends on it.
    EXPECT_GT((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x), 0);
    for (std::size_t e = 0; e < 3; ++e) {
      if (tri.nbr[e] == NONE) continue;
      const DTri& n = dt.tris()[tri.nbr[e]];
      ASSERT_TRUE(n.alive);
      // Neighbour e lies across the edge opposite vertex e, so both triangles must contain the
      // other two vertices exactly once. NONE marks an edge without a neighbour, as on the outer
      // rim.
      const std::size_t a = tri.v[(e + 1) % 3], b = tri.v[(e + 2) % 3];
      const bool shares = std::ranges::count(n.v, a) == 1 && std::ranges::count(n.v, b) == 1;
      EXPECT_TRUE(shares) << t << " " << e;
    }
    // No inserted point lies strictly inside the circumcircle.
    for (std::size_t p = 3; p < pts.size(); ++p) {
      // Indices 0 to 2 are the corners of the super-triangle, so the check starts at 3.
      // Coordinates are taken relative to p, and the determinant is positive when p lies inside
      // the circle. A corner of the triangle itself, or a point exactly on the circle, gives 0 and
      // passes.
      const double ax = A.x - pts[p].x, ay = A.y - pts[p].y, bx = B.x - pts[p].x, by = B.y - pts[p].y;
      const double cx = C.x - pts[p].x, cy = C.y - pts[p].y;
      const double det = (ax * by - ay * bx) * (cx * cx + cy * cy) +
                         (ax * ax + ay * ay) * (bx * cy - by * cx) -
                         (bx * bx + by * by) * (ax * cy - ay * cx);
      EXPECT_LE(det, 1e-6 * (1 + std::abs(det))) << t << " " << p;
    }
  }
}

TEST(PuppetSolvers, BandAndIterativeSolversMatchDense) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  const std::size_t n = 40;
  // A symmetric, diagonally dominant band matrix of bandwidth 3 with repeated triplets.
  std::vector<Csr::Triplet> triplets;
  std::vector<double> dense(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // j runs to at most i + 3, which sets the bandwidth of 3 expected from the factor.
    for (std::size_t j = i; j < std::min(n, i + 4); ++j) {
      // The diagonal lies between 7 and 9, while a row has at most six other entries, each no
      // larger than 1 in size. The matrix is therefore positive definite, as a Cholesky factor
      // requires.
      const double v = i == j ? 8 + u(rng) : u(rng);
      // Two halves at the same position must be added up by from_triplets; keeping just one of
      // them would give half of v. The mirrored entry is given whole.
      triplets.emplace_back(i, j, v / 2);
      triplets.emplace_back(i, j, v / 2);
      if (i != j) triplets.emplace_back(j, i, v);
      dense[i * n + j] += v;
      if (i != j) dense[j * n + i] += v;
    }
  }
  const Csr m = Csr::from_triplets(n, triplets);
  std::vector<double> b(n);
  for (double& x : b) x = u(rng);
  const std::vector<double> want = dense_solve(dense, b);
  const auto factor = BandChol::factor(m);
  ASSERT_TRUE(factor);
  EXPECT_EQ(factor->bandwidth, 3u);
  const std::vector<double> direct = factor->solve(b);
  // The vector passed to the iterative solver is both its starting guess and its result. Its
  // tolerance is looser than that of the direct factor because it stops at a small residual.
  std::vector<double> iterative(n, 0.0);
  m.solve(b, iterative);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_NEAR(direct[i], want[i], 1e-10);
    EXPECT_NEAR(iterative[i], want[i], 1e-8);
  }
  // Empty rows, negative diagonals and a zero first pivot.
  const Csr odd = Csr::from_triplets(3, {{0, 0, 0.0}, {2, 2, -1.0}, {0, 0, 0.0}});
  // The two zero entries at (0, 0) merge into one stored entry, row 1 stores nothing, and row 2
  // stores one. The running counts are therefore 0, 1, 1, 2.
  EXPECT_EQ(odd.row_ptr, (std::vector<std::size_t>{0, 1, 1, 2}));
  // diag holds 1 where the matrix has a zero, missing or negative diagonal, so these rows can
  // still be divided by it. The factorisation is still refused.
  EXPECT_EQ(odd.diag, (std::vector<double>{1, 1, 1}));
  EXPECT_FALSE(BandChol::factor(odd));
  const Csr tri = Csr::from_triplets(4, {{0, 0, 2.0},
                                         {0, 1, -1.0},
                                         {1, 0, -1.0},
                                         {1, 1, 2.0},
                                         {2, 2, 2.0},
                                         {3, 3, 2.0},
                                         {2, 3, -1.0},
                                         {3, 2, -1.0}});
  // Bandwidth 1 stores two values per row, the diagonal and one neighbour: 4 × 2 = 8.
  EXPECT_EQ(BandChol::factor(tri)->data.size(), 8u);
  std::vector<double> zero(4, 0.0);
  // The right-hand side and the guess are both zero, so the residual is zero from the start. The
  // result must be exact zeros; a NaN from dividing by that residual would fail the comparison.
  tri.solve(std::vector<double>(4, 0.0), zero);
  EXPECT_EQ(zero, std::vector<double>(4, 0.0));
}

TEST(PuppetMesh, FollowsTheContentOutline) {
  const Rect r{50, 40, 250, 140};
  const raster::Surface s = opaque(r, RGB8);
  const PuppetMesh m = build_mesh(s, r, PuppetDensity::Normal, 2);
  EXPECT_DOUBLE_EQ(m.spacing, 10.2);
  ASSERT_FALSE(m.triangles.empty());
  // No vertex may be left outside the triangles, since the mesh would then carry a point that no
  // triangle moves.
  std::vector<bool> used(m.vertices.size(), false);
  for (const auto& t : m.triangles) {
    for (std::size_t v : t) used[v] = true;
    const Point &A = m.vertices[t[0]], &B = m.vertices[t[1]], &C = m.vertices[t[2]];
    EXPECT_GT((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x), 1e-9);
  }
  EXPECT_TRUE(std::ranges::all_of(used, [](bool b) { return b; }));
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  for (const Point& p : m.vertices) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  // The outline lies about two pixels outside the layer's edge.
  EXPECT_NEAR(x0, 48, 0.75);
  // The layer spans x 50 to 250 and y 40 to 140; an expansion of 2 gives 48 to 252 and 38 to 142.
  EXPECT_NEAR(x1, 252, 0.75);
  EXPECT_NEAR(y0, 38, 0.75);
  EXPECT_NEAR(y1, 142, 0.75);
  // The band order ends at the topmost, then leftmost vertex.
  const Point last = m.vertices.back();
  for (const Point& p : m.vertices) EXPECT_TRUE(p.y > last.y || (p.y == last.y && p.x >= last.x));

  const PuppetMesh inside = build_mesh(s, r, PuppetDensity::Normal, -10);
  // A negative expansion shrinks the mesh: the left edge moves from 50 to 60, less the tolerance
  // of 0.75.
  for (const Point& p : inside.vertices) EXPECT_GE(p.x, 59.25);
  // Expansions of 250 and 200 give the same spacing, so the value stops having an effect at 200 or
  // earlier.
  EXPECT_EQ(build_mesh(s, r, PuppetDensity::Normal, 250).spacing,
            build_mesh(s, r, PuppetDensity::Normal, 200).spacing);
  EXPECT_DOUBLE_EQ(build_mesh(opaque({0, 0, 20, 20}), {0, 0, 20, 20}, PuppetDensity::Fewer, 2).spacing, 2);
  // An empty rectangle returns spacing 0, while an empty surface with a real rectangle returns a
  // mesh without triangles.
  EXPECT_EQ(build_mesh(s, {}, PuppetDensity::Normal, 2).spacing, 0);
  EXPECT_TRUE(build_mesh(raster::Surface(test::kRgba8), r, PuppetDensity::Normal, 2).triangles.empty());

  // A ring leaves its hole empty; a one-pixel line is still meshed.
  raster::Surface ring = opaque({0, 0, 120, 120});
  const float none[4] = {0, 0, 0, 0};
  // Painting with alpha 0 erases the middle, leaving a frame 30 px wide.
  ring.fill_rect({30, 30, 90, 90}, none);
  const PuppetMesh holed = build_mesh(ring, {0, 0, 120, 120}, PuppetDensity::More, 2);
  ASSERT_FALSE(holed.triangles.empty());
  for (const auto& t : holed.triangles) {
    const Point c{(holed.vertices[t[0]].x + holed.vertices[t[1]].x + holed.vertices[t[2]].x) / 3,
                  (holed.vertices[t[0]].y + holed.vertices[t[1]].y + holed.vertices[t[2]].y) / 3};
    // The hole spans 30 to 90. Centroids are checked only between 40 and 80, which leaves room for
    // the expansion and for triangles straddling the rim.
    EXPECT_FALSE(c.x > 40 && c.x < 80 && c.y > 40 && c.y < 80) << c.x << " " << c.y;
  }
  EXPECT_FALSE(
      build_mesh(opaque({10, 50, 190, 51}), {10, 50, 190, 51}, PuppetDensity::Normal, 2).triangles.empty());
}

TEST(PuppetSolve, PinsMoveTheirPiecesAsRigidlyAsTheyMay) {
  // Two separate blobs: one pinned and dragged, the other without a pin.
  raster::Surface s = opaque({0, 0, 80, 80});
  // The second blob starts 70 px to the right of the first, too far for an expansion of 2 to join
  // them, so the mesh has two separate pieces.
  s.fill_rect({150, 0, 230, 80}, std::array<float, 4>{1, 1, 1, 1});
  const Rect r{0, 0, 230, 80};
  const PuppetMesh mesh = build_mesh(s, r, PuppetDensity::Normal, 2);
  const std::vector<Point> pins{{40, 40}};
  const PuppetSolver solver(mesh, pins, {false});
  // Triangle shapes constrain only relative positions, so the piece without a pin could lie
  // anywhere. The factorisation must succeed all the same, and that piece must stay at rest.
  EXPECT_TRUE(solver.factored());
  const std::vector<Point> moved = solver.solve(
      std::vector<Point>{{70, 55}}, std::vector<std::optional<double>>{std::nullopt}, PuppetMode::Rigid, 10);
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
    const Point& p = mesh.vertices[v];
    const double dx = moved[v].x - p.x, dy = moved[v].y - p.y;
    if (p.x < 100) {
      // The pin moves from (40, 40) to (70, 55), so its piece shifts by (30, 15) as a whole. The
      // split at x = 100 falls in the gap between the blobs.
      EXPECT_NEAR(dx, 30, 0.05);
      EXPECT_NEAR(dy, 15, 0.05);
    } else {
      EXPECT_NEAR(dx, 0, 1e-6);
      EXPECT_NEAR(dy, 0, 1e-6);
    }
  }
  // No pins: the rest positions.
  const PuppetSolver free(mesh, {}, {});
  const auto rest = free.solve({}, {}, PuppetMode::Normal, 3);
  for (std::size_t v = 0; v < rest.size(); ++v)
    EXPECT_NEAR(std::hypot(rest[v].x - mesh.vertices[v].x, rest[v].y - mesh.vertices[v].y), 0, 1e-6);

  // A pin turned by 90° in place turns its piece about the pin, clockwise on screen.
  const PuppetMesh square = build_mesh(opaque({0, 0, 100, 100}), {0, 0, 100, 100}, PuppetDensity::Normal, 2);
  // The flag marks this pin as one that carries a rotation, and solve supplies its angle in
  // degrees. The flags belong to the solver's construction, while angles may change from call to
  // call.
  const PuppetSolver turner(square, std::vector<Point>{{50, 50}}, {true});
  const auto turned = turner.solve(std::vector<Point>{{50, 50}}, std::vector<std::optional<double>>{90.0},
                                   PuppetMode::Rigid, 20);
  for (std::size_t v = 0; v < square.vertices.size(); ++v) {
    const Point& p = square.vertices[v];
    // With y pointing down, (100, 50) goes to (50, 100): the right side turns to the bottom.
    EXPECT_NEAR(turned[v].x, 50 - (p.y - 50), 0.5) << v;
    EXPECT_NEAR(turned[v].y, 50 + (p.x - 50), 0.5) << v;
  }

  // Two pins pulled apart: rigid keeps the triangles' size better than distort.
  const std::vector<Point> two{{10, 50}, {90, 50}};
  // The pins were 80 px apart and are now 160, so the piece must either stretch or keep its
  // triangles' size away from the pins.
  const std::vector<Point> apart{{10, 50}, {170, 50}};
  const PuppetSolver stretch(square, two, {false, false});
  const auto area = [&](const std::vector<Point>& x) {
    double a = 0;
    for (const auto& t : square.triangles) {
      // The cross product is twice a triangle's area, which does not matter because the sums are
      // compared only with each other. The absolute value keeps a flipped triangle from cancelling
      // another.
      a += std::abs((x[t[1]].x - x[t[0]].x) * (x[t[2]].y - x[t[0]].y) -
                    (x[t[1]].y - x[t[0]].y) * (x[t[2]].x - x[t[0]].x));
    }
    return a;
  };
  const std::vector<std::optional<double>> unturned(2);
  const double rigid = area(stretch.solve(apart, unturned, PuppetMode::Rigid, 30));
  const double normal = area(stretch.solve(apart, unturned, PuppetMode::Normal, 30));
  const double distort = area(stretch.solve(apart, unturned, PuppetMode::Distort, 30));
  // The order of the modes is what counts: rigid adds the least area and distort the most.
  EXPECT_LT(rigid, normal);
  EXPECT_LT(normal, distort);

  // One global step matches a dense solve of the same system on a small mesh.
  const PuppetMesh small = build_mesh(opaque({0, 0, 30, 20}), {0, 0, 30, 20}, PuppetDensity::Fewer, 2);
  const PuppetSolver s1(small, std::vector<Point>{{5, 5}, {25, 15}}, {false, false});
  ASSERT_TRUE(s1.factored());
  const std::vector<Point> targets{{0, 5}, {35, 18}};
  // The same matrix is used for each triangle and is not a true rotation, as 0.81 + 0.01 = 0.82.
  // That is enough here: the comparison tests one linear solve, whatever matrices enter the
  // right-hand side.
  std::vector<PuppetSolver::Rotation> rotations(small.triangles.size(), {0.9, -0.1, 0.1, 0.9});
  std::vector<Point> x = small.vertices;
  s1.global(rotations, targets, x);
  const std::size_t n = small.vertices.size();
  const Csr& m = s1.system();
  std::vector<double> dense(n * n, 0.0);
  for (std::size_t r = 0; r < n; ++r) {
    // Each position is stored once in a row, so plain assignment rebuilds the full matrix from the
    // compressed rows.
    for (std::size_t k = m.row_ptr[r]; k < m.row_ptr[r + 1]; ++k) dense[r * n + m.col_idx[k]] = m.values[k];
  }
  const auto [bx, by] = s1.right_hand_side(rotations, targets);
  // x and y share one matrix and differ only in the right-hand side, so they are solved
  // separately.
  const std::vector<double> wx = dense_solve(dense, bx), wy = dense_solve(dense, by);
  for (std::size_t v = 0; v < n; ++v) {
    EXPECT_NEAR(x[v].x, wx[v], 1e-8);
    EXPECT_NEAR(x[v].y, wy[v], 1e-8);
  }
}

TEST(PuppetRender, RefusalMaskAndOrder) {
  const Rect r{0, 0, 100, 60};
  const raster::Surface s = opaque(r);
  PuppetParams p;
  // One pin stays while the other moves by 100000 in both directions. The piece between them would
  // be stretched over that distance, and the warp returns no result.
  p.pins = {PuppetPin{{20, 30}, {20, 30}}, PuppetPin{{80, 30}, {100080, 100030}}};
  EXPECT_FALSE(puppet_warp_with_mask(s, r, p, transform::Interp::Bicubic, nullptr));
  p.pins = {PuppetPin{{20, 30}, {100020, 100030}}};
  // A single pin dragged as far only moves its piece, without reaching the limit.
  const auto far = puppet_warp_with_mask(s, r, p, transform::Interp::Nearest, nullptr);
  ASSERT_TRUE(far);
  // The whole piece shifts by 100000, so its left edge lands near x = 100000; the bound leaves
  // room for the edge.
  EXPECT_GT(far->pixels.content_bounds().x0, 99000);

  // A reveal-all mask: the area the content left shows the background, the moved content's mask
  // values land at the destination, elsewhere the mask stays.
  raster::Surface mask = raster::Surface::with_default(
      PixelFormat{ColorMode::Grayscale, SampleType::U8, false}, std::array<float, 1>{1});
  // Inside the layer the mask is 0.2 and elsewhere its default 1, so a sample shows which area it
  // came from.
  const float dark[1] = {0.2f};
  mask.fill_rect(r, dark);
  // The drag of 200 px takes the layer from x 0 to 100 to x 200 to 300, with no overlap between
  // old and new places.
  p.pins = {PuppetPin{{50, 30}, {250, 30}}};
  const auto moved = puppet_warp_with_mask(s, r, p, transform::Interp::Nearest, &mask);
  ASSERT_TRUE(moved && moved->mask);
  std::vector<float> v(1);
  moved->mask->read_pixel(50, 30, v);
  // (50, 30) was vacated and reads the default again. (250, 30) carries the 0.2 from (50, 30),
  // within one 8-bit step, and (50, 300) lies outside both places.
  EXPECT_EQ(v[0], 1.0f);
  moved->mask->read_pixel(250, 30, v);
  EXPECT_NEAR(v[0], 0.2f, 1.0f / 255);
  moved->mask->read_pixel(50, 300, v);
  EXPECT_EQ(v[0], 1.0f);
  // A layer without alpha gains it and is transparent beyond the moved mesh.
  const auto no_alpha = puppet_warp_with_mask(opaque(r, RGB8), r, p, transform::Interp::Bilinear, nullptr);
  ASSERT_TRUE(no_alpha);
  // The source has three channels, but the result needs alpha to show the vacated area: (20, 30)
  // reads 0 and (250, 30) reads 1.
  EXPECT_TRUE(no_alpha->pixels.format().alpha);
  std::vector<float> px(4);
  no_alpha->pixels.read_pixel(20, 30, px);
  EXPECT_EQ(px[3], 0.0f);
  no_alpha->pixels.read_pixel(250, 30, px);
  EXPECT_EQ(px[3], 1.0f);

  // Depths: triangles near the deeper pin come last.
  const PuppetMesh mesh = build_mesh(s, r, PuppetDensity::Normal, 2);
  const PuppetSolver solver(mesh, std::vector<Point>{{10, 30}, {90, 30}}, {false, false});
  const auto flat =
      solver.draw_order(std::vector<std::int32_t>{0, 0}, std::vector<Point>{{10, 30}, {90, 30}});
  // With equal depths the triangles keep their mesh order, so overlaps are drawn the same way each
  // time.
  for (std::size_t i = 0; i < flat.size(); ++i) EXPECT_EQ(flat[i], i);
  const auto deep =
      solver.draw_order(std::vector<std::int32_t>{5, 0}, std::vector<Point>{{10, 30}, {90, 30}});
  const auto& t = mesh.triangles[deep.back()];
  // The pin at x = 10 has depth 5, so the triangle drawn last must have its centre in the left
  // half.
  EXPECT_LT((mesh.vertices[t[0]].x + mesh.vertices[t[1]].x + mesh.vertices[t[2]].x) / 3, 50);

  // The same pixels for one and many threads.
  p.pins = {PuppetPin{{20, 30}, {25, 40}}, PuppetPin{{80, 30}, {70, 10}, 30.0}};
  std::vector<std::uint8_t> base;
  // The first pass, with 6 workers, stores the reference and the pass with one worker is compared
  // to it. Both bytes must match, so no pixel may depend on which worker finishes first.
  for (std::size_t threads : {6u, 1u}) {
    base::WorkerLimit limit(threads);
    const auto out = puppet_warp_with_mask(test::make_surface(test::kRgba8, r, true), r, p,
                                           transform::Interp::Bicubic, nullptr);
    ASSERT_TRUE(out);
    // The area reaches 50 px or more beyond the layer on each side, so pixels the pins push across
    // its old edges are compared too.
    const Rect all{-50, -50, 200, 150};
    const auto bytes = out->pixels.to_interleaved(all);
    if (base.empty()) {
      base = bytes;
    } else {
      EXPECT_TRUE(bytes == base);
    }
  }
}

}  // namespace
}  // namespace ostrel::algo::puppet

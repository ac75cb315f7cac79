/*
 * Tests the in-place edits of a vector path: adding, deleting, moving and converting knots,
 * bending a segment, and the handles that curvature_knots computes. Small paths are built with the
 * helpers below, edited, and mostly compared with coordinates worked out by hand. An edit returns
 * either a success or an error with a message, and a refused edit must leave the path equal to its
 * earlier copy. Knots are named by a KnotAddress, subpath index first and knot index second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ostrel/vector/edit.hpp"

namespace ostrel::vector::edit {
namespace {

using doc::vector::Knot;
using doc::vector::Subpath;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Knot smooth(Point a, Point in, Point out) {
  return Knot{a, in, out, true};
}
Knot corner(Point a, Point in, Point out) {
  return Knot{a, in, out, false};
}
// Both handles sit on the anchor, so two such knots in a row are joined by a straight segment.
Knot plain(Point a) {
  return Knot::corner(a);
}

Path path_of(std::vector<Subpath> subpaths) {
  Path p;
  p.subpaths = std::move(subpaths);
  return p;
}

Subpath open(std::vector<Knot> knots) {
  return Subpath{false, std::move(knots)};
}
Subpath closed(std::vector<Knot> knots) {
  return Subpath{true, std::move(knots)};
}

// Four corners of a 10 × 10 square.
Subpath square(bool is_closed) {
  // Closed, the square has a fourth segment from (0, 10) back to (0, 0); open, no segment leaves
  // knot 3.
  return Subpath{is_closed, {plain({0, 0}), plain({10, 0}), plain({10, 10}), plain({0, 10})}};
}

void expect_near(Point a, Point b, double tol = 1e-9) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
}

std::string error_of(const auto& result) {
  // An edit that succeeds by mistake gives "<ok>", so the comparison fails with a readable text
  // instead of reading an error that isn't there.
  return result ? std::string("<ok>") : result.error().message();
}

// Every refused edit names its reason and leaves the path exactly as it was.
TEST(PathEdit, RefusedEditsLeaveThePathUntouched) {
  // Adding 1 to this index would wrap to 0, so a check written as knot + 1 < size would let it
  // through. It has to stay a compile-time constant, because the lambdas below use it without a
  // capture.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  // Subpath 0 has knots 0 to 3 and segments leaving knots 0 to 2; subpath 1 is closed but has a
  // single knot and so no segment.
  const Path original =
      path_of({open({plain({0, 0}), plain({5, 0}), plain({5, 5}), plain({0, 5})}), closed({plain({9, 9})})});
  struct Case {
    const char* name;
    std::string (*run)(Path&);
    std::string message;
  };
  const std::vector<Case> cases = {
      {"add t=0",
       [](Path& p) {
         return error_of(add_anchor(p, {0, 0}, 0));
       },
       "`t` must be strictly between 0 and 1"},
      {"add t=1",
       [](Path& p) {
         return error_of(add_anchor(p, {0, 0}, 1));
       },
       "`t` must be strictly between 0 and 1"},
      {"add t<0",
       [](Path& p) {
         return error_of(add_anchor(p, {0, 0}, -0.5));
       },
       "`t` must be strictly between 0 and 1"},
      {"add t NaN on a missing segment",
       [](Path& p) {
         // Both arguments are bad here: subpath 7 doesn't exist either, so the message shows that
         // `t` is checked first.
         return error_of(add_anchor(p, {7, 0}, kNaN));
       },
       "`t` must be strictly between 0 and 1"},
      {"add no subpath",
       [](Path& p) {
         return error_of(add_anchor(p, {2, 0}, 0.5));
       },
       "no subpath 2"},
      {"add last knot of open",
       [](Path& p) {
         return error_of(add_anchor(p, {0, 3}, 0.5));
       },
       "no segment leaves knot 3 of subpath 0"},
      {"add knot past the end",
       [](Path& p) {
         return error_of(add_anchor(p, {0, 9}, 0.5));
       },
       "no segment leaves knot 9 of subpath 0"},
      {"add only knot of closed",
       [](Path& p) {
         return error_of(add_anchor(p, {1, 0}, 0.5));
       },
       "no segment leaves knot 0 of subpath 1"},
      {"add huge knot",
       [](Path& p) {
         return error_of(add_anchor(p, {0, huge}, 0.5));
       },
       "no segment leaves knot 18446744073709551615 of subpath 0"},
      {"bend no subpath",
       [](Path& p) {
         return error_of(bend_segment(p, {5, 0}, {1, 1}, 0.5));
       },
       "no subpath 5"},
      {"bend last knot of open",
       [](Path& p) {
         return error_of(bend_segment(p, {0, 3}, {1, 1}, 0.5));
       },
       "no segment leaves knot 3 of subpath 0"},
      {"delete missing knot",
       [](Path& p) {
         return error_of(delete_anchor(p, {0, 4}));
       },
       "no knot 4 in subpath 0"},
      {"delete missing subpath",
       [](Path& p) {
         return error_of(delete_anchor(p, {huge, huge}));
       },
       "no knot 18446744073709551615 in subpath 18446744073709551615"},
      {"move handle missing",
       [](Path& p) {
         return error_of(move_handle(p, {1, 1}, true, false, {1, 1}));
       },
       "no knot 1 in subpath 1"},
      {"move anchors, first bad in sorted order",
       [](Path& p) {
         // Sorted, the list is {0, 1}, {2, 7}, {3, 0}. Knot {0, 1} exists, so {2, 7} is the first
         // to fail although {3, 0} was passed first.
         const KnotAddress list[] = {{3, 0}, {0, 1}, {2, 7}};
         return error_of(move_anchors(p, list, {1, 1}));
       },
       "no knot 7 in subpath 2"},
      {"move anchors curvature",
       [](Path& p) {
         // The first address is valid, so the later comparison with the original also shows that
         // no partial move is left behind.
         const KnotAddress list[] = {{0, 1}, {0, 4}};
         return error_of(move_anchors_curvature(p, list, {1, 1}));
       },
       "no knot 4 in subpath 0"},
      {"convert missing",
       [](Path& p) {
         return error_of(convert_point(p, {0, 4}, Point{1, 1}));
       },
       "no knot 4 in subpath 0"},
      {"toggle missing",
       [](Path& p) {
         return error_of(toggle_curvature_point(p, {2, 0}));
       },
       "no knot 0 in subpath 2"},
  };
  for (const Case& c : cases) {
    Path p = original;
    EXPECT_EQ(c.run(p), c.message) << c.name;
    EXPECT_EQ(p, original) << c.name;
  }
}

TEST(PathEdit, DeletingThePathsOnlyAnchorIsRefused) {
  // The path has three subpaths but one knot in total, so the refusal has to count knots, not
  // subpaths.
  Path p = path_of({Subpath{}, closed({plain({1, 2})}), open({})});
  const Path before = p;
  EXPECT_EQ(error_of(delete_anchor(p, {1, 0})),
            "can't delete the path's only anchor point; delete the path instead");
  EXPECT_EQ(p, before);
}

TEST(PathEdit, AddAnchorOnStraightSegmentFollowsTheCubicParameter) {
  struct Case {
    double t;
    Point at;
  };
  // With retracted handles the cubic's point lies at 3t² − 2t³ of the way, not at t.
  for (const Case& c : {Case{0.25, {2.5, 0}}, Case{0.5, {8, 0}}, Case{0.75, {13.5, 0}}}) {
    // For t = 0.25 the fraction is 3/16 − 2/64 = 0.15625, and 0.15625 · 16 = 2.5.
    Path p = path_of({open({plain({0, 0}), plain({16, 0})})});
    auto r = add_anchor(p, {0, 0}, c.t);
    ASSERT_TRUE(r) << c.t;
    EXPECT_EQ(*r, (KnotAddress{0, 1}));
    const auto& k = p.subpaths[0].knots;
    ASSERT_EQ(k.size(), 3u);
    EXPECT_EQ(k[1], plain(c.at)) << c.t;
    EXPECT_EQ(k[0], plain({0, 0}));
    EXPECT_EQ(k[2], plain({16, 0}));
  }
}

TEST(PathEdit, AddAnchorSplitsACurveExactly) {
  // Halving between the control points (0, 0), (0, 10), (10, 10), (10, 0) gives (0, 5), (5, 10),
  // (10, 5), then (2.5, 7.5) and (7.5, 7.5), then the new anchor (5, 7.5). The old end handles
  // shrink to (0, 5) and (10, 5).
  Path p = path_of({open({corner({0, 0}, {0, 0}, {0, 10}), corner({10, 0}, {10, 10}, {10, 0})})});
  auto r = add_anchor(p, {0, 0}, 0.5);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (KnotAddress{0, 1}));
  const auto& k = p.subpaths[0].knots;
  ASSERT_EQ(k.size(), 3u);
  EXPECT_EQ(k[0].out_ctrl, (Point{0, 5}));
  EXPECT_EQ(k[2].in_ctrl, (Point{10, 5}));
  EXPECT_EQ(k[1], smooth({5, 7.5}, {2.5, 7.5}, {7.5, 7.5}));

  // The two halves retrace the old segment at an uneven split too.
  Path q = path_of({open({corner({0, 0}, {0, 0}, {3, 12}), corner({10, 4}, {14, 9}, {10, 4})})});
  const Segment before = q.subpaths[0].segments()[0];
  ASSERT_TRUE(add_anchor(q, {0, 0}, 0.3));
  const auto halves = q.subpaths[0].segments();
  // With the cut at 0.3, s = 0.5 stands for 0.15 on the old curve in the first half and for 0.65
  // in the second.
  for (double s : {0.0, 0.1, 0.5, 0.9, 1.0}) {
    expect_near(eval(halves[0], s), eval(before, 0.3 * s));
    expect_near(eval(halves[1], s), eval(before, 0.3 + 0.7 * s));
  }
}

TEST(PathEdit, AddAnchorOnTheClosingSegmentAppends) {
  Path p = path_of({square(true)});
  // The closing segment runs from knot 3 to knot 0, so the new knot goes behind knot 3 as number 4
  // and the index of knot 0 doesn't shift.
  auto r = add_anchor(p, {0, 3}, 0.5);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (KnotAddress{0, 4}));
  ASSERT_EQ(p.subpaths[0].knots.size(), 5u);
  EXPECT_EQ(p.subpaths[0].knots[4].anchor, (Point{0, 5}));

  Path open_square = path_of({square(false)});
  EXPECT_EQ(error_of(add_anchor(open_square, {0, 3}, 0.5)), "no segment leaves knot 3 of subpath 0");
}

TEST(PathEdit, DeleteAnchor) {
  // The only knot of one subpath takes the subpath with it.
  Path p = path_of({square(false), closed({plain({50, 50})}), square(true)});
  auto r = delete_anchor(p, {1, 0});
  ASSERT_TRUE(r);
  // The value is true when the subpath went away with its knot. The closed square then moves from
  // index 2 to index 1.
  EXPECT_TRUE(*r);
  ASSERT_EQ(p.subpaths.size(), 2u);
  EXPECT_TRUE(p.subpaths[1].closed);

  // A middle knot goes; its neighbours keep their handles, so they shape the joined segment.
  Path q = path_of({open({corner({0, 0}, {0, 0}, {1, 5}), plain({5, 5}), corner({10, 0}, {9, 5}, {10, 0})})});
  r = delete_anchor(q, {0, 1});
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  const auto seg = q.subpaths[0].segments();
  ASSERT_EQ(seg.size(), 1u);
  EXPECT_EQ(seg[0], (Segment{Point{0, 0}, {1, 5}, {9, 5}, {10, 0}}));

  // A closed subpath of two knots keeps its closed flag with one knot left.
  Path two = path_of({closed({plain({0, 0}), plain({4, 4})})});
  r = delete_anchor(two, {0, 0});
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  ASSERT_EQ(two.subpaths[0].knots.size(), 1u);
  EXPECT_EQ(two.subpaths[0].knots[0].anchor, (Point{4, 4}));
  EXPECT_TRUE(two.subpaths[0].closed);
}

TEST(PathEdit, MoveHandle) {
  const Knot base_knot = smooth({0, 0}, {-5, 0}, {5, 0});
  struct Case {
    const char* name;
    Knot knot;
    bool out;
    bool independent;
    Point target;
    Knot expected;
  };
  // Turning keeps the length of the other handle and takes the direction opposite to the dragged
  // one: with the in handle at (3, 4), an out handle of length 5 ends at (−3, −4). A handle
  // dragged onto the anchor gives no direction, and a retracted one has no length to keep, so in
  // those cases the other handle stays put.
  const Case cases[] = {
      {"smooth turns the other handle, keeping its length",
       base_knot,
       true,
       false,
       {0, 10},
       smooth({0, 0}, {0, -5}, {0, 10})},
      {"dragging the in handle turns the out handle",
       base_knot,
       false,
       false,
       {3, 4},
       smooth({0, 0}, {3, 4}, {-3, -4})},
      {"independent makes a corner", base_knot, true, true, {0, 10}, corner({0, 0}, {-5, 0}, {0, 10})},
      {"a retracted other handle stays retracted",
       smooth({0, 0}, {0, 0}, {5, 0}),
       true,
       false,
       {0, 10},
       smooth({0, 0}, {0, 0}, {0, 10})},
      {"a handle dragged onto the anchor leaves the other",
       base_knot,
       true,
       false,
       {0, 0},
       smooth({0, 0}, {-5, 0}, {0, 0})},
      {"a corner moves only the chosen handle",
       corner({0, 0}, {-5, 0}, {5, 0}),
       true,
       false,
       {0, 10},
       corner({0, 0}, {-5, 0}, {0, 10})},
  };
  for (const Case& c : cases) {
    Path p = path_of({open({c.knot, plain({20, 0})})});
    ASSERT_TRUE(move_handle(p, {0, 0}, c.out, c.independent, c.target)) << c.name;
    const Knot& k = p.subpaths[0].knots[0];
    expect_near(k.in_ctrl, c.expected.in_ctrl);
    expect_near(k.out_ctrl, c.expected.out_ctrl);
    EXPECT_EQ(k.smooth, c.expected.smooth) << c.name;
    EXPECT_EQ(k.anchor, c.expected.anchor) << c.name;
  }
}

Path curved_segment(bool smooth_ends) {
  // The outer handles, (−3, 0) and (4, 0) from their anchors, don't shape this segment; they
  // matter when smooth ends make them turn.
  return path_of(
      {open({Knot{{0, 0}, {-3, 0}, {3, 6}, smooth_ends}, Knot{{12, 0}, {9, 6}, {16, 0}, smooth_ends}})});
}

TEST(PathEdit, BendSegmentMovesTheGrabbedPointByTheOffset) {
  Path p = curved_segment(false);
  // At t = 0.5 both handles weigh 3/8, together 0.75, so an offset of 3 needs both to move by 3 /
  // 0.75 = 4, from y = 6 to y = 10.
  ASSERT_TRUE(bend_segment(p, {0, 0}, {0, 3}, 0.5));
  EXPECT_EQ(p.subpaths[0].knots[0].out_ctrl, (Point{3, 10}));
  EXPECT_EQ(p.subpaths[0].knots[1].in_ctrl, (Point{9, 10}));
  EXPECT_EQ(p.subpaths[0].knots[0].anchor, (Point{0, 0}));

  for (double t : {0.05, 0.2, 0.7, 0.95}) {
    Path q = curved_segment(false);
    const Point before = eval(q.subpaths[0].segments()[0], t);
    ASSERT_TRUE(bend_segment(q, {0, 0}, {2, -7}, t));
    const Point after = eval(q.subpaths[0].segments()[0], t);
    expect_near(after, {before.x + 2, before.y - 7});
  }
}

TEST(PathEdit, BendSegmentGrabParameterIsClampedOrReplaced) {
  struct Case {
    double given;
    double used;
  };
  // Finite values are clamped to 0.05 and 0.95, while infinities and NaN become 0.5. Near the ends
  // the handles hardly move the curve: at t = 0 their joint weight 3t(1 − t) is 0, so no handle
  // move could produce the offset.
  for (const Case& c :
       {Case{0, 0.05}, Case{-3, 0.05}, Case{2, 0.95}, Case{kInf, 0.5}, Case{-kInf, 0.5}, Case{kNaN, 0.5}}) {
    Path a = curved_segment(false);
    Path b = curved_segment(false);
    ASSERT_TRUE(bend_segment(a, {0, 0}, {1, 2}, c.given));
    ASSERT_TRUE(bend_segment(b, {0, 0}, {1, 2}, c.used));
    EXPECT_EQ(a, b) << c.given;
  }
}

TEST(PathEdit, BendSegmentTurnsTheOuterHandlesOfSmoothKnots) {
  Path p = curved_segment(true);
  ASSERT_TRUE(bend_segment(p, {0, 0}, {0, 3}, 0.5));
  const Knot& a = p.subpaths[0].knots[0];
  const Knot& b = p.subpaths[0].knots[1];
  // The inner handles are now (3, 10) and (−3, 10) from their anchors; the outer ones keep their
  // lengths 3 and 4 and point the opposite way.
  const double r = std::sqrt(109.0);
  expect_near(a.in_ctrl, {-3 * 3 / r, -3 * 10 / r}, 1e-12);
  expect_near(b.out_ctrl, {12 + 4 * 3 / r, -4 * 10 / r}, 1e-12);
}

TEST(PathEdit, BendingAStraightSegmentMovesBothKnots) {
  // The segment counts as straight because the two handles facing it are retracted; the out handle
  // of knot 1 belongs to the next segment and just travels along, from (12, 3) to (13, 1).
  Path p = path_of({closed({plain({0, 0}), corner({10, 0}, {10, 0}, {12, 3}), plain({10, 10})})});
  ASSERT_TRUE(bend_segment(p, {0, 0}, {1, -2}, 0.3));
  const auto& k = p.subpaths[0].knots;
  EXPECT_EQ(k[0], plain({1, -2}));
  EXPECT_EQ(k[1], corner({11, -2}, {11, -2}, {13, 1}));
  EXPECT_EQ(k[2], plain({10, 10}));
}

TEST(PathEdit, MoveAnchors) {
  Path p = path_of({square(false)});
  // A knot listed twice moves once: (10, 0) goes to (11, 2), not to (12, 4).
  const KnotAddress twice[] = {{0, 1}, {0, 1}};
  ASSERT_TRUE(move_anchors(p, twice, {1, 2}));
  EXPECT_EQ(p.subpaths[0].knots[1], plain({11, 2}));
  EXPECT_EQ(p.subpaths[0].knots[0], plain({0, 0}));

  const Path before = p;
  const KnotAddress bad[] = {{0, 1}, {5, 0}};
  EXPECT_EQ(error_of(move_anchors(p, bad, {1, 1})), "no knot 0 in subpath 5");
  EXPECT_EQ(p, before);

  ASSERT_TRUE(move_anchors(p, {}, {1, 1}));
  EXPECT_EQ(p, before);
}

TEST(PathEdit, ConvertPoint) {
  Path p = path_of({open({plain({0, 0}), corner({10, 4}, {9, 9}, {8, 1}), plain({20, 0})})});
  // The given point becomes the out handle and the in handle its mirror image: 2 · 10 − 13 = 7.
  // The old handles (9, 9) and (8, 1) are discarded. Without a point, both handles retract and the
  // knot turns into a corner.
  ASSERT_TRUE(convert_point(p, {0, 1}, Point{13, 4}));
  EXPECT_EQ(p.subpaths[0].knots[1], smooth({10, 4}, {7, 4}, {13, 4}));
  ASSERT_TRUE(convert_point(p, {0, 1}, std::nullopt));
  EXPECT_EQ(p.subpaths[0].knots[1], plain({10, 4}));
}

TEST(CurvatureKnots, OpenThreeAnchors) {
  const Point anchors[] = {{0, 0}, {10, 10}, {20, 0}};
  const auto k = curvature_knots(anchors, {}, false);
  ASSERT_EQ(k.size(), 3u);
  // A third of the distance √200 between neighbouring anchors. The middle tangent follows the
  // chord from (0, 0) to (20, 0), so it is horizontal and both handles have y = 10.
  const double h = std::sqrt(200.0) / 3;
  expect_near(k[1].in_ctrl, {10 - h, 10});
  expect_near(k[1].out_ctrl, {10 + h, 10});
  // The ends aim at the middle knot's handles, a third of their chord long.
  const Point to_in{k[1].in_ctrl.x - 0, k[1].in_ctrl.y - 0};
  const double l_in = std::hypot(to_in.x, to_in.y);
  expect_near(k[0].out_ctrl, {to_in.x / l_in * h, to_in.y / l_in * h});
  const Point to_out{k[1].out_ctrl.x - 20, k[1].out_ctrl.y - 0};
  const double l_out = std::hypot(to_out.x, to_out.y);
  expect_near(k[2].in_ctrl, {20 + to_out.x / l_out * h, to_out.y / l_out * h});
  EXPECT_EQ(k[0].in_ctrl, (Point{0, 0}));
  EXPECT_EQ(k[2].out_ctrl, (Point{20, 0}));
}

TEST(CurvatureKnots, RetractedCases) {
  const Point two[] = {{0, 0}, {10, 10}};
  for (const auto& k : curvature_knots(two, {}, true)) {
    EXPECT_EQ(k.in_ctrl, k.anchor);
    EXPECT_EQ(k.out_ctrl, k.anchor);
  }
  const Point four[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  for (bool is_closed : {false, true}) {
    for (const auto& k : curvature_knots(four, {true, true, true, true}, is_closed)) {
      EXPECT_EQ(k.in_ctrl, k.anchor);
      EXPECT_EQ(k.out_ctrl, k.anchor);
    }
  }
  // Neighbours on the anchor itself give no direction at all.
  const Point stacked[] = {{5, 5}, {5, 5}, {5, 5}};
  for (const auto& k : curvature_knots(stacked, {}, true)) {
    EXPECT_EQ(k.in_ctrl, k.anchor);
    EXPECT_EQ(k.out_ctrl, k.anchor);
  }
}

TEST(CurvatureKnots, ClosedAndPartlyFlagged) {
  const Point four[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // Knot 1 is a corner; the short flag array leaves knots 2 and 3 smooth.
  const auto k = curvature_knots(four, {false, true}, true);
  EXPECT_EQ(k[1].in_ctrl, k[1].anchor);
  EXPECT_EQ(k[1].out_ctrl, k[1].anchor);
  // A third of the side 10, split evenly over x and y by the diagonal direction: about 2.357.
  const double h = 10.0 / 3 / std::sqrt(2.0);
  // Knot 0: chord from knot 3 to knot 1 runs along (1, −1)/√2.
  expect_near(k[0].in_ctrl, {-h, h});
  expect_near(k[0].out_ctrl, {h, -h});
  expect_near(k[2].in_ctrl, {10 + h, 10 - h});
  expect_near(k[3].out_ctrl, {-h, 10 - h});

  // Previous and next on one spot: the tangent points at the next anchor.
  const Point folded[] = {{0, 0}, {6, 0}, {0, 0}, {6, 0}};
  const auto f = curvature_knots(folded, {}, true);
  // Knots 0 and 2 coincide, so the chord at knot 1 has no length. The way to the next anchor is
  // (−1, 0) and a third of 6 is 2: out at x = 4, in at x = 8.
  expect_near(f[1].out_ctrl, {6 - 2, 0});
  expect_near(f[1].in_ctrl, {6 + 2, 0});
}

TEST(PathEdit, MoveAnchorsCurvature) {
  // Two smooth knots make a straight segment.
  Path two = path_of({open({smooth({0, 0}, {-1, 1}, {1, 1}), smooth({9, 0}, {8, 3}, {10, 2})})});
  const KnotAddress first[] = {{0, 0}};
  // The moved knot lands on (1, 0); the handles of both knots, moved or not, retract onto their
  // anchors.
  ASSERT_TRUE(move_anchors_curvature(two, first, {1, 0}));
  for (const Knot& k : two.subpaths[0].knots) {
    EXPECT_EQ(k.in_ctrl, k.anchor);
    EXPECT_EQ(k.out_ctrl, k.anchor);
  }

  // Every smooth knot of a touched subpath reflows; corners and untouched subpaths stay.
  const Knot kept = corner({20, 0}, {18, 1}, {22, 1});
  // A reflow would retract the handles given here, so the final comparison notices if this subpath
  // is recomputed.
  const Subpath untouched = open({smooth({0, 50}, {0, 50}, {3, 53}), smooth({9, 50}, {7, 49}, {9, 50})});
  Path p = path_of({open({plain({0, 0}), Knot{{10, 10}, {10, 10}, {10, 10}, true}, kept,
                          Knot{{30, 10}, {30, 10}, {30, 10}, true}}),
                    untouched});
  const KnotAddress moved[] = {{0, 0}};
  // A zero offset still counts as touching the subpath: its smooth knots start retracted and get
  // their handles from this call.
  ASSERT_TRUE(move_anchors_curvature(p, moved, {0, 0}));
  const auto& k = p.subpaths[0].knots;
  const double h = std::sqrt(200.0) / 3;
  expect_near(k[1].in_ctrl, {10 - h, 10});
  expect_near(k[1].out_ctrl, {10 + h, 10});
  EXPECT_EQ(k[2], kept);
  EXPECT_EQ(k[0], plain({0, 0}));
  // The open end's in handle aims at the retracted corner before it.
  expect_near(k[3].in_ctrl, {30 - 10 / 3.0, 10 - 10 / 3.0});
  EXPECT_EQ(k[3].out_ctrl, (Point{30, 10}));
  EXPECT_EQ(p.subpaths[1], untouched);
}

TEST(PathEdit, ToggleCurvaturePoint) {
  Path p = path_of({open({plain({0, 0}), Knot{{10, 10}, {10, 10}, {10, 10}, true}, plain({20, 0}),
                          Knot{{30, 10}, {30, 10}, {30, 10}, true}, plain({40, 0})})});
  // The smooth knot becomes a retracted corner; the other smooth knot reflows around it.
  ASSERT_TRUE(toggle_curvature_point(p, {0, 1}));
  const auto& k = p.subpaths[0].knots;
  const double h = std::sqrt(200.0) / 3;
  EXPECT_EQ(k[1], plain({10, 10}));
  expect_near(k[3].in_ctrl, {30 - h, 10});
  expect_near(k[3].out_ctrl, {30 + h, 10});

  // Toggled back it is smooth with the curvature pen's handles.
  ASSERT_TRUE(toggle_curvature_point(p, {0, 1}));
  // k still names the subpath's knot list, so these lines rely on the edits changing it in place.
  EXPECT_TRUE(k[1].smooth);
  expect_near(k[1].in_ctrl, {10 - h, 10});
  expect_near(k[1].out_ctrl, {10 + h, 10});
  expect_near(k[3].in_ctrl, {30 - h, 10});
}

// Non-finite coordinates are absorbed by the rules: no crash, no hang.
TEST(PathEdit, NonFiniteCoordinatesAreCarried) {
  Path p = path_of({closed({smooth({kNaN, 0}, {kInf, 1}, {2, kNaN}), smooth({5, 5}, {4, 4}, {6, 6}),
                            smooth({0, 9}, {-kInf, 9}, {1, 9})})});
  // Adds a fourth knot, so the address {0, 3} used below exists.
  EXPECT_TRUE(add_anchor(p, {0, 0}, 0.5));
  EXPECT_TRUE(bend_segment(p, {0, 1}, {kNaN, 1}, 0.5));
  EXPECT_TRUE(move_handle(p, {0, 2}, true, false, {kInf, kNaN}));
  const KnotAddress all[] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};
  EXPECT_TRUE(move_anchors_curvature(p, all, {kNaN, kInf}));
  EXPECT_TRUE(toggle_curvature_point(p, {0, 3}));
  // Just the count is compared, since NaN is unequal to itself and a comparison of knots could
  // fail.
  EXPECT_EQ(p.subpaths[0].knots.size(), 4u);
}

TEST(PathEdit, EvalIsTheCubicBernsteinForm) {
  const Segment s{Point{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  EXPECT_EQ(eval(s, 0), (Point{0, 0}));
  EXPECT_EQ(eval(s, 1), (Point{10, 0}));
  // At 0.5 the weights are 1/8, 3/8, 3/8, 1/8: x = 3.75 + 1.25 = 5 and y = 3.75 + 3.75 = 7.5,
  // which binary fractions hold exactly.
  EXPECT_EQ(eval(s, 0.5), (Point{5, 7.5}));
}

}  // namespace
}  // namespace ostrel::vector::edit

// Perspective Warp planes: linked corners and shared edges, straightening, the geometry the map
// refuses, and where the map sends points inside, outside and across planes.
#include <gtest/gtest.h>

#include "ostrel/algo/perspective.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::algo::perspective {
namespace {

using geom::Point;

Plane plane(Corners src, Corners dst) {
  return {src, dst};
}
// The corners run top-left, top-right, bottom-right, bottom-left with y pointing down. The tests
// index them by this order, so corners 1 and 2 form a plane's right edge and corners 0 and 3 its
// left edge.
Corners square(double x0, double y0, double x1, double y1) {
  return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
}

TEST(PerspectivePlanes, LinkedCornersAreOneCornerAndSharedEdgesBlend) {
  // Two planes side by side whose shared edge is drawn 0.3 px apart.
  std::vector<Plane> planes{plane(square(0, 0, 100, 100), square(0, 0, 100, 120)),
                            plane({{{100.3, 0}, {200, 0}, {200, 100}, {100.3, 100}}},
                                  {{{100.3, 10}, {200, 0}, {200, 100}, {100.3, 110}}})};
  // Eight corners fall into six groups: the two pairs on the shared edge link and the other four
  // stay alone. The linked target corners lie 10 px apart in y, so it is the nearness of the
  // source corners, 0.3 px, that joins them.
  const auto groups = linked_corners(planes);
  EXPECT_EQ(groups.size(), 6u);
  unify(planes);
  EXPECT_EQ(planes[0].src[1], planes[1].src[0]);
  EXPECT_EQ(planes[0].dst[2], planes[1].dst[3]);
  // Linked corners move to their mean: the upper pair has target y 0 and 10, which gives 5.
  EXPECT_DOUBLE_EQ(planes[0].dst[1].y, 5);

  const auto map = PerspectiveMap::make(planes);
  ASSERT_TRUE(map);
  // The seam is continuous: points just either side of the shared edge land next to each other.
  for (double y : {10.0, 50.0, 90.0}) {
    // After unify the seam lies at x = (100 + 100.3) / 2 = 100.15, so the two points fall in
    // different planes. Both target quads keep their left and right sides vertical, which makes
    // each homography linear along the seam; other shapes could agree at the corners and still
    // differ between them.
    const Point left = map->map({100.15 - 1e-6, y}), right = map->map({100.15 + 1e-6, y});
    EXPECT_NEAR(left.x, right.x, 1e-4) << y;
    EXPECT_NEAR(left.y, right.y, 1e-4) << y;
  }
}

TEST(PerspectivePlanes, OnePlaneMapsItsCornersAndExtendsOutside) {
  const Corners dst{{{10, 5}, {120, 0}, {110, 90}, {0, 100}}};
  const auto map = PerspectiveMap::make({plane(square(0, 0, 100, 100), dst)});
  ASSERT_TRUE(map);
  for (std::size_t k = 0; k < 4; ++k) {
    const Point q = map->map(square(0, 0, 100, 100)[k]);
    EXPECT_NEAR(q.x, dst[k].x, 1e-9);
    EXPECT_NEAR(q.y, dst[k].y, 1e-9);
  }
  const auto h = transform::Homography::rect_to_quad(0, 0, 100, 100, dst);
  // x = 150 lies 50 px right of the source square, where the map must continue the homography of
  // its plane.
  const Point outside = map->map({150, 40}), want = h->apply({150, 40});
  EXPECT_NEAR(outside.x, want.x, 1e-9);
  EXPECT_NEAR(outside.y, want.y, 1e-9);
  // Of two overlapping planes the first one maps a point they share.
  const auto both = PerspectiveMap::make({plane(square(0, 0, 100, 100), square(5, 0, 105, 100)),
                                          plane(square(50, 0, 150, 100), square(50, 30, 150, 130))});
  // The first plane shifts x by 5 and the second shifts only y by 30, so x = 65 identifies the
  // first; the second would leave 60.
  EXPECT_NEAR(both->map({60, 50}).x, 65, 1e-9);
}

TEST(PerspectivePlanes, GeometryTheMapRefuses) {
  const Corners cw = square(0, 0, 100, 100);
  // The same square wound the other way, so mapping cw to ccw swaps x and y. Mirrored planes are
  // accepted.
  const Corners ccw{{{0, 0}, {0, 100}, {100, 100}, {100, 0}}};
  // Edges 1-2 and 3-0 cross at (50, 50); such a quad is refused as source and as target.
  const Corners bow{{{0, 0}, {100, 0}, {0, 100}, {100, 100}}};
  EXPECT_FALSE(PerspectiveMap::make({}));
  EXPECT_TRUE(PerspectiveMap::make({plane(ccw, ccw)}));
  EXPECT_TRUE(PerspectiveMap::make({plane(cw, ccw)}));
  EXPECT_FALSE(PerspectiveMap::make({plane(cw, bow)}));
  EXPECT_FALSE(PerspectiveMap::make({plane(bow, cw)}));
}

TEST(PerspectivePlanes, StraightenLevelsAndPlumbsEdges) {
  const Corners tilted{{{0, 0}, {100, 10}, {104, 110}, {2, 100}}};
  struct Case {
    Straighten mode;
    Corners want;
  };
  // Levelling averages y along the top and bottom edges: 0 and 10 give 5, 110 and 100 give 105.
  // Plumbing averages x along the sides: 0 and 2 give 1, 100 and 104 give 102. Auto does both for
  // this quad.
  const Case cases[] = {
      {Straighten::Horizontal, {{{0, 5}, {100, 5}, {104, 105}, {2, 105}}}},
      {Straighten::Vertical, {{{1, 0}, {102, 10}, {102, 110}, {1, 100}}}},
      {Straighten::Auto, {{{1, 5}, {102, 5}, {102, 105}, {1, 105}}}},
  };
  for (const Case& c : cases) {
    std::vector<Plane> planes{plane(square(0, 0, 100, 100), tilted)};
    straighten(planes, c.mode);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_NEAR(planes[0].dst[k].x, c.want[k].x, 1e-9) << int(c.mode) << " " << k;
      EXPECT_NEAR(planes[0].dst[k].y, c.want[k].y, 1e-9) << int(c.mode) << " " << k;
    }
  }
  // A 45° edge is levelled; linked corners stay together.
  std::vector<Plane> linked{plane(square(0, 0, 100, 100), {{{0, 0}, {10, 10}, {10, 100}, {0, 100}}}),
                            plane(square(100, 0, 200, 100), {{{10, 10}, {200, 0}, {200, 100}, {10, 100}}})};
  straighten(linked, Straighten::Horizontal);
  EXPECT_EQ(linked[0].dst[1], linked[1].dst[0]);
  EXPECT_DOUBLE_EQ(linked[1].dst[0].y, linked[1].dst[1].y);
  // The free corner lands on the mean of 0 and 10. The shared corner also ends the second plane's
  // top edge, so it is held level with that edge instead of being compared with 5.
  EXPECT_DOUBLE_EQ(linked[0].dst[0].y, 5);

  const std::pair<const char*, std::optional<Straighten>> words[] = {
      {"LEVEL", Straighten::Horizontal},  {"h", Straighten::Horizontal}, {"BOTH", Straighten::Auto},
      {"Vertical", Straighten::Vertical}, {"diagonal", std::nullopt},    {"", std::nullopt}};
  for (const auto& [w, want] : words) EXPECT_EQ(parse_straighten(w), want) << w;
}

TEST(PerspectivePlanes, JsonForm) {
  const auto read =
      base::json::read<Plane>(base::json::Value::parse(R"([[[0,0],[1,0],[1,1],[0,1]], {"0":0}])"));
  ASSERT_FALSE(read);
  const auto ok = base::json::read<Plane>(base::json::Value::parse(
      R"({"src":[[0,0],[1,0],[1,1],[0,1]],"dst":[[0,0],[2,0],[2,2],[0,2]],"note":1})"));
  ASSERT_TRUE(ok);
  // Comparing parsed values ignores number formatting and spacing, and shows that the unknown key
  // "note" is accepted on reading but not written back.
  EXPECT_EQ(base::json::Value::parse(base::json::text_of(*ok)),
            base::json::Value::parse(R"({"src":[[0,0],[1,0],[1,1],[0,1]],"dst":[[0,0],[2,0],[2,2],[0,2]]})"));
  const auto short_list =
      base::json::read<Plane>(base::json::Value::parse(R"({"src":[[0,0],[1,0],[1,1]],"dst":[]})"));
  ASSERT_FALSE(short_list);
  const auto one = base::json::read<Plane>(base::json::Value::parse(R"([[[0,0],[1,0],[1,1],[0,1]]])"));
  ASSERT_FALSE(one);
  EXPECT_NE(one.error().message().find("struct Plane with 2 elements"), std::string::npos)
      << one.error().message();
}

}  // namespace
}  // namespace ostrel::algo::perspective

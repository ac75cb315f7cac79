// Vanishing Point planes: their checks, frames, hit tests and tear-offs, and cloning and pasting
// through them.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ostrel/algo/vanishing.hpp"

namespace ostrel::algo::vanishing {
namespace {

using geom::Point;

// Takes the corners in walking order and checks nothing, so broken quads can be built on purpose.
VpPlane quad(Point a, Point b, Point c, Point d) {
  return VpPlane{{a, b, c, d}};
}

// A quad whose turn at its second corner is `degrees`.
VpPlane bent(double degrees) {
  // The first edge rises by half the angle and the second falls by half, so the direction changes
  // by the full angle at p1. For 5° that puts p1 at about (99.9, -4.4).
  const double half = degrees / 2 * std::numbers::pi / 180;
  const Point p0{0, 0};
  const Point p1{100 * std::cos(half), -100 * std::sin(half)};
  const Point p2{p1.x + 100 * std::cos(half), 0};
  return quad(p0, p1, p2, {0, 100});
}

TEST(VanishingPlanes, ChecksOfDrawnQuads) {
  const Point c{50, 50};
  struct Case {
    VpPlane plane;
    Status status;
  };
  // Either winding is sound. Between sound and invalid lies a doubtful band for nearly straight
  // corners: a turn of 5° falls into it, one of 0.5° is already invalid. Huge and NaN coordinates
  // are invalid too.
  const Case cases[] = {
      {quad({10, 20}, {310, 20}, {310, 120}, {10, 120}), Status::Sound},
      {quad({10, 20}, {10, 120}, {310, 120}, {310, 20}), Status::Sound},  // counter-clockwise
      {bent(5), Status::Doubtful},
      {bent(0.5), Status::Invalid},
      {quad({0, 0}, {100, 100}, {100, 0}, {0, 100}), Status::Invalid},  // twisted
      {quad({0, 0}, {0.5, 0}, {100, 100}, {0, 100}), Status::Invalid},  // an edge under a pixel
      {quad({0, 0}, {2e9, 0}, {100, 100}, {0, 100}), Status::Invalid},
      {quad({0, 0}, {NAN, 0}, {100, 100}, {0, 100}), Status::Invalid},
  };
  // The second corner differs in every case, so printing it tells which one failed.
  for (const Case& k : cases) EXPECT_EQ(k.plane.check(c), k.status) << k.plane.corners[1].debug_string();
}

TEST(VanishingPlanes, RectangleFrameKeepsItsProportions) {
  Scene scene;
  scene.focal = 400;
  scene.principal = {160, 70};
  scene.planes.push_back(quad({10, 20}, {310, 20}, {310, 120}, {10, 120}));
  // Opposite edges are parallel in the picture, so there are no vanishing points to derive a focal
  // length from, and the frame has to rely on the one stored in the scene.
  EXPECT_FALSE(scene.planes[0].focal(scene.principal));
  const auto frame = scene.frame(0);
  ASSERT_TRUE(frame);
  EXPECT_NEAR(frame->width / frame->height, 3.0, 1e-9);
  // The frame is measured at unit depth: 300 pixels over a focal length of 400 make 0.75, and the
  // height is 100 / 400 = 0.25.
  EXPECT_NEAR(frame->width, 300.0 / 400.0, 1e-9);
}

TEST(VanishingPlanes, PerpendicularVanishingPointsGiveTheFocalLength) {
  // A square of side 2 tilted about the vertical axis by 45°, 6 units away, seen with f = 500.
  const double f = 500, s = std::sqrt(0.5);
  const auto project = [&](double x, double y, double z) { return Point{320 + f * x / z, 240 + f * y / z}; };
  const VpPlane plane =
      quad(project(-s, -1, 6 + s), project(s, -1, 6 - s), project(s, 1, 6 - s), project(-s, 1, 6 + s));
  // Only one pair of edges meets: no focal length from this plane.
  EXPECT_FALSE(plane.focal({320, 240}));
  // Tilted about both axes, both pairs meet and the focal length comes back.
  const auto rotate = [&](double x, double y) {
    // Turns the square by 0.5 radians about the vertical axis and then by 0.4 about the horizontal
    // one, so that neither pair of edges stays parallel in the picture.
    const double a = 0.5, b = 0.4;
    const double x1 = x * std::cos(a), z1 = -x * std::sin(a);
    const double y2 = y * std::cos(b) - z1 * std::sin(b), z2 = y * std::sin(b) + z1 * std::cos(b);
    return project(x1, y2, 6 + z2);
  };
  const VpPlane tilted = quad(rotate(-1, -1), rotate(1, -1), rotate(1, 1), rotate(-1, 1));
  const auto focal = tilted.focal({320, 240});
  ASSERT_TRUE(focal);
  // The vanishing points of two perpendicular directions, seen from a known principal point, fix
  // the focal length, so the 500 used for projecting must return.
  EXPECT_NEAR(*focal, f, 1e-6);
  EXPECT_EQ(tilted.check({320, 240}), Status::Sound);
}

TEST(VanishingPlanes, HitTestPrefersTheLaterPlaneAndCountsEdges) {
  Scene scene;
  scene.planes.push_back(quad({0, 0}, {100, 0}, {100, 100}, {0, 100}));
  scene.planes.push_back(quad({50, 50}, {150, 50}, {150, 150}, {50, 150}));
  // (75, 75) lies in both squares, and the plane added last wins.
  EXPECT_EQ(scene.plane_at({75, 75}), 1u);
  EXPECT_EQ(scene.plane_at({25, 25}), 0u);
  EXPECT_EQ(scene.plane_at({100, 10}), 0u);  // on the edge
  EXPECT_FALSE(scene.plane_at({200, 10}));
}

// A floor one unit below a camera with f = 500 at (500, 300), from 2 to 4 units deep.
Scene floor_scene() {
  Scene scene;
  scene.focal = 500;
  scene.principal = {500, 300};
  // At depth 4 the floor shows at y = 300 + 500 / 4 = 425 and at depth 2 at y = 550. Its half
  // width of 1 gives x = 500 ± 125 and 500 ± 250, so the plane is a square of 2 × 2 units with its
  // far edge first.
  scene.planes.push_back(quad({375, 425}, {625, 425}, {750, 550}, {250, 550}));
  return scene;
}

// Corners are compared in order, so a correct shape that starts at another corner fails.
void expect_corners(const VpPlane& p, std::array<Point, 4> want) {
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(p.corners[i].x, want[i].x, 1e-6) << i;
    EXPECT_NEAR(p.corners[i].y, want[i].y, 1e-6) << i;
  }
}

TEST(VanishingPlanes, TearOffsFoldWallsAndContinueFloors) {
  Scene wall = floor_scene();
  // The arguments are plane, edge, angle and depth, and the result is the index of the new plane.
  // Depth counts in lengths of the old plane, here 2 units.
  ASSERT_EQ(wall.tear_off(0, 0, 90, 1), 1u);
  // The wall stands on the far edge, two units high.
  expect_corners(wall.planes[1], {Point{375, 175}, {625, 175}, {625, 425}, {375, 425}});
  Scene ahead = floor_scene();
  ASSERT_EQ(ahead.tear_off(0, 0, 180, 1), 1u);
  // At 180° the floor runs on from depth 4 to depth 6, hence the 500 / 6. The shared edge comes
  // last, as corners 2 and 3.
  expect_corners(
      ahead.planes[1],
      {Point{500 - 500.0 / 6, 300 + 500.0 / 6}, {500 + 500.0 / 6, 300 + 500.0 / 6}, {625, 425}, {375, 425}});
  Scene shallow = floor_scene();
  ASSERT_EQ(shallow.tear_off(0, 0, 90, 0), 1u);  // depth 0 counts as 0.05
  // 0.05 of 2 units is a wall 0.1 high, so its top lies 0.9 below the camera at depth 4, which is
  // y = 412.5.
  EXPECT_NEAR(shallow.planes[1].corners[0].y, 300 + 500 * 0.9 / 4, 1e-6);
  // Continuing the floor four units towards the camera passes behind it.
  Scene behind = floor_scene();
  // Edge 2 is the near one at depth 2, and two lengths of 2 units would end at depth -2. The
  // refusal must also leave the scene without a half-made plane.
  EXPECT_FALSE(behind.tear_off(0, 2, 180, 2));
  EXPECT_EQ(behind.planes.size(), 1u);
}

raster::Surface halves() {
  raster::Surface s(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::F32, true});
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
  s.fill_rect({0, 0, 32, 64}, red);
  s.fill_rect({32, 0, 64, 64}, blue);
  return s;
}

TEST(VanishingClone, FollowsThePlanesAndSkipsStrokesOffThem) {
  Scene scene;
  scene.focal = 100;
  scene.principal = {32, 32};
  // The plane faces the camera and covers the whole picture, so cloning through it is a plain
  // shift and the expected colours are easy to tell.
  scene.planes.push_back(quad({0, 0}, {64, 0}, {64, 64}, {0, 64}));
  raster::Surface target = halves();
  const raster::Surface before = target;
  const std::vector<Point> dabs{{16, 32}, {16, 40}};
  // A source point off every plane paints nothing, and so does an empty list of dabs below; both
  // report 0 and leave the target untouched.
  EXPECT_EQ(clone_stroke(scene, target, {200, 200}, dabs, 10, 1, 1), 0u);
  EXPECT_EQ(clone_stroke(scene, target, {48, 32}, {}, 10, 1, 1), 0u);
  EXPECT_EQ(target, before);
  EXPECT_EQ(clone_stroke(scene, target, {48, 32}, dabs, 10, 1, 1), 2u);
  const auto centre = target.rgba(16, 32);
  // The dab was red and its source at x = 48 is blue, so a full dab leaves no red behind.
  EXPECT_NEAR(centre[2], 1.0f, 1e-5f);
  EXPECT_NEAR(centre[0], 0.0f, 1e-5f);
  EXPECT_EQ(target.rgba(2, 2), before.rgba(2, 2));
  // Half opacity moves half way.
  raster::Surface half = halves();
  clone_stroke(scene, half, {48, 32}, std::vector<Point>{{16, 32}}, 10, 1, 0.5);
  EXPECT_NEAR(half.rgba(16, 32)[0], 0.5f, 1e-5f);
}

TEST(VanishingPaste, LaysTheSourceOntoThePlaneAndClipsToIt) {
  Scene scene;
  scene.focal = 100;
  scene.principal = {50, 50};
  scene.planes.push_back(quad({0, 0}, {100, 0}, {100, 100}, {0, 100}));
  raster::Surface source(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::F32, true});
  const float red[4] = {1, 0, 0, 1};
  source.fill_rect({0, 0, 10, 10}, red);
  // The paste starts a quarter of the way in and is half a plane wide, so it covers pixels 25 to
  // 75 both ways: (50, 50) is inside, (10, 10) and (80, 50) are not.
  auto middle = paste(scene, 0, source, {0, 0, 10, 10}, {0.25, 0.25}, 0.5);
  // There are two layers to open: the outer one tells success from failure, the inner one whether
  // anything was pasted.
  ASSERT_TRUE(middle && *middle);
  EXPECT_NEAR((*middle)->rgba(50, 50)[3], 1.0f, 1e-4f);
  EXPECT_EQ((*middle)->rgba(10, 10)[3], 0.0f);
  EXPECT_EQ((*middle)->rgba(80, 50)[3], 0.0f);
  auto edge = paste(scene, 0, source, {0, 0, 10, 10}, {0.75, 0.25}, 0.5);
  ASSERT_TRUE(edge && *edge);
  EXPECT_NEAR((*edge)->rgba(90, 50)[3], 1.0f, 1e-4f);
  // From 0.75 the paste would reach pixel 125, but the plane ends at 100.
  EXPECT_EQ((*edge)->rgba(110, 50)[3], 0.0f);
  auto none = paste(scene, 0, source, {}, {0.25, 0.25}, 0.5);
  ASSERT_TRUE(none);
  // An empty source rectangle is a success with nothing in it, not an error.
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace ostrel::algo::vanishing

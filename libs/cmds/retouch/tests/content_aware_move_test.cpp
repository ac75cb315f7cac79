// Content-Aware Move through the session: refusals, Transform On Drop, moving and extending, and
// the selection that travels with the content.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "content_aware_move.hpp"
#include "drag_fixture.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "result_readers.hpp"

namespace ostrel::cmds::content_aware_move {
namespace {

using algo::transform::Homography;
using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using engine::Session;
using engine::test::doc_of;
using engine::test::error_of;
using engine::test::parse;
using engine::test::steps;
using geom::Rect;

const raster::Rgba kRed{1, 0, 0, 1};

// A w × h grey document with a red square `object` and `selected` selected.
void open(Session& s, const Rect& selected, const Rect& object, std::uint32_t w = 64, std::uint32_t h = 32) {
  test::open_dragged(s, selected, 1.0f, w, h, [&](raster::Surface& px) { px.fill_rect(object, kRed); });
}

raster::Surface& pixels(Session& s) {
  return test::top_pixels(s);
}

TEST(ContentAwareMove, Refusals) {
  const std::string off = "invalid parameters for `paint.contentAwareMove`: ";
  struct Case {
    const char* params;
    std::string message;
  };
  // The selection spans 8..24 both ways on a 64 × 32 canvas. An offset of 41 puts its right edge
  // at 65, where 40 would just fit, and -9 puts its top at -1. With a rotation, the refusal is
  // worded for landing on the canvas instead.
  const Case cases[] = {
      {R"({"offset": [0, 0]})", off + "drag the selection to where the content should go"},
      {R"({"offset": [4, 0], "mode": "Move"})", off + "unknown mode `Move` (move|extend)"},
      {R"({"offset": [4, 0], "structure": 8})", off + "`structure` must be a number 1..7"},
      {R"({"offset": [4, 0], "color": -1})", off + "`color` must be a number 0..10"},
      {R"({"offset": "4,0"})", off + "missing `offset` ([dx, dy])"},
      {R"({"offset": [4]})", off + "missing `offset` ([dx, dy])"},
      {R"({"offset": [4, 0], "scaleX": 0.5})", off + "`scaleX` must be 1..10000 % (or -10000..-1 to flip)"},
      {R"({"offset": [4, 0], "scaleY": -10001})",
       off + "`scaleY` must be 1..10000 % (or -10000..-1 to flip)"},
      {R"({"offset": [4, 0], "scaleY": "50"})", off + "`scaleY` must be a finite number"},
      {R"({"offset": [4, 0], "rotate": 36000.5})", off + "`rotate` must be -36000..36000 degrees"},
      {R"({"offset": [41, 0]})", off + "the moved selection must stay inside the canvas"},
      {R"({"offset": [0, -9]})", off + "the moved selection must stay inside the canvas"},
      {R"({"offset": [200, 0], "rotate": 10})", off + "the transformed selection must land on the canvas"},
      {R"({"offset": [4, 0], "target": {"channel": 2}})", "no alpha channel 2 (document has 0)"},
  };
  // One session serves all the cases, and the step count is compared after the last one, so no
  // refusal may add to the history.
  Session s;
  open(s, {8, 8, 24, 24}, {10, 10, 20, 20});
  const std::size_t before = steps(s);
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(s.execute("paint.contentAwareMove", parse(c.params))), c.message) << c.params;
  }
  EXPECT_EQ(steps(s), before);

  // With no selection the command is refused as unavailable, before any message about its
  // parameters.
  Session none;
  open(none, {}, {10, 10, 20, 20});
  EXPECT_EQ(error_of(none.execute("paint.contentAwareMove", parse(R"({"offset": [4, 0]})"))),
            "command `paint.contentAwareMove` is not available right now: select the area to move first");
  // This selection lies wholly off the 64 × 32 canvas. The command counts as available, but
  // nothing selected is left on the canvas, so the refusal is a different one.
  Session outside;
  open(outside, {70, 40, 80, 50}, {10, 10, 20, 20});
  EXPECT_EQ(error_of(outside.execute("paint.contentAwareMove", parse(R"({"offset": [4, 0]})"))),
            off + "the selection is empty");
}

TEST(ContentAwareMove, SizeLimits) {
  const std::string off = "invalid parameters for `paint.contentAwareMove`: ";
  Session big;
  // 4097 × 4096 is 16781312 pixels, a single column of 4096 over the limit of 4096 × 4096.
  open(big, {0, 0, 4097, 4096}, {}, 4200, 4200);
  EXPECT_EQ(error_of(big.execute("paint.contentAwareMove", parse(R"({"offset": [1, 0]})"))),
            off + "the selection is too large to move (16781312 pixels, at most 16777216)");
  Session scaled;
  // The selection itself, 3000 × 3000 = 9000000 pixels, is under the limit. Doubled both ways it
  // is 6000 × 6000 = 36000000, counted in full although the canvas is only 3100 wide.
  open(scaled, {50, 50, 3050, 3050}, {}, 3100, 3100);
  EXPECT_EQ(error_of(scaled.execute("paint.contentAwareMove",
                                    parse(R"({"offset": [0, 0], "scaleX": 200, "scaleY": 200})"))),
            off + "the transformed selection is too large to move (36000000 pixels, at most 16777216)");
}

TEST(ContentAwareMove, PlacementsAndBounds) {
  const Rect area{10, 20, 30, 60};  // centre (20, 40)
  // The result has two levels: the outer one tells whether the parameters were accepted, and the
  // inner one is empty when the drop is a pure move with no warp.
  const auto place = [&](const char* text) { return placement(parse(text), area, 5, -5); };
  for (const char* pure :
       {R"({})", R"({"rotate": 360, "scaleX": 100, "scaleY": null})", R"({"rotate": -720})"}) {
    // Whole turns, scales of 100 and a null scale must all come out as a pure move.
    auto p = place(pure);
    ASSERT_TRUE(p) << pure;
    EXPECT_FALSE(*p) << pure;
  }
  const auto maps = [](const Homography& h, geom::Point from, geom::Point to) {
    const geom::Point p = h.apply(from);
    EXPECT_NEAR(p.x, to.x, 1e-9);
    EXPECT_NEAR(p.y, to.y, 1e-9);
  };
  // The centre goes to the centre plus the offset; -90° is a quarter turn counter-clockwise on screen.
  auto quarter = place(R"({"rotate": -90})");
  ASSERT_TRUE(quarter && *quarter);
  // The centre (20, 40) plus the offset (5, -5) is (25, 35).
  maps(**quarter, {20, 40}, {25, 35});
  // This point starts 10 to the right of the centre and must end 10 above the new one, at y = 35 -
  // 10 = 25, because y grows downwards.
  maps(**quarter, {30, 40}, {25, 25});
  // A negative scale mirrors about the centre.
  auto mirror = place(R"({"scaleX": -100})");
  ASSERT_TRUE(mirror && *mirror);
  // The corner is 10 left of the centre and 20 above it. The mirror flips only the horizontal
  // part: 25 + 10 = 35 and 35 - 20 = 15.
  maps(**mirror, {10, 20}, {35, 15});
  // The limit itself is accepted; the refusal cases use 36000.5, just past it.
  EXPECT_TRUE(place(R"({"rotate": 36000})"));

  EXPECT_EQ(mapped_bounds(Homography::identity(), area), area);
  // The area is 20 wide and 40 high. A quarter turn swaps the half sizes, so the box around (25,
  // 35) reaches 20 sideways, 5..45, and 10 up and down, 25..45.
  EXPECT_EQ(mapped_bounds(**quarter, area), (Rect{5, 25, 45, 45}));
  // Bounds round outwards, so x 10.5..30.5 becomes 10..31. The y edge at 20.9999999 must still
  // give 21 and not 20, so tiny rounding errors may not add a row.
  EXPECT_EQ(mapped_bounds(Homography{{1, 0, 0.5, 0, 1, 0.9999999, 0, 0, 1}}, area), (Rect{10, 21, 31, 61}));
  // The bottom row makes the divisor x - 10, which is zero along the area's left edge. Such a
  // mapping has no finite bounds and must give an empty rect.
  EXPECT_EQ(mapped_bounds(Homography{{1, 0, 0, 0, 1, 0, 1, 0, -10}}, area), Rect{});

  // Nearest-pixel sampling of the selection through the inverse placement.
  const Rect small{0, 0, 2, 1};
  // This is already the inverse, from landing place to source: pixels 2, 3, 4 and 5 read source
  // pixels -1, 0, 1 and 2. Only 0 and 1 exist, with values 1 and 0, which gives the mask 0, 1, 0,
  // 0.
  const Homography shift{{1, 0, -3, 0, 1, 0, 0, 0, 1}};
  EXPECT_EQ(landed_mask(std::vector<float>{1.0f, 0.0f}, small, shift, Rect{2, 0, 6, 1}), (Mask{0, 1, 0, 0}));
}

TEST(ContentAwareMove, MoveFillsWhatTheContentLeft) {
  Session s;
  // The selection 4..28 lands on 36..60, clear of its old place, so the copied content and the
  // refilled area can be checked apart.
  open(s, {4, 4, 28, 28}, {10, 10, 22, 22});
  auto r = s.execute("paint.contentAwareMove", parse(R"({"offset": [32, 0]})"));
  ASSERT_TRUE(r) << r.error().message();
  // The whole reply is compared, so an extra or missing key fails as well. The damage expected is
  // the full canvas, not just the two areas touched.
  EXPECT_EQ(*r, parse(R"({"damage": [0, 0, 64, 32], "offset": [32, 0], "mode": "move"})"));
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Content-Aware Move");
  const raster::Surface& after = pixels(s);
  // The middle of the content is copied exactly to its new place.
  for (std::int32_t x = 42; x < 54; ++x) EXPECT_EQ(after.rgba(x, 16), kRed) << x;
  // Its old place is synthesised from the grey around it.
  for (std::int32_t x = 10; x < 22; ++x) {
    // The fill is synthesised, so it is held to a tolerance around the grey 0.3, and only for the
    // three colour channels.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(after.rgba(x, 16)[k], 0.3f, 0.02f) << x;
  }
  EXPECT_EQ(doc_of(s).selection->content_bounds(), (Rect{36, 4, 60, 28}));
}

TEST(ContentAwareMove, ExtendKeepsTheContentWhereItWas) {
  Session s;
  open(s, {4, 4, 28, 28}, {10, 10, 22, 22});
  auto r = s.execute("paint.contentAwareMove", parse(R"({"offset": [32, 0], "mode": "extend"})"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["mode"], "extend");
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Content-Aware Extend");
  const raster::Surface& after = pixels(s);
  // The square was at 10..22, so 16 is inside its old place and 48 = 16 + 32 is inside the copy.
  // Both must be red.
  EXPECT_EQ(after.rgba(16, 16), kRed);
  EXPECT_EQ(after.rgba(48, 16), kRed);
}

TEST(ContentAwareMove, TransformOnDropWarpsContentAndSelection) {
  // Enlarged in place: the content covers its old place, nothing is vacated.
  Session s;
  open(s, {24, 8, 40, 24}, {28, 12, 36, 20});
  auto r = s.execute("paint.contentAwareMove", parse(R"({"offset": [0, 0], "scaleX": 200, "scaleY": 200})"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["transformed"], true);
  const raster::Surface& after = pixels(s);
  // The red square doubles about the centre (32, 16): 24..40 across.
  EXPECT_EQ(after.rgba(32, 16), kRed);
  // Columns 26 and 37 were grey before, outside the original 28..36, so they are red only if the
  // content was really enlarged.
  EXPECT_EQ(after.rgba(26, 16), kRed);
  EXPECT_EQ(after.rgba(37, 16), kRed);
  // The selection 24..40 doubles about 32 to 16..48. One pixel of slack is left at each side for
  // resampling.
  const Rect sel = doc_of(s).selection->content_bounds();
  EXPECT_LE(sel.x0, 17);
  EXPECT_GE(sel.x1, 47);

  // Mirrored: what was on the left of the selection lands on the right.
  Session m;
  // The selection's centre moves from x = 24 to 44. The square, 12 to 4 left of the centre, must
  // land 4 to 12 right of it, at 48..56. Without the mirror it would cover 32..40, which is why
  // column 36 must not be red.
  open(m, {8, 4, 40, 28}, {12, 8, 20, 24});
  ASSERT_TRUE(m.execute("paint.contentAwareMove", parse(R"({"offset": [20, 0], "scaleX": -100})")));
  EXPECT_EQ(pixels(m).rgba(52, 16), kRed);
  EXPECT_NE(pixels(m).rgba(36, 16), kRed);
}

TEST(ContentAwareMove, CancelledJobsLeaveTheDocument) {
  // The move is always content-aware; the patch is when asked.
  for (const auto& [id, params] : {std::pair{"paint.contentAwareMove", R"({"offset": [32, 0]})"},
                                   std::pair{"paint.patch", R"({"offset": [32, 0], "contentAware": true})"}}) {
    Session s;
    open(s, {4, 4, 28, 28}, {10, 10, 22, 22});
    const auto before = s.active_doc()->doc;
    const std::size_t count = steps(s);
    auto started = s.dispatch(id, parse(params), true);
    ASSERT_TRUE(started && started->kind == engine::Dispatched::Kind::Job) << id;
    // The job is cancelled right after it starts and then waited for, so the document is compared
    // once the job has ended.
    ASSERT_TRUE(s.cancel_job(started->job));
    EXPECT_EQ(error_of(s.wait_job(started->job)), "cancelled") << id;
    EXPECT_EQ(s.active_doc()->doc, before) << id;
    EXPECT_EQ(steps(s), count) << id;
  }
}

TEST(ContentAwareMove, SamePixelsForAnyThreadCount) {
  std::vector<raster::Surface> results;
  for (const std::size_t threads : {1, 2, 16}) {
    // The limit is declared before the session and lives for one pass of the loop, so the whole
    // edit runs under it.
    base::WorkerLimit limit(threads);
    Session s;
    open(s, {8, 6, 30, 26}, {12, 10, 24, 20}, 96, 48);
    // Rotation and scale bring the warp into the comparison along with the fill, and the results
    // must be equal exactly, with no tolerance.
    ASSERT_TRUE(
        s.execute("paint.contentAwareMove", parse(R"({"offset": [40, 10], "rotate": 30, "scaleY": 80})")));
    // `pixels` returns a reference into a session that ends with this pass, so the surface has to
    // be copied out.
    results.push_back(pixels(s));
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

}  // namespace
}  // namespace ostrel::cmds::content_aware_move

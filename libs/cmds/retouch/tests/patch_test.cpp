// Patch through the session: its refusals, healing from the sample or into the destination, the
// selection's soft edge, locked transparency and the content-aware job.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "drag_fixture.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "result_readers.hpp"

namespace ostrel::cmds {
namespace {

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

// A w × h document: grey 0.3 on the left half; on the right half vertical stripes of 0.6 and
// 0.8, two columns each. The selection is `selected` at `value`.
void open(Session& s, const Rect& selected, float value = 1.0f, std::uint32_t w = 64, std::uint32_t h = 32) {
  test::open_dragged(s, selected, value, w, h, [&](raster::Surface& px) {
    for (std::int32_t x = static_cast<std::int32_t>(w / 2); x < static_cast<std::int32_t>(w); ++x) {
      const float v = (x / 2) % 2 == 0 ? 0.6f : 0.8f;
      const float stripe[4] = {v, v, v, 1.0f};
      px.fill_rect({x, 0, x + 1, static_cast<std::int32_t>(h)}, stripe);
    }
  });
}

raster::Surface& pixels(Session& s) {
  return test::top_pixels(s);
}

TEST(Patch, Refusals) {
  const std::string off = "invalid parameters for `paint.patch`: ";
  struct Case {
    const char* params;
    std::string message;
  };
  const Case cases[] = {
      {R"({"offset": [0, 0]})", off + "drag the selection to the area to sample from"},
      {R"({"offset": [0, 0], "mode": "destination"})", off + "drag the selection to the area to sample from"},
      {R"({"offset": [0, 0], "contentAware": true})", off + "drag the selection to the area to sample from"},
      {R"({"offset": [4, 0], "mode": "Source"})", off + "unknown mode `Source` (source|destination)"},
      {R"({"offset": [4]})", off + "missing `offset` ([dx, dy])"},
      {R"({"offset": [-20, 0]})", off + "the dragged patch must stay inside the canvas"},
      {R"({"offset": [0, 30]})", off + "the dragged patch must stay inside the canvas"},
      {R"({"offset": [4, 0], "contentAware": true, "structure": 0})",
       off + "`structure` must be a number 1..7"},
      {R"({"offset": [4, 0], "contentAware": true, "color": 11})", off + "`color` must be a number 0..10"},
      {R"({"offset": [4, 0], "target": "quickMask"})", "not in Quick Mask mode"},
  };
  Session s;
  open(s, {10, 4, 50, 12});
  const std::size_t before = steps(s);
  for (const Case& c : cases)
    EXPECT_EQ(error_of(s.execute("paint.patch", parse(c.params))), c.message) << c.params;
  EXPECT_EQ(steps(s), before);

  Session none;
  open(none, {});
  EXPECT_EQ(error_of(none.execute("paint.patch", parse(R"({"offset": [4, 0]})"))),
            "command `paint.patch` is not available right now: select the area to patch first");
  Session outside;
  open(outside, {70, 40, 80, 50});
  EXPECT_EQ(error_of(outside.execute("paint.patch", parse(R"({"offset": [4, 0]})"))),
            off + "the selection is empty");
}

TEST(Patch, SelectionSizeLimit) {
  Session big;
  open(big, {0, 0, 4097, 4096}, 1.0f, 4200, 4200);
  EXPECT_EQ(
      error_of(big.execute("paint.patch", parse(R"({"offset": [1, 0]})"))),
      "invalid parameters for `paint.patch`: the selection is too large to patch (16781312 pixels, at most "
      "16777216)");
  // At the limit the size passes: the next check speaks.
  Session limit;
  open(limit, {0, 0, 4096, 4096}, 1.0f, 4200, 4200);
  EXPECT_EQ(error_of(limit.execute("paint.patch", parse(R"({"offset": [0, 0]})"))),
            "invalid parameters for `paint.patch`: drag the selection to the area to sample from");
}

TEST(Patch, SourceModeHealsTheSelectionFromTheSample) {
  Session s;
  open(s, {8, 8, 24, 24});
  const raster::Surface before = pixels(s);
  auto r = s.execute("paint.patch", parse(R"({"offset": [32, 0]})"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, parse(R"({"damage": [6, 6, 20, 20], "offset": [32, 0]})"));
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Patch");
  const raster::Surface& after = pixels(s);
  // The stripes' texture arrives in the middle, moved to the level of the grey around it.
  EXPECT_GT(std::fabs(after.rgba(15, 16)[0] - after.rgba(17, 16)[0]), 0.1f);
  float mean = 0.0f;
  for (std::int32_t x = 8; x < 24; ++x) mean += after.rgba(x, 16)[0] / 16.0f;
  EXPECT_NEAR(mean, 0.3f, 0.08f);
  for (const auto& [x, y] : {std::pair{7, 16}, {30, 30}, {40, 16}})
    EXPECT_EQ(after.rgba(x, y), before.rgba(x, y));
  // The selection is not moved.
  EXPECT_EQ(doc_of(s).selection->content_bounds(), (Rect{8, 8, 24, 24}));
}

TEST(Patch, DestinationModeHealsTheDraggedToPlace) {
  Session s;
  open(s, {36, 8, 52, 24});
  const raster::Surface before = pixels(s);
  auto r = s.execute("paint.patch", parse(R"({"offset": [-32, 0], "mode": "destination"})"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, parse(R"({"damage": [2, 6, 20, 20], "offset": [-32, 0]})"));
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Patch (Destination)");
  const raster::Surface& after = pixels(s);
  EXPECT_GT(std::fabs(after.rgba(11, 16)[0] - after.rgba(13, 16)[0]), 0.1f);
  // The selection's own pixels stay.
  EXPECT_EQ(after.rgba(40, 16), before.rgba(40, 16));
}

TEST(Patch, SoftSelectionsBlendAndLockedTransparencyStays) {
  // Half coverage moves each pixel half way towards the fully healed one.
  Session full, half;
  open(full, {8, 8, 24, 24});
  open(half, {8, 8, 24, 24}, 0.5f);
  const Value params = parse(R"({"offset": [32, 0]})");
  ASSERT_TRUE(full.execute("paint.patch", params));
  ASSERT_TRUE(half.execute("paint.patch", params));
  for (std::int32_t x = 8; x < 24; ++x) {
    const float healed = pixels(full).rgba(x, 16)[0];
    EXPECT_NEAR(pixels(half).rgba(x, 16)[0], 0.3f + 0.5f * (healed - 0.3f), 2.5f / 255.0f) << x;
  }

  // A transparent hole on a layer whose transparency is locked stays transparent.
  Session locked;
  open(locked, {8, 8, 24, 24});
  const float clear[4] = {0, 0, 0, 0};
  pixels(locked).fill_rect({10, 10, 20, 20}, clear);
  doc_of(locked).layers.back().locks.transparency = true;
  ASSERT_TRUE(locked.execute("paint.patch", params));
  EXPECT_EQ(pixels(locked).rgba(15, 15)[3], 0.0f);
  EXPECT_EQ(pixels(locked).rgba(9, 9)[3], 1.0f);
  EXPECT_NE(pixels(locked).rgba(9, 12)[0], 0.3f);
}

TEST(Patch, ContentAwareLandsTheSampleAsAJob) {
  Session s;
  open(s, {4, 4, 28, 28});
  const raster::Surface before = pixels(s);
  // A value that is no boolean is refused before anything changes; false is the plain path.
  const auto number = s.execute("paint.patch", parse(R"({"offset": [32, 0], "contentAware": 1})"));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message(), "invalid parameters for `paint.patch`: `contentAware` must be a boolean, not 1");
  EXPECT_TRUE(pixels(s).read_region({0, 0, 64, 32}) == before.read_region({0, 0, 64, 32}));
  auto plain = s.execute("paint.patch", parse(R"({"offset": [32, 0], "contentAware": false})"));
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_FALSE(plain->contains("contentAware"));
  pixels(s) = before;

  auto r = s.execute("paint.patch", parse(R"({"offset": [32, 0], "contentAware": true})"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["contentAware"], true);
  EXPECT_EQ((*r)["offset"], parse("[32, 0]"));
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Patch (Content-Aware)");
  const raster::Surface source_mode = pixels(s);
  // The middle is the sample itself, copied column for column.
  for (std::int32_t x = 12; x < 20; ++x) EXPECT_EQ(source_mode.rgba(x, 16), before.rgba(x + 32, 16)) << x;
  EXPECT_EQ(source_mode.rgba(40, 16), before.rgba(40, 16));

  // The mode does not count for the content-aware path.
  Session d;
  open(d, {4, 4, 28, 28});
  ASSERT_TRUE(
      d.execute("paint.patch", parse(R"({"offset": [32, 0], "contentAware": true, "mode": "destination"})")));
  EXPECT_EQ(pixels(d), source_mode);
}

}  // namespace
}  // namespace ostrel::cmds

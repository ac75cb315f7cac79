// The Clone Stamp over a repeating document (`wrap`).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "periodic.hpp"

namespace ostrel::cmds::periodic {
namespace {

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using engine::Session;
using geom::Rect;

const PixelFormat kRgba8{ColorMode::Rgb, SampleType::U8, true};
// Channels of 0 and 1 survive 8-bit storage unchanged, so these colours can be compared with
// EXPECT_EQ.
const std::array<float, 4> kRed{1, 0, 0, 1};
const std::array<float, 4> kGreen{0, 1, 0, 1};
const std::array<float, 4> kBlue{0, 0, 1, 1};

raster::Surface& pixels(Session& s) {
  return *const_cast<doc::Document&>(s.active_doc()->document()).layers.back().content.raster();
}

// 64 × 32: red, with a green band over rows 0..8 and a blue band over columns 56..64.
void open(Session& s) {
  // The blue band starts at row 8, below the green one, so the top right corner is green. A sample
  // from rows 0 to 7 is therefore green in whatever column it falls.
  doc::Document d("Untitled", 64, 32, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Layer 1", kRgba8);
  layer.content.raster()->fill_rect({0, 0, 64, 32}, kRed);
  layer.content.raster()->fill_rect({0, 0, 64, 8}, kGreen);
  layer.content.raster()->fill_rect({56, 8, 64, 32}, kBlue);
  d.layers.push_back(std::move(layer));
  s.add_document(std::move(d), std::nullopt);
}

// Sets `wrap` to true; a test of the plain path has to erase or overwrite it. `offset` leads from
// the painted pixel to the sampled one: painting (20, 16) with offset (36, 0) reads (56, 16).
Value stroke(Value points, Value offset, double size = 6) {
  return Value{{"points", std::move(points)},
               {"size", size},
               {"hardness", 100},
               {"offset", std::move(offset)},
               {"wrap", true}};
}

Value dot(double x, double y) {
  return Value::array({Value::array({x, y})});
}

// Rectangles are half-open and the order of the pieces counts, since whole vectors are compared:
// left to right within a row of tiles, then the next row. Columns -4 to 4 split into 60..64 and
// 0..4, rows 30 to 34 into 30..32 and 0..2.
TEST(Periodic, ProjectionWrapsEachAxis) {
  const Rect period{0, 0, 64, 32};
  EXPECT_EQ(project({10, 10, 20, 20}, period), (std::vector<Rect>{{10, 10, 20, 20}}));
  EXPECT_EQ(project({60, 10, 70, 20}, period), (std::vector<Rect>{{60, 10, 64, 20}, {0, 10, 6, 20}}));
  EXPECT_EQ(project({-4, 30, 4, 34}, period),
            (std::vector<Rect>{{60, 30, 64, 32}, {0, 30, 4, 32}, {60, 0, 64, 2}, {0, 0, 4, 2}}));
  // 200 columns are wider than the period of 64, so that axis collapses to one full span instead
  // of overlapping repeats.
  EXPECT_EQ(project({-100, 5, 100, 6}, period), (std::vector<Rect>{{0, 5, 64, 6}}));
  EXPECT_TRUE(project({0, 0, 0, 5}, period).empty());
}

TEST(Periodic, InsideTheCanvasItPaintsWhatThePlainPathPaints) {
  Session plain, wrapped;
  open(plain);
  open(wrapped);
  // The right end of the stroke samples past column 63. Wrapping reads red there from column 0 on,
  // the colour already under the stroke, so both paths can end with equal pixels.
  Value p = stroke(Value::array({Value::array({20, 16}), Value::array({28, 18})}), Value::array({36, 0}));
  auto w = wrapped.execute("paint.cloneStamp", p);
  ASSERT_TRUE(w) << w.error().message();
  // The wrapped run comes first because `p` is reused: without the key the same parameters take
  // the plain path.
  p.erase("wrap");
  auto q = plain.execute("paint.cloneStamp", p);
  ASSERT_TRUE(q);
  EXPECT_EQ(pixels(wrapped).read_region({0, 0, 64, 32}), pixels(plain).read_region({0, 0, 64, 32}));
  // (24, 17) samples (60, 17), inside the blue band, which shows that the stroke really copied
  // something.
  EXPECT_EQ(pixels(wrapped).rgba(24, 17), kBlue);
  // One tile, walked from the stroke's corner and cut at its edges: the stroke's rectangle.
  EXPECT_EQ((*w)["damage"], (*q)["damage"]);
  EXPECT_EQ(wrapped.active_doc()->history.entries().back(), "Clone Stamp");
}

TEST(Periodic, AStrokeAndItsSourceContinueAcrossTheEdges) {
  Session s;
  open(s);
  // Leaves the canvas on the right: (2, 20) is painted by the dab at (66, 20), sampling 16 rows
  // further down, which wraps to row 4 in the green band.
  auto r = s.execute(
      "paint.cloneStamp",
      stroke(Value::array({Value::array({60, 20}), Value::array({66, 20})}), Value::array({0, 16})));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(pixels(s).rgba(2, 20), kGreen);
  // This pixel was blue before the stroke; its source row 36 wraps to row 4.
  EXPECT_EQ(pixels(s).rgba(62, 20), kGreen);
  EXPECT_EQ(pixels(s).rgba(20, 20), kRed);
  const Value& damage = (*r)["damage"];
  // The stroke touches both side edges, so the one damage rectangle that holds its pieces spans
  // the full width of 64.
  EXPECT_EQ(damage[0], 0);
  EXPECT_EQ(damage[0].get<int>() + damage[2].get<int>(), 64);
}

TEST(Periodic, OnlyTheBooleanTrueWraps) {
  Session s;
  open(s);
  // The source row is 20 + 16 = 36. Wrapped it would be row 4, in the green band, so the colour at
  // (20, 20) tells which path ran.
  Value p = stroke(dot(20, 20), Value::array({0, 16}));
  p["wrap"] = "true";
  const auto text = s.execute("paint.cloneStamp", p);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "invalid parameters for `paint.cloneStamp`: `wrap` must be a boolean, not \"true\"");
  p["wrap"] = false;
  ASSERT_TRUE(s.execute("paint.cloneStamp", p));
  // The plain path reads row 36, outside the canvas: transparent, not the green band.
  EXPECT_NE(pixels(s).rgba(20, 20), kGreen);
}

TEST(Periodic, TooManyRepeatedPiecesAreRefused) {
  Session s;
  open(s);
  const std::size_t before = s.active_doc()->history.entries().size();
  // The stroke covers roughly 9000 × 3000 pixels over a period of 64 × 32, about 141 × 94 or some
  // 13,000 repeats. The refusal must come before a history step is recorded.
  Value p = stroke(Value::array({Value::array({0, 0}), Value::array({6000, 0})}), Value::array({1, 0}), 3000);
  p["spacing"] = 25;
  auto r = s.execute("paint.cloneStamp", p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid parameters for `paint.cloneStamp`: wrapped stroke exceeds its coverage budget");
  EXPECT_EQ(s.active_doc()->history.entries().size(), before);
}

}  // namespace
}  // namespace ostrel::cmds::periodic

// What every stroke-driven retouch tool owes: an enormous stroke is refused before any buffer of its
// size is taken, and the pixels do not depend on how many workers there are.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using engine::test::doc_of;
using engine::test::error_of;
using engine::test::steps;

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;

// All layers and the pattern tile share this format, so each pixel is written as four floats, the
// last one alpha.
const PixelFormat kRgba8{ColorMode::Rgb, SampleType::U8, true};

// Builds a 7×5 tile in which no two pixels are alike: red steps with the column, green with the
// row, blue flips between 0.1 and 0.9. A stamp that lands one pixel off therefore changes the
// result.
doc::Pattern checks() {
  raster::Surface px(kRgba8);
  for (std::int32_t j = 0; j < 5; ++j)
    for (std::int32_t i = 0; i < 7; ++i)
      px.write_pixel(i, j, std::vector<float>{i / 7.0f, j / 5.0f, (i + j) % 2 ? 0.9f : 0.1f, 1.0f});
  return doc::Pattern("Checks", std::move(px), 7, 5);
}

// 300 × 200: a textured bottom layer and a half-transparent layer above it, the bottom one active.
void open(Session& s) {
  doc::Document d("Untitled", 300, 200, ColorMode::Rgb, SampleType::U8);
  doc::Layer bottom = doc::Layer::raster("Bottom", kRgba8);
  // Fills 4×4 cells with a value that jumps from cell to cell: at y = 0, x = 4 gives 28/29 and x =
  // 8 gives 56 % 29 = 27, so 27/29. A tool that moves or averages pixels then has something to
  // change.
  for (std::int32_t y = 0; y < 200; y += 4) {
    for (std::int32_t x = 0; x < 300; x += 4) {
      const float v = static_cast<float>((x * 7 + y * 13) % 29) / 29.0f;
      bottom.content.raster()->fill_rect({x, y, x + 4, y + 4}, std::array<float, 4>{v, 1.0f - v, 0.5f, 1.0f});
    }
  }
  doc::Layer top = doc::Layer::raster("Top", kRgba8);
  // Covers only x from 100 to 200, so the composite differs from the bottom layer's own pixels in
  // the middle third and the sample-all-layers cases read something other than the layer they
  // paint on.
  top.content.raster()->fill_rect({100, 0, 200, 200}, std::array<float, 4>{0.9f, 0.2f, 0.1f, 0.5f});
  d.layers.push_back(std::move(bottom));
  d.layers.push_back(std::move(top));
  s.add_document(std::move(d), std::nullopt);
  // The bottom layer was pushed first, so it is the front of the list; the id is read back from
  // the session's document once the document has been moved in.
  s.active_doc()->active = doc_of(s).layers.front().id;
  // The only pattern in the session, as the pattern stamp cases name none.
  s.patterns() = {checks()};
}

// Completes a case's parameters. Size and hardness are filled in only when absent, so a case that
// asks for size 5000 keeps it, while the points are always replaced.
Value stroke(Value extra, Value points) {
  extra["points"] = std::move(points);
  if (!extra.contains("size")) extra["size"] = 40;
  if (!extra.contains("hardness")) extra["hardness"] = 70;
  return extra;
}

// Two segments of different slope that run through the left, middle and right thirds, and so
// through the half-transparent band of the top layer.
Value across() {
  return Value::array({Value::array({20, 30}), Value::array({150, 90}), Value::array({280, 170})});
}

// Sends every tool a stroke whose bounding square is about a million pixels on a side and expects
// an error that names the reason, with the history left as it was.
TEST(StrokeTools, AnEnormousStrokeIsRefusedBeforeItsBuffers) {
  const Value far = Value::array({Value::array({0, 0}), Value::array({1000000, 1000000})});
  const Value off{{"offset", Value::array({5, 5})}, {"size", 5000}};
  struct Case {
    const char* id;
    Value extra;
    const char* says;
  };
  // Most tools report missing memory, while the pattern stamp states a pixel limit: its side of
  // 1005008 is the 1000000 of the path plus the size of 5000 plus 8, and the square of that is far
  // above 67108864.
  const Case cases[] = {
      {"paint.cloneStamp", off, "not enough memory for the Clone Stamp stroke"},
      {"paint.cloneStamp", Value{{"offset", Value::array({5, 5})}, {"size", 5000}, {"wrap", true}},
       "not enough memory for the Clone Stamp stroke"},
      {"paint.healingBrush", off, "not enough memory for the Healing Brush stroke"},
      {"paint.historyBrush", Value{{"size", 5000}}, "not enough memory for the History Brush stroke"},
      {"paint.dodge", Value{{"size", 5000}}, "not enough memory for the retouch stroke"},
      {"paint.sponge", Value{{"size", 5000}}, "not enough memory for the retouch stroke"},
      {"paint.blur", Value{{"size", 5000}, {"sampleAllLayers", true}},
       "not enough memory for the retouch stroke"},
      {"paint.smudge", Value{{"size", 5000}}, "not enough memory for the retouch stroke"},
      {"paint.patternStamp", Value{{"size", 5000}},
       "stroke too large (1005008×1005008 px, at most 67108864)"},
  };
  // A new session for each case, so that one tool's outcome cannot reach the next.
  for (const Case& c : cases) {
    Session s;
    open(s);
    const std::size_t before = steps(s);
    auto r = s.execute(c.id, stroke(c.extra, far));
    ASSERT_FALSE(r) << c.id;
    // Looks for the text anywhere in the message, since the error may wrap it in words of its own.
    EXPECT_NE(r.error().message().find(c.says), std::string::npos) << c.id << ": " << r.error().message();
    EXPECT_EQ(steps(s), before) << c.id;
  }
}

// Runs each tool on identical documents under three worker limits and compares the painted layer
// float by float with no tolerance, so a result that depends on how the work was split shows up.
TEST(StrokeTools, TheSamePixelsForOneTwoAndSixteenWorkers) {
  const Value transformed{{"source", Value::array({120, 60})},
                          {"rotation", 30},
                          {"scale", Value::array({80, 120})},
                          {"sampleLayer", "all"}};
  struct Case {
    const char* id;
    Value extra;
  };
  const Case cases[] = {
      {"paint.cloneStamp", transformed},
      {"paint.cloneStamp", Value{{"offset", Value::array({150, 120})}, {"wrap", true}}},
      {"paint.healingBrush", transformed},
      {"paint.historyBrush", Value::object()},
      {"paint.dodge", Value{{"range", "shadows"}}},
      {"paint.sponge", Value{{"mode", "saturate"}}},
      {"paint.blur", Value{{"sampleAllLayers", true}}},
      {"paint.sharpen", Value::object()},
      {"paint.smudge", Value{{"sampleAllLayers", true}}},
      {"paint.patternStamp", Value{{"impressionist", true}, {"angle", 20}}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<float>> results;
    for (std::size_t workers : {1, 2, 16}) {
      // Declared ahead of the session, so it is in place while the document is opened and both
      // strokes run, and is released last.
      base::WorkerLimit limit(workers);
      Session s;
      open(s);
      // A step before, for the History Brush to paint back.
      ASSERT_TRUE(s.execute(
          "paint.burn",
          stroke(Value{{"exposure", 100}}, Value::array({Value::array({0, 60}), Value::array({300, 60})}))));
      // Halfway down its first segment, at x = 85, the stroke crosses the burned row y = 60, which
      // gives the history brush changed pixels to restore.
      auto r = s.execute(c.id, stroke(c.extra, across()));
      ASSERT_TRUE(r) << c.id << " " << c.extra.dump() << ": " << error_of(r);
      results.push_back(doc_of(s).layers.front().content.raster()->read_region({0, 0, 300, 200}));
    }
    // The single-worker run is the reference for the other two.
    EXPECT_EQ(results[0], results[1]) << c.id << " " << c.extra.dump();
    EXPECT_EQ(results[0], results[2]) << c.id << " " << c.extra.dump();
  }
}

}  // namespace
}  // namespace ostrel::engine

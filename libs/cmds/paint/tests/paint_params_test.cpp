// The readers every painting command shares.

#include <gtest/gtest.h>

#include "ostrel/engine/session.hpp"
#include "paint_family.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace {

using namespace ostrel;
using base::json::Value;
using cmds::brush_cmds::color;
using engine::test::parse;

// The readable forms: text may open with more than one # and then needs six or eight hex digits,
// so the 4-digit "#ff80" and the 7-digit "#ff80001" fall back. An array needs at least three
// entries. Its numbers are taken unscaled and unclamped (255 stays 255.0), text inside it counts
// as 0, a missing alpha is 1 and entries past the fourth are ignored.
TEST(PaintParams, ColorReadsTextAndArraysAndFallsBack) {
  // No readable case yields these four numbers, so a row that expects them passes only by way of
  // the fallback.
  const brush::Rgba fallback{0.25f, 0.5f, 0.75f, 1.0f};
  struct Case {
    const char* json;
    brush::Rgba want;
  };
  const Case cases[] = {
      {R"("##ff8000")", {1.0f, 128.0f / 255.0f, 0.0f, 1.0f}},
      {R"("ff8000")", {1.0f, 128.0f / 255.0f, 0.0f, 1.0f}},
      {R"("#ff800080")", {1.0f, 128.0f / 255.0f, 0.0f, 128.0f / 255.0f}},
      {R"("#ff8000zz")", {1.0f, 128.0f / 255.0f, 0.0f, 1.0f}},  // a damaged alpha pair is opaque
      {R"("#ff80")", fallback},
      {R"("#ff80001")", fallback},
      {R"("#")", fallback},
      {R"("#gg8000")", fallback},
      {"[1, 0.5, 0]", {1.0f, 0.5f, 0.0f, 1.0f}},
      {"[255, 0, 0]", {255.0f, 0.0f, 0.0f, 1.0f}},
      {R"(["a", 0, 0])", {0.0f, 0.0f, 0.0f, 1.0f}},
      {"[0.1, 0.2, 0.3, 0.4, 9]", {0.1f, 0.2f, 0.3f, 0.4f}},
      {"[1, 0]", fallback},
      {"null", fallback},
      {"7", fallback},
      {R"({"r": 1})", fallback},
  };
  for (const Case& c : cases) {
    const Value v = parse(c.json);
    EXPECT_EQ(color(&v, fallback), c.want) << c.json;
  }
  EXPECT_EQ(color(nullptr, fallback), fallback);
}

// An integer id is handed back without a lookup: 7 is accepted even before a document is open. The
// other forms, 7.0 and -1 among them, count as no id and lead to the active layer, which is an
// error while there is none.
TEST(PaintParams, LayerIdTakesAnIntegerAsItIsElseTheActiveLayer) {
  engine::Session session;
  EXPECT_EQ(engine::test::error_of(cmds::brush_cmds::layer_id(session, Value())), "no active layer");
  EXPECT_EQ(cmds::brush_cmds::layer_id(session, parse(R"({"layer": 7})")), doc::LayerId{7});

  session.add_document(engine::test::document_with({"Layer 1"}), std::nullopt);
  const doc::LayerId active = *session.active_doc()->active;
  for (const char* params :
       {R"({"layer": "Layer 1"})", R"({"layer": -1})", R"({"layer": 7.0})", R"({"layer": null})", "{}"}) {
    EXPECT_EQ(cmds::brush_cmds::layer_id(session, parse(params)), active) << params;
  }
  EXPECT_EQ(cmds::brush_cmds::layer_id(session, parse(R"({"layer": 7})")), doc::LayerId{7});
}

// "clear" in capitals still turns erasing on. An erasing brush ends in Normal whatever known mode
// is named, and an unknown or non-text mode leaves a painting brush's mode alone.
TEST(PaintParams, BlendModeParameter) {
  brush::BrushSettings plain;
  struct Case {
    bool erasing;
    const char* params;
    bool erase;
    brush::BlendMode mode;
  };
  const Case cases[] = {
      {false, R"({"mode": "CLEAR"})", true, brush::BlendMode::Normal},
      {true, R"({"mode": "multiply"})", true, brush::BlendMode::Normal},
      {false, R"({"mode": "multiply"})", false, brush::BlendMode::Multiply},
      {false, R"({"mode": "no such mode"})", false, brush::BlendMode::Screen},
      {false, R"({"mode": 3})", false, brush::BlendMode::Screen},
      {false, "{}", false, brush::BlendMode::Screen},
  };
  for (const Case& c : cases) {
    brush::BrushSettings b = plain;
    b.erase = c.erasing;
    // No row names Darken or Screen, so Normal proves a reset and Screen proves that the mode was
    // kept.
    b.mode = c.erasing ? brush::BlendMode::Darken : brush::BlendMode::Screen;
    const brush::BrushSettings out = cmds::brush_cmds::with_blend_mode(b, parse(c.params));
    EXPECT_EQ(out.erase, c.erase) << c.params;
    EXPECT_EQ(out.mode, c.mode) << c.params;
  }
}

TEST(PaintParams, DamageResultAndDocumentDamage) {
  engine::Session session;
  // Corners go in, position and size come out. The width 5 − 10 = −5 is raised to 0 while the
  // height stays 30 − 20 = 10, and no document is needed for the answer.
  EXPECT_EQ(cmds::brush_cmds::damage_json(session, {10, 20, 5, 30}), parse(R"({"damage": [10, 20, 0, 10]})"));
  session.add_document(engine::test::document_with({"Layer 1"}), std::nullopt);
  EXPECT_EQ(cmds::brush_cmds::damage_json(session, {1, 2, 4, 8}), parse(R"({"damage": [1, 2, 3, 6]})"));
  // The document keeps the corners {1, 2, 4, 8}, not the sizes [1, 2, 3, 6] of the reply.
  EXPECT_EQ(session.active_doc()->damage, (engine::Damage{true, {1, 2, 4, 8}}));
}

TEST(PaintParams, LightJsonLeavesOutOnlyTheFlaggedImages) {
  brush::BrushSettings b;
  b.tip = brush::GrayTile(2, 1, {1, 2});
  b.dualBrush.tip = brush::GrayTile(1, 1, {3});
  b.texture.pattern = brush::GrayTile(1, 1, {4});
  const Value full = base::json::value_of(b);
  EXPECT_EQ(cmds::brush_cmds::light_json(b, false, false, false), full);
  // The flags stand for the tip, the dual brush's tip and the texture pattern, in that order. The
  // middle one is off here, so that tile must come through whole between two replaced ones.
  const Value light = cmds::brush_cmds::light_json(b, true, false, true);
  EXPECT_EQ(light["tip"], "round");
  EXPECT_EQ(light["dualBrush"]["tip"], full["dualBrush"]["tip"]);
  EXPECT_EQ(light["texture"]["pattern"], base::json::value_of(brush::Pattern(brush::ProceduralPattern{})));
}

}  // namespace

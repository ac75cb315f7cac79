/*
 * Runs `edit.fade` against steps it can fade and checks the blended pixels, the step's label and
 * the reasons for refusal. Most tests go through `toned`, which opens a grey document and runs
 * Auto Tone, leaving a fresh fade source in the session. The mask test sets `edit_state.fade` by
 * hand instead. Pixels are read back through `red_at` from the active document, so a value taken
 * before the fade can serve as the reference for one taken after it.
 */
#include <gtest/gtest.h>

#include "edit_test_support.hpp"

namespace ostrel::engine {
namespace {

using namespace edit_test;
using color::ColorMode;
using color::SampleType;

// Auto Tone takes red 0.4 (with black and white dots to clip against) to a stretched value.
DocState& toned(Session& s) {
  doc::Document d("Doc", 100, 100, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = filled("Layer", {0, 0, 100, 100}, {0.4f, 0.4f, 0.4f, 1});
  // Rows 0 to 9 become darker and rows 90 to 99 lighter than the 0.4 middle, so the pixel at (50,
  // 50) is neither extreme and has room to move when the tones are stretched.
  layer.content.raster()->fill_rect({0, 0, 100, 10}, std::array<float, 4>{0.2f, 0.2f, 0.2f, 1});
  layer.content.raster()->fill_rect({0, 90, 100, 100}, std::array<float, 4>{0.8f, 0.8f, 0.8f, 1});
  d.layers.push_back(std::move(layer));
  DocState& state = open(s, std::move(d));
  EXPECT_TRUE(s.execute("image.autoTone", Value()));
  return state;
}

float red_at(const Session& s, int x, int y) {
  return pixel(*s.active_doc()->document().layers[0].content.raster(), x, y)[0];
}

TEST(Fade, MixesTowardThePixelsBeforeTheStep) {
  Session s;
  toned(s);
  const float after = red_at(s, 50, 50);
  // Were the step to leave 0.4 unchanged, every opacity would give the same pixel and the checks
  // below would prove nothing.
  ASSERT_NE(after, 0.4f);
  auto r = s.execute("edit.fade", parse(R"({"opacity":50})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"faded":"Auto Tone","opacity":50.0,"mode":"Normal"})"));
  EXPECT_EQ(label(s), "Fade Auto Tone");
  // Fading interpolates from the old value to the new one: had Auto Tone given 0.6, 50% would give
  // 0.5. The tolerance is one 8-bit level.
  EXPECT_NEAR(red_at(s, 50, 50), 0.4f + 0.5f * (after - 0.4f), 1.0f / 255);
  // A step is faded once; any later step makes the source stale too.
  EXPECT_EQ(refusal(s, "edit.fade"),
            "Fade is only available right after a filter, adjustment or painting step");

  // Opacity is clamped to 0 to 100, so 150 acts as 100 and -10 as 0; left out, it means 100.
  for (const auto& [params, want] : std::vector<std::pair<const char*, float>>{{R"({"opacity":0})", 0.4f},
                                                                               {R"({"opacity":150})", after},
                                                                               {R"({"opacity":-10})", 0.4f},
                                                                               {"{}", after}}) {
    // The first undo takes back the fade, the second Auto Tone. Running Auto Tone again gives each
    // case a new source over the same starting pixels.
    ASSERT_TRUE(s.undo());
    ASSERT_TRUE(s.undo());
    ASSERT_TRUE(s.execute("image.autoTone", Value()));
    ASSERT_TRUE(s.execute("edit.fade", parse(params))) << params;
    EXPECT_NEAR(red_at(s, 50, 50), want, 1.0f / 255) << params;
  }
}

TEST(Fade, BlendModes) {
  Session s;
  toned(s);
  const float after = red_at(s, 50, 50);
  EXPECT_EQ(error_of(s.execute("edit.fade", parse(R"({"mode":"foo"})"))),
            "invalid parameters for `edit.fade`: unknown blend mode");
  // The refused call above did not use up the fade source, so this one still runs. Mode names
  // match in any case and come back in their standard spelling.
  auto r = s.execute("edit.fade", parse(R"({"mode":"MULTIPLY"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["mode"], "Multiply");
  // Both opaque: the step's pixels multiplied onto the pixels before it.
  EXPECT_NEAR(red_at(s, 50, 50), 0.4f * after, 1.5f / 255);
}

TEST(Fade, AStepOnTheMaskFadesTheMask) {
  Session s;
  doc::Document d = test::document_with({"Layer"});
  doc::LayerMask mask;
  mask.surface = raster::Surface(GREY8);
  d.layers[0].mask = std::move(mask);
  open(s, std::move(d));
  change(s, [](doc::Document& doc) {
    const float white[1] = {1};
    doc.layers[0].mask->surface.fill_rect({0, 0, 8, 8}, white);
  });
  const DocState& state = *s.active_doc();
  // Taken after the change, so the source carries the revision that the fill produced. The final
  // `true` directs the fade at the mask rather than the layer's pixels.
  s.edit_state.fade =
      FadeSource{"Brush Tool", state.document().id, state.revision, state.document().layers[0].id, true};
  auto r = s.execute("edit.fade", parse(R"({"opacity":25})"));
  ASSERT_TRUE(r) << error_of(r);
  // The mask reads 0 before the fill and 1 after it, so 25% gives 0 + 0.25 * (1 - 0) = 0.25.
  EXPECT_NEAR(pixel(s.active_doc()->document().layers[0].mask->surface, 4, 4)[0], 0.25f, 1.0f / 255);
  EXPECT_EQ(label(s), "Fade Brush Tool");
}

TEST(Fade, Refusals) {
  Session s;
  EXPECT_EQ(refusal(s, "edit.fade"), "no document open");
  open(s, test::document_with({"Layer"}));
  EXPECT_EQ(refusal(s, "edit.fade"), "nothing to fade");
  toned(s);
  DocState& state = *s.active_doc();
  // Only the layer id is replaced; the rest of the source still matches the document, so the
  // missing layer is the reason reported.
  s.edit_state.fade->layer = doc::LayerId{999999};
  EXPECT_EQ(refusal(s, "edit.fade"), "the faded layer no longer exists");
  EXPECT_EQ(error_of(s.execute("edit.fade", Value())),
            "command `edit.fade` is not available right now: the faded layer no longer exists");
  (void)state;
}

}  // namespace
}  // namespace ostrel::engine

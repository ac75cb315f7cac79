// The brush preset commands and a brush defined from the selection.

#include <gtest/gtest.h>

#include <filesystem>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "paint_family.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace {

using namespace ostrel;
using base::json::Value;
using engine::Session;
using engine::test::error_of;
using engine::test::parse;

TEST(BrushPresets, SaveReplacesByNameInPlaceAndCaptures) {
  Session s;
  const std::size_t count = s.tools.brush_presets().size();
  // The third preset is used rather than the last, so that replacing in place can be told from
  // removing and appending.
  const std::string builtin = s.tools.brush_presets()[2].name;
  std::string other_case = builtin;
  for (char& c : other_case) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // With a name that has no capitals the save below would not test matching across case, so the
  // test stops here.
  ASSERT_NE(other_case, builtin);
  const auto generation = s.tools.presets_generation;
  // The name is sent with spaces around it and in lower case. It is trimmed before it is matched,
  // and the match ignores case, so it finds the existing preset and the count stays the same.
  auto r = s.execute("brush.presets.save", Value{{"name", "  " + other_case + " "}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, (Value{{"name", other_case}, {"count", count}}));
  ASSERT_EQ(s.tools.brush_presets().size(), count);
  // This refers to an element of the list, so it is read before the next save appends to that
  // list.
  const brush::BrushPreset& saved = s.tools.brush_presets()[2];
  EXPECT_EQ(saved.name, other_case);
  EXPECT_FALSE(saved.builtin);
  // Without options a save captures the size and the tool settings but not the colour. The save of
  // `Blue` below turns the first flag off and the last one on.
  EXPECT_EQ(saved.captures, (brush::PresetCaptures{true, true, false}));
  EXPECT_EQ(saved.brush, s.tools.brush);
  EXPECT_EQ(s.tools.current_preset, other_case);
  // One save raises the counter by exactly one, also when it replaces a preset.
  EXPECT_EQ(s.tools.presets_generation, generation + 1);

  s.tools.foreground = {0.0f, 0.0f, 1.0f, 1.0f};
  // The `brush` object patches the copy that goes into the preset, and `color` makes that copy
  // take the foreground.
  ASSERT_TRUE(
      s.execute("brush.presets.save",
                parse(R"({"name": "Blue", "color": true, "captureSize": false, "brush": {"size": 9}})")));
  const brush::BrushPreset& blue = s.tools.brush_presets().back();
  EXPECT_EQ(blue.brush.color, s.tools.foreground);
  EXPECT_EQ(blue.brush.size, 9.0f);
  EXPECT_EQ(blue.captures, (brush::PresetCaptures{false, true, true}));
  EXPECT_EQ(s.tools.brush.size, brush::BrushSettings{}.size);  // the current brush stays

  // A name of nothing but spaces is empty after trimming and gets the same answer as an absent
  // one.
  for (const char* bad : {"{}", R"({"name": "  "})"}) {
    EXPECT_EQ(error_of(s.execute("brush.presets.save", parse(bad))),
              "invalid parameters for `brush.presets.save`: missing `name`")
        << bad;
  }
  EXPECT_EQ(error_of(s.execute("brush.presets.save", parse(R"({"name": 5})"))),
            "invalid parameters for `brush.presets.save`: missing `name`");
  // `find` must return the length of the prefix, so the brush error follows straight after it. The
  // rest of the text is left open.
  EXPECT_EQ(error_of(s.execute("brush.presets.save", parse(R"({"name": "x", "brush": {"size": "big"}})")))
                .find("invalid brush: "),
            std::string("invalid parameters for `brush.presets.save`: ").size());
}

TEST(BrushPresets, UpdateDeleteSetCurrentAndList) {
  Session s;
  // A null name means the current preset, and a new session has none.
  EXPECT_EQ(error_of(s.execute("brush.presets.update", parse(R"({"name": null})"))),
            "invalid parameters for `brush.presets.update`: the current brush was not picked from a preset");
  // Saving makes `Mine` the current preset. The size change after it keeps that link, so the
  // update with a null name writes 55 into `Mine`.
  ASSERT_TRUE(s.execute("brush.presets.save", parse(R"({"name": "Mine"})")));
  ASSERT_TRUE(s.execute("tools.setBrush", parse(R"({"size": 55})")));
  auto r = s.execute("brush.presets.update", parse(R"({"name": null})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"name": "Mine", "group": ""})"));
  EXPECT_EQ(s.tools.brush_presets().back().brush.size, 55.0f);
  EXPECT_EQ(error_of(s.execute("brush.presets.update", parse(R"({"name": "Gone"})"))),
            "invalid parameters for `brush.presets.update`: no brush preset named `Gone`");

  ASSERT_TRUE(s.execute("brush.presets.save", parse(R"({"name": "twice"})")));
  // The list is edited directly because saving replaces a preset whose name differs in case alone,
  // so two such names could not be made through the command.
  s.tools.brush_presets().push_back(s.tools.brush_presets().back());
  s.tools.brush_presets().back().name = "TWICE";
  const std::size_t count = s.tools.brush_presets().size();
  r = s.execute("brush.presets.delete", parse(R"({"name": "Twice"})"));
  ASSERT_TRUE(r) << error_of(r);
  // Deleting ignores case and takes every match: `Twice` removes both `twice` and `TWICE`.
  EXPECT_EQ(*r, (Value{{"count", count - 2}}));
  // The save of `twice` had made it current, so deleting it leaves no current preset.
  EXPECT_EQ(s.tools.current_preset, std::nullopt);
  EXPECT_EQ(error_of(s.execute("brush.presets.delete", parse(R"({"name": "Twice"})"))),
            "invalid parameters for `brush.presets.delete`: no brush preset named `Twice`");

  const brush::BrushSettings brush = s.tools.brush;
  r = s.execute("brush.presets.setCurrent", parse(R"({"name": "mine"})"));
  ASSERT_TRUE(r) << error_of(r);
  // The caller's spelling is kept, even though the preset itself is called `Mine`.
  EXPECT_EQ(s.tools.current_preset, "mine");
  EXPECT_EQ(s.tools.brush, brush);

  // The plain list gives a short summary for each preset. The settings under `brush` come with
  // `full`.
  const Value listed = s.execute("brush.presets.list", Value()).value();
  ASSERT_EQ(listed["presets"].size(), s.tools.brush_presets().size());
  EXPECT_EQ(listed["presets"].back(),
            parse(R"({"name": "Mine", "builtin": false, "size": 55, "hardness": 1, "tip": "round"})"));
  EXPECT_FALSE(listed["presets"][0].contains("brush"));
  const Value full = s.execute("brush.presets.list", parse(R"({"full": true})")).value();
  EXPECT_EQ(full["presets"].back()["brush"], base::json::value_of(s.tools.brush_presets().back().brush));
}

// Preset names come from clients: they stay data, whatever they spell, and no name is ever used to
// find or make a file.
TEST(BrushPresets, NamesNeverBecomeFileNames) {
  const ::ostrel::test_support::TempFolder folder("ostrel-preset-names");
  const std::filesystem::path& dir = folder.path();
  // The session runs one level down, so that a file made from `../escape` would land in `dir`,
  // where the count at the end would find it.
  std::filesystem::create_directories(dir / "inner");
  const std::filesystem::path was = std::filesystem::current_path();
  // The working directory belongs to the whole process. The checks up to the restoring call are
  // `EXPECT`, not `ASSERT`, because a failed `ASSERT` would return and leave later tests running
  // in this folder.
  std::filesystem::current_path(dir / "inner");
  Session s;
  const char* names[] = {"../escape", "../../../tmp/ostrel_escape", "/etc/passwd", "a/b\\c", "nul:\x01"};
  for (const char* name : names) {
    EXPECT_TRUE(s.execute("brush.presets.save", Value{{"name", name}})) << name;
    // The name must come back unchanged, including its separators and the control character.
    EXPECT_EQ(s.tools.brush_presets().back().name, name);
    EXPECT_TRUE(s.execute("tools.setBrush", Value{{"preset", name}}));
  }
  // A tip named after a preset is no key of the store's: it is refused, not looked up.
  brush::StoredTile stored;
  // The size and the preview agree with each other, so what is left to refuse is the key.
  stored.key = "../escape";
  stored.width = stored.height = 1;
  stored.preview = brush::GrayTile(1, 1, {0});
  const std::string refused =
      error_of(s.execute("tools.setBrush", Value{{"tip", Value{{"stored", base::json::value_of(stored)}}}}));
  EXPECT_NE(refused.find("is not a tile id of the preset store"), std::string::npos) << refused;
  std::filesystem::current_path(was);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "inner"));
  // The one entry is `inner` itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  // Where the second name would lead from the folder the session ran in.
  EXPECT_FALSE(std::filesystem::exists((dir / "inner" / names[1]).lexically_normal()));
}

doc::Document painted(std::uint32_t w, std::uint32_t h) {
  doc::Document d("Untitled", w, h, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(engine::test::pixel_layer("Layer 1"));
  return d;
}

// Replaces the document's selection with a one-channel surface in which `rect` has the given
// coverage. Coordinates run from left and top to right and bottom, with the last two exclusive.
void select(doc::Document& d, const geom::Rect& rect, float value = 1.0f) {
  raster::Surface sel(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
  const float v[1] = {value};
  sel.fill_rect(rect, v);
  d.selection = std::move(sel);
}

TEST(DefineBrush, FromTheSelectedPixels) {
  Session s;
  // The parameters are valid here, so the refusal comes from the absent document alone.
  EXPECT_EQ(error_of(s.execute("brush.defineFromSelection", parse(R"({"name": "t"})"))),
            "command `brush.defineFromSelection` is not available right now: no document");
  doc::Document d = painted(64, 64);
  const float black[4] = {0, 0, 0, 1};
  // The rectangle is 13 - 10 = 3 wide and 24 - 20 = 4 high. The selection covers all 64×64 pixels,
  // so a 3×4 tip shows that the result is cropped to the paint.
  d.layers[0].content.raster()->fill_rect({10, 20, 13, 24}, black);
  select(d, {0, 0, 64, 64});
  s.add_document(std::move(d), std::nullopt);
  auto r = s.execute("brush.defineFromSelection", parse(R"({"name": "Dots"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"name": "Dots", "width": 3, "height": 4})"));
  EXPECT_EQ(s.tools.brush.size, 4.0f);  // the longer side of the cropped tip
  // Defining a brush also makes it the current one, with size following pressure switched off and
  // a spacing of a quarter.
  EXPECT_FALSE(s.tools.brush.pressureSize);
  EXPECT_EQ(s.tools.brush.spacing, 0.25f);
  const auto& tip = std::get<brush::GrayTile>(s.tools.brush.tip);
  EXPECT_EQ(tip.width(), 3u);
  // Black, opaque and fully selected pixels give the highest 16-bit sample.
  for (std::uint16_t v : tip.samples()) EXPECT_EQ(v, 65535);
  EXPECT_EQ(s.tools.current_preset, "Dots");
  EXPECT_EQ(s.tools.brush_presets().back().brush, s.tools.brush);
}

TEST(DefineBrush, RefusalsAndTheCoverageOfOnePixel) {
  // Half selected, black and opaque: half paint.
  const std::vector<float> half{0.5f};
  // 0.5 × 65535 = 32767.5, which is rounded up to 32768.
  auto one = cmds::brush_cmds::sampled_brush("x", half, 1, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(std::get<brush::GrayTile>(one->brush.tip).samples()[0], 32768);
  // 0.0001 × 65535 is about 6.6, which would not round to zero in 16 bits, yet it still counts as
  // no paint.
  const std::vector<float> faint{0.0001f, 0.0f};
  EXPECT_EQ(error_of(cmds::brush_cmds::sampled_brush("x", faint, 2, 1)),
            "invalid parameters for `x`: the pixels contain no paint (all white or transparent)");
  std::vector<float> wide(2501, 0.0f);
  // Paint at both ends keeps the width at 2501 even after cropping to the paint.
  wide.front() = wide.back() = 1.0f;
  EXPECT_EQ(error_of(cmds::brush_cmds::sampled_brush("x", wide, 2501, 1)),
            "invalid parameters for `x`: too large for a brush tip (2501×1; max 2500 px)");
  // The same row without its last pixel is 2500 wide and is accepted.
  EXPECT_TRUE(cmds::brush_cmds::sampled_brush("x", std::span(wide).first(2500), 2500, 1));

  Session s;
  doc::Document white = painted(16, 16);
  const float w[4] = {1, 1, 1, 1};
  white.layers[0].content.raster()->fill_rect({0, 0, 16, 16}, w);
  // The selected pixels are fully covered and opaque, so it is their white colour that leaves no
  // paint.
  select(white, {2, 2, 6, 6});
  s.add_document(std::move(white), std::nullopt);
  EXPECT_EQ(error_of(s.execute("brush.defineFromSelection", parse(R"({"name": "w"})"))),
            "invalid parameters for `brush.defineFromSelection`: the pixels contain no paint (all white or "
            "transparent)");
  EXPECT_EQ(error_of(s.execute("brush.defineFromSelection", Value())),
            "invalid parameters for `brush.defineFromSelection`: missing `name`");
}

}  // namespace

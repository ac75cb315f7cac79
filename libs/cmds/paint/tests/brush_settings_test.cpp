// The current brush: patches, limits, presets picked by name, the brush of a painting command and
// the folding of a run of brush changes into one journal entry.

#include <gtest/gtest.h>

#include "brush_settings.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"
#include "paint_family.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace {

using namespace ostrel;
using base::json::Value;
using brush::BrushSettings;
using engine::Session;
using engine::test::error_of;
using engine::test::parse;
namespace bc = cmds::brush_cmds;

TEST(BrushMerge, DeepMergeRules) {
  struct Case {
    const char* base;
    const char* patch;
    const char* want;
  };
  // Objects merge key by key, and anything else is replaced whole. When both sides have exactly
  // one key and the keys differ, the patch replaces the object, so a value such as `sampled` does
  // not end up with a `stored` beside it. The fifth case has two keys in its base, so there `y` is
  // added and `x` stays.
  const Case cases[] = {
      {R"({"a": 1, "b": {"c": 2, "d": 3}})", R"({"b": {"c": 9}})", R"({"a": 1, "b": {"c": 9, "d": 3}})"},
      {R"({"a": 1})", R"({"a": null})", R"({"a": null})"},  // null stores null, it does not delete
      {R"({"sampled": {"w": 1}})", R"({"stored": {"key": "k"}})", R"({"stored": {"key": "k"}})"},
      // One key each, named alike at the top and differently inside: the inner object is replaced.
      {R"({"a": {"x": 1}})", R"({"a": {"y": 2}})", R"({"a": {"y": 2}})"},
      {R"({"a": {"x": 1, "z": 0}})", R"({"a": {"y": 2}})", R"({"a": {"x": 1, "y": 2, "z": 0}})"},
      {R"({"a": 1})", "5", "5"},
      {"[1]", R"({"a": 1})", R"({"a": 1})"},
  };
  for (const Case& c : cases) {
    Value base = parse(c.base);
    // `merge` changes `base` itself.
    bc::merge(base, parse(c.patch));
    EXPECT_EQ(base, parse(c.want)) << c.base << " + " << c.patch;
  }
}

TEST(BrushMerge, DiffReportsOnlyWhatChangedOrWasAdded) {
  // A key that is gone from the second value is not reported, so this pair counts as unchanged and
  // gives no value at all.
  EXPECT_EQ(bc::diff(parse(R"({"a": 1, "b": 2})"), parse(R"({"a": 1})")), std::nullopt);
  EXPECT_EQ(bc::diff(parse(R"({"a": 1, "b": 2})"), parse(R"({"a": 1, "b": 3})")), parse(R"({"b": 3})"));
  // Inside a nested object too, the unchanged `x` is left out, while the new key `n` is reported.
  EXPECT_EQ(bc::diff(parse(R"({"a": {"x": 1, "y": 2}})"), parse(R"({"a": {"x": 1, "y": 5}, "n": 0})")),
            parse(R"({"a": {"y": 5}, "n": 0})"));
  EXPECT_EQ(bc::diff(parse("1"), parse("1")), std::nullopt);
  // Values that are not objects are reported whole.
  EXPECT_EQ(bc::diff(parse("1"), parse(R"("x")")), parse(R"("x")"));
}

TEST(BrushMerge, DualBrushSizeFollowsTheSize) {
  BrushSettings b;
  b.size = 80.0f;
  b.dualBrush.enabled = true;
  b.dualBrush.size = 20.0f;
  // The dual size keeps its ratio to the size: 80 to 40 is a half, so 20 becomes 10.
  EXPECT_EQ(bc::merge_brush(b, parse(R"({"size": 40})"), "x")->dualBrush.size, 10.0f);
  // A dual size named in the patch is taken as given and not scaled.
  EXPECT_EQ(bc::merge_brush(b, parse(R"({"size": 40, "dualBrush": {"size": 30}})"), "x")->dualBrush.size,
            30.0f);
  // A `dualBrush` of the wrong type must give its usual error, whether or not the size changes in
  // the same patch.
  EXPECT_EQ(bc::merge_brush(b, parse(R"({"size": 40, "dualBrush": 7})"), "x").error().message(),
            bc::merge_brush(b, parse(R"({"dualBrush": 7})"), "x").error().message());
  b.dualBrush.enabled = false;
  // A dual brush that is switched off keeps its size of 20.
  EXPECT_EQ(bc::merge_brush(b, parse(R"({"size": 40})"), "x")->dualBrush.size, 20.0f);
  // Shrinking a lot stops at half a pixel.
  b.dualBrush.enabled = true;
  // The ratio alone would give 20 × 1 / 80 = 0.25.
  EXPECT_EQ(bc::merge_brush(b, parse(R"({"size": 1})"), "x")->dualBrush.size, 0.5f);
}

TEST(BrushMerge, ImagesStayOutOfTheRoundTripUnlessNamed) {
  BrushSettings b;
  b.tip = brush::GrayTile(2, 2, {1, 2, 3, 4});
  b.texture.pattern = brush::GrayTile(1, 1, {9});
  const auto patched = bc::merge_brush(b, parse(R"({"hardness": 0.5})"), "x");
  ASSERT_TRUE(patched);
  // Equal samples would not be enough here: the patched brush must hold the very same sample
  // storage, which shows that the image was not written to JSON and read back.
  EXPECT_TRUE(std::get<brush::GrayTile>(patched->tip).shares_samples(std::get<brush::GrayTile>(b.tip)));
  EXPECT_TRUE(std::get<brush::GrayTile>(patched->texture.pattern)
                  .shares_samples(std::get<brush::GrayTile>(b.texture.pattern)));
  // A tip of another variant replaces the whole tip rather than mixing the keys of both.
  const auto round = bc::merge_brush(b, parse(R"({"tip": "round"})"), "x");
  EXPECT_TRUE(std::holds_alternative<brush::RoundTip>(round->tip));
  // `rfind` with position 0 tests that the message starts with this text, and the remainder is
  // left open.
  EXPECT_EQ(
      error_of(bc::merge_brush(b, parse(R"({"size": "big"})"), "tools.setBrush"))
          .rfind("invalid parameters for `tools.setBrush`: invalid brush: invalid type: string \"big\"", 0),
      0u);
}

TEST(BrushMerge, Limits) {
  // An empty message means that the brush is accepted. The size limit of 5000 is itself allowed,
  // and the limits of a dual brush count only while it is enabled, so 9000 passes in a disabled
  // one.
  const struct {
    const char* patch;
    const char* message;
  } cases[] = {
      {R"({"size": 6000})", "brush size must be finite and at most 5000 px"},
      {R"({"dualBrush": {"enabled": true, "size": 5001}})",
       "dual brush size must be finite and at most 5000 px"},
      {R"({"scattering": {"enabled": true, "scatter": {"jitter": 10.5}}})",
       "scatter amount 10.5 is out of range: it must be between 0 and 10 (1000 %)"},
      {R"({"dualBrush": {"enabled": true, "scatter": -1}})",
       "dual brush scatter amount -1 is out of range: it must be between 0 and 10 (1000 %)"},
      {R"({"dualBrush": {"enabled": false, "size": 9000, "scatter": 50}})", ""},
      {R"({"size": 5000})", ""},
  };
  for (const auto& c : cases) {
    const auto b = bc::merge_brush(BrushSettings{}, parse(c.patch), "x");
    // Merging lets values beyond the limits through. It is `validate_brush` that refuses them, so
    // code that merges a patch has to call it as well.
    ASSERT_TRUE(b) << c.patch;
    const auto ok = bc::validate_brush(*b, "x");
    // The prefix with the command name is added to the expected text just for cases that expect a
    // refusal.
    EXPECT_EQ(ok ? "" : ok.error().message(),
              c.message[0] ? std::string("invalid parameters for `x`: ") + c.message : "")
        << c.patch;
  }
}

TEST(SetBrush, PatchesValidatesAndRefusesWithoutChange) {
  Session s;
  // This copy shows that a refused call, whether for a bad size or an unknown preset, leaves the
  // whole brush as it was.
  const BrushSettings before = s.tools.brush;
  auto r = s.execute("tools.setBrush", parse(R"({"size": 6000})"));
  EXPECT_EQ(error_of(r),
            "invalid parameters for `tools.setBrush`: brush size must be finite and at most 5000 px");
  EXPECT_EQ(s.tools.brush, before);
  EXPECT_EQ(error_of(s.execute("tools.setBrush", parse(R"({"preset": "No Such Brush"})"))),
            "invalid parameters for `tools.setBrush`: no brush preset named `No Such Brush`");
  EXPECT_EQ(s.tools.brush, before);

  r = s.execute("tools.setBrush", parse(R"({"brush": {"size": 30, "hardness": 0.25}, "size": 40})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(s.tools.brush.size, 40.0f);  // the top level wins over `brush`
  EXPECT_EQ(s.tools.brush.hardness, 0.25f);
  EXPECT_EQ((*r)["size"], 40.0);
  // `brush.get` returns the complete current brush in its JSON form.
  EXPECT_EQ(s.execute("brush.get", Value()).value(), base::json::value_of(s.tools.brush));
  // No params change nothing.
  const BrushSettings now = s.tools.brush;
  EXPECT_TRUE(s.execute("tools.setBrush", Value()));
  EXPECT_EQ(s.tools.brush, now);
}

TEST(SetBrush, PicksPresetsWithTheirCaptures) {
  Session s;
  const std::string name = s.tools.brush_presets().front().name;
  std::string shouted = name;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Presets are found without regard to case.
  ASSERT_TRUE(s.execute("tools.setBrush", Value{{"preset", shouted}}));
  EXPECT_EQ(s.tools.current_preset, shouted);  // the caller's spelling
  EXPECT_EQ(s.tools.brush.size, s.tools.brush_presets().front().brush.size);

  // `reset` wins over a preset named in the same call: the brush returns to its defaults and no
  // preset is current.
  ASSERT_TRUE(s.execute("tools.setBrush", Value{{"preset", name}, {"reset", true}}));
  EXPECT_EQ(s.tools.brush, BrushSettings{});
  EXPECT_EQ(s.tools.current_preset, std::nullopt);

  // A preset saved without size or tool settings keeps the tool's.
  ASSERT_TRUE(
      s.execute("tools.setBrush",
                parse(R"({"size": 77, "opacity": 0.5, "flow": 0.25, "mode": "Multiply", "pressureSize": false,
                                  "pressureOpacity": true})")));
  // The preset's own brush has size 9, opacity 1 and `Screen`, but its capture flags say that none
  // of these may be applied when it is picked.
  ASSERT_TRUE(s.execute("brush.presets.save",
                        parse(R"({"name": "Own", "brush": {"size": 9, "opacity": 1, "mode": "Screen"},
                                  "captureSize": false, "toolSettings": false})")));
  // Size and opacity change once more after the save, so the kept values 5 and 0.75 differ both
  // from the preset's and from those in use when it was saved.
  ASSERT_TRUE(s.execute("tools.setBrush", parse(R"({"size": 5, "opacity": 0.75})")));
  ASSERT_TRUE(s.execute("tools.setBrush", parse(R"({"preset": "own"})")));
  EXPECT_EQ(s.tools.brush.size, 5.0f);
  EXPECT_EQ(s.tools.brush.opacity, 0.75f);
  EXPECT_EQ(s.tools.brush.flow, 0.25f);
  EXPECT_EQ(s.tools.brush.mode, brush::BlendMode::Multiply);
  EXPECT_FALSE(s.tools.brush.pressureSize);
  EXPECT_TRUE(s.tools.brush.pressureOpacity);

  // A colour capture sets the foreground.
  s.tools.foreground = {0.0f, 1.0f, 0.0f, 1.0f};
  ASSERT_TRUE(s.execute("brush.presets.save", parse(R"({"name": "Green", "color": true})")));
  s.tools.foreground = {0.0f, 0.0f, 0.0f, 1.0f};
  // The foreground was set to black after the save, so green can come only from the preset.
  ASSERT_TRUE(s.execute("tools.setBrush", parse(R"({"preset": "Green"})")));
  EXPECT_EQ(s.tools.foreground, (brush::Rgba{0.0f, 1.0f, 0.0f, 1.0f}));
}

TEST(SetBrush, RunsWithOneCoalesceKeyLeaveOneJournalEntry) {
  Session s;
  const BrushSettings start = s.tools.brush;
  ASSERT_TRUE(s.execute("tools.setBrush", parse(R"({"size": 30, "coalesce": "k"})")));
  ASSERT_TRUE(s.execute("tools.setBrush", parse(R"({"hardness": 0.5, "coalesce": "k"})")));
  ASSERT_EQ(s.journal.size(), 1u);
  // The folded entry holds the sum of the run under `brush`, together with the key, and not the
  // parameters of either call.
  EXPECT_EQ(s.journal[0].params.get(), parse(R"({"brush": {"size": 30, "hardness": 0.5}, "coalesce": "k"})"));
  ASSERT_TRUE(s.tools.brush_coalesce);
  // The second half of the pair is the brush from before the run, not from before the latest call.
  EXPECT_EQ(s.tools.brush_coalesce->second, start);

  // Another key starts its own run; a call without a key ends it.
  ASSERT_TRUE(s.execute("tools.setBrush", parse(R"({"size": 31, "coalesce": "other"})")));
  ASSERT_TRUE(s.execute("tools.setBrush", parse(R"({"size": 32})")));
  ASSERT_TRUE(s.execute("tools.setBrush", parse(R"({"size": 33, "coalesce": "other"})")));
  // One folded entry and three single ones make four. The call without a key stands between the
  // two that use `other`, so 33 is not folded into 31.
  EXPECT_EQ(s.journal.size(), 4u);
  // A run of one call is recorded with its parameters as they were sent, without the `brush`
  // wrapper.
  EXPECT_EQ(s.journal.back().params.get(), parse(R"({"size": 33, "coalesce": "other"})"));

  // The patch between equal brushes is empty, and equal images never enter it.
  BrushSettings a;
  a.tip = brush::GrayTile(1, 1, {5});
  BrushSettings b = a;
  b.size = 3.0f;
  // Unlike `diff`, which gives no value for equal inputs, `brush_patch` gives an empty object.
  EXPECT_EQ(bc::brush_patch(a, a), Value::object());
  EXPECT_EQ(bc::brush_patch(a, b), parse(R"({"size": 3})"));
}

TEST(ResolveBrush, StrokeParametersOverTheCurrentBrush) {
  Session s;
  s.tools.brush.erase = true;
  s.tools.background = {0.5f, 0.5f, 0.5f, 1.0f};
  // Most of these numbers lie outside their range and are moved to its nearest end: size 0.1
  // becomes 0.5, spacing 0 becomes 0.01 and opacity -1 becomes 0. A smoothing of 3 switches
  // smoothing on with an amount of 1.
  const auto b = bc::resolve_brush(
      s, parse(R"({"size": 0.1, "spacing": 0, "hardness": 2, "opacity": -1, "flow": 0.5, "smoothing": 3,
                   "color": "#ff0000", "points": [[1, 2]]})"),
      "paint.stroke");
  ASSERT_TRUE(b) << error_of(b);
  EXPECT_EQ(b->size, 0.5f);
  EXPECT_EQ(b->spacing, 0.01f);
  EXPECT_EQ(b->hardness, 1.0f);
  EXPECT_EQ(b->opacity, 0.0f);
  EXPECT_EQ(b->flow, 0.5f);
  EXPECT_TRUE(b->smoothing.enabled);
  EXPECT_EQ(b->smoothing.amount, 1.0f);
  EXPECT_FALSE(b->erase);  // never inherited
  EXPECT_EQ(b->color, (brush::Rgba{1.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(b->background, s.tools.background);
  // No inks have been remembered for this red yet, so the brush carries no CMYK pick.
  EXPECT_FALSE(b->cmyk_pick.set);

  // The same points give the same seed; a seed that is no non-negative integer is not one.
  const auto seed = [&](const char* params) {
    // The result is used without a check, so the parameters passed here must resolve.
    return bc::resolve_brush(s, parse(params), "paint.stroke")->seed;
  };
  // The unusable seed -4 is ignored without an error, and the seed is derived from the points
  // instead.
  EXPECT_EQ(seed(R"({"points": [[1, 2], [3, 4]]})"), seed(R"({"points": [[1, 2], [3, 4]], "seed": -4})"));
  EXPECT_EQ(seed(R"({"points": [[1, 2], [3, 4]]})"), seed(R"({"points": [[1, 2], [3, 4]], "seed": 1.5})"));
  // Changing a single coordinate from 4 to 5 must change the seed.
  EXPECT_NE(seed(R"({"points": [[1, 2], [3, 4]]})"), seed(R"({"points": [[1, 2], [3, 5]]})"));
  EXPECT_EQ(seed(R"({"seed": 42})"), 42u);

  // A colour typed as CMYK inks keeps them.
  s.tools.remember_cmyk({1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 1.0f, 0.0f});
  const auto picked = bc::resolve_brush(s, parse(R"({"color": [1, 0, 0]})"), "paint.stroke");
  EXPECT_EQ(picked->cmyk_pick, (brush::CmykPick{true, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 1.0f, 0.0f}}));

  EXPECT_EQ(error_of(bc::resolve_brush(s, parse(R"({"preset": "nope"})"), "paint.pencil")),
            "invalid parameters for `paint.pencil`: no brush preset named `nope`");
  // A size that is too large is refused, whereas one that is too small is raised to 0.5 as shown
  // above.
  EXPECT_EQ(error_of(bc::resolve_brush(s, parse(R"({"size": 6000})"), "paint.pencil")),
            "invalid parameters for `paint.pencil`: brush size must be finite and at most 5000 px");
}

}  // namespace

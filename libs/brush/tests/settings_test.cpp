// The brush record: reading, writing, equality, picking a preset over the current brush and the
// preset captures.

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/brush/preset.hpp"
#include "ostrel/brush/settings.hpp"

namespace ostrel::brush {
namespace {

using base::json::parse;
using base::json::Value;

// Checks the whole brush record: reading, refusals, writing, equality, and how a chosen preset is
// combined with the brush in hand. This helper parses text and reads it, dereferencing the parse
// unchecked, so the text must be valid JSON while refusals stay in the Result. One fully changed
// brush serves the round-trip, copy and pick tests, because a member that gets lost then shows as
// a difference. Picking has two steps in a fixed order: picked_over builds a new brush from preset
// and current, and apply_captures then edits that result in place and may return a color.
base::json::Result<BrushSettings> brush_of(const char* text) {
  return base::json::read<BrushSettings>(*parse(text));
}

// A brush with every member away from its default, tiles included.
BrushSettings busy_brush() {
  // A new member needs a value here that differs from its default, or the round trip cannot notice
  // its loss. The seed is 2^64 - 1, the largest u64, which a detour through a double could not
  // keep.
  auto b = brush_of(R"({
    "size": 33.3, "hardness": 0.42, "spacing": 0.07, "spacingEnabled": false, "opacity": 0.9, "flow": 0.3,
    "pressureSize": false, "pressureOpacity": true, "color": [0.1, 0.2, 0.3, 0.4], "background": [1, 0.5, 0, 1],
    "erase": true, "mode": "Multiply", "tip": {"sampled": [3, 2, [0, 0.1, 0.2, 0.3, 0.4, 1]]}, "angle": -33.5,
    "roundness": 0.66, "flipX": true, "flipY": true, "aliased": true, "square": true,
    "shapeDynamics": {"enabled": true, "size": {"control": "penTilt", "curve": [[0, 0.1], [0.3, 0.5], [1, 1]]},
                      "tiltScale": 1.25, "brushProjection": true},
    "scattering": {"enabled": true, "scatter": {"jitter": 3}, "bothAxes": true, "count": 7},
    "texture": {"enabled": true, "pattern": {"procedural": {"style": "canvas", "size": 64, "seed": 9}},
                "invert": true, "scale": 0.3, "mode": "height", "depthJitter": {"jitter": 0.25}},
    "dualBrush": {"enabled": true, "tip": {"stored": {"key": "00112233445566778899aabbccddeeff", "width": 4,
                  "height": 4, "preview": [1, 1, [1]]}}, "size": 12, "count": 3},
    "colorDynamics": {"enabled": true, "perTip": false, "hueJitter": 0.1, "purity": -0.5},
    "transfer": {"enabled": true, "wetness": {"control": "stylusWheel", "fadeSteps": 3}},
    "pose": {"enabled": true, "tiltX": 10, "overrideTilt": true},
    "noise": true, "wetEdges": true, "buildUp": true, "buildUpRate": 7.5,
    "smoothing": {"amount": 0.6, "pulledString": true},
    "protectTexture": true, "locks": {"pose": true, "buildUp": true},
    "mixer": {"wet": 0.1, "sampleAllLayers": true}, "seed": 18446744073709551615})");
  // Reports the reader's message before the dereference below, since EXPECT does not stop the
  // function.
  EXPECT_TRUE(b) << (b ? "" : b.error().message());
  return *b;
}

TEST(BrushSettings, EmptyFormsAreTheDefaultBrush) {
  const BrushSettings def;
  // Unknown keys are ignored, so an object holding nothing else still reads as the default brush.
  for (const char* text : {"{}", "[]", R"({"anything": 5})"}) EXPECT_EQ(*brush_of(text), def) << text;
  EXPECT_EQ(def.size, 20.0f);
  EXPECT_EQ(def.spacing, 0.1f);
  EXPECT_TRUE(def.pressureSize);
  EXPECT_EQ(def.mode, BlendMode::Normal);
  EXPECT_EQ(def.color, (Rgba{0, 0, 0, 1}));
  EXPECT_EQ(def.buildUpRate, 20.0f);
  EXPECT_EQ(def.mixer, MixerSettings{});
  // Integer and floating spellings of a number give the same float.
  EXPECT_EQ(*brush_of(R"({"size": 25})"), *brush_of(R"({"size": 25.0})"));
  // The two pressure switches also accept snake_case names. Each test value is the opposite of the
  // default, so an ignored name would show.
  EXPECT_FALSE(brush_of(R"({"pressure_size": false})")->pressureSize);
  EXPECT_TRUE(brush_of(R"({"pressure_opacity": true})")->pressureOpacity);
  EXPECT_EQ(brush_of(R"([5, 0.5])")->hardness, 0.5f);
  // A mode may also be a map with its name as the single key and null as the value.
  EXPECT_EQ(brush_of(R"({"mode": {"Screen": null}})")->mode, BlendMode::Screen);
}

TEST(BrushSettings, Refusals) {
  // The first two rows give both spellings of one switch. They are different JSON keys, so both
  // survive parsing and the record reader reports the clash under the camelCase name. A color that
  // is too short and one that is too long fail with different messages, and mode names are matched
  // by exact case, so `normal` is unknown.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"pressureSize": true, "pressure_size": false})", "duplicate field `pressureSize`"},
      {R"({"pressureOpacity": true, "pressure_opacity": false})", "duplicate field `pressureOpacity`"},
      {R"({"size": null})", "invalid type: unit value, expected f32"},
      {R"({"seed": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"seed": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"color": [1, 0, 0]})", "invalid length 3, expected an array of length 4"},
      {R"({"color": [1, 0, 0, 1, 1]})", "invalid length 5, expected fewer elements in array"},
      {R"({"color": "red"})", "invalid type: string \"red\", expected an array of length 4"},
      {R"({"background": [1, 0, null, 1]})", "invalid type: unit value, expected f32"},
      {R"({"mode": "normal"})",
       "unknown variant `normal`, expected one of `PassThrough`, `Normal`, `Dissolve`, `Darken`, `Multiply`, "
       "`ColorBurn`, `LinearBurn`, `DarkerColor`, `Lighten`, `Screen`, `ColorDodge`, `LinearDodge`, `LighterColor`, "
       "`Overlay`, `SoftLight`, `HardLight`, `VividLight`, `LinearLight`, `PinLight`, `HardMix`, `Difference`, "
       "`Exclusion`, `Subtract`, `Divide`, `Hue`, `Saturation`, `Color`, `Luminosity`, `Reflect`, `Glow`, "
       "`Negation`, `Xor`, `PaintNetColorBurn`, `PaintNetColorDodge`"},
      {R"({"mode": 1})", "invalid type: integer `1`, expected string or map"},
      {R"({"mode": {}})", "invalid value: map, expected map with a single key"},
      {R"({"tip": null})", "invalid type: unit value, expected string or map"},
      {R"({"erase": "no"})", "invalid type: string \"no\", expected a boolean"},
      {R"({"locks": 1})", "invalid type: integer `1`, expected struct SectionLocks"},
      {R"({"mixer": null})", "invalid type: unit value, expected struct MixerSettings"},
      {R"({"mixer": [0, 0, 0, 0, false, 1]})", "invalid length 6, expected fewer elements in array"},
      {R"({"smoothing": false})", "invalid type: boolean `false`, expected struct Smoothing"},
      {"true", "invalid type: boolean `true`, expected struct BrushSettings"},
      {"[20,1,0.1,true,1,1,true,false,[0,0,0,1],[1,1,1,1],false,\"Normal\",\"round\",0,1,false,false,false,false,"
       "{},{},{},{},{},{},{},false,false,false,20,{},false,{},{},0,0]",
       "invalid length 36, expected fewer elements in array"},
      // Every float field refuses a number whose nearest float is infinite, so that a saved brush
      // always reads back.
      {R"({"size": 1e39})", "invalid value: floating point `1e39`, expected f32"},
      {R"({"buildUpRate": -3.5e38})", "invalid value: floating point `-3.5e38`, expected f32"},
      {R"({"color": [0, 0, 0, 1e39]})", "invalid value: floating point `1e39`, expected f32"},
      {R"({"texture": {"depthJitter": {"curve": [[1e39, 0]]}}})", "invalid value: floating point `1e39`, expected f32"},
  };
  for (const auto& c : cases) {
    auto r = brush_of(c.json);
    // Ends the test on an accepted brush, because the following line would ask a successful Result
    // for its error.
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message(), c.error) << c.json;
  }
}

TEST(BrushSettings, ThirtyFiveMembersAsAnArray) {
  const BrushSettings b = *brush_of(
      "[20,1,0.1,true,1,1,true,false,[0,0,0,1],[1,1,1,1],false,\"Normal\",\"round\",0,1,false,false,false,false,"
      "{},{},{},{},{},{},{},false,false,false,20,{},false,{},{},12]");
  // seed is the 35th and last position, so reading 12 here shows that no member before it was
  // added, dropped or skipped. A 36th element is refused.
  EXPECT_EQ(b.seed, 12u);
}

TEST(BrushSettings, SquareIsWrittenOnlyWhenTrue) {
  BrushSettings b;
  EXPECT_FALSE(base::json::value_of(b).contains("square"));
  // All 35 members minus square. The array form still keeps a place for square, so the object and
  // array counts differ while it is false.
  EXPECT_EQ(base::json::value_of(b).size(), 34u);
  // Leaving the key out loses nothing, because an absent square reads as false.
  EXPECT_FALSE(base::json::read<BrushSettings>(base::json::value_of(b))->square);
  b.square = true;
  EXPECT_EQ(base::json::value_of(b)["square"], true);
  EXPECT_TRUE(base::json::read_text<BrushSettings>(base::json::text_of(b))->square);
}

TEST(BrushSettings, RoundTripsExactly) {
  const BrushSettings b = busy_brush();
  EXPECT_EQ(*base::json::read_text<BrushSettings>(base::json::text_of(b)), b);
  EXPECT_EQ(*base::json::read<BrushSettings>(base::json::value_of(b)), b);
  const Value v = base::json::value_of(b);
  // 33.3 is stored as a float and widened on writing, so the expected number is the widened float
  // and not the double 33.3.
  EXPECT_EQ(v["size"].get<double>(), static_cast<double>(33.3f));
  EXPECT_EQ(v.begin().key(), "aliased");  // the value keeps its keys sorted
  // The text begins with size, the first declared member, whereas the value above begins with its
  // alphabetically first key.
  EXPECT_EQ(base::json::text_of(b).substr(0, 9), R"({"size":3)");
  EXPECT_EQ(*base::json::read<BrushSettings>(base::json::value_of(BrushSettings{})), BrushSettings{});
}

TEST(BrushSettings, ANaNIsWrittenAsNullAndNotEqualToItself) {
  BrushSettings b;
  b.hardness = NAN;
  EXPECT_NE(b, b);
  const Value v = base::json::value_of(b);
  EXPECT_TRUE(v["hardness"].is_null());
  // A brush with a NaN can be written but not read back: null is refused where a float is
  // expected.
  EXPECT_EQ(base::json::read<BrushSettings>(v).error().message(), "invalid type: unit value, expected f32");
  BrushSettings z;
  z.angle = -0.0f;
  EXPECT_EQ(z, BrushSettings{});
}

TEST(BrushSettings, CopiesShareTiles) {
  const BrushSettings a = busy_brush();
  const BrushSettings b = a;
  // Copying a brush does not duplicate its tile: both copies refer to the same samples.
  EXPECT_TRUE(std::get<GrayTile>(a.tip).shares_samples(std::get<GrayTile>(b.tip)));
  EXPECT_EQ(a, b);
}

TEST(PickedOver, WithoutLocks) {
  BrushSettings picked = busy_brush();
  // The busy brush sets protectTexture and some locks. Clearing them keeps those rules out of this
  // test, so the expected brush is the picked one with smoothing and locks replaced.
  picked.protectTexture = false;
  picked.locks = SectionLocks{};
  BrushSettings current;
  current.smoothing.amount = 0.9f;
  const BrushSettings out = BrushSettings::picked_over(picked, current);
  BrushSettings expected = picked;
  // Smoothing stays with the current brush even when unlocked, so setting its lock further down
  // changes nothing.
  expected.smoothing = current.smoothing;
  expected.locks = current.locks;
  EXPECT_EQ(out, expected);
  current.locks.smoothing = true;
  EXPECT_EQ(BrushSettings::picked_over(picked, current).smoothing, current.smoothing);
}

TEST(PickedOver, LocksKeepTheirSectionsAndTravelWithTheCurrentBrush) {
  const BrushSettings picked = busy_brush();
  BrushSettings current;
  current.buildUp = false;
  current.buildUpRate = 99;
  // Sets all locks but smoothing, which needs none to stay. The preset is busy and the current
  // brush mostly default, so a lock that failed would let a visible difference through.
  current.locks = SectionLocks{.shapeDynamics = true, .scattering = true, .texture = true, .dualBrush = true,
                               .colorDynamics = true, .transfer = true, .pose = true, .noise = true,
                               .wetEdges = true, .buildUp = true, .smoothing = false, .protectTexture = true};
  const BrushSettings out = BrushSettings::picked_over(picked, current);
  EXPECT_EQ(out.shapeDynamics, current.shapeDynamics);
  EXPECT_EQ(out.scattering, current.scattering);
  EXPECT_EQ(out.texture, current.texture);
  EXPECT_EQ(out.dualBrush, current.dualBrush);
  EXPECT_EQ(out.colorDynamics, current.colorDynamics);
  EXPECT_EQ(out.transfer, current.transfer);
  EXPECT_EQ(out.pose, current.pose);
  // The preset has noise, wet edges and build-up on, so false here can only come from the current
  // brush.
  EXPECT_FALSE(out.noise);
  EXPECT_FALSE(out.wetEdges);
  EXPECT_FALSE(out.buildUp);
  // The buildUp lock covers the rate as well as the switch: 99 stays and the preset's 7.5 is
  // dropped.
  EXPECT_EQ(out.buildUpRate, 99.0f);
  EXPECT_FALSE(out.protectTexture);
  EXPECT_EQ(out.locks, current.locks);
  // Size and tip have no lock, so they come from the preset even with these sections held.
  EXPECT_EQ(out.size, picked.size);
  EXPECT_EQ(out.tip, picked.tip);
  // A preset's own locks never come along.
  BrushSettings locked_preset = picked;
  locked_preset.locks = current.locks;
  EXPECT_EQ(BrushSettings::picked_over(locked_preset, BrushSettings{}).locks, SectionLocks{});
}

TEST(PickedOver, ProtectedTexture) {
  BrushSettings current;
  // Protection takes effect when this flag is set, both brushes have texture enabled and no
  // texture lock is on. The steps below remove one of the latter conditions at a time.
  current.protectTexture = true;
  current.texture.enabled = true;
  current.texture.pattern = GrayTile(1, 1, {5});
  current.texture.scale = 3;
  current.texture.depth = 0.1f;
  BrushSettings picked;
  picked.texture.enabled = true;
  picked.texture.depth = 0.7f;
  picked.texture.mode = MaskMode::Darken;

  BrushSettings out = BrushSettings::picked_over(picked, current);
  // Pattern and scale are what protection keeps from the current brush. Depth and mode still come
  // from the picked one, so the same paper can be used in a new way.
  EXPECT_EQ(out.texture.pattern, current.texture.pattern);
  EXPECT_EQ(out.texture.scale, 3.0f);
  EXPECT_EQ(out.texture.depth, 0.7f);
  EXPECT_EQ(out.texture.mode, MaskMode::Darken);
  // The flag carries over too, so the texture stays protected through the next pick.
  EXPECT_TRUE(out.protectTexture);

  picked.texture.enabled = false;  // the picked brush has no texture: untouched
  out = BrushSettings::picked_over(picked, current);
  EXPECT_EQ(out.texture, picked.texture);
  // The flag is dropped as well, although the current brush has it set.
  EXPECT_FALSE(out.protectTexture);

  picked.texture.enabled = true;
  current.texture.enabled = false;  // the current brush shows no texture to protect
  EXPECT_EQ(BrushSettings::picked_over(picked, current).texture, picked.texture);

  current.texture.enabled = true;
  current.locks.texture = true;  // a texture lock wins over the protect rule
  // With the lock the whole section is kept, including the current depth of 0.1, which protection
  // alone would have replaced by 0.7.
  EXPECT_EQ(BrushSettings::picked_over(picked, current).texture, current.texture);
}

TEST(Captures, ApplyAfterAPick) {
  BrushSettings current;
  current.size = 50;
  current.mode = BlendMode::Screen;
  current.opacity = 0.4f;
  current.flow = 0.2f;
  current.pressureSize = false;
  current.pressureOpacity = true;
  BrushSettings preset;
  preset.size = 25;
  preset.color = {1, 0, 0, 1};
  preset.dualBrush.enabled = true;
  preset.dualBrush.size = 10;

  BrushSettings picked = BrushSettings::picked_over(preset, current);
  // A true capture means the preset's own value stays. By default size and tool settings are
  // captured and color is not, so the picked brush keeps size 25 and no color is returned.
  EXPECT_EQ(apply_captures(picked, current, preset, PresetCaptures{}, CaptureSteps::All), std::nullopt);
  EXPECT_EQ(picked.size, 25.0f);

  picked = BrushSettings::picked_over(preset, current);
  // Size and tool settings are not captured here, so both return to the current brush's values;
  // color is captured.
  const PresetCaptures none{false, false, true};
  // The captured color is the preset's and comes back as the return value, so the caller has to
  // take it from there.
  EXPECT_EQ(apply_captures(picked, current, preset, none, CaptureSteps::All), (Rgba{1, 0, 0, 1}));
  EXPECT_EQ(picked.size, 50.0f);
  EXPECT_EQ(picked.dualBrush.size, 20.0f);  // scaled by 50 / 25
  // Tool settings cover blend mode, opacity, flow and both pressure switches, and they are
  // restored together.
  EXPECT_EQ(picked.mode, BlendMode::Screen);
  EXPECT_EQ(picked.opacity, 0.4f);
  EXPECT_EQ(picked.flow, 0.2f);
  EXPECT_FALSE(picked.pressureSize);
  EXPECT_TRUE(picked.pressureOpacity);

  // Picks afresh because apply_captures changed the previous result; reusing it would scale the
  // dual size again.
  picked = BrushSettings::picked_over(preset, current);
  // This step choice leaves color out, so nothing is returned even though the preset captures it.
  EXPECT_EQ(apply_captures(picked, current, preset, none, CaptureSteps::SizeAndToolSettings), std::nullopt);

  // The rescaled dual size stays within 0.5..5000, and needs usable sizes on both sides.
  current.size = 1e6f;
  picked = BrushSettings::picked_over(preset, current);
  apply_captures(picked, current, preset, none, CaptureSteps::All);
  // The ratio is 1000000 / 25 = 40000, so the dual size of 10 would become 400000 and is cut to
  // 5000.
  EXPECT_EQ(picked.dualBrush.size, 5000.0f);
  preset.size = 0;
  picked = BrushSettings::picked_over(preset, current);
  apply_captures(picked, current, preset, none, CaptureSteps::All);
  // A preset size of 0 gives no usable ratio, so the dual size keeps the preset's 10 instead of
  // being scaled.
  EXPECT_EQ(picked.dualBrush.size, 10.0f);
}

}  // namespace
}  // namespace ostrel::brush

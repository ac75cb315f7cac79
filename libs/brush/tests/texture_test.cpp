// The texture section and its patterns.

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/brush/procedural.hpp"
#include "ostrel/brush/texture.hpp"

namespace ostrel::brush {
namespace {

using base::json::parse;

// Checks how a texture section is read from JSON, which inputs it refuses and with what message,
// how it is written back, and what the procedural patterns guarantee. Readings go through one
// helper that parses the text and hands the value to the typed reader. It dereferences the parse
// at once, so the text must be valid JSON and a refusal comes from the reader. The refusal table
// matches whole messages, so rewording one in the library fails here.
base::json::Result<Texture> texture(const char* text) { return base::json::read<Texture>(*parse(text)); }

TEST(Texture, DefaultsAndWhatItReads) {
  const Texture t = *texture("{}");
  EXPECT_EQ(t, Texture{});
  EXPECT_EQ(std::get<ProceduralPattern>(t.pattern), (ProceduralPattern{PatternStyle::Paper, 128, 1}));
  EXPECT_EQ(t.scale, 1.0f);
  EXPECT_EQ(t.depth, 1.0f);
  EXPECT_EQ(t.mode, MaskMode::Multiply);
  // An empty array is accepted like an empty object: fields left off the end take their defaults.
  EXPECT_EQ(*texture("[]"), t);
  // The unknown key `x` is skipped, not refused. The three known keys have no defaults once
  // `procedural` is given, as the refusals below show.
  EXPECT_EQ(std::get<ProceduralPattern>(
                texture(R"({"pattern": {"procedural": {"style": "dots", "size": 64, "seed": 7, "x": 1}}})")->pattern),
            (ProceduralPattern{PatternStyle::Dots, 64, 7}));
  // A variant without data may be a plain string or a map of its name to null.
  EXPECT_EQ(texture(R"({"mode": {"hardMix": null}})")->mode, MaskMode::HardMix);
  // Zero is kept as given, neither raised to a minimum nor replaced by the default of 1.
  EXPECT_EQ(texture(R"({"scale": 0})")->scale, 0.0f);
  // A number in a sample list is a fraction of full scale: 0.5 × 65535 = 32767.5, which rounds up
  // to 32768.
  EXPECT_EQ(std::get<GrayTile>(texture(R"({"pattern": {"tile": [1, 1, [0.5]]}})")->pattern), GrayTile(1, 1, {32768}));
}

TEST(Texture, Refusals) {
  // The reader checks types strictly: 0 is no boolean, null does not stand for a default, and 1e39
  // is refused because it lies beyond the largest float, about 3.4e38. In the array case the first
  // ten values fill the ten fields in written order, so the eleventh alone causes the refusal.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"pattern": {"procedural": {"style": "dots", "size": 64}}})", "missing field `seed`"},
      {R"({"pattern": {"procedural": {"seed": 1}}})", "missing field `style`"},
      {R"({"pattern": {"procedural": {"style": "dots", "seed": 1}}})", "missing field `size`"},
      {R"({"pattern": {"procedural": [2, 64, 1]}})", "invalid type: sequence, expected struct variant"},
      {R"({"pattern": "procedural"})", "invalid type: unit variant, expected struct variant"},
      {R"({"pattern": "tile"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"pattern": "stored"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"pattern": "brick"})", "unknown variant `brick`, expected one of `procedural`, `tile`, `stored`"},
      {R"({"pattern": {"tile": null}})", "invalid type: unit value, expected struct GrayTileIn"},
      {R"({"pattern": {}})", "invalid value: map, expected map with a single key"},
      {R"({"pattern": 3})", "invalid type: integer `3`, expected string or map"},
      {R"({"pattern": {"procedural": {"style": "Paper", "size": 64, "seed": 1}}})",
       "unknown variant `Paper`, expected one of `noise`, `canvas`, `paper`, `dots`"},
      {R"({"pattern": {"procedural": {"style": {"paper": 1}, "size": 64, "seed": 1}}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"pattern": {"procedural": {"style": "paper", "size": -4, "seed": 1}}})",
       "invalid value: integer `-4`, expected u32"},
      {R"({"pattern": {"procedural": {"style": "paper", "size": 4, "seed": 0.5}}})",
       "invalid type: floating point `0.5`, expected u32"},
      {R"({"mode": "hard mix"})",
       "unknown variant `hard mix`, expected one of `multiply`, `subtract`, `darken`, `overlay`, `colorDodge`, "
       "`colorBurn`, `linearBurn`, `hardMix`, `linearHeight`, `height`"},
      {R"({"mode": {"hardMix": null, "height": null}})", "invalid value: map, expected map with a single key"},
      {R"({"invert": 0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"depth": null})", "invalid type: unit value, expected f32"},
      {R"({"brightness": 1e39})", "invalid value: floating point `1e39`, expected f32"},
      {R"({"depthJitter": 1})", "invalid type: integer `1`, expected struct Dynamic"},
      {R"([false, {"tile": [1, 1, "AAA="]}, false, 1, 0, 0, false, "multiply", 1, {}, 0])",
       "invalid length 11, expected fewer elements in array"},
      {"null", "invalid type: unit value, expected struct Texture"},
  };
  for (const auto& c : cases) {
    auto r = texture(c.json);
    // Asserts rather than expects, because error() below needs a failed result.
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message(), c.error) << c.json;
  }
}

TEST(Texture, WritersAndStoredPatterns) {
  Texture t;
  // The text form keeps the field order of the struct, so the whole string can be compared.
  EXPECT_EQ(base::json::text_of(t),
            R"({"enabled":false,"pattern":{"procedural":{"style":"paper","size":128,"seed":1}},"invert":false,)"
            R"("scale":1.0,"brightness":0.0,"contrast":0.0,"eachTip":false,"mode":"multiply","depth":1.0,)"
            R"("depthJitter":{"jitter":0.0,"control":"off","fadeSteps":25,"minimum":0.0,"curve":[[0.0,0.0],[1.0,1.0]]}})");
  const base::json::Value v = base::json::value_of(t);
  // The value form holds its keys in alphabetical order instead, nested objects included: `seed`
  // comes before `size` and `style`.
  std::string keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys += it.key() + " ";
  EXPECT_EQ(keys, "brightness contrast depth depthJitter eachTip enabled invert mode pattern scale ");
  EXPECT_EQ(v["pattern"]["procedural"].begin().key(), "seed");

  // With no resolved pixels the pattern is written as a stored reference, so it reads back equal.
  StoredTile stored{"0123456789abcdef0123456789abcdef", 2, 1, GrayTile(1, 1, {0}), std::nullopt};
  t.pattern = stored;
  EXPECT_EQ(*base::json::read<Texture>(base::json::value_of(t)), t);
  Texture other = t;
  std::get<StoredTile>(other.pattern).preview = GrayTile(1, 1, {65535});
  EXPECT_EQ(other, t);  // previews take no part

  // Once the pixels are loaded, the writer puts them out as a plain tile. The key is lost on the
  // way, so the result holds another alternative of the variant and differs from t.
  stored.resolved = GrayTile(2, 1, {7, 8});
  t.pattern = stored;
  const std::string text = base::json::text_of(t);
  EXPECT_NE(text.find(R"("pattern":{"tile":{"width":2)"), std::string::npos);
  const Texture back = *base::json::read_text<Texture>(text);
  EXPECT_EQ(std::get<GrayTile>(back.pattern), GrayTile(2, 1, {7, 8}));
  EXPECT_NE(back, t);
}

TEST(Procedural, PatternsAreDeterministicAndSized) {
  for (PatternStyle style : {PatternStyle::Noise, PatternStyle::Canvas, PatternStyle::Paper, PatternStyle::Dots}) {
    const GrayTile a = procedural::pattern(style, 64, 5);
    EXPECT_EQ(a.width(), 64u);
    EXPECT_EQ(a, procedural::pattern(style, 64, 5));
    // Dots sit on a fixed grid; the other styles follow the seed.
    if (style == PatternStyle::Dots) {
      EXPECT_EQ(a, procedural::pattern(style, 64, 6));
    } else {
      EXPECT_NE(a, procedural::pattern(style, 64, 6)) << base::enum_name(style);
    }
  }
  // Sizes are clamped to 8..1024, so 2 becomes 8 and 5000 becomes 1024.
  EXPECT_EQ(procedural::pattern(PatternStyle::Noise, 2, 1).width(), 8u);
  EXPECT_EQ(procedural::pattern(PatternStyle::Noise, 5000, 1).width(), 1024u);
}

}  // namespace
}  // namespace ostrel::brush

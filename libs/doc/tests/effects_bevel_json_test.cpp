/*
 * Checks how a bevel effect is read from and written to JSON, as an object with keys or as an
 * array of values by position. Most cases start from the written form of a sample bevel, change a
 * few values in the parsed object and read it again, expecting either a given record or an exact
 * message. Because of this, the written form must itself be readable, which the first case
 * confirms with full round trips. The contour and texture sub-effects are optional, and much of
 * the file deals with leaving them out, setting them to null or giving them in a wrong shape.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "effects_test_samples.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/effects/json.hpp"

namespace ostrel::doc::effects {
namespace {

using namespace samples;
namespace json = base::json;

// The written form of the sample bevel, as a parsed object.
json::Value bevel_value() {
  auto v = json::parse(json::text_of(bevel()));
  // If the sample does not parse, a null value is returned, so the tests fail with a message
  // instead of dereferencing an empty result.
  return v ? *v : json::Value();
}

// A bevel of the sample's fifteen required values, without its sub-effects.
json::Value positional(std::size_t count) {
  const json::Value keyed = bevel_value();
  // The order must match the one in which the reader takes array values. The first fifteen are
  // required, then come contour at index 15 and texture at index 16.
  const char* keys[] = {"enabled",       "style",     "technique",       "depth",    "up",
                        "size",          "soften",    "angle",           "altitude", "use_global_light",
                        "gloss_contour", "highlight", "highlight_color", "shadow",   "shadow_color",
                        "contour",       "texture"};
  json::Value a = json::Value::array();
  // Past the seventeen keys the array is padded with the number 1, so a count of 18 gives exactly
  // one value too many.
  for (std::size_t i = 0; i < count; ++i) a.push_back(i < 17 ? keyed[keys[i]] : json::Value(1));
  return a;
}

// The record expected whenever both sub-effects are absent or null.
Bevel without_parts() {
  Bevel b = bevel();
  b.contour.reset();
  b.texture.reset();
  return b;
}

std::string error_of(const json::Value& v) {
  auto r = json::read<Bevel>(v);
  // A wrongly accepted value yields "ok", so the test shows it as a message mismatch instead of
  // asking a successful result for its error.
  return r ? std::string("ok") : r.error().message();
}

TEST(EffectBevelJson, SubEffectsMayBeLeftOutOrNull) {
  json::Value v = bevel_value();
  v.erase("contour");
  v.erase("texture");
  auto absent = json::read<Bevel>(v);
  ASSERT_TRUE(absent) << absent.error().message();
  EXPECT_EQ(*absent, without_parts());

  // The keys erased above come back holding null, which must mean the same as leaving them out.
  v["contour"] = nullptr;
  v["texture"] = nullptr;
  auto nulls = json::read<Bevel>(v);
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, without_parts());

  // Written, both come out as null and read back the same.
  auto back = json::read_text<Bevel>(json::text_of(without_parts(), json::Layout::Pretty));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, without_parts());

  // A full bevel makes the whole trip.
  auto full = json::read_text<Effect>(json::text_of(Effect::make<EffectKind::BevelEmboss>(bevel())));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(*full, Effect::make<EffectKind::BevelEmboss>(bevel()));
}

TEST(EffectBevelJson, ValuesAndForms) {
  json::Value v = bevel_value();
  v["depth"] = 3;
  // 1e300 is beyond the largest float, about 3.4e38. The reader does not refuse it; the narrowed
  // value becomes infinity.
  v["size"] = 1e300;
  v["unknown"] = json::Value::array({"anything", nullptr});
  // The sub-effect may also be an array by position, and "Linear" reads as the default contour.
  v["contour"] = json::Value::array({"Linear", 50, true});
  auto b = json::read<Bevel>(v);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->depth, 3.0f);
  EXPECT_EQ(b->size, INFINITY);
  EXPECT_EQ(b->contour, (BevelContour{Contour(), 50, true}));

  // All seven values are needed, the last being the phase as a nested pair.
  auto texture = json::read_text<BevelTexture>(R"(["T", "t", 1, 2, false, true, [0.5, -1]])");
  ASSERT_TRUE(texture);
  EXPECT_EQ(*texture, (BevelTexture{"T", "t", 1, 2, false, true, {0.5f, -1}}));

  auto p15 = json::read<Bevel>(positional(15));
  ASSERT_TRUE(p15) << p15.error().message();
  EXPECT_EQ(*p15, without_parts());
  // Sixteen values reach as far as contour, so texture is absent.
  auto p16 = json::read<Bevel>(positional(16));
  ASSERT_TRUE(p16);
  EXPECT_EQ(p16->contour, bevel().contour);
  EXPECT_FALSE(p16->texture);
  json::Value p17 = positional(17);
  // A null at index 15 holds the place of contour, which is the only way to give a texture by
  // position without one.
  p17[15] = nullptr;
  auto with_nulls = json::read<Bevel>(p17);
  ASSERT_TRUE(with_nulls);
  EXPECT_FALSE(with_nulls->contour);
  EXPECT_EQ(with_nulls->texture, bevel().texture);
}

TEST(EffectBevelJson, Refusals) {
  struct Case {
    const char* what;
    std::function<void(json::Value&)> spoil;
    std::string message;
  };
  // Each entry changes the sample and gives the one message expected. Entries with two faults pin
  // down which of them is reported.
  const Case cases[] = {
      {"depth as a string", [](json::Value& v) { v["depth"] = "3"; },
       "invalid type: string \"3\", expected f32"},
      {"up as a number", [](json::Value& v) { v["up"] = 1; },
       "invalid type: integer `1`, expected a boolean"},
      {"enabled as a string", [](json::Value& v) { v["enabled"] = "true"; },
       "invalid type: string \"true\", expected a boolean"},
      {"Enabled spelt with a capital",
       [](json::Value& v) {
         // Keys are matched with their case: the capitalised one is skipped as unknown, and the
         // required one is then missing.
         v["Enabled"] = v["enabled"];
         v.erase("enabled");
       },
       "missing field `enabled`"},
      {"enable instead of enabled",
       [](json::Value& v) {
         v["enable"] = true;
         v.erase("enabled");
       },
       "missing field `enabled`"},
      {"style and angle absent",
       [](json::Value& v) {
         // Of two missing fields, the one earlier in the record's order is named: style stands
         // before angle.
         v.erase("style");
         v.erase("angle");
       },
       "missing field `style`"},
      {"style absent and up a number",
       [](json::Value& v) {
         // Values that are present are checked before absent fields are looked for, so the bad up
         // wins over the missing style.
         v.erase("style");
         v["up"] = 2.5;
       },
       "invalid type: floating point `2.5`, expected a boolean"},
      {"bad size and bad angle",
       [](json::Value& v) {
         // The angle's error is reported although size comes first by position, so the order of
         // checks for present values is not the positional one.
         v["size"] = "big";
         v["angle"] = nullptr;
       },
       "invalid type: null, expected f32"},
      {"style in lower case", [](json::Value& v) { v["style"] = "emboss"; },
       "unknown variant `emboss`, expected one of `OuterBevel`, `InnerBevel`, `Emboss`, `PillowEmboss`, "
       "`StrokeEmboss`"},
      {"technique misspelt", [](json::Value& v) { v["technique"] = "Chisel"; },
       "unknown variant `Chisel`, expected one of `Smooth`, `ChiselHard`, `ChiselSoft`"},
      {"empty contour", [](json::Value& v) { v["contour"] = json::Value::object(); },
       "missing field `contour`"},
      {"empty texture", [](json::Value& v) { v["texture"] = json::Value::object(); }, "missing field `name`"},
      {"texture as a string", [](json::Value& v) { v["texture"] = "Bubbles"; },
       "invalid type: string \"Bubbles\", expected struct BevelTexture"},
      {"contour as a number", [](json::Value& v) { v["contour"] = 1; },
       "invalid type: integer `1`, expected struct BevelContour"},
      {"contour of two values",
       [](json::Value& v) {
         // Neither sub-effect has optional values: contour needs all three, and texture below
         // needs all seven.
         v["contour"] = json::Value::array({"Linear", 1});
       },
       "invalid length 2, expected struct BevelContour with 3 elements"},
      {"texture of six values",
       [](json::Value& v) {
         v["texture"] = json::Value::array({"T", "t", 1, 1, false, true});
       },
       "invalid length 6, expected struct BevelTexture with 7 elements"},
      {"phase of one number", [](json::Value& v) { v["texture"]["phase"] = json::Value::array({1}); },
       "invalid length 1, expected a tuple of size 2"},
      {"phase of three numbers",
       [](json::Value& v) {
         // One value too few and one too many give different messages, as in the array forms of
         // the bevel itself.
         v["texture"]["phase"] = json::Value::array({1, 2, 3});
       },
       "invalid length 3, expected fewer elements in array"},
      {"phase as a number", [](json::Value& v) { v["texture"]["phase"] = 0; },
       "invalid type: integer `0`, expected a tuple of size 2"},
      {"highlight block as a string", [](json::Value& v) { v["highlight"] = "Screen"; },
       "invalid type: string \"Screen\", expected struct FxCommon"},
      {"gloss contour as a bare Custom", [](json::Value& v) { v["gloss_contour"] = "Custom"; },
       "invalid type: unit variant, expected struct variant"},
      {"shadow colour missing its alpha", [](json::Value& v) { v["shadow_color"].erase("alpha"); },
       "missing field `alpha`"},
      {"fourteen positional values", [](json::Value& v) { v = positional(14); },
       "invalid length 14, expected struct Bevel with 17 elements"},
      {"eighteen positional values", [](json::Value& v) { v = positional(18); },
       "invalid length 18, expected fewer elements in array"},
      {"null", [](json::Value& v) { v = nullptr; }, "invalid type: null, expected struct Bevel"},
      {"a number", [](json::Value& v) { v = 4; }, "invalid type: integer `4`, expected struct Bevel"},
      {"a string", [](json::Value& v) { v = "BevelEmboss"; },
       "invalid type: string \"BevelEmboss\", expected struct Bevel"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    json::Value v = bevel_value();
    c.spoil(v);
    EXPECT_EQ(error_of(v), c.message) << c.what;
  }

  // In an effect list the bare kind name has no data to read a bevel from.
  auto bare = json::read_text<std::vector<Effect>>(R"(["BevelEmboss"])");
  // The read must fail as a whole; one bad entry does not give a shorter list.
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message(), "invalid type: unit variant, expected newtype variant");
}

TEST(EffectBevelJson, RepeatedKeyInTextKeepsTheLastValue) {
  // Parsing into a generic value accepts a repeated key, unlike the direct reading of a record
  // such as Locks, which reports a duplicate field.
  auto v = json::parse(R"({"a": 1, "depth": 1, "depth": 4})");
  ASSERT_TRUE(v);
  json::Value b = bevel_value();
  // The parsed depth is moved into a complete bevel so that the read can succeed. A result of 1
  // would mean that the first value had been kept.
  b["depth"] = (*v)["depth"];
  auto r = json::read<Bevel>(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->depth, 4.0f);
}

}  // namespace
}  // namespace ostrel::doc::effects

/*
 * Checks how JSON parameters of a command become engine values: layer ids, colours, blend modes
 * and integers. Some readers turn a bad value into an error whose text is pinned here, while
 * others quietly give a fallback or an empty optional, and the tables show which inputs go which
 * way. Layer lookups also take a session, because a name is searched in the open document and an
 * absent parameter can fall to the active layer.
 */
#include "ostrel/engine/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using params::ColorValue;
using doc::LayerId;
using test::id_of;

Value parse(std::string_view text) {
  return Value::parse(text);
}

std::string error_text(const EngineError& e) {
  return e.message();
}

// Background (bottom), "Group 1" holding "Layer 1" and "background", then "Logo" on top.
void add_layers(Session& session) {
  doc::Document d("Untitled", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(test::pixel_layer("Background"));
  // The inner "background" differs from the bottom layer only in case, which lets the tests tell
  // an exact match from a loose one.
  d.layers.push_back(
      test::group_layer("Group 1", {test::pixel_layer("Layer 1"), test::pixel_layer("background")}));
  d.layers.push_back(test::pixel_layer("Logo"));
  session.add_document(std::move(d), std::nullopt);
}

TEST(ExplicitLayer, NumbersAndOtherValues) {
  Session session;
  // A null error means success, and then an empty id means that the parameters named no layer.
  struct Case {
    const char* params;
    std::optional<std::uint64_t> id;
    const char* error;
  };
  const Case cases[] = {
      {R"({"layer":7})", 7, nullptr},
      {R"({"layer":0})", 0, nullptr},
      {R"({"layer":null})", std::nullopt, nullptr},
      {R"({})", std::nullopt, nullptr},
      {R"([1,2])", std::nullopt, nullptr},
      {R"(null)", std::nullopt, nullptr},
      {R"({"layer":-1})", std::nullopt, "layer id -1 is not a non-negative integer"},
      {R"({"layer":2.0})", std::nullopt, "layer id 2.0 is not a non-negative integer"},
      {R"({"layer":2.5})", std::nullopt, "layer id 2.5 is not a non-negative integer"},
      {R"({"layer":true})", std::nullopt, "`layer` must be an id or a name, not true"},
      {R"({"layer":[1,"a"]})", std::nullopt, "`layer` must be an id or a name, not [1,\"a\"]"},
      {R"({"layer":{"id":1}})", std::nullopt, "`layer` must be an id or a name, not {\"id\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // The session has no document, so a number is taken as an id without looking for such a layer.
    const auto got = params::explicit_layer(session, parse(c.params));
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().is<EngineError::Failed>());
      EXPECT_EQ(error_text(got.error()), c.error);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->has_value(), c.id.has_value());
      if (c.id) {
        EXPECT_EQ((*got)->value, *c.id);
      }
    }
  }
}

TEST(ExplicitLayer, NamesExactFirstThenCaseInsensitiveFromTheTop) {
  Session session;
  add_layers(session);
  const doc::Document& d = session.active_doc()->document();
  auto find = [&](const char* name) { return params::explicit_layer(session, Value{{"layer", name}}); };
  // The exact match wins over a case-insensitive one wherever it stands.
  EXPECT_EQ(find("background").value(), id_of(d, "background"));
  EXPECT_EQ(find("Background").value(), id_of(d, "Background"));
  // No layer is spelled this way, so the search falls back to ignoring case; the next one does
  // too, and finds its layer inside the group.
  EXPECT_EQ(find("LOGO").value(), id_of(d, "Logo"));
  EXPECT_EQ(find("layer 1").value(), id_of(d, "Layer 1"));

  const auto missing = find("Nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_text(missing.error()), "no layer named \"Nope\"; " + commands::layer_listing(d.layers));
}

TEST(ExplicitLayer, OfTwoEqualNamesTheOneNearestTheEndOfTheWalkWins) {
  Session session;
  doc::Document d("Untitled", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(test::pixel_layer("Same"));
  d.layers.push_back(test::group_layer("same", {test::pixel_layer("same")}));
  const LayerId child = d.layers[1].content.group()->children[0].id;
  session.add_document(std::move(d), std::nullopt);
  // The group's child comes after the group in the walk.
  EXPECT_EQ(params::explicit_layer(session, Value{{"layer", "same"}}).value(), child);
  // Nothing is spelled SAME, so all three layers match loosely in the order "Same", group "same",
  // child "same", and the last one wins.
  EXPECT_EQ(params::explicit_layer(session, Value{{"layer", "SAME"}}).value(), child);
}

TEST(LayerParam, GivenActiveOrNone) {
  Session empty;
  // A name needs a document to search, so its absence is the error here; with no name given,
  // layer_param reports the missing active layer instead.
  const auto no_doc_name = params::explicit_layer(empty, Value{{"layer", "x"}});
  ASSERT_FALSE(no_doc_name);
  EXPECT_TRUE(no_doc_name.error().is<EngineError::NoDocument>());
  const auto none = params::layer_param(empty, Value::object());
  ASSERT_FALSE(none);
  EXPECT_EQ(error_text(none.error()), "no active layer");

  Session session;
  add_layers(session);
  const LayerId top = id_of(session.active_doc()->document(), "Logo");
  EXPECT_EQ(params::layer_param(session, Value()).value(), top);
  EXPECT_EQ(params::layer_param(session, Value{{"layer", 99}}).value(), LayerId{99});
  session.active_doc()->active.reset();
  EXPECT_EQ(error_text(params::layer_param(session, Value::object()).error()), "no active layer");
  // A bad id is reported even with no active layer: the given parameter is read first.
  EXPECT_EQ(error_text(params::layer_param(session, Value{{"layer", -3}}).error()),
            "layer id -3 is not a non-negative integer");
}

// A failed ASSERT leaves this helper only, and the calling test goes on to its next check. It also
// guards the dereference below.
void expect_color(const std::optional<ColorValue>& got, const ColorValue& want) {
  ASSERT_TRUE(got);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ((*got)[k], want[k]) << k;
}

TEST(ParseHex, Forms) {
  const float h80 = 128.0f / 255.0f;
  expect_color(params::parse_hex("#FF8000"), {1, h80, 0, 1});
  // A second leading # is accepted, and a fourth pair of digits gives alpha: hex 80 is 128, so
  // 128/255.
  expect_color(params::parse_hex("##ff800080"), {1, h80, 0, h80});
  expect_color(params::parse_hex("ff8000"), {1, h80, 0, 1});
  for (const char* bad : {"#f80", "#ff80000", "#gg0000", "", "#", "ff 800"}) {
    EXPECT_FALSE(params::parse_hex(bad)) << bad;
  }
}

TEST(ColorParam, ArraysHexAndDefaults) {
  const ColorValue fallback{0.1f, 0.2f, 0.3f, 0.4f};
  auto read = [&](const char* params) { return params::color_param(parse(params), "c", fallback); };
  expect_color(read(R"({"c":[0.2,0.4,0.6]})"), {0.2f, 0.4f, 0.6f, 1});
  // Components are passed through unscaled, so 255 stays 255 and is not read as 1.
  expect_color(read(R"({"c":[255,0,0]})"), {255, 0, 0, 1});
  // A non-number counts as 0, the fourth element is alpha and the fifth is ignored.
  expect_color(read(R"({"c":[1,"x",0,0.5,9]})"), {1, 0, 0, 0.5f});
  expect_color(read(R"({"c":"#000000"})"), {0, 0, 0, 1});
  // No error comes back for these: too few elements, bad hex, other types, a missing key and a
  // params value that is no object all give the fallback.
  for (const char* params : {R"({"c":[1,0]})", R"({"c":"#f80"})", R"({"c":3})", R"({"c":null})",
                             R"({"c":{}})", R"({"d":[1,1,1]})", R"([1,1,1])"}) {
    SCOPED_TRACE(params);
    expect_color(read(params), fallback);
  }
}

TEST(BlendFromStr, LabelsVariantNamesAndLooseSpellings) {
  using color::blend::BlendMode;
  const auto& names = base::EnumNames<BlendMode>::names;
  for (std::size_t k = 0; k < names.size(); ++k) {
    // The index is cast to the mode, so the names table must follow the enum's values, starting at
    // 0 without gaps.
    const auto mode = static_cast<BlendMode>(k);
    EXPECT_EQ(params::blend_from_str(names[k]), mode) << names[k];
    EXPECT_EQ(params::blend_from_str(color::blend::label(mode)), mode) << color::blend::label(mode);
  }
  for (const char* text : {"Soft Light", "soft_light", "SOFTLIGHT", "softLight", "soft-light"}) {
    EXPECT_EQ(params::blend_from_str(text), BlendMode::SoftLight) << text;
  }
  // The bracketed word is optional, and brackets are ignored along with case, spaces, hyphens and
  // underscores.
  for (const char* text :
       {"Linear Dodge (Add)", "linear-dodge", "linear_dodge", "LINEARDODGE", "lineardodgeadd"}) {
    EXPECT_EQ(params::blend_from_str(text), BlendMode::LinearDodge) << text;
  }
  EXPECT_EQ(params::blend_from_str("color burn (paint.net)"), BlendMode::PaintNetColorBurn);
  EXPECT_EQ(params::blend_from_str("XOR"), BlendMode::Xor);
  // Separators and case are forgiven, word order and missing letters are not.
  EXPECT_FALSE(params::blend_from_str("Paint.NET Color Burn"));
  EXPECT_FALSE(params::blend_from_str(""));
  EXPECT_FALSE(params::blend_from_str("Sof Light"));
}

TEST(IntParam, IntegersFloatsAndOtherValues) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* params;
    std::optional<std::int64_t> want;
  };
  // Halves round away from zero (2.5 to 3, -2.5 to -3), and numbers too large for 64 signed bits
  // clamp to the nearest limit. Strings, booleans and null are not converted.
  const Case cases[] = {
      {R"({"n":3})", 3},
      {R"({"n":-3})", -3},
      {R"({"n":2.5})", 3},
      {R"({"n":-2.5})", -3},
      {R"({"n":2.4999})", 2},
      {R"({"n":1e30})", max},
      {R"({"n":-1e30})", min},
      {R"({"n":9223372036854775807})", max},
      {R"({"n":18446744073709551615})", max},
      {R"({"n":"12"})", std::nullopt},
      {R"({"n":true})", std::nullopt},
      {R"({"n":null})", std::nullopt},
      {R"({"m":1})", std::nullopt},
      {R"(7)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(params::int_param(parse(c.params), "n"), c.want) << c.params;
  // Built in code because JSON text has no spelling for NaN or infinity. Infinity gives no value,
  // whereas the finite 1e30 above clamps.
  EXPECT_EQ(params::int_param(Value{{"n", std::nan("")}}, "n"), std::nullopt);
  EXPECT_EQ(params::int_param(Value{{"n", INFINITY}}, "n"), std::nullopt);
}

TEST(IntI32, RangeAndRounding) {
  // Rounding comes before the range check, so 2147483647.4 becomes the largest 32-bit value and
  // passes.
  EXPECT_EQ(params::int_i32("cmd", parse(R"({"x":2147483647.4})"), "x").value(), 2147483647);
  EXPECT_EQ(params::int_i32("cmd", parse(R"({"x":-2147483648})"), "x").value(), -2147483648);
  EXPECT_EQ(params::int_i32("cmd", parse(R"({"x":"12"})"), "x").value(), std::nullopt);
  EXPECT_EQ(params::int_i32("cmd", parse(R"({})"), "x").value(), std::nullopt);
  struct Case {
    const char* params;
    const char* text;
  };
  // The messages show the value after conversion: -2147483648.5 has rounded to -2147483649, and
  // 18446744073709551615 has clamped to the 64-bit limit before the 32-bit check.
  const Case cases[] = {
      {R"({"x":2147483648})",
       "invalid parameters for `cmd`: `x` = 2147483648 is outside the 32-bit coordinate range"},
      {R"({"x":-2147483648.5})",
       "invalid parameters for `cmd`: `x` = -2147483649 is outside the 32-bit coordinate range"},
      {R"({"x":18446744073709551615})",
       "invalid parameters for `cmd`: `x` = 9223372036854775807 is outside the 32-bit coordinate range"},
  };
  for (const Case& c : cases) {
    const auto got = params::int_i32("cmd", parse(c.params), "x");
    ASSERT_FALSE(got) << c.params;
    EXPECT_TRUE(got.error().is<EngineError::InvalidParams>());
    EXPECT_EQ(error_text(got.error()), c.text);
  }
}

TEST(U32Id, OnlyIntegersBelowTwoToThe32) {
  EXPECT_EQ(params::u32_id("cmd", "id", parse("4294967295")).value(), 4294967295u);
  EXPECT_EQ(params::u32_id("cmd", "id", parse("0")).value(), 0u);
  // 1.0 is refused although it is whole, where int_param would round a float. The message quotes
  // the value as JSON, so the string keeps its quotes.
  for (const char* bad : {"4294967296", "-1", "1.0", "\"3\"", "null"}) {
    const auto got = params::u32_id("cmd", "id", parse(bad));
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(error_text(got.error()), std::string("invalid parameters for `cmd`: `id` = ") + bad +
                                           " is not a valid id (0..=4294967295)");
  }
}

TEST(Bad, MakesTheInvalidParametersError) {
  const EngineError e = params::bad("layer.new", "`name` must be a string");
  EXPECT_EQ(e, EngineError::invalid_params("layer.new", "`name` must be a string"));
  EXPECT_EQ(e.message(), "invalid parameters for `layer.new`: `name` must be a string");
}

}  // namespace
}  // namespace ostrel::engine

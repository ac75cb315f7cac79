/*
 * Pins the JSON form of Variables, which holds variable definitions, data sets with values for
 * them, and an optional active index. Both a definition's kind and a data value are variants
 * marked by a name in the text, but they are laid out differently, and much of the testing is
 * about that. json::text_of and json::read_text do the conversion, with sample() as the shared
 * input for the writing and round-trip tests. The last test ties display_name to the names used in
 * the JSON.
 */
#include <gtest/gtest.h>

#include <string>

#include "ostrel/doc/variables/json.hpp"
#include "ostrel/doc/variables/variables.hpp"

namespace ostrel::doc::variables {
namespace {

namespace json = base::json;

// Compares wording without positions; a text that parses is reported as "ok", so a row that
// unexpectedly reads fails with that word.
std::string read_error(std::string_view text) {
  auto r = json::read_text<Variables>(text);
  if (r) return "ok";
  const std::string& m = r.error().message();
  return m.substr(0, m.find(" at line "));
}

Variables sample() {
  Variables v;
  // One definition per kind. The last sets all three pixel options away from their defaults and
  // uses the largest 64-bit layer id, which must not pass through a double.
  v.defs = {{"show", LayerId{3}, Visibility{}},
            {"title", LayerId{4}, TextReplacement{}},
            {"photo", LayerId{18446744073709551615ull},
             PixelReplacement{PixelMethod::AsIs, PixelAlign::BottomRight, true}}};
  // Values refer to variables by name, and nothing checks that the name exists: "nobody" has no
  // definition and still survives the round trip.
  v.data_sets = {{"Row 1", {{"show", VisibilityValue{true}}, {"title", TextValue{"Hello \"you\""}}}},
                 {"Row 2", {{"photo", PixelsValue{"img/a.png"}}, {"nobody", VisibilityValue{false}}}},
                 {"Empty", {}}};
  v.active = 1;
  return v;
}

TEST(VariablesJson, EmptyRecordWritesEveryKey) {
  // An unset active index is written as null, which keeps it apart from index 0.
  EXPECT_EQ(json::text_of(Variables{}), R"({"defs":[],"data_sets":[],"active":null})");
  auto r = json::read_text<Variables>("{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Variables{});
}

TEST(VariablesJson, WritesKindsAndValuesInOrder) {
  // A kind keeps its options beside "type" in the same object, so visibility has the tag alone. A
  // data value instead has "variable", "kind" and "value" side by side, with names of its own:
  // "text" here against "textReplacement" in a definition. The quotes in the sample must come out
  // escaped.
  EXPECT_EQ(json::text_of(sample(), json::Layout::Pretty), R"({
  "defs": [
    {
      "name": "show",
      "layer": 3,
      "kind": {
        "type": "visibility"
      }
    },
    {
      "name": "title",
      "layer": 4,
      "kind": {
        "type": "textReplacement"
      }
    },
    {
      "name": "photo",
      "layer": 18446744073709551615,
      "kind": {
        "type": "pixelReplacement",
        "method": "asIs",
        "align": "bottomRight",
        "clip": true
      }
    }
  ],
  "data_sets": [
    {
      "name": "Row 1",
      "values": [
        {
          "variable": "show",
          "kind": "visibility",
          "value": true
        },
        {
          "variable": "title",
          "kind": "text",
          "value": "Hello \"you\""
        }
      ]
    },
    {
      "name": "Row 2",
      "values": [
        {
          "variable": "photo",
          "kind": "pixels",
          "value": "img/a.png"
        },
        {
          "variable": "nobody",
          "kind": "visibility",
          "value": false
        }
      ]
    },
    {
      "name": "Empty",
      "values": []
    }
  ],
  "active": 1
})");
}

TEST(VariablesJson, RoundTrips) {
  const Variables v = sample();
  auto back = json::read_text<Variables>(json::text_of(v));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, v);
  // No floats are written for this type, so the walk has to pass.
  json::FloatWalk w;
  json::walk(w, v);
  EXPECT_FALSE(w.failed());
}

TEST(VariablesJson, ReadsDefaultsUnknownKeysAndArrayForms) {
  // In the second data set "value" comes before "kind", so the reader meets the value before it
  // knows which type to expect. Unknown keys are skipped at each level, including inside the
  // tagged kind.
  auto r = json::read_text<Variables>(R"({
    "defs": [{"kind": {"type": "pixelReplacement", "note": 1}, "layer": 7, "name": "p", "extra": [1]}],
    "data_sets": [{"name": "only name", "comment": "added by hand"},
                  {"values": [{"value": "t", "note": 0, "kind": "text", "variable": "v"}], "name": "s"}],
    "active": 99,
    "unknown": {}
  })");
  ASSERT_TRUE(r) << r.error().message();
  Variables want;
  // With just the type given, the pixel options fall back to Fit, Center and no clipping.
  want.defs = {{"p", LayerId{7}, PixelReplacement{PixelMethod::Fit, PixelAlign::Center, false}}};
  want.data_sets = {{"only name", {}}, {"s", {{"v", TextValue{"t"}}}}};
  want.active = 99;  // past the end of data_sets: read as it stands
  EXPECT_EQ(*r, want);
  EXPECT_EQ(
      json::text_of(*r),
      R"({"defs":[{"name":"p","layer":7,"kind":{"type":"pixelReplacement","method":"fit","align":"center",)"
      R"("clip":false}}],"data_sets":[{"name":"only name","values":[]},{"name":"s","values":[{"variable":"v",)"
      R"("kind":"text","value":"t"}]}],"active":99})");

  // By position: a definition is name, layer, kind, and a kind in array form starts with its tag.
  // The data set "d" leaves off its values and gets an empty list, and the missing third element
  // leaves active unset.
  auto arr = json::read_text<Variables>(R"([[["n", 1, ["visibility"]]], [["d"]]])");
  ASSERT_TRUE(arr) << arr.error().message();
  EXPECT_EQ(*arr, (Variables{{{"n", LayerId{1}, Visibility{}}}, {{"d", {}}}, std::nullopt}));

  auto tagged_array =
      json::read_text<Variables>(R"({"defs": [["n", 1, ["pixelReplacement", "fill", "topLeft"]]]})");
  ASSERT_TRUE(tagged_array) << tagged_array.error().message();
  // After the tag come method, align and clip; clip is left off here and becomes false.
  EXPECT_EQ(tagged_array->defs[0].kind,
            VarKind(PixelReplacement{PixelMethod::Fill, PixelAlign::TopLeft, false}));

  // Options inside a kind may come in any order as well: align stands before method here.
  auto aligns = json::read_text<Variables>(R"({"defs": [{"name": "a", "layer": 1,
      "kind": {"type": "pixelReplacement", "align": "topLeft", "method": "conform"}}]})");
  ASSERT_TRUE(aligns) << aligns.error().message();
  // std::get throws if the kind was read as another alternative, so this line checks the variant
  // too.
  EXPECT_EQ(std::get<PixelReplacement>(aligns->defs[0].kind).align, PixelAlign::TopLeft);
}

TEST(VariablesJson, ReadingErrors) {
  struct Case {
    const char* text;
    const char* expect;
  };
  // Definitions need name, layer and kind, while a data set needs just its name. A data value
  // accepts the object form alone, so an array there is an invalid type rather than a length
  // error. The payload is checked against its kind: "yes" is refused for visibility and true for
  // pixels. A repeated key is reported ahead of missing ones, as in the row with two names and no
  // layer. Tags are case-sensitive, so "Visibility" is unknown.
  const Case cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct Variables"},
      {R"({"defs": {}})", "invalid type: map, expected a sequence"},
      {R"({"defs": [1]})", "invalid type: integer `1`, expected struct VariableDef"},
      {R"({"defs": [{"name": "a", "kind": {"type": "visibility"}}]})", "missing field `layer`"},
      {R"({"defs": [{"layer": 1, "kind": {"type": "visibility"}}]})", "missing field `name`"},
      {R"({"defs": [{"name": "a", "layer": 1}]})", "missing field `kind`"},
      {R"({"defs": [{"name": "a", "layer": -1, "kind": {"type": "visibility"}}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"defs": [{"name": "a", "layer": "1", "kind": {"type": "visibility"}}]})",
       "invalid type: string \"1\", expected u64"},
      {R"({"defs": [{"name": "a", "name": "b"}]})", "duplicate field `name`"},
      {R"({"defs": [{"name": "a", "layer": 1, "kind": {}}]})", "missing field `type`"},
      {R"({"defs": [{"name": "a", "layer": 1, "kind": "visibility"}]})",
       "invalid type: string \"visibility\", expected internally tagged enum VarKind"},
      {R"({"defs": [{"name": "a", "layer": 1, "kind": {"type": "Visibility"}}]})",
       "unknown variant `Visibility`, expected one of `visibility`, `textReplacement`, `pixelReplacement`"},
      {R"({"defs": [{"name": "a", "layer": 1, "kind": {"type": "pixelReplacement", "method": "stretch"}}]})",
       "unknown variant `stretch`, expected one of `fit`, `fill`, `asIs`, `conform`"},
      {R"({"defs": [{"name": "a", "layer": 1, "kind": {"type": "pixelReplacement", "align": "TopLeft"}}]})",
       "unknown variant `TopLeft`, expected one of `topLeft`, `topCenter`, `topRight`, `centerLeft`, "
       "`center`, "
       "`centerRight`, `bottomLeft`, `bottomCenter`, `bottomRight`"},
      {R"({"defs": [{"name": "a", "layer": 1, "kind": {"type": "pixelReplacement", "clip": 0}}]})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"defs": [["a", 1]]})", "invalid length 2, expected struct VariableDef with 3 elements"},
      {R"({"defs": [["a", 1, {"type": "visibility"}, 4]]})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"data_sets": [{}]})", "missing field `name`"},
      {R"({"data_sets": [[]]})", "invalid length 0, expected struct DataSet with 2 elements"},
      {R"({"data_sets": [["d", [], 3]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"data_sets": [true]})", "invalid type: boolean `true`, expected struct DataSet"},
      {R"({"data_sets": [{"name": "d", "values": [["v", "text", "t"]]}]})",
       "invalid type: sequence, expected struct DataValue"},
      {R"({"data_sets": [{"name": "d", "values": [{"kind": "text", "value": "t"}]}]})",
       "missing field `variable`"},
      {R"({"data_sets": [{"name": "d", "values": [{"variable": "v", "value": "t"}]}]})",
       "missing field `kind`"},
      {R"({"data_sets": [{"name": "d", "values": [{"variable": "v", "kind": "text"}]}]})",
       "missing field `value`"},
      {R"({"data_sets": [{"name": "d", "values": [{"variable": "v", "kind": "visibility"}]}]})",
       "missing field `value`"},
      {R"({"data_sets": [{"name": "d", "values": [{"variable": "v", "kind": "visibility", "value": "yes"}]}]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"data_sets": [{"name": "d", "values": [{"variable": "v", "kind": "pixels", "value": true}]}]})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"data_sets": [{"name": "d", "values": [{"variable": "v", "kind": "image", "value": "a"}]}]})",
       "unknown variant `image`, expected one of `visibility`, `text`, `pixels`"},
      {R"({"data_sets": [{"name": "d", "values": [{"variable": 1, "kind": "text", "value": "a"}]}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"data_sets": [{"name": "d", "values": [{"variable": "v", "kind": "text", "kind": "text", "value": "a"}]}]})",
       "duplicate field `kind`"},
      {R"({"active": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"active": "0"})", "invalid type: string \"0\", expected u64"},
      {R"([[], [], null, 1])", "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.expect) << c.text;
}

TEST(VariablesDisplayName, IsTheTagWithACapital) {
  EXPECT_EQ(display_name(PixelAlign::TopLeft), "TopLeft");
  EXPECT_EQ(display_name(PixelAlign::Center), "Center");
  EXPECT_EQ(display_name(PixelAlign::BottomRight), "BottomRight");
  // Covers the nine alignments listed in the error message above; the casts need their values to
  // run from 0 to 8 without gaps.
  for (std::size_t i = 0; i < 9; ++i) {
    const auto a = static_cast<PixelAlign>(i);
    // Copied into a string because the first character is changed in place below.
    std::string tag(base::enum_name(a));
    // Works for a lowercase ASCII first letter: 't' is 116, and 116 - 97 + 65 gives 84, which is
    // 'T'. The sum is an int, hence the cast back to char.
    tag[0] = static_cast<char>(tag[0] - 'a' + 'A');
    EXPECT_EQ(display_name(a), tag);
  }
}

}  // namespace
}  // namespace ostrel::doc::variables

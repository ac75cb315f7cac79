/*
 * Pins down the values, the editing rules and the exact JSON text of the advanced blending
 * settings and the blend-if ranges. Each JSON test writes a value, reads it back and then runs a
 * table of bad inputs whose error messages must match word for word. Missing settings fall back to
 * defaults in AdvancedBlending, whereas BlendIf and its ranges require their fields. The pairs
 * declared at the top are shared, constant building blocks.
 */
#include <gtest/gtest.h>

#include "core_json_cases.hpp"
#include "ostrel/doc/advanced_blending.hpp"
#include "ostrel/doc/advanced_blending_json.hpp"
#include "ostrel/doc/blend_if.hpp"
#include "ostrel/doc/blend_if_json.hpp"

namespace ostrel::doc {
namespace {

namespace json = base::json;
using testing::ErrorCase;

// A default range runs from black {0, 0} to white {255, 255} and so limits nothing. PAIR_A narrows
// only the first range of its pair and PAIR_B only the second, which would expose a mix-up of the
// two.
const BlendRangePair FULL_PAIR{};
const BlendRangePair PAIR_A{BlendRange{{10, 20}, {200, 255}}, BlendRange{}};
const BlendRangePair PAIR_B{BlendRange{}, BlendRange{{0, 0}, {128, 130}}};

TEST(CoreAdvancedBlending, DefaultsAndKnockoutNames) {
  const AdvancedBlending d;
  EXPECT_EQ(d.knockout, Knockout::None);
  EXPECT_FALSE(d.blend_interior);
  EXPECT_TRUE(d.blend_clipped);
  EXPECT_TRUE(d.transparency_shapes);
  EXPECT_FALSE(d.layer_mask_hides_effects);
  EXPECT_FALSE(d.vector_mask_hides_effects);
  // Two flags default to true, so a value with every flag cleared is not the default.
  EXPECT_NE(d, (AdvancedBlending{Knockout::None, false, false, false, false, false}));

  // Names match in any letter case but must match whole: no trimming of spaces, no prefixes and no
  // longer words.
  const std::pair<const char*, std::optional<Knockout>> names[] = {
      {"none", Knockout::None}, {"shallow", Knockout::Shallow}, {"SHALLOW", Knockout::Shallow},
      {"deep", Knockout::Deep}, {"DEEP", Knockout::Deep},       {"Deep", Knockout::Deep},
      {" deep", std::nullopt},  {"deep ", std::nullopt},        {"", std::nullopt},
      {"deeper", std::nullopt}, {"shallowly", std::nullopt},    {"dee", std::nullopt},
  };
  for (const auto& [text, want] : names) EXPECT_EQ(knockout_from_name(text), want) << '"' << text << '"';
}

TEST(CoreAdvancedBlending, JsonForm) {
  // Field order is part of the expected text, so reordering the written fields breaks this test.
  EXPECT_EQ(json::text_of(AdvancedBlending{}),
            R"({"knockout":"none","blendInterior":false,"blendClipped":true,"transparencyShapes":true,)"
            R"("layerMaskHidesEffects":false,"vectorMaskHidesEffects":false})");
  auto empty = json::read_text<AdvancedBlending>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, AdvancedBlending{});

  const AdvancedBlending v{Knockout::Deep, true, false, false, true, true};
  auto back = json::read_text<AdvancedBlending>(json::text_of(v));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v);
  // The unknown key is skipped together with its array, and transparencyShapes, which is not
  // given, stays true.
  auto some = json::read_text<AdvancedBlending>(R"({"knockout": "shallow", "blendClipped": false, "x": []})");
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, (AdvancedBlending{Knockout::Shallow, false, false, true, false, false}));

  // Unlike knockout_from_name, the JSON reader is strict about case and refuses "Deep". A repeated
  // key fails even when both values agree.
  const ErrorCase bad[] = {
      {"null", "invalid type: null, expected struct AdvancedBlending"},
      {R"({"knockout": "Deep"})", "unknown variant `Deep`, expected one of `none`, `shallow`, `deep`"},
      {R"({"knockout": 2})", "invalid type: integer `2`, expected string or map"},
      {R"({"blendInterior": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"blendClipped": true, "blendClipped": true})", "duplicate field `blendClipped`"},
  };
  testing::expect_read_errors<AdvancedBlending>(bad);
}

TEST(CoreBlendIf, SetKeepsNoTrailingFullPair) {
  struct Case {
    const char* what;
    std::vector<BlendRangePair> before;
    std::size_t index;
    BlendRangePair pair;
    std::vector<BlendRangePair> after;
  };
  // set() first pads with full pairs up to the index, then drops full pairs from the end. Index 5
  // on {A, full, full} therefore shrinks the list to {A}, while {full, B} keeps its leading full
  // pair because that holds B at position 1.
  const Case cases[] = {
      {"grows with full pairs", {}, 3, PAIR_A, {FULL_PAIR, FULL_PAIR, FULL_PAIR, PAIR_A}},
      {"full pair past the end leaves it empty", {}, 3, FULL_PAIR, {}},
      {"every trailing full pair goes", {PAIR_A, FULL_PAIR, FULL_PAIR}, 5, FULL_PAIR, {PAIR_A}},
      {"setting the last entry full", {PAIR_A, PAIR_B}, 1, FULL_PAIR, {PAIR_A}},
      {"setting the first entry full", {PAIR_A, PAIR_B}, 0, FULL_PAIR, {FULL_PAIR, PAIR_B}},
      {"only full pairs left", {PAIR_A, FULL_PAIR}, 0, FULL_PAIR, {}},
      {"replace in place", {PAIR_A, PAIR_B}, 0, PAIR_B, {PAIR_B, PAIR_B}},
  };
  for (const auto& c : cases) {
    BlendIf b{c.before};
    b.set(c.index, c.pair);
    EXPECT_EQ(b.ranges, c.after) << c.what;
  }
  // An empty list counts as all full, which is what makes trimming lossless.
  EXPECT_TRUE(BlendIf{}.all_full());
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // several macro arguments.
  EXPECT_TRUE((BlendIf{{FULL_PAIR, FULL_PAIR}}.all_full()));
  EXPECT_FALSE((BlendIf{{FULL_PAIR, PAIR_B}}.all_full()));
  EXPECT_TRUE(BlendRange{}.is_full());
  // Both numbers of an end count: black {0, 1} instead of {0, 0} is already not full.
  EXPECT_FALSE((BlendRange{{0, 1}, {255, 255}}.is_full()));
}

TEST(CoreBlendIf, JsonForm) {
  const BlendIf b{{FULL_PAIR, PAIR_A}};
  const std::string text =
      R"({"ranges":[[{"black":[0,0],"white":[255,255]},{"black":[0,0],"white":[255,255]}],)"
      R"([{"black":[10,20],"white":[200,255]},{"black":[0,0],"white":[255,255]}]]})";
  EXPECT_EQ(json::text_of(b), text);
  auto back = json::read_text<BlendIf>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, b);
  // The reader keeps trailing full pairs; only set() trims.
  auto untrimmed = json::read_text<BlendIf>(
      R"({"ranges": [[[[10, 20], [200, 255]], {"white": [255, 255], "black": [0, 0]}],
                     [{"black": [0, 0], "white": [255, 255]}, {"black": [0, 0], "white": [255, 255]}]]})");
  ASSERT_TRUE(untrimmed) << untrimmed.error().message();
  // The first range came as a bare [black, white] array and the second with its keys swapped; both
  // must read like the usual form.
  EXPECT_EQ(untrimmed->ranges, (std::vector<BlendRangePair>{PAIR_A, FULL_PAIR}));
  auto empty = json::read_text<BlendIf>(R"({"ranges": []})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, BlendIf{});

  // The first error ends the read. In the row without `white`, the {} after it would report
  // `black`, so the message shows that the earlier range was judged first. Pairs and ends must
  // have exactly two entries, so lengths 1 and 3 are both tried.
  const ErrorCase bad[] = {
      {"null", "invalid type: null, expected struct BlendIf"},
      {"{}", "missing field `ranges`"},
      {R"({"ranges": null})", "invalid type: null, expected a sequence"},
      {R"({"ranges": [[{"black": [0, 0], "white": [255, 255]}]]})",
       "invalid length 1, expected an array of length 2"},
      {R"({"ranges": [[{"black": [0, 0], "white": [255, 255]}, {"black": [0, 0], "white": [255, 255]},
                       {"black": [0, 0], "white": [255, 255]}]]})",
       "invalid length 3, expected an array of length 2"},
      {R"({"ranges": [{"black": [0, 0], "white": [255, 255]}]})",
       "invalid type: map, expected an array of length 2"},
      {R"({"ranges": [[{"white": [255, 255]}, {}]]})", "missing field `black`"},
      {R"({"ranges": [[{"black": [0, 0]}, {}]]})", "missing field `white`"},
      {R"({"ranges": [[{"black": [0], "white": [255, 255]}, {}]]})",
       "invalid length 1, expected an array of length 2"},
      {R"({"ranges": [[{"black": [0, 0, 0], "white": [255, 255]}, {}]]})",
       "invalid length 3, expected an array of length 2"},
      {R"({"ranges": [[{"black": [0, 0], "white": [255, 256]}, {}]]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"ranges": [[{"black": [0, 0], "black": [0, 0]}, {}]]})", "duplicate field `black`"},
      {R"({"ranges": [[1, 2]]})", "invalid type: integer `1`, expected struct BlendRange"},
  };
  testing::expect_read_errors<BlendIf>(bad);
}

}  // namespace
}  // namespace ostrel::doc

/*
 * Checks the rules and the JSON forms of three small records: layer locks, label colours and
 * guides. Good texts are read into a record and compared with one built in code, while tables of
 * bad texts go to the shared helper, which compares the message without its position. Guide
 * colours live in a list apart from the guide positions and are matched by orientation and
 * position, so the guide cases concentrate on keeping the two in step. The last case uses the
 * float walk to name the first value that is not finite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core_json_cases.hpp"
#include "ostrel/doc/guides.hpp"
#include "ostrel/doc/guides_json.hpp"
#include "ostrel/doc/label_color.hpp"
#include "ostrel/doc/locks.hpp"
#include "ostrel/doc/locks_json.hpp"

namespace ostrel::doc {
namespace {

namespace json = base::json;
// NaN compares unequal to everything, itself included, which is what the matching cases below rely
// on.
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

using testing::ErrorCase;

TEST(CoreLocks, InheritanceIsAnOrAndAllStandsApart) {
  const Locks group{.position = true};
  const Locks layer{.transparency = true};
  // Each flag is set if either side has it, so a group can add locks to its layer but never remove
  // one.
  EXPECT_EQ(layer.inherit(group), (Locks{.transparency = true, .position = true}));
  EXPECT_EQ(Locks{}.inherit(Locks{}), Locks{});
  // A descendant's clear flag never clears the group's.
  EXPECT_EQ(Locks{}.inherit(Locks{.artboard = true, .all = true}), (Locks{.artboard = true, .all = true}));

  // The flag all is not spread into the others: pixels stays false, and only pixels_locked() and
  // position_locked() take all into account.
  const Locks all{.all = true};
  EXPECT_FALSE(all.pixels);
  EXPECT_TRUE(all.pixels_locked());
  EXPECT_TRUE(all.position_locked());
  EXPECT_TRUE(Locks{.pixels = true}.pixels_locked());
  EXPECT_FALSE(Locks{.pixels = true}.position_locked());
  // Transparency and artboard locks alone do not count as a pixel lock.
  EXPECT_FALSE((Locks{.transparency = true, .artboard = true}.pixels_locked()));
}

TEST(CoreLocks, JsonForm) {
  const Locks l{.transparency = true, .artboard = true};
  EXPECT_EQ(json::text_of(l),
            R"({"transparency":true,"pixels":false,"position":false,"artboard":true,"all":false})");
  auto back = json::read_text<Locks>(json::text_of(l, json::Layout::Pretty));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, l);

  // Keys may come in any order, and the unknown key x is skipped.
  auto extra = json::read_text<Locks>(
      R"({"all": true, "x": 1, "artboard": false, "position": true, "pixels": false, "transparency": false})");
  ASSERT_TRUE(extra) << extra.error().message();
  EXPECT_EQ(*extra, (Locks{.position = true, .all = true}));
  // In an array the values are taken in written order, so the first one is transparency.
  auto arr = json::read_text<Locks>("[true, false, false, false, false]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, Locks{.transparency = true});

  // The text with pixels twice also lacks three other fields. The repeated key is reported because
  // it is met while reading, whereas missing fields are noticed only at the end of the object.
  const ErrorCase bad[] = {
      {R"({"transparency": true, "pixels": false, "position": false, "all": false})",
       "missing field `artboard`"},
      {R"({"transparency": true, "pixels": false, "pixels": true})", "duplicate field `pixels`"},
      {R"({"transparency": 1, "pixels": false, "position": false, "artboard": false, "all": false})",
       "invalid type: integer `1`, expected a boolean"},
      {"[true, false, false, false]", "invalid length 4, expected struct Locks with 5 elements"},
      {"[true, false, false, false, false, false]",
       "invalid length 6, expected struct Locks with 5 elements"},
      {"[]", "invalid length 0, expected struct Locks with 5 elements"},
      {R"("all")", "invalid type: string \"all\", expected struct Locks"},
      {"null", "invalid type: null, expected struct Locks"},
  };
  testing::expect_read_errors<Locks>(bad);
}

TEST(CoreLabelColor, IdsAreLowerCaseAndExact) {
  const std::pair<const char*, LabelColor> ids[] = {
      {"none", LabelColor::None},     {"red", LabelColor::Red},         {"orange", LabelColor::Orange},
      {"yellow", LabelColor::Yellow}, {"green", LabelColor::Green},     {"blue", LabelColor::Blue},
      {"violet", LabelColor::Violet}, {"gray", LabelColor::Gray},       {"seafoam", LabelColor::Seafoam},
      {"indigo", LabelColor::Indigo}, {"magenta", LabelColor::Magenta}, {"fuchsia", LabelColor::Fuchsia},
  };
  // Both directions are checked, so an id and its colour must stay a matching pair.
  for (const auto& [id, c] : ids) {
    EXPECT_EQ(label_color_from_id(id), c) << id;
    EXPECT_EQ(label_color_id(c), id);
  }
  // Lookup neither folds case nor trims spaces, and it returns nullopt for an unknown id instead
  // of falling back to None.
  for (const char* no : {"grey", "Red", "", " red", "RED", "None"}) {
    EXPECT_EQ(label_color_from_id(no), std::nullopt) << no;
  }
}

TEST(CoreLabelColor, JsonFormIsTheCapitalisedName) {
  EXPECT_EQ(json::text_of(LabelColor::Seafoam), R"("Seafoam")");
  // A value-initialised label is None.
  EXPECT_EQ(json::text_of(LabelColor{}), R"("None")");
  // A variant without data can be a bare string or an object with one key whose value is null.
  for (const char* text : {R"("Fuchsia")", R"({"Fuchsia": null})"}) {
    auto r = json::read_text<LabelColor>(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, LabelColor::Fuchsia);
  }
  // The lower-case id red is refused here: ids and JSON names are separate spellings, and text in
  // one form does not read as the other.
  const ErrorCase bad[] = {
      {R"("red")",
       "unknown variant `red`, expected one of `None`, `Red`, `Orange`, `Yellow`, `Green`, `Blue`, `Violet`, "
       "`Gray`, `Seafoam`, `Indigo`, `Magenta`, `Fuchsia`"},
      {R"({"Red": 1})", "invalid type: integer `1`, expected unit"},
      {"3", "invalid type: integer `3`, expected string or map"},
  };
  testing::expect_read_errors<LabelColor>(bad);
}

TEST(CoreGuides, SetColorKeepsOneEntryPerGuideNewestLast) {
  const std::array<std::uint8_t, 3> red{255, 0, 0}, blue{0, 0, 255};
  Guides g;
  g.horizontal = {10};
  g.vertical = {10};
  // Clearing a colour that was never set must leave the list empty, not add an entry without a
  // colour.
  g.set_color(false, 10, std::nullopt);
  EXPECT_TRUE(g.colors.empty());
  // There is a vertical guide at 10 too; the single entry expected below shows that orientation is
  // part of the match.
  g.set_color(false, 10, red);
  EXPECT_EQ(g.colors, (std::vector<GuideColor>{{false, 10, red}}));

  // Two stale entries for one guide (as an old file may hold) and one for the other orientation.
  g.colors = {{true, 10, red}, {false, 10, red}, {false, 10, red}, {true, 20, red}};
  // Every entry matching (horizontal, 10) is removed before the new one is appended, so both stale
  // entries go, blue ends up last and the others keep their order.
  g.set_color(false, 10, blue);
  EXPECT_EQ(g.colors, (std::vector<GuideColor>{{true, 10, red}, {true, 20, red}, {false, 10, blue}}));
  // With nullopt the matching entry is removed and nothing is appended.
  g.set_color(true, 10, std::nullopt);
  EXPECT_EQ(g.colors, (std::vector<GuideColor>{{true, 20, red}, {false, 10, blue}}));

  // A NaN position matches nothing: its entry is never replaced.
  g.colors = {{true, QUIET_NAN, red}};
  g.set_color(true, QUIET_NAN, blue);
  ASSERT_EQ(g.colors.size(), 2u);
  // Checked with isnan because comparing the entry with == would fail even when it is unchanged.
  EXPECT_TRUE(std::isnan(g.colors[0].position));
  EXPECT_EQ(g.colors[1].rgb, blue);
}

TEST(CoreGuides, PruneDropsEntriesOfVanishedGuides) {
  const std::array<std::uint8_t, 3> c{1, 2, 3};
  Guides g;
  g.vertical = {20};
  g.horizontal = {10, 10};
  // Traced in order: vertical 10 has no guide and goes, horizontal 10 stays, NaN equals no guide
  // and goes, horizontal 20 has only a vertical guide there and goes, vertical 20 stays.
  g.colors = {{true, 10, c}, {false, 10, c}, {true, QUIET_NAN, c}, {false, 20, c}, {true, 20, c}};
  g.prune_colors();
  // The vertical guide moved from 10 to 20; the horizontal entry for 10 serves both guides there.
  EXPECT_EQ(g.colors, (std::vector<GuideColor>{{false, 10, c}, {true, 20, c}}));
  // Pruning changes the colour list alone; the doubled horizontal guide is not merged.
  EXPECT_EQ(g.vertical, std::vector<double>{20});
  EXPECT_EQ(g.horizontal, (std::vector<double>{10, 10}));
}

TEST(CoreGuides, JsonFormLeavesOutEmptyColors) {
  auto g = json::read_text<Guides>(R"({"horizontal": [], "vertical": [5]})");
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_TRUE(g->colors.empty());
  // The colors key is left out when the list is empty, and a text without it reads as an empty
  // list. The integer 5 becomes a double and is written as 5.0.
  EXPECT_EQ(json::text_of(*g), R"({"horizontal":[],"vertical":[5.0]})");

  Guides full;
  full.horizontal = {1.5};
  full.vertical = {0.25, 7};
  full.colors = {{true, 0.25, {0, 128, 255}}};
  EXPECT_EQ(
      json::text_of(full),
      R"({"horizontal":[1.5],"vertical":[0.25,7.0],"colors":[{"vertical":true,"position":0.25,"rgb":[0,128,255]}]})");
  // The same record once as nested arrays and once as objects with shuffled keys and an unknown
  // one.
  for (const char* text : {R"([[1.5], [0.25, 7], [[true, 0.25, [0, 128, 255]]]])",
                           R"({"colors": [{"rgb": [0, 128, 255], "position": 0.25, "vertical": true}],
                               "vertical": [0.25, 7], "horizontal": [1.5], "other": null})"}) {
    auto r = json::read_text<Guides>(text);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, full);
  }
  // Colors is the last field and optional, so an array of two values is enough.
  auto two = json::read_text<Guides>("[[], [3]]");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->vertical, std::vector<double>{3});

  // Too short an array names the struct, while too long a one asks for fewer elements. An error
  // inside a colour entry refuses the whole record, and 256 is just past the largest u8.
  const ErrorCase bad[] = {
      {R"({"vertical": []})", "missing field `horizontal`"},
      {R"({"horizontal": [], "vertical": [], "vertical": []})", "duplicate field `vertical`"},
      {"[[]]", "invalid length 1, expected struct Guides with 3 elements"},
      {"[[], [], [], []]", "invalid length 4, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct Guides"},
      {R"({"horizontal": [], "vertical": [], "colors": [{"vertical": true, "position": 1}]})",
       "missing field `rgb`"},
      {R"({"horizontal": [], "vertical": [], "colors": [{"vertical": true, "position": 1, "rgb": [0, 0, 256]}]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"horizontal": [], "vertical": [], "colors": [[true, 1, [0, 0]]]})",
       "invalid length 2, expected an array of length 3"},
      {R"({"horizontal": [], "vertical": [], "colors": [[true, 1]]})",
       "invalid length 2, expected struct GuideColor with 3 elements"},
      {R"({"horizontal": [], "vertical": [], "colors": ["x"]})",
       "invalid type: string \"x\", expected struct GuideColor"},
  };
  testing::expect_read_errors<Guides>(bad);
}

TEST(CoreGuides, WalkNamesTheFirstNonFiniteValue) {
  Guides g;
  g.horizontal = {1, 2};
  g.vertical = {3, 4};
  g.colors = {{false, 1, {}}, {true, 4, {}}};
  // Baseline: the unspoiled record passes, so a path found below comes from the spoiled value.
  EXPECT_EQ(testing::walk_failure(g), "");

  struct Case {
    void (*spoil)(Guides&);
    const char* path;
  };
  // The walk goes through horizontal, vertical and then colors. The last case spoils vertical[1]
  // and colors[0].position together, and the vertical guide is reported because it is met first.
  const Case cases[] = {
      {[](Guides& x) { x.horizontal[1] = QUIET_NAN; }, "horizontal[1]"},
      {[](Guides& x) { x.vertical[0] = INFINITY; }, "vertical[0]"},
      {[](Guides& x) { x.colors[1].position = -INFINITY; }, "colors[1].position"},
      {[](Guides& x) { x.vertical[1] = QUIET_NAN, x.colors[0].position = QUIET_NAN; }, "vertical[1]"},
  };
  for (const auto& c : cases) {
    // Each case spoils a fresh copy, so an earlier bad value cannot hide a later one.
    Guides spoiled = g;
    c.spoil(spoiled);
    EXPECT_EQ(testing::walk_failure(spoiled), c.path);
  }
}

}  // namespace
}  // namespace ostrel::doc

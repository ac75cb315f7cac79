/*
 * Runs `view.newGuideLayout` through a session and compares the guides it leaves, the counts it
 * returns and the undo history. The cases cover layouts on the whole canvas, refused parameters,
 * merging with or clearing guides already there, and layouts on selected artboards. Guide
 * positions are compared in list order: guides that were kept first, then margin lines, then
 * columns or rows. In `doc::Guides` the horizontal positions come before the vertical ones,
 * followed by the colour records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;

using Positions = std::vector<double>;

// Owns a session with one empty document, 1000 × 800 unless told otherwise, so every case starts
// afresh.
struct Layouts {
  Session session;
  explicit Layouts(std::uint32_t w = 1000, std::uint32_t h = 800) {
    session.add_document(doc::Document("Doc", w, h, color::ColorMode::Rgb, color::SampleType::U8),
                         std::nullopt);
  }
  // Looks the document up on each call, because a layout or `set_guides` replaces it.
  const doc::Guides& guides() { return session.active_doc()->document().guides; }
  EngineResult<Value> run(const Value& params) { return session.execute("view.newGuideLayout", params); }
  // Swaps in an edited copy without going through a command, so the setup adds no undo step and
  // the tests can count only those made by layouts.
  void set_guides(doc::Guides g) {
    doc::Document d = session.active_doc()->document();
    d.guides = std::move(g);
    session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  }
};

void expect_near(const Positions& got, const Positions& want) {
  // The sizes must match before the loop indexes `want`. ASSERT leaves only this helper, so the
  // calling test carries on with its next check.
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
}

TEST(GuideLayout, ColumnsRowsAndMarginsOnTheCanvas) {
  struct Case {
    Value params;
    Positions vertical, horizontal;
  };
  // Four columns with a gutter of 20 are (1000 − 3 × 20) / 4 = 235 wide. Without a gutter,
  // touching edges share a guide, giving five lines and not eight. Three columns of 100 with
  // gutters of 10 span 320, so centring starts them at (1000 − 320) / 2 = 340. With margins 10 and
  // 30, two rows are (760 − 10) / 2 = 375 high; their outer edges fall on the margin lines, which
  // leaves only 385 and 395 to add.
  const Case cases[] = {
      {{{"columns", 4}, {"gutter", 20}}, {0, 235, 255, 490, 510, 745, 765, 1000}, {}},
      {{{"columns", 4}}, {0, 250, 500, 750, 1000}, {}},
      {{{"columns", 3}, {"width", 100}, {"gutter", 10}}, {0, 100, 110, 210, 220, 320}, {}},
      {{{"columns", 3}, {"width", 100}, {"gutter", 10}, {"centerColumns", true}},
       {340, 440, 450, 550, 560, 660},
       {}},
      // One centring flag serves both axes.
      {{{"rows", 2}, {"height", 100}, {"centerColumns", true}}, {}, {300, 400, 500}},
      {{{"margin", 50}}, {50, 950}, {50, 750}},
      // Margins top, left, bottom, right; the rows take the gutter unless given their own.
      {{{"margin", {10, 20, 30, 40}}, {"rows", 2}, {"gutter", 10}}, {20, 960}, {10, 770, 385, 395}},
      {{{"rows", 2}, {"gutter", 10}, {"rowGutter", 0}}, {}, {0, 400, 800}},
      // Null is the default for the sizes.
      {{{"columns", 2}, {"width", nullptr}}, {0, 500, 1000}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Layouts l;
    const auto r = l.run(c.params);
    ASSERT_EQ(error_of(r), "");
    expect_near(l.guides().vertical, c.vertical);
    expect_near(l.guides().horizontal, c.horizontal);
    EXPECT_EQ(*r, (Value{{"horizontal", c.horizontal.size()}, {"vertical", c.vertical.size()}}));
    EXPECT_EQ(l.session.active_doc()->history.current_label(), "New Guide Layout");
  }
}

TEST(GuideLayout, RefusalsChangeNothing) {
  const std::string pre = "invalid parameters for `view.newGuideLayout`: ";
  struct Case {
    Value params;
    std::string error;
  };
  // A margin of 600 on both sides needs 1200 of 1000 pixels; ten columns of 200 need 2000. Two
  // gutters of 500 use up the whole width and leave three columns none. Twice 1e308 overflows a
  // double to infinity, which must be refused as too wide and not reach the guides. A null count
  // is refused, although a null width means the default.
  const Case cases[] = {
      {{{"columns", 1001}}, "columns must be 1000 or fewer (got 1001)"},
      {{{"columns", 2.5}}, "columns must be a whole number"},
      {{{"columns", -1}}, "columns must be a whole number"},
      {{{"rows", nullptr}}, "rows must be a whole number"},
      {{{"columns", 2}, {"width", -1}}, "width must be a finite non-negative number"},
      {{{"columns", 2}, {"gutter", "10"}}, "gutter must be a finite non-negative number"},
      {{{"columns", 2}, {"centerColumns", nullptr}}, "centerColumns must be a boolean"},
      {{{"columns", 2}, {"clearExisting", 1}}, "clearExisting must be a boolean"},
      {{{"margin", {10, 20, 30}}}, "margin must contain top, left, bottom and right"},
      {{{"margin", {10, 20, -30, 0}}}, "margins must be finite non-negative numbers"},
      {{{"margin", 600}}, "margins must leave space inside the target"},
      {{{"columns", 10}, {"width", 200}}, "count, size and gutter must fit inside the target margins"},
      {{{"columns", 3}, {"gutter", 500}}, "count, size and gutter must fit inside the target margins"},
      {{{"columns", 2}, {"width", 1e308}}, "count, size and gutter must fit inside the target margins"},
      {{{"columns", 2}, {"target", 1}}, "target must be a string"},
      {{{"columns", 2}, {"target", "artboards"}}, "target must be document or selectedArtboards"},
      {{{"columns", 2}, {"target", "selectedArtboards"}}, "select an artboard or a layer inside one"},
      {Value::object(), R"(give "columns", "rows" or a "margin")"},
      // The first value refused in the order the layout reads them is the one named.
      {{{"clearExisting", 1}, {"rows", -1}, {"columns", 2}}, "rows must be a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Layouts l;
    // Gives the document guides to lose, so a refusal that came after clearing or adding some
    // would show.
    l.set_guides({{5}, {7}, {}});
    EXPECT_EQ(error_of(l.run(c.params)), pre + c.error);
    EXPECT_EQ(l.guides(), (doc::Guides{{5}, {7}, {}}));
    EXPECT_EQ(l.session.active_doc()->history.undo_entries().size(), 0u);
  }
  Session none;
  // With no document open the command fails too; only the failure is checked, not its words.
  EXPECT_FALSE(none.execute("view.newGuideLayout", Value{{"columns", 2}}));
}

TEST(GuideLayout, ExistingGuidesAreKeptMergedOrCleared) {
  Layouts l;
  // A colour record names its guide by axis and position: true is vertical, so the first belongs
  // to the vertical guide at 600 and the second to the horizontal one at 100.
  doc::Guides before{{100}, {250, 600}, {{true, 600, {1, 2, 3}}, {false, 100, {4, 5, 6}}}};
  l.set_guides(before);
  // A new guide within 0.01 of an existing one is not added again; every guide is counted.
  auto r = l.run(Value{{"columns", 4}, {"margin", {0, 0.004, 0, 0}}});
  ASSERT_EQ(error_of(r), "");
  // The columns are (1000 − 0.004) / 4 = 249.999 wide. The second edge, 250.003, is within 0.01 of
  // the guide at 250 and is dropped, while 500.002 and 750.001 are added.
  expect_near(l.guides().vertical, {250, 600, 0.004, 1000, 500.002, 750.001});
  // A margin of 0 still draws its line, so the horizontal guides are the old one at 100 plus 0 and
  // 800.
  EXPECT_EQ(*r, (Value{{"horizontal", 3}, {"vertical", 6}}));
  // The same layout again adds nothing, and is still a step.
  ASSERT_EQ(error_of(l.run(Value{{"columns", 4}, {"margin", {0, 0.004, 0, 0}}})), "");
  EXPECT_EQ(l.guides().vertical.size(), 6u);
  EXPECT_EQ(l.session.active_doc()->history.undo_entries().size(), 2u);

  l.set_guides(before);
  r = l.run(Value{{"columns", 2}, {"clearExisting", true}});
  ASSERT_EQ(error_of(r), "");
  // Clearing empties both axes and the colour records, even though this layout only adds vertical
  // guides.
  EXPECT_EQ(l.guides(), (doc::Guides{{}, {0, 500, 1000}, {}}));
  EXPECT_EQ(*r, (Value{{"horizontal", 0}, {"vertical", 3}}));
}

// Artboards holding the selected layers, each once: guides inside their ranges are cleared, the
// others stay with their colours; the line budget counts the targets.
TEST(GuideLayout, SelectedArtboards) {
  Layouts l(2000, 1000);
  {
    doc::Document d = l.session.active_doc()->document();
    // Each artboard is a group with one pixel layer named after it, such as "A art", so a test can
    // select the board itself or something inside it.
    const auto board = [](const char* name, geom::Rect rect) {
      doc::Layer layer = test::group_layer(name, {test::pixel_layer(std::string(name) + " art")});
      layer.content.group()->artboard = doc::Artboard{rect, doc::ArtboardBackground::White{}, ""};
      return layer;
    };
    d.layers.push_back(board("A", {0, 0, 400, 300}));
    d.layers.push_back(board("B", {1000, 100, 1600, 500}));
    d.layers.push_back(board("C", {1700, 0, 1900, 200}));
    d.layers.push_back(board("D", {0, 600, 200, 800}));
    d.layers.push_back(board("E", {300, 600, 500, 800}));
    d.guides = {{250, 700}, {300, 900}, {{true, 900, {1, 1, 1}}, {true, 300, {2, 2, 2}}}};
    l.session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
    const doc::Document& now = l.session.active_doc()->document();
    l.session.active_doc()->active = test::id_of(now, "B art");
    // A is reached only through its child, B both by itself and through its child. B must still be
    // laid out once.
    l.session.active_doc()->selected = {test::id_of(now, "A art"), test::id_of(now, "B"),
                                        test::id_of(now, "B art")};
  }
  const auto r =
      l.run(Value{{"columns", 2}, {"rows", 1}, {"target", "selectedArtboards"}, {"clearExisting", true}});
  ASSERT_EQ(error_of(r), "");
  // 300 (inside A) and 250 (inside A's rows) go; 900 and 700 lie outside both and stay.
  expect_near(l.guides().vertical, {900, 0, 200, 400, 1000, 1300, 1600});
  expect_near(l.guides().horizontal, {700, 0, 300, 100, 500});
  // The record for 300 goes with its guide; a record left behind would colour a guide that no
  // longer exists.
  EXPECT_EQ(l.guides().colors, (std::vector<doc::GuideColor>{{true, 900, {1, 1, 1}}}));

  // Five targets leave 1600 lines for columns + rows + 4.
  const doc::Document& now = l.session.active_doc()->document();
  // All five boards are targets, E through its child.
  l.session.active_doc()->selected = {test::id_of(now, "A"), test::id_of(now, "B"), test::id_of(now, "C"),
                                      test::id_of(now, "D"), test::id_of(now, "E art")};
  l.session.active_doc()->active = test::id_of(now, "A");
  // 1000 + 597 + 4 is 1601, one line over what each target may have.
  EXPECT_EQ(
      error_of(l.run(Value{{"columns", 1000}, {"rows", 597}, {"target", "selectedArtboards"}})),
      "invalid parameters for `view.newGuideLayout`: the selected targets would create too many guide lines");
  // One row fewer makes exactly 1600, which is allowed. The sizes of 0.1 take 100 pixels across
  // and 59.6 down, so the layout also fits the smallest boards, 200 × 200.
  ASSERT_EQ(error_of(l.run(Value{{"columns", 1000},
                                 {"rows", 596},
                                 {"width", 0.1},
                                 {"height", 0.1},
                                 {"target", "selectedArtboards"}})),
            "");
}

}  // namespace
}  // namespace ostrel::engine

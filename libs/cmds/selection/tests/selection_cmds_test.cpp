/*
 * Drives the select.all, select.inverse, select.deselect and select.rect commands through a
 * session and checks the resulting selection, history labels, undo steps and error texts. Most
 * tests share a fixture with one 100 by 100 document, and they judge a selection by counting its
 * fully and partly selected pixels or by its content bounds. A recurring distinction is between no
 * selection at all and a selection that selects nothing, since the two count alike but affect
 * which commands are available. The tests without the fixture cover a session with no document and
 * canvases too large to process.
 */
#include <gtest/gtest.h>

#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "selection_cmds.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;

// Unselected pixels are not stored, because they follow from the area: on the 100 by 100 canvas
// they are 10000 minus both counts.
struct Counts {
  std::size_t full = 0;     // 255
  std::size_t partial = 0;  // strictly between
  friend bool operator==(const Counts&, const Counts&) = default;
};

// Counts bytes, which equals counting pixels because a selection has one channel.
Counts counts(const raster::Surface& s, const geom::Rect& area) {
  Counts c;
  for (std::uint8_t b : s.to_interleaved(area)) {
    if (b == 255)
      ++c.full;
    else if (b != 0)
      ++c.partial;
  }
  return c;
}

class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    doc::Document d("Untitled", 100, 100, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(test::pixel_layer("Layer 1"));
    session.add_document(std::move(d), std::nullopt);
  }
  const doc::Document& document() const { return session.active_doc()->document(); }
  const std::optional<raster::Surface>& selection() const { return document().selection; }
  // A missing selection gives 0 and 0, the same as an empty one, so tests that care about the
  // difference also check has_value().
  Counts selected() const { return selection() ? counts(*selection(), CANVAS) : Counts{}; }
  std::string label() const { return session.active_doc()->history.current_label(); }
  std::size_t steps() const { return session.active_doc()->history.undo_entries().size(); }
  EngineResult<Value> rect(const char* params) {
    return session.execute("select.rect", Value::parse(params));
  }
  // This really runs the command, so a call that succeeds changes the document and its history.
  std::string rect_error(const char* params) {
    auto r = rect(params);
    return r ? "(succeeded)" : r.error().message();
  }

  static constexpr geom::Rect CANVAS{0, 0, 100, 100};
  Session session;
};

TEST(SelectionWithoutDocument, DeselectAndInverseSayThereIsNoSelection) {
  Session empty;
  for (const char* id : {"select.deselect", "select.inverse"}) {
    // Both commands ask for a selection rather than a document, so even an empty session answers
    // "no selection".
    EXPECT_EQ(empty.execute(id, Value()).error(), EngineError::unavailable(id, "no selection")) << id;
    const Value row = commands::list_entry(empty, *commands::find(id), std::string("no selection"));
    EXPECT_EQ(row["needsDocument"], false) << id;
  }
}

TEST_F(Selection, AllInverseAndDeselect) {
  EXPECT_EQ(session.execute("select.inverse", Value()).error().message(),
            "command `select.inverse` is not available right now: no selection");
  ASSERT_EQ(session.execute("select.all", Value()), Value());
  EXPECT_EQ(label(), "Select All");
  // Every pixel of the 100 by 100 canvas, none of them partial.
  EXPECT_EQ(selected(), (Counts{10000, 0}));
  ASSERT_TRUE(session.execute("select.inverse", Value()));
  EXPECT_EQ(label(), "Inverse");
  // A selection that selects nothing is still a selection: Deselect stays enabled.
  ASSERT_TRUE(selection().has_value());
  EXPECT_EQ(selected(), (Counts{0, 0}));
  // The emptied selection keeps no tiles, so existing and holding data are separate matters.
  EXPECT_TRUE(selection()->tiles().empty());
  ASSERT_TRUE(session.execute("select.deselect", Value()));
  EXPECT_EQ(label(), "Deselect");
  EXPECT_FALSE(selection().has_value());
  // Select All, Inverse and Deselect make three steps; the refused Inverse at the start adds none.
  EXPECT_EQ(steps(), 3u);
  ASSERT_TRUE(session.undo());
  ASSERT_TRUE(selection().has_value());
  ASSERT_TRUE(session.undo());
  // The first undo brings back the empty selection and this second one the full selection, so both
  // states are kept apart in the history.
  EXPECT_EQ(selected(), (Counts{10000, 0}));
}

TEST_F(Selection, InverseTwiceRestoresASelectionInsideTheCanvas) {
  ASSERT_TRUE(rect(R"({"x":10,"y":20,"width":30,"height":5,"ellipse":true})"));
  // A copy is needed because selection() returns a reference into the document, which the commands
  // below change.
  const raster::Surface before = *selection();
  ASSERT_TRUE(session.execute("select.inverse", Value()));
  // Inverting turns 0 into 255, 255 into 0 and leaves partial values partial. The nonzero pixels
  // afterwards are therefore those not fully selected before, and adding the fully selected ones
  // must give all 10000.
  EXPECT_EQ(selected().full + selected().partial + counts(before, CANVAS).full, 10000u);
  ASSERT_TRUE(session.execute("select.inverse", Value()));
  EXPECT_EQ(selection()->to_interleaved(CANVAS), before.to_interleaved(CANVAS));
}

TEST_F(Selection, RectangleEllipseAndLines) {
  ASSERT_TRUE(rect(R"({"x":10,"y":10,"width":20,"height":5})"));
  EXPECT_EQ(label(), "Rectangular Marquee");
  // 20 by 5 pixels, with hard edges because the bounds fall on whole pixels.
  EXPECT_EQ(selected(), (Counts{100, 0}));
  EXPECT_EQ(selection()->content_bounds(), (geom::Rect{10, 10, 30, 15}));

  ASSERT_TRUE(rect(R"({"x":10,"y":10,"width":20,"height":10,"ellipse":true,"antiAlias":false})"));
  EXPECT_EQ(label(), "Elliptical Marquee");
  const Counts hard = selected();
  EXPECT_EQ(hard.partial, 0u);
  // An ellipse of 20 by 10 covers about 157 pixels (pi times 10 times 5), so the count must fall
  // between 100 and the 200 of its bounding box.
  EXPECT_GT(hard.full, 100u);
  EXPECT_LT(hard.full, 200u);
  ASSERT_TRUE(rect(R"({"x":10,"y":10,"width":20,"height":10,"ellipse":true})"));
  EXPECT_GT(selected().partial, 0u);

  ASSERT_TRUE(rect(R"({"line":"row","x":0,"y":7,"width":100,"height":1})"));
  EXPECT_EQ(label(), "Single Row Marquee");
  EXPECT_EQ(selection()->content_bounds(), (geom::Rect{0, 7, 100, 8}));
  ASSERT_TRUE(rect(R"({"line":"column","x":3,"y":0,"width":1,"height":100})"));
  EXPECT_EQ(label(), "Single Column Marquee");
  // An unknown `line` is refused, whereas an unknown `mode` is treated as replace.
  EXPECT_EQ(rect_error(R"({"line":"diagonal","x":0,"y":0,"width":1,"height":1})"),
            "invalid parameters for `select.rect`: unknown `line` \"diagonal\" (row|column)");
}

TEST_F(Selection, ModesWithAndWithoutASelection) {
  const char* square = R"({"x":0,"y":0,"width":10,"height":10,"mode":"%s"})";
  auto with_mode = [&](const char* mode) {
    char buf[128];
    std::snprintf(buf, sizeof buf, square, mode);
    return rect(buf);
  };
  // With nothing selected there is nothing to subtract from or intersect with: the command
  // succeeds but creates no selection.
  for (const char* mode : {"subtract", "intersect"}) {
    ASSERT_TRUE(with_mode(mode));
    EXPECT_FALSE(selection().has_value()) << mode;
  }
  ASSERT_TRUE(with_mode("add"));
  EXPECT_EQ(selected(), (Counts{100, 0}));

  ASSERT_TRUE(rect(R"({"x":5,"y":0,"width":10,"height":10,"mode":"add"})"));
  // Columns 0 to 10 and 5 to 15 overlap by 5, so the union is 100 + 100 - 50 = 150 pixels.
  EXPECT_EQ(selected(), (Counts{150, 0}));
  ASSERT_TRUE(rect(R"({"x":10,"y":0,"width":10,"height":10,"mode":"subtract"})"));
  // The union spans columns 0 to 15; taking away 10 to 20 leaves 0 to 10.
  EXPECT_EQ(selection()->content_bounds(), (geom::Rect{0, 0, 10, 10}));
  ASSERT_TRUE(rect(R"({"x":5,"y":5,"width":10,"height":10,"mode":"intersect"})"));
  EXPECT_EQ(selection()->content_bounds(), (geom::Rect{5, 5, 10, 10}));
  // The mode is compared exactly: "Add" replaces.
  ASSERT_TRUE(rect(R"({"x":50,"y":50,"width":2,"height":2,"mode":"Add"})"));
  EXPECT_EQ(selected(), (Counts{4, 0}));
  ASSERT_TRUE(rect(R"({"x":50,"y":50,"width":2,"height":2,"mode":"subtract"})"));
  // Subtracting the last pixels removes the selection altogether, unlike Inverse, which leaves an
  // empty one.
  EXPECT_FALSE(selection().has_value());
}

TEST_F(Selection, EmptyAndFarRectangles) {
  ASSERT_TRUE(session.execute("select.all", Value()));
  // Replacing with a rectangle wholly off the canvas drops the earlier full selection instead of
  // keeping it.
  ASSERT_TRUE(rect(R"({"x":200,"y":200,"width":10,"height":10})"));
  EXPECT_FALSE(selection().has_value());
  // A feathered marquee is merged by the selection algorithms' combine, whose result is no
  // selection at all when nothing is selected.
  ASSERT_TRUE(rect(R"({"x":200,"y":200,"width":10,"height":10,"feather":5})"));
  EXPECT_FALSE(selection().has_value());
  ASSERT_TRUE(rect(R"({"x":10,"y":10,"width":-20,"height":10})"));
  EXPECT_FALSE(selection().has_value());
  // The right edge would be 2147483700, past the 32-bit maximum of 2147483647, so this checks that
  // the sum does not wrap round into the canvas.
  ASSERT_TRUE(rect(R"({"x":2147483600,"y":0,"width":100,"height":10,"ellipse":true})"));
  EXPECT_FALSE(selection().has_value());
}

TEST_F(Selection, Feathering) {
  EXPECT_EQ(rect_error(R"({"x":30,"y":30,"width":40,"height":40,"feather":"big"})"),
            "invalid parameters for `select.rect`: `feather` must be a number, not \"big\"");
  ASSERT_TRUE(rect(R"({"x":30,"y":30,"width":40,"height":40})"));
  EXPECT_EQ(selected(), (Counts{1600, 0}));
  ASSERT_TRUE(rect(R"({"x":30,"y":30,"width":40,"height":40,"feather":3})"));
  const Counts soft = selected();
  EXPECT_GT(soft.partial, 0u);
  EXPECT_GT(soft.full, 0u);
  std::uint64_t sum = 0;
  for (std::uint8_t b : selection()->to_interleaved(CANVAS)) sum += b;
  // The blur keeps the amount of selection when it stays inside the canvas.
  EXPECT_NEAR(static_cast<double>(sum) / 255.0, 1600.0, 16.0);
  std::vector<float> px(1);
  selection()->read_pixel(50, 30, px);
  // Row 30 is the first inside the top edge and its centre lies half a pixel in, so the blurred
  // value is slightly above one half.
  EXPECT_NEAR(px[0], 0.57f, 0.05f);
  // A radius of 5000 is taken as 1000: everything spreads thinly over the canvas.
  ASSERT_TRUE(rect(R"({"x":30,"y":30,"width":40,"height":40,"feather":5000})"));
  // With so wide a blur no pixel can stay fully selected.
  EXPECT_EQ(selected().full, 0u);
}

TEST_F(Selection, ParameterErrorsChangeNothing) {
  ASSERT_TRUE(session.execute("select.all", Value()));
  const std::size_t before = steps();
  // A value of the wrong type is reported as missing, and 3000000000 exceeds the 32-bit maximum,
  // so it is refused rather than truncated.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"x":0,"y":0,"width":5})", "invalid parameters for `select.rect`: missing `height`"},
      {R"({"x":"a","y":0,"width":5,"height":5})", "invalid parameters for `select.rect`: missing `x`"},
      {R"({"x":0,"y":0,"width":3000000000,"height":5})",
       "invalid parameters for `select.rect`: `width` = 3000000000 is outside the 32-bit coordinate range"},
  };
  for (const auto& [params, message] : cases) EXPECT_EQ(rect_error(params), message) << params;
  // The earlier Select All gives the refused calls something to damage: neither the history nor
  // the selection may differ afterwards.
  EXPECT_EQ(steps(), before);
  EXPECT_EQ(selected(), (Counts{10000, 0}));
}

TEST(SelectionSizes, HugeCanvasesAreRefusedBeforeTheWork) {
  Session session;
  session.add_document(
      doc::Document("Huge", 2147483647u, 2147483647u, color::ColorMode::Rgb, color::SampleType::U8),
      std::nullopt);
  for (const char* id : {"select.all", "select.rect"}) {
    // The rectangle is a mere 5 by 5, so its refusal shows that the estimate follows the canvas,
    // not the area asked for.
    const std::string_view rect = id == std::string_view("select.rect") ? R"({"x":0,"y":0,"width":5,"height":5})" : "{}";
    auto r = session.execute(id, Value::parse(rect));
    ASSERT_FALSE(r) << id;
    // The amount in parentheses is left unchecked; just the start and the end of the message are
    // fixed.
    EXPECT_TRUE(r.error().message().starts_with("not enough memory for selecting (")) << r.error().message();
    EXPECT_TRUE(r.error().message().ends_with("; the document was not changed"));
  }
  // This canvas has 90 billion pixels, and the refusal names the feathering rather than the
  // selecting.
  session.add_document(doc::Document("Big", 300000, 300000, color::ColorMode::Rgb, color::SampleType::U8),
                       std::nullopt);
  auto r = session.execute("select.rect", Value::parse(R"({"x":0,"y":0,"width":5,"height":5,"feather":2})"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("not enough memory for feathering the selection ("))
      << r.error().message();
  // The check comes before any change, so neither a selection nor an undo step is left behind.
  EXPECT_FALSE(session.active_doc()->document().selection.has_value());
  EXPECT_TRUE(session.active_doc()->history.undo_entries().empty());
}

}  // namespace
}  // namespace ostrel::engine

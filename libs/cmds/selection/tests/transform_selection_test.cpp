// Transform Selection through the session: the four forms of geometry, their errors and the output
// budget that every form answers to.
#include <gtest/gtest.h>

#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

// Includes the result when the call succeeded, so a failed comparison shows what the command did
// instead of refusing.
std::string error_of(const EngineResult<Value>& r) { return r ? "(succeeded: " + r->dump() + ")" : r.error().message(); }

// A 100 × 100 document whose selection is the square 40..60.
class TransformSelection : public ::testing::Test {
 protected:
  // The selection made here is itself an undo step, so the tests compare step counts with a value
  // taken beforehand, not with 0.
  void SetUp() override {
    doc::Document d("Untitled", 100, 100, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(test::pixel_layer("Layer 1"));
    session.add_document(std::move(d), std::nullopt);
    select(40, 40, 20, 20);
  }
  void select(int x, int y, int w, int h) {
    const std::string p = "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"width\":" +
                          std::to_string(w) + ",\"height\":" + std::to_string(h) + "}";
    ASSERT_TRUE(session.execute("select.rect", Value::parse(p)));
  }
  EngineResult<Value> run(const std::string& params) {
    return session.execute("select.transformSelection", Value::parse(params));
  }
  const doc::Document& document() const { return session.active_doc()->document(); }
  std::size_t steps() const { return session.active_doc()->history.undo_entries().size(); }
  Value bounds() const {
    // Converts corners to the [x, y, width, height] form the command reports, so 40..60 reads as
    // [40, 40, 20, 20]. There must be a selection when this is called.
    const geom::Rect b = document().selection->content_bounds();
    return Value::array({b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0});
  }

  Session session;
};

TEST_F(TransformSelection, ProjectiveFormsMoveTheSelection) {
  struct Case {
    const char* params;
    const char* bounds;  // [x, y, w, h] afterwards
  };
  // Worked from the square 40..60. Doubling the width about the centre 50 gives 30..70. A quarter
  // turn about (40, 40) swings the square to its left, 20..40. The matrix maps 40 to 80 and 60 to
  // 120. When "quad" and "corners" are both given, "quad" wins. Halving about (40, 40) leaves
  // 40..50.
  const Case cases[] = {
      {R"({"scaleX":200})", "[30,40,40,20]"},                       // about the frame's centre
      {R"({"rotate":90,"reference":"topLeft"})", "[20,40,20,20]"},  // the top-left corner stays put
      {R"({"matrix":[2,"x",0,0,2,0,0]})", "[80,80,40,40]"},         // six numbers once "x" is skipped
      {R"({"dx":10,"x":50})", "[50,40,20,20]"},                     // dx wins over x
      {R"({"y":-5})", "[40,35,20,20]"},
      {R"({"quad":[[0,0],[10,0],[10,10],[0,10]],"corners":[[0,0],[50,0],[50,50],[0,50]]})", "[0,0,10,10]"},
      {R"({"corners":[[0,0],[10,0],[10,10],[0,10]]})", "[0,0,10,10]"},
      {R"({"rect":[40,40,50,50],"scaleX":50,"scaleY":50,"reference":[40,40]})", "[40,40,10,10]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // Each pass starts from the same square, or the transforms would build on one another. This
    // call records a step too, so the count is taken after it.
    ASSERT_TRUE(session.execute("select.rect", Value::parse(R"({"x":40,"y":40,"width":20,"height":20})")));
    Value params = Value::parse(c.params);
    // Nearest sampling leaves no partly covered pixels along the edges, so the bounds can be
    // compared exactly.
    params["interpolation"] = "nearest";
    const std::size_t before = steps();
    auto r = session.execute("select.transformSelection", params);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ((*r)["changed"], true);
    EXPECT_EQ((*r)["selected"], true);
    EXPECT_EQ((*r)["bounds"], Value::parse(c.bounds));
    // Checks the document as well as the reply, since the bounds reported could differ from the
    // selection stored.
    EXPECT_EQ(bounds(), Value::parse(c.bounds));
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(session.active_doc()->history.current_label(), "Transform Selection");
  }
  // One undo puts the selection back.
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(bounds(), Value::parse("[40,40,20,20]"));
}

TEST_F(TransformSelection, IdentityRequestsRecordNothing) {
  const std::size_t before = steps();
  // A quad with three points counts as absent, and valid "corners" beside it do not take its
  // place. A full turn at 100 percent comes back to the start and is recognised as no change.
  for (const char* params : {"null", "{}", R"({"quad":[[0,0],[10,0],[10,10]]})",
                             R"({"quad":[[0,0],[10,0],[10,10]],"corners":[[0,0],[10,0],[10,10],[0,10]]})",
                             R"({"rotate":360,"scaleX":100})"}) {
    auto r = run(params);
    ASSERT_TRUE(r) << params << ": " << error_of(r);
    EXPECT_EQ(*r, Value::parse(R"({"changed":false,"selected":true})")) << params;
  }
  // A matrix of the wrong type is an error even though the rotation next to it would change
  // nothing, whereas the short quad above is passed over.
  EXPECT_EQ(error_of(run(R"({"matrix":"scale","rotate":360})")),
            "invalid parameters for `select.transformSelection`: `matrix` must be an array, not \"scale\"");
  EXPECT_EQ(steps(), before);
  // A warp that does nothing answers only "changed".
  auto r = run(R"({"style":"arc","bend":0})");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, Value::parse(R"({"changed":false})"));
}

TEST_F(TransformSelection, Errors) {
  struct Case {
    const char* params;
    const char* error;
  };
  // The "rect" [5,5,5,9] holds corners, so its width is zero and the good quad cannot help. For
  // the budget, 10000000 percent is a factor of 100000, which turns 20 pixels into 2000000. The
  // quad stretches 64 to 262144, a factor of 4096, so 20 becomes 81920, and it overrides the
  // identity matrix beside it. The last mesh spans 300000 pixels each way.
  const Case cases[] = {
      {R"({"scaleY":0})", "invalid parameters for `select.transformSelection`: the transform collapses the selection"},
      {R"({"matrix":[2,0,0,2,0]})", "invalid parameters for `select.transformSelection`: matrix must be [a, b, c, d, e, f]"},
      {R"({"quad":[[0,0],[0,0],[0,0],[0,0]]})", "invalid parameters for `select.transformSelection`: degenerate quad"},
      {R"({"rect":[5,5,5,9],"quad":[[0,0],[10,0],[10,10],[0,10]]})",
       "invalid parameters for `select.transformSelection`: degenerate quad"},
      {R"({"style":"arcs"})", "invalid parameters for `select.transformSelection`: unknown warp style \"arcs\""},
      {R"({"grid":[1,1],"mesh":{"us":[0,0.5,0.5,1],"vs":[0,1],"points":[]}})",
       "invalid parameters for `select.transformSelection`: malformed mesh (need (3·cols+1)×(3·rows+1) points and knots 0..1)"},
      // Every form is held to the same output budget: 2^30 pixels.
      {R"({"scaleX":10000000,"scaleY":10000000})",
       "not enough memory for transforming pixels (the transformed selection would be 2000000 x 2000000 px, more than "
       "the 1073741824 px limit); the document was not changed"},
      {R"({"matrix":[1,0,0,1,0,0],"rect":[0,0,64,64],"quad":[[0,0],[262144,0],[262144,262144],[0,262144]]})",
       "not enough memory for transforming pixels (the transformed selection would be 81920 x 81920 px, more than "
       "the 1073741824 px limit); the document was not changed"},
      {R"({"mesh":{"us":[0,1],"vs":[0,1],"points":[[0,0],[100000,0],[200000,0],[300000,0],[0,100000],[100000,100000],
          [200000,100000],[300000,100000],[0,200000],[100000,200000],[200000,200000],[300000,200000],[0,300000],
          [100000,300000],[200000,300000],[300000,300000]]}})",
       "not enough memory for transforming pixels (the transformed selection would be 300000 x 300000 px, more than "
       "the 1073741824 px limit); the document was not changed"},
  };
  const std::size_t before = steps();
  for (const Case& c : cases) {
    auto r = run(c.params);
    EXPECT_EQ(error_of(r), c.error) << c.params;
  }
  EXPECT_EQ(steps(), before);
  // A refusal, including one for size, must leave the selection exactly as it was.
  EXPECT_EQ(bounds(), Value::parse("[40,40,20,20]"));

  ASSERT_TRUE(session.execute("select.deselect", Value()));
  EXPECT_EQ(error_of(run("{}")), "command `select.transformSelection` is not available right now: no selection");
  // A session without a document gets the same refusal as a document without a selection.
  Session empty;
  EXPECT_EQ(error_of(empty.execute("select.transformSelection", Value())),
            "command `select.transformSelection` is not available right now: no selection");
}

TEST_F(TransformSelection, WarpFormBendsTheSelection) {
  auto r = run(R"({"style":"flag","bend":50})");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["changed"], true);
  EXPECT_EQ((*r)["selected"], true);
  EXPECT_EQ((*r)["bounds"], bounds());
  // The curved outline is not worked out by hand. It is enough that the bounds moved and, as
  // checked above, agree with the reply.
  EXPECT_NE(bounds(), Value::parse("[40,40,20,20]"));
  // A mesh that moves the frame 30 pixels right moves the selection with it.
  ASSERT_TRUE(session.undo());
  // The 16 points form four rows of four, from the top left. Columns 70, 76.67, 83.33 and 90
  // divide the 20-pixel width in thirds and rows 40 to 60 do the same, so the even spacing gives a
  // plain shift without bending.
  r = run(R"({"interpolation":"nearest","grid":[1,1],"mesh":{"us":[0,1],"vs":[0,1],"points":[
      [70,40],[76.6666666666667,40],[83.3333333333333,40],[90,40],
      [70,46.6666666666667],[76.6666666666667,46.6666666666667],[83.3333333333333,46.6666666666667],[90,46.6666666666667],
      [70,53.3333333333333],[76.6666666666667,53.3333333333333],[83.3333333333333,53.3333333333333],[90,53.3333333333333],
      [70,60],[76.6666666666667,60],[83.3333333333333,60],[90,60]]}})");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(bounds(), Value::parse("[70,40,20,20]"));
}

}  // namespace
}  // namespace ostrel::engine

/*
 * Checks the JSON forms, error messages, equality and float walk of the records a text layer is
 * built from: runs, shape, orientation, anti-aliasing and warp. Two helper templates take the
 * record type as a parameter, one giving the error message and the other the value. Unlike a
 * character style, whose fields may be left out, the runs, shape variants and warp here need their
 * fields, so short arrays and absent keys are errors. The exact texts matter because stored
 * documents depend on variant names, key order and the single-key object around a variant.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/text/anti_alias.hpp"
#include "ostrel/doc/text/json.hpp"
#include "ostrel/doc/text/orientation.hpp"
#include "ostrel/doc/text/text_run.hpp"
#include "ostrel/doc/text/text_shape.hpp"
#include "ostrel/doc/text/text_warp.hpp"

namespace ostrel::doc::text {
namespace {

namespace json = base::json;
constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

// T can't be deduced from the text, so callers name it; each instance has the same signature,
// which lets a table hold pointers to readers of different types.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::read_text<T>(text);
  if (r) return "ok";
  const std::string& m = r.error().message();
  return m.substr(0, m.find(" at line "));
}

// T needs a default constructor: a failed read is reported and replaced by T{}, so the test goes
// on.
template <class T>
T read_ok(std::string_view text) {
  auto r = json::read_text<T>(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  return r ? *r : T{};
}

// An open path of three knots whose middle one has handles at 30 and 70 around its anchor at 50.
// The distinct numbers show swapped handles, and the equality and walk tests below rely on knots 1
// and 2 being there.
vector::Subpath arc_subpath() {
  vector::Subpath s;
  s.closed = false;
  s.knots = {
      vector::Knot::corner({0, 10}), {{50, 0}, {30, 0}, {70, 0}, true}, vector::Knot::corner({100, 10})};
  s.op = vector::PathOp::Combine;
  return s;
}

TEST(TextRun, RunsWriteLenThenStyleAndReadBack) {
  TextRun run{5, {}};
  run.style.size_pt = 18;
  run.style.style_sheet = 2;
  const std::string text = json::text_of(run);
  EXPECT_TRUE(text.starts_with(R"({"len":5,"style":{"font_family":"",)")) << text;
  EXPECT_EQ(json::read_text<TextRun>(text), run);

  // Puts an altered run between two default-styled ones, the last with length 0, so that order and
  // empty runs are both checked.
  const std::vector<TextRun> runs{{2, {}}, run, {0, {}}};
  EXPECT_EQ(json::read_text<std::vector<TextRun>>(json::text_of(runs)), runs);
  const std::vector<ParagraphRun> paras{{6, {TextAlign::Center}}, {0, {}}};
  EXPECT_EQ(json::read_text<std::vector<ParagraphRun>>(json::text_of(paras)), paras);
  // The first 28 characters end just after the first letter of the alignment's name, so the test
  // fixes the key order without listing the whole paragraph style.
  EXPECT_EQ(json::text_of(ParagraphRun{3, {}}).substr(0, 28), R"({"len":3,"style":{"align":"L)");

  // Array forms; a stored run may be empty or longer than any text: the record keeps it as given.
  EXPECT_EQ(read_ok<TextRun>(R"([18446744073709551615, {"size_pt": 9}])").len, 18446744073709551615u);
  EXPECT_EQ(read_ok<ParagraphRun>(R"([0, {"align": "Right"}])").style.align, TextAlign::Right);
}

TEST(TextRun, ReadErrors) {
  struct Case {
    std::string (*read)(std::string_view);
    const char* text;
    const char* error;
  };
  // Both fields of a run are required, so "[4]" fails on its length, yet the style inside may be
  // "{}" because its own fields have defaults. Errors from within the style come out unchanged, as
  // the null size_pt shows.
  const Case cases[] = {
      {read_error<TextRun>, R"({"len": 3})", "missing field `style`"},
      {read_error<TextRun>, R"({"style": {}})", "missing field `len`"},
      {read_error<TextRun>, R"({"len": -1, "style": {}})", "invalid value: integer `-1`, expected u64"},
      {read_error<TextRun>, R"({"len": 2.0, "style": {}})",
       "invalid type: floating point `2.0`, expected u64"},
      {read_error<TextRun>, R"({"len": 2, "style": {"size_pt": null}})", "invalid type: null, expected f32"},
      {read_error<TextRun>, R"("run")", R"(invalid type: string "run", expected struct TextRun)"},
      {read_error<TextRun>, "[4]", "invalid length 1, expected struct TextRun with 2 elements"},
      {read_error<TextRun>, "[4, {}, 1]", "invalid length 3, expected fewer elements in array"},
      {read_error<TextRun>, R"({"len": 1, "len": 2, "style": {}})", "duplicate field `len`"},
      {read_error<ParagraphRun>, "[]", "invalid length 0, expected struct ParagraphRun with 2 elements"},
      {read_error<ParagraphRun>, "null", "invalid type: null, expected struct ParagraphRun"},
      {read_error<ParagraphRun>, R"({"len": 1, "style": {"hyphenate": "yes"}})",
       R"(invalid type: string "yes", expected a boolean)"},
      {read_error<std::vector<TextRun>>, R"({"len": 1})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(TextShape, FormsOfTheThreeVariants) {
  // The variant without data is a bare string; the other two are objects whose one key is the
  // variant's name.
  EXPECT_EQ(json::text_of(TextShape{}), R"("Point")");
  EXPECT_EQ(json::text_of(TextShape{TextShape::Box{0, 0, 300, 120.5f}}),
            R"({"Box":{"x":0.0,"y":0.0,"width":300.0,"height":120.5}})");
  // 12.5 and true are not zero values, so a lost start or flip would be noticed.
  const TextShape on_path{TextShape::Path{arc_subpath(), 12.5f, true}};
  // The subpath keeps its own form inside the variant's object.
  const std::string path_text = json::text_of(on_path);
  EXPECT_EQ(path_text,
            R"({"Path":{"path":)" + json::text_of(arc_subpath()) + R"(,"start":12.5,"flip":true}})");
  EXPECT_TRUE(
      path_text.starts_with(R"({"Path":{"path":{"closed":false,"knots":[{"anchor":{"x":0.0,"y":10.0},)"));
  EXPECT_EQ(json::read_text<TextShape>(json::text_of(on_path)), on_path);

  EXPECT_TRUE(read_ok<TextShape>(R"("Point")").is_point());
  EXPECT_TRUE(read_ok<TextShape>(R"({"Point": null})").is_point());
  const TextShape box = read_ok<TextShape>(R"({"Box": [1, 2, 3, 4]})");
  // as_box() is dereferenced on the next line, so a shape of another kind must end the test here.
  ASSERT_TRUE(box.as_box());
  EXPECT_EQ(*box.as_box(), (TextShape::Box{1, 2, 3, 4}));
  // The object form takes its keys in any order and skips the unknown "depth", giving the same box
  // as the array, whose order is x, y, width, height.
  EXPECT_EQ(read_ok<TextShape>(R"({"Box": {"height": 4, "width": 3, "y": 2, "x": 1, "depth": 9}})"), box);
}

TEST(TextShape, ReadErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The Path cases give a subpath without an op and the error is still about the outer fields, so
  // op may be absent while closed may not. A bare "Box" names a known variant but brings no data,
  // and so gets a different message from the unknown "Circle".
  const Case cases[] = {
      {R"({"Box": {"x": 0, "y": 0, "width": 10}})", "missing field `height`"},
      {R"({"Box": [1, 2, 3]})", "invalid length 3, expected struct variant TextShape::Box with 4 elements"},
      {R"({"Box": [1, 2, 3, 4, 5]})", "invalid length 5, expected fewer elements in array"},
      {R"({"Path": [{"closed": true, "knots": []}, 0]})",
       "invalid length 2, expected struct variant TextShape::Path with 3 elements"},
      {R"({"Path": {"path": {"closed": true, "knots": []}, "start": 0}})", "missing field `flip`"},
      {R"({"Path": {"path": {"knots": []}, "start": 0, "flip": false}})", "missing field `closed`"},
      {R"("Circle")", "unknown variant `Circle`, expected one of `Point`, `Box`, `Path`"},
      {R"({"point": null})", "unknown variant `point`, expected one of `Point`, `Box`, `Path`"},
      {R"({"Point": {}})", "invalid type: map, expected unit"},
      {R"("Box")", "invalid type: unit variant, expected struct variant"},
      {R"({"Box": [1, 2, 3, 4], "Point": null})", "invalid value: map, expected map with a single key"},
      {"7", "invalid type: integer `7`, expected string or map"},
      {R"({"Box": {"x": null, "y": 0, "width": 1, "height": 1}})", "invalid type: null, expected f32"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<TextShape>(c.text), c.error) << c.text;
}

TEST(TextShape, Equality) {
  EXPECT_EQ(TextShape{}, TextShape{TextShape::Point{}});
  EXPECT_EQ((TextShape{TextShape::Box{0.0f, 5, 10, 10}}), (TextShape{TextShape::Box{-0.0f, 5, 10, 10}}));
  EXPECT_NE((TextShape{TextShape::Box{0, 0, 10, 10}}), TextShape{});
  // Equality goes down to the floats, so a box with a NaN width differs even from an identical
  // one.
  EXPECT_NE((TextShape{TextShape::Box{0, 0, QUIET_NAN, 10}}), (TextShape{TextShape::Box{0, 0, QUIET_NAN, 10}}));

  // Each variation below changes one member of this path, so a failure points to the member that
  // the comparison ignores.
  const TextShape::Path p{arc_subpath(), 0, false};
  TextShape::Path other_op = p;
  other_op.path.op = vector::PathOp::Subtract;
  TextShape::Path flipped = p;
  flipped.flip = true;
  TextShape::Path moved_knot = p;
  moved_knot.path.knots[1].out_ctrl.y = 1;
  // Equal copies come first: without this check the inequalities would also pass if paths never
  // compared equal.
  EXPECT_EQ(TextShape{p}, TextShape{p});
  EXPECT_NE(TextShape{p}, TextShape{other_op});
  EXPECT_NE(TextShape{p}, TextShape{flipped});
  EXPECT_NE(TextShape{p}, TextShape{moved_knot});
}

TEST(TextShape, FloatWalkStepsThroughTheVariantName) {
  json::FloatWalk box;
  // The variant's name is the first step of the path, matching the key in the written form.
  json::walk(box, TextShape{TextShape::Box{0, 0, QUIET_NAN, 1}});
  EXPECT_EQ(box.failure_path(), "Box.width");

  TextShape::Path p{arc_subpath(), 0, false};
  // Knot coordinates take a double infinity, and the walk must find it through the variant, the
  // subpath, the list and the knot.
  p.path.knots[2].in_ctrl.y = std::numeric_limits<double>::infinity();
  json::FloatWalk on_path;
  json::walk(on_path, TextShape{p});
  EXPECT_EQ(on_path.failure_path(), "Path.path.knots[2].in_ctrl.y");

  // With a list as the root the path starts at the index, with no name or dot before it.
  std::vector<TextRun> runs(3);
  runs[1].style.horizontal_scale = QUIET_NAN;
  json::FloatWalk in_runs;
  json::walk(in_runs, runs);
  EXPECT_EQ(in_runs.failure_path(), "[1].style.horizontal_scale");
}

TEST(TextOrientation, NamesOfOrientationAndAntiAlias) {
  EXPECT_EQ(read_ok<Orientation>(R"("Vertical")"), Orientation::Vertical);
  EXPECT_EQ(read_ok<Orientation>(R"({"Horizontal": null})"), Orientation::Horizontal);
  // With two variants the message joins them with "or"; with more, as for anti-aliasing below, it
  // says "expected one of".
  EXPECT_EQ(read_error<Orientation>(R"("vertical")"),
            "unknown variant `vertical`, expected `Horizontal` or `Vertical`");

  // Listing the values together fixes each one's spelling, and reading the list back shows that no
  // two share a name.
  const std::vector<AntiAlias> all{AntiAlias::None,      AntiAlias::Sharp,  AntiAlias::Crisp,
                                   AntiAlias::Strong,    AntiAlias::Smooth, AntiAlias::Windows,
                                   AntiAlias::WindowsLcd};
  EXPECT_EQ(json::text_of(all), R"(["None","Sharp","Crisp","Strong","Smooth","Windows","WindowsLcd"])");
  EXPECT_EQ(json::read_text<std::vector<AntiAlias>>(json::text_of(all)), all);
  EXPECT_EQ(
      read_error<AntiAlias>(R"("smooth")"),
      "unknown variant `smooth`, expected one of `None`, `Sharp`, `Crisp`, `Strong`, `Smooth`, `Windows`, "
      "`WindowsLcd`");
}

TEST(TextWarp, FormsAndAbsentWarp) {
  // The float 0.1f is written as 0.1, the short text that reads back to the same float, and not
  // with its widened digits.
  const TextWarp w{"warpArc", 50, -12.5f, 0.1f, false};
  EXPECT_EQ(json::text_of(w),
            R"({"style":"warpArc","value":50.0,"horizontal_distortion":-12.5,"vertical_distortion":0.1,)"
            R"("horizontal":false})");
  EXPECT_EQ(json::read_text<TextWarp>(json::text_of(w)), w);
  EXPECT_EQ(read_ok<TextWarp>(R"(["warpFlag", 1, 2, 3, true])"), (TextWarp{"warpFlag", 1, 2, 3, true}));

  // Runtime values sort the keys and widen the numbers.
  const json::Value v = json::value_of(w);
  // "horizontal" sorts before "horizontal_distortion", being its prefix, although it is the last
  // field in the text form.
  EXPECT_EQ(v.begin().key(), "horizontal");
  EXPECT_EQ(v["vertical_distortion"].get<double>(), static_cast<double>(0.1f));

  // An absent warp is null and not an empty object, which would fail for its missing fields.
  const std::optional<TextWarp> none;
  EXPECT_EQ(json::text_of(none), "null");
  EXPECT_EQ(read_ok<std::optional<TextWarp>>("null"), none);
  EXPECT_EQ(read_ok<std::optional<TextWarp>>(json::text_of(std::optional<TextWarp>(w))), w);

  struct Case {
    const char* text;
    const char* error;
  };
  // Reading as an optional lets null through; other input is read as a warp, so the messages name
  // TextWarp. In the case of a numeric style, the wrong type is reported although the other fields
  // are missing too.
  const Case cases[] = {
      {R"({"style": "warpArc", "value": 50, "horizontal_distortion": 0, "vertical_distortion": 0})",
       "missing field `horizontal`"},
      {R"(["warpArc", 50, 0, 0])", "invalid length 4, expected struct TextWarp with 5 elements"},
      {R"(["warpArc", 50, 0, 0, true, 1])", "invalid length 6, expected fewer elements in array"},
      {R"({"style": 1})", "invalid type: integer `1`, expected a string"},
      {"0", "invalid type: integer `0`, expected struct TextWarp"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<std::optional<TextWarp>>(c.text), c.error) << c.text;
}

TEST(TextWarp, EqualityAndStyleKeys) {
  // The style is compared as plain text, so a difference in case alone makes two warps unequal.
  EXPECT_NE((TextWarp{"warpArc", 50, 0, 0, true}), (TextWarp{"warparc", 50, 0, 0, true}));
  EXPECT_EQ((TextWarp{"warpArc", 0.0f, 0, 0, true}), (TextWarp{"warpArc", -0.0f, 0, 0, true}));
  EXPECT_NE((TextWarp{"warpArc", 0, 0, 0, true}), (TextWarp{"warpArc", 0, 0, 0, false}));
  // A present warp with default values is still not the same as no warp.
  EXPECT_NE(std::optional<TextWarp>(), std::optional<TextWarp>(TextWarp{}));

  // Every key is "warp" followed by its short name with the first letter raised.
  for (const auto& k : warp_style_keys) {
    std::string expected = "warp" + std::string(k.short_name);
    // Index 4 is the first letter after the four of "warp". The sum assumes a lowercase ASCII
    // letter there: "arc" gives 'a' - 'a' + 'A', so "warpArc". A short name that is empty or
    // starts with another character would break it.
    expected[4] = static_cast<char>(expected[4] - 'a' + 'A');
    EXPECT_EQ(k.key, expected);
  }
}

}  // namespace
}  // namespace ostrel::doc::text

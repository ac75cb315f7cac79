// Free Transform Path, the conversions between paths, selections and shapes, and Fill Path, through
// the session.

#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/algo/selection/mask.hpp"
#include "result_readers.hpp"
#include "vector_test_docs.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using doc::vector::Path;
using namespace test;

// A square of side 20 centred on (20, 20). Several tests sample the pixel at its centre, and
// transforms pivot there.
const char* const SQUARE = R"({"subpaths": [{"knots": [[10,10],[30,10],[30,30],[10,30]]}]})";

void open(Session& s, doc::Document d = document_with({"Layer 1"})) {
  s.add_document(std::move(d), std::nullopt);
}

// A failed ASSERT leaves only this helper, not the test that called it, so the test then runs on
// with the old work path.
void set_work(Session& s, const char* json) {
  ASSERT_TRUE(s.execute("path.set", Value{{"path", parse(json)}}));
}

// The mask is row by row over the 64 × 64 canvas: pixel (x, y) is at y * 64 + x. A document
// without a selection is passed on as a null pointer.
std::vector<float> selection_mask(const Session& s) {
  const auto& sel = document(s).selection;
  return algo::selection::mask_from_surface(sel ? &*sel : nullptr, geom::Rect{0, 0, 64, 64});
}

// A selection given as a rectangle of full coverage over the 64 × 64 canvas.
raster::Surface selection_of(const geom::Rect& r, float value = 1) {
  // The rectangle is half open: {10, 10, 30, 20} selects columns 10 to 29 and rows 10 to 19.
  std::vector<float> mask(64 * 64, 0.0f);
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    for (std::int32_t x = r.x0; x < r.x1; ++x) mask[y * 64 + x] = value;
  }
  return algo::selection::mask_to_surface(mask, geom::Rect{0, 0, 64, 64});
}

// ---- Free Transform Path ----

TEST(PathTransform, RefusalsComeInTheOrderOfTheForms) {
  Session s;
  open(s);
  set_work(s, SQUARE);
  const std::string prefix = "invalid parameters for `path.transform`: ";
  // A `matrix` key decides the form even when it is null: the valid quad beside it is not tried.
  // Three corners give 6 numbers instead of 8, while eight zeros pass the count and fail as a
  // shape. The rectangle 5..5 has no width. A name alone says what to transform but not how.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"matrix": [1,0,0,1,0]})", "`matrix` must contain six numbers"},
      {R"({"matrix": null, "quad": [0,0,1,0,1,1,0,1]})", "`matrix` must contain six numbers"},
      {R"({"matrix": [1,0,0,1,0,"5"]})",
       "matrix entries must be finite numbers with magnitude at most 1000000"},
      {R"({"matrix": [1,0,0,1,0,2000000]})",
       "matrix entries must be finite numbers with magnitude at most 1000000"},
      {R"({"quad": [[0,0],[1,0],[1,1]]})",
       "`quad` must hold 8 finite numbers with magnitude at most 1000000"},
      {R"({"quad": [0,0,0,0,0,0,0,0]})", "degenerate quad"},
      {R"({"quad": [0,0,1,0,1,1,0,1], "rect": [5,5,5,9]})",
       "`rect` must have a positive width and height (a straight path needs a `rect`)"},
      {R"({"translateX": null})", "`translateX` must be a finite number with magnitude at most 1000000"},
      {R"({"scaleY": "2"})", "`scaleY` must be a finite number with magnitude at most 1000000"},
      {R"({"name": 3})", "`name` must be a string, not 3"},
      {R"({"name": "work"})",
       "pass `matrix`, `quad`, a warp (`style`, `mesh` or `warp`) or translate/scale/angle parameters"},
      {R"({"style": "wobble"})", "unknown warp style \"wobble\""},
  };
  for (const auto& [params, message] : cases) {
    EXPECT_EQ(error_of(s.execute("path.transform", parse(params))), prefix + message) << params;
  }
  // The refusals are checked together: the path still equals a fresh parse of SQUARE, and the last
  // step is still the one that set it.
  EXPECT_EQ(*document(s).work_path, path_of(SQUARE));
  EXPECT_EQ(last_step(s), "Work Path");
}

TEST(PathTransform, NumericFormsPivotOnTheControlBoundsCentre) {
  Session s;
  open(s);
  set_work(s, SQUARE);
  const Value moved = run(s, "path.transform", Value{{"translateX", 5}});
  // The numeric form is reported as the matrix it was resolved to. The last two entries are the
  // translation, here 5 and 0.
  EXPECT_EQ(moved, parse(R"({"matrix": [1.0,0.0,0.0,1.0,5.0,0.0], "name": "work"})"));
  EXPECT_EQ(last_step(s), "Transform Path");
  EXPECT_EQ(*document(s).work_path, path_of(SQUARE).transform(geom::Affine::translate(5, 0)));

  // Doubling the width about the centre (25, 20): x 15..35 becomes 5..45.
  run(s, "path.transform", Value{{"scaleX", 2}});
  // The bounds are two corners, x0, y0, x1, y1, not a corner and a size. The start is 15..35
  // because the translation above is still in effect; y is left alone.
  EXPECT_EQ(document(s).work_path->control_bounds(), (std::array<double, 4>{5, 10, 45, 30}));

  // A quarter turn clockwise on the y-down canvas sends the top edge to the right.
  set_work(s, R"({"subpaths": [{"closed": false, "knots": [[0,0],[20,0]]}]})");
  run(s, "path.transform", Value{{"angle", 90}});
  const auto& k = document(s).work_path->subpaths[0].knots;
  // The pivot is (10, 0), the middle of the line. The first knot lies 10 to its left, and the turn
  // puts it 10 above, at (10, -10); the second goes from (20, 0) to (10, 10). The tolerance allows
  // for the rounded sine and cosine.
  EXPECT_NEAR(k[0].anchor.x, 10, 1e-9);
  EXPECT_NEAR(k[0].anchor.y, -10, 1e-9);
  EXPECT_NEAR(k[1].anchor.y, 10, 1e-9);

  // Without knots there is nothing to pivot on; a straight path gives no frame for a quad.
  EXPECT_EQ(error_of(s.execute("path.transform", Value{{"translateY", 1}, {"name", "Empty"}})),
            "no path named \"Empty\"");
  // A path without subpaths can be stored, so the transform itself has to refuse it. The error
  // changes from an unknown name to a path without points.
  ASSERT_TRUE(s.execute("path.set", Value{{"name", "Empty"}, {"path", parse(R"({"subpaths": []})")}}));
  EXPECT_EQ(error_of(s.execute("path.transform", Value{{"translateY", 1}, {"name", "Empty"}})),
            "invalid parameters for `path.transform`: path has no points to transform");
  set_work(s, R"({"subpaths": [{"closed": false, "knots": [[0,5],[20,5]]}]})");
  EXPECT_EQ(
      error_of(s.execute("path.transform", parse(R"({"quad": [0,0,1,0,1,1,0,1]})"))),
      "invalid parameters for `path.transform`: `rect` must have a positive width and height (a straight "
      "path needs a `rect`)");
}

TEST(PathTransform, QuadsThatAreAffineStayAMatrix) {
  Session s;
  open(s);
  set_work(s, SQUARE);
  // The frame's own corners: the identity, as a matrix; a matrix beside a quad wins.
  Value same = run(s, "path.transform", parse(R"({"quad": [[10,10],[30,10],[30,30],[10,30]]})"));
  ASSERT_TRUE(same.contains("matrix")) << same.dump();
  // Entries 0 and 3 are the scales and must be 1, the rest 0. The matrix is worked out from the
  // corners, hence the tolerance.
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_NEAR(same["matrix"][i].get<double>(), i == 0 || i == 3 ? 1 : 0, 1e-12);
  // The quad alone would stretch the 20-wide square to 50, a scale of 2.5. The reply shows 2, so
  // the matrix was the one used.
  const Value m =
      run(s, "path.transform", parse(R"({"matrix": [2,0,0,2,0,0], "quad": [[0,0],[50,0],[50,50],[0,50]]})"));
  EXPECT_EQ(m["matrix"], parse("[2.0,0.0,0.0,2.0,0.0,0.0]"));

  // A true perspective: nine coefficients, the corners land on the quad, every knot kept.
  set_work(s, SQUARE);
  // No `rect` is sent, so the frame is the path's own bounds, 10..30 both ways. Opposite sides of
  // this quad are not parallel, which no affine matrix can produce.
  const Value h = run(s, "path.transform", parse(R"({"quad": [[10,10],[30,12],[28,28],[12,30]]})"));
  ASSERT_TRUE(h.contains("homography")) << h.dump();
  EXPECT_EQ(h["homography"].size(), 9u);
  const auto& k = document(s).work_path->subpaths[0].knots;
  ASSERT_EQ(k.size(), 4u);
  // The square's knots are the frame's corners, in the same order as the quad: top left, top
  // right, bottom right, bottom left. They must therefore land on the quad's corners exactly,
  // apart from rounding.
  const double want[4][2] = {{10, 10}, {30, 12}, {28, 28}, {12, 30}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(k[i].anchor.x, want[i][0], 1e-9);
    EXPECT_NEAR(k[i].anchor.y, want[i][1], 1e-9);
  }
}

TEST(PathTransform, AWarpKeepsSubpathsAndAFailedMapChangesNothing) {
  Session s;
  open(s);
  set_work(s, SQUARE);
  const Value warped = run(s, "path.transform", parse(R"({"style": "arc", "bend": 40})"));
  EXPECT_EQ(warped, parse(R"({"name": "work", "warp": true})"));
  ASSERT_EQ(document(s).work_path->subpaths.size(), 1u);
  // A warp may add knots to follow the bend, so the count has only a lower limit; the number of
  // subpaths and their being closed must not change.
  EXPECT_GE(document(s).work_path->subpaths[0].knots.size(), 4u);
  EXPECT_TRUE(document(s).work_path->subpaths[0].closed);

  // This quad's horizon is the line x = 2 of the unit frame, where the path has knots.
  set_work(s, R"({"subpaths": [{"knots": [[0,0],[2,0],[2,1]]}]})");
  const std::size_t before = steps(s);
  // From the unit frame this quad is the map (x, y) / (1 - x/2): (1, 1) goes to (2, 2) and (0, 1)
  // stays. At x = 2 the divisor is 0, so two of the three knots have no finite image. The explicit
  // `rect` is needed, as the path's own bounds would put the horizon elsewhere.
  EXPECT_EQ(error_of(s.execute("path.transform",
                               parse(R"({"quad": [[0,0],[2,0],[2,2],[0,1]], "rect": [0,0,1,1]})"))),
            "the distortion sends part of the path out of bounds");
  // The failure shows up only while the knots are being mapped, after the parameters were
  // accepted, so both the history and the path are checked.
  EXPECT_EQ(steps(s), before);
  EXPECT_EQ(*document(s).work_path, path_of(R"({"subpaths": [{"knots": [[0,0],[2,0],[2,1]]}]})"));
}

TEST(PathTransform, ShapeLayersKeepTheirLiveShapeAndAreDrawnAgain) {
  Session s;
  doc::Document d = document_with({"Layer 1"});
  d.layers.push_back(rect_shape_layer(d, "Shape 1"));
  const doc::LayerId shape_id = d.layers.back().id;
  open(s, std::move(d));
  // "layer" as the name together with an id under `layer` aims at that layer, whichever one is
  // active.
  const Value out =
      run(s, "path.transform", Value{{"name", "layer"}, {"layer", shape_id.value}, {"scaleX", 2}});
  EXPECT_EQ(out["name"], "layer");
  const doc::vector::ShapeLayer& shape = *document(s).layer(shape_id)->content.shape();
  // The rectangle (10, 10, 20, 10) doubled about x = 20 is (0, 10, 40, 10), still live.
  ASSERT_TRUE(shape.live);
  EXPECT_EQ(*shape.live, (doc::vector::LiveShape{doc::vector::LiveRect{{0, 10, 40, 10}, {0, 0, 0, 0}}}));
  EXPECT_FALSE(shape.psd_raw);
  // Column 2 lies outside the old rectangle, which began at 10, so full alpha there proves that
  // the cache was drawn again and not merely kept.
  EXPECT_EQ(pixel(*shape.cache, 2, 15)[3], 1.0f);

  // A perspective drops the live shape.
  run(s, "path.transform",
      parse(fmt::format(R"({{"name": "layer", "layer": {}, "quad": [[0,10],[40,10],[38,22],[2,22]]}})",
                        shape_id.value)));
  // The quad's top edge runs from 0 to 40 and its bottom edge from 2 to 38. A live rectangle
  // cannot describe that, so only the plain path remains.
  EXPECT_FALSE(document(s).layer(shape_id)->content.shape()->live);

  // A locked shape is refused; a pixel layer without a vector mask has nothing to transform.
  ASSERT_TRUE(s.edit("Lock", [&](doc::Document& doc, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // The lock is set through an edit of the document, and the unlocked transforms above had to
    // run before it.
    doc.layer_mut(shape_id)->locks.all = true;
    return {};
  }));
  EXPECT_EQ(error_of(s.execute("path.transform",
                               Value{{"name", "layer"}, {"layer", shape_id.value}, {"angle", 5}})),
            "shape layer is locked");
  const doc::LayerId pixels = id_of(document(s), "Layer 1");
  // The wording depends on the form sent: translate, scale and angle speak of the target layer, a
  // matrix of the active layer, although an id is given in both.
  EXPECT_EQ(
      error_of(s.execute("path.transform", Value{{"name", "layer"}, {"layer", pixels.value}, {"angle", 5}})),
      "target layer has no shape path or vector mask");
  EXPECT_EQ(error_of(s.execute(
                "path.transform",
                Value{{"name", "layer"}, {"layer", pixels.value}, {"matrix", parse("[1,0,0,1,0,0]")}})),
            "active layer has no shape path or vector mask");
}

// ---- Paths, selections and shapes ----

TEST(PathSelection, MakeSelectionCombinesByMode) {
  Session s;
  open(s);
  // The edges lie at half pixels, so columns and rows 10 and 30 are covered by half. That makes
  // the difference between hard and soft edges visible.
  set_work(s, R"({"subpaths": [{"knots": [[10.5,10.5],[30.5,10.5],[30.5,30.5],[10.5,30.5]]}]})");
  EXPECT_EQ(run(s, "path.toSelection", Value{{"antiAlias", false}}), parse(R"({"selected": true})"));
  EXPECT_EQ(last_step(s), "Make Selection");
  const std::vector<float> hard = selection_mask(s);
  // Without anti-aliasing the half-covered pixels must fall to one side or the other; no value
  // between 0 and 1 may remain.
  EXPECT_TRUE(std::ranges::all_of(hard, [](float v) { return v == 0 || v == 1; }));
  EXPECT_EQ(hard[20 * 64 + 20], 1.0f);
  EXPECT_EQ(hard[5 * 64 + 5], 0.0f);
  // Anti-aliased, the half-covered edge pixels are half selected.
  run(s, "path.toSelection", Value::object());
  // Row 20, column 10: the path covers 10.5 to 11 of that pixel, half of it. The row is far from
  // the corners, so only the left edge plays a part.
  EXPECT_NEAR(selection_mask(s)[20 * 64 + 10], 0.5f, 0.01f);

  // "Add" with a capital is no mode: it replaces.
  set_work(s, R"({"subpaths": [{"knots": [[40,40],[50,40],[50,50],[40,50]]}]})");
  run(s, "path.toSelection", Value{{"mode", "Add"}});
  // The centre of the first square is no longer selected, which tells replacing apart from adding.
  EXPECT_EQ(selection_mask(s)[20 * 64 + 20], 0.0f);
  EXPECT_EQ(selection_mask(s)[45 * 64 + 45], 1.0f);
  // Both `name` and `feather` have the wrong type here; the error is about `feather`, so that one
  // is checked before the path is looked up.
  EXPECT_EQ(error_of(s.execute("path.toSelection", Value{{"mode", "add"}, {"name", 1}, {"feather", "4"}})),
            "invalid parameters for `path.toSelection`: `feather` must be a number, not \"4\"");
  // Adding an area that is already selected keeps it at 1 and does not sum beyond full coverage.
  run(s, "path.toSelection", Value{{"mode", "add"}});
  EXPECT_EQ(selection_mask(s)[45 * 64 + 45], 1.0f);
  // Subtracting a path over the whole selection leaves none.
  EXPECT_EQ(run(s, "path.toSelection", Value{{"mode", "subtract"}, {"feather", -3}}),
            parse(R"({"selected": false})"));
  // An emptied selection is stored as no selection at all, not as a mask of zeros, in line with
  // `selected` being false.
  EXPECT_FALSE(document(s).selection);
}

TEST(PathSelection, FeatherSoftensTheEdge) {
  Session s;
  open(s);
  set_work(s, SQUARE);
  run(s, "path.toSelection", Value{{"feather", 3}});
  const std::vector<float> m = selection_mask(s);
  // The left edge is at x = 10. Two pixels outside it some coverage appears, just inside it some
  // is lost, and the centre, 10 pixels from the edges, is almost untouched.
  EXPECT_GT(m[20 * 64 + 8], 0.0f);
  EXPECT_LT(m[20 * 64 + 11], 1.0f);
  EXPECT_GT(m[20 * 64 + 20], 0.99f);
}

// A ring traced into the work path and made a selection again keeps its hole.
TEST(PathSelection, WorkPathFromARingKeepsItsHole) {
  Session s;
  doc::Document d = document_with({"Layer 1"});
  std::vector<float> ring(64 * 64, 0.0f);
  // The ring covers 8 to 55 both ways and leaves out a hole of 16 × 16 pixels, 24 to 39, in its
  // middle.
  for (int y = 8; y < 56; ++y) {
    for (int x = 8; x < 56; ++x) ring[y * 64 + x] = (x >= 24 && x < 40 && y >= 24 && y < 40) ? 0.0f : 1.0f;
  }
  d.selection = algo::selection::mask_to_surface(ring, geom::Rect{0, 0, 64, 64});
  open(s, std::move(d));
  EXPECT_EQ(error_of(s.execute("select.toWorkPath", Value{{"tolerance", "x"}})),
            "invalid parameters for `select.toWorkPath`: `tolerance` must be a number, not \"x\"");
  const Value traced = run(s, "select.toWorkPath", Value::object());
  // One subpath is the outer outline and the other is the hole.
  EXPECT_EQ(traced["subpaths"], 2);
  EXPECT_EQ(last_step(s), "Make Work Path");
  run(s, "path.toSelection", Value::object());
  const std::vector<float> back = selection_mask(s);
  // The three samples lie in the hole, on the ring and outside it. The ring's edges run along
  // pixel borders, so the round trip is exact up to rounding.
  EXPECT_NEAR(back[32 * 64 + 32], 0.0f, 1e-6) << "the hole is filled";
  EXPECT_NEAR(back[12 * 64 + 12], 1.0f, 1e-6);
  EXPECT_NEAR(back[4 * 64 + 4], 0.0f, 1e-6);
}

TEST(PathSelection, MakeWorkPathNeedsASelectionAndReplacesTheWorkPath) {
  Session s;
  open(s);
  EXPECT_EQ(error_of(s.execute("select.toWorkPath", Value::object())),
            "command `select.toWorkPath` is not available right now: no selection");
  set_work(s, SQUARE);
  // A selection below half everywhere traces to nothing, which still replaces the work path.
  ASSERT_TRUE(s.edit("Select", [&](doc::Document& doc, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // Coverage 0.4 is a real selection, so the command is available, but it stays under the half
    // level at which an outline is traced.
    doc.selection = selection_of(geom::Rect{5, 5, 40, 40}, 0.4f);
    return {};
  }));
  EXPECT_EQ(run(s, "select.toWorkPath", Value{{"tolerance", 50}}), parse(R"({"knots": 0, "subpaths": 0})"));
  // The work path is present but empty. SQUARE is gone, which a command that stopped on an empty
  // trace would have left in place.
  ASSERT_TRUE(document(s).work_path);
  EXPECT_TRUE(document(s).work_path->subpaths.empty());
}

TEST(PathSelection, ConvertToShapeRunsShapeCreation) {
  Session s;
  doc::Document d = document_with({"Layer 1"});
  d.selection = selection_of(geom::Rect{10, 10, 30, 20});
  open(s, std::move(d));
  // The tolerance is for the tracing; the name and the fill belong to the shape command, and both
  // must arrive there.
  const Value made = run(s, "select.convertToShape",
                         Value{{"simplifyTolerance", 4}, {"name", "Traced"}, {"fill", "#00ff00"}});
  EXPECT_EQ(made["name"], "Traced");
  const doc::Layer* layer = document(s).layer(doc::LayerId{made["layer"].get<std::uint64_t>()});
  ASSERT_TRUE(layer && layer->content.shape());
  const raster::Surface& drawn = *layer->content.shape()->cache;
  // Pixel (20, 15) lies inside the selected rectangle 10..30 by 10..20 and has the fill passed on;
  // (40, 40) lies outside and stays transparent.
  EXPECT_EQ(pixel(drawn, 20, 15), (std::vector<float>{0, 1, 0, 1}));
  EXPECT_EQ(pixel(drawn, 40, 40)[3], 0.0f);
  // The shape command's own refusals come back as they are.
  EXPECT_NE(error_of(s.execute("select.convertToShape", Value{{"fill", "#nothex"}})).find("shape.create"),
            std::string::npos);
}

// ---- Fill Path ----

doc::Document fill_document() {
  // The red layer is added last and is the one painted by default. It covers only columns 0 to 31,
  // which gives the tests both opaque and transparent pixels.
  doc::Document d = document_with({"Layer 1"});
  d.layers.push_back(painted_layer("Red", geom::Rect{0, 0, 32, 64}));
  return d;
}

TEST(PathFill, PaintsThePathsAreaWithTheParameters) {
  Session s;
  open(s, fill_document());
  set_work(s, SQUARE);
  // Looks the layer up afresh on each call, because a fill stores a new document state; a surface
  // reference taken earlier would show old pixels.
  const auto at = [&](std::int32_t x, std::int32_t y) {
    return pixel(*document(s).layers.back().content.raster(), x, y);
  };
  // Opacity 250 acts as 100 and an unknown mode as normal painting: the red pixel turns to pure
  // blue. The reply is null.
  EXPECT_EQ(run(s, "path.fill", Value{{"color", "#0000ff"}, {"opacity", 250}, {"mode", "nonsense"}}),
            Value());
  EXPECT_EQ(last_step(s), "Fill Path");
  EXPECT_EQ(at(20, 20), (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(at(5, 5), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(at(40, 40), (std::vector<float>{0, 0, 0, 0}));

  // Opacity below 0 paints nothing; a colour that is no colour takes the foreground (black).
  run(s, "path.fill", Value{{"color", "#00ff00"}, {"opacity", -5}});
  EXPECT_EQ(at(20, 20), (std::vector<float>{0, 0, 1, 1}));
  run(s, "path.fill", Value{{"color", "#ff0000"}, {"mode", "screen"}, {"opacity", 100}});
  // Screen gives 1 - (1 - a)(1 - b) for each channel: red becomes 1 over 0, green stays 0 and blue
  // stays 1, so blue turns to magenta.
  EXPECT_EQ(at(20, 20), (std::vector<float>{1, 0, 1, 1}));
  EXPECT_EQ(error_of(s.execute("path.fill", Value{{"color", 12}, {"mode", "multiply"}})),
            "invalid parameters for `path.fill`: `color` must be a string or an array, not 12");
  EXPECT_EQ(at(20, 20), (std::vector<float>{1, 0, 1, 1}));
  run(s, "path.fill", Value{{"mode", "multiply"}});
  // No colour is given, so the black foreground is used, and multiplying by 0 clears the colour
  // channels while alpha stays at 1.
  EXPECT_EQ(at(20, 20), (std::vector<float>{0, 0, 0, 1}));
}

TEST(PathFill, TransparencyLockAndSelectionLimitThePaint) {
  Session s;
  doc::Document d = fill_document();
  // Three limits overlap: the path spans columns 20 to 49 and rows 10 to 29, the lock keeps to the
  // painted columns below 32, and the selection to the rows above 20. What may change is columns
  // 20 to 31 in rows 10 to 19.
  d.layers.back().locks.transparency = true;
  d.selection = selection_of(geom::Rect{0, 0, 64, 20});
  open(s, std::move(d));
  set_work(s, R"({"subpaths": [{"knots": [[20,10],[50,10],[50,30],[20,30]]}]})");
  run(s, "path.fill", Value{{"color", "#00ff00"}, {"antiAlias", false}});
  const raster::Surface& px = *document(s).layers.back().content.raster();
  EXPECT_EQ(pixel(px, 25, 15), (std::vector<float>{0, 1, 0, 1}));  // opaque, selected
  EXPECT_EQ(pixel(px, 40, 15)[3], 0.0f);                           // transparent stays so
  EXPECT_EQ(pixel(px, 25, 25), (std::vector<float>{1, 0, 0, 1}));  // outside the selection
}

TEST(PathFill, FeatherReachesTheMarginAndNoFurther) {
  Session s;
  open(s);
  set_work(s, R"({"subpaths": [{"knots": [[30,30],[34,30],[34,34],[30,34]]}]})");
  run(s, "path.fill", Value{{"color", "#ffffff"}, {"feather", 4}});
  const raster::Surface& px = *document(s).layers.back().content.raster();
  // The bounds 30..34 widened by 3·4 + 1 = 13: columns 17..47 may change.
  EXPECT_GT(pixel(px, 32, 32)[3], 0.0f);
  // Columns 16 and 48 are just beyond the widened range and must stay untouched. Column 26, four
  // pixels outside the path, lies within it and has to receive some paint, or the fill would have
  // been cut at the path's bounds.
  EXPECT_EQ(pixel(px, 16, 32)[3], 0.0f);
  EXPECT_EQ(pixel(px, 48, 32)[3], 0.0f);
  EXPECT_GT(pixel(px, 26, 32)[3], 0.0f);
}

TEST(PathFill, InvertedPathsFillTheRestOfTheCanvas) {
  Session s;
  open(s);
  set_work(s, R"({"inverted": true, "subpaths": [{"knots": [[10,10],[30,10],[30,30],[10,30]]}]})");
  run(s, "path.fill", Value{{"color", "#ffffff"}});
  const raster::Surface& px = *document(s).layers.back().content.raster();
  // The square is now the part left out: its centre stays transparent and a far corner of the
  // canvas is filled.
  EXPECT_EQ(pixel(px, 20, 20)[3], 0.0f);
  EXPECT_EQ(pixel(px, 60, 2)[3], 1.0f);
}

TEST(PathFill, RefusesLayersItCannotPaint) {
  Session s;
  doc::Document d = fill_document();
  d.layers.push_back(rect_shape_layer(d, "Shape 1"));
  const doc::LayerId shape = d.layers.back().id;
  // Layer 1 is the red pixel layer, so its refusal is about the lock and not about its kind,
  // unlike that of the shape above it.
  d.layers[1].locks.pixels = true;
  const doc::LayerId locked = d.layers[1].id;
  open(s, std::move(d));
  set_work(s, SQUARE);
  const std::size_t before = steps(s);
  EXPECT_EQ(error_of(s.execute("path.fill", Value{{"layer", shape.value}})), "Fill Path needs a pixel layer");
  EXPECT_EQ(error_of(s.execute("path.fill", Value{{"layer", locked.value}})),
            "Could not complete your request because the layer \"Red\" is locked");
  EXPECT_EQ(error_of(s.execute("path.fill", Value{{"layer", 999}})).find("999") != std::string::npos, true);
  // No layer is given and the shape on top is active, which could not be painted either. The
  // missing path is what gets reported, so the path is looked up first.
  EXPECT_EQ(error_of(s.execute("path.fill", Value{{"name", "Missing"}})), "no path named \"Missing\"");
  EXPECT_EQ(steps(s), before);
}

// An inverted path covers the whole canvas: on a canvas larger than the machine's memory every
// coverage buffer is the memory error, and the document and its history are as they were.
TEST(CoverageBuffers, AHugeCanvasIsAMemoryErrorNotAnAbort) {
  // The canvas has 90 billion pixels; one float for each would take 360 GB.
  doc::Document d("Huge", 300000, 300000, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(doc::Layer::raster("Layer 1", {color::ColorMode::Rgb, color::SampleType::U8, true}));
  const Path inverted =
      path_of(R"({"subpaths": [{"knots": [[10,10],[30,10],[30,30],[10,30]]}], "inverted": true})");
  d.work_path = inverted;
  // The mask holds the inverted path too, so that rasterizing it also needs the whole canvas. The
  // work path serves the two path commands in the table.
  d.layers.back().vector_mask = doc::vector::VectorMask{inverted, true, true, 1.0f, 0.0f};
  // Only 4 × 4 pixels are selected, yet tracing them is expected to run out of memory: the size
  // that matters is the canvas, not the selection.
  d.selection = algo::selection::mask_to_surface(std::vector<float>(16, 1.0f), geom::Rect{0, 0, 4, 4});
  Session s;
  open(s, std::move(d));
  ASSERT_TRUE(s.select_layer(id_of(document(s), "Layer 1")));
  const doc::Document before = document(s);
  const std::pair<const char*, const char*> cases[] = {
      {"path.toSelection", "not enough memory for making a selection from the path"},
      {"path.fill", "not enough memory for filling the path"},
      {"select.toWorkPath", "not enough memory for tracing the selection"},
      {"layer.rasterize.vectorMask", "not enough memory for rasterizing the vector mask"},
      {"select.convertToShape", "not enough memory for tracing the selection"},
  };
  for (const auto& [command, want] : cases) {
    const std::string err = error_of(s, command, Value::object());
    // Only the beginning of the message is compared, so that what follows it is left open.
    EXPECT_TRUE(err.starts_with(want)) << command << ": " << err;
    EXPECT_EQ(document(s), before) << command;
    // The single entry is the opening of the document; a failed command must not leave a step
    // behind.
    EXPECT_EQ(s.active_doc()->history.entries().size(), 1u) << command;
  }
  // A shape layer's rendered copy: a canvas-wide rectangle, or an inverted outline, is refused
  // before a tile is drawn; a small shape on the same canvas draws.
  const Value inverted_json = doc::vector::path_json(inverted);
  for (const Value& params :
       {Value{{"rect", {0, 0, 300000, 300000}}}, Value{{"kind", "path"}, {"path", inverted_json}}}) {
    const std::string err = error_of(s, "shape.create", params);
    EXPECT_TRUE(err.starts_with("not enough memory for drawing the shape")) << params.dump() << ": " << err;
    EXPECT_EQ(document(s), before) << params.dump();
  }
  const Value small = run(s, "shape.create", Value{{"rect", {10, 10, 100, 50}}, {"stroke", {{"width", 4}}}});
  // The bounds are x, y, width and height. The stroke of 4 reaches 2 pixels beyond the outline on
  // each side, so 10 becomes 8, 100 becomes 104 and 50 becomes 54.
  EXPECT_EQ(small["bounds"], Value::parse("[8,8,104,54]"));
  const std::uint64_t id = small["layer"].get<std::uint64_t>();
  // Growing the existing small shape to the canvas meets the same refusal as creating a large one,
  // and the last step recorded is still the creation.
  EXPECT_TRUE(error_of(s, "shape.edit", Value{{"layer", id}, {"rect", {0, 0, 300000, 300000}}})
                  .starts_with("not enough memory for drawing the shape"));
  EXPECT_EQ(last_step(s), "New Shape Layer");
}

}  // namespace
}  // namespace ostrel::engine

/*
 * Runs the path-editing commands through a Session and checks the geometry they leave, the JSON
 * they return and the history step they record. A test opens a small document whose path comes
 * from JSON text, executes a command by id with JSON parameters, then reads the path back from the
 * active document. Accepted commands go through `run`; refused ones go straight to `execute`, so
 * that the exact error text can be compared. Most edits target the work path, while later tests
 * use `name` to reach saved paths, vector masks and shape layers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/vector/edit.hpp"
#include "result_readers.hpp"
#include "vector_test_docs.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using doc::vector::Knot;
using doc::vector::Path;
using doc::vector::Point;
using namespace test;

// An open segment whose knots have no handles. As a cubic, its control points sit on the anchors,
// so the position at parameter t is 100 * (3t² - 2t³), not 100 * t.
const char* const LINE = R"({"subpaths": [{"closed": false, "knots": [[0,0],[100,0]]}]})";
// A symmetric arch: both handles stand 30 units off the baseline, so bending or splitting it moves
// real handles, unlike `LINE`.
const char* const CURVE =
    R"({"subpaths": [{"closed": false, "knots": [{"anchor": [0,0], "out": [0,30]}, {"anchor": [60,0], "in": [60,30]}]}]})";

// The added document becomes the active one, so a test may call this again to start a new case in
// the same session; later commands and `work_path` then use the new document.
void open_with_work(Session& s, std::string_view work) {
  doc::Document d = document_with({"Layer 1"});
  d.work_path = path_of(work);
  s.add_document(std::move(d), std::nullopt);
}

// Dereferences without a check, so the active document must have a work path. The result refers
// into the current document: take it again after each command, and copy it if the old geometry is
// needed later.
const Path& work_path(const Session& s) {
  return *document(s).work_path;
}

// For commands expected to succeed. It uses EXPECT because a gtest ASSERT can't be used in a
// function that returns a value; on failure the error is reported and the caller goes on with a
// null value.
Value run(Session& s, std::string_view id, const Value& params) {
  auto r = s.execute(id, params);
  EXPECT_TRUE(r) << id << ": " << r.error().message();
  return r ? *r : Value();
}

// For coordinates that involve square roots or curve evaluation. The tolerance of 0.001 matches
// expected values written to three decimals; exact results are compared with EXPECT_EQ instead.
void expect_near(const Point& got, const Point& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-3) << what;
  EXPECT_NEAR(got.y, want.y, 1e-3) << what;
}

TEST(PathEdits, ParameterRefusalsChangeNothing) {
  // `message` holds only the part after the common "invalid parameters for `id`: " prefix, which
  // the loop adds.
  struct Case {
    const char* id;
    const char* params;
    const char* message;
  };
  // The numbers fit `LINE`, which has subpath 0 with knots 0 and 1. Knot 1 ends an open subpath,
  // so it exists for anchor edits but no segment leaves it. An index must be an integer, so 1.0 is
  // refused as if it were missing, and the list with a valid [0, 1] before the bad [5, 0] must
  // move neither.
  const Case cases[] = {
      {"path.moveHandle", R"({"subpath": 1.0, "knot": 0, "handle": "out", "to": [0, 0]})",
       "missing `subpath` index"},
      {"path.moveHandle", R"({"subpath": -1, "knot": 0, "handle": "out", "to": [0, 0]})",
       "missing `subpath` index"},
      {"path.moveHandle", R"({"subpath": 0, "handle": "out", "to": [0, 0]})", "missing `knot` index"},
      {"path.moveHandle", R"({"subpath": 0, "knot": 0, "handle": "Out", "to": [0, 0]})",
       "`handle` must be \"in\" or \"out\""},
      {"path.moveHandle", R"({"subpath": 0, "knot": 0, "handle": "in"})", "missing `to`"},
      {"path.moveHandle", R"({"subpath": 0, "knot": 0, "handle": "in", "to": [1000000.5, 0]})",
       "`to` must be [x, y] with finite numbers of magnitude at most 1000000"},
      {"path.moveHandle", R"({"subpath": 0, "knot": 7, "handle": "in", "to": [1, 1]})",
       "no knot 7 in subpath 0"},
      {"path.moveAnchors", R"({"anchors": [], "move": [1, 1]})", "`anchors` must list [subpath, knot] pairs"},
      {"path.moveAnchors", R"({"anchors": [[0, 0], [0]], "move": [1, 1]})", "each anchor is [subpath, knot]"},
      {"path.moveAnchors", R"({"anchors": [[0, "1"]], "move": [1, 1]})", "each anchor is [subpath, knot]"},
      {"path.moveAnchors", R"({"anchors": [[0, 1]]})",
       "`move` must be [dx, dy] with finite numbers of magnitude at most 1000000"},
      {"path.moveAnchors", R"({"anchors": [[0, 1]], "move": {"x": 1, "y": 1}})",
       "`move` must be [dx, dy] with finite numbers of magnitude at most 1000000"},
      {"path.moveAnchors", R"({"anchors": [[0, 1]], "move": [1]})",
       "`move` must be [dx, dy] with finite numbers of magnitude at most 1000000"},
      {"path.moveAnchors", R"({"anchors": [[0, 1], [5, 0]], "move": [3, 3]})", "no knot 0 in subpath 5"},
      {"path.bendSegment", R"({"subpath": 0, "knot": 0, "t": 1.5, "move": [0, 1]})",
       "`t` must be between 0 and 1"},
      {"path.bendSegment", R"({"subpath": 0, "knot": 1, "move": [0, 1]})",
       "no segment leaves knot 1 of subpath 0"},
      {"path.bendSegment", R"({"subpath": 2, "knot": 0, "move": [0, 1]})", "no subpath 2"},
      {"path.addAnchor", R"({"subpath": 0, "knot": 0, "t": 0})", "`t` must be strictly between 0 and 1"},
      {"path.addAnchor", R"({"subpath": 0, "knot": 0, "t": 1})", "`t` must be strictly between 0 and 1"},
      {"path.addAnchor", R"({"subpath": 0, "knot": 1})", "no segment leaves knot 1 of subpath 0"},
      {"path.convertPoint", R"({"subpath": 0, "knot": 0, "out": "x"})",
       "`out` must be [x, y] with finite numbers of magnitude at most 1000000"},
      {"path.convertPoint", R"({"subpath": 0, "knot": 0, "out": {"x": 1}})",
       "`out` must be [x, y] with finite numbers of magnitude at most 1000000"},
      {"path.convertPoint", R"({"subpath": 0, "knot": 2})", "no knot 2 in subpath 0"},
      {"path.deleteAnchor", R"({"subpath": 0, "knot": 2})", "no knot 2 in subpath 0"},
  };
  Session s;
  open_with_work(s, LINE);
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(s.execute(c.id, parse(c.params))),
              fmt::format("invalid parameters for `{}`: {}", c.id, c.message));
  }
  // The single step was there once the document opened, so a count of 1 means that no refused
  // command recorded anything.
  EXPECT_EQ(steps(s), 1u);
  EXPECT_EQ(work_path(s), path_of(LINE));
}

TEST(PathEdits, MoveHandleTurnsTheOtherHandleOfASmoothKnot) {
  const char* const smooth =
      R"({"subpaths": [{"knots": [{"anchor": [0,0], "in": [-10,0], "out": [20,0], "smooth": true}, [50, 50]]}]})";
  Session s;
  open_with_work(s, smooth);
  // Here `to` is given as an {x, y} object, a form this command takes as well as a pair; `move` in
  // path.moveAnchors refuses the same form.
  const Value r = run(s, "path.moveHandle", parse(R"({"subpath": 0, "knot": 0, "handle": "out", "to": {"x": 0, "y": 30}})"));
  EXPECT_EQ(r["name"], "work");
  EXPECT_EQ(r["path"], doc::vector::path_json(work_path(s)));
  // The opposite handle keeps its own length and only turns: `in` was 10 long, so with `out`
  // pointing along +y it lands at (0, -10), not at (0, -30).
  EXPECT_EQ(work_path(s).subpaths[0].knots[0], (Knot{{0, 0}, {0, -10}, {0, 30}, true}));
  EXPECT_EQ(last_step(s), "Drag Direction Point");

  // Independent decides between a corner and a turn; a flag that is only truthy-looking is refused.
  EXPECT_EQ(error_of(s.execute("path.moveHandle",
                               parse(R"({"subpath": 0, "knot": 0, "handle": "in", "to": [0, 10], "independent": 1})"))),
            "invalid parameters for `path.moveHandle`: `independent` must be a boolean, not 1");
  run(s, "path.moveHandle", parse(R"({"subpath": 0, "knot": 0, "handle": "in", "to": [0, 10]})"));
  EXPECT_EQ(work_path(s).subpaths[0].knots[0], (Knot{{0, 0}, {0, 10}, {0, -30}, true}));
  // An independent drag leaves `in` at (0, 10) and clears the smooth flag, since the two handles
  // no longer share a line.
  run(s, "path.moveHandle", parse(R"({"subpath": 0, "knot": 0, "handle": "out", "to": [5, 0], "independent": true})"));
  EXPECT_EQ(work_path(s).subpaths[0].knots[0], (Knot{{0, 0}, {0, 10}, {5, 0}, false}));
}

TEST(PathEdits, MoveAnchorsMovesEachListedKnotOnceWithItsHandles) {
  Session s;
  open_with_work(s, CURVE);
  // Both entries name knot 1, the second with an extra element that is ignored. The knot must
  // still move once: (60, 0) goes to (65, -5), where a double move would give (70, -10).
  run(s, "path.moveAnchors", parse(R"({"anchors": [[0, 1], [0, 1, 99]], "move": [5, -5]})"));
  EXPECT_EQ(work_path(s).subpaths[0].knots[1], (Knot{{65, -5}, {65, 25}, {65, -5}, false}));
  EXPECT_EQ(work_path(s).subpaths[0].knots[0], (path_of(CURVE).subpaths[0].knots[0]));
  EXPECT_EQ(last_step(s), "Drag Anchor Points");
}

TEST(PathEdits, CurvatureDragReflowsTheSmoothKnotsOfTheTouchedSubpath) {
  const char* const three = R"({"subpaths": [
      {"closed": false, "knots": [{"anchor": [0,0], "smooth": true}, {"anchor": [10,10], "smooth": true},
                                  {"anchor": [20,0], "smooth": true}]},
      {"closed": false, "knots": [{"anchor": [0,50], "smooth": true}, {"anchor": [9,59], "smooth": true},
                                  {"anchor": [20,50], "smooth": true}]}]})";
  Session s;
  open_with_work(s, three);
  // A zero move still reflows the subpath, so the checks below see only the handles computed from
  // the unmoved anchors.
  run(s, "path.moveAnchors", parse(R"({"anchors": [[0, 1]], "move": [0, 0], "curvature": true})"));
  const auto& knots = work_path(s).subpaths[0].knots;
  // The middle handles run parallel to the line between the neighbours, (0, 0) to (20, 0), and are
  // a third of the distance to the neighbour long: sqrt(200) / 3 = 4.714, hence 10 - 4.714 =
  // 5.286.
  expect_near(knots[1].in_ctrl, {5.286, 10}, "middle in");
  expect_near(knots[1].out_ctrl, {14.714, 10}, "middle out");
  // An end knot aims its one handle at the neighbour's near handle, here from (0, 0) towards
  // (5.286, 10), again 4.714 long. Its outer handle stays on the anchor.
  expect_near(knots[0].out_ctrl, {2.203, 4.168}, "first out");
  EXPECT_EQ(knots[0].in_ctrl, (Point{0, 0}));
  expect_near(knots[2].in_ctrl, {17.797, 4.168}, "last in");
  EXPECT_EQ(knots[2].out_ctrl, (Point{20, 0}));
  // The second subpath is smooth too but has no handles yet, so a reflow that reached beyond the
  // touched subpath would show up here.
  EXPECT_EQ(work_path(s).subpaths[1], path_of(three).subpaths[1]);

  // Two smooth knots have nothing to flow through: straight.
  open_with_work(s, R"({"subpaths": [{"closed": false, "knots": [{"anchor": [0,0], "out": [3,3], "smooth": true},
                                                                 {"anchor": [9,0], "in": [6,6], "smooth": true}]}]})");
  // Both knots lose their handles, including the one that wasn't dragged, yet both stay flagged as
  // smooth.
  run(s, "path.moveAnchors", parse(R"({"anchors": [[0, 0]], "move": [1, 0], "curvature": true})"));
  EXPECT_EQ(work_path(s).subpaths[0].knots[0], (Knot{{1, 0}, {1, 0}, {1, 0}, true}));
  EXPECT_EQ(work_path(s).subpaths[0].knots[1], (Knot{{9, 0}, {9, 0}, {9, 0}, true}));
}

TEST(PathEdits, NameChoosesThePath) {
  Session s;
  doc::Document d = document_with({"Layer 1"});
  d.work_path = path_of(LINE);
  // A saved path called "work path" sits beside the document's real work path, so the checks can
  // tell which of the two a name reaches.
  d.paths.push_back({"work path", path_of(LINE), nullptr});
  d.layers[0].vector_mask = mask_of(LINE);
  s.add_document(std::move(d), std::nullopt);
  const auto move = [&](Value name) {
    Value params = parse(R"({"anchors": [[0, 0]], "move": [1, 0]})");
    if (!name.is_null()) params["name"] = name;
    return s.execute("path.moveAnchors", params);
  };
  for (const char* name : {"WORK", ""}) {
    auto r = move(name);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["name"], name);
  }
  // Both names in the loop reached the work path, so two moves of 1 add up to x = 2.
  EXPECT_EQ(work_path(s).subpaths[0].knots[0].anchor, (Point{2, 0}));
  ASSERT_TRUE(move("work path"));
  EXPECT_EQ(document(s).paths[0].path.subpaths[0].knots[0].anchor, (Point{1, 0}));
  // Saved path names are matched with case: "work path" was found just above, while "Work path" is
  // not.
  EXPECT_EQ(error_of(move("Work path")), "no path named \"Work path\"");

  auto masked = move("layer");
  ASSERT_TRUE(masked);
  EXPECT_EQ((*masked)["name"], "layer");
  EXPECT_EQ(document(s).layers[0].vector_mask->path.subpaths[0].knots[0].anchor, (Point{1, 0}));

  Value by_id = parse(R"({"name": "layer", "layer": 999999, "anchors": [[0, 0]], "move": [1, 0]})");
  // `rfind` with position 0 is a starts-with test, so the message may go on after the id.
  EXPECT_EQ(error_of(s.execute("path.moveAnchors", by_id)).rfind("no such layer 999999", 0), 0u);
  // The document is held as a shared pointer to const, so the mask is dropped from a copy that is
  // then swapped in.
  s.active_doc()->doc = [&] {
    doc::Document copy = document(s);
    copy.layers[0].vector_mask.reset();
    return std::make_shared<const doc::Document>(std::move(copy));
  }();
  EXPECT_EQ(error_of(move("layer")), "active layer has no shape path or vector mask");
}

TEST(PathEdits, ShapeLayerEditsDropTheLiveShapeAndDrawTheShapeAgain) {
  Session s;
  doc::Document d = document_with({"Layer 1"});
  d.layers.push_back(rect_shape_layer(d, "Box"));
  const doc::LayerId box = d.layers.back().id;
  s.add_document(std::move(d), std::nullopt);
  // Looks the layer up on each call, because every edit may replace the document. The lookup is by
  // id and still finds the layer once it has been moved into a group below.
  const auto shape = [&] { return document(s).layer(box)->content.shape(); };
  ASSERT_EQ(pixel(*shape()->cache, 40, 15)[3], 0.0f);

  // Drag the right edge (the top-right and bottom-right corners) 20 px further right.
  const Value params = parse(fmt::format(R"({{"name": "layer", "layer": {}, "anchors": [[0, 1], [0, 2]], "move": [20, 0]}})",
                                         box.value));
  const Value r = run(s, "path.moveAnchors", params);
  EXPECT_EQ(r["name"], "layer");
  EXPECT_FALSE(shape()->live);
  EXPECT_FALSE(shape()->psd_raw);
  EXPECT_EQ(pixel(*shape()->cache, 40, 15)[3], 1.0f);
  EXPECT_EQ(r["path"], doc::vector::path_json(shape()->path));

  // Other commands that name the layer the same way edit the same shape.
  run(s, "path.addAnchor", parse(fmt::format(R"({{"name": "layer", "layer": {}, "subpath": 0, "knot": 0}})", box.value)));
  EXPECT_EQ(shape()->path.subpaths[0].knots.size(), 5u);

  // Swaps in a changed copy without running a command, so it adds no history step. The comparison
  // with `before` depends on that, since the last swap happens after `before` is taken.
  const auto lock = [&](auto change) {
    doc::Document copy = document(s);
    change(copy);
    s.active_doc()->doc = std::make_shared<const doc::Document>(std::move(copy));
  };
  lock([&](doc::Document& c) { c.layer_mut(box)->locks.position = true; });
  // A position lock alone doesn't stop the edit. Splitting the first segment shifted the indices,
  // so `params` now names the added knot and the former top-right corner; only success is checked.
  ASSERT_TRUE(s.execute("path.moveAnchors", params));
  lock([&](doc::Document& c) { c.layer_mut(box)->locks.pixels = true; });
  const std::size_t before = steps(s);
  const doc::vector::ShapeLayer kept = *shape();
  EXPECT_EQ(error_of(s.execute("path.moveAnchors", params)), "shape layer is locked");
  // Clears the layer's own locks and puts it in a fully locked group, so the next refusal can come
  // only from the group.
  lock([&](doc::Document& c) {
    doc::Layer layer = *c.remove(box);
    layer.locks = {};
    c.layers.push_back(group_layer("Group", {}));
    c.layers.back().locks.all = true;
    c.layers.back().content.group()->children.push_back(std::move(layer));
  });
  EXPECT_EQ(error_of(s.execute("path.deleteAnchor", parse(fmt::format(
                                   R"({{"name": "layer", "layer": {}, "subpath": 0, "knot": 0}})", box.value)))),
            "shape layer is locked");
  EXPECT_EQ(steps(s), before);
  EXPECT_EQ(*shape(), kept);
}

TEST(PathEdits, AddAnchorSplitsAtTheCurveParameter) {
  Session s;
  open_with_work(s, LINE);
  const Value r = run(s, "path.addAnchor", parse(R"({"subpath": 0, "knot": 0, "t": 0.25})"));
  EXPECT_EQ(r["anchor"], (Value{{"knot", 1}, {"subpath", 0}}));
  // With t = 0.25 the split is at 100 * (3 * 0.0625 - 2 * 0.015625) = 15.625, not at 25. Splitting
  // a segment without handles gives a plain corner.
  EXPECT_EQ(work_path(s).subpaths[0].knots[1], Knot::corner({15.625, 0}));
  EXPECT_EQ(last_step(s), "Add Anchor Point");

  // A curve keeps its shape, and the new knot is smooth with collinear handles.
  open_with_work(s, CURVE);
  const Path before = work_path(s);
  run(s, "path.addAnchor", parse(R"({"subpath": 0, "knot": 0, "t": 0.3})"));
  const auto& knots = work_path(s).subpaths[0].knots;
  ASSERT_EQ(knots.size(), 3u);
  EXPECT_TRUE(knots[1].smooth);
  const Point a = knots[1].anchor;
  // The cross product of the two handle vectors is zero exactly when they lie on one line.
  EXPECT_NEAR((knots[1].in_ctrl.x - a.x) * (knots[1].out_ctrl.y - a.y) - (knots[1].in_ctrl.y - a.y) * (knots[1].out_ctrl.x - a.x),
              0, 1e-9);
  const doc::vector::Segment old = before.subpaths[0].segments()[0];
  const auto halves = work_path(s).subpaths[0].segments();
  // Each half is its own cubic over 0 to 1, so its parameter is mapped back to the old curve: u =
  // 0.5 is 0.15 in the first half and 0.65 in the second.
  for (double u : {0.1, 0.5, 0.9}) {
    expect_near(vector::edit::eval(halves[0], u), vector::edit::eval(old, 0.3 * u), "first half");
    expect_near(vector::edit::eval(halves[1], u), vector::edit::eval(old, 0.3 + 0.7 * u), "second half");
  }

  // On the closing segment of a closed subpath the new knot goes last.
  open_with_work(s, R"({"subpaths": [{"knots": [[0,0],[10,0],[10,10]]}]})");
  // Without `t` the split is at 0.5, halfway between (10, 10) and (0, 0). The knot gets index 3
  // because index 0 would change where the subpath starts.
  EXPECT_EQ(run(s, "path.addAnchor", parse(R"({"subpath": 0, "knot": 2})"))["anchor"],
            (Value{{"knot", 3}, {"subpath", 0}}));
  EXPECT_EQ(work_path(s).subpaths[0].knots[3].anchor, (Point{5, 5}));
}

TEST(PathEdits, DeleteAnchorJoinsNeighboursOrRemovesTheSubpath) {
  Session s;
  open_with_work(s, R"({"subpaths": [{"knots": [[7,7]]}]})");
  EXPECT_EQ(error_of(s.execute("path.deleteAnchor", parse(R"({"subpath": 0, "knot": 0})"))),
            "invalid parameters for `path.deleteAnchor`: can't delete the path's only anchor point; delete the path "
            "instead");

  open_with_work(s, R"({"subpaths": [{"knots": [{"anchor": [0,0], "out": [1,1]}, [5,5], {"anchor": [9,0], "in": [8,1]}]},
                                     {"knots": [[50,50]]}, {"knots": [[60,60],[70,70]]}]})");
  // The sole knot takes its subpath with it, which is allowed here because others remain. Later
  // subpaths move down by one, so the one at (60, 60) becomes subpath 1.
  EXPECT_EQ(run(s, "path.deleteAnchor", parse(R"({"subpath": 1, "knot": 0})"))["subpathRemoved"], true);
  ASSERT_EQ(work_path(s).subpaths.size(), 2u);
  EXPECT_EQ(work_path(s).subpaths[1].knots[0].anchor, (Point{60, 60}));
  EXPECT_EQ(run(s, "path.deleteAnchor", parse(R"({"subpath": 0, "knot": 1})"))["subpathRemoved"], false);
  // The neighbours keep the handles that faced the deleted knot, (1, 1) and (8, 1), and these now
  // shape the joined segment.
  EXPECT_EQ(work_path(s).subpaths[0].knots,
            (std::vector<Knot>{{{0, 0}, {0, 0}, {1, 1}, false}, {{9, 0}, {8, 1}, {9, 0}, false}}));
  EXPECT_EQ(last_step(s), "Delete Anchor Point");
}

TEST(PathEdits, ConvertPoint) {
  Session s;
  open_with_work(s, R"({"subpaths": [{"closed": false, "knots": [[0,0],[4,4],[8,0]]}]})");
  run(s, "path.convertPoint", parse(R"({"subpath": 0, "knot": 1, "out": [10, 5]})"));
  // `in` mirrors `out` through the anchor: (10, 5) is (6, 1) away from (4, 4), so `in` is at (4 -
  // 6, 4 - 1).
  EXPECT_EQ(work_path(s).subpaths[0].knots[1], (Knot{{4, 4}, {-2, 3}, {10, 5}, true}));
  EXPECT_EQ(last_step(s), "Convert Point");
  run(s, "path.convertPoint", parse(R"({"subpath": 0, "knot": 1})"));
  EXPECT_EQ(work_path(s).subpaths[0].knots[1], Knot::corner({4, 4}));

  // The Curvature Pen's toggle ignores "out", even one out of range, and reflows the knot; an "out"
  // that is no point at all is still refused.
  EXPECT_EQ(error_of(s.execute("path.convertPoint",
                               parse(R"({"subpath": 0, "knot": 1, "curvature": true, "out": "x"})"))),
            "invalid parameters for `path.convertPoint`: `out` must be [x, y] with finite numbers of "
            "magnitude at most 1000000");
  run(s, "path.convertPoint", parse(R"({"subpath": 0, "knot": 1, "curvature": true, "out": [1e9, 0]})"));
  const Knot& k = work_path(s).subpaths[0].knots[1];
  EXPECT_TRUE(k.smooth);
  // The distance to the neighbour at (0, 0) is 4 * sqrt(2), and a third of it is 1.886, which puts
  // the handle at about x = 2.114, level with the anchor.
  expect_near(k.in_ctrl, {4 - 8 * std::sqrt(2.0) / 3 / 2, 4}, "in");
  // The same call on a knot that is now smooth turns it back into a corner.
  run(s, "path.convertPoint", parse(R"({"subpath": 0, "knot": 1, "curvature": true})"));
  EXPECT_EQ(work_path(s).subpaths[0].knots[1], Knot::corner({4, 4}));
}

TEST(PathEdits, BendSegment) {
  Session s;
  open_with_work(s, LINE);
  run(s, "path.bendSegment", parse(R"({"subpath": 0, "knot": 0, "move": [0, 10]})"));
  // A straight segment has no handles to bend, so the drag moves both anchors and the line stays
  // straight.
  EXPECT_EQ(work_path(s), path_of(R"({"subpaths": [{"closed": false, "knots": [[0,10],[100,10]]}]})"));
  EXPECT_EQ(last_step(s), "Drag Segment");

  // The grabbed point moves by the drag: at t = 0.5 each handle moves 4/3 as far.
  open_with_work(s, CURVE);
  const doc::vector::Segment before = work_path(s).subpaths[0].segments()[0];
  run(s, "path.bendSegment", parse(R"({"subpath": 0, "knot": 0, "t": 0.5, "move": [0, 12]})"));
  const auto& knots = work_path(s).subpaths[0].knots;
  // At t = 0.5 the two handles together carry 3/8 + 3/8 = 3/4 of the weight, so a drag of 12 needs
  // 12 / 0.75 = 16 on each: 30 becomes 46.
  expect_near(knots[0].out_ctrl, {0, 46}, "first handle");
  expect_near(knots[1].in_ctrl, {60, 46}, "second handle");
  const Point mid = vector::edit::eval(work_path(s).subpaths[0].segments()[0], 0.5);
  expect_near(mid, {vector::edit::eval(before, 0.5).x, vector::edit::eval(before, 0.5).y + 12}, "midpoint");

  // t = 0 is taken as 0.05, where the curve can still be grabbed.
  open_with_work(s, CURVE);
  Path expected = path_of(CURVE);
  // At t = 0 both handle weights are zero and no handle move could shift the point. The expected
  // path is built by calling the edit function directly with 0.05.
  ASSERT_TRUE(vector::edit::bend_segment(expected, {0, 0}, {3, 4}, 0.05));
  run(s, "path.bendSegment", parse(R"({"subpath": 0, "knot": 0, "t": 0, "move": [3, 4]})"));
  EXPECT_EQ(work_path(s), expected);
}

}  // namespace
}  // namespace ostrel::engine

/*
 * Runs the document path commands by id through `Session::execute` and compares the JSON reply,
 * the stored document, the history label and the exact error text. Documents are built by helpers
 * or by hand, added to a session and then changed by commands, so a later check in a test depends
 * on the steps before it. A freshly added document counts one history step; the tests use that
 * count to show that a refused command recorded nothing.
 */
#include <gtest/gtest.h>

#include "result_readers.hpp"
#include "vector_test_docs.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using namespace test;

// The two outlines differ in place, knot count and fill rule, so a test can tell which one was
// stored. TRIANGLE spells out its even-odd rule, which lets the append test see whether it
// survives.
const char* const SQUARE = R"({"subpaths": [{"knots": [[0,0],[10,0],[10,10],[0,10]]}]})";
const char* const TRIANGLE = R"({"subpaths": [{"knots": [[20,20],[30,20],[25,30]]}], "fillRule": "evenodd"})";

// A 64 × 64 document whose active layer is the pixel layer "Layer 1".
void open(Session& s) {
  s.add_document(document_with({"Layer 1"}), std::nullopt);
}

// Uses EXPECT because ASSERT cannot return from a function that gives back a value. After a
// failure the test goes on with a null reply, so the comparisons that follow may fail too; the
// first message is the one to read.
Value set(Session& s, Value params) {
  auto r = s.execute("path.set", std::move(params));
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : Value();
}

TEST(DocumentPaths, EveryRowNeedsADocument) {
  Session s;
  for (const char* id : {"path.list", "path.info", "path.set", "path.delete", "path.rename", "path.clippingPath.set",
                         "path.clippingPath.clear", "path.moveAnchors", "path.moveHandle", "path.bendSegment",
                         "path.convertPoint", "path.addAnchor", "path.deleteAnchor"}) {
    // The parameters are empty, which several of these commands would refuse, yet the answer is
    // about the document: availability is settled before the parameters are read.
    EXPECT_EQ(error_of(s.execute(id, Value::object())),
              fmt::format("command `{}` is not available right now: no document open", id));
  }
}

TEST(DocumentPaths, SetCreatesTheWorkPathAndAppendsWithAnOperation) {
  Session s;
  open(s);
  // With no `name` the path goes to the work path. The reply calls it "work", while the history
  // label is "Work Path".
  const Value first = set(s, Value{{"path", parse(TRIANGLE)}});
  EXPECT_EQ(first["name"], "work");
  EXPECT_EQ(first["path"], doc::vector::path_json(path_of(TRIANGLE)));
  EXPECT_EQ(last_step(s), "Work Path");

  // The appended subpath takes the given op over its own, and the fill rule stays the first one's.
  const Value second = set(s, Value{{"op", "SUBTRACT"},
                                    {"path", parse(R"({"subpaths": [{"op": "xor", "knots": [[1,1],[2,2]]}]})")}});
  const doc::vector::Path& work = *document(s).work_path;
  ASSERT_EQ(work.subpaths.size(), 2u);
  // The op was sent in capitals and is still read as Subtract, so its case does not matter.
  EXPECT_EQ(work.subpaths[1].op, doc::vector::PathOp::Subtract);
  EXPECT_EQ(work.fill_rule, doc::vector::FillRule::EvenOdd);
  EXPECT_EQ(second["path"], doc::vector::path_json(work));

  // An op that is not a string is refused before the path is touched.
  EXPECT_EQ(error_of(s.execute("path.set", Value{{"op", 3}, {"path", parse(SQUARE)}})),
            "invalid parameters for `path.set`: `op` must be a string, not 3");
  EXPECT_EQ(*document(s).work_path, work);
}

TEST(DocumentPaths, WorkPathSpellings) {
  Session s;
  open(s);
  // The four spellings cover the ways `is_work_name` says yes: four letters in any case, the exact
  // phrase, and the empty string.
  for (const char* name : {"WORK", "Work Path", "", "work"}) {
    // The reply repeats the name as it was sent, even the empty one, although the same work path
    // is written in all four rounds.
    EXPECT_EQ(set(s, Value{{"name", name}, {"path", parse(SQUARE)}})["name"], name);
    EXPECT_EQ(last_step(s), "Work Path") << name;
  }
  // Had one of the spellings been taken for an ordinary name, a saved path would have appeared
  // here.
  EXPECT_TRUE(document(s).paths.empty());
  // Only the exact capitals of "Work Path" name the work path.
  set(s, Value{{"name", "Work path"}, {"op", "combine"}, {"path", parse(TRIANGLE)}});
  EXPECT_EQ(last_step(s), "Save Path");
  ASSERT_EQ(document(s).paths.size(), 1u);
  EXPECT_EQ(document(s).paths[0].name, "Work path");
  // An op without an existing path is ignored: the path is stored as read.
  EXPECT_EQ(document(s).paths[0].path, path_of(TRIANGLE));
}

TEST(DocumentPaths, SetRefusesBadParametersBeforeTouchingTheDocument) {
  Session s;
  open(s);
  // A `path` of the wrong type and an object without `subpaths` share one message. The last case
  // is well formed except for its name, because "layer" is reserved for reading the active layer's
  // path.
  const std::pair<Value, const char*> cases[] = {
      {Value::object(), "missing `path`"},
      {Value{{"path", Value::array()}}, "path needs `subpaths`"},
      {Value{{"path", Value::object()}}, "path needs `subpaths`"},
      {Value{{"path", parse(R"({"subpaths": [{"knots": [[1]]}]})")}}, "knot 0.0: expected [x, y]"},
      {Value{{"path", parse(SQUARE)}, {"op", "merge"}}, "unknown op `merge`"},
      {Value{{"path", parse(SQUARE)}, {"name", "layer"}},
       "\"layer\" names the active layer's path; give the saved path another name"},
  };
  for (const auto& [params, message] : cases) {
    EXPECT_EQ(error_of(s.execute("path.set", params)), std::string("invalid parameters for `path.set`: ") + message);
  }
  // The one step is the opening of the document, so none of the refused calls reached the history.
  EXPECT_EQ(steps(s), 1u);
}

TEST(DocumentPaths, InfoFallsBackToTheActiveLayersPath) {
  Session s;
  open(s);
  // The active layer is a pixel layer without a vector mask, so neither the work path nor its
  // fallback exists. The three names give three different messages.
  EXPECT_EQ(error_of(s.execute("path.info", Value::object())), "no work path");
  EXPECT_EQ(error_of(s.execute("path.info", Value{{"name", "layer"}})), "active layer has no shape path or vector mask");
  EXPECT_EQ(error_of(s.execute("path.info", Value{{"name", "Missing"}})), "no path named \"Missing\"");

  doc::Document d = document_with({"Layer 1"});
  doc::Layer shape = rect_shape_layer(d, "Shape 1");
  shape.vector_mask = mask_of(TRIANGLE);
  // Copied before the layer is moved into the document, since `shape` must not be read after that.
  const doc::vector::Path shape_path = shape.content.shape()->path;
  d.layers.push_back(std::move(shape));
  // The new document becomes the active one. No layer is selected by hand; the reads below show
  // that the shape, the last layer, is active after opening.
  s.add_document(std::move(d), std::nullopt);
  // The fallback does not hide a wrong type: a number as `name` is refused although a path could
  // have been found.
  EXPECT_EQ(error_of(s.execute("path.info", Value{{"name", 7}})),
            "invalid parameters for `path.info`: `name` must be a string, not 7");
  auto work = s.execute("path.info", Value::object());
  ASSERT_TRUE(work) << work.error().message();
  // The path comes from the shape layer, yet the reply still says "work", so a caller cannot tell
  // from the name that the fallback was used.
  EXPECT_EQ((*work)["name"], "work");
  EXPECT_EQ((*work)["path"], doc::vector::path_json(shape_path));
  // The shape's own path comes before its vector mask.
  auto layer = s.execute("path.info", Value{{"name", "layer"}});
  ASSERT_TRUE(layer);
  EXPECT_EQ((*layer)["path"], doc::vector::path_json(shape_path));
}

// A saved path called "layer" (as a file from elsewhere may bring) is never what "layer" reads: that
// name means the active layer's path. No command makes one, and the one there can still be renamed
// or deleted by its name.
TEST(DocumentPaths, ASavedPathNamedLayerIsNotTheLayersPath) {
  Session s;
  doc::Document d = document_with({"Layer 1"});
  // Pushed straight into the document, because the commands refuse this name.
  d.paths.push_back({"layer", path_of(SQUARE), nullptr});
  d.layers.push_back(rect_shape_layer(d, "Box"));
  const doc::vector::Path shape_path = d.layers.back().content.shape()->path;
  s.add_document(std::move(d), std::nullopt);

  auto read = s.execute("path.info", Value{{"name", "layer"}});
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["path"], doc::vector::path_json(shape_path));
  EXPECT_EQ(error_of(s.execute("path.set", Value{{"name", "layer"}, {"path", parse(TRIANGLE)}})),
            "invalid parameters for `path.set`: \"layer\" names the active layer's path; give the saved path "
            "another name");
  // The document has no work path, yet the refusal is about `to`: the new name is checked before
  // the path to rename is looked up.
  EXPECT_EQ(error_of(s.execute("path.rename", Value{{"name", "work"}, {"to", "layer"}})),
            "invalid parameters for `path.rename`: \"layer\" names the active layer's path; give the saved path "
            "another name");

  ASSERT_TRUE(s.execute("path.rename", Value{{"name", "layer"}, {"to", "Outline"}}));
  EXPECT_EQ(document(s).paths[0].name, "Outline");
  EXPECT_EQ(document(s).paths[0].path, path_of(SQUARE));
  // Checks that the rename touched the saved path and not the shape, which "layer" means when a
  // path is read.
  EXPECT_EQ(document(s).layers[1].content.shape()->path, shape_path);
}

TEST(DocumentPaths, DeleteRemovesEveryPathOfTheNameAndTheClippingPathNamingIt) {
  Session s;
  doc::Document d = document_with({"Layer 1"});
  // The two paths called "A" stand on either side of "B", so removing only the first match, or the
  // tail of the list, would be caught.
  d.paths = {{"A", path_of(SQUARE), nullptr}, {"B", path_of(TRIANGLE), nullptr}, {"A", path_of(TRIANGLE), nullptr}};
  d.work_path = path_of(SQUARE);
  s.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(s.execute("path.clippingPath.set", Value{{"name", "A"}}));

  // Saved names are matched with their case: "a" does not find "A".
  EXPECT_EQ(error_of(s.execute("path.delete", Value{{"name", "a"}})), "no path named \"a\"");
  const std::size_t before = steps(s);
  auto removed = s.execute("path.delete", Value{{"name", "A"}});
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->is_null());
  EXPECT_EQ(last_step(s), "Delete Path");
  // Two paths and the clipping path go in one history step, so a single undo brings them back
  // together.
  EXPECT_EQ(steps(s), before + 1);
  ASSERT_EQ(document(s).paths.size(), 1u);
  EXPECT_EQ(document(s).paths[0].name, "B");
  // The clipping path refers to its path by name, so it must go with the last path of that name;
  // the list shows null.
  EXPECT_EQ((*s.execute("path.list", Value()))["clippingPath"], Value());

  // Without a name it is the work path that is deleted, and the saved "B" stays.
  ASSERT_TRUE(s.execute("path.delete", Value::object()));
  EXPECT_FALSE(document(s).work_path);
  EXPECT_EQ(error_of(s.execute("path.delete", Value{{"name", "Work Path"}})), "no work path");
  // Two deletions succeeded since `before` was read; the refused one in between added no step.
  EXPECT_EQ(steps(s), before + 2);
}

TEST(DocumentPaths, RenameSavesTheWorkPathAndKeepsTheClippingPathRight) {
  Session s;
  doc::Document d = document_with({"Layer 1"});
  d.paths = {{"A", path_of(SQUARE), nullptr}, {"B", path_of(TRIANGLE), nullptr}};
  d.work_path = path_of(TRIANGLE);
  s.add_document(std::move(d), std::nullopt);

  // A `to` of the wrong type counts as missing, and "WoRk" is refused in any case mix. Renaming
  // "A" to "A" is a clash with itself rather than a silent success. The first three are refused on
  // `to` alone, although the work path they would rename exists.
  const std::pair<Value, const char*> refused[] = {
      {Value{{"to", ""}}, "invalid parameters for `path.rename`: missing `to`"},
      {Value{{"to", 5}}, "invalid parameters for `path.rename`: missing `to`"},
      {Value{{"to", "WoRk"}}, "invalid parameters for `path.rename`: `to` cannot name the work path"},
      {Value{{"name", "A"}, {"to", "A"}}, "a path named \"A\" already exists"},
      {Value{{"name", "C"}, {"to", "D"}}, "no path named \"C\""},
  };
  for (const auto& [params, message] : refused) EXPECT_EQ(error_of(s.execute("path.rename", params)), message);
  EXPECT_EQ(steps(s), 1u);

  // With no `name` the work path is the source. It moves to the end of the saved list and leaves
  // no work path behind, which is why the second attempt below finds nothing.
  auto saved = s.execute("path.rename", Value{{"to", "Saved"}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (Value{{"name", "Saved"}}));
  EXPECT_EQ(last_step(s), "Save Path");
  EXPECT_FALSE(document(s).work_path);
  ASSERT_EQ(document(s).paths.size(), 3u);
  EXPECT_EQ(document(s).paths[2].name, "Saved");
  EXPECT_EQ(error_of(s.execute("path.rename", Value{{"to", "Again"}})), "no work path");

  ASSERT_TRUE(s.execute("path.clippingPath.set", Value{{"name", "A"}, {"flatness", 2}}));
  // The clipping path holds a name, not a reference, so the rename has to change it as well;
  // otherwise it would point at a path that no longer exists.
  ASSERT_TRUE(s.execute("path.rename", Value{{"name", "A"}, {"to", "Z"}}));
  EXPECT_EQ(last_step(s), "Rename Path");
  EXPECT_EQ(document(s).paths[0].name, "Z");
  EXPECT_EQ(document(s).clipping_path->name, "Z");
}

TEST(DocumentPaths, ListCountsPathsAndNamesTheLayersPath) {
  Session s;
  doc::Document d = document_with({"Layer 1"});
  // "B" has one subpath with a single knot and one with none. The expected counts are 2 subpaths
  // and 1 knot, so empty subpaths are counted too.
  d.paths = {{"A", path_of(SQUARE), nullptr}, {"B", path_of(R"({"subpaths": [{"knots": [[0,0]]}, {"knots": []}]})"),
                                                nullptr}};
  s.add_document(std::move(d), std::nullopt);
  // Compared as text, which also fixes the sorted key order and shows that absent entries are
  // written as null instead of being left out.
  EXPECT_EQ((*s.execute("path.list", Value())).dump(),
            R"({"clippingPath":null,"layerPath":null,"paths":[{"knots":4,"name":"A","subpaths":1},)"
            R"({"knots":1,"name":"B","subpaths":2}],"workPath":null})");

  set(s, Value{{"path", parse(TRIANGLE)}});
  // The session holds its document as a shared const object, so the test changes a copy and swaps
  // the pointer. This bypasses the commands and adds no history step.
  s.active_doc()->doc = [&] {
    doc::Document copy = document(s);
    copy.layers[0].vector_mask = mask_of(SQUARE);
    copy.layers.push_back(rect_shape_layer(copy, "Box"));
    return std::make_shared<const doc::Document>(std::move(copy));
  }();
  const doc::LayerId mask_layer = document(s).layers[0].id;
  const doc::LayerId shape_layer = document(s).layers[1].id;
  // The swap does not choose a layer, so the active one is set explicitly before reading
  // `layerPath`.
  ASSERT_TRUE(s.select_layer(shape_layer));
  Value listed = *s.execute("path.list", Value());
  EXPECT_EQ(listed["workPath"], (Value{{"knots", 3}, {"subpaths", 1}}));
  EXPECT_EQ(listed["layerPath"],
            (Value{{"kind", "shape"}, {"knots", 4}, {"layer", shape_layer.value}, {"name", "Box Shape Path"}}));
  // Only the active layer changes between the two reads. The kind, the id and the suffix after the
  // layer's name follow it, while the document stays the same.
  ASSERT_TRUE(s.select_layer(mask_layer));
  listed = *s.execute("path.list", Value());
  EXPECT_EQ(listed["layerPath"],
            (Value{{"kind", "vectorMask"}, {"knots", 4}, {"layer", mask_layer.value}, {"name", "Layer 1 Vector Mask"}}));
}

TEST(ClippingPath, SetChecksItsParametersFirstAndStoresASingleFloat) {
  Session s;
  doc::Document d = document_with({"Layer 1"});
  d.paths = {{"A", path_of(SQUARE), nullptr}, {"B", path_of(TRIANGLE), nullptr}};
  d.work_path = path_of(SQUARE);
  s.add_document(std::move(d), std::nullopt);
  const std::string prefix = "invalid parameters for `path.clippingPath.set`: ";
  // The second case has both parameters wrong and reports the name, so the name is checked first.
  // A null or textual `flatness` gets the range message rather than being taken as absent.
  const std::pair<Value, std::string> refused[] = {
      {Value::object(), prefix + "missing saved path `name`"},
      {Value{{"name", ""}, {"flatness", -5}}, prefix + "missing saved path `name`"},
      {Value{{"name", "A"}, {"flatness", 100.5}}, prefix + "`flatness` must be between 0 and 100"},
      {Value{{"name", "A"}, {"flatness", -1}}, prefix + "`flatness` must be between 0 and 100"},
      {Value{{"name", "A"}, {"flatness", nullptr}}, prefix + "`flatness` must be between 0 and 100"},
      {Value{{"name", "A"}, {"flatness", "5"}}, prefix + "`flatness` must be between 0 and 100"},
      // Only saved paths can be named: not the work path, even by its own name.
      {Value{{"name", "work"}}, "no saved path named \"work\""},
  };
  for (const auto& [params, message] : refused) EXPECT_EQ(error_of(s.execute("path.clippingPath.set", params)), message);
  EXPECT_EQ(error_of(s.execute("path.clippingPath.clear", Value())), "no clipping path");
  EXPECT_EQ(steps(s), 1u);

  // The upper bound itself is allowed, 100 but not 100.5, and the integer comes back as a
  // floating-point number.
  auto first = s.execute("path.clippingPath.set", Value{{"name", "A"}, {"flatness", 100}});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (Value{{"flatness", 100.0}, {"name", "A"}}));
  EXPECT_EQ(last_step(s), "Clipping Path");
  auto second = s.execute("path.clippingPath.set", Value{{"name", "B"}, {"flatness", 0.1}});
  ASSERT_TRUE(second);
  // 0.1 has no exact single-precision form; stored as a float and widened again it reads
  // 0.10000000149011612. The reply gives the stored value and not the one that was sent, so it
  // agrees with `path.list`.
  EXPECT_EQ((*second)["flatness"].get<double>(), 0.10000000149011612);
  EXPECT_EQ((*s.execute("path.list", Value()))["clippingPath"], *second);
  ASSERT_TRUE(s.execute("path.clippingPath.set", Value{{"name", "A"}, {"flatness", -0.0}}));
  // Minus zero compares equal to zero, so it passes the range check and an equality test would not
  // notice it; only the sign bit shows that it was normalised.
  EXPECT_FALSE(std::signbit(document(s).clipping_path->flatness));

  EXPECT_EQ(error_of(s.execute("path.clippingPath.clear", Value{{"ignored", 1}})),
            "invalid parameters for `path.clippingPath.clear`: unknown parameter `ignored`; it takes no parameters");
  // The refused call must leave the clipping path in place, so that the clear without parameters
  // below still has something to remove.
  ASSERT_TRUE(document(s).clipping_path);
  ASSERT_TRUE(s.execute("path.clippingPath.clear", Value::object()));
  EXPECT_EQ(last_step(s), "Clear Clipping Path");
  EXPECT_FALSE(document(s).clipping_path);
}

}  // namespace
}  // namespace ostrel::engine

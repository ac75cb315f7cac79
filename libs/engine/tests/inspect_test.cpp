/*
 * Checks the JSON that the inspect functions build for a session, a document and a single layer.
 * The tests set engine state directly or through session commands, build the view, then compare
 * single values or the compact dumped text, in which object keys come out sorted. Document tests
 * share a fixture whose session holds one two-layer document; they swap in an edited copy and
 * build the view again after a change. Layer tests need no session and pass a free-standing layer
 * to the layer view. Layers are stored bottom to top while the views list them top to bottom, so
 * indices in the two differ throughout.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/engine/inspect.hpp"
#include "ostrel/engine/session.hpp"
#include "channels_json.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

// The text must be valid JSON, because the parse result is dereferenced without a check.
Value parse(std::string_view text) {
  return *base::json::parse(text);
}

// Keeps the order in which the object yields its keys, so a comparison with the result checks
// order as well as presence.
std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Pixels in this format take four floats, three colour values and then alpha, which is why the
// fills on these layers pass arrays of four.
const color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};

doc::Layer pixel_layer(std::string name) {
  return doc::Layer::raster(std::move(name), RGBA8);
}

// Children are given bottom first, the order in which a group stores them.
doc::Layer group_layer(std::string name, std::vector<doc::Layer> children) {
  doc::GroupContent group;
  group.children = std::move(children);
  return doc::Layer(std::move(name), doc::LayerContent(std::move(group)));
}

// Two layers made with the same contents number count as instances of one smart object.
doc::Layer smart_layer(std::string name, std::uint64_t contents, doc::SmartSource source) {
  doc::SmartObject smart;
  smart.contents_id = contents;
  smart.source = std::move(source);
  return doc::Layer(std::move(name), doc::LayerContent(std::move(smart)));
}

// Passes an empty third argument and default metadata, so the view gets nothing counted over a
// document. The instance count then falls back to 1.
Value view_of(const doc::Layer& layer, const std::vector<doc::LayerId>& selected = {}) {
  return inspect::layer_sel(layer, selected, {}, doc::Metadata{});
}

// ---- Session view ----

TEST(SessionView, ANewSessionShowsNoDocumentsAndTheDefaultColours) {
  Session session;
  // Dumped text tells number types apart: a colour value prints as 1.0, while whole-number fields
  // such as width print without a decimal point.
  EXPECT_EQ(
      inspect::session(session).dump(),
      R"({"active":null,"background":[1.0,1.0,1.0,1.0],"documents":[],"foreground":[0.0,0.0,0.0,1.0]})");
  // The command must give the same value as the direct call, so the exact text needs checking only
  // once.
  auto r = session.execute("session.inspect", Value::object());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, inspect::session(session));
}

TEST(SessionView, DocumentsInListOrderWithTheirState) {
  Session session;
  session.add_document(doc::Document("First", 10, 20, color::ColorMode::Rgb, color::SampleType::U8),
                       std::nullopt);
  session.add_document(doc::Document("Second", 3, 4, color::ColorMode::Cmyk, color::SampleType::U16),
                       std::filesystem::path("/tmp/second.ostrel"));
  // Moves the revision on without saving. At revision 1 the first document reports dirty false; at
  // 5 this one reports dirty true.
  session.docs[1].revision = 5;
  // 0.5 and 0.25 are exact in binary but 0.1 is not, so the third value is the one that shows how
  // floats are widened: 0.1f becomes about 0.100000001490116.
  session.tools.foreground = {0.5f, 0.25f, 0.1f, 1};
  const Value view = inspect::session(session);
  // Adding a document makes it the active one, so the second of two gives index 1.
  EXPECT_EQ(view["active"], 1);
  EXPECT_EQ(view["documents"][0].dump(),
            R"({"dirty":false,"height":20,"index":0,"name":"First","path":null,"revision":1,"width":10})");
  EXPECT_EQ(
      view["documents"][1].dump(),
      R"({"dirty":true,"height":4,"index":1,"name":"Second","path":"/tmp/second.ostrel","revision":5,"width":3})");
  // Single-precision colours are widened as they are, not re-rounded to short decimals.
  EXPECT_EQ(view["foreground"][2].get<double>(), static_cast<double>(0.1f));
}

// ---- Document view ----

class DocumentView : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so edits never carry over. "Top" is pushed last
  // and therefore sits at layers[1], which is also the layer that starts out active.
  DocumentView() {
    doc::Document document("Doc", 64, 48, color::ColorMode::Rgb, color::SampleType::U16);
    document.resolution_dpi = 300;
    document.layers.push_back(pixel_layer("Bottom"));
    document.layers.push_back(pixel_layer("Top"));
    session.add_document(std::move(document), std::nullopt);
  }

  // Needs an open document, and follows whichever one is active: after a test adds another
  // document, this returns the new one.
  DocState& state() { return *session.active_doc(); }
  // Replaces the document with a changeable copy instead of altering the shared one. The reference
  // stays good after the move, since moving a shared_ptr hands over ownership without relocating
  // the object, but only while something still owns that copy. Layer ids survive the copy, so the
  // active layer still matches. No history step is recorded here.
  doc::Document& edit() {
    auto copy = std::make_shared<doc::Document>(state().document());
    doc::Document& d = *copy;
    state().doc = std::move(copy);
    return d;
  }
  // Builds a new value on each call, so changes made later through the reference from edit() show
  // up in the next call but not in a value kept earlier.
  Value view() { return inspect::document(state()); }

  Session session;
};

TEST_F(DocumentView, KeysComeOutSortedAndAFreshDocumentHasOneState) {
  const Value v = view();
  // Compares the full key list, so adding, renaming or dropping a key in the document view makes
  // this fail until the list is updated.
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"activeLayer",
                                                  "canRedo",
                                                  "canUndo",
                                                  "channels",
                                                  "depth",
                                                  "hasSelection",
                                                  "height",
                                                  "history",
                                                  "isolatedLayers",
                                                  "lastAppliedComp",
                                                  "layerComps",
                                                  "layerMaskView",
                                                  "layers",
                                                  "measurement",
                                                  "mode",
                                                  "name",
                                                  "notes",
                                                  "path",
                                                  "quickMask",
                                                  "resolution",
                                                  "revision",
                                                  "selectedLayers",
                                                  "selectionBounds",
                                                  "snapshots",
                                                  "symmetry",
                                                  "timeline",
                                                  "variables",
                                                  "width"}));
  const doc::Document& d = state().document();
  // Layer ids are handed out at run time, so they are read from the document instead of being
  // written as numbers.
  EXPECT_EQ(v["activeLayer"], d.layers[1].id.value);
  EXPECT_EQ(v["selectedLayers"], Value::array({d.layers[1].id.value}));
  EXPECT_EQ(v["isolatedLayers"], Value::array());
  EXPECT_EQ(v["history"], Value::array({"Open"}));
  EXPECT_EQ(v["canUndo"], false);
  EXPECT_EQ(v["canRedo"], false);
  EXPECT_EQ(v["revision"], 1);
  EXPECT_EQ(v["mode"], "Rgb");
  EXPECT_EQ(v["depth"], 16);
  EXPECT_EQ(v["resolution"], 300.0);
  EXPECT_EQ(v["path"], nullptr);
  EXPECT_EQ(v["symmetry"], nullptr);
  EXPECT_EQ(v["layerMaskView"], nullptr);
  EXPECT_EQ(v["quickMask"], false);
  EXPECT_EQ(v["lastAppliedComp"], nullptr);
  // Topmost layer first.
  ASSERT_EQ(v["layers"].size(), 2u);
  // "Top" is layers[1] in storage but entry 0 in the view.
  EXPECT_EQ(v["layers"][0]["name"], "Top");
  EXPECT_EQ(v["layers"][1]["name"], "Bottom");
  EXPECT_EQ(v["layers"][0]["selected"], true);
  EXPECT_EQ(v["layers"][1]["selected"], false);
}

TEST_F(DocumentView, SelectionBounds) {
  EXPECT_EQ(view()["hasSelection"], false);
  EXPECT_EQ(view()["selectionBounds"], nullptr);
  doc::Document& d = edit();
  // An engaged optional is enough for hasSelection to be true, whatever its pixels hold.
  d.selection.emplace(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
  // A stored tile of default pixels only still bounds nothing.
  d.selection->fill_rect({0, 0, 8, 8}, std::array<float, 1>{0});
  EXPECT_EQ(view()["hasSelection"], true);
  EXPECT_EQ(view()["selectionBounds"].dump(), "[0,0,0,0]");
  // The rectangle is given as left, top, right, bottom, but bounds are reported as x, y, width,
  // height: 10 - (-3) = 13 wide and 9 - 5 = 4 high. The zero-filled area from before adds nothing.
  d.selection->fill_rect({-3, 5, 10, 9}, std::array<float, 1>{1});
  EXPECT_EQ(view()["selectionBounds"].dump(), "[-3,5,13,4]");
}

TEST_F(DocumentView, Measurement) {
  EXPECT_EQ(view()["measurement"].dump(),
            R"({"count":0,"countGroups":0,"ruler":null,"scale":"1 pixels = 1.0000 pixels"})");
  doc::Document& d = edit();
  // The pixel length prints in short form as 2.5, while the real length is fixed to four decimals,
  // so 3.14159 becomes 3.1416.
  d.measurement.scale = {2.5, 3.14159, "cm"};
  d.measurement.ruler = doc::analysis::Ruler{{1, 2}, {3.5, 4}, std::nullopt};
  // The count sums points over the groups: two in the first and one in the second give 3, with
  // countGroups 2.
  d.measurement.count_groups.resize(2);
  d.measurement.count_groups[0].points = {{1, 1}, {2, 2}};
  d.measurement.count_groups[1].points = {{3, 3}};
  EXPECT_EQ(view()["measurement"].dump(),
            R"({"count":3,"countGroups":2,"ruler":{"end":[3.5,4.0],"protractor":null,"start":[1.0,2.0]},)"
            R"("scale":"2.5 pixels = 3.1416 cm"})");
  // The protractor is an optional third point; it reads null until set, as the text above shows.
  d.measurement.ruler->protractor = geom::Point{0, 9};
  EXPECT_EQ(view()["measurement"]["ruler"]["protractor"].dump(), "[0.0,9.0]");
}

TEST_F(DocumentView, NotesTimelineVariablesAndComps) {
  EXPECT_EQ(view()["notes"], Value::array());
  EXPECT_EQ(view()["timeline"], nullptr);
  EXPECT_EQ(view()["variables"], nullptr);
  doc::Document& d = edit();
  doc::analysis::Note note;
  note.author = "Ann";
  note.text = "fix";
  note.position = {4, 5.5};
  d.notes.push_back(note);
  // JSON has no NaN, so the frame rate must come out as null while the duration 48 and the current
  // frame 7 stay numbers.
  d.timeline = doc::Timeline{std::numeric_limits<float>::quiet_NaN(), 48, 7, 0, 0};
  // An active index alone is no variables record.
  d.variables.active = 0;
  doc::LayerComp comp;
  comp.id = 3;
  comp.name = "Look";
  d.layer_comps.push_back(comp);
  d.last_applied_comp = 3;
  // This value is a snapshot taken before any definitions exist. The later check calls view()
  // again to see them.
  Value v = view();
  EXPECT_EQ(v["notes"].dump(), R"([{"author":"Ann","position":[4.0,5.5],"text":"fix"}])");
  EXPECT_EQ(v["timeline"].dump(), R"({"current":7,"duration":48,"fps":null})");
  EXPECT_EQ(v["variables"], nullptr);
  EXPECT_EQ(v["layerComps"].dump(), R"([{"id":3,"name":"Look"}])");
  EXPECT_EQ(v["lastAppliedComp"], 3);
  // With a definition and a data set present, the variables record appears and carries the active
  // index that was set earlier.
  d.variables.defs.push_back({"title", d.layers[0].id, {}});
  d.variables.data_sets.push_back({"Row 1", {}});
  // Doubled braces are fmt's escape for literal ones; the single pair takes the layer id, known
  // only at run time.
  EXPECT_EQ(view()["variables"].dump(),
            fmt::format(R"({{"active":0,"dataSets":["Row 1"],"defs":[{{"layer":{},"name":"title"}}]}})",
                        d.layers[0].id.value));
}

TEST_F(DocumentView, SnapshotsAndHistoryAsTheyStand) {
  auto s1 = session.execute("history.newSnapshot", parse(R"({"name":"Start"})"));
  ASSERT_TRUE(s1.has_value());
  // Records a step directly, with the current document and selection, so the history grows without
  // a real paint command.
  state().history.record("Paint", state().doc, state().selection());
  Value v = view();
  EXPECT_EQ(v["snapshots"].dump(), R"([{"id":1,"name":"Start"}])");
  EXPECT_EQ(v["history"].dump(), R"(["Open","Paint"])");
  EXPECT_EQ(v["canUndo"], true);
  ASSERT_TRUE(session.undo());
  v = view();
  // The history lists states only up to the current one. After the undo "Paint" is gone from the
  // list, yet it can still be redone.
  EXPECT_EQ(v["history"].dump(), R"(["Open"])");
  EXPECT_EQ(v["canRedo"], true);
}

TEST_F(DocumentView, ChannelsPanel) {
  EXPECT_EQ(
      view()["channels"].dump(),
      R"({"alpha":[],"colors":[{"name":"Red","visible":true},{"name":"Green","visible":true},)"
      R"({"name":"Blue","visible":true}],"composite":"RGB","compositeVisible":true,"layerMaskView":null,)"
      R"("quickMask":null,"target":{"kind":"composite"}})");
  doc::Document& d = edit();
  doc::AlphaChannel alpha;
  alpha.name = "Alpha 1";
  alpha.indicates = doc::ColorIndicates::SelectedAreas;
  d.channels.push_back(alpha);
  d.quick_mask = doc::AlphaChannel{};
  // Flags go by colour channel index, so the second entry hides Green. One hidden colour is enough
  // to make compositeVisible false.
  state().view.color_hidden = {false, true};
  // Indexed like the document's alpha channels: entry 0 belongs to "Alpha 1".
  state().view.alpha_visible = {true};
  state().view.target = {channel_view::ChannelTargetKind::Alpha, 0};
  // Calls the channel builder directly with the same state, without going through the document
  // view.
  const Value c = channels_json::channels_json(state());
  EXPECT_EQ(c["alpha"].dump(),
            R"([{"color":[1.0,0.0,0.0],"index":0,"indicates":"selectedAreas","name":"Alpha 1","opacity":0.5,)"
            R"("spot":null,"visible":true}])");
  EXPECT_EQ(c["colors"][1]["visible"], false);
  EXPECT_EQ(c["compositeVisible"], false);
  // The quick mask entry carries no name, index or spot, unlike an alpha channel entry.
  EXPECT_EQ(c["quickMask"].dump(),
            R"({"color":[1.0,0.0,0.0],"indicates":"maskedAreas","opacity":0.5,"visible":true})");
  EXPECT_EQ(c["target"].dump(), R"({"index":0,"kind":"alpha"})");
  // The document view's own quickMask key is a plain flag; the details are under channels.
  EXPECT_EQ(view()["quickMask"], true);
}

TEST_F(DocumentView, LayerMaskViewOnlyWhileItShowsTheActiveLayersMask) {
  doc::Document& d = edit();
  d.layers[1].mask = doc::LayerMask::reveal_all();
  const doc::LayerId top = d.layers[1].id;
  // The flag set to true is what the view reports as mode "overlay".
  state().view.mask_view = channel_view::LayerMaskView{top, true};
  EXPECT_EQ(view()["layerMaskView"].dump(), fmt::format(R"({{"layer":{},"mode":"overlay"}})", top.value));
  EXPECT_EQ(view()["channels"]["layerMaskView"], view()["layerMaskView"]);
  // The stored mask view still names the top layer, but another layer is now active, so nothing is
  // reported.
  state().active = d.layers[0].id;
  EXPECT_EQ(view()["layerMaskView"], nullptr);
  state().active = top;
  // The top layer is active again here, so the null that follows comes from the missing mask
  // alone. Both conditions must hold for the view to be reported.
  d.layers[1].mask.reset();
  EXPECT_EQ(view()["layerMaskView"], nullptr);
}

TEST_F(DocumentView, SmartObjectInstancesAreCountedOverTheWholeTree) {
  doc::Document& d = edit();
  // The fixture already holds two layers, so this one is layers[2] and the group pushed below
  // becomes layers[3]. Reversed, the group is entry 0 and this layer entry 1.
  d.layers.push_back(smart_layer("One", 77, doc::SmartSource::Embedded{"a.png", {}}));
  std::vector<doc::Layer> inside;
  inside.push_back(smart_layer("Two", 77, doc::SmartSource::Linked{""}));
  d.layers.push_back(group_layer("Group", std::move(inside)));
  const Value v = view();
  // The count includes the copy nested in the group, so both instances report 2.
  EXPECT_EQ(v["layers"][1]["smartContents"].dump(), R"({"id":77,"instances":2})");
  EXPECT_EQ(v["layers"][0]["children"][0]["smartContents"].dump(), R"({"id":77,"instances":2})");
  EXPECT_EQ(v["layers"][0]["children"][0]["smartSource"].dump(), R"({"kind":"linked","path":""})");
  EXPECT_EQ(v["layers"][1]["smartSource"].dump(), R"({"fileName":"a.png","kind":"embedded"})");
  // Without the document's counts an instance counts itself.
  EXPECT_EQ(view_of(d.layers[2])["smartContents"]["instances"], 1);
}

TEST_F(DocumentView, InspectCommandChoosesTheDocument) {
  session.add_document(doc::Document("Second", 2, 2, color::ColorMode::Grayscale, color::SampleType::U8),
                       std::nullopt);
  auto first = session.execute("document.inspect", parse(R"({"document":0})"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["name"], "Doc");
  // A null parameter value selects the active document, here the one just added.
  EXPECT_EQ((*session.execute("document.inspect", Value()))["name"], "Second");
  EXPECT_EQ(session.execute("document.inspect", parse(R"({"other":1})")).error().message(),
            "invalid parameters for `document.inspect`: unknown parameter `other`; it takes document");
  // Two documents are open, with indices 0 and 1, so 2 is well formed but out of range and gets a
  // different message from a value of the wrong type.
  EXPECT_EQ(session.execute("document.inspect", parse(R"({"document":2})")).error().message(),
            "no document at index 2");
  EXPECT_EQ(session.execute("document.inspect", parse(R"({"document":"0"})")).error().message(),
            "invalid parameters for `document.inspect`: `document` must be an index");
  // An index must be a non-negative integer as written: 0.0 and 1e0 are refused although their
  // values are whole. An explicit null is refused too, unlike leaving the key out.
  for (const char* bad : {R"({"document":-1})", R"({"document":0.0})",
                          R"({"document":1e0})", R"({"document":null})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(session.execute("document.inspect", parse(bad)).error().message(),
              "invalid parameters for `document.inspect`: `document` must be an index");
  }
  // Inspecting records nothing.
  EXPECT_EQ(state().revision, 1u);
  EXPECT_TRUE(session.journal.empty());

  while (session.active_doc()) session.close(0);
  // Availability is checked before the index is looked up; otherwise the message would be about no
  // document at index 0.
  EXPECT_EQ(session.execute("document.inspect", parse(R"({"document":0})")).error().message(),
            "command `document.inspect` is not available right now: no document open");
}

// ---- Layer view ----

TEST(LayerView, CommonKeysOfAnEmptyPixelLayer) {
  doc::Layer layer = pixel_layer("Layer 1");
  layer.label = doc::LabelColor::Seafoam;
  layer.opacity = 0.5f;
  // Infinity cannot be written in JSON, so fill is expected as null, while the ordinary opacity
  // stays 0.5.
  layer.fill_opacity = std::numeric_limits<float>::infinity();
  layer.blend = color::blend::BlendMode::LinearDodge;
  layer.vector_mask = doc::vector::VectorMask{};
  // A disabled mask still counts as present: hasVectorMask stays true and only vectorMaskEnabled
  // turns false.
  layer.vector_mask->enabled = false;
  const std::vector<doc::LayerId> selected{layer.id};
  // The first piece uses the raw string delimiter x because the label "Linear Dodge (Add)" is
  // followed by a quote, and that pair of characters would end a plain raw string early.
  EXPECT_EQ(
      view_of(layer, selected).dump(),
      fmt::format(
          R"x({{"blend":"Linear Dodge (Add)","bounds":[0,0,0,0],"clipped":false,"fill":null,)x"
          R"("hasMask":false,"hasVectorMask":true,"id":{},"kind":"Pixel","labelColor":"seafoam",)"
          R"("linkGroup":null,"name":"Layer 1","opacity":0.5,"selected":true,"vectorMaskEnabled":false,)"
          R"("visible":true}})",
          layer.id.value));
}

TEST(LayerView, BoundsByContentKind) {
  doc::Layer pixels = pixel_layer("P");
  // Edges become a size here too: 10 - (-5) = 15 wide and 7 - 3 = 4 high.
  pixels.content.raster()->fill_rect({-5, 3, 10, 7}, std::array<float, 4>{1, 1, 1, 1});
  EXPECT_EQ(view_of(pixels)["bounds"].dump(), "[-5,3,15,4]");

  doc::TextLayer text;
  text.text = "Hi";
  text.font_family = "Serif";
  text.size_pt = 24;
  doc::Layer type("T", doc::LayerContent(text));
  // Text has bounds only once its cache holds pixels; until then they are null, not an empty
  // rectangle.
  EXPECT_EQ(view_of(type)["bounds"], nullptr);
  EXPECT_EQ(view_of(type)["kind"], "Type");
  EXPECT_EQ(view_of(type)["text"].dump(), R"({"font":"Serif","sizePt":24.0,"text":"Hi"})");
  // Filling the cache by hand stands in for rendering. The rectangle from (1, 2) to (3, 4) then
  // gives a 2 by 2 size.
  type.content.text()->cache.emplace(RGBA8);
  type.content.text()->cache->fill_rect({1, 2, 3, 4}, std::array<float, 4>{0, 0, 0, 1});
  EXPECT_EQ(view_of(type)["bounds"].dump(), "[1,2,2,2]");

  struct Case {
    doc::Layer layer;
    const char* kind;
  };
  // A braced list copies its elements into the vector, so layers must stay copyable for this table
  // to compile.
  const std::vector<Case> cases{
      {group_layer("G", {}), "Group"},
      {doc::Layer("A", doc::LayerContent(doc::adjust::Adjustment(doc::adjust::Invert{}))), "Adjustment"},
      {doc::Layer("F", doc::LayerContent(doc::Fill())), "Fill"},
      {doc::Layer("S", doc::LayerContent(doc::vector::ShapeLayer{})), "Shape"},
      {smart_layer("O", 1, doc::SmartSource::Embedded{"x", {}}), "Smart Object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(view_of(c.layer)["kind"], c.kind);
    EXPECT_EQ(view_of(c.layer)["bounds"], nullptr);
  }
}

TEST(LayerView, GroupsNestTheirChildrenTopmostFirst) {
  std::vector<doc::Layer> deeper;
  deeper.push_back(pixel_layer("Deep bottom"));
  deeper.push_back(pixel_layer("Deep top"));
  std::vector<doc::Layer> children;
  children.push_back(pixel_layer("Bottom"));
  children.push_back(group_layer("Inner", std::move(deeper)));
  children.push_back(group_layer("Empty", {}));
  doc::Layer outer = group_layer("Outer", std::move(children));
  outer.content.group()->expanded = true;
  // Selects the lowest child, which is children[0] in storage and entry 2 in the view. Selection
  // reaches nested layers through the same list, and a selected child does not mark its group as
  // selected.
  const std::vector<doc::LayerId> selected{outer.content.group()->children[0].id};
  const Value v = view_of(outer, selected);
  ASSERT_EQ(v["children"].size(), 3u);
  EXPECT_EQ(v["expanded"], true);
  EXPECT_EQ(v["selected"], false);
  EXPECT_EQ(v["children"][0]["name"], "Empty");
  EXPECT_EQ(v["children"][0]["children"], Value::array());
  EXPECT_EQ(v["children"][1]["children"][0]["name"], "Deep top");
  EXPECT_EQ(v["children"][1]["children"][1]["name"], "Deep bottom");
  EXPECT_EQ(v["children"][2]["name"], "Bottom");
  EXPECT_EQ(v["children"][2]["selected"], true);
  // The artboard key is left out for an ordinary group, not set to null.
  EXPECT_FALSE(v.contains("artboard"));

  doc::Layer board = group_layer("Board", {});
  // Edges again turn into a size: 110 - 10 = 100 and 70 - 20 = 50. A background given as a colour
  // is reported by the word "custom", without its values.
  board.content.group()->artboard = doc::Artboard{{10, 20, 110, 70}, color::Color{}, "iPhone"};
  EXPECT_EQ(view_of(board)["artboard"].dump(),
            R"({"background":"custom","preset":"iPhone","rect":[10,20,100,50]})");
}

TEST(LayerView, ConditionalTailKeys) {
  doc::Layer layer = pixel_layer("L");
  // These keys are absent while their settings are at the defaults. The steps below change one
  // setting after another on the same layer, so their order matters.
  for (const char* key : {"channels", "advancedBlending", "blendIf", "effects", "video"}) {
    EXPECT_FALSE(view_of(layer).contains(key)) << key;
  }

  // A set bit means excluded, and the view shows the opposite: bit 1 turns the second entry false.
  layer.excluded_channels = 0b10;
  EXPECT_EQ(view_of(layer)["channels"].dump(), "[true,false,true,true]");

  // One value off its default brings in the whole record, including the fields left alone.
  layer.advanced.blend_clipped = false;
  EXPECT_EQ(view_of(layer)["advancedBlending"].dump(),
            R"({"blendClipped":false,"blendInterior":false,"knockout":"none","layerMaskHidesEffects":false,)"
            R"("transparencyShapes":true,"vectorMaskHidesEffects":false})");

  // Ranges that exist but keep their default values still produce no key.
  layer.blend_if.ranges.resize(2);
  EXPECT_FALSE(view_of(layer).contains("blendIf"));
  // The first index is the channel and the second picks the side, 1 being the underlying one.
  // Channel 0 stays at its defaults and is not listed. The four numbers are the black pair
  // followed by the white pair.
  layer.blend_if.ranges[1][1].black = {10, 20};
  EXPECT_EQ(view_of(layer)["blendIf"].dump(),
            R"([{"channel":1,"thisLayer":[0,0,255,255],"underlying":[10,20,255,255]}])");

  // Switching effects off is not enough to show the key; at least one effect must be in the list.
  layer.effects.enabled = false;
  EXPECT_FALSE(view_of(layer).contains("effects"));
  doc::effects::ColorOverlay overlay;
  // This flag belongs to the single effect and is reported apart from the one for the whole list.
  // Effects keep their stored order, unlike layers.
  overlay.common.enabled = false;
  layer.effects.items.push_back(doc::effects::Effect::make<doc::effects::EffectKind::ColorOverlay>(overlay));
  layer.effects.items.push_back(doc::effects::Effect::make<doc::effects::EffectKind::BevelEmboss>({}));
  EXPECT_EQ(view_of(layer)["effects"].dump(),
            R"({"enabled":false,"items":[{"enabled":false,"kind":"Color Overlay"},)"
            R"({"enabled":true,"kind":"Bevel & Emboss"}]})");

  layer.video = doc::VideoData{};
  // The view reports how many frames there are, not their contents.
  layer.video->frames.resize(3);
  layer.video->fps = 24;
  EXPECT_EQ(view_of(layer)["video"].dump(), R"({"fps":24.0,"frames":3,"showAltered":true,"source":"blank"})");
  // The source changes form with its kind: the plain word "blank" before, an object holding the
  // path now.
  layer.video->source = doc::VideoFile{"/clips/a.mov"};
  EXPECT_EQ(view_of(layer)["video"]["source"].dump(), R"({"file":"/clips/a.mov"})");
}

TEST(LayerView, AdjustmentAndSmartFilters) {
  doc::adjust::Unsupported foreign;
  foreign.psd_key = "xyzw";
  const doc::Layer kept("Foreign", doc::LayerContent(doc::adjust::Adjustment(foreign)));
  EXPECT_EQ(view_of(kept)["adjustment"].dump(), R"({"kind":"invert","params":{}})");
  const doc::Layer invert("Invert", doc::LayerContent(doc::adjust::Adjustment(doc::adjust::Invert{})));
  EXPECT_EQ(view_of(invert)["adjustment"].dump(), R"({"kind":"invert","params":{}})");

  doc::Layer smart = smart_layer("Smart", 5, doc::SmartSource::Linked{"../a.psd"});
  doc::SmartFilter blur;
  blur.command = "filter.blur.gaussianBlur";
  // The parameters must come back as the same JSON, with the radius still an integer.
  blur.params = doc::text_styles::JsonBox(parse(R"({"radius":2})"));
  blur.opacity = 0.25f;
  blur.blend = color::blend::BlendMode::Multiply;
  smart.content.smart()->smart_filters.push_back(blur);
  // Turns the whole filter list off while the blur keeps its own visible flag, so the two are
  // reported separately.
  smart.content.smart()->filters_enabled = false;
  const Value v = view_of(smart);
  EXPECT_EQ(
      v["smartFilters"].dump(),
      R"([{"blend":"Multiply","command":"filter.blur.gaussianBlur","opacity":0.25,"params":{"radius":2},)"
      R"("visible":true}])");
  EXPECT_EQ(v["smartFiltersEnabled"], false);
  EXPECT_EQ(v["smartSource"].dump(), R"({"kind":"linked","path":"../a.psd"})");
}

TEST(LayerView, BlendModeDisplayNames) {
  // The view shows each mode's display label, not its identifier; the labels are the blend library's.
  doc::Layer layer = pixel_layer("L");
  for (std::size_t i = 0; i < color::blend::BLEND_MODE_COUNT; ++i) {
    // The cast relies on the modes being numbered from 0 to the count minus one without gaps.
    layer.blend = static_cast<color::blend::BlendMode>(i);
    EXPECT_EQ(view_of(layer)["blend"], color::blend::label(layer.blend));
  }
}

}  // namespace
}  // namespace ostrel::engine

// Stamp Visible, Stamp Down and Stamp Layers through the session.
#include <gtest/gtest.h>

#include "document_edits.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::stamp_test {
namespace {

using base::json::Value;
using engine::Session;
using engine::test::error_of;
using engine::test::filled;
using engine::test::id_of;
using engine::test::layer_named;
using engine::test::pixel;

// Dereferences active_doc() without a check, so a document must have been added to the session
// before this is called.
const doc::Document& doc_of(const Session& s) {
  return s.active_doc()->document();
}

// Keeps the order of the list, which runs from the bottom of the stack to the top, so back() is
// the topmost layer.
std::vector<std::string> names(const std::vector<doc::Layer>& list) {
  std::vector<std::string> out;
  for (const doc::Layer& l : list) out.emplace_back(std::string_view(l.name));
  return out;
}

// Uses EXPECT because ASSERT only works in functions that return void. After a failure it hands
// back a null Value, so the caller's comparison fails too and the missing result is not
// dereferenced.
Value run(Session& s, std::string_view id) {
  auto r = s.execute(id, Value::object());
  EXPECT_TRUE(r) << id << ": " << error_of(r);
  return r ? *r : Value();
}

// The counterpart of run() for commands that must be refused; it returns the message so that the
// test can compare the exact wording.
std::string error(Session& s, std::string_view id) {
  auto r = s.execute(id, Value::object());
  EXPECT_FALSE(r);
  return error_of(r);
}

// A failed ASSERT here leaves only this helper. The calling test goes on with whatever layer was
// active before.
void activate(Session& s, std::string_view name) {
  ASSERT_TRUE(s.select_layer(id_of(doc_of(s), name)));
}

// Blue at the bottom, red at 50 % over its left half, an empty layer on top.
Session& layered(Session& s) {
  doc::Document d("D", 8, 4, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(filled("Blue", {0, 0, 8, 4}, {0, 0, 1, 1}));
  doc::Layer red = filled("Red", {0, 0, 4, 4}, {1, 0, 0, 1});
  red.opacity = 0.5f;
  d.layers.push_back(std::move(red));
  d.layers.push_back(engine::test::pixel_layer("Empty"));
  s.add_document(std::move(d), std::nullopt);
  return s;
}

// Follows where the stamp goes: into the active layer when that is empty and plain, otherwise into
// a new layer right above it. The cases at the end spoil one property at a time to show what stops
// a layer from being plain.
TEST(StampVisible, FillsAnEmptyPlainActiveLayerElseMakesANewOne) {
  Session s;
  layered(s);
  activate(s, "Empty");
  const doc::LayerId empty = id_of(doc_of(s), "Empty");
  // The command returns the id of the layer that took the stamp. Getting the id of "Empty" back
  // shows that it was filled in place.
  EXPECT_EQ(run(s, "layer.stampVisible"), (Value{{"layer", empty.value}}));
  EXPECT_EQ(s.active_doc()->history.current_label(), "Stamp Visible");
  const raster::Surface& stamp = *layer_named(s, "Empty").content.raster();
  const std::vector<float> purple = pixel(stamp, 1, 1);
  // Red at 50 % over blue gives 0.5 in both channels, which 8 bits can't hold exactly: 127/255 and
  // 128/255 are the neighbours. Hence the tolerance of one step, while the green value of 0 is
  // exact.
  EXPECT_NEAR(purple[0], 0.5f, 1.0f / 255);
  EXPECT_EQ(purple[1], 0.0f);
  EXPECT_NEAR(purple[2], 0.5f, 1.0f / 255);
  // x = 6 lies outside Red, which ends at x = 4, so Blue comes through unmixed.
  EXPECT_EQ(pixel(stamp, 6, 1), (std::vector<float>{0, 0, 1, 1}));

  // The stamp is not empty any more, so a second run makes "Layer 1" above it.
  const Value second = run(s, "layer.stampVisible");
  EXPECT_EQ(names(doc_of(s).layers), (std::vector<std::string>{"Blue", "Red", "Empty", "Layer 1"}));
  EXPECT_EQ(second, (Value{{"layer", id_of(doc_of(s), "Layer 1").value}}));
  // The new layer also becomes the whole selection.
  EXPECT_EQ(s.active_doc()->selected, std::vector<doc::LayerId>{id_of(doc_of(s), "Layer 1")});

  struct Case {
    std::string_view what;
    void (*spoil)(doc::Layer&);
  };
  // Every case starts from the same empty top layer and makes one change that should send the
  // stamp to a new layer.
  const Case cases[] = {
      {"locked", [](doc::Layer& l) { l.locks.transparency = true; }},
      {"clipped", [](doc::Layer& l) { l.clipped = true; }},
      {"masked", [](doc::Layer& l) { l.mask = doc::LayerMask::reveal_all(); }},
      {"hidden", [](doc::Layer& l) { l.visible = false; }},
  };
  for (const Case& c : cases) {
    Session t;
    layered(t);
    doc::Document d = doc_of(t);
    // Index 2 is "Empty", the last layer that layered() pushes.
    c.spoil(d.layers[2]);
    ASSERT_TRUE(t.commit_edit("Change", std::move(d), t.active_doc()->active));
    activate(t, "Empty");
    run(t, "layer.stampVisible");
    // Four layers mean that a new one was made; the check after it shows that the spoiled layer
    // received no pixels.
    EXPECT_EQ(doc_of(t).layers.size(), 4u) << c.what;
    EXPECT_TRUE(layer_named(t, "Empty").content.raster()->content_bounds().is_empty()) << c.what;
  }
}

// Placement depends on the active layer: a child of a group gets the new layer beside it in that
// group, and with no active layer the stamp goes to the top of the document.
TEST(StampVisible, PlacesTheNewLayerAndRefusesNothingVisible) {
  Session s;
  doc::Document d("D", 4, 4, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(filled("A", {0, 0, 2, 2}, {1, 1, 1, 1}));
  d.layers.push_back(engine::test::group_layer("G", {filled("G1", {0, 0, 1, 1}, {0, 1, 0, 1})}));
  s.add_document(std::move(d), std::nullopt);
  activate(s, "G1");
  run(s, "layer.stampVisible");
  EXPECT_EQ(names(layer_named(s, "G").content.group()->children),
            (std::vector<std::string>{"G1", "Layer 1"}));
  s.active_doc()->active.reset();
  run(s, "layer.stampVisible");
  // "Layer 1" is taken by the layer inside G, so the next free name is used even though the two
  // lie in different lists.
  EXPECT_EQ(names(doc_of(s).layers).back(), "Layer 2");

  struct Case {
    std::string_view what;
    doc::Document (*make)();
  };
  // In each of these documents nothing can be seen: the only pixel layer is hidden, its parent is
  // hidden, or there is just a group without children.
  const Case cases[] = {
      {"all hidden",
       [] {
         doc::Document e("D", 4, 4, color::ColorMode::Rgb, color::SampleType::U8);
         e.layers.push_back(filled("A", {0, 0, 2, 2}, {1, 1, 1, 1}));
         e.layers[0].visible = false;
         return e;
       }},
      {"in a hidden group",
       [] {
         doc::Document e("D", 4, 4, color::ColorMode::Rgb, color::SampleType::U8);
         e.layers.push_back(engine::test::group_layer("G", {filled("A", {0, 0, 2, 2}, {1, 1, 1, 1})}));
         e.layers[0].visible = false;
         return e;
       }},
      {"only groups",
       [] {
         doc::Document e("D", 4, 4, color::ColorMode::Rgb, color::SampleType::U8);
         e.layers.push_back(engine::test::group_layer("G", {}));
         return e;
       }},
  };
  for (const Case& c : cases) {
    Session t;
    t.add_document(c.make(), std::nullopt);
    EXPECT_EQ(error(t, "layer.stampVisible"), "there are no visible layers to stamp") << c.what;
  }
  // Without a document the refusal is worded differently: the command is reported as not
  // available, with the reason after it.
  Session none;
  EXPECT_EQ(error(none, "layer.stampVisible"),
            "command `layer.stampVisible` is not available right now: no document");
}

// Document modes map to the format the stamp's pixels are stored in: Duotone and Bitmap give
// Grayscale, Indexed and Multichannel give Rgb. The last case shows that a 16-bit document keeps
// its depth.
TEST(StampVisible, StampsInTheLayerFormatOfTheDocument) {
  struct Case {
    color::ColorMode mode;
    color::SampleType depth;
    color::PixelFormat format;
  };
  const Case cases[] = {
      {color::ColorMode::Duotone,
       color::SampleType::U8,
       {color::ColorMode::Grayscale, color::SampleType::U8, true}},
      {color::ColorMode::Bitmap,
       color::SampleType::U8,
       {color::ColorMode::Grayscale, color::SampleType::U8, true}},
      {color::ColorMode::Indexed,
       color::SampleType::U8,
       {color::ColorMode::Rgb, color::SampleType::U8, true}},
      {color::ColorMode::Multichannel,
       color::SampleType::U8,
       {color::ColorMode::Rgb, color::SampleType::U8, true}},
      {color::ColorMode::Rgb, color::SampleType::U16, {color::ColorMode::Rgb, color::SampleType::U16, true}},
  };
  for (const Case& c : cases) {
    Session s;
    doc::Document d("D", 4, 4, c.mode, c.depth);
    d.layers.push_back(filled("A", {0, 0, 2, 2}, {1, 1, 1, 1}));
    s.add_document(std::move(d), std::nullopt);
    run(s, "layer.stampVisible");
    // "A" holds pixels and so can't take the stamp, which is why the result is looked up under the
    // new name "Layer 1".
    EXPECT_EQ(layer_named(s, "Layer 1").content.raster()->format(), c.format);
  }
}

// Stamp Down keeps the upper layer and rewrites the lower one. The lower layer's opacity and mask
// go into the pixels and are reset, while its id, name, blend mode, position lock and visibility
// stay.
TEST(StampDown, MergesACopyIntoThePixelLayerBelow) {
  Session s;
  doc::Document d("D", 4, 4, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer below = filled("Below", {0, 0, 4, 4}, {1, 1, 1, 1});
  below.opacity = 0.5f;
  below.blend = color::blend::BlendMode::Multiply;
  below.locks.position = true;
  below.mask = doc::LayerMask::reveal_all();
  below.visible = false;
  d.layers.push_back(std::move(below));
  doc::Layer top = filled("Top", {0, 0, 2, 4}, {0, 0, 0, 1});
  top.opacity = 0.5f;
  d.layers.push_back(std::move(top));
  s.add_document(std::move(d), std::nullopt);
  const doc::LayerId below_id = id_of(doc_of(s), "Below"), top_id = id_of(doc_of(s), "Top");
  activate(s, "Top");
  // The result names the layer that was stamped, not the one that received the pixels.
  EXPECT_EQ(run(s, "layer.stampDown"), (Value{{"layer", top_id.value}}));
  EXPECT_EQ(s.active_doc()->history.current_label(), "Stamp Down");
  const doc::Layer& merged = doc_of(s).layers[0];
  EXPECT_EQ(merged.id, below_id);
  EXPECT_EQ(std::string_view(merged.name), "Below");
  // The 50 % is now part of the pixels' alpha. Left on the layer as well, it would count twice.
  EXPECT_EQ(merged.opacity, 1.0f);
  EXPECT_EQ(merged.blend, color::blend::BlendMode::Multiply);
  EXPECT_TRUE(merged.locks.position);
  EXPECT_FALSE(merged.mask);
  EXPECT_FALSE(merged.visible) << "the hidden layer below stays hidden";
  // White at 50 %, then black at 50 % over it: alpha 0.75, grey 1/3.
  const std::vector<float> p = pixel(*merged.content.raster(), 0, 0);
  // Alpha is 0.5 + 0.5 × 0.5 = 0.75. White's share is 0.5 × 0.5 = 0.25, and 0.25 / 0.75 gives the
  // grey of 1/3. The hidden lower layer therefore does take part in the merge.
  EXPECT_NEAR(p[3], 0.75f, 1.0f / 255);
  EXPECT_NEAR(p[0], 1.0f / 3, 1.5f / 255);
  // x = 3 is outside Top, which ends at x = 2, so only the lower layer's own 50 % is left.
  EXPECT_NEAR(pixel(*merged.content.raster(), 3, 0)[3], 0.5f, 1.0f / 255);
  EXPECT_EQ(doc_of(s).layers.size(), 2u);
}

TEST(StampDown, RefusesWhatItCannotMergeInto) {
  struct Case {
    std::string_view what, message;
    void (*arrange)(doc::Document&);
  };
  // Each arrange function receives a document with "Below" at index 0 and "Top" at index 1, and
  // changes it before the session takes it over.
  const Case cases[] = {
      {"bottom of a group", "there is no layer below to stamp into",
       [](doc::Document& d) {
         // Top becomes the only child of G. Below still lies under the group, but it is no sibling
         // of Top and so does not count as the layer below.
         doc::Layer top = std::move(d.layers[1]);
         d.layers.pop_back();
         d.layers.push_back(engine::test::group_layer("G", {std::move(top)}));
       }},
      {"text below", "the layer below is not a pixel layer",
       [](doc::Document& d) { d.layers[0].content = doc::LayerContent(doc::TextLayer{}); }},
      {"locked below", "the layer below is locked", [](doc::Document& d) { d.layers[0].locks.all = true; }},
      {"hidden top", "the layer is hidden", [](doc::Document& d) { d.layers[1].visible = false; }},
  };
  for (const Case& c : cases) {
    Session s;
    doc::Document d("D", 4, 4, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(filled("Below", {0, 0, 4, 4}, {1, 1, 1, 1}));
    d.layers.push_back(filled("Top", {0, 0, 2, 2}, {0, 0, 0, 1}));
    c.arrange(d);
    s.add_document(std::move(d), std::nullopt);
    activate(s, "Top");
    const std::size_t n = s.active_doc()->history.entries().size();
    EXPECT_EQ(error(s, "layer.stampDown"), c.message) << c.what;
    // A refused command must leave no step in the history.
    EXPECT_EQ(s.active_doc()->history.entries().size(), n);
  }
}

// With several layers selected, the same command id takes another path: it merges the visible ones
// into a new layer and records "Stamp Layers".
TEST(StampLayers, SeveralSelectedMergeTheirVisibleOnesIntoANewLayer) {
  Session s;
  doc::Document d("D", 4, 4, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(filled("A", {0, 0, 1, 1}, {1, 0, 0, 1}));
  d.layers.push_back(filled("B", {1, 0, 2, 1}, {0, 1, 0, 1}));
  d.layers.push_back(filled("C", {2, 0, 3, 1}, {0, 0, 1, 1}));
  d.layers.push_back(engine::test::pixel_layer("Top"));
  d.layers[1].visible = false;
  s.add_document(std::move(d), std::nullopt);
  engine::DocState& state = *s.active_doc();
  state.selected = {id_of(doc_of(s), "A"), id_of(doc_of(s), "B"), id_of(doc_of(s), "C")};
  // The active layer is A, the lowest of the three, yet the new layer takes its name and place
  // from C, the topmost selected one.
  state.active = state.selected.front();
  const Value r = run(s, "layer.stampDown");
  EXPECT_EQ(s.active_doc()->history.current_label(), "Stamp Layers");
  EXPECT_EQ(names(doc_of(s).layers), (std::vector<std::string>{"A", "B", "C", "C (merged)", "Top"}));
  const doc::Layer& merged = layer_named(s, "C (merged)");
  EXPECT_EQ(r, (Value{{"layer", merged.id.value}}));
  EXPECT_EQ(pixel(*merged.content.raster(), 0, 0), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(pixel(*merged.content.raster(), 1, 0)[3], 0.0f) << "the hidden one is left out";
  EXPECT_EQ(s.active_doc()->selected, std::vector<doc::LayerId>{merged.id});

  engine::DocState& again = *s.active_doc();
  // B is hidden already, so hiding A and C leaves no visible layer in the selection. Each change
  // starts from a fresh copy, which keeps the one committed before it.
  for (doc::LayerId id : {id_of(doc_of(s), "A"), id_of(doc_of(s), "C")}) {
    doc::Document copy = doc_of(s);
    copy.layer_mut(id)->visible = false;
    ASSERT_TRUE(s.commit_edit("Hide", std::move(copy), again.active));
  }
  // The stamp had made the merged layer the only selected one, so the three have to be selected
  // again.
  again.selected = {id_of(doc_of(s), "A"), id_of(doc_of(s), "B"), id_of(doc_of(s), "C")};
  again.active = again.selected.front();
  EXPECT_EQ(error(s, "layer.stampDown"), "the selected layers are all hidden");
}

}  // namespace
}  // namespace ostrel::cmds::stamp_test

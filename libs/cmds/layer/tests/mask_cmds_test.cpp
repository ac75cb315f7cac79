/*
 * Checks how layer masks are added, replaced and deleted by command, and how mask_new_layer
 * chooses the mask of a new layer. The LayerMasks tests mostly go through the session in Masks, so
 * they also see the selection, the history and undo. The NewLayerMasks tests call the layer_masks
 * functions directly on a copied document and a loose layer, with no command or history step in
 * between.
 */
#include "ostrel/engine/layer_masks.hpp"
#include "mask_cmds.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/vector/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/pixel_changes.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;
using color::SampleType;
using doc::LayerId;

std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}
// Second overload for calls that return no value, such as mask_new_layer, so that both kinds of
// result can be compared as text.
std::string error_of(const EngineResult<void>& r) {
  return r ? "" : r.error().message();
}

// A mask's value where nothing was painted.
float default_of(const doc::LayerMask& mask) {
  return mask.surface.default_pixel()[0];
}

doc::vector::Path triangle(double size) {
  doc::vector::Subpath sub;
  sub.closed = true;
  // The three points of each knot coincide, so the sides are straight. The size tells the paths
  // apart later, when a test asks which one was picked.
  for (auto [x, y] : {std::pair{0.0, 0.0}, {size, 0.0}, {0.0, size}}) {
    sub.knots.push_back(doc::vector::Knot{{x, y}, {x, y}, {x, y}});
  }
  doc::vector::Path path;
  path.subpaths.push_back(sub);
  return path;
}

// Background, A and B; B is active.
struct Masks {
  explicit Masks(SampleType depth = SampleType::U8) {
    doc::Document d = doc::Document::with_background("Doc", 32, 32, color::ColorMode::Rgb, depth,
                                                     color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1});
    d.layers.push_back(test::pixel_layer("A"));
    d.layers.push_back(test::pixel_layer("B"));
    session.add_document(std::move(d), std::nullopt);
  }
  DocState& state() { return *session.active_doc(); }
  const doc::Document& document() { return state().document(); }
  LayerId id(std::string_view name) { return test::id_of(document(), name); }
  const doc::Layer& layer(std::string_view name) { return *document().layer(id(name)); }
  // Edits a copy and then swaps it in, without a history step. Until the swap document() is still
  // the old one, so the callback can use id() to find layers while it changes the copy.
  void change(const std::function<void(doc::Document&)>& f) {
    auto d = std::make_shared<doc::Document>(document());
    f(*d);
    state().doc = d;
  }
  // Writes the session state directly, without a command. The last name becomes the active layer,
  // and the list must not be empty, because back() needs an element.
  void select(std::initializer_list<std::string_view> names) {
    state().selected.clear();
    for (auto name : names) state().selected.push_back(id(name));
    state().active = state().selected.back();
  }
  Session session;
};

TEST(LayerMasks, HideAllOnTheBackgroundMakesItAnOrdinaryLayer) {
  Masks m;
  // Keeps the id and not the name, because the command renames the layer to \"Layer 0\" and the
  // lookups afterwards must still find it.
  const LayerId bg = m.document().layers.front().id;
  ASSERT_EQ(error_of(m.session.execute("layer.layerMask.hideAll", Value{{"layer", bg.value}})), "");
  const doc::Layer& layer = *m.document().layer(bg);
  EXPECT_EQ(layer.name, "Layer 0");
  EXPECT_FALSE(layer.locks.transparency);
  EXPECT_FALSE(layer.locks.position);
  ASSERT_TRUE(layer.mask);
  EXPECT_EQ(default_of(*layer.mask), 0.0f);
  EXPECT_TRUE(layer.mask->enabled && layer.mask->linked);
  EXPECT_EQ(m.state().history.current_label(), "Add Layer Mask");
  // Turning the Background into an ordinary layer and adding the mask form one step, so a single
  // undo brings back the name and removes the mask.
  ASSERT_TRUE(m.session.undo());
  EXPECT_EQ(m.document().layer(bg)->name, "Background");
  EXPECT_FALSE(m.document().layer(bg)->mask);
}

TEST(LayerMasks, SeveralSelectedLayersMaskOnlyThoseThatCanTakeOne) {
  Masks m;
  m.change([&](doc::Document& d) { d.layer_mut(m.id("A"))->mask = doc::LayerMask::hide_all(); });
  m.select({"A", "B"});
  ASSERT_EQ(error_of(m.session.execute("layer.layerMask.revealAll", Value())), "");
  EXPECT_EQ(default_of(*m.layer("A").mask), 0.0f);
  EXPECT_EQ(default_of(*m.layer("B").mask), 1.0f);

  // Both layers have masks by now. The refusal must leave the very same document in place, which
  // comparing the two refs shows.
  const ops::DocumentRef before = m.state().doc;
  EXPECT_EQ(error_of(m.session.execute("layer.layerMask.hideAll", Value())),
            "none of the selected layers can take a layer mask");
  EXPECT_EQ(m.state().doc, before);

  // Named, a layer's mask is replaced.
  ASSERT_EQ(error_of(m.session.execute("layer.layerMask.revealAll", Value{{"layer", m.id("A").value}})), "");
  EXPECT_EQ(default_of(*m.layer("A").mask), 1.0f);
}

TEST(LayerMasks, RevealSelectionTurnsTheSelectionIntoTheMask) {
  Masks m;
  EXPECT_EQ(error_of(m.session.execute("layer.layerMask.revealSelection", Value())),
            "command `layer.layerMask.revealSelection` is not available right now: no selection");
  raster::Surface selection(color::PixelFormat{color::ColorMode::Grayscale, SampleType::U8, false});
  const float on[1] = {1};
  selection.fill_rect({2, 3, 10, 12}, on);
  m.change([&](doc::Document& d) { d.selection = selection; });

  ASSERT_EQ(error_of(m.session.execute("layer.layerMask.revealSelection", Value())), "");
  ASSERT_TRUE(m.layer("B").mask);
  EXPECT_TRUE(pixel_changes::surfaces_equal(m.layer("B").mask->surface, selection));
  EXPECT_FALSE(m.document().selection);
  // The selection was put in by change, which records nothing, so the command's own step is the
  // only one. Clearing the selection belongs to that step, and undo restores it.
  EXPECT_EQ(m.state().history.undo_entries().size(), 1u);
  ASSERT_TRUE(m.session.undo());
  EXPECT_TRUE(m.document().selection);
  EXPECT_FALSE(m.layer("B").mask);
}

TEST(LayerMasks, DeleteRemovesTheMaskOfOneLayer) {
  Masks m;
  m.change([&](doc::Document& d) {
    d.layer_mut(m.id("A"))->mask = doc::LayerMask::hide_all();
    d.layer_mut(m.id("B"))->mask = doc::LayerMask::hide_all();
  });
  // B is named last and is therefore active. Deleting touches only the active layer, whereas
  // adding a mask works on the whole selection, so A keeps its mask.
  m.select({"A", "B"});
  ASSERT_EQ(error_of(m.session.execute("layer.layerMask.delete", Value())), "");
  EXPECT_FALSE(m.layer("B").mask);
  EXPECT_TRUE(m.layer("A").mask);
  EXPECT_EQ(m.state().history.current_label(), "Delete Layer Mask");
  // A layer without a mask stays without one, and that is no failure.
  ASSERT_EQ(error_of(m.session.execute("layer.layerMask.delete", Value())), "");
  EXPECT_FALSE(m.layer("B").mask);
  EXPECT_EQ(error_of(m.session.execute("layer.layerMask.delete", Value{{"layer", 777777777}})),
            "no such layer 777777777; " + commands::layer_listing(m.document().layers));
}

TEST(LayerMasks, MasksTakeTheDocumentsDepth) {
  Masks m(SampleType::U16);
  ASSERT_EQ(error_of(m.session.execute("layer.layerMask.revealAll", Value())), "");
  EXPECT_EQ(m.layer("B").mask->surface.format().sample, SampleType::U16);
  EXPECT_EQ(default_of(*m.layer("B").mask), 1.0f);

  // Converting the depth must keep the value outside the painted area: hide_all has 0 there, and
  // it is still 0 as a 32-bit float.
  auto deep = layer_masks::mask_at_depth(doc::LayerMask::hide_all(), SampleType::F32);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->surface.format(),
            (color::PixelFormat{color::ColorMode::Grayscale, SampleType::F32, false}));
  EXPECT_EQ(default_of(*deep), 0.0f);
}

TEST(NewLayerMasks, PathSelectionOrWhite) {
  constexpr const char* CMD = "layer.newAdjustmentLayer.levels";
  Masks m(SampleType::U16);
  doc::Document d = m.document();
  d.work_path = triangle(10);
  // This saved path is named almost like the work path on purpose. Size 10 in a result means the
  // work path was taken, size 20 the saved one.
  d.paths.push_back(doc::vector::NamedPath{"Work path", triangle(20), {}});

  struct Case {
    Value params;
    std::string error;
    std::optional<double> vector_size;  // the triangle of the vector mask; none: a pixel mask
  };
  // An absent or null path gives a white pixel mask. An exact saved name wins, so \"Work path\"
  // gives 20, while \"WORK\" and \"Work Path\" match no saved name and, whatever their case, mean
  // the work path, 10. A path can also be passed as JSON, as the triangle of 30 is. An error
  // ending in a colon and a space is only the expected beginning of the message.
  const Case cases[] = {
      {Value(), "", std::nullopt},
      {Value{{"path", nullptr}}, "", std::nullopt},
      {Value{{"path", "WORK"}}, "", 10},
      {Value{{"path", ""}}, "", 10},
      {Value{{"path", "Work Path"}}, "", 10},
      {Value{{"path", "Work path"}}, "", 20},
      {Value{{"path", "Nope"}},
       std::string("invalid parameters for `") + CMD + "`: no path named \"Nope\"",
       {}},
      {Value{{"path", base::json::value_of(triangle(30))}}, "", 30},
      {Value{{"path", Value{{"subpaths", 5}}}}, "invalid parameters for `" + std::string(CMD) + "`: ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    doc::Layer layer = test::pixel_layer("Levels");
    const std::string error = error_of(layer_masks::mask_new_layer(d, layer, c.params, CMD));
    if (!c.error.empty()) {
      if (c.error.ends_with(": ")) {
        // The path reader's own words follow.
        EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
      } else {
        EXPECT_EQ(error, c.error);
      }
      continue;
    }
    ASSERT_EQ(error, "");
    if (c.vector_size) {
      ASSERT_TRUE(layer.vector_mask);
      // The two kinds of mask exclude each other here: a path gives a vector mask and no pixel
      // mask, and the other branch checks the reverse.
      EXPECT_FALSE(layer.mask);
      EXPECT_EQ(layer.vector_mask->path, triangle(*c.vector_size));
      EXPECT_TRUE(layer.vector_mask->enabled && layer.vector_mask->linked);
    } else {
      ASSERT_TRUE(layer.mask);
      EXPECT_FALSE(layer.vector_mask);
      EXPECT_EQ(layer.mask->surface.format().sample, SampleType::U16);
      EXPECT_EQ(default_of(*layer.mask), 1.0f);
    }
  }

  // Without a work path, \"work\" is still understood as the work path and gets an error of its
  // own. The saved \"Work path\" does not step in for it.
  d.work_path.reset();
  doc::Layer layer = test::pixel_layer("Levels");
  EXPECT_EQ(error_of(layer_masks::mask_new_layer(d, layer, Value{{"path", "work"}}, CMD)),
            std::string("invalid parameters for `") + CMD + "`: no work path");

  // With a selection the new layer is masked by it, at the document's depth.
  raster::Surface selection(color::PixelFormat{color::ColorMode::Grayscale, SampleType::U8, false});
  const float on[1] = {1};
  selection.fill_rect({0, 0, 4, 4}, on);
  // The selection has 8 bits and the document 16, so the mask must be converted and not just
  // copied. Pixel (1, 1) lies inside the 4 x 4 square and gives 1, (5, 5) lies outside and gives
  // 0.
  d.selection = selection;
  ASSERT_EQ(error_of(layer_masks::mask_new_layer(d, layer, Value(), CMD)), "");
  EXPECT_EQ(layer.mask->surface.format().sample, SampleType::U16);
  EXPECT_EQ(layer.mask->value(1, 1), 1.0f);
  EXPECT_EQ(layer.mask->value(5, 5), 0.0f);
}

// Only an object whose `target` is exactly the string \"mask\" counts. Another case, a number, an
// array or null gives false and not an error, so callers can pass parameters of any shape.
TEST(NewLayerMasks, MaskTarget) {
  EXPECT_TRUE(layer_masks::is_mask_target(Value{{"target", "mask"}}));
  EXPECT_FALSE(layer_masks::is_mask_target(Value{{"target", "Mask"}}));
  EXPECT_FALSE(layer_masks::is_mask_target(Value{{"target", 1}}));
  EXPECT_FALSE(layer_masks::is_mask_target(Value::array({"mask"})));
  EXPECT_FALSE(layer_masks::is_mask_target(Value()));
}

}  // namespace
}  // namespace ostrel::engine

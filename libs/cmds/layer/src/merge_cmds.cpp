/*
 * Replaces several layers with one pixel layer: a layer and the one below it, a group's contents,
 * or the whole image. Each command composites first and alters the layer list only once the pixels
 * exist, all within one session edit. The two merges render a temporary document holding just the
 * layers concerned, while flattening renders the real one. Each sets the edit's active layer to
 * the result.
 */
#include "ostrel/engine/background.hpp"
#include "merge_cmds.hpp"

#include <algorithm>
#include <span>

#include "ostrel/base/json.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/doc/tree.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::merge_cmds {

using namespace engine;

namespace {

using base::json::Value;
using color::ColorMode;

// The list that holds the layer at `path` (the root list or a group's children).
std::vector<doc::Layer>* list_of(doc::Document& document, const doc::IndexPath& path) {
  // The last index is the position within the list, so the parent's path is everything before it:
  // for {2,0,3} the parent is at {2,0}. Gives null if no layer is there or it is not a group.
  if (path.size() <= 1) return &document.layers;
  doc::Layer* parent =
      doc::layer_at_mut(document.layers, std::span<const std::size_t>(path.data(), path.size() - 1));
  if (!parent) return nullptr;
  doc::GroupContent* group = parent->content.group();
  return group ? &group->children : nullptr;
}

EngineResult<Value> merge_down(Session& session, const Value& params) {
  auto id = params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  auto done = session.edit(
      "Merge Down", [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        const std::optional<doc::IndexPath> path = document.path_of(*id);
        if (!path) return fail(EngineError::no_such_layer(*id));
        // Index 0 is the bottom of its own list. The lowest layer in a group therefore has nothing
        // to merge into, even if other layers lie below the group.
        if (path->back() == 0) return fail(EngineError::failed("no layer below to merge into"));
        std::vector<doc::Layer>* list = list_of(document, *path);
        if (!list) return fail(EngineError::no_such_layer(*id));
        const std::size_t at = path->back();
        // These references point into the list and are valid only until it is changed, so
        // everything needed from them is read before the erase below.
        const doc::Layer& below = (*list)[at - 1];
        const doc::Layer& upper = (*list)[at];

        doc::Document merge("merge", document.size.width, document.size.height, document.mode,
                            document.depth);
        // Copied so that pattern references in the two layers can still be resolved in the
        // temporary document.
        merge.patterns = document.patterns;
        // CMYK pixels convert through the document's own profile, and colours are decoded as the
        // document decodes them.
        doc::give_profiles(document, merge);
        merge.layers = {below, upper};
        const color::PixelFormat format = composite_format(document);
        // The Background is cut at the canvas; other layers keep what lies beyond it.
        const bool onto_background = path->size() == 1 && at - 1 == 0 && background::qualifies(below);
        auto pixels = onto_background ? pixels::composite_layers(merge, format, std::nullopt)
                                      : pixels::composite_layers_uncropped(merge, format);
        if (!pixels) return fail(std::move(pixels.error()));

        // The result takes the lower layer's id and name, so references to that id stay valid. The
        // upper layer's id disappears.
        doc::Layer merged(below.id, below.name, std::move(*pixels));
        merged.locks = below.locks;
        merged.label = below.label;
        merged.blend = below.blend;
        merged.link_group = below.link_group;
        // Stays clipped only if both were. An unclipped layer merged with a clipped one above it
        // gives an unclipped result.
        merged.clipped = below.clipped && upper.clipped;
        // Erasing at `at` leaves index `at - 1` in place, so the merged layer can then overwrite
        // the lower one.
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(at));
        (*list)[at - 1] = std::move(merged);
        active = (*list)[at - 1].id;
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

EngineResult<Value> merge_group(Session& session, const Value& params) {
  auto id = params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  const DocState* state = session.active_doc();
  const doc::Layer* found = state ? state->document().layer(*id) : nullptr;
  // Checked before the edit opens, so a call on an ordinary layer fails without starting a step.
  if (!found || !found->content.group()) return fail(EngineError::failed("Merge Group needs a group"));
  auto done = session.edit(
      "Merge Group", [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        doc::Layer* group = document.layer_mut(*id);
        if (!group) return fail(EngineError::no_such_layer(*id));
        if (!group->visible) return fail(EngineError::failed("the group is hidden"));
        // A full copy brings along mode, depth, profiles and patterns. Only its layer list is then
        // replaced, leaving the real document untouched if compositing fails.
        doc::Document merge = document;
        doc::Layer alone = *group;
        // Composited as an isolated group at full strength; its mask and effects count.
        alone.opacity = 1.0f;
        alone.blend = color::blend::BlendMode::Normal;
        // The group is alone in the temporary document, with no layer beneath it to clip to. The
        // original flag is put back on the merged layer.
        alone.clipped = false;
        merge.layers = {std::move(alone)};
        auto pixels = pixels::composite_layers_uncropped(merge, composite_format(document));
        if (!pixels) return fail(std::move(pixels.error()));

        doc::Layer merged(group->id, group->name, std::move(*pixels));
        merged.locks = group->locks;
        merged.clipped = group->clipped;
        // Opacity was set to 1 for compositing and is applied here instead. A group at 50% becomes
        // a layer at 50%, rather than having it count twice.
        merged.opacity = group->opacity;
        // Pass-through describes how a group's children blend with what lies below, which a pixel
        // layer has no use for, so it becomes Normal.
        merged.blend = group->blend == color::blend::BlendMode::PassThrough ? color::blend::BlendMode::Normal
                                                                            : group->blend;
        *group = std::move(merged);
        active = *id;
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", id->value}};
}

EngineResult<Value> flatten_image(Session& session, const Value&) {
  auto done = session.edit(
      "Flatten Image",
      [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        // The render area is the canvas, so pixels beyond its edges are not kept.
        const geom::Rect canvas = doc::canvas_of(document);
        // Transparent areas come out white.
        auto pixels = compose::composite_to_surface(document, canvas, composite_format(document),
                                                    std::array<float, 3>{1.0f, 1.0f, 1.0f});
        if (!pixels) return fail(EngineError::failed(pixels.error().message()));
        doc::Layer background("Background", std::move(*pixels));
        background.locks.transparency = true;
        background.locks.position = true;
        // The id is read before the layer is moved into the list. The old layers are cleared only
        // after the composite has been made from them.
        active = background.id;
        document.layers.clear();
        document.layers.push_back(std::move(background));
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace

// Used by all three commands, so merged pixels get the format that layer_format gives for the real
// document, not for a temporary one.
color::PixelFormat composite_format(const doc::Document& document) {
  return doc::layer_format(document);
}

// mergeGroup is bound to has_layer alone, so the test for a group is left to the handler.
// flattenImage ignores its parameters and registers no words of its own.
void install(engine::Installer& in) {
  in.bind("layer.mergeDown", commands::has_layer, merge_down).own_words("layer.mergeDown", {"layer"});
  in.bind("layer.mergeGroup", commands::has_layer, merge_group).own_words("layer.mergeGroup", {"layer"});
  in.bind("layer.flattenImage", commands::has_doc, flatten_image);
}

}  // namespace ostrel::cmds::merge_cmds

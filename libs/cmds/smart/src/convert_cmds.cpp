/*
 * Turns layers into one embedded smart object, or gives a copied smart object contents of its own.
 * A conversion reduces the requested ids to top-level layers, copies those into a new contents
 * document, renders it once, crops it to its visible pixels and encodes it. That single render
 * serves both as the layer's first cache and as the decoded image of the new source. The document
 * changes only inside the session.edit callbacks, where the new layer is inserted before the old
 * ones are removed. The session's selection is set afterwards, once the edit has succeeded.
 */
#include "convert_cmds.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "caches.hpp"
#include "contents.hpp"
#include "contents_io.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "placement.hpp"
#include "render.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

// Document sides are unsigned 32-bit while rectangles use signed coordinates, so sides are limited
// to this value before the cast and cannot turn negative.
constexpr std::uint32_t MAX_SIDE = std::numeric_limits<std::int32_t>::max();
// Extra pixels rendered on each side when some layer has enabled effects, so that what they draw
// beyond the layer's bounds, up to this distance, still counts towards the crop.
constexpr std::int32_t EFFECTS_MARGIN = 256;

// Tests the layer itself first, then its descendants depth first, and stops at the first match; a
// match deep inside a group therefore counts for the group.
bool any_layer_where(const doc::Layer& layer, auto&& test) {
  if (test(layer)) return true;
  if (const auto* group = layer.content.group()) {
    for (const doc::Layer& child : group->children)
      if (any_layer_where(child, test)) return true;
  }
  return false;
}

// A background is recognised by its state, not by a flag or name: the bottom layer, raster, with
// transparency and position locked, and not clipped. The emptiness test must come first because
// front() needs an element.
bool is_background(const doc::Document& d, const doc::Layer& layer) {
  return !d.layers.empty() && d.layers.front().id == layer.id && layer.content.raster() &&
         layer.locks.transparency && layer.locks.position && !layer.clipped;
}

// An empty rectangle adds nothing, wherever it lies: {0, 0, 100, 100} united with an empty one at
// (500, 500) stays as it is instead of stretching to 500.
geom::Rect unite(const geom::Rect& a, const geom::Rect& b) {
  if (b.is_empty()) return a;
  if (a.is_empty()) return b;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Margins are added in 64 bits and brought back here, so an edge near the limit stops there
// instead of wrapping: -2147483600 - 256 becomes -2147483648.
std::int32_t saturated(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Of the ids, those with no ancestor among them, in walk order; ids not in the tree are dropped.
std::vector<doc::LayerId> top_level(const std::vector<doc::Layer>& layers,
                                    const std::vector<doc::LayerId>& ids) {
  // Take group 5 holding layers 7 and 9, with layer 3 above the group: the ids {7, 3, 5} give {5,
  // 3}. Layer 7 goes along inside its group, and the order comes from the tree, not from the
  // request. The caller relies on that order to find the topmost layer at the end.
  const std::unordered_set<doc::LayerId> wanted(ids.begin(), ids.end());
  std::vector<doc::LayerId> out;
  auto visit = [&](auto&& self, const std::vector<doc::Layer>& list) -> void {
    for (const doc::Layer& layer : list) {
      if (wanted.contains(layer.id)) {
        if (std::ranges::find(out, layer.id) == out.end()) out.push_back(layer.id);
        continue;  // what lies inside goes with it
      }
      if (const auto* group = layer.content.group()) self(self, group->children);
    }
  };
  visit(visit, layers);
  return out;
}

}  // namespace

EngineResult<doc::Layer> layers_to_smart(const doc::Document& d, std::string name,
                                         std::vector<doc::Layer> layers) {
  // The size is provisional: it serves the render and is replaced by the crop's size before
  // encoding.
  doc::Document contents(name + ".ostrel", std::min(d.size.width, MAX_SIDE),
                         std::min(d.size.height, MAX_SIDE), d.mode, d.depth);
  // Resolution, profiles, global light and patterns are taken over before the render, so that the
  // layers are drawn under the settings of the document they leave.
  contents.resolution_dpi = d.resolution_dpi;
  contents.resolution_given = d.resolution_given;
  doc::give_profiles(d, contents);
  contents.global_light = d.global_light;
  contents.patterns = d.patterns;
  const auto is_smart = [](const doc::Layer& l) { return l.content.smart() != nullptr; };
  const auto shows_effects = [](const doc::Layer& l) {
    return l.effects.enabled && !l.effects.items.empty();
  };
  // Nested smart objects may be linked to files that only these blocks carry.
  if (std::ranges::any_of(layers, [&](const doc::Layer& l) { return any_layer_where(l, is_smart); }))
    contents.metadata.psd_global_blocks = d.metadata.psd_global_blocks;
  const std::int32_t margin =
      std::ranges::any_of(layers, [&](const doc::Layer& l) { return any_layer_where(l, shows_effects); })
          ? EFFECTS_MARGIN
          : 0;

  const geom::Rect canvas{0, 0, static_cast<std::int32_t>(std::min(d.size.width, MAX_SIDE)),
                          static_cast<std::int32_t>(std::min(d.size.height, MAX_SIDE))};
  geom::Rect area = canvas;
  // The area starts as the canvas and only grows, so parts hanging over the edge are kept. On a
  // canvas 100 wide, a layer spanning x -30 to 50 gives -30 to 100, and with the effects margin
  // -286 to 356.
  for (const doc::Layer& l : layers) area = unite(area, subtree_bounds(l, canvas));
  area = {saturated(std::int64_t{area.x0} - margin), saturated(std::int64_t{area.y0} - margin),
          saturated(std::int64_t{area.x1} + margin), saturated(std::int64_t{area.y1} + margin)};

  // The parameter is spent from here on; the bounds and the searches above had to read it first.
  contents.layers = std::move(layers);
  const color::PixelFormat format = target_format(d);
  // Rendered once: these pixels are the smart object's first rendering and its decoded source.
  auto rendered = compose::composite_to_surface(contents, area, format, std::nullopt);
  if (!rendered) return fail(EngineError::failed(rendered.error().message()));
  // With no visible pixels there would be a contents document of size zero, so the conversion ends
  // with an error before anything is encoded.
  const geom::Rect crop = rendered->content_bounds();
  if (crop.is_empty()) return fail(EngineError::failed("the layer is empty, so there is nothing to convert"));
  // Cuts to the crop without moving anything: these pixels stay in document coordinates, as the
  // layer's cache needs them.
  raster::Surface shown = rendered->translated(0, 0, crop);
  *rendered = raster::Surface(format);  // the render is not needed past the crop
  shown.prune();

  // Moves the crop's top left corner to the contents' origin: with crop.x0 = -30 each layer shifts
  // by +30, and the transform below brings the result back by -30. Shift and size must both be set
  // before encoding, since the bytes record them.
  for (doc::Layer& l : contents.layers) shift_layer(l, -crop.x0, -crop.y0);
  contents.size = {static_cast<std::uint32_t>(crop.width()), static_cast<std::uint32_t>(crop.height())};
  auto encoded = encode_source(contents);
  if (!encoded) return fail(std::move(encoded.error()));
  const doc::SharedBytes bytes = doc::share_bytes(std::move(*encoded));
  // Stores the render as the decoded image of these bytes, moved to the contents' origin. Key,
  // format and sample space must agree with those of a later lookup for it to be found.
  cache_put(
      source_image_key(*bytes, format, doc::sample_space(d)),
      std::make_shared<const raster::Surface>(shown.translated(-crop.x0, -crop.y0, crop)),
      geom::Rect{0, 0, static_cast<std::int32_t>(crop.width()), static_cast<std::int32_t>(crop.height())});

  doc::SmartObject smart;
  // A new id, so the object starts as the only instance of its contents; write-back finds
  // instances by this number.
  smart.contents_id = doc::draw_id();
  smart.source = doc::SmartSource::Embedded{std::string(contents.name), bytes};
  // No scaling, only an offset: for a crop starting at (40, 25), contents pixel (0, 0) lands on
  // document pixel (40, 25).
  smart.transform.m = {1, 0, 0, 1, static_cast<double>(crop.x0), static_cast<double>(crop.y0)};
  smart.cache = std::move(shown);
  return doc::Layer(std::move(name), doc::LayerContent(std::move(smart)));
}

// Splits the layer's properties between inside and outside so that none applies twice: an opacity
// of 0.5 left on both would show as 0.25. The source layer is only read, and the work is done on a
// copy.
EngineResult<doc::Layer> layer_to_smart(const doc::Document& d, const doc::Layer& layer) {
  const bool background = is_background(d, layer);
  doc::Layer inner = layer;
  inner.visible = true;
  inner.opacity = 1;
  inner.locks = {};
  inner.clipped = false;
  // A pass-through group keeps its mode, since isolating it could change how its children blend
  // with one another; other layers become Normal inside, and their mode goes to the smart object.
  if (!(inner.content.group() && inner.blend == color::blend::BlendMode::PassThrough))
    inner.blend = color::blend::BlendMode::Normal;
  if (background) inner.name = "Layer 0";
  std::vector<doc::Layer> list;
  list.push_back(std::move(inner));
  // Takes the original name, so a background called "Background" gives contents named
  // "Background.ostrel" that hold a layer named "Layer 0".
  auto made = layers_to_smart(d, std::string(layer.name), std::move(list));
  if (!made) return made;
  made->visible = layer.visible;
  made->opacity = layer.opacity;
  // Pass-through belongs to groups, and the result is not one.
  made->blend =
      layer.blend == color::blend::BlendMode::PassThrough ? color::blend::BlendMode::Normal : layer.blend;
  made->clipped = layer.clipped;
  made->label = layer.label;
  // A former background becomes an ordinary layer: it is renamed, and its transparency and
  // position locks are not carried over.
  if (background) {
    made->name = "Layer 0";
  } else {
    made->locks = layer.locks;
  }
  return made;
}

EngineResult<Value> convert(Session& session, const Value& params) {
  std::vector<doc::LayerId> wanted;
  const Value* named = engine::params::member(params, "layer");
  // A non-negative integer in `layer` wins over the selection; a missing, negative or non-integer
  // value falls back to the selected layers.
  if (named &&
      (named->is_number_unsigned() || (named->is_number_integer() && named->get<std::int64_t>() >= 0))) {
    wanted.push_back(doc::LayerId{named->get<std::uint64_t>()});
  } else if (const engine::DocState* state = session.active_doc()) {
    wanted = state->selected_layers();
  }
  if (!session.active_doc()) return fail(EngineError::no_document());

  doc::LayerId made_id;
  auto done = session.edit("Convert to Smart Object",
                           [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
                             const std::vector<doc::LayerId> tops = top_level(d.layers, wanted);
                             if (tops.empty()) return fail(EngineError::failed("no layer selected"));
                             // The list follows the tree from the bottom up, so the last entry is
                             // the topmost layer. It fixes where the smart object goes and, when
                             // several layers are converted, its name.
                             const doc::LayerId anchor = tops.back();
                             const doc::Layer* top = d.layer(anchor);
                             if (!top) return fail(EngineError::no_such_layer(anchor));
                             EngineResult<doc::Layer> made = [&]() -> EngineResult<doc::Layer> {
                               // A single layer hands its opacity, blending and clipping to the
                               // smart object; several layers keep their own inside it.
                               if (tops.size() == 1) return layer_to_smart(d, *top);
                               std::vector<doc::Layer> copies;
                               for (const doc::LayerId id : tops) {
                                 const doc::Layer* l = d.layer(id);
                                 if (!l) return fail(EngineError::no_such_layer(id));
                                 copies.push_back(*l);
                               }
                               return layers_to_smart(d, std::string(top->name), std::move(copies));
                             }();
                             if (!made) return fail(std::move(made.error()));
                             // The insertion needs the anchor still in the tree, so it comes
                             // before the removals.
                             made_id = d.insert_above(anchor, std::move(*made));
                             // No id here lies inside another, so removing a group cannot take
                             // away a layer whose turn is still to come.
                             for (const doc::LayerId id : tops) {
                               if (!d.remove(id)) return fail(EngineError::no_such_layer(id));
                             }
                             active = made_id;
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  if (engine::DocState* state = session.active_doc()) {
    // The previous selection named layers that are now gone. It is replaced and passed through
    // fix_selection before the history records it.
    state->selected = {made_id};
    state->active = made_id;
    state->anchor = made_id;
    engine::fix_selection(*state);
    state->history.set_current_selection(ops::LayerSelection{state->active, state->selected});
  }
  return Value{{"layer", made_id.value}};
}

EngineResult<Value> via_copy(Session& session, const Value& params) {
  auto target = engine::params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  doc::LayerId copy_id;
  auto done =
      session.edit("New Smart Object via Copy",
                   [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
                     const doc::Layer* original = d.layer(*target);
                     if (!original) return fail(EngineError::no_such_layer(*target));
                     doc::Layer copy = *original;
                     // The copy still carries the original's layer ids and needs its own before it
                     // enters the same document.
                     copy.reassign_ids();
                     copy.name = d.copy_name(original->name.str());
                     doc::SmartObject* smart = copy.content.smart();
                     if (!smart) return fail(EngineError::failed("the layer is not a smart object"));
                     // From now on it answers for itself: no shared-source edit reaches it.
                     smart->contents_id = doc::draw_id();
                     // When the bytes can be had they are embedded in the copy, even if the
                     // original was linked. When they cannot, the source stays as it was and the
                     // copy is still made. A name that was not already an embedded one is cut to
                     // its last component.
                     if (auto c = source_bytes(d.metadata, smart->source)) {
                       std::string name =
                           smart->source.embedded() ? std::move(c->file_name) : safe_file_name(c->file_name);
                       smart->source = doc::SmartSource::Embedded{std::move(name), std::move(c->bytes)};
                     }
                     detach_psd(copy);
                     copy_id = d.insert_above(*target, std::move(copy));
                     active = copy_id;
                     return {};
                   });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", copy_id.value}};
}

}  // namespace ostrel::cmds::smart_cmds

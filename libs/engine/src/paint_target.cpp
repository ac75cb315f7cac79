/*
 * Decides which surface an edit reads or writes: a layer's pixels, its mask, an alpha channel or
 * the Quick Mask. The has_ functions judge from the session whether there is something to work on,
 * and give a reason when there isn't. The surface functions take a document and a command's params
 * instead, and try the channels first, then the layer. Writes to a layer must pass its locks,
 * while reads ignore them.
 */
#include "ostrel/engine/paint_target.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/profile_conversion.hpp"

namespace ostrel::engine::paint_target {
namespace {

using base::json::Value;
using doc::LayerKind;

// A Quick Mask or alpha channel that the Channels panel targets takes the paint instead of a layer.
bool channel_targeted(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return false;
  const doc::Document& document = state->document();
  const channel_view::ChannelTarget& target = state->view.target;
  // The Quick Mask is what the composite view targets while the document has one.
  if (target.kind == channel_view::ChannelTargetKind::Composite && document.quick_mask) return true;
  // The index may be out of range: with two channels, index 2 counts as no channel target and the
  // layer is used.
  return target.kind == channel_view::ChannelTargetKind::Alpha && target.index < document.channels.size();
}

// The active layer itself, or the reason there is none.
std::expected<const doc::Layer*, std::string> active_layer(const Session& session) {
  auto id = active_layer_of(session);
  if (!id) return std::unexpected(std::move(id.error()));
  // active_doc() is used unchecked, so active_layer_of must fail when no document is open. Callers
  // also dereference the layer at once, so the id has to be one the document holds.
  return session.active_doc()->document().layer(*id);
}

EngineError locked(const doc::Layer& layer) {
  return EngineError::failed(
      fmt::format("Could not complete your request because the layer \"{}\" is locked", layer.name));
}

}  // namespace

// "a Type", "an Adjustment": the words a reason uses for a layer's kind.
std::string kind_phrase(LayerKind kind) {
  switch (kind) {
    case LayerKind::Raster:
      return "a Pixel";
    case LayerKind::Group:
      return "a Group";
    case LayerKind::Adjustment:
      return "an Adjustment";
    case LayerKind::Fill:
      return "a Fill";
    case LayerKind::Text:
      return "a Type";
    case LayerKind::Shape:
      return "a Shape";
    case LayerKind::Smart:
      return "a Smart Object";
  }
  return "a Pixel";
}

std::expected<void, std::string> has_paintable(const Session& session) {
  if (channel_targeted(session)) return {};
  auto layer = active_layer(session);
  if (!layer) return std::unexpected(std::move(layer.error()));
  // A mask makes any kind of layer paintable: a Type layer with one passes, and without one it is
  // refused as "a Type layer without a mask".
  if ((*layer)->content.kind() == LayerKind::Raster || (*layer)->mask) return {};
  return std::unexpected(
      fmt::format("active layer is {} layer without a mask", kind_phrase((*layer)->content.kind())));
}

std::expected<void, std::string> has_pixel_or_channel(const Session& session) {
  if (channel_targeted(session)) return {};
  auto layer = active_layer(session);
  if (!layer) return std::unexpected(std::move(layer.error()));
  // A mask doesn't help here, unlike in has_paintable.
  if ((*layer)->content.kind() == LayerKind::Raster) return {};
  return std::unexpected(
      fmt::format("active layer is {} layer, not a pixel layer", kind_phrase((*layer)->content.kind())));
}

std::expected<void, std::string> has_filterable(const Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document open"));
  if (channel_targeted(session)) return {};
  auto layer = active_layer(session);
  if (!layer) return std::unexpected(std::move(layer.error()));
  if ((*layer)->content.raster()) return {};
  // A smart object qualifies only once it has a cache; without one it is refused like other layers
  // that have no pixels.
  if (const doc::SmartObject* smart = (*layer)->content.smart(); smart && smart->cache) return {};
  return std::unexpected(fmt::format("filters need a pixel layer (active layer is {} layer)",
                                     kind_phrase((*layer)->content.kind())));
}

EngineResult<void> check_pixels_unlocked(const doc::Document& document, doc::LayerId id) {
  const doc::Layer* layer = document.layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  if (document.effective_locks(id).pixels_locked()) return fail(locked(*layer));
  return {};
}

EngineResult<raster::Surface*> paint_surface(doc::Document& document, doc::LayerId id, const Value& params) {
  doc::Layer* layer = document.layer_mut(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  const doc::Locks locks = document.effective_locks(id);
  // Only the exact text "mask" picks the mask; with no "target", or with another value, the pixels
  // are meant. Channel targets have to be sorted out beforehand, as target_surface does.
  const bool mask_target = engine::params::has(params, "target") && *engine::params::member(params, "target") == "mask";
  if (mask_target) {
    // Painting a mask changes no pixel of the layer: only the lock of everything stops it.
    if (locks.all) return fail(locked(*layer));
    if (!layer->mask) return fail(EngineError::failed("layer has no mask"));
    return &layer->mask->surface;
  }
  if (locks.pixels_locked()) return fail(locked(*layer));
  raster::Surface* pixels = layer->content.raster();
  if (!pixels) return fail(EngineError::failed("not a pixel layer"));
  return pixels;
}

namespace {

// The Quick Mask or alpha channel a target names, or why it cannot be had; null for the layer's
// own surfaces. Doc is the document, const or not.
template <class Doc, class Out = decltype(&std::declval<Doc&>().channels[0].surface)>
EngineResult<Out> channel_of(Doc& document, const channel_view::EditTarget& target) {
  using Kind = channel_view::EditTarget::Kind;
  // Out follows Doc: a const document gives a pointer to a const surface, so reading and writing
  // share this code. The index is checked before use: with two channels, channel 2 fails as "no
  // alpha channel 2 (document has 2)".
  if (target.kind == Kind::Alpha) {
    if (target.channel >= document.channels.size()) {
      return fail(EngineError::failed(
          fmt::format("no alpha channel {} (document has {})", target.channel, document.channels.size())));
    }
    return &document.channels[target.channel].surface;
  }
  if (target.kind == Kind::QuickMask) {
    if (!document.quick_mask) return fail(EngineError::failed("not in Quick Mask mode"));
    return &document.quick_mask->surface;
  }
  // Null inside a success tells the caller to go on to the layer, so callers test the result first
  // and the pointer second.
  return Out{nullptr};
}

}  // namespace

EngineResult<WriteTarget> target_surface(doc::Document& document, std::optional<doc::LayerId> layer,
                                         const Value& params) {
  const channel_view::EditTarget target = channel_view::target_of(params);
  auto channel = channel_of(document, target);
  if (!channel) return fail(std::move(channel.error()));
  // A channel needs no active layer and no lock check, and the flag is false because a layer's
  // transparency lock has no bearing on it.
  if (*channel) return WriteTarget{*channel, false};
  if (!layer) return fail(EngineError::failed("no active layer"));
  // paint_surface reads the same "target": only "mask" leaves the pixels.
  auto surface = paint_surface(document, *layer, params);
  if (!surface) return fail(std::move(surface.error()));
  const bool pixels = target.kind == channel_view::EditTarget::Kind::Pixels;
  // The flag is set only for the pixels of a layer whose transparency is locked; a mask on the
  // same layer gets false.
  return WriteTarget{*surface, pixels && document.effective_locks(*layer).transparency};
}

EngineResult<const raster::Surface*> read_target_surface(const doc::Document& document,
                                                         std::optional<doc::LayerId> layer, const Value& params) {
  using Kind = channel_view::EditTarget::Kind;
  const channel_view::EditTarget target = channel_view::target_of(params);
  auto channel = channel_of(document, target);
  if (!channel) return fail(std::move(channel.error()));
  if (*channel) return *channel;
  if (!layer) return fail(EngineError::failed("no active layer"));
  const doc::Layer* l = document.layer(*layer);
  if (target.kind == Kind::Mask) {
    if (!l || !l->mask) return fail(EngineError::no_such_layer(*layer));
    return &l->mask->surface;
  }
  const raster::Surface* pixels = l ? l->surface() : nullptr;
  if (!pixels) return fail(EngineError::no_such_layer(*layer));
  return pixels;
}

EngineResult<raster::Surface> read_state_target(const doc::Document& state, const doc::Document& current,
                                                std::optional<doc::LayerId> layer, const Value& params,
                                                const CarryOptions& carry) {
  auto surface = read_target_surface(state, layer, params);
  // Whatever the cause, the caller gets this one message, since the lookup failed in the history
  // state and not in the current document.
  if (!surface)
    return fail(EngineError::failed("the target did not exist (as pixels, a mask or a channel) in that history state"));
  // A mask or channel is returned as a plain copy of the state's surface; only pixels go through
  // carry_between, from the state to the current document.
  if (channel_view::target_of(params).kind != channel_view::EditTarget::Kind::Pixels) return **surface;
  return carry_between(**surface, state, current, carry);
}

EngineResult<raster::Surface*> channel_surface_for_filter(doc::Document& document, std::optional<doc::LayerId> layer,
                                                          const Value& params) {
  // Null here is a success: the target is the layer's pixels, which the caller must handle itself.
  if (channel_view::target_of(params).kind == channel_view::EditTarget::Kind::Pixels) return nullptr;
  auto target = target_surface(document, layer, params);
  if (!target) return fail(std::move(target.error()));
  raster::Surface& surface = *target->surface;
  // The missing tiles inside the canvas become one shared tile of the default pixel: the kernel sees
  // every position, and the stored tiles stay shared with the history until the filter replaces them.
  const geom::Rect canvas = doc::canvas_of(document);
  std::shared_ptr<raster::Tile> blank;
  for (const geom::TileCoord coord : canvas.tiles()) {
    // Stored tiles are left as they are. With four canvas tiles and one stored, the other three
    // all get the same blank tile, made at the first gap; a full surface makes none.
    if (surface.tiles().contains(coord)) continue;
    if (!blank) blank = surface.solid_tile(surface.default_pixel());
    surface.put_tiles(raster::TileEntry{coord, blank});
  }
  return &surface;
}

std::optional<Value> targeted_channel(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return std::nullopt;
  const doc::Document& document = state->document();
  const channel_view::ChannelTarget& target = state->view.target;
  // Follows the same cases as channel_targeted, so a value comes back exactly when that returns
  // true; keep the two in step.
  if (target.kind == channel_view::ChannelTargetKind::Composite) {
    if (!document.quick_mask) return std::nullopt;
    return Value{{"target", "quickMask"}};
  }
  // For channel 0 this gives {"target":{"channel":0}}; an index past the last channel falls
  // through to nothing.
  if (target.kind == channel_view::ChannelTargetKind::Alpha && target.index < document.channels.size())
    return Value{{"target", Value{{"channel", target.index}}}};
  return std::nullopt;
}

}  // namespace ostrel::engine::paint_target

#include "ostrel/engine/paint_target.hpp"

#include <fmt/format.h>

#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine::paint_target {
namespace {

using base::json::Value;
using doc::LayerKind;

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

// A Quick Mask or alpha channel that the Channels panel targets takes the paint instead of a layer.
bool channel_targeted(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return false;
  const doc::Document& document = state->document();
  const channel_view::ChannelTarget& target = state->view.target;
  // The Quick Mask is what the composite view targets while the document has one.
  if (target.kind == channel_view::ChannelTargetKind::Composite && document.quick_mask) return true;
  return target.kind == channel_view::ChannelTargetKind::Alpha && target.index < document.channels.size();
}

// The active layer itself, or the reason there is none.
std::expected<const doc::Layer*, std::string> active_layer(const Session& session) {
  auto id = active_layer_of(session);
  if (!id) return std::unexpected(std::move(id.error()));
  return session.active_doc()->document().layer(*id);
}

EngineError locked(const doc::Layer& layer) {
  return EngineError::failed(
      fmt::format("Could not complete your request because the layer \"{}\" is locked", layer.name));
}

}  // namespace

std::expected<void, std::string> has_paintable(const Session& session) {
  if (channel_targeted(session)) return {};
  auto layer = active_layer(session);
  if (!layer) return std::unexpected(std::move(layer.error()));
  if ((*layer)->content.kind() == LayerKind::Raster || (*layer)->mask) return {};
  return std::unexpected(
      fmt::format("active layer is {} layer without a mask", kind_phrase((*layer)->content.kind())));
}

std::expected<void, std::string> has_pixel_or_channel(const Session& session) {
  if (channel_targeted(session)) return {};
  auto layer = active_layer(session);
  if (!layer) return std::unexpected(std::move(layer.error()));
  if ((*layer)->content.kind() == LayerKind::Raster) return {};
  return std::unexpected(
      fmt::format("active layer is {} layer, not a pixel layer", kind_phrase((*layer)->content.kind())));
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
  const bool mask_target = params.is_object() && params.contains("target") && params["target"] == "mask";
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

}  // namespace ostrel::engine::paint_target

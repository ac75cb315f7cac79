#include "fill_clear_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::fill_clear_cmds {

using namespace engine;

namespace {

using base::json::Value;
using geom::Rect;

Rect canvas_of(const doc::Document& document) {
  constexpr std::uint32_t MAX = 2147483647;
  return Rect{0, 0, static_cast<std::int32_t>(std::min(document.size.width, MAX)),
              static_cast<std::int32_t>(std::min(document.size.height, MAX))};
}

// The Quick Mask or alpha channel the Channels panel targets, as the surface of the document.
raster::Surface* targeted_channel(doc::Document& document, const channel_view::ChannelTarget& target) {
  using channel_view::ChannelTargetKind;
  if (target.kind == ChannelTargetKind::Composite && document.quick_mask)
    return &document.quick_mask->surface;
  if (target.kind == ChannelTargetKind::Alpha && target.index < document.channels.size())
    return &document.channels[target.index].surface;
  return nullptr;
}

// Clears the area of a layer: the Background takes the background colour, other layers lose pixels.
EngineResult<void> clear_area(doc::Document& document, doc::LayerId layer, const Rect& area,
                              const raster::Surface* mask, const pixels::Rgba& color) {
  auto surface = paint_target::paint_surface(document, layer, Value());
  if (!surface) return fail(std::move(surface.error()));
  if (background::is_background(document, layer)) {
    return pixels::try_fill_surface(**surface, area, {color[0], color[1], color[2], 1.0f}, mask,
                                    pixels::cmyk_space_of(document));
  }
  return pixels::try_clear_surface(**surface, area, mask);
}

EngineResult<Value> clear(Session& session, const Value& params) {
  const pixels::Rgba color = session.tools.background;
  DocState* state = session.active_doc();
  const channel_view::ChannelTarget target = state ? state->view.target : channel_view::ChannelTarget{};
  const bool channel = state && (target.kind == channel_view::ChannelTargetKind::Alpha
                                     ? target.index < state->document().channels.size()
                                     : target.kind == channel_view::ChannelTargetKind::Composite &&
                                           state->document().quick_mask.has_value());
  if (channel) {
    auto done = session.edit(
        "Clear", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
          const Rect canvas = canvas_of(document);
          const raster::Surface* selection = document.selection ? &*document.selection : nullptr;
          const Rect area = selection ? selection->content_bounds().intersect(canvas) : canvas;
          if (area.is_empty()) return {};
          raster::Surface* surface = targeted_channel(document, target);
          if (!surface) return {};
          // A copy of the weights: the selection and the channel are members of the same document.
          const std::optional<raster::Surface> weights = document.selection;
          return pixels::try_fill_surface(*surface, area, {color[0], color[1], color[2], 1.0f},
                                          weights ? &*weights : nullptr);
        });
    if (!done) return fail(std::move(done.error()));
    return Value();
  }
  auto layer = params::layer_param(session, params);
  if (!layer) return fail(std::move(layer.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  if (target.kind == channel_view::ChannelTargetKind::Color) {
    return fail(EngineError::failed("clearing a single colour channel is not available in this build"));
  }
  auto done =
      session.edit("Clear", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        const std::optional<raster::Surface> selection = document.selection;
        const Rect area = selection ? selection->content_bounds() : canvas_of(document);
        return clear_area(document, *layer, area, selection ? &*selection : nullptr, color);
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace

void install(engine::Installer& in) {
  in.bind("edit.clear", paint_target::has_pixel_or_channel, clear);
}

}  // namespace ostrel::cmds::fill_clear_cmds

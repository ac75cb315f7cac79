#include "fill_clear_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "ostrel/base/json.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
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

// Selection weights over the region, 1 where nothing is selected-out: no selection selects all.
EngineResult<std::vector<float>> weights_over(const std::optional<raster::Surface>& selection, const Rect& region) {
  if (!selection) {
    return allocation::filled(static_cast<std::size_t>(region.width()) * static_cast<std::size_t>(region.height()),
                              1.0f, "clearing a channel selection");
  }
  return allocation::read_region(*selection, region, "clearing a channel selection");
}

}  // namespace

EngineResult<void> clear_color_channel(doc::Document& document, doc::LayerId layer, std::size_t channel,
                                       const std::array<float, 3>& color) {
  const Rect canvas = canvas_of(document);
  const std::optional<raster::Surface> selection = document.selection;
  const Rect region = selection ? selection->content_bounds().intersect(canvas) : canvas;
  if (region.is_empty()) return {};
  auto surface = paint_target::paint_surface(document, layer, Value());
  if (!surface) return fail(std::move(surface.error()));
  raster::Surface& pixels = **surface;
  const color::PixelFormat format = pixels.format();
  // A CMYK layer takes the colour through the document's own CMYK space, as Fill does.
  const std::vector<float> target = color::convert::with_cmyk_space(
      pixels::cmyk_space_of(document), [&] { return raster::from_rgba(format, {color[0], color[1], color[2], 1.0f}); });
  if (channel >= target.size())
    return fail(EngineError::failed(fmt::format("no colour channel {} in this layer", channel)));
  auto weights = weights_over(selection, region);
  if (!weights) return fail(std::move(weights.error()));
  auto samples = allocation::read_region(pixels, region, "clearing a channel");
  if (!samples) return fail(std::move(samples.error()));
  const std::size_t stride = format.channels();
  const float t = target[channel];
  for (std::size_t k = 0; k < weights->size(); ++k) {
    float& v = (*samples)[k * stride + channel];
    v += (t - v) * std::clamp((*weights)[k], 0.0f, 1.0f);
  }
  if (auto written = pixels.try_write_region(region, *samples); !written) {
    return fail(EngineError::failed(fmt::format(
        "not enough memory for this operation ({}); the document was not changed", written.error().message())));
  }
  pixels.prune();
  return {};
}

namespace {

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
  if (const std::optional<Value> channel = paint_target::targeted_channel(session)) {
    auto done = session.edit(
        "Clear", [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
          const Rect canvas = canvas_of(document);
          const raster::Surface* selection = document.selection ? &*document.selection : nullptr;
          const Rect area = selection ? selection->content_bounds().intersect(canvas) : canvas;
          if (area.is_empty()) return {};
          auto target = paint_target::target_surface(document, active, *channel);
          if (!target) return fail(std::move(target.error()));
          // A copy of the weights: the selection and the channel are members of the same document.
          const std::optional<raster::Surface> weights = document.selection;
          return pixels::try_fill_surface(*target->surface, area, {color[0], color[1], color[2], 1.0f},
                                          weights ? &*weights : nullptr);
        });
    if (!done) return fail(std::move(done.error()));
    return Value();
  }
  auto layer = params::layer_param(session, params);
  if (!layer) return fail(std::move(layer.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  const channel_view::ChannelTarget target = session.active_doc()->view.target;
  if (target.kind == channel_view::ChannelTargetKind::Color) {
    auto done = session.edit("Clear", [&](doc::Document& document, std::optional<doc::LayerId>&) {
      return clear_color_channel(document, *layer, static_cast<std::size_t>(target.index),
                                 {color[0], color[1], color[2]});
    });
    if (!done) return fail(std::move(done.error()));
    return Value();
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

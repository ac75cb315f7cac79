// Edit > Clear and Edit > Cut of one colour channel: the fill and channel command families both
// clear a targeted colour channel, so the routine is the kit's.

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "ostrel/base/json.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine::paint_target {
namespace {

using geom::Rect;

// Selection weights over the region, 1 where nothing is selected-out: no selection selects all.
EngineResult<std::vector<float>> clear_weights(const std::optional<raster::Surface>& selection, const Rect& region) {
  if (!selection) {
    return allocation::filled(static_cast<std::size_t>(region.width()) * static_cast<std::size_t>(region.height()),
                              1.0f, "clearing a channel selection");
  }
  return allocation::read_region(*selection, region, "clearing a channel selection");
}

}  // namespace

EngineResult<void> clear_color_channel(doc::Document& document, doc::LayerId layer, std::size_t channel,
                                       const std::array<float, 3>& color) {
  const Rect canvas = doc::canvas_of(document);
  const std::optional<raster::Surface> selection = document.selection;
  const Rect region = selection ? selection->content_bounds().intersect(canvas) : canvas;
  if (region.is_empty()) return {};
  auto surface = paint_surface(document, layer, base::json::Value());
  if (!surface) return fail(std::move(surface.error()));
  raster::Surface& pixels = **surface;
  const color::PixelFormat format = pixels.format();
  // A CMYK layer takes the colour through the document's own CMYK space, as Fill does.
  const std::vector<float> target = color::convert::with_cmyk_space(
      pixels::cmyk_space_of(document), [&] { return raster::from_rgba(format, {color[0], color[1], color[2], 1.0f}); });
  if (channel >= target.size())
    return fail(EngineError::failed(fmt::format("no colour channel {} in this layer", channel)));
  auto weights = clear_weights(selection, region);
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

}  // namespace ostrel::engine::paint_target

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "align_cmds.hpp"
#include "ostrel/algo/panorama/registration.hpp"

namespace ostrel::cmds::align_cmds {

using engine::EngineError;
using engine::fail;

std::vector<doc::LayerId> pixel_layers(const engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return {};
  std::vector<doc::LayerId> ids;
  for (const doc::LayerId id : state->selected_layers()) {
    const doc::Layer* layer = state->document().layer(id);
    if (layer && layer->content.raster()) ids.push_back(id);
  }
  return ids;
}

std::expected<void, std::string> two_layers(const engine::Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document open"));
  if (pixel_layers(session).size() < 2)
    return std::unexpected(std::string("select two or more pixel layers in the Layers panel"));
  return {};
}

geom::Rect canvas_rect(const doc::Document& document) {
  constexpr std::uint32_t LIMIT = std::numeric_limits<std::int32_t>::max();
  return {0, 0, static_cast<std::int32_t>(std::min(document.size.width, LIMIT)),
          static_cast<std::int32_t>(std::min(document.size.height, LIMIT))};
}

std::optional<Alignment> register_features(std::span<const Image> images, algo::panorama::Layout layout,
                                           std::optional<std::size_t> reference, bool geometric_correction,
                                           std::optional<double> focal_mm) {
  std::vector<algo::panorama::RegisterImage> inputs;
  inputs.reserve(images.size());
  for (const Image& image : images) inputs.push_back({image.surface, image.rect});
  const auto solved = algo::panorama::register_images(inputs, layout, reference, geometric_correction, focal_mm);
  if (!solved) return std::nullopt;
  Alignment out;
  out.placements = solved->placements;
  for (const auto& e : solved->edges) out.pairs.push_back({e.i, e.j, e.inliers});
  out.reference = solved->reference;
  out.focal = solved->focal;
  out.distortion = solved->distortion;
  out.rms = solved->rms;
  out.layout = solved->layout;
  return out;
}

engine::EngineResult<raster::Surface> warp_placed(const raster::Surface& source, const geom::Rect& bounds,
                                                  const algo::panorama::Placement& placement, std::uint8_t interp,
                                                  bool mask) {
  const auto how = static_cast<algo::transform::Interp>(std::min<std::uint8_t>(interp, 2));
  auto warped = algo::panorama::warp_placed(source, bounds, placement, how, 0, 0, mask);
  if (!warped)
    return fail(EngineError::failed(fmt::format(
        "not enough memory for this operation ({}); the document was not changed", warped.error().message())));
  return std::move(*warped);
}

}  // namespace ostrel::cmds::align_cmds

/*
 * Supplies the selection, canvas, registration and warping helpers of this namespace. two_layers
 * accepts a session by counting what pixel_layers collects. register_features solves for
 * placements; placed_bytes computes the memory a placement's result takes, and warp_placed draws
 * it into a new surface. No state is kept between calls, and neither document nor source surfaces
 * are changed here.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "align_cmds.hpp"
#include "ostrel/algo/panorama/registration.hpp"
#include "ostrel/algo/warp_mesh.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/engine/allocation.hpp"

namespace ostrel::cmds::align_cmds {

using engine::EngineError;
using engine::fail;

// Ids keep the order of the selection, and auto_blend relies on it: it inserts its new layers
// above the last id. Selected ids with no layer or no raster content are dropped, so the result
// can be shorter than the selection.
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
  // Tested first because pixel_layers also returns an empty list without a document, which would
  // give the wrong message below.
  if (!session.active_doc()) return std::unexpected(std::string("no document open"));
  if (pixel_layers(session).size() < 2)
    return std::unexpected(std::string("select two or more pixel layers in the Layers panel"));
  return {};
}

geom::Rect canvas_rect(const doc::Document& document) {
  // Sizes are capped before the cast: a width of 3,000,000,000 would turn negative as int32 and
  // make the rectangle look empty, but here becomes 2147483647.
  constexpr std::uint32_t LIMIT = std::numeric_limits<std::int32_t>::max();
  return {0, 0, static_cast<std::int32_t>(std::min(document.size.width, LIMIT)),
          static_cast<std::int32_t>(std::min(document.size.height, LIMIT))};
}

std::optional<Alignment> register_features(std::span<const Image> images, algo::panorama::Layout layout,
                                           std::optional<std::size_t> reference, bool geometric_correction,
                                           std::optional<double> focal_mm) {
  std::vector<algo::panorama::RegisterImage> inputs;
  inputs.reserve(images.size());
  // One input per image, none skipped, so positions in inputs and images match.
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
  // Values above 2 are held at 2 before the cast, so 7 acts as 2.
  const auto how = static_cast<algo::transform::Interp>(std::min<std::uint8_t>(interp, 2));
  auto warped = algo::panorama::warp_placed(source, bounds, placement, how, 0, 0, mask);
  if (!warped)
    return fail(EngineError::failed(fmt::format(
        "not enough memory for this operation ({}); the document was not changed", warped.error().message())));
  // The move is needed: *warped is not a plain local name, so returning it bare would copy the
  // surface.
  return std::move(*warped);
}

namespace {

// The rectangle of whole pixels around (x0, y0)–(x1, y1), one pixel wider on each side as the warps
// draw it; far-off coordinates are held where the sides still measure, so that a runaway placement
// is weighed as huge rather than wrapped round.
constexpr double FAR = 1 << 30;
// For example (0.2, 0)–(9.5, 10) gives {-1, -1, 11, 11}. Clamping comes before the cast, since
// converting a double outside int32's range is undefined, and leaves room for the extra pixel.
geom::Rect drawn_over(double x0, double y0, double x1, double y1) {
  const auto at = [](double v) { return static_cast<std::int32_t>(std::clamp(v, -FAR, FAR)); };
  return {at(std::floor(x0)) - 1, at(std::floor(y0)) - 1, at(std::ceil(x1)) + 1, at(std::ceil(y1)) + 1};
}

}  // namespace

// Returns 0 when nothing would be drawn.
std::uint64_t placed_bytes(const raster::Surface& source, const geom::Rect& bounds,
                           const algo::panorama::Placement& placement, bool mask) {
  if (bounds.is_empty()) return 0;
  std::optional<geom::Rect> region;
  // Without distortion a homography keeps straight edges straight, so four corners bound the
  // result. Other placements can bend the edges and go through mesh_bounds.
  if (placement.projection == algo::panorama::Projection::Planar && placement.k == 0) {
    // Shifts by (-cx, -cy) before h applies: with cx = 50, x = 120 enters h as 70.
    const algo::transform::Homography centre{{1, 0, -placement.cx, 0, 1, -placement.cy, 0, 0, 1}};
    const auto corners = algo::transform::warp_corners(bounds, placement.h.mul(centre));
    // A corner past the horizon leaves the warp with nothing it can draw.
    if (!corners || !std::ranges::all_of(
                        *corners, [](geom::Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }))
      return 0;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const geom::Point& p : *corners)
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    region = drawn_over(x0, y0, x1, y1);
  } else {
    const auto forward = [&](geom::Point q) { return placement.forward(q); };
    const auto b = algo::warp::mesh_bounds(bounds, forward);
    if (!b) return 0;
    region = drawn_over((*b)[0], (*b)[1], (*b)[2], (*b)[3]);
  }
  color::PixelFormat moved = source.format();
  // Counted with alpha even when the source has none.
  moved.alpha = true;
  const std::uint64_t made = engine::allocation::surface_bytes(*region, moved);
  const std::vector<float> under = source.default_pixel();
  // A mask stored over a value of its own gets the moved pixels laid on that value as a second surface.
  const bool laid = mask && !(source.format().alpha && under.back() == 0.0f);
  // Saturating, so two huge sizes stay huge instead of wrapping to a small total.
  return laid ? base::sat_add(made, engine::allocation::surface_bytes(*region, source.format())) : made;
}

}  // namespace ostrel::cmds::align_cmds

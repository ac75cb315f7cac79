// Perspective Warp: a layer re-projected plane by plane, each source quad onto its destination quad,
// planes joined where their corners meet; a linked layer mask follows the same planes.

#include <fmt/format.h>

#include <cmath>

#include "distort_cmds.hpp"
#include "ostrel/algo/transform/selected_warp.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::distort_cmds {
namespace {

using algo::perspective::PerspectiveMap;
using algo::perspective::Plane;
using algo::transform::Interp;
using engine::EngineError;
using engine::fail;
using geom::Point;
using geom::Rect;

EngineError bad(std::string_view id, std::string_view message) {
  return engine::params::bad(id, message);
}

// Corners within 1e-9 px on both axes count as unmoved, which absorbs rounding. The comparison is
// negated so that a NaN corner counts as moved.
bool leaves_in_place(const std::vector<Plane>& planes) {
  return std::ranges::all_of(planes, [](const Plane& p) {
    for (std::size_t k = 0; k < 4; ++k) {
      if (!(std::abs(p.dst[k].x - p.src[k].x) <= 1e-9 && std::abs(p.dst[k].y - p.src[k].y) <= 1e-9))
        return false;
    }
    return true;
  });
}

// Callers pass the planes as perspective_params returned them, so with "straighten" the reply
// shows the adjusted corners, not the ones sent in.
Value planes_json(const std::vector<Plane>& planes) {
  Value out = Value::array();
  for (const Plane& p : planes) out.push_back(base::json::value_of(p));
  return out;
}

}  // namespace

// The order is fixed: read, test for finite corners, straighten, then validate. What comes back is
// therefore non-empty and accepted by PerspectiveMap::make, and perspective relies on that.
EngineResult<std::vector<Plane>> perspective_params(std::string_view id, const Value& params) {
  const Value* list = engine::params::member(params, "planes");
  if (!list) return fail(bad(id, R"(pass `planes`: [{"src":[[x,y]×4],"dst":[[x,y]×4]}])"));
  auto read = base::json::read<std::vector<Plane>>(*list);
  if (!read) {
    return fail(bad(id, fmt::format(R"(bad `planes` (each {{"src":[4×[x,y]],"dst":[4×[x,y]]}}): {})",
                                    read.error().message())));
  }
  std::vector<Plane> planes = std::move(*read);
  if (planes.empty()) return fail(bad(id, "`planes` is empty"));
  for (const Plane& p : planes) {
    for (std::size_t k = 0; k < 4; ++k) {
      if (!std::isfinite(p.src[k].x) || !std::isfinite(p.src[k].y) || !std::isfinite(p.dst[k].x) ||
          !std::isfinite(p.dst[k].y)) {
        return fail(bad(id, "plane corners must be finite"));
      }
    }
  }
  // A "straighten" that is not a string is ignored, while an unknown word is refused. It alters
  // the planes in place, so it must run before the convexity test below, which then judges the
  // corners really used.
  if (const Value* s = engine::params::member(params, "straighten"); s && s->is_string()) {
    const std::string& word = s->get_ref<const std::string&>();
    const auto mode = algo::perspective::parse_straighten(word);
    if (!mode)
      return fail(bad(id, fmt::format("unknown straighten \"{}\" (horizontal|vertical|auto)", word)));
    algo::perspective::straighten(planes, *mode);
  }
  // The map is built just to see whether it can be; callers build their own from the returned
  // planes.
  if (!PerspectiveMap::make(planes)) {
    return fail(bad(
        id,
        "a plane is degenerate or twisted (its corners must form a convex quad, clockwise from top-left)"));
  }
  return planes;
}

EngineResult<raster::Surface> perspective_surface(const raster::Surface& surface,
                                                  const std::vector<Plane>& planes, Interp interp) {
  const Rect bounds = surface.content_bounds();
  // Returning a copy here skips resampling, which would soften pixels that are not meant to move.
  // An empty surface has nothing to warp.
  if (leaves_in_place(planes) || bounds.is_empty()) return surface;
  const auto map = PerspectiveMap::make(planes);
  if (!map) return surface;
  const auto to = [&](Point p) { return map->map(p); };
  // The size is tested on the content bounds, before the renderer allocates its output.
  if (auto ok = check_mapped(bounds, to, "layer"); !ok) return fail(std::move(ok.error()));
  return algo::warp::warp_mesh_surface(surface, bounds, to, interp);
}

EngineResult<Value> perspective(engine::Session& session, std::string_view id, const Value& params) {
  auto read = perspective_params(id, params);
  if (!read) return fail(std::move(read.error()));
  auto target = layer_id(session, params);
  if (!target) return fail(std::move(target.error()));
  const std::vector<Plane> planes = std::move(*read);
  const engine::DocState* state = session.active_doc();
  const doc::Layer* layer = state ? state->document().layer(*target) : nullptr;
  // As with Liquify, planes that move nothing leave a pixel layer without a step, but a smart
  // object still gets the filter with its parameters.
  if (leaves_in_place(planes) && !(layer && layer->content.smart())) {
    return Value{{"layer", target->value}, {"changed", false}, {"planes", planes_json(planes)}};
  }
  const Interp interp = interpolation(params);
  // Dereferenced below without a test, because perspective_params has already refused planes for
  // which make gives no map.
  const auto map = PerspectiveMap::make(planes);
  const auto to = [&](Point p) { return map->map(p); };
  // With a selection, perspective_surface gets just the selected piece, so its content bounds and
  // the size limit apply to that piece and not to the whole layer.
  const PixelOp pixels = [&](const raster::Surface& surface, const raster::Surface* selection,
                             const Rect&) -> EngineResult<raster::Surface> {
    return deform_selected(surface, selection,
                           [&](const raster::Surface& s) { return perspective_surface(s, planes, interp); });
  };
  // Uses the same map as the pixels, so mask and layer stay aligned. It is resampled bilinearly
  // whatever "interpolation" says, as that parameter governs the layer's pixels alone.
  const MaskOp mask = [&](const raster::Surface& m,
                          const raster::Surface* selection) -> EngineResult<raster::Surface> {
    // Without a selection the whole mask is warped, and its size is tested separately because a
    // mask can cover a different area from the layer.
    if (!selection) {
      if (auto ok = check_mapped(m.content_bounds(), to, "layer mask"); !ok)
        return fail(std::move(ok.error()));
      return algo::warp::warp_mesh_gray(m, to, Interp::Bilinear);
    }
    // Both callbacks test the surface they are handed before warping it. Their result type carries
    // a plain string as its error, so the engine error is reduced to its message here and wrapped
    // again afterwards.
    auto moved = algo::transform::move_gray_selected(
        m, *selection,
        [&](const raster::Surface& piece, const Rect& bounds) -> algo::transform::Result<raster::Surface> {
          if (auto ok = check_mapped(bounds, to, "layer mask"); !ok)
            return std::unexpected(ok.error().message());
          return algo::warp::warp_mesh_surface(piece, bounds, to, Interp::Bilinear);
        },
        [&](const raster::Surface& whole) -> algo::transform::Result<raster::Surface> {
          if (auto ok = check_mapped(whole.content_bounds(), to, "layer mask"); !ok)
            return std::unexpected(ok.error().message());
          return algo::warp::warp_mesh_gray(whole, to, Interp::Bilinear);
        });
    if (!moved) return fail(EngineError::failed(std::move(moved.error())));
    return std::move(*moved);
  };
  // `true` turns a Background into "Layer 0" first and makes a position lock refuse the warp. The
  // lambdas capture locals by reference, which is sound as they are used within this call.
  auto done = run_on_layer(session, id, "Perspective Warp", params, true, pixels, &mask);
  if (!done) return done;
  (*done)["planes"] = planes_json(planes);
  return done;
}

}  // namespace ostrel::cmds::distort_cmds

// Puppet Warp: pins moved (and turned) across the opaque content of a layer, which follows as an
// elastic sheet; a linked layer mask follows the same mesh.

#include <fmt/format.h>

#include <cmath>
#include <memory>

#include "distort_cmds.hpp"
#include "ostrel/algo/transform/selected_warp.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::distort_cmds {
namespace {

using algo::puppet::PuppetParams;
using algo::puppet::PuppetPin;
using engine::EngineError;
using engine::fail;
using geom::Point;
using geom::Rect;

// Reads pins and options into PuppetParams, then warps a layer through two callbacks given to
// run_on_layer, one for pixels and one for the mask. The pixel callback leaves either the deformed
// mesh or an already warped mask in a shared record, and the mask callback picks up whichever is
// there, so it has to run second. With a selection only the selected part of the mask follows the
// mesh, through move_piece; without one the whole mask does. Pins that change nothing end the call
// early unless the layer is smart.
EngineError bad(std::string_view id, std::string_view message) {
  return engine::params::bad(id, message);
}

const char* const TOO_FAR =
    "the pins stretch the content too far: the result would cover more than 2^30 pixels";

// The selected part of a single-channel mask moved through the deformed mesh: what the mesh
// covered lands where the mesh took it, what it did not cover stays in place.
algo::transform::Result<raster::Surface> move_piece(const raster::Surface& piece, const Rect& bounds,
                                                    const algo::puppet::Deformed& d,
                                                    algo::transform::Interp interp) {
  std::vector<algo::warp::MeshVertex> at_rest, moved;
  for (std::size_t i = 0; i < d.mesh.vertices.size() && i < d.positions.size(); ++i) {
    // Each vertex pairs a target position with the place in the piece it samples: at rest the two
    // are equal, while for the moved mesh the target is the deformed position.
    at_rest.push_back({d.mesh.vertices[i], d.mesh.vertices[i]});
    moved.push_back({d.positions[i], d.mesh.vertices[i]});
  }
  std::vector<algo::warp::Triangle> tris;
  for (std::size_t t : d.order) tris.push_back(d.mesh.triangles[t]);
  raster::Surface out = algo::warp::warp_triangles(piece, bounds, moved, tris, interp);
  // The mesh's footprint over the piece, from an opaque stand-in so the piece's own coverage plays no
  // part.
  raster::Surface solid(piece.format());
  const std::vector<float> one(piece.format().channels(), 1.0f);
  solid.fill_rect(bounds, one);
  const raster::Surface footprint =
      algo::warp::warp_triangles(solid, bounds, at_rest, tris, algo::transform::Interp::Nearest);
  const std::vector<float> p = piece.read_region(bounds), f = footprint.read_region(bounds);
  std::vector<float> m = out.read_region(bounds);
  for (std::size_t i = 0; i < bounds.area(); ++i) {
    // What stays behind is the piece's coverage outside the mesh's footprint, so content that the
    // mesh carried away isn't also left at its old place.
    const float ra = p[2 * i + 1] * (1 - f[2 * i + 1]);
    const float ma = m[2 * i + 1];
    const float a = ma + ra * (1 - ma);
    // The moved part is laid over what stayed, in straight alpha: with ma = 0.5, ra = 0.5, a moved
    // value of 1 and a resting value of 0, a is 0.75 and the result is 0.5 / 0.75 = 0.667. Where
    // both coverages are 0 the division is skipped.
    m[2 * i] = a > 0 ? (ma * m[2 * i] + (1 - ma) * ra * p[2 * i]) / a : 0.0f;
    m[2 * i + 1] = a;
  }
  out.write_region(bounds, m);
  out.prune();
  return out;
}

}  // namespace

// Absent keys keep the defaults of PuppetParams, and so do `mode`, `density` and `expansion`
// values of the wrong type; a string that names no known mode or density, or an expansion outside
// the range, is an error.
EngineResult<PuppetParams> puppet_params(std::string_view id, const Value& params) {
  PuppetParams out;
  if (const Value* pins = engine::params::member(params, "pins")) {
    auto read = base::json::read<std::vector<PuppetPin>>(*pins);
    if (!read) {
      return fail(bad(
          id,
          fmt::format("bad `pins` (each {{\"src\":[x,y],\"dst\":[x,y],\"rotate\":deg?,\"depth\":n?}}): {}",
                      read.error().message())));
    }
    out.pins = std::move(*read);
  }
  // Checked here so that no NaN or infinity in a position or rotation reaches is_identity or the
  // deformation.
  for (const PuppetPin& p : out.pins) {
    const bool finite = std::isfinite(p.src[0]) && std::isfinite(p.src[1]) && std::isfinite(p.dst[0]) &&
                        std::isfinite(p.dst[1]) && (!p.rotate || std::isfinite(*p.rotate));
    if (!finite) return fail(bad(id, "pin coordinates must be finite"));
  }
  if (const Value* mode = engine::params::member(params, "mode"); mode && mode->is_string()) {
    const std::string& word = mode->get_ref<const std::string&>();
    const auto m = algo::puppet::parse_mode(word);
    if (!m) return fail(bad(id, fmt::format("unknown mode \"{}\" (rigid|normal|distort)", base::echoed(word))));
    out.mode = *m;
  }
  if (const Value* density = engine::params::member(params, "density"); density && density->is_string()) {
    const std::string& word = density->get_ref<const std::string&>();
    const auto d = algo::puppet::parse_density(word);
    if (!d) return fail(bad(id, fmt::format("unknown density \"{}\" (fewer|normal|more)", base::echoed(word))));
    out.density = *d;
  }
  if (const Value* e = engine::params::member(params, "expansion"); e && e->is_number()) {
    const double v = e->get<double>();
    if (!std::isfinite(v) || std::abs(v) > 200) return fail(bad(id, "`expansion` must be -200..200 px"));
    out.expansion = v;
  }
  return out;
}

// Without pins this is true, as all_of holds for an empty list. A pin counts as still when it
// stays in place and has no rotation or whole turns only: 720 gives 0, while -90 becomes 270 and
// counts as a change.
bool is_identity(const PuppetParams& params) {
  return std::ranges::all_of(params.pins, [](const PuppetPin& p) {
    if (p.dst != p.src) return false;
    if (!p.rotate) return true;
    double turn = std::fmod(*p.rotate, 360.0);
    if (turn < 0) turn += 360;
    return turn == 0;
  });
}

std::optional<raster::Surface> puppet_surface(const raster::Surface& surface, const PuppetParams& params,
                                              algo::transform::Interp interp) {
  const Rect bounds = surface.content_bounds();
  if (is_identity(params) || bounds.is_empty()) return surface;
  auto warped = algo::puppet::puppet_warp_with_mask(surface, bounds, params, interp, nullptr);
  if (!warped) return std::nullopt;
  return std::move(warped->pixels);
}

EngineResult<Value> puppet(engine::Session& session, std::string_view id, const Value& params) {
  auto read = puppet_params(id, params);
  if (!read) return fail(std::move(read.error()));
  auto target = layer_id(session, params);
  if (!target) return fail(std::move(target.error()));
  const engine::DocState* state = session.active_doc();
  const doc::Layer* layer = state ? state->document().layer(*target) : nullptr;
  const bool smart = layer && layer->content.smart();
  // A smart layer goes on even when the pins change nothing, so run_on_layer still gets the call;
  // otherwise the reply says `changed` false and no edit is made.
  if (is_identity(*read) && !smart) return Value{{"layer", target->value}, {"changed", false}};
  const algo::transform::Interp interp = interpolation(params);
  std::optional<raster::Surface> mask;
  // An unlinked mask isn't copied here, so it is never handed to the deformation.
  if (layer && layer->mask && layer->mask->linked) mask = layer->mask->surface;

  // What the pixel operation worked out, for the mask operation that follows it.
  struct Shared {
    std::optional<algo::puppet::Deformed> deformed;
    std::optional<raster::Surface> warped_mask;
  };
  // Both callbacks hold the same record through the shared pointer, while the other variables are
  // captured by reference, so the callbacks must not run after this function returns.
  const auto shared = std::make_shared<Shared>();
  const PuppetParams pins = *read;
  const PixelOp pixels = [&, shared](const raster::Surface& surface, const raster::Surface* selection,
                                     const Rect&) -> EngineResult<raster::Surface> {
    return deform_selected(
        surface, selection, [&](const raster::Surface& s) -> EngineResult<raster::Surface> {
          const Rect bounds = s.content_bounds();
          if (bounds.is_empty()) return s;
          // With a selection the mask's selected part follows the lifted piece's mesh (below); without
          // one the whole mask follows it here.
          algo::puppet::Deformed d = algo::puppet::deform(s, bounds, pins, 40);
          auto warped =
              algo::puppet::warp_deformed(s, bounds, d, interp, selection || !mask ? nullptr : &*mask);
          if (!warped) return fail(bad(id, TOO_FAR));
          if (selection && mask) shared->deformed = std::move(d);
          shared->warped_mask = std::move(warped->mask);
          return std::move(warped->pixels);
        });
  };
  const MaskOp mask_op = [&, shared](const raster::Surface& m,
                                     const raster::Surface* selection) -> EngineResult<raster::Surface> {
    if (selection && shared->deformed) {
      const algo::puppet::Deformed& d = *shared->deformed;
      auto moved = algo::transform::move_gray_selected(
          m, *selection,
          [&](const raster::Surface& piece, const Rect& bounds) {
            return move_piece(piece, bounds, d, interp);
          },
          [&](const raster::Surface& whole) -> algo::transform::Result<raster::Surface> {
            return algo::puppet::render_mask(whole, d, interp);
          });
      if (!moved) return fail(EngineError::failed(std::move(moved.error())));
      return std::move(*moved);
    }
    // std::exchange empties the field as it takes the mask, so it is handed out once; if the pixel
    // operation left nothing, the mask comes back unchanged.
    if (shared->warped_mask) return std::exchange(shared->warped_mask, std::nullopt).value();
    return m;
  };
  return run_on_layer(session, id, "Puppet Warp", params, true, pixels, &mask_op);
}

}  // namespace ostrel::cmds::distort_cmds

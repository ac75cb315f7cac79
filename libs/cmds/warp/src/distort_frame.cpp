// What the distortions share: their target layer and its locks, the Background, smart objects as
// smart filters, the selection rule, and the replay of a stored distortion on a bare surface.

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "distort_cmds.hpp"
#include "ostrel/algo/transform/selected_warp.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/layer_transform/layer_transform.hpp"

namespace ostrel::cmds::distort_cmds {
namespace {

using engine::EngineError;
using engine::fail;
using engine::Session;

// The name goes into the message, so a caller has to hold a layer that was found; run_on_layer
// looks it up first.
EngineError locked(const doc::Layer& layer) {
  return EngineError::failed(fmt::format("Could not complete your request because the layer \"{}\" is locked",
                                         std::string_view(layer.name)));
}

// No flag marks the Background: it is the bottom layer when that is raster, unclipped and locked
// in both transparency and position. Clearing those two locks is therefore enough to turn it into
// an ordinary layer, which is what run_on_layer does.
bool is_background(const doc::Document& document, doc::LayerId id) {
  if (document.layers.empty()) return false;
  const doc::Layer& bottom = document.layers.front();
  return bottom.id == id && bottom.content.raster() && bottom.locks.transparency && bottom.locks.position &&
         !bottom.clipped;
}

// "a Group" split into the article and the kind.
std::string kind_reason(std::string_view lead, const doc::Layer& layer) {
  // The phrase has to contain a blank: "a Group" gives "a" and "Group". Without one, npos + 1
  // wraps to 0 and the whole phrase would appear twice.
  const std::string words = engine::paint_target::kind_phrase(layer.content.kind());
  const std::size_t blank = words.find(' ');
  return fmt::format("{} (active layer is {} {} layer)", lead, words.substr(0, blank),
                     words.substr(blank + 1));
}

}  // namespace

algo::transform::Interp interpolation(const Value& params) {
  const Value* v = engine::params::member(params, "interpolation");
  return algo::transform::parse_interp(
      v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view("bicubic"));
}

// The size is worked out in doubles, so a huge mapping cannot wrap around and slip under the
// limit. A grid mapped to 40000 × 30000 px counts as 40002 × 30002 = 1,200,140,004 px, above 2^30,
// and is refused.
EngineResult<void> check_mapped(const geom::Rect& rect, algo::warp::PointMap map, std::string_view word) {
  const auto b = algo::warp::mesh_bounds(rect, map);
  // With no bounds to measure there is nothing to refuse here, and the caller goes on to the warp.
  if (!b) return {};
  // The renderer widens the mapped grid by a pixel on every side.
  const double w = (*b)[2] - (*b)[0] + 2, h = (*b)[3] - (*b)[1] + 2;
  // A NaN product fails this comparison too and so ends in the refusal below.
  if (w * h <= double(algo::transform::OUTPUT_LIMIT)) return {};
  return fail(EngineError::failed(
      fmt::format("not enough memory for warping pixels (the warped {} would be {} x {} px, more than the {} "
                  "px limit); the "
                  "document was not changed",
                  word, base::format_number(w), base::format_number(h), algo::transform::OUTPUT_LIMIT)));
}

// Each node is charged for a displacement vector and one float. Both liquify and apply_to_surface
// ask here before they build the field, because from_strokes is what allocates it.
EngineResult<void> admit_field(const geom::Rect& canvas, double mesh_size) {
  const std::uint64_t nodes = algo::liquify::LiquifyField::node_count(canvas, mesh_size);
  const std::uint64_t per_node = sizeof(algo::liquify::Vec) + sizeof(float);
  // Dividing the maximum instead of multiplying first keeps the test itself from overflowing; a
  // wrapped product could look small enough to be admitted.
  if (nodes > std::numeric_limits<std::uint64_t>::max() / per_node) {
    return fail(engine::allocation::error("the Liquify displacement field"));
  }
  return engine::allocation::admit_bytes(nodes * per_node, "the Liquify displacement field");
}

// A "layer" that is not a non-negative integer is passed over without an error and the active
// layer is taken. The id is not looked up here: run_on_layer reports one the document lacks.
EngineResult<doc::LayerId> layer_id(const Session& session, const Value& params) {
  if (const Value* v = engine::params::member(params, "layer")) {
    if (auto id = engine::params::non_negative(*v)) return doc::LayerId{*id};
  }
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return fail(EngineError::failed("no active layer"));
  return *state->active;
}

// Bound in install as the condition of the Edit menu's ids, so it sees no parameters and judges
// the active layer even when a call names another one. A smart object passes if it has a cache.
std::expected<void, std::string> pixel_layer(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const doc::Layer* layer = state->active ? state->document().layer(*state->active) : nullptr;
  if (!layer) return std::unexpected(std::string("no active layer"));
  if (layer->content.raster()) return {};
  if (const doc::SmartObject* smart = layer->content.smart(); smart && smart->cache) return {};
  return std::unexpected(kind_reason("needs a pixel layer or smart object", *layer));
}

// The condition for the smart object ids, likewise judged on the active layer alone.
std::expected<void, std::string> smart_layer(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const doc::Layer* layer = state->active ? state->document().layer(*state->active) : nullptr;
  if (!layer || !layer->content.smart())
    return std::unexpected(std::string("the active layer is not a smart object"));
  return {};
}

EngineResult<Value> run_on_layer(Session& session, std::string_view id, std::string_view label,
                                 const Value& params, bool moves_content, const PixelOp& pixels,
                                 const MaskOp* mask) {
  auto target = layer_id(session, params);
  if (!target) return fail(std::move(target.error()));
  Value stored = params;
  // The stored copy belongs to the smart filter of one particular layer, so the layer id that
  // picked the target is dropped from it.
  if (stored.is_object()) stored.erase("layer");
  // layer_id succeeds without a document when the parameters name a layer, so the document needs
  // its own test before the edit.
  if (!session.active_doc()) return fail(EngineError::no_document());
  const doc::LayerId lid = *target;
  auto done = session.edit(label, [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // This has to come before the locks are read: a Background is position-locked by definition
    // and would otherwise be refused below. Liquify passes false for `moves_content` and leaves
    // the Background as it is.
    if (moves_content && is_background(d, lid)) {
      doc::Layer& bottom = d.layers.front();
      bottom.name = "Layer 0";
      bottom.locks.transparency = false;
      bottom.locks.position = false;
    }
    doc::Layer* layer = d.layer_mut(lid);
    if (!layer) return fail(EngineError::no_such_layer(lid));
    // Locks of the enclosing groups count as well, so an unlocked layer in a locked group can
    // still be refused.
    const doc::Locks locks = layer->locks.inherit(layer_transform::group_locks(d, lid));
    const raster::Surface* selection = d.selection ? &*d.selection : nullptr;
    // No pixels are computed on this path: `pixels` and `mask` are not called, and the command id,
    // its parameters and the selection are handed on as a filter. A position lock does not stop
    // it, since only the pixel lock is tested.
    if (layer->content.smart()) {
      if (locks.pixels_locked()) return fail(locked(*layer));
      doc::SmartFilter filter;
      // apply_to_surface picks the distortion by comparing this same id, so an id renamed in
      // install must be renamed there too, or the replay yields nothing.
      filter.command = std::string(id);
      filter.params = doc::text_styles::JsonBox(stored);
      return engine::services().add_smart_filter(d, lid, filter, selection);
    }
    // The position lock matters just to distortions that move content: a position-locked layer can
    // be liquified but not perspective-warped.
    if (locks.pixels_locked() || (moves_content && locks.position)) return fail(locked(*layer));
    raster::Surface* surface = layer->content.raster();
    if (!surface)
      return fail(EngineError::failed(fmt::format("{} needs a pixel layer (rasterize it first)", label)));
    // The result is assigned after the error test, so a failed operation leaves the layer's own
    // surface untouched.
    auto changed = pixels(*surface, selection, doc::canvas_of(d));
    if (!changed) return fail(std::move(changed.error()));
    *surface = std::move(*changed);
    // A linked mask goes through the same selection as the pixels to stay aligned with them; an
    // unlinked mask stays where it is.
    if (mask && layer->mask && layer->mask->linked) {
      auto moved = (*mask)(layer->mask->surface, selection);
      if (!moved) return fail(std::move(moved.error()));
      layer->mask->surface = std::move(*moved);
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", lid.value}, {"changed", true}};
}

// `op` must return a surface that composite_over can lay on the remainder. It sees either the
// cut-out piece or the whole layer, never both, so any size check inside it measures just what it
// is given.
EngineResult<raster::Surface> deform_selected(
    const raster::Surface& surface, const raster::Surface* selection,
    const std::function<EngineResult<raster::Surface>(const raster::Surface&)>& op) {
  if (selection) {
    auto parts = algo::transform::split_selected(surface, *selection);
    if (!parts) return fail(EngineError::failed(std::move(parts.error())));
    auto& [piece, hole] = *parts;
    auto moved = op(piece);
    if (!moved) return moved;
    // The order matters: the moved piece lies on top, so where it lands on unselected pixels it
    // covers them.
    algo::transform::composite_over(hole, *moved);
    hole.prune();
    // `hole` names a part of `parts` rather than a local variable, so without the explicit move
    // the surface would be copied.
    return std::move(hole);
  }
  if (surface.format().alpha) return op(surface);
  // A warp can vacate areas of the layer, and without an alpha channel these could not become
  // transparent.
  color::PixelFormat f = surface.format();
  f.alpha = true;
  auto converted = surface.try_convert(f);
  if (!converted) return fail(EngineError::failed(algo::transform::out_of_memory(converted.error())));
  return op(*converted);
}

// Parameters are read and checked again by the same functions the commands use, so a stored record
// that no longer passes gives no surface instead of a partial result. No selection takes part
// here.
std::optional<raster::Surface> apply_to_surface(std::string_view id, const Value& params,
                                                const raster::Surface& surface, const geom::Rect& canvas) {
  if (id == "filter.liquify") {
    // Without a stored "meshSize" the node spacing follows the canvas passed in, so a replay on a
    // canvas of another size can use a different spacing.
    auto read = liquify_params(id, params, canvas);
    if (!read) return std::nullopt;
    if (!admit_field(canvas, read->mesh_size)) return std::nullopt;
    const auto field = algo::liquify::LiquifyField::from_strokes(canvas, read->strokes, read->mesh_size);
    return algo::liquify::apply_liquify(surface, field);
  }
  if (id == "edit.puppetWarp" || id == "layer.smartObjects.puppetWarp") {
    auto read = puppet_params(id, params);
    if (!read) return std::nullopt;
    auto warped = puppet_surface(surface, *read, interpolation(params));
    // A puppet result that would be too large falls back to the unwarped surface, while the
    // perspective branch below returns nothing when its warp is refused.
    return warped ? std::move(*warped) : surface;
  }
  if (id == "edit.perspectiveWarp" || id == "layer.smartObjects.perspectiveWarp") {
    auto read = perspective_params(id, params);
    if (!read) return std::nullopt;
    auto warped = perspective_surface(surface, *read, interpolation(params));
    if (!warped) return std::nullopt;
    return std::move(*warped);
  }
  return std::nullopt;
}

}  // namespace ostrel::cmds::distort_cmds

// Warp: one layer bent through an envelope warp, whatever it holds, as one history step.

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "distort_cmds.hpp"
#include "ostrel/algo/transform/selected_warp.hpp"
#include "ostrel/algo/warp_mesh.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/text/json.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/geom/json.hpp"
#include "ostrel/geom/warp_params.hpp"
#include "ostrel/layer_transform/layer_transform.hpp"
#include "ostrel/vector/vector_transform.hpp"
#include "warp_cmds.hpp"

namespace ostrel::cmds::warp_cmds {
namespace {

using algo::transform::Homography;
using algo::transform::Interp;
using engine::EngineError;
using engine::fail;
using engine::Session;
using geom::Point;
using geom::Rect;

// Largest width or height of the box that apply accepts: a side of exactly 100000 passes, 100001
// is refused.
constexpr std::int32_t MAX_SIDE = 100000;
// The box's content is cleared and replaced by its warped image: where the warp keeps a side of the
// box in place, that image must reach the side, or the cleared box shows through along the frame.
constexpr auto HOLD = algo::warp::Edges::HoldStill;

EngineError bad(std::string_view id, std::string_view message) {
  return engine::params::bad(id, message);
}

EngineError locked(const doc::Layer& layer) {
  return EngineError::failed(fmt::format("layer \"{}\" is locked", std::string_view(layer.name)));
}

// A "rect" element: integers kept (saturating), other numbers rounded half away from zero, anything
// else 0.
std::int32_t rect_element(const Value& v) {
  // Integers are tested first because is_number holds for them too. The unsigned read has its own
  // branch because a value above the signed 64-bit maximum would not survive a signed read. For
  // example 3000000000 becomes 2147483647, 10.5 becomes 11 and -2.5 becomes -3.
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) return base::clamp_cast<std::int32_t>(v.get<std::uint64_t>());
    return base::clamp_cast<std::int32_t>(v.get<std::int64_t>());
  }
  if (v.is_number()) return base::saturating_cast<std::int32_t>(std::round(v.get<double>()));
  return 0;
}

// NaN and both infinities give 0, so an infinite input does not turn into a full 100. Finite
// values are clamped, so 150 becomes 100. The finiteness test is needed because NaN would pass
// through clamp unchanged.
double percent(double v) {
  return std::isfinite(v) ? std::clamp(v, -100.0, 100.0) : 0.0;
}

// The Warp Text a warp gives a type layer; none for no style or an undistorted mesh.
EngineResult<std::optional<doc::text::TextWarp>> text_warp_of(std::string_view id, const geom::Warp& warp) {
  // An empty optional is a successful result meaning that the type layer should carry no warp. It
  // differs from the error below, and apply stores it to remove an existing warp.
  if (warp.style == geom::WarpStyle::None) return std::optional<doc::text::TextWarp>();
  if (warp.style == geom::WarpStyle::Custom) {
    if (warp.is_identity()) return std::optional<doc::text::TextWarp>();
    return fail(
        bad(id, "type can only take a warp style (arc, flag, …); a custom mesh needs rasterized type"));
  }
  doc::text::TextWarp t;
  // Type keeps the style as a keyword with three percentages and a direction. No mesh or box is
  // stored with it, which is why a custom mesh cannot be expressed here.
  t.style = std::string(geom::warp_style_keyword(warp.style));
  t.value = static_cast<float>(percent(warp.bend));
  t.horizontal_distortion = static_cast<float>(percent(warp.h_distort));
  t.vertical_distortion = static_cast<float>(percent(warp.v_distort));
  // The two records state the direction with opposite flags, hence the negation.
  t.horizontal = !warp.vertical;
  return std::optional(t);
}

Value text_warp_json(const std::optional<doc::text::TextWarp>& t) {
  return t ? base::json::value_of(*t) : Value();
}

// Recognizes the background by its state, as no flag marks it: the first layer in the list,
// holding pixels, with both transparency and position locked, and not clipped. apply turns such a
// layer into an ordinary one before warping it.
bool is_background(const doc::Document& document, doc::LayerId id) {
  if (document.layers.empty()) return false;
  const doc::Layer& bottom = document.layers.front();
  return bottom.id == id && bottom.content.raster() && bottom.locks.transparency && bottom.locks.position &&
         !bottom.clipped;
}

// The pixels inside the box cleared to transparent, in a copy with alpha.
raster::Surface cleared(const raster::Surface& surface, const Rect& box) {
  color::PixelFormat f = surface.format();
  raster::Surface out = surface;
  // A format without alpha cannot hold transparent pixels, so the copy is converted first. f is
  // updated along with it, so the zero vector below has the channel count of the converted
  // surface.
  if (!f.alpha) {
    f.alpha = true;
    out = surface.convert(f);
  }
  // Only the part of the box that overlaps existing content is filled. A box lying wholly outside
  // the content leaves the copy as it is.
  const Rect hole = box.intersect(out.content_bounds());
  if (!hole.is_empty()) {
    const std::vector<float> zero(f.channels(), 0.0f);
    out.fill_rect(hole, zero);
  }
  return out;
}

// On failure this returns a default Homography and sets ok to false, so the caller must test ok
// before using the result.
Homography inverse_or_fail(const Homography& h, bool& ok) {
  const auto inv = h.inverse();
  ok = inv.has_value();
  return inv.value_or(Homography{});
}

// The custom mesh re-based so that its knots read as fractions of the contents' frame.
std::optional<geom::Warp> rebased(const geom::BezierMesh& mesh, const geom::WarpBounds& box,
                                  const Rect& frame) {
  // The new bounds are the union of the warp's box and the contents' frame. The mesh then needs
  // extra patches wherever the union reaches past the frame. Every failure returns nullopt, and
  // warp_smart then keeps the mesh it already had.
  const double fx0 = frame.x0, fy0 = frame.y0, fx1 = frame.x1, fy1 = frame.y1;
  const double ux0 = std::min(box[0], fx0), uy0 = std::min(box[1], fy0);
  const double ux1 = std::max(box[2], fx1), uy1 = std::max(box[3], fy1);
  if (!std::isfinite(ux0) || !std::isfinite(uy0) || !std::isfinite(ux1) || !std::isfinite(uy1))
    return std::nullopt;
  // A frame without width or height gives the knots no length to be fractions of.
  if (!(fx1 > fx0) || !(fy1 > fy0)) return std::nullopt;
  // With a frame from 0 to 100 and a box from -50 to 100, the union starts at -50 and is 150 long.
  // Knot 0 becomes 50/150, about 0.333, knot 1 stays 1, and a leading knot 0 is added.
  const Reframed us = reframe_knots(mesh.us, fx0, fx1 - fx0, ux0, ux1 - ux0);
  const Reframed vs = reframe_knots(mesh.vs, fy0, fy1 - fy0, uy0, uy1 - uy0);
  // Neighbouring cubic patches share an end point, so n knots need 3n - 2 control points per row:
  // 4 for two knots, 7 for three.
  const std::size_t row = 3 * mesh.us.size() - 2;
  std::vector<std::vector<Point>> rows;
  for (std::size_t start = 0; start + row <= mesh.points.size(); start += row) {
    std::vector<Point> r(mesh.points.begin() + std::ptrdiff_t(start),
                         mesh.points.begin() + std::ptrdiff_t(start + row));
    // One added knot means one more patch, which is three more points per row. Repeating the edge
    // point collapses that patch onto the old edge, so the point count matches the knots and the
    // existing patches keep their shape.
    if (us.leading_added) r.insert(r.begin(), 3, r.front());
    if (us.trailing_added) r.insert(r.end(), 3, r.back());
    rows.push_back(std::move(r));
  }
  if (rows.empty()) return std::nullopt;
  // This must follow the column step, because the copied rows already have to hold the extra
  // columns; otherwise the rows would differ in length.
  if (vs.leading_added) rows.insert(rows.begin(), 3, rows.front());
  if (vs.trailing_added) rows.insert(rows.end(), 3, rows.back());
  geom::BezierMesh out;
  out.us = us.knots;
  out.vs = vs.knots;
  for (const auto& r : rows) out.points.insert(out.points.end(), r.begin(), r.end());
  // Points that did not fill a whole row were dropped by the loop above, so the rebuilt mesh is
  // checked against its knots before it is used.
  if (!out.is_valid()) return std::nullopt;
  geom::Warp w;
  w.style = geom::WarpStyle::Custom;
  w.bounds = {ux0, uy0, ux1, uy1};
  w.mesh = std::move(out);
  return w;
}

// Whether the explicit "layer" names a layer, else the active one.
std::optional<doc::LayerId> target_of(const Session& session, const Value& params) {
  // A "layer" value that does not read as a non-negative id falls back to the active layer. A
  // well-formed id that names no layer does not fall back; apply reports it as missing.
  if (const Value* v = engine::params::member(params, "layer")) {
    if (auto id = engine::params::non_negative(*v)) return doc::LayerId{*id};
  }
  const engine::DocState* state = session.active_doc();
  return state ? state->active : std::nullopt;
}

}  // namespace

Homography placement_of(const doc::Layer& layer) {
  const doc::SmartObject* smart = layer.content.smart();
  if (!smart) return {};
  // The projective matrix takes precedence over the affine when both are present.
  if (smart->perspective) return Homography{*smart->perspective};
  return Homography::from_affine(smart->transform);
}

// Tests only that an active layer id is set; it does not look the layer up in the document.
std::expected<void, std::string> has_layer(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return std::unexpected(std::string("no active layer"));
  return {};
}

std::expected<void, std::string> active_smart(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document"));
  const doc::Layer* layer = state->active ? state->document().layer(*state->active) : nullptr;
  if (!layer || !layer->content.smart())
    return std::unexpected(std::string("the active layer is not a smart object"));
  return {};
}

Rect warp_bounds(const doc::Document& document, const doc::Layer& layer) {
  // The stored bounds are in the contents' space, so they are carried through the placement into
  // document space. A smart object without a warp falls through to the general bounds below.
  if (const doc::SmartObject* smart = layer.content.smart(); smart && smart->warp) {
    const Homography h = placement_of(layer);
    const auto& b = smart->warp->bounds;
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    // All four corners are mapped, since a rotation or perspective can make any of them the
    // extreme one. For example, a quarter turn can take a 100 by 50 box to x from -50 to 0 and y
    // from 0 to 100.
    for (const Point& c : {Point{b[0], b[1]}, Point{b[2], b[1]}, Point{b[2], b[3]}, Point{b[0], b[3]}}) {
      const Point p = h.apply(c);
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    const auto side = [](double v) { return base::saturating_cast<std::int32_t>(std::round(v)); };
    const Rect r{side(x0), side(y0), side(x1), side(y1)};
    return r.is_empty() ? Rect{} : r;
  }
  return layer_transform::transform_bounds(document, layer);
}

// The incoming warp and box are in document space. The contents are not resampled: the warp is
// carried back through the inverse placement and stored, while the cache and filter mask are
// warped directly in document space. The layer must hold a smart object, which warp_layer checks
// before calling.
EngineResult<void> warp_smart(doc::Layer& layer, const geom::Warp& warp, const Rect& box, Interp interp,
                              const SourceFrames* frames) {
  doc::SmartObject& smart = *layer.content.smart();
  const Homography h = placement_of(layer);
  // A placement that nearly flattens the plane is refused before inversion, as its inverse would
  // blow the box up to huge coordinates.
  if (std::abs(h.det()) < 1e-12)
    return fail(EngineError::failed("the smart object's transform is degenerate"));
  bool ok = false;
  const Homography inv = inverse_or_fail(h, ok);
  if (!ok) return fail(EngineError::failed("the smart object's transform is degenerate"));
  // The upright box around the four corners taken back to the contents' space. With a placement
  // that doubles and then shifts by 10, a box side from 10 to 210 becomes 0 to 100. Under rotation
  // it is larger than the region it encloses.
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const Point& c : {Point{double(box.x0), double(box.y0)}, Point{double(box.x1), double(box.y0)},
                         Point{double(box.x1), double(box.y1)}, Point{double(box.x0), double(box.y1)}}) {
    const Point p = inv.apply(c);
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  const geom::WarpBounds source_box{x0, y0, x1, y1};
  std::optional<geom::Warp> stored;
  if (warp.style == geom::WarpStyle::Custom) {
    geom::Warp w;
    w.style = geom::WarpStyle::Custom;
    w.bounds = source_box;
    // The mesh's control points are positions in document space, so moving the bounds alone would
    // not be enough; each point goes through the inverse placement as well.
    w.mesh = warp.to_mesh(1, 1).map_points([&](Point p) { return inv.apply(p); });
    stored = w;
    // frames is set only when the parameters give a bare mesh. Without an entry for this layer, or
    // when rebasing fails, the mesh stays relative to source_box.
    if (frames) {
      if (const auto f = frames->find(layer.id); f != frames->end()) {
        if (auto based = rebased(*w.mesh, source_box, f->second)) stored = std::move(based);
      }
    }
  } else if (warp.style != geom::WarpStyle::None) {
    geom::Warp w = warp;
    // A named style is fully described by its parameters and bounds, so any mesh it carries is
    // dropped rather than stored beside them.
    w.mesh.reset();
    w.bounds = source_box;
    stored = w;
  }
  // An identity warp is stored as no warp. Style None also leaves stored empty, so applying either
  // one removes a warp the smart object had before.
  if (stored && stored->is_identity()) stored.reset();
  smart.warp = std::move(stored);

  const auto map = [&](Point p) { return warp.map(p.x, p.y); };
  // The cache is the rendered image in document space, so it takes the original warp and box, not
  // the stored form.
  if (smart.cache) {
    if (auto ok_size = distort_cmds::check_mapped(box, map, "smart object"); !ok_size) return ok_size;
    smart.cache = algo::warp::warp_mesh_surface(*smart.cache, box, map, interp);
  }
  if (smart.filter_mask) {
    const Rect r = smart.filter_mask->surface.content_bounds();
    if (auto ok_size = distort_cmds::check_mapped(r, map, "smart filter mask"); !ok_size) return ok_size;
    smart.filter_mask->surface = algo::warp::warp_mesh_gray(smart.filter_mask->surface, map, interp);
  }
  return {};
}

// Works in place: locks are checked first, then the content is warped according to its kind, then
// the linked masks follow. Groups recurse through this same function, so a child's masks are
// handled along with the child.
EngineResult<void> warp_layer(const raster::Surface* selection, const doc::Locks& inherited,
                              doc::Layer& layer, const geom::Warp& warp, const Rect& box, Interp interp,
                              const SourceFrames* frames) {
  // The combined locks are also what a group hands to its children, so a position lock on an outer
  // group stops the warp for a nested layer.
  const doc::Locks locks = layer.locks.inherit(inherited);
  if (locks.position_locked()) return fail(locked(layer));
  const auto map = [&](Point p) { return warp.map(p.x, p.y); };
  const std::string word = fmt::format("layer \"{}\"", std::string_view(layer.name));
  if (raster::Surface* pixels = layer.content.raster()) {
    if (auto ok = distort_cmds::check_mapped(box, map, word); !ok) return ok;
    if (selection) {
      // With a selection, only the selected piece is warped and laid over what remains, so
      // unselected pixels stay where they are even inside the box.
      auto parts = algo::transform::split_selected(*pixels, *selection);
      if (!parts) return fail(EngineError::failed(std::move(parts.error())));
      auto& [piece, hole] = *parts;
      algo::transform::composite_over(hole, algo::warp::warp_mesh_surface(piece, box, map, interp, HOLD));
      hole.prune();
      *pixels = std::move(hole);
    } else {
      // Without a selection, the box is emptied in a copy and the warped image laid over it.
      // Without the clearing, the unwarped pixels would show wherever the warp pulls the image
      // inwards. Content outside the box is kept beneath the result.
      const raster::Surface moved = algo::warp::warp_mesh_surface(*pixels, box, map, interp, HOLD);
      raster::Surface base = cleared(*pixels, box);
      algo::transform::composite_over(base, moved);
      base.prune();
      *pixels = std::move(base);
    }
  } else if (doc::GroupContent* group = layer.content.group()) {
    for (doc::Layer& child : group->children) {
      // Children are warped with the group's box, not their own, so the group bends as one sheet.
      // No selection is passed down.
      if (auto ok = warp_layer(nullptr, locks, child, warp, box, interp, frames); !ok) return ok;
    }
  } else if (layer.content.text()) {
    // apply handles a type layer as the target itself before reaching this point, so this refusal
    // concerns type nested in a group.
    return fail(EngineError::failed("Warp needs rasterized type (or use Type › Warp Text)"));
  } else if (doc::vector::ShapeLayer* shape = layer.content.shape()) {
    // The path itself is bent, so the shape stays a vector shape. The selection plays no part
    // here.
    if (auto ok = vector::map_shape(*shape, std::nullopt, &warp); !ok)
      return fail(EngineError::failed(ok.error()));
  } else if (layer.content.smart()) {
    if (auto ok = warp_smart(layer, warp, box, interp, frames); !ok) return ok;
  }
  // An unlinked mask stays in place while the content moves beneath it.
  if (layer.mask && layer.mask->linked) {
    raster::Surface& mask = layer.mask->surface;
    if (selection) {
      if (auto ok = distort_cmds::check_mapped(box, map, "layer mask"); !ok) return ok;
      // The mask offers two routes: the first callback warps a cut-out piece within its bounds,
      // the second warps the whole gray plane. Either may fail, and the mask is replaced only once
      // a result exists.
      auto moved = algo::transform::move_gray_selected(
          mask, *selection,
          [&](const raster::Surface& piece, const Rect& bounds) -> algo::transform::Result<raster::Surface> {
            return algo::warp::warp_mesh_surface(piece, bounds, map, interp);
          },
          [&](const raster::Surface& whole) -> algo::transform::Result<raster::Surface> {
            return algo::warp::warp_mesh_gray(whole, map, interp);
          });
      if (!moved) return fail(EngineError::failed(std::move(moved.error())));
      mask = std::move(*moved);
    } else {
      // Without a selection the mask is warped over its whole content, which may reach beyond the
      // box, so its own bounds are what gets checked.
      if (auto ok = distort_cmds::check_mapped(mask.content_bounds(), map, "layer mask"); !ok) return ok;
      mask = algo::warp::warp_mesh_gray(mask, map, interp);
    }
  }
  // The vector mask is mapped whole even when there is a selection.
  if (layer.vector_mask && layer.vector_mask->linked) {
    auto path = vector::map_path(layer.vector_mask->path, std::nullopt, &warp);
    if (!path) return fail(EngineError::failed(std::move(path.error())));
    layer.vector_mask->path = std::move(*path);
  }
  return {};
}

void source_frames(const doc::Document& document, const doc::Layer& layer, SourceFrames& frames) {
  if (const doc::GroupContent* group = layer.content.group()) {
    for (const doc::Layer& child : group->children) source_frames(document, child, frames);
  } else if (layer.content.smart()) {
    // Smart objects whose source frame cannot be obtained are left out of the map, and warp_smart
    // then skips the rebasing for them.
    if (auto frame = engine::services().smart_source_frame(document, layer.id)) frames[layer.id] = *frame;
  }
}

// Target, box and warp are settled before any edit starts, so bad parameters are refused with the
// document untouched. A type layer then gets a Warp Text setting, while other content goes through
// warp_layer.
EngineResult<Value> apply(Session& session, std::string_view id, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::optional<doc::LayerId> target = target_of(session, params);
  if (!target) return fail(EngineError::failed("no active layer"));
  const doc::Document& document = state->document();
  const doc::Layer* layer = document.layer(*target);
  if (!layer) return fail(EngineError::no_such_layer(*target));

  Rect box;
  const Value* rect = engine::params::member(params, "rect");
  // The four numbers are left, top, right and bottom, not a position with a size: [10, 20, 110,
  // 70] is 100 wide and 50 high. A "rect" of another type or length is ignored in favour of the
  // default box.
  if (rect && rect->is_array() && rect->size() == 4) {
    box = {rect_element((*rect)[0]), rect_element((*rect)[1]), rect_element((*rect)[2]),
           rect_element((*rect)[3])};
  } else {
    box = warp_bounds(document, *layer);
  }
  // Reversed corners are refused along with empty boxes, so the size test below sees only positive
  // sides.
  if (box.x1 <= box.x0 || box.y1 <= box.y0) return fail(bad(id, "nothing to warp"));
  if (box.width() > std::uint32_t(MAX_SIDE) || box.height() > std::uint32_t(MAX_SIDE)) {
    return fail(bad(id, fmt::format("rect too large for warp: {} x {} (max {} per side)", box.width(),
                                    box.height(), MAX_SIDE)));
  }
  auto read =
      geom::warp_from_params(params, {double(box.x0), double(box.y0), double(box.x1), double(box.y1)});
  if (!read) return fail(bad(id, read.error()));
  const geom::Warp warp = std::move(*read);
  const doc::LayerId lid = *target;

  if (layer->content.text()) {
    auto wanted = text_warp_of(id, warp);
    if (!wanted) return fail(std::move(wanted.error()));
    // When the layer already has the wanted warp, no edit is opened and so no history step is
    // added.
    if (*wanted == layer->content.text()->warp) return Value{{"layer", lid.value}, {"changed", false}};
    auto done =
        session.edit("Warp", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
          // The edit works on the document it is handed, so the layer is looked up there by id
          // instead of through the pointer read earlier.
          doc::Layer* l = d.layer_mut(lid);
          if (!l) return fail(EngineError::no_such_layer(lid));
          // This path does not go through warp_layer, so it has to make the position lock check
          // itself, with the enclosing groups' locks included.
          if (l->locks.inherit(layer_transform::group_locks(d, lid)).position_locked())
            return fail(locked(*l));
          doc::TextLayer* text = l->content.text();
          if (!text) return fail(EngineError::failed("not a type layer"));
          text->warp = *wanted;
          return engine::services().refresh_text(d, *l);
        });
    if (!done) return fail(std::move(done.error()));
    return Value{{"layer", lid.value}, {"changed", true}, {"warp", text_warp_json(*wanted)}};
  }
  // An identity warp changes nothing for most content, but on a smart object it clears the stored
  // warp, so that case must go on.
  if (warp.is_identity() && !layer->content.smart()) return Value{{"layer", lid.value}, {"changed", false}};

  const Interp interp = distort_cmds::interpolation(params);
  // When both keys are present, "warp" wins and the mesh is not treated as relative to the
  // contents' frame.
  const bool mesh_given = engine::params::has(params, "mesh") && !engine::params::has(params, "warp");
  auto done = session.edit("Warp", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    SourceFrames frames;
    if (mesh_given) {
      if (const doc::Layer* l = d.layer(lid)) source_frames(d, *l, frames);
    }
    const doc::Layer* before = d.layer(lid);
    if (!before) return fail(EngineError::no_such_layer(lid));
    const bool group = before->content.group() != nullptr;
    const doc::Locks inherited = layer_transform::group_locks(d, lid);
    // The background's own position lock would make warp_layer refuse it, and its locked
    // transparency does not fit a result that can leave transparent areas. It therefore becomes an
    // ordinary layer first.
    if (is_background(d, lid)) {
      doc::Layer& bottom = d.layers.front();
      bottom.name = base::SharedText("Layer 0");
      bottom.locks.transparency = false;
      bottom.locks.position = false;
    }
    doc::Layer* l = d.layer_mut(lid);
    // A group is warped whole, including its own mask, even when a selection exists.
    const raster::Surface* selection = group || !d.selection ? nullptr : &*d.selection;
    if (auto ok = warp_layer(selection, inherited, *l, warp, box, interp, mesh_given ? &frames : nullptr);
        !ok)
      return ok;
    // The text refresh reads a document while changing one of its layers. The copy gives it a
    // stable document to read, separate from the layer being written.
    const doc::Document snapshot = d;
    if (auto laid = layer_transform::refresh_text(snapshot, *d.layer_mut(lid)); !laid) return laid;
    // The selection follows the warp too. This has to come after warp_layer, which needs the
    // selection in its original place.
    if (d.selection) {
      const auto map = [&](Point p) { return warp.map(p.x, p.y); };
      if (auto ok = distort_cmds::check_mapped(d.selection->content_bounds(), map, "selection"); !ok)
        return ok;
      // Bilinear is used here whatever interpolation the parameters ask for.
      raster::Surface moved = algo::warp::warp_mesh_gray(*d.selection, map, Interp::Bilinear);
      // A selection that the warp leaves with no content is removed, so the document ends up with
      // no selection instead of an empty one.
      if (moved.content_bounds().is_empty()) {
        d.selection.reset();
      } else {
        d.selection = std::move(moved);
      }
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  // The returned "rect" is the box that was warped, after rounding and defaults, not the bounds of
  // the result.
  return Value{
      {"layer", lid.value}, {"changed", true}, {"rect", Value::array({box.x0, box.y0, box.x1, box.y1})}};
}

}  // namespace ostrel::cmds::warp_cmds

/*
 * Applies a homography to a layer and what travels with it: pixels and masks are resampled, while
 * text, shapes, vector masks and smart object placements get new coordinates. transform_layer_with
 * first measures the whole layer tree with check_sizes, then apply_transform walks the same tree
 * and changes it in place, so a size refusal comes before the first change. A selection narrows
 * the work for some layer kinds only, and takes_selection decides that for measuring, applying and
 * bounds alike. The functions at the end supply what a caller needs around this: inherited locks,
 * bounds and the single surface an edit is aimed at.
 */
#include "ostrel/layer_transform/layer_transform.hpp"

#include <fmt/format.h>

#include <cmath>
#include <variant>
#include <vector>

#include "ostrel/algo/transform/selected_warp.hpp"
#include "ostrel/canvas_change/canvas_change.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/vector/vector_transform.hpp"

namespace ostrel::layer_transform {

using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using raster::Surface;

namespace {

// Tolerance of is_identity, compared with entries already divided by h[8], so it does not depend
// on the matrix's overall scale.
constexpr double TINY = 1e-9;

EngineResult<Surface> lifted(algo::transform::Result<Surface> r) {
  if (!r) return fail(EngineError::failed(std::move(r.error())));
  return std::move(*r);
}

// The error is a variant: an allocation failure is reported as failed, and whatever else it holds
// is taken as an interruption and becomes cancelled.
EngineResult<Surface> warp_colour(const Surface& surface, const geom::Rect& bounds, const Transform& t) {
  auto warped = algo::transform::warp_surface_with(surface, bounds, t.map, t.interp, t.interrupt);
  if (!warped) {
    if (const auto* e = std::get_if<raster::AllocationError>(&warped.error()))
      return fail(EngineError::failed(algo::transform::out_of_memory(*e)));
    return fail(EngineError::cancelled());
  }
  return std::move(*warped);
}

// The projective placement H · P stored as the smart object keeps it: affine when the product is.
void compose_placement(doc::SmartObject& smart, const Homography& map) {
  Homography p;
  if (smart.perspective) {
    p.h = *smart.perspective;
  } else {
    const auto& m = smart.transform.m;
    // The affine keeps its numbers column by column, the homography row by row. A move by (5, 7)
    // is m = {1, 0, 0, 1, 5, 7} and becomes h = {1, 0, 5, 0, 1, 7, 0, 0, 1}.
    p.h = {m[0], m[2], m[4], m[1], m[3], m[5], 0, 0, 1};
  }
  std::array<double, 9> h = map.mul(p).h;
  // Scales the matrix so that h[8] is 1, because the affine branch below copies entries without
  // dividing. A bottom corner near zero cannot be divided by and is left as it is.
  if (std::abs(h[8]) > 1e-12) {
    const double w = h[8];
    for (double& v : h) v /= w;
  }
  if (std::abs(h[6]) < 1e-12 && std::abs(h[7]) < 1e-12) {
    smart.transform.m = {h[0], h[3], h[1], h[4], h[2], h[5]};
    // Must be cleared with the affine result: the next call prefers a stored perspective to the
    // transform and would start from the old placement.
    smart.perspective.reset();
    return;
  }
  smart.perspective = h;
  const Homography placed{h};
  const geom::Point o = placed.apply({0, 0}), x = placed.apply({1, 0}), y = placed.apply({0, 1});
  smart.transform.m = {x.x - o.x, x.y - o.y, y.x - o.x, y.y - o.y, o.x, o.y};
}

// Other kinds (groups, text, shapes, smart objects) are transformed whole, whatever is selected.
// Measuring and applying must share this test, or the budget would be checked for a different area
// than the one warped.
bool takes_selection(const doc::Layer& layer) {
  const auto kind = layer.content.kind();
  return kind == doc::LayerKind::Raster || kind == doc::LayerKind::Adjustment || kind == doc::LayerKind::Fill;
}

// Visits the tree with its own stack instead of recursion and changes nothing. The last child is
// measured first, so if several layers are too large, the error names the one nearest the end.
EngineResult<void> check_sizes(const raster::Surface* selection, const doc::Layer& top, const Homography& map) {
  std::vector<std::pair<const doc::Layer*, const raster::Surface*>> pending{{&top, selection}};
  while (!pending.empty()) {
    // Copied out, not referenced, since pop_back destroys the element on the next line.
    const auto [layer, sel] = pending.back();
    pending.pop_back();
    if (const auto* smart = layer->content.smart()) {
      if (smart->cache) {
        if (auto ok = layer_transform::check_budget(smart->cache->content_bounds(), map, "smart object"); !ok) return ok;
      }
      if (smart->filter_mask) {
        if (auto ok = layer_transform::check_budget(smart->filter_mask->surface.content_bounds(), map, "smart filter mask"); !ok)
          return ok;
      }
    } else if (const auto* raster = layer->content.raster()) {
      geom::Rect r = raster->content_bounds();
      // Only the selected pixels are warped, so a huge layer with a small selection is charged for
      // the overlap alone.
      if (sel) r = r.intersect(sel->content_bounds());
      if (auto ok = layer_transform::check_budget(r, map, fmt::format("layer \"{}\"", layer->name.str())); !ok) return ok;
    }
    if (layer->mask && layer->mask->linked) {
      // With a selection the full selection bounds count, even where they reach beyond the mask's
      // own content.
      const geom::Rect r =
          sel && takes_selection(*layer) ? sel->content_bounds() : layer->mask->surface.content_bounds();
      if (auto ok = layer_transform::check_budget(r, map, "layer mask"); !ok) return ok;
    }
    if (const auto* group = layer->content.group()) {
      // Children are measured without a selection, just as apply_transform passes them none.
      for (const doc::Layer& child : group->children) pending.push_back({&child, nullptr});
    }
  }
  return {};
}

}  // namespace

// Scale is divided out first, so {2, 0, 0, 0, 2, 0, 0, 0, 2} counts as the identity. The
// comparisons are negated on purpose: NaN fails every comparison, and in this form it gives false
// instead of slipping through.
bool is_identity(const Homography& map) noexcept {
  const auto& h = map.h;
  if (!(std::abs(h[8]) >= 1e-12)) return false;
  const double w = h[8];
  if (!(std::abs(h[0] / w - 1) < TINY) || !(std::abs(h[4] / w - 1) < TINY)) return false;
  for (int i : {1, 2, 3, 5, 6, 7}) {
    if (!(std::abs(h[i] / w) < TINY)) return false;
  }
  return true;
}

// Gives nothing when the bottom row has a perspective part or NaN there. Otherwise it divides by
// h[8] and reorders rows into columns: {2, 0, 10, 0, 2, 6, 0, 0, 2} becomes {1, 0, 0, 1, 5, 3}, a
// move by (5, 3).
std::optional<geom::Affine> affine_of(const Homography& map) noexcept {
  const auto& h = map.h;
  if (!(std::abs(h[6]) < 1e-12) || !(std::abs(h[7]) < 1e-12)) return std::nullopt;
  const double w = h[8];
  return geom::Affine{{h[0] / w, h[3] / w, h[1] / w, h[4] / w, h[2] / w, h[5] / w}};
}

EngineResult<void> check_budget(const geom::Rect& rect, const Homography& map, std::string_view word) {
  auto ok = algo::transform::check_budget(rect, map, word);
  if (!ok) return fail(EngineError::failed(std::move(ok.error())));
  return {};
}

// The identity skips the measuring because apply_transform then resamples nothing; it is still
// called, for its lock checks.
EngineResult<void> transform_layer_with(const raster::Surface* selection, const doc::Locks& inherited,
                                        doc::Layer& layer, const Transform& t) {
  if (!is_identity(t.map)) {
    if (auto ok = check_sizes(selection, layer, t.map); !ok) return ok;
  }
  return apply_transform(selection, inherited, layer, t);
}

// Works in place and does not roll back: if a child fails, siblings handled before it keep their
// new state. Sizes are not measured here, so transform_layer_with is the entry that does so first.
EngineResult<void> apply_transform(const raster::Surface* selection, const doc::Locks& inherited, doc::Layer& layer,
                                   const Transform& t) {
  const doc::Locks& own = layer.locks;
  if (own.position || own.all || inherited.position || inherited.all)
    return fail(EngineError::failed(fmt::format("layer \"{}\" is locked", layer.name.str())));
  // Only these three flags are merged for the children. Position and all need no merging, since
  // either one, own or inherited, has already ended the call.
  doc::Locks inner = inherited;
  inner.transparency = inner.transparency || own.transparency;
  inner.pixels = inner.pixels || own.pixels;
  inner.artboard = inner.artboard || own.artboard;
  // Even a transform that moves nothing visits the children, so a locked layer deep in a group is
  // refused just as it would be for a real move.
  if (is_identity(t.map)) {
    if (auto* group = layer.content.group()) {
      for (doc::Layer& child : group->children) {
        if (auto ok = apply_transform(nullptr, inner, child, t); !ok) return ok;
      }
    }
    return {};
  }
  // Dropping the selection here also decides the mask step below: the linked mask of a group or
  // text layer is warped whole.
  if (!takes_selection(layer)) selection = nullptr;

  if (auto* raster = layer.content.raster()) {
    if (!selection) {
      auto warped = warp_colour(*raster, raster->content_bounds(), t);
      if (!warped) return fail(std::move(warped.error()));
      *raster = std::move(*warped);
    } else {
      // The selected piece is lifted out, warped alone and laid over what stayed behind. The
      // layer's surface is replaced only at the end, so a failed warp leaves its pixels untouched.
      auto split = algo::transform::split_selected(*raster, *selection);
      if (!split) return fail(EngineError::failed(std::move(split.error())));
      auto& [piece, rest] = *split;
      auto warped = warp_colour(piece, piece.content_bounds(), t);
      if (!warped) return fail(std::move(warped.error()));
      algo::transform::composite_over(rest, *warped);
      rest.prune();
      *raster = std::move(rest);
    }
  } else if (auto* group = layer.content.group()) {
    for (doc::Layer& child : group->children) {
      if (auto ok = apply_transform(nullptr, inner, child, t); !ok) return ok;
    }
  } else if (auto* text = layer.content.text()) {
    // Type is stored with an affine transform only, so a map without one cannot be expressed and
    // is refused.
    if (!t.affine)
      return fail(EngineError::failed("Distort and Perspective need rasterized type (Type › Rasterize Type Layer)"));
    text->transform = text->transform.then(*t.affine);
  } else if (auto* shape = layer.content.shape()) {
    if (t.affine) {
      vector::transform_shape(*shape, *t.affine);
    } else if (auto ok = vector::map_shape(*shape, t.map.h, nullptr); !ok) {
      return fail(EngineError::failed(std::move(ok.error())));
    }
  } else if (auto* smart = layer.content.smart()) {
    if (t.affine) {
      engine::services().transform_smart(layer, *t.affine);
    } else {
      compose_placement(*smart, t.map);
    }
    // The placement above and the cached rendering must move by the same map, or the cached
    // picture would no longer lie where the object is placed.
    if (smart->cache) {
      auto warped = algo::transform::warp(*smart->cache, smart->cache->content_bounds(), t.map, t.interp, std::nullopt);
      if (!warped) return fail(EngineError::failed(algo::transform::out_of_memory(warped.error())));
      smart->cache = std::move(*warped);
    }
    // Unlike the layer mask below, the filter mask has no linked test: it always follows the
    // object.
    if (smart->filter_mask) {
      auto warped = lifted(algo::transform::warp_gray(smart->filter_mask->surface, t.map, t.interp));
      if (!warped) return fail(std::move(warped.error()));
      smart->filter_mask->surface = std::move(*warped);
    }
  }

  // Reached for every layer kind, groups included, once the content has moved. An unlinked mask
  // stays where it is.
  if (layer.mask && layer.mask->linked) {
    auto warped = selection ? lifted(algo::transform::warp_gray_selected(layer.mask->surface, *selection, t.map, t.interp))
                            : lifted(algo::transform::warp_gray(layer.mask->surface, t.map, t.interp));
    if (!warped) return fail(std::move(warped.error()));
    layer.mask->surface = std::move(*warped);
  }
  // The selection plays no part here; a linked vector mask moves as a whole path.
  if (layer.vector_mask && layer.vector_mask->linked) {
    if (t.affine) {
      layer.vector_mask->path = layer.vector_mask->path.transform(*t.affine);
    } else {
      auto mapped = vector::map_path(layer.vector_mask->path, t.map.h, nullptr);
      if (!mapped) return fail(EngineError::failed(std::move(mapped.error())));
      layer.vector_mask->path = std::move(*mapped);
    }
  }
  return {};
}

// The refresh takes a list, so the layer is moved into a list of one and moved back whether or not
// the refresh succeeded. Returning before that would leave the caller with a moved-from layer.
engine::EngineResult<void> refresh_text(const doc::Document& snapshot, doc::Layer& layer) {
  std::vector<doc::Layer> one;
  one.push_back(std::move(layer));
  auto done = canvas_change::refresh(snapshot, one, true);
  layer = std::move(one.front());
  return done;
}

// Locks of the enclosing groups only: the last step of the path is the layer itself, whose own
// locks apply_transform reads. An unknown id gives no locks.
doc::Locks group_locks(const doc::Document& document, doc::LayerId id) {
  const auto path = document.path_of(id);
  if (!path || path->empty()) return {};
  return document.locks_at(std::span(*path).first(path->size() - 1));
}

geom::Rect whole_layer_bounds(const doc::Layer& layer) {
  geom::Rect r{};
  if (const auto* group = layer.content.group()) {
    for (const doc::Layer& child : group->children) r = r.union_with(whole_layer_bounds(child));
  } else if (const raster::Surface* s = layer.surface()) {
    r = s->content_bounds();
  }
  // The mask counts only when the content has no extent, as for an empty raster or group; it never
  // enlarges bounds that exist.
  if (r.is_empty() && layer.mask) r = layer.mask->surface.content_bounds();
  return r.is_empty() ? geom::Rect{} : r;
}

geom::Rect transform_bounds(const doc::Document& document, const doc::Layer& layer) {
  const geom::Rect r = whole_layer_bounds(layer);
  if (document.selection && takes_selection(layer)) return r.intersect(document.selection->content_bounds());
  return r;
}

// When nothing selected has content, the selection's own bounds serve as the frame, so it is not
// empty while something is selected.
geom::Rect transform_frame(const doc::Document& document, const doc::Layer& layer) {
  const geom::Rect r = transform_bounds(document, layer);
  if (r.is_empty() && document.selection && takes_selection(layer)) return document.selection->content_bounds();
  return r;
}

// A null result is a success meaning that no single surface is targeted and the layer itself is to
// be transformed. Otherwise the pointer leads into the document and lives only as long as that
// surface does.
engine::EngineResult<const raster::Surface*> lone_target(const doc::Document& document,
                                                         std::optional<doc::LayerId> layer,
                                                         const base::json::Value& params) {
  using Kind = engine::channel_view::EditTarget::Kind;
  using engine::EngineError;
  const auto target = engine::channel_view::target_of(params);
  switch (target.kind) {
    case Kind::Pixels:
      return nullptr;
    case Kind::Mask: {
      if (!layer) return engine::fail(EngineError::failed("no active layer"));
      const doc::Layer* l = document.layer(*layer);
      if (!l) return engine::fail(EngineError::no_such_layer(*layer));
      if (!l->mask) return engine::fail(EngineError::failed("layer has no mask"));
      // A linked mask moves together with its layer, so it is not a target of its own.
      return l->mask->linked ? nullptr : &l->mask->surface;
    }
    case Kind::Alpha:
      if (target.channel >= document.channels.size()) {
        return engine::fail(EngineError::failed(
            fmt::format("no alpha channel {} (document has {})", target.channel, document.channels.size())));
      }
      return &document.channels[target.channel].surface;
    case Kind::QuickMask:
      if (!document.quick_mask) return engine::fail(EngineError::failed("not in Quick Mask mode"));
      return &document.quick_mask->surface;
  }
  return nullptr;
}

}  // namespace ostrel::layer_transform

// Combining shapes: setting the path operations of one shape layer's components, merging several
// selected shape layers into the top-most, and baking the operations into plain outlines traced from
// the exact coverage.

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/vector/path_json.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/vector/flatten.hpp"
#include "ostrel/vector/render.hpp"
#include "ostrel/vector/trace.hpp"
#include "ostrel/vector/vector_transform.hpp"
#include "shape_cmds.hpp"
#include "shape_layers.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::vector_cmds {

using base::json::Value;
using doc::LayerId;
using doc::vector::Path;
using doc::vector::PathOp;
using doc::vector::ShapeLayer;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

// Serves as the edit label both for one layer and for several, and as the name in the validation
// error of a merge.
constexpr std::string_view MERGE = "Merge Shape Components";
// Pixels of the four-times supersampled space: one float each, about 25 million document pixels.
constexpr std::uint64_t MAX_BAKE_PIXELS = 400'000'000;

// The ids without a selected ancestor, kept in their order.
std::vector<LayerId> top_level(const doc::Document& document, const std::vector<LayerId>& ids) {
  const std::unordered_set<std::uint64_t> chosen = [&] {
    std::unordered_set<std::uint64_t> s;
    for (LayerId id : ids) s.insert(id.value);
    return s;
  }();
  std::vector<LayerId> out;
  for (LayerId id : ids) {
    const auto path = document.path_of(id);
    if (!path) continue;
    bool nested = false;
    const std::vector<doc::Layer>* level = &document.layers;
    // The path holds one child index for each level, and the loop stops before the last, which is
    // the layer itself. For {2, 0, 1} it tests root layer 2 and that group's child 0, not the
    // final child 1; otherwise each selected layer would count as its own ancestor.
    for (std::size_t depth = 0; depth + 1 < path->size() && !nested; ++depth) {
      const doc::Layer& parent = (*level)[(*path)[depth]];
      if (chosen.contains(parent.id.value)) nested = true;
      const doc::GroupContent* group = parent.content.group();
      if (!group) break;
      level = &group->children;
    }
    if (!nested) out.push_back(id);
  }
  return out;
}

// Several shape layers when no key picks one and two or more top-level shape layers are selected;
// an empty list means one layer.
EngineResult<std::vector<LayerId>> combine_targets(const Session& session, const Value& params,
                                                   std::initializer_list<std::string_view> keys) {
  if (params.is_object()) {
    // Naming a layer or subpath in the request overrides the selection, and the empty list sends
    // the caller down its one-layer route.
    for (std::string_view key : keys) {
      if (engine::params::has(params, key)) return std::vector<LayerId>{};
    }
  }
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  std::vector<LayerId> out;
  for (LayerId id : top_level(document, state->selected_layers())) {
    const doc::Layer* layer = document.layer(id);
    if (layer && layer->content.shape()) out.push_back(id);
  }
  // A single selected shape has nothing to merge with, so it takes the one-layer route as well.
  if (out.size() < 2) out.clear();
  return out;
}

// Replaces the outline by one without overlapping operations: the path is rasterized at four times
// its size, the coverage is traced, and the traced path is scaled back by a quarter. The result is
// therefore an approximation within `tolerance`, given in document pixels. The caller must redraw
// afterwards, since the cache is not touched here.
EngineResult<void> bake_components(ShapeLayer& shape, double tolerance) {
  const ostrel::vector::raster::Rasterizer fill =
      ostrel::vector::fill_rasterizer(shape.path.transform(geom::Affine::scale(4, 4)), 0.01);
  // An inverted shape keeps its look: its outline is baked as if it were not inverted, and the
  // inversion stays on the baked path.
  const bool inverted = shape.path.inverted;
  if (!fill.bounds()) {
    shape.path.subpaths.clear();
    return {};
  }
  const auto [x0, y0, x1, y1] = *fill.bounds();
  const auto edge = [](double v) { return base::saturating_cast<std::int32_t>(v); };
  // Pads the raster so that empty pixels surround the outline on all sides. A 10 by 10 square at
  // the origin has scaled bounds 0 to 40, giving a raster from -2 to 43, or 45 by 45 pixels. The
  // sums use 64 bits because `edge` may already return the smallest or largest 32-bit value, which
  // the padding would overflow.
  const std::int64_t rx0 = static_cast<std::int64_t>(edge(std::floor(x0))) - 2;
  const std::int64_t ry0 = static_cast<std::int64_t>(edge(std::floor(y0))) - 2;
  const std::int64_t rx1 = static_cast<std::int64_t>(edge(std::ceil(x1))) + 3;
  const std::int64_t ry1 = static_cast<std::int64_t>(edge(std::ceil(y1))) + 3;
  const auto clamp32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  const geom::Rect r{clamp32(rx0), clamp32(ry0), clamp32(rx1), clamp32(ry1)};
  // Widening the first factor makes the whole product 64-bit: a raster of 100,000 by 100,000 has
  // 10 billion pixels, more than 32 bits hold.
  const std::uint64_t pixels = static_cast<std::uint64_t>(r.width()) * r.height();
  if (pixels > MAX_BAKE_PIXELS) return fail(EngineError::failed("shape too large to merge"));
  // The fixed cap does not replace this check: at the cap the buffer still takes 1.6 billion
  // bytes, which the allocation check may refuse.
  if (auto room = engine::allocation::admit_bytes(pixels * sizeof(float), "merging shape components");
      !room) {
    return fail(std::move(room.error()));
  }

  std::vector<float> coverage;
  try {
    // Rendering the inverted path would cover everything outside the outline up to the raster's
    // edge, and that edge would be traced too. So a copy without the flag is rendered.
    if (inverted) {
      Path plain = shape.path.transform(geom::Affine::scale(4, 4));
      plain.inverted = false;
      coverage = ostrel::vector::fill_rasterizer(plain, 0.01).render(r);
    } else {
      coverage = fill.render(r);
    }
  } catch (const std::bad_alloc&) {
    // Passing the admission check does not guarantee the allocation itself, so a failure while
    // rendering becomes the same kind of engine error instead of escaping.
    return fail(engine::allocation::error("merging shape components"));
  }
  // The tolerance is scaled with the path: 0.1 document pixels are 0.4 pixels here.
  Path traced = ostrel::vector::trace::trace_mask(coverage, r, 0.0f, 4 * tolerance);
  for (std::size_t i = 0; i < traced.subpaths.size(); ++i) {
    // Excluding flips coverage where outlines overlap, so nested contours alternate between filled
    // and empty. A ring traced as an outer and an inner contour keeps its hole, and an island
    // inside that hole is filled again.
    traced.subpaths[i].op = i == 0 ? PathOp::Combine : PathOp::Exclude;
  }
  traced.fill_rule = doc::vector::FillRule::NonZero;
  traced = traced.transform(geom::Affine::scale(0.25, 0.25));
  // The trace came from the outline without inversion, so the flag is put back to restore the
  // look.
  traced.inverted = inverted;
  shape.path = std::move(traced);
  // Traced contours no longer follow from live parameters.
  shape.live.reset();
  shape.psd_raw.reset();
  return {};
}

// Merges the listed layers (bottom first) into the last one.
EngineResult<Value> merge_shape_layers(Session& session, const std::vector<LayerId>& ids,
                                       std::optional<PathOp> op, std::string_view label,
                                       std::optional<double> bake) {
  // The document is known to exist: `combine_targets` returns a non-empty list only after finding
  // one.
  const doc::Document& current = session.active_doc()->document();
  for (LayerId id : ids) {
    // One locked layer refuses the whole merge before the edit opens, since the lower layers are
    // removed and the target is rewritten.
    if (shape_locked(current, id)) return fail(EngineError::failed("a selected shape layer is locked"));
  }
  const LayerId target = ids.back();
  auto done = session.edit(label, [&](doc::Document& d, std::optional<LayerId>&) -> EngineResult<void> {
    Path merged;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const doc::Layer* layer = d.layer(ids[i]);
      if (!layer) return fail(EngineError::no_such_layer(ids[i]));
      const ShapeLayer* shape = layer->content.shape();
      if (!shape) return fail(EngineError::failed(not_a_shape(ids[i], *layer)));
      if (i == 0) {
        // The first layer gives its whole path, so its fill rule and inversion carry over to the
        // result; later layers add subpaths only.
        merged = shape->path;
        continue;
      }
      for (std::size_t k = 0; k < shape->path.subpaths.size(); ++k) {
        doc::vector::Subpath sp = shape->path.subpaths[k];
        sp.op = op ? *op : (k == 0 ? PathOp::Combine : sp.op);
        merged.subpaths.push_back(std::move(sp));
      }
    }
    // Works on a copy of the target, which keeps the target's fill and stroke while the outline
    // changes. The target is overwritten only after baking, validation and drawing have succeeded.
    ShapeLayer copy = *d.layer(target)->content.shape();
    copy.path = std::move(merged);
    copy.live.reset();
    copy.cache.reset();
    copy.psd_raw.reset();
    if (bake) {
      if (auto baked = bake_components(copy, *bake); !baked) return baked;
    }
    if (auto err = ostrel::vector::flatten::validate_shape(copy.path, copy.stroke)) {
      return fail(EngineError::invalid_params(std::string(label), *err));
    }
    if (auto drawn = redraw(d, copy); !drawn) return drawn;
    *d.layer_mut(target)->content.shape() = std::move(copy);
    // Removal comes last, because the earlier steps read these layers, and it stops short of the
    // final id, the target.
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) d.remove(ids[i]);
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  (void)session.select_layer(target);
  return shape_info(session, target);
}

// Runs one of two edits: several selected shapes are merged with the operation, while a single
// layer goes through `edit`, where the operation is set on its own subpaths. `word` must be one
// that `op_from` knows, as the merge would otherwise take the missing operation as a request to
// keep each layer's own.
EngineResult<Value> combine_shapes(Session& session, const Value& params, std::string_view word,
                                   std::string_view label) {
  auto targets = combine_targets(session, params, {"layer", "subpath"});
  if (!targets) return fail(std::move(targets.error()));
  if (targets->empty()) {
    // The one layer's components take the operation through Edit Shape, which hears of nothing
    // else of this command's params.
    Value with_op = Value::object();
    for (const char* key : {"layer", "subpath"})
      if (const Value* v = engine::params::member(params, key)) with_op[key] = *v;
    with_op["op"] = word;
    return edit(session, with_op);
  }
  return merge_shape_layers(session, *targets, doc::vector::op_from(word), label, std::nullopt);
}

EngineResult<Value> unite(Session& s, const Value& p) {
  return combine_shapes(s, p, "combine", "Unite Shapes");
}
EngineResult<Value> subtract_front(Session& s, const Value& p) {
  return combine_shapes(s, p, "subtract", "Subtract Front Shape");
}
EngineResult<Value> intersect_areas(Session& s, const Value& p) {
  return combine_shapes(s, p, "intersect", "Intersect Shape Areas");
}
EngineResult<Value> exclude_overlapping(Session& s, const Value& p) {
  return combine_shapes(s, p, "exclude", "Exclude Overlapping Shapes");
}

EngineResult<Value> merge_components(Session& session, const Value& params) {
  double tolerance = 0.1;
  if (const Value* t = engine::params::member(params, "tolerance"); t && t->is_number())
    tolerance = t->get<double>();
  // NaN needs its own case because `std::clamp` would hand it back unchanged. A tolerance of 0
  // becomes 0.05 and one of 50 becomes 10.
  tolerance = std::isnan(tolerance) ? 0.05 : std::clamp(tolerance, 0.05, 10.0);
  auto targets = combine_targets(session, params, {"layer"});
  if (!targets) return fail(std::move(targets.error()));
  // No operation is passed, so the layers' own operations decide the look that is then baked.
  if (!targets->empty()) return merge_shape_layers(session, *targets, std::nullopt, MERGE, tolerance);

  auto id = layer_id(session, params);
  if (!id) return fail(std::move(id.error()));
  const engine::DocState* state = session.active_doc();
  if (state && state->document().layer(*id) && shape_locked(state->document(), *id)) {
    return fail(EngineError::failed("shape layer is locked"));
  }
  auto done = session.edit(MERGE, [&](doc::Document& d, std::optional<LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = d.layer_mut(*id);
    if (!layer) return fail(EngineError::no_such_layer(*id));
    ShapeLayer* shape = layer->content.shape();
    if (!shape) return fail(EngineError::failed(not_a_shape(*id, *layer)));
    // Bakes in place, and the redraw follows only when that succeeded.
    if (auto baked = bake_components(*shape, tolerance); !baked) return baked;
    return redraw(d, *shape);
  });
  if (!done) return fail(std::move(done.error()));
  return shape_info(session, *id);
}

}  // namespace

void install_combine(engine::Installer& in) {
  // Each handler passes a fixed operation word and edit label to `combine_shapes`; merging
  // components has its own handler because it bakes.
  in.bind("layer.combineShapes.unite", engine::commands::has_layer, unite);
  in.bind("layer.combineShapes.subtractFrontShape", engine::commands::has_layer, subtract_front);
  in.bind("layer.combineShapes.intersectShapeAreas", engine::commands::has_layer, intersect_areas);
  in.bind("layer.combineShapes.excludeOverlappingShapes", engine::commands::has_layer, exclude_overlapping);
  in.bind("layer.combineShapes.mergeShapeComponents", engine::commands::has_layer, merge_components);
}

}  // namespace ostrel::cmds::vector_cmds

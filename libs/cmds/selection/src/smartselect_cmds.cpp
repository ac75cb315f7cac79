/*
 * Runs the selection commands that rest on a segmentation model. Each reads its parameters, takes
 * the active document's snapshot, lets a model read the layer or composite pixels, and hands the
 * region found to apply, which records the edit. Picking an object at a point and selecting the
 * subject first consult caches kept on the session, and after a successful apply they call follow
 * so that the cache moves on to the edited document. The snapshot is held by shared pointer
 * throughout, because the pixel source refers to it and must not outlive it.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "frame.hpp"
#include "ostrel/algo/matting/morphology.hpp"
#include "ostrel/algo/matting/refine.hpp"
#include "ostrel/algo/segment/focus.hpp"
#include "ostrel/algo/segment/grabcut.hpp"
#include "ostrel/algo/segment/quick.hpp"
#include "ostrel/algo/segment/subject.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/interrupt.hpp"
#include "smart_cmds.hpp"

namespace ostrel::cmds::smartselect_cmds {

using engine::fail;
using engine::params::member;
using geom::Rect;
namespace segment = algo::segment;
namespace matting = algo::matting;

namespace {

constexpr std::string_view OBJECT_ID = "select.object";
constexpr std::string_view OBJECT_USAGE = "needs \"rect\": [x, y, w, h] or \"point\": [x, y]";

// Saturates, so a coordinate beyond the 32-bit range lands on the nearest limit instead of being
// an undefined conversion.
std::int32_t to_i32(double v) { return base::saturating_cast<std::int32_t>(v); }

std::optional<float> number_f32(const Value& v) {
  if (!v.is_number()) return std::nullopt;
  return static_cast<float>(v.get<double>());
}

// A model's optional region, shared so that a cache can keep it while the edit step reads it.
std::shared_ptr<const Region> share(std::optional<Region> region) {
  if (!region) return nullptr;
  return std::make_shared<const Region>(std::move(*region));
}

}  // namespace

// ---- Quick Selection ----

EngineResult<Value> quick_selection(Session& session, const Value& params) {
  std::vector<segment::quick::Point> points;
  if (const Value* list = member(params, "points"); list && list->is_array()) {
    for (const Value& p : *list) {
      // Malformed entries are skipped, not refused: [[10, 20], ["a", 3], [5]] leaves the single
      // point (10, 20). The command fails only when no point is left.
      if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) continue;
      points.emplace_back(*number_f32(p[0]), *number_f32(p[1]));
    }
  }
  if (points.empty()) return fail(bad("select.quick", "needs at least one point"));
  const float size = std::clamp(selection_cmds::f32_param(params, "size").value_or(30.0f), MIN_BRUSH, MAX_BRUSH);
  // Adding is the default here, whereas the other commands read the mode with mode(), which
  // defaults to replace. "intersect" and unknown words also stay at add.
  std::uint8_t how = algo::selection::ADD;
  if (const Value* m = member(params, "mode"); m && m->is_string()) {
    const auto& text = m->get_ref<const std::string&>();
    if (text == "replace" || text == "new") how = algo::selection::REPLACE;
    if (text == "subtract") how = algo::selection::SUBTRACT;
  }
  const bool enhance = selection_cmds::bool_param(params, "enhanceEdge", false);
  const bool sample_all = selection_cmds::bool_param(params, "sampleAllLayers", false);

  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::shared_ptr<const doc::Document> snapshot = state->doc;
  const PixelSource source(*snapshot, state->active, sample_all);
  const Rect canvas = working_rect(*snapshot);
  std::optional<Region> region =
      segment::quick::quick_select_with(source.sampler(), canvas, points, segment::quick::QuickParams{}, size);
  if (region && enhance) {
    // The rectangle is copied first because the next statement moves the region out; reading
    // region->rect among the call's arguments could see a moved-from value.
    const Rect area = region->rect;
    region = matting::refine_mask_with(source.sampler(), matting::region_reader(share(std::move(region))), area,
                                       canvas, matting::QUICK_SELECTION_EDGE, nullptr, matting::morph);
  }
  return apply(session, "Quick Selection", region ? &*region : nullptr, how);
}

// ---- Object Selection and the Object Finder ----

std::optional<Region> find_object(const doc::Document& snapshot, std::optional<doc::LayerId> active,
                                  bool sample_all_layers, float x, float y) {
  const PixelSource source(snapshot, active, sample_all_layers);
  // Works on the smaller finder budget of 60000 pixels, against 160000 for a dragged rectangle.
  return segment::grabcut::object_at(source.sampler(), working_rect(snapshot), FINDER_BUDGET, x, y);
}

namespace object_finder {

bool valid(const engine::ObjectFinderCache& cache, const doc::Document& document, bool layer_mode,
           doc::LayerId layer) {
  // The cheap comparisons come first and the pixel comparison last. The layer matters only in
  // layer mode, since the composite is the same picture whichever layer is active.
  if (!cache.document || *cache.document != document.id) return false;
  if (cache.layer_mode != layer_mode || (layer_mode && cache.layer != layer)) return false;
  return same_pixels_as(cache, document);
}

void insert(engine::ObjectFinderCache& cache, const std::shared_ptr<const doc::Document>& snapshot, bool layer_mode,
            doc::LayerId layer, std::shared_ptr<const Region> region) {
  // Must run before the fields below are overwritten: afterwards the cache would match the request
  // by construction, and regions of another picture would survive.
  if (!valid(cache, *snapshot, layer_mode, layer)) cache.regions.clear();
  cache.snapshot = snapshot;
  cache.document = snapshot->id;
  cache.layer_mode = layer_mode;
  cache.layer = layer;
  // The front is the oldest region. With twelve held, one is erased and one appended, so the count
  // stays at twelve.
  if (cache.regions.size() >= FINDER_REGIONS) cache.regions.erase(cache.regions.begin());
  cache.regions.push_back(std::move(region));
}

}  // namespace object_finder

namespace {

EngineResult<Value> object_in_rect(Session& session, const Value& params, const Value& rect) {
  std::vector<double> numbers;
  if (rect.is_array()) {
    for (const Value& v : rect) {
      // Entries that are not numbers are dropped before counting, and numbers after the fourth are
      // ignored: [10, "a", 20, 5, 5] reads as x 10, y 20, w 5, h 5.
      if (v.is_number()) numbers.push_back(v.get<double>());
    }
  }
  if (numbers.size() < 4) return fail(bad(OBJECT_ID, OBJECT_USAGE));
  const double x = numbers[0], y = numbers[1], w = numbers[2], h = numbers[3];
  // Negative sizes are allowed, as when dragging up or left, and edges round outward. [50, 10,
  // -20.5, 30] spans x from 29.5 to 50 and becomes the box 29..50 by 10..40.
  const Rect box{to_i32(std::floor(std::min(x, x + w))), to_i32(std::floor(std::min(y, y + h))),
                 to_i32(std::ceil(std::max(x, x + w))), to_i32(std::ceil(std::max(y, y + h)))};
  const bool sample_all = selection_cmds::bool_param(params, "sampleAllLayers", false);

  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::shared_ptr<const doc::Document> snapshot = state->doc;
  if (auto ok = check_sampled_pixels(*snapshot, state->active, sample_all, box); !ok) return fail(ok.error());
  const PixelSource source(*snapshot, state->active, sample_all);
  const std::optional<Region> region =
      segment::grabcut::object_select(source.sampler(), working_rect(*snapshot), box, OBJECT_BUDGET);
  return apply(session, "Object Selection", region ? &*region : nullptr, mode(params));
}

EngineResult<Value> object_at_point(Session& session, const Value& params) {
  const Value* point = member(params, "point");
  if (!point || !point->is_array() || point->size() < 2) return fail(bad(OBJECT_ID, OBJECT_USAGE));
  const std::optional<float> x = number_f32((*point)[0]), y = number_f32((*point)[1]);
  // Finiteness is tested after narrowing to float, because a finite double such as 1e300 does not
  // fit in one.
  if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return fail(bad(OBJECT_ID, OBJECT_USAGE));
  const bool sample_all = selection_cmds::bool_param(params, "sampleAllLayers", false);

  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::shared_ptr<const doc::Document> snapshot = state->doc;
  const std::int32_t px = to_i32(std::floor(*x)), py = to_i32(std::floor(*y));
  // Keeps the probe's far edge from overflowing. The point 12.7 gives the one-pixel span 12..13,
  // while a coordinate at the 32-bit maximum gives an empty span instead of wrapping round.
  constexpr std::int32_t LAST = std::numeric_limits<std::int32_t>::max() - 1;
  const Rect probe{px, py, std::min(px, LAST) + 1, std::min(py, LAST) + 1};
  if (auto ok = check_sampled_pixels(*snapshot, state->active, sample_all, probe); !ok) return fail(ok.error());

  // The same rule PixelSource applies, asked directly so that a cache hit needs no pixel source at
  // all.
  const bool layer_mode = own_surface(*snapshot, state->active, sample_all) != nullptr;
  // Without an active layer the key is a default id. It is never compared then, because
  // own_surface returns null and layer mode is off.
  const doc::LayerId key = state->active.value_or(doc::LayerId{});
  engine::ObjectFinderCache& cache = session.object_finder_cache;
  std::shared_ptr<const Region> found;
  if (object_finder::valid(cache, *snapshot, layer_mode, key)) {
    // A pixel belongs to an object from half coverage up. Regions are searched oldest first, so
    // where two overlap the earlier one wins.
    const auto hit = std::ranges::find_if(cache.regions, [&](const auto& r) { return r->at(px, py) >= 0.5f; });
    if (hit != cache.regions.end()) found = *hit;
  }
  if (!found) {
    found = share(find_object(*snapshot, state->active, sample_all, *x, *y));
    // Only hits are stored; a point where the model finds nothing runs the model again next time.
    if (found) object_finder::insert(cache, snapshot, layer_mode, key, found);
  }
  auto result = apply(session, "Object Selection", found.get(), mode(params));
  // Success proves that a document is active, so the pointer can be dereferenced. Without this
  // step the weak snapshot could expire with the old document and the next click would start an
  // empty cache.
  if (result) follow(session.object_finder_cache, *session.active_doc());
  return result;
}

}  // namespace

EngineResult<Value> object_selection(Session& session, const Value& params) {
  if (!params.is_object()) return fail(bad(OBJECT_ID, OBJECT_USAGE));
  // A "rect" takes precedence over "point", and a malformed one is refused without trying the
  // point.
  if (const Value* rect = member(params, "rect")) return object_in_rect(session, params, *rect);
  return object_at_point(session, params);
}

// ---- Select Subject and Focus Area ----

EngineResult<Value> select_subject(Session& session, const Value& params) {
  // Sampling all layers is the default here and in Focus Area, unlike Quick Selection and Object
  // Selection, which start from the active layer.
  const bool sample_all = selection_cmds::bool_param(params, "sampleAllLayers", true);
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::shared_ptr<const doc::Document> snapshot = state->doc;
  const PixelSource source(*snapshot, state->active, sample_all);
  const bool layer_mode = source.layer_mode();
  const doc::LayerId key = state->active.value_or(doc::LayerId{});

  // Equal pixels decide, not the document: a subject found in one document serves another with the
  // very same pixels.
  engine::SubjectCache& cache = session.subject_cache;
  const bool reuse = cache.document && cache.layer_mode == layer_mode && (!layer_mode || cache.layer == key) &&
                     same_pixels_as(cache, *snapshot);
  if (!reuse) {
    auto found = segment::subject::select_subject_with(source.sampler(), working_rect(*snapshot),
                                                       raster::interrupt::never);
    // The old entry is cleared only after the model has returned. A null region is stored too, and
    // reuse tests cache.document rather than the region, so a picture without a subject is not
    // searched again while its pixels stay the same.
    cache.clear();
    cache.document = snapshot->id;
    cache.layer_mode = layer_mode;
    cache.layer = key;
    cache.snapshot = snapshot;
    cache.region = found ? share(std::move(*found)) : nullptr;
  }
  // A shared copy keeps the region alive through the edit, whatever happens to the cache
  // meanwhile.
  const std::shared_ptr<const Region> region = cache.region;
  auto result = apply(session, "Select Subject", region.get(), mode(params));
  if (result) follow(session.subject_cache, *session.active_doc());
  return result;
}

EngineResult<Value> focus_area(Session& session, const Value& params) {
  const auto unit = [&](std::string_view key, float fallback) {
    // Out-of-range values are pulled to the nearest end rather than refused: a range of 1.7 acts
    // as 1.
    return std::clamp(selection_cmds::f32_param(params, key).value_or(fallback), 0.0f, 1.0f);
  };
  const float range = unit("range", 0.5f);
  const float noise = unit("noise", 0.0f);
  const bool sample_all = selection_cmds::bool_param(params, "sampleAllLayers", true);
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::shared_ptr<const doc::Document> snapshot = state->doc;
  const PixelSource source(*snapshot, state->active, sample_all);
  // The result depends on range and noise as well as on the pixels, and it is not cached, so every
  // call runs the model.
  const std::optional<Region> region =
      segment::focus::focus_area(source.sampler(), working_rect(*snapshot), range, noise);
  return apply(session, "Focus Area", region ? &*region : nullptr, mode(params));
}

}  // namespace ostrel::cmds::smartselect_cmds

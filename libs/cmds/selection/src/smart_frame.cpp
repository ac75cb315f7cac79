/*
 * Supplies the steps the smart selections share: choosing the pixels a model reads, turning its
 * region into the document's selection, and telling whether a cached result still fits a document.
 * The choice between layer pixels and composite is made in own_surface alone, so the pixel source
 * and the refusal of an empty layer agree. A command builds its source from a snapshot, runs its
 * model and passes the region to apply. The commands that cache then call follow, because the
 * cache still refers to the snapshot from before the edit.
 */
#include "smart_frame.hpp"

#include <algorithm>
#include <new>

#include "frame.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixel_changes.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::smartselect_cmds {

using engine::fail;
using geom::Rect;

// The context is built from *patterns_, so patterns_ must stay declared before ctx_ in the class:
// members are initialised in declaration order, not in the order written here.
CompositeSampler::CompositeSampler(const doc::Document& document)
    : document_(&document),
      patterns_(std::make_unique<compose::pattern::PreparedPatterns>(document)),
      ctx_(std::make_unique<compose::Ctx>(document, *patterns_)) {}

// Defaulted here because the header only forward-declares the types behind the two unique_ptr
// members, and deleting them needs the complete types.
CompositeSampler::~CompositeSampler() = default;

std::vector<std::array<float, 4>> CompositeSampler::rgba(const Rect& rect) const {
  if (rect.is_empty()) return {};
  compose::Buffer band;
  // The size test keeps the promise of one entry per pixel: a failed or short render of a 10 x 4
  // rectangle still yields 40 entries, all zero.
  if (!compose::render_tiled_into(*document_, rect, 256, *ctx_, band) || band.pixels.size() != rect.area()) {
    return std::vector<std::array<float, 4>>(rect.area(), std::array<float, 4>{});
  }
  return {band.pixels.begin(), band.pixels.end()};
}

const raster::Surface* own_surface(const doc::Document& document, std::optional<doc::LayerId> active,
                                   bool sample_all_layers) {
  if (sample_all_layers || !active) return nullptr;
  const doc::Layer* layer = document.layer(*active);
  return layer ? layer->surface() : nullptr;
}

PixelSource::PixelSource(const doc::Document& document, std::optional<doc::LayerId> active, bool sample_all_layers) {
  // Exactly one of the two members is filled, and sampler() relies on it when it dereferences
  // composite_ without a test.
  if (const raster::Surface* own = own_surface(document, active, sample_all_layers)) {
    surface_.emplace(*own);
  } else {
    composite_ = std::make_unique<CompositeSampler>(document);
  }
}

const algo::segment::Sampler& PixelSource::sampler() const {
  if (surface_) return *surface_;
  return *composite_;
}

Rect working_rect(const doc::Document& document) { return selection_cmds::canvas_of(document); }

std::uint8_t mode(const Value& params) { return selection_cmds::mode_param(params); }

EngineError bad(std::string_view id, std::string_view message) { return engine::params::bad(id, message); }

EngineResult<Value> apply(Session& session, std::string_view label, const Region* region, std::uint8_t mode) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (!region) {
    return Value{{"selected", state->document().selection.has_value()}, {"changed", false}};
  }
  auto done = session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // This points into the selection that is about to be replaced. combine_region finishes its
    // result before the assignment runs, so the old mask is read intact.
    const raster::Surface* current = document.selection ? &*document.selection : nullptr;
    try {
      document.selection = algo::selection::combine_region(current, region, mode);
    } catch (const std::bad_alloc&) {
      return fail(engine::allocation::error("storing the selection"));
    }
    return {};
  });
  if (!done) return fail(done.error());
  const Rect& r = region->rect;
  // Widened to 64 bits before subtracting, since -2000000000 to 2000000000 spans 4000000000, which
  // a 32-bit integer cannot hold. Reversed edges give 0.
  const auto extent = [](std::int32_t a, std::int32_t b) { return b > a ? std::int64_t{b} - a : std::int64_t{0}; };
  return Value{{"selected", session.active_doc()->document().selection.has_value()},
               {"changed", true},
               {"bounds", Value::array({r.x0, r.y0, extent(r.x0, r.x1), extent(r.y0, r.y1)})}};
}

EngineResult<void> check_sampled_pixels(const doc::Document& document, std::optional<doc::LayerId> active,
                                        bool sample_all_layers, const Rect& rect) {
  const raster::Surface* own = own_surface(document, active, sample_all_layers);
  if (!own) return {};
  const Rect content = own->content_bounds();
  if (!content.intersect(rect).is_empty()) return {};
  const std::string_view why =
      content.is_empty() ? "the active layer is empty" : "the active layer has no pixels in that area";
  return fail(bad("select.object",
                  std::string(why) + "; set \"sampleAllLayers\": true or select a layer with pixels"));
}

std::expected<void, std::string> has_selection_or_mask(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected<std::string>("no document open");
  const doc::Document& document = state->document();
  if (document.selection) return {};
  if (state->active) {
    if (const doc::Layer* layer = document.layer(*state->active); layer && layer->mask) return {};
  }
  return std::unexpected<std::string>("no selection or layer mask");
}

bool same_pixels_as(const engine::SelectionCache& cache, const doc::Document& document) {
  // The cache holds its snapshot weakly, so once that document is gone there is nothing to compare
  // with and the result counts as stale.
  const std::shared_ptr<const doc::Document> snapshot = cache.snapshot.lock();
  if (!snapshot) return false;
  if (snapshot.get() == &document) return true;
  return engine::pixel_changes::doc_pixels_equal(*snapshot, document) &&
         engine::pixel_changes::same_pixels::walk(snapshot->layers, document.layers, 0);
}

void follow(engine::SelectionCache& cache, const engine::DocState& state) {
  // A result reused from another document keeps its old snapshot, because the ids differ here.
  if (!cache.document || *cache.document != state.document().id) return;
  if (!same_pixels_as(cache, state.document())) return;
  cache.snapshot = state.doc;
}

}  // namespace ostrel::cmds::smartselect_cmds

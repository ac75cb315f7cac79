/*
 * Changes pixels directly by an adjustment, as one session edit under the given label and weighted
 * by the selection. Inside the edit a channel surface is asked for first. When there is none, the
 * active layer's paint surface is adjusted instead, with the document's mode and CMYK space.
 * Errors on either path end the call, and success returns a null JSON value.
 */
#include "ostrel/engine/adjust_target.hpp"

#include "ostrel/base/json.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine::adjust_target {

using base::json::Value;
using doc::adjust::Adjustment;

EngineResult<Value> destructive_adjust(Session& session, std::string_view label, const Adjustment& adjustment,
                                       const Value& params) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // A Quick Mask or alpha channel needs no layer; the layer's own surfaces do.
  const std::optional<doc::LayerId> target = state->active;
  // The selection as it was before the step, tiles shared.
  const std::optional<raster::Surface> selection = state->document().selection;
  // Null means no selection. The pointer is into the local copy, which outlives the edit that uses
  // it.
  const raster::Surface* weights = selection ? &*selection : nullptr;
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        auto channel = paint_target::channel_surface_for_filter(document, target, params);
        if (!channel) return fail(std::move(channel.error()));
        // A null pointer is not an error; it sends the work on to the layer.
        if (raster::Surface* surface = *channel) {
          auto adjusted = pixels::adjust_mask(*surface, adjustment, weights);
          // The outcome is held back until the surface is pruned, which happens even if the
          // adjustment failed.
          surface->prune();
          return adjusted;
        }
        if (!target) return fail(EngineError::failed("no active layer"));
        auto surface = paint_target::paint_surface(document, *target, Value());
        if (!surface) return fail(std::move(surface.error()));
        return pixels::adjust_surface(**surface, adjustment, weights, document.mode,
                                      pixels::cmyk_space_of(document));
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace ostrel::engine::adjust_target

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
namespace {

using base::json::Value;
using channel_view::EditTarget;
using doc::adjust::Adjustment;

// The Quick Mask or alpha channel a target names; null when the document has no such channel.
raster::Surface* channel_surface(doc::Document& document, const EditTarget& target) {
  if (target.kind == EditTarget::Kind::QuickMask)
    return document.quick_mask ? &document.quick_mask->surface : nullptr;
  if (target.channel < document.channels.size()) return &document.channels[target.channel].surface;
  return nullptr;
}

}  // namespace

EngineResult<Value> destructive_adjust(Session& session, std::string_view label, const Adjustment& adjustment,
                                       const Value& params) {
  auto target = params::layer_param(session, Value());
  if (!target) return fail(std::move(target.error()));
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // The selection as it was before the step, tiles shared.
  const std::optional<raster::Surface> selection = state->document().selection;
  const raster::Surface* weights = selection ? &*selection : nullptr;
  const EditTarget where = channel_view::target_of(params);
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        if (where.kind == EditTarget::Kind::Mask) {
          doc::Layer* layer = document.layer_mut(*target);
          if (!layer) return fail(EngineError::no_such_layer(*target));
          if (!layer->mask) return fail(EngineError::failed("layer has no mask"));
          return pixels::adjust_mask(layer->mask->surface, adjustment, weights);
        }
        if (where.kind == EditTarget::Kind::QuickMask || where.kind == EditTarget::Kind::Alpha) {
          raster::Surface* surface = channel_surface(document, where);
          if (!surface) return {};
          return pixels::adjust_mask(*surface, adjustment, weights);
        }
        auto surface = paint_target::paint_surface(document, *target, Value());
        if (!surface) return fail(std::move(surface.error()));
        return pixels::adjust_surface(**surface, adjustment, weights, document.mode,
                                      pixels::cmyk_space_of(document));
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace ostrel::engine::adjust_target

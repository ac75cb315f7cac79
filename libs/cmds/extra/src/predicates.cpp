// The enabled predicates of the miscellaneous layer and edit commands, and the small readers they
// share with the handlers.
#include <fmt/format.h>

#include "extra_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::extra_cmds {

using base::json::Value;
using doc::LayerId;
using engine::EngineError;
using engine::fail;
using engine::Session;

namespace {

Enabled reason(std::string text) {
  return std::unexpected(std::move(text));
}

// Gives the active layer, or the engine's own reason why there is none. The document is
// dereferenced without a check here, so an id from active_layer_of has to mean that a document is
// open.
std::expected<const doc::Layer*, std::string> active_layer(const Session& session) {
  auto id = engine::active_layer_of(session);
  if (!id) return std::unexpected(std::move(id.error()));
  return session.active_doc()->document().layer(*id);
}

}  // namespace

Enabled has_layer(const Session& session) {
  auto layer = active_layer(session);
  if (!layer) return reason(std::move(layer.error()));
  return {};
}

// Only raster content passes; for other kinds the refusal names what the active layer is.
Enabled has_pixels(const Session& session) {
  auto layer = active_layer(session);
  if (!layer) return reason(std::move(layer.error()));
  const doc::LayerKind kind = (*layer)->content.kind();
  if (kind == doc::LayerKind::Raster) return {};
  return reason(
      fmt::format("active layer is {} layer, not a pixel layer", engine::paint_target::kind_phrase(kind)));
}

Enabled has_mask(const Session& session) {
  auto layer = active_layer(session);
  if (!layer) return reason(std::move(layer.error()));
  if (!(*layer)->mask) return reason("the active layer has no layer mask");
  return {};
}

// The document is checked first because the selection is read through it; the first check that
// fails gives the reason.
Enabled has_clip_and_selection(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return reason("no document open");
  if (!session.clipboard) return reason("the clipboard is empty");
  if (!state->document().selection) return reason("Paste Into needs a selection");
  return {};
}

Enabled has_copied_style(const Session& session) {
  auto layer = active_layer(session);
  if (!layer) return reason(std::move(layer.error()));
  if (!session.copied_style) return reason("no layer style has been copied");
  return {};
}

Enabled has_group(const Session& session) {
  auto layer = active_layer(session);
  if (!layer) return reason(std::move(layer.error()));
  if (!(*layer)->content.group()) return reason("the active layer is not a group");
  return {};
}

Enabled has_background(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return reason("no document open");
  if (!background_of(state->document())) return reason("the document has no Background layer");
  return {};
}

// Checks the document itself because reselect_target returns none both without a document and
// without a selection to bring back, and the two need different reasons.
Enabled can_reselect(const Session& session) {
  if (!session.active_doc()) return reason("no document open");
  if (!reselect_target(session)) return reason("there is no selection to restore");
  return {};
}

// Searches the undo history from its last entry to its first and returns a copy of the first
// selection found. Entries without a document or without a selection are passed over.
std::optional<raster::Surface> reselect_target(const Session& session) {
  const engine::DocState* state = session.active_doc();
  // While a selection stands there is nothing to restore.
  if (!state || state->document().selection) return std::nullopt;
  const auto& undo = state->history.undo_entries();
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
    if (it->document && it->document->selection) return *it->document->selection;
  }
  return std::nullopt;
}

void undo_run(Session& session, std::uint64_t revision) {
  engine::DocState* state = session.active_doc();
  // An unchanged revision means the run committed nothing, and an undo would then take away the
  // step before it. With 12 saved at the start, a failure on the first layer still finds 12 and
  // stops here.
  if (!state || state->revision == revision) return;
  // One undo is enough only while the run's edits share a coalesce key. Clearing redo keeps the
  // abandoned conversions from being brought back.
  if (session.undo()) session.active_doc()->history.clear_redo();
}

// Recognises the Background by its state: the first layer in the list, raster, unclipped, and
// locked in both transparency and position.
std::optional<LayerId> background_of(const doc::Document& document) {
  if (document.layers.empty()) return std::nullopt;
  const doc::Layer& bottom = document.layers.front();
  if (!bottom.content.raster() || !bottom.locks.transparency || !bottom.locks.position || bottom.clipped)
    return std::nullopt;
  return bottom.id;
}

// An explicit "layer" parameter wins over the selected layers; with neither, layer_param decides.
EngineResult<std::vector<LayerId>> targets(const Session& session, const Value& params) {
  if (!engine::params::has(params, "layer")) {
    if (const engine::DocState* state = session.active_doc()) {
      std::vector<LayerId> chosen = state->selected_layers();
      if (!chosen.empty()) return chosen;
    }
  }
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  return std::vector<LayerId>{*id};
}

// Unlike targets, this takes the selected layers only when there are two or more. Layers 3 and 5
// selected give both and set `several`; layer 3 alone goes through layer_param and leaves it
// false.
EngineResult<std::vector<LayerId>> selection_or_layer(const Session& session, const Value& params,
                                                      bool& several) {
  several = false;
  if (!engine::params::has(params, "layer")) {
    if (const engine::DocState* state = session.active_doc()) {
      std::vector<LayerId> chosen = state->selected_layers();
      if (chosen.size() > 1) {
        several = true;
        return chosen;
      }
    }
  }
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  return std::vector<LayerId>{*id};
}

}  // namespace ostrel::cmds::extra_cmds

/*
 * Turns command parameters and the current selection into layer ids, and reduces such ids to their
 * outermost layers. mask_targets builds on targets and then filters several ids against the active
 * document. reselect goes the other way, writing a selection into the document state and its
 * history.
 */
#include "ostrel/engine/background.hpp"
#include "layer_targets.hpp"

#include <algorithm>
#include <unordered_set>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::layer_targets {

using namespace engine;

namespace {

using doc::LayerId;

}  // namespace

std::vector<LayerId> top_level(const std::vector<doc::Layer>& layers, const std::vector<LayerId>& ids) {
  const std::unordered_set<LayerId> wanted(ids.begin(), ids.end());
  std::unordered_set<LayerId> seen;
  std::vector<LayerId> out;
  // In a pre-order walk everything between a kept layer and its last descendant lies inside it, so
  // the last kept path is the only one that can be an ancestor of the next hit.
  doc::IndexPath last_kept;
  bool any_kept = false;
  doc::IndexPath path;
  auto visit = [&](auto&& self, const std::vector<doc::Layer>& list) -> void {
    for (std::size_t i = 0; i < list.size(); ++i) {
      path.push_back(i);
      const doc::Layer& layer = list[i];
      if (wanted.contains(layer.id)) {
        // The size test is strict, so a sibling is not taken for a descendant. With {1} kept,
        // {1,0} is nested and dropped, while {2} has equal length and is kept.
        const bool nested = any_kept && last_kept.size() < path.size() &&
                            std::equal(last_kept.begin(), last_kept.end(), path.begin());
        if (!nested && seen.insert(layer.id).second) {
          out.push_back(layer.id);
          last_kept = path;
          any_kept = true;
        }
      }
      if (const auto* g = layer.content.group()) self(self, g->children);
      path.pop_back();
    }
  };
  visit(visit, layers);
  return out;
}

void reselect(Session& session, std::vector<LayerId> ids, std::optional<LayerId> active) {
  DocState* state = session.active_doc();
  if (!state) return;
  state->selected = std::move(ids);
  if (active) {
    state->active = active;
    state->anchor = active;
  }
  // Runs before the history call so that the history records the corrected selection, not the raw
  // ids. Without `active`, the previous active layer and anchor stay as input to it.
  fix_selection(*state);
  state->history.set_current_selection(ops::LayerSelection{state->active, state->selected});
}

EngineResult<std::vector<LayerId>> targets(const Session& session, const base::json::Value& params) {
  // A key holding null still counts as named, so it bypasses the selection and goes to
  // layer_param.
  const bool named = params.is_object() && params.contains("layer");
  if (!named) {
    if (const DocState* state = session.active_doc()) {
      std::vector<LayerId> selected = state->selected_layers();
      if (!selected.empty()) return selected;
    }
  }
  auto id = params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  return std::vector<LayerId>{*id};
}

EngineResult<std::vector<LayerId>> mask_targets(const Session& session, const base::json::Value& params) {
  auto ids = targets(session, params);
  if (!ids) return fail(std::move(ids.error()));
  // A single target passes unfiltered, even if it has a mask or is the Background. Of a
  // Background, a masked layer and a plain one, only the plain layer remains.
  if (ids->size() == 1) return ids;
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  std::vector<LayerId> out;
  for (LayerId id : *ids) {
    const doc::Layer* layer = document.layer(id);
    if (layer && !layer->mask && !background::is_background(document, id)) out.push_back(id);
  }
  if (out.empty()) return fail(EngineError::failed("none of the selected layers can take a layer mask"));
  return out;
}

}  // namespace ostrel::cmds::layer_targets

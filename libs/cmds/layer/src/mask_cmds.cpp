/*
 * Adds and removes layer masks through one shared routine, set_mask_with. The command handlers
 * differ only in the mask they pass, the step label and whether the selection is dropped. The
 * routine resolves the target layers first and then changes them all inside a single session edit.
 */
#include "ostrel/engine/background.hpp"
#include "mask_cmds.hpp"

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/layer_masks.hpp"
#include "layer_props_cmds.hpp"
#include "layer_multi_cmds.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::mask_cmds {

using namespace engine;
using namespace engine::commands;
using namespace engine::params;

using base::json::Value;
using doc::LayerId;

EngineResult<Value> set_mask_with(Session& session, const Value& params, std::string_view label,
                                  std::optional<doc::LayerMask> mask, bool drop_selection) {
  std::vector<LayerId> targets;
  // Adding a mask can address several layers, while removal works on the one layer that
  // layer_param resolves.
  if (mask) {
    auto ids = layer_multi_cmds::mask_targets(session, params);
    if (!ids) return fail(std::move(ids.error()));
    targets = std::move(*ids);
  } else {
    auto id = layer_param(session, params);
    if (!id) return fail(std::move(id.error()));
    targets.push_back(*id);
  }
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
        // The mask is converted once to the document's depth and then copied to each target. A
        // failed conversion returns before any layer has been touched. For removal this stays
        // empty.
        std::optional<doc::LayerMask> deep;
        if (mask) {
          auto converted = layer_masks::mask_at_depth(*mask, document.depth);
          if (!converted) return fail(std::move(converted.error()));
          deep = std::move(*converted);
        }
        for (LayerId id : targets) {
          // The Background cannot hide anything: it becomes an ordinary layer to take a mask.
          if (deep && background::is_background(document, id)) {
            // Both locks are lifted along with the rename. This is skipped when removing a mask,
            // so deletion leaves the Background as it is.
            doc::Layer& background = *document.layer_mut(id);
            background.name = "Layer 0";
            background.locks.transparency = false;
            background.locks.position = false;
          }
          doc::Layer* layer = document.layer_mut(id);
          if (!layer) return fail(EngineError::no_such_layer(id));
          // Replaces whatever mask the layer had. An empty `deep` clears it, so adding and
          // deleting share this line.
          layer->mask = deep;
        }
        // Done inside the edit so that one undo restores both the selection and the old masks.
        if (drop_selection) document.selection.reset();
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace ostrel::cmds::mask_cmds


namespace ostrel::cmds::mask_cmds {

using namespace engine;

namespace {

using base::json::Value;

EngineResult<Value> reveal_all(Session& session, const Value& params) {
  return mask_cmds::set_mask_with(session, params, "Add Layer Mask", doc::LayerMask::reveal_all(), false);
}
EngineResult<Value> hide_all(Session& session, const Value& params) {
  return mask_cmds::set_mask_with(session, params, "Add Layer Mask", doc::LayerMask::hide_all(), false);
}
// The selection is turned into a mask before set_mask_with runs, because that call clears the
// selection. It is checked here as well as in the bound condition, so a direct call without a
// selection fails cleanly.
EngineResult<Value> reveal_selection(Session& session, const Value& params) {
  const DocState* state = session.active_doc();
  if (!state || !state->document().selection) return fail(EngineError::failed("no selection"));
  auto mask = layer_masks::selection_mask(state->document());
  if (!mask) return fail(std::move(mask.error()));
  return mask_cmds::set_mask_with(session, params, "Add Layer Mask", std::move(*mask), true);
}
EngineResult<Value> delete_mask(Session& session, const Value& params) {
  // An empty mask is what selects removal in set_mask_with.
  return mask_cmds::set_mask_with(session, params, "Delete Layer Mask", std::nullopt, false);
}

}  // namespace

// revealSelection is bound to has_selection, while the other three commands are bound to
// has_layer.
void install(engine::Installer& in) {
  in.bind("layer.layerMask.revealAll", commands::has_layer, reveal_all)
      .own_words("layer.layerMask.revealAll", {"layer"});
  in.bind("layer.layerMask.hideAll", commands::has_layer, hide_all)
      .own_words("layer.layerMask.hideAll", {"layer"});
  in.bind("layer.layerMask.revealSelection", commands::has_selection, reveal_selection)
      .own_words("layer.layerMask.revealSelection", {"layer"});
  in.bind("layer.layerMask.delete", commands::has_layer, delete_mask)
      .own_words("layer.layerMask.delete", {"layer"});
}

}  // namespace ostrel::cmds::mask_cmds

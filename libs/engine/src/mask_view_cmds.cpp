#include "ostrel/engine/mask_view_cmds.hpp"

#include "ostrel/base/json.hpp"
#include "ostrel/engine/doc_state.hpp"

namespace ostrel::engine::mask_view_cmds {

base::json::Value view_json(const DocState& state) {
  const std::optional<channel_cmds::LayerMaskView>& view = state.view.mask_view;
  // The stored view counts only while it names the active layer and that layer still has its mask.
  if (!view || state.active != view->layer) return nullptr;
  const doc::Layer* layer = state.document().layer(view->layer);
  if (!layer || !layer->mask) return nullptr;
  base::json::Value out = base::json::Value::object();
  out["layer"] = view->layer.value;
  out["mode"] = view->overlay ? "overlay" : "gray";
  return out;
}

}  // namespace ostrel::engine::mask_view_cmds

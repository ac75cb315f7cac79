// Isolate Layers: the Layers panel lists only the isolated layers; view state of the open document.
#include "handlers.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::select_extra_cmds {

using engine::EngineError;
using engine::fail;

EngineResult<Value> isolate_layers(Session& session, const Value& params) {
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Value* on = engine::params::member(params, "on");
  const bool isolate = on && on->is_boolean() ? on->get<bool>() : state->isolated_layers.empty();
  state->isolated_layers = isolate ? state->selected_layers() : std::vector<doc::LayerId>{};
  // The isolation is kept with the document's state, so it counts as an unsaved change.
  ++state->revision;
  Value layers = Value::array();
  for (const doc::LayerId id : state->isolated_layers) layers.push_back(id.value);
  return Value{{"isolated", !state->isolated_layers.empty()}, {"layers", std::move(layers)}};
}

std::expected<void, std::string> has_layer(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return std::unexpected<std::string>("no active layer");
  return {};
}

}  // namespace ostrel::cmds::select_extra_cmds

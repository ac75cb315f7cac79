/*
 * Registers the preset command families and holds small helpers for reading parameters and the
 * active layer. Installation binds each family's commands, then stores a function that fills a
 * preset state with the built-in sets; storing it does not run it.
 */
#include "ostrel/cmds/presets.hpp"

#include "ostrel/base/json.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "presets_family.hpp"

namespace ostrel::cmds {

namespace presets_cmds {

// Absent, non-string and blank members all give nullopt, so a caller cannot tell them apart.
std::optional<std::string> trimmed_member(const base::json::Value& params, std::string_view key) {
  const base::json::Value* v = engine::params::member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view t = engine::white_space::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool flag_true(const base::json::Value& params, std::string_view key) {
  const base::json::Value* v = engine::params::member(params, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The Fill pointer is borrowed from the active document. Keep the layer id and look the layer up
// again when editing.
std::optional<std::pair<doc::LayerId, const doc::Fill*>> active_fill(const engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return std::nullopt;
  const doc::Layer* layer = state->document().layer(*state->active);
  const doc::Fill* fill = layer ? layer->content.fill() : nullptr;
  if (!fill) return std::nullopt;
  return std::pair{*state->active, fill};
}

namespace {

// Assigns each list outright, so whatever the state held in these five is discarded.
void builtin_presets(engine::PresetState& state) {
  state.gradients = builtin_gradients();
  state.styles = builtin_styles();
  state.shapes = builtin_shapes();
  state.pattern_groups = builtin_pattern_groups();
  state.tool_presets = builtin_tool_presets();
}

}  // namespace

}  // namespace presets_cmds

namespace presets {

void install(engine::Installer& in) {
  presets_cmds::install_gradients(in);
  presets_cmds::install_styles(in);
  presets_cmds::install_pattern_presets(in);
  presets_cmds::install_shapes(in);
  presets_cmds::install_gradient_import(in);
  presets_cmds::install_tool_presets(in);
  presets_cmds::install_clone_sources(in);
  in.services().builtin_presets = presets_cmds::builtin_presets;
}

}  // namespace presets

}  // namespace ostrel::cmds

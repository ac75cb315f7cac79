// Show/Hide Effects (a history step) and Expand/Collapse Effects (view state of the open document).
#include <fmt/format.h>

#include <algorithm>

#include "layer_style.hpp"
#include "layer_style_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::fx_visibility_cmds {

using namespace engine;
using base::json::Value;
using doc::LayerId;

namespace {

constexpr std::string_view VISIBLE = "layer.setEffectsVisible";
constexpr std::string_view EXPANDED = "layer.setEffectsExpanded";

// Availability check for both commands. It searches the whole document, not just the active layer,
// because the parameters may name another layer; the handlers then check the layer they are given.
// Effects that are switched off count as well.
std::expected<void, std::string> has_effects(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  for (const doc::WalkEntry& e : state->document().walk()) {
    if (!e.layer->effects.items.empty()) return {};
  }
  return std::unexpected(std::string("no layer has effects"));
}

// Three outcomes besides the error: true, false, or an empty optional when the key is absent or
// null. The callers read the empty one as a request to toggle.
EngineResult<std::optional<bool>> opt_bool(std::string_view id, const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (v->is_boolean()) return std::optional<bool>(v->get<bool>());
  return fail(params::bad(id, fmt::format("`{}` must be true or false", key)));
}

// The `layer` parameter as an id; the active layer when absent and `use_active`.
EngineResult<std::optional<LayerId>> layer_of(std::string_view id, const DocState& state, const Value& params,
                                              bool use_active) {
  const Value* v = params::member(params, "layer");
  if (v && !v->is_null()) {
    const auto raw = params::non_negative(*v);
    if (!raw) return fail(params::bad(id, "`layer` must be a layer id"));
    // Only the form of the id is checked here. Whether such a layer exists is left to the caller,
    // which looks it up in the document.
    return std::optional<LayerId>(LayerId{*raw});
  }
  if (!use_active) return std::optional<LayerId>{};
  if (!state.active) return fail(params::bad(id, "no layer given and no active layer"));
  return std::optional<LayerId>(*state.active);
}

// Works on one of two switches: with `index` the effect's own, without it the one for all effects
// of the layer. If `visible` is missing, the present state is flipped.
EngineResult<Value> set_visible(Session& session, const Value& params) {
  auto visible = opt_bool(VISIBLE, params, "visible");
  if (!visible) return fail(std::move(visible.error()));
  std::optional<std::size_t> index;
  if (const Value* v = params::member(params, "index"); v && !v->is_null()) {
    const auto raw = params::non_negative(*v);
    if (!raw) return fail(params::bad(VISIBLE, "`index` must be an effect position (0, 1, …)"));
    index = static_cast<std::size_t>(*raw);
  }
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto layer_id = layer_of(VISIBLE, *state, params, true);
  if (!layer_id) return fail(std::move(layer_id.error()));
  // The first star opens the result, the second the optional. The optional can't be empty here,
  // since use_active is true and a missing active layer was refused.
  const LayerId id = **layer_id;
  const doc::Layer* layer = state->document().layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  if (layer->effects.items.empty()) return fail(params::bad(VISIBLE, fmt::format("layer {} has no effects", id.value)));
  bool current = layer->effects.enabled;
  std::string name = "Layer Effects";
  if (index) {
    // This range check also covers the access by index inside the edit below.
    if (*index >= layer->effects.items.size()) {
      return fail(params::bad(VISIBLE, fmt::format("layer {} has no effect at index {}", id.value, *index)));
    }
    const auto& effect = layer->effects.items[*index];
    current = effect.enabled();
    name = std::string(layer_style::display_name(effect.kind()));
  }
  // For an effect that is on, a call without `visible` gives wanted = false and a step that starts
  // with "Hide".
  const bool wanted = visible->value_or(!current);
  // If the state is already the wanted one, no edit is made and so no history step appears; the
  // result is returned all the same.
  if (wanted != current) {
    auto done = session.edit(fmt::format("{} {}", wanted ? "Show" : "Hide", name),
                             [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
                               // The layer is looked up again because the pointer from above is
                               // const and belongs to the document as it was read, not to the one
                               // being edited.
                               doc::Layer* l = document.layer_mut(id);
                               if (!l) return fail(EngineError::no_such_layer(id));
                               if (!index) {
                                 l->effects.enabled = wanted;
                               } else {
                                 auto& effect = l->effects.items[*index];
                                 // Bevel & Emboss has its own enabled flag, for the case that
                                 // common() yields nothing.
                                 if (auto* common = effect.common()) {
                                   common->enabled = wanted;
                                 } else if (auto* bevel = effect.get<doc::effects::EffectKind::BevelEmboss>()) {
                                   bevel->enabled = wanted;
                                 }
                               }
                               return {};
                             });
    if (!done) return fail(std::move(done.error()));
  }
  return Value{{"layer", id.value}, {"index", index ? Value(*index) : Value(nullptr)}, {"visible", wanted}};
}

// Writes the session's list of folded layers directly and does not go through session.edit, so
// folding adds no history step.
EngineResult<Value> set_expanded(Session& session, const Value& params) {
  auto expanded = opt_bool(EXPANDED, params, "expanded");
  if (!expanded) return fail(std::move(expanded.error()));
  auto all_v = opt_bool(EXPANDED, params, "all");
  if (!all_v) return fail(std::move(all_v.error()));
  const bool all = all_v->value_or(false);
  DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // With `all` the active layer is not used as a fallback, so `given` may be empty. A layer named
  // along with `all` only decides which way a toggle goes.
  auto given = layer_of(EXPANDED, *state, params, !all);
  if (!given) return fail(std::move(given.error()));
  const doc::Document& document = state->document();
  std::vector<LayerId> with_effects;
  for (const doc::WalkEntry& e : document.walk()) {
    if (!e.layer->effects.items.empty()) with_effects.push_back(e.layer->id);
  }
  auto& folded = state->collapsed_effects;
  auto is_folded = [&](LayerId id) { return std::ranges::find(folded, id) != folded.end(); };
  bool current_folded = false;
  if (*given) {
    const LayerId id = **given;
    const doc::Layer* layer = document.layer(id);
    if (!layer) return fail(EngineError::no_such_layer(id));
    if (layer->effects.items.empty()) return fail(params::bad(EXPANDED, fmt::format("layer {} has no effects", id.value)));
    current_folded = is_folded(id);
  } else {
    // Counts as folded only if every layer with effects is folded. With one folded and one open, a
    // toggle gives now_expanded = false and folds both.
    current_folded = std::ranges::all_of(with_effects, is_folded);
  }
  const std::vector<LayerId> targets = all ? with_effects : std::vector<LayerId>{**given};
  const bool now_expanded = expanded->value_or(current_folded);
  // Taking the targets out first keeps an id from being listed twice when it is added again below.
  // Ids of layers that have left the document are dropped in the same pass.
  std::erase_if(folded, [&](LayerId id) {
    return !document.layer(id) || std::ranges::find(targets, id) != targets.end();
  });
  if (!now_expanded) folded.insert(folded.end(), targets.begin(), targets.end());
  return Value{{"expanded", now_expanded}, {"layers", targets.size()}};
}

}  // namespace

void install(Installer& in) {
  // The word lists name the parameters that the two handlers read.
  in.bind(EXPANDED, has_effects, set_expanded).own_words(EXPANDED, {"layer", "expanded", "all"});
  in.bind(VISIBLE, has_effects, set_visible).own_words(VISIBLE, {"layer", "index", "visible"});
}

}  // namespace ostrel::cmds::fx_visibility_cmds

// The Layer > Layer Style effect commands, Clear Layer Style, the Layer Style dialog's whole-list
// replacement and its stored defaults.
#include "layer_style_cmds.hpp"

#include <fmt/format.h>

#include "layer_style.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/effects/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "style_support.hpp"

namespace ostrel::cmds::layer_style_cmds {

using namespace engine;
using base::json::Value;
using doc::LayerId;
using doc::effects::Effect;

namespace {

// The id doubles as the command name in the errors of clear and clear_one, so the binding in
// install and the messages cannot drift apart.
constexpr std::string_view CLEAR = "layer.layerStyle.clear";
constexpr std::string_view REPLACE = "layer.layerStyle.replace";
// Exactly 256 entries pass in replace_effects and 257 are refused, before any entry is read.
constexpr std::size_t MAX_EFFECTS = 256;

// One handler serves the ten effect commands; the id it was called by selects the kind. Building
// the effect, finding its pattern and choosing the layer happen before session.edit, so those
// failures return without an edit being started. What depends on the document, its mode and its
// stored colours, is done inside the edit.
EngineResult<Value> set_effect(Session& session, std::string_view id, const Value& params) {
  // The prefix is 17 characters long, so "layer.layerStyle.satin" gives "satin". The id must start
  // with that prefix: substr throws std::out_of_range for a shorter one, and a different prefix of
  // other length would cut the kind in the wrong place.
  const std::string_view kind = id.substr(std::string_view("layer.layerStyle.").size());
  auto built = layer_style::effect_from_params(kind, params);
  if (!built) return fail(EngineError::failed(fmt::format("unknown effect {}", base::echoed(kind))));
  Effect effect = std::move(*built);
  // This writes the found pattern's id and name into `effect`, so it has to run before the edit
  // copies the effect into the document.
  auto pattern = style_support::resolve_effect(session, id, effect);
  if (!pattern) return fail(std::move(pattern.error()));
  const std::string label = fmt::format("Layer Style: {}", layer_style::display_name(effect.kind()));
  const Value* add_v = params::member(params, "add");
  // Just a JSON true counts as `add`; 1 or "true" is treated like an absent key, and the effect
  // then replaces one of its kind.
  const bool add = add_v && add_v->is_boolean() && add_v->get<bool>();
  auto target = params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  const LayerId layer_id = *target;
  auto done = session.edit(label, [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
    // `pattern` is an optional inside a result: the outer check above was for failure, this one is
    // for kinds that use no pattern. The overlay refers to its pattern by id and name, so the
    // document must hold the pattern too.
    if (*pattern) style_support::ensure_in_doc(document, **pattern);
    // The template and the parameters know nothing of the document's colour mode, so the effect is
    // first brought into that mode. The colours given are then stored on the converted copy, which
    // is what goes into the layer.
    Effect converted = doc::effects::in_mode(effect, document.mode);
    doc::store_given_colors(document, converted);
    doc::Layer* layer = document.layer_mut(layer_id);
    if (!layer) return fail(EngineError::no_such_layer(layer_id));
    auto& items = layer->effects.items;
    // Without `add` the first effect of the same kind is overwritten where it stands, so the list
    // order is kept. With drop shadow, satin, drop shadow in the list, a new drop shadow lands at
    // index 0 and the one at index 2 stays as it was.
    if (!add) {
      for (Effect& old : items) {
        if (old.kind() == converted.kind()) {
          old = std::move(converted);
          return {};
        }
      }
    }
    // Reached with `add`, or when the layer has no effect of this kind yet; the new effect goes to
    // the end of the list.
    items.push_back(std::move(converted));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", layer_id.value}};
}

// Removes a single effect by its position. The layer is the given id or else the active layer; a
// multiple selection plays no part here, since an index has a meaning for one layer's list alone.
// Layer and index are both checked before the edit, so a bad index never reaches erase.
EngineResult<Value> clear_one(Session& session, const Value& params, const Value& effect_v) {
  const auto index = params::non_negative(effect_v);
  if (!index) return fail(params::bad(CLEAR, "`effect` must be an effect index"));
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  LayerId layer_id;
  const Value* layer_v = params::member(params, "layer");
  // A null `layer` means the same as no `layer` at all: the active layer.
  if (!layer_v || layer_v->is_null()) {
    if (!state->active) return fail(params::bad(CLEAR, "no active layer"));
    layer_id = *state->active;
  } else {
    const auto raw = params::non_negative(*layer_v);
    if (!raw) return fail(params::bad(CLEAR, "`layer` must be a layer id"));
    layer_id = LayerId{*raw};
  }
  const doc::Layer* layer = state->document().layer(layer_id);
  if (!layer) return fail(EngineError::no_such_layer(layer_id));
  const std::size_t count = layer->effects.items.size();
  // With 2 effects the indices 0 and 1 pass and 2 is refused. Erasing at index 2 would hand the
  // end iterator to erase, which is undefined behaviour.
  if (*index >= count) {
    return fail(params::bad(CLEAR, fmt::format("the layer has {} effect(s), no effect {}", count, *index)));
  }
  auto done = session.edit("Delete Effect", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
    doc::Layer* l = document.layer_mut(layer_id);
    if (!l) return fail(EngineError::no_such_layer(layer_id));
    // Iterator arithmetic takes a signed offset, hence the cast. Effects after the erased one move
    // down by one, so indices a caller has kept for them are stale afterwards.
    l->effects.items.erase(l->effects.items.begin() + static_cast<std::ptrdiff_t>(*index));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value(nullptr);
}

// With a non-null `effect` the work goes to clear_one; otherwise the whole style is cleared on
// each target layer in one edit, which gives one label for them all.
EngineResult<Value> clear(Session& session, const Value& params) {
  if (const Value* e = params::member(params, "effect"); e && !e->is_null()) return clear_one(session, params, *e);
  auto targets = style_support::targets(session, params);
  if (!targets) return fail(std::move(targets.error()));
  std::vector<LayerId> ids = std::move(*targets);
  // The filter is for real multiple selections. A single target skips it and is cleared even when
  // it has no effects, while an unknown single id is refused inside the edit.
  if (ids.size() >= 2) {
    const DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    const doc::Document& document = state->document();
    // Drops ids that have no layer, the Background and layers without effects. From a selection of
    // the Background, a plain layer and a layer with a satin, just the last one remains and is
    // cleared.
    std::erase_if(ids, [&](LayerId id) {
      const doc::Layer* l = document.layer(id);
      return !l || style_support::is_background(document, id) || l->effects.items.empty();
    });
    // Stops before session.edit, which would otherwise run with nothing to change.
    if (ids.empty()) return fail(EngineError::failed("none of the selected layers can take this layer style change"));
  }
  auto done = session.edit("Clear Layer Style", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
    for (LayerId id : ids) {
      doc::Layer* l = document.layer_mut(id);
      if (!l) return fail(EngineError::no_such_layer(id));
      // Assigning a fresh value resets the whole style, not just its list: the `enabled` switch
      // and the `psd_raw` block go back to their initial state along with the items.
      l->effects = doc::Effects{};
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value(nullptr);
}

// Swaps a layer's effect list for the given one in two passes. The first reads and resolves all
// entries outside the edit, so a bad entry at the end of the list fails the command while the
// layer is still untouched. The second, inside the edit, converts the effects to the document's
// mode and puts them in the layer together.
EngineResult<Value> replace_effects(Session& session, const Value& params) {
  auto target = params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  const LayerId layer_id = *target;
  const Value* list = params::member(params, "effects");
  if (!list || !list->is_array()) return fail(params::bad(REPLACE, "need `effects`: [{kind, params, fx?}]"));
  if (list->size() > MAX_EFFECTS) return fail(params::bad(REPLACE, fmt::format("at most {} effects", MAX_EFFECTS)));
  // An effect made from parameters is given whole; a snapshot keeps the colours it holds.
  std::vector<Effect> effects;
  // Runs parallel to `effects`: both get one element per accepted entry, so made[i] describes
  // effects[i].
  std::vector<bool> made;
  std::vector<doc::Pattern> patterns;
  // Stands in for absent or null `params`. It is a named object because fx_params below is a
  // reference and needs something that outlives the expression.
  static const Value NO_PARAMS = Value(nullptr);
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Snapshots are overlaid outside the edit, so the intake is taken from the active document up
  // front.
  const color::light::ColorIntake intake = doc::color_intake(state->document());
  for (const Value& entry : *list) {
    const Value* kind_v = params::member(entry, "kind");
    if (!kind_v || !kind_v->is_string()) return fail(params::bad(REPLACE, "each effect needs a `kind` string"));
    const std::string& kind = kind_v->get_ref<const std::string&>();
    const Value* p = params::member(entry, "params");
    if (p && !p->is_null() && !p->is_object()) return fail(params::bad(REPLACE, "`params` must be an object"));
    const Value& fx_params = p && p->is_object() ? *p : NO_PARAMS;
    std::optional<Effect> effect;
    // The presence of the key decides, not its value, so an entry with `fx` set to null is still
    // read as a snapshot.
    if (entry.contains("fx")) {
      auto snapshot = base::json::read<Effect>(entry.at("fx"));
      if (!snapshot) return fail(params::bad(REPLACE, fmt::format("bad effect snapshot: {}", snapshot.error().message())));
      const std::string_view got = layer_style::kind_of(*snapshot);
      // The comparison is exact against the camelCase key: a satin snapshot sent with kind
      // "stroke" is refused instead of being stored under the wrong name.
      if (got != kind) return fail(params::bad(REPLACE, fmt::format("effect snapshot is a {}, not `{}`", got, kind)));
      // `params` are laid over the snapshot, so keys it does not mention keep the snapshot's
      // values. Without an `fx` the same keys are laid over the kind's template instead.
      layer_style::overlay_effect(*snapshot, fx_params, intake);
      effect = std::move(*snapshot);
    } else {
      effect = layer_style::effect_from_params(kind, fx_params);
      if (!effect) return fail(params::bad(REPLACE, fmt::format("unknown effect {}", base::echoed(kind))));
    }
    // Snapshots go through this as well: a pattern overlay whose pattern cannot be found fails the
    // command, even if its other settings are fine.
    auto pattern = style_support::resolve_effect(session, REPLACE, *effect);
    if (!pattern) return fail(std::move(pattern.error()));
    // Two overlays may put the same pattern here twice; ensure_in_doc skips the second because the
    // ids match.
    if (*pattern) patterns.push_back(std::move(**pattern));
    made.push_back(!entry.contains("fx"));
    effects.push_back(std::move(*effect));
  }
  const std::size_t count = effects.size();
  // An empty list is valid and removes all effects, hence the other label. Unlike clear, this
  // replaces the items alone and leaves the style's remaining fields, such as `enabled`, as they
  // are.
  auto done = session.edit(effects.empty() ? "Clear Layer Style" : "Edit Layer Style",
                           [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
                             for (const doc::Pattern& p : patterns) style_support::ensure_in_doc(document, p);
                             doc::Layer* layer = document.layer_mut(layer_id);
                             if (!layer) return fail(EngineError::no_such_layer(layer_id));
                             std::vector<Effect> converted;
                             converted.reserve(effects.size());
                             for (std::size_t i = 0; i < effects.size(); ++i) {
                               converted.push_back(doc::effects::in_mode(effects[i], document.mode));
                               // Snapshot entries are skipped because their given colours already
                               // came in through `intake`; storing them again would treat the
                               // document's own colours as newly given ones.
                               if (made[i]) doc::store_given_colors(document, converted.back());
                             }
                             layer->effects.items = std::move(converted);
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", layer_id.value}, {"effects", count}};
}

// Lets through only kinds that kind_from_key recognises, so make_default cannot file a default
// under an unknown key. The text is returned as a copy and does not depend on the parameters
// living on.
EngineResult<std::string> req_str_kind(std::string_view command, const Value& params) {
  const Value* kind = params::member(params, "kind");
  if (!kind || !kind->is_string()) return fail(params::bad(command, "need `kind`"));
  const std::string& text = kind->get_ref<const std::string&>();
  if (!layer_style::kind_from_key(text)) return fail(params::bad(command, fmt::format("unknown effect {}", base::echoed(text))));
  return text;
}

EngineResult<Value> make_default(Session& session, const Value& params) {
  constexpr std::string_view ID = "layer.layerStyle.makeDefault";
  auto kind = req_str_kind(ID, params);
  if (!kind) return fail(std::move(kind.error()));
  const Value* p = params::member(params, "params");
  if (!p || !p->is_object()) return fail(params::bad(ID, "`params` must be an object"));
  // The object is stored as it came, without reading its keys, and replaces an earlier default of
  // that kind. Presets belong to the session and not to a document, so no session.edit is
  // involved.
  session.presets().effect_defaults.insert_or_assign(*kind, JsonBox(*p));
  engine::presets::mark_changed(session);
  return Value{{"kind", *kind}};
}

// Answers with the user's stored default or else the factory one, and `user` tells which. After
// makeDefault for "stroke" with {"size":5}, the reply is {"params":{"size":5},"user":true}.
EngineResult<Value> default_for(Session& session, const Value& params) {
  auto kind = req_str_kind("layer.layerStyle.defaultFor", params);
  if (!kind) return fail(std::move(kind.error()));
  if (auto it = session.presets().effect_defaults.find(*kind);
      it != session.presets().effect_defaults.end()) {
    // The stored object is returned alone and is not merged with the factory defaults: keys left
    // out when it was saved are absent here too.
    return Value{{"params", it->second.get()}, {"user", true}};
  }
  return Value{{"params", layer_style::effect_defaults(*kind)}, {"user", false}};
}

}  // namespace

// Binds each id to its handler together with the condition for running it. The ten kind commands
// share set_effect, so the last part of such an id must be a key that effect_from_params knows;
// any other ending would fail on each call with "unknown effect".
void install(Installer& in) {
  in.bind("layer.layerStyle.dropShadow", commands::has_layer, set_effect)
      .own_words("layer.layerStyle.dropShadow", {"layer"});
  in.bind("layer.layerStyle.innerShadow", commands::has_layer, set_effect)
      .own_words("layer.layerStyle.innerShadow", {"layer"});
  in.bind("layer.layerStyle.outerGlow", commands::has_layer, set_effect)
      .own_words("layer.layerStyle.outerGlow", {"layer"});
  in.bind("layer.layerStyle.innerGlow", commands::has_layer, set_effect)
      .own_words("layer.layerStyle.innerGlow", {"layer"});
  in.bind("layer.layerStyle.stroke", commands::has_layer, set_effect)
      .own_words("layer.layerStyle.stroke", {"layer"});
  in.bind("layer.layerStyle.colorOverlay", commands::has_layer, set_effect)
      .own_words("layer.layerStyle.colorOverlay", {"layer"});
  in.bind("layer.layerStyle.gradientOverlay", commands::has_layer, set_effect)
      .own_words("layer.layerStyle.gradientOverlay", {"layer"});
  in.bind("layer.layerStyle.patternOverlay", commands::has_layer, set_effect)
      .own_words("layer.layerStyle.patternOverlay", {"layer"});
  in.bind("layer.layerStyle.bevelEmboss", commands::has_layer, set_effect)
      .own_words("layer.layerStyle.bevelEmboss", {"layer"});
  in.bind("layer.layerStyle.satin", commands::has_layer, set_effect)
      .own_words("layer.layerStyle.satin", {"layer"});
  in.bind("layer.layerStyle.replace", commands::has_layer, replace_effects)
      .own_words("layer.layerStyle.replace", {"layer", "effects"});
  // The two default commands work on session presets and touch no layer, so they are bound with
  // `always` in place of `has_layer`.
  in.bind("layer.layerStyle.makeDefault", commands::always, make_default)
      .own_words("layer.layerStyle.makeDefault", {"kind", "params"});
  in.bind("layer.layerStyle.defaultFor", commands::always, default_for)
      .own_words("layer.layerStyle.defaultFor", {"kind"});
  in.bind(CLEAR, commands::has_layer, clear).own_words(CLEAR, {"layer", "effect"});
}

}  // namespace ostrel::cmds::layer_style_cmds

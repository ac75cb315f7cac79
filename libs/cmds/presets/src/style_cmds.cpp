// The layer-style library's commands: listing, applying a saved style to layers in one step, saving
// a layer's style (or an explicit effect list), group edits and the built-in set.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/pattern.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "presets_family.hpp"

namespace ostrel::cmds::presets_cmds {

using namespace engine;
using namespace engine::presets;
using base::json::Value;
using doc::effects::Effect;
using doc::effects::EffectKind;

namespace {

// Keeps a library of layer styles and copies them between presets and layers. A style holds
// effects, an optional blend mode and an optional fill opacity; unset options matter when it is
// applied. Effects written as [kind, params] go through effect_of, for the built-in set and for
// explicit lists alike. Applying resolves preset, targets and patterns first and then changes all
// target layers inside one session.edit, while saving reads a layer and leaves the document alone.
// Handlers that alter the library call mark_changed afterwards.
constexpr std::string_view APPLY = "style.presets.apply";
constexpr std::string_view NEW = "style.presets.new";
constexpr std::string_view EDIT = "style.presets.edit";

// style_json indexes this table with the numeric value of EffectKind, so the order must follow
// that enumeration, and a new kind needs its name here or the index runs past the end.
constexpr std::string_view EFFECT_NAMES[] = {"Drop Shadow",    "Inner Shadow",     "Outer Glow",      "Inner Glow",
                                             "Stroke",         "Color Overlay",    "Gradient Overlay", "Pattern Overlay",
                                             "Satin",          "Bevel & Emboss"};

// An empty result means the effect could not be made. The callers differ: new_preset fails on it,
// style_from_spec passes over the entry.
std::optional<Effect> effect_of(std::string_view kind, const Value& params) {
  return services().effect_from_params(kind, params);
}

Value style_json(const StylePreset& p) {
  Value effects = Value::array();
  for (const Effect& e : p.effects) effects.push_back(std::string(EFFECT_NAMES[static_cast<std::size_t>(e.kind())]));
  Value fill;
  // Stored as a fraction and shown as whole per cent, so 0.456 is listed as 46. An unset or
  // non-finite value is not turned into a number.
  if (p.fill_opacity && std::isfinite(*p.fill_opacity))
    fill = static_cast<double>(std::round(*p.fill_opacity * 100.0f));
  return Value{{"name", p.name},
               {"effects", std::move(effects)},
               {"blend", p.blend ? Value(std::string(color::blend::label(*p.blend))) : Value()},
               {"fillOpacity", std::move(fill)}};
}

// A boolean taken as given; anything else is the default.
bool flag(const Value& params, std::string_view key, bool fallback) {
  const Value* v = params::member(params, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// Returns a copy of the preset. apply relies on this when it rewrites pattern references in the
// effects, which must not reach the library.
EngineResult<StylePreset> find_style(const Session& session, const Value& params, std::string_view id) {
  auto name = req_str(params, "preset", id);
  if (!name) return fail(std::move(name.error()));
  const auto group = trimmed_member(params, "group");
  const auto& library = session.presets().styles;
  const auto at = find(library, *name, group ? std::optional<std::string_view>(*group) : std::nullopt);
  if (!at) return fail(bad(id, fmt::format("no style \"{}\" (see style.presets.list)", base::echoed(*name))));
  return library[at->first].items[at->second];
}

// Takes the `layers` array first, then `layer`, then the selected layers. An array that is present
// but yields no id ends in the error and does not fall back to the selection; a `layer` that is
// not usable does fall back.
EngineResult<std::vector<doc::LayerId>> style_targets(const Session& session, const Value& params) {
  std::vector<doc::LayerId> ids;
  if (const Value* many = params::member(params, "layers"); many && many->is_array()) {
    // Unusable entries are passed over, so [3, "x", 5] targets the layers 3 and 5.
    for (const Value& v : *many)
      if (v.is_number_integer())
        if (const auto n = params::non_negative(v)) ids.push_back(doc::LayerId{*n});
  } else if (const Value* one = params::member(params, "layer"); one && one->is_number_integer() && params::non_negative(*one)) {
    ids.push_back(doc::LayerId{*params::non_negative(*one)});
  } else if (const DocState* state = session.active_doc()) {
    ids = state->selected_layers();
  }
  if (ids.empty()) return fail(bad(APPLY, "no target layers"));
  return ids;
}

// ---- Handlers ----

EngineResult<Value> list(Session& session, const Value&) {
  Value groups = Value::array();
  for (const auto& g : session.presets().styles) {
    Value presets = Value::array();
    for (const auto& p : g.items) presets.push_back(style_json(p));
    groups.push_back(Value{{"name", g.name}, {"presets", std::move(presets)}});
  }
  return Value{{"groups", std::move(groups)}};
}

// All that can be looked up beforehand is settled before session.edit starts, so an unknown style,
// an empty target list or a missing pattern ends the command with the document untouched.
EngineResult<Value> apply(Session& session, const Value& params) {
  auto preset = find_style(session, params, APPLY);
  if (!preset) return fail(std::move(preset.error()));
  const bool add = flag(params, "add", false);
  auto targets = style_targets(session, params);
  if (!targets) return fail(std::move(targets.error()));
  std::vector<doc::Pattern> patterns;
  // A pattern overlay refers to its pattern by id or, where the id is empty, by name. A pattern
  // that cannot be found stops the whole command.
  for (Effect& e : preset->effects) {
    auto* overlay = e.get<EffectKind::PatternOverlay>();
    if (!overlay) continue;
    const std::string key = !overlay->id.empty() ? overlay->id : overlay->name;
    auto found = params::find_pattern(session, key);
    if (!found)
      return fail(bad("layer.layerStyle.patternOverlay", fmt::format("no pattern \"{}\" (see pattern.list)", base::echoed(key))));
    // The overlay takes over the name and id of the pattern found, so that it refers to the very
    // entry that is added to the document below.
    overlay->name = found->name;
    overlay->id = found->id;
    patterns.push_back(std::move(*found));
  }
  if (!session.active_doc()) return fail(EngineError::no_document());
  const StylePreset& style = *preset;
  auto done = session.edit(fmt::format("Apply Style: {}", style.name),
                           [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
                             // Patterns are matched by id. One that the document already holds is
                             // not added again, and neither is one that two overlays of the style
                             // share, since the first round has put it there.
                             for (const doc::Pattern& p : patterns)
                               if (std::ranges::none_of(d.patterns, [&](const doc::Pattern& q) { return q.id == p.id; }))
                                 d.patterns.push_back(p);
                             // Effects are converted to the document's mode once and then copied
                             // to each target, as the result depends on the document and not on
                             // the layer.
                             std::vector<Effect> converted;
                             for (const Effect& e : style.effects) {
                               converted.push_back(doc::effects::in_mode(e, d.mode));
                               doc::store_given_colors(d, converted.back());
                             }
                             for (const doc::LayerId id : *targets) {
                               // A background at the front of the layer list becomes an ordinary
                               // layer before it is styled: it gets a new name, and its
                               // transparency and position locks are lifted.
                               if (!d.layers.empty() && d.layers.front().id == id && background::is_background(d, id)) {
                                 doc::Layer& bottom = d.layers.front();
                                 bottom.name = "Layer 0";
                                 bottom.locks.transparency = false;
                                 bottom.locks.position = false;
                               }
                               doc::Layer* layer = d.layer_mut(id);
                               // The ids came from the caller and may name no layer of this
                               // document. The error leaves the edit at the first such id.
                               if (!layer) return fail(EngineError::no_such_layer(id));
                               // Replacing gives the layer the style's effects alone. A style
                               // without a blend mode leaves the layer's own in place, but one
                               // without a fill opacity sets it to 1.0, so putting Drop Shadow on
                               // a layer that had Hollow makes its fill visible again.
                               if (!add) {
                                 layer->effects.items = converted;
                                 if (style.blend) layer->blend = *style.blend;
                                 layer->fill_opacity = style.fill_opacity.value_or(1.0f);
                               } else {
                                 // Adding keeps the present effects and appends the new ones. Fill
                                 // opacity is taken over only together with a blend mode: adding
                                 // Hollow, which has a fill opacity of 0 but no blend mode, brings
                                 // its stroke and leaves the fill as it was.
                                 layer->effects.items.insert(layer->effects.items.end(), converted.begin(), converted.end());
                                 if (style.blend) {
                                   layer->blend = *style.blend;
                                   if (style.fill_opacity) layer->fill_opacity = *style.fill_opacity;
                                 }
                               }
                               // Done in both modes, since the effect items have changed either
                               // way. Effects that were switched off on the layer are switched on.
                               layer->effects.psd_raw.reset();
                               layer->effects.enabled = true;
                             }
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  Value ids = Value::array();
  for (const doc::LayerId id : *targets) ids.push_back(id.value);
  return Value{{"layers", std::move(ids)}, {"style", style.name}};
}

// Saves a preset from a layer, with parts that the parameters may replace. The source layer has to
// exist even if `effects`, `blend` and `fillOpacity` are all given.
EngineResult<Value> new_preset(Session& session, const Value& params) {
  auto source = params::layer_param(session, params);
  if (!source) return fail(std::move(source.error()));
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* layer = state->document().layer(*source);
  if (!layer) return fail(EngineError::no_such_layer(*source));
  const bool with_effects = flag(params, "includeEffects", true);
  const bool with_blending = flag(params, "includeBlending", true);
  // Checked before the explicit values are read, so switching both options off is refused even
  // when `effects` is given.
  if (!with_effects && !with_blending) return fail(bad(NEW, "include effects and/or blending options"));
  StylePreset preset;
  // An explicit list takes the place of the layer's effects, whatever `includeEffects` says, and
  // an empty list gives a preset without effects. One bad entry fails the command and nothing is
  // stored.
  if (const Value* list = params::member(params, "effects"); list && list->is_array()) {
    for (const Value& entry : *list) {
      if (!entry.is_array() || entry.empty() || !entry[0].is_string())
        return fail(bad(NEW, "each effect is [kind, params]"));
      const std::string& kind = entry[0].get_ref<const std::string&>();
      auto effect = effect_of(kind, entry.size() > 1 ? entry[1] : Value());
      if (!effect) return fail(bad(NEW, fmt::format("unknown effect {}", base::echoed(kind))));
      preset.effects.push_back(std::move(*effect));
    }
  } else if (with_effects) {
    // A preset keeps its colours as they are given to a document.
    preset.effects = layer->effects.items;
    // The intake is taken from the source document, whose colours these effects use. Effects from
    // an explicit list do not pass through it.
    const color::light::ColorIntake intake = doc::color_intake(state->document());
    for (Effect& e : preset.effects) doc::carry_colors(e, intake, {});
  }
  auto& library = session.presets().styles;
  preset.name = unique_name(library, trimmed_member(params, "name").value_or("Style"));
  const Value* blend = params::member(params, "blend");
  // A blend name that is not recognised counts as not given: the layer's mode is used instead, or
  // none when `includeBlending` is false. A recognised name holds even then.
  const auto named = blend && blend->is_string() ? params::blend_from_str(blend->get_ref<const std::string&>()) : std::nullopt;
  if (named)
    preset.blend = named;
  else if (with_blending)
    preset.blend = layer->blend;
  // Given in per cent and limited to the range 0 to 1: 45 is stored as 0.45 and 150 as 1.0. As
  // with the blend mode, an explicit value goes before the layer's.
  if (const Value* fill = params::member(params, "fillOpacity"); fill && fill->is_number())
    preset.fill_opacity = std::clamp(fill->get<float>() / 100.0f, 0.0f, 1.0f);
  else if (with_blending)
    preset.fill_opacity = layer->fill_opacity;
  const auto group = trimmed_member(params, "group");
  const std::size_t gi = group_index(library, group ? std::optional<std::string_view>(*group) : std::nullopt);
  const std::size_t count = preset.effects.size();
  // Stores a copy; the reply still reads the name, which may differ from the one asked for if that
  // was taken.
  library[gi].items.push_back(preset);
  mark_changed(session);
  return Value{{"name", preset.name}, {"group", library[gi].name}, {"effects", count}};
}

// All actions are carried out by edit_groups; the library is marked as changed if it succeeds.
EngineResult<Value> edit(Session& session, const Value& params) {
  auto action = req_str(params, "action", EDIT);
  if (!action) return fail(std::move(action.error()));
  auto out = edit_groups(session.presets().styles, *action, params, EDIT);
  if (out) mark_changed(session);
  return out;
}

// The built-in set is made anew for each call and moved into the library. The count returned
// covers all groups, including those kept when appending.
EngineResult<Value> reset(Session& session, const Value& params) {
  reset_library(session.presets().styles, builtin_styles(), params);
  mark_changed(session);
  return Value{{"groups", session.presets().styles.size()}};
}

// For the literals below. The parse result is dereferenced without a check, so `spec` must be
// valid JSON; a text from elsewhere needs its own check before style_from_spec.
StylePreset styled(std::string name, std::string_view spec, std::optional<float> fill_opacity = std::nullopt) {
  return style_from_spec(std::move(name), *base::json::parse(spec), fill_opacity);
}

}  // namespace

StylePreset style_from_spec(std::string name, const Value& spec, std::optional<float> fill_opacity) {
  // The blend mode stays unset, as the notation has no place for one. Applying such a style leaves
  // a layer's blend mode alone.
  StylePreset p{std::move(name), {}, std::nullopt, fill_opacity};
  if (!spec.is_array()) return p;
  for (const Value& entry : spec) {
    // Lenient where new_preset is strict. From [["stroke", {"size": 3}], 5, ["satin"]] the 5 is
    // passed over, and "satin" is tried with an empty Value as its parameters.
    if (!entry.is_array() || entry.empty() || !entry[0].is_string()) continue;
    if (auto e = effect_of(entry[0].get_ref<const std::string&>(), entry.size() > 1 ? entry[1] : Value()))
      p.effects.push_back(std::move(*e));
  }
  return p;
}

// The effects are made through services(), so the services have to be in place before this is
// called. Members that a specification leaves out are up to effect_from_params.
std::vector<Group<StylePreset>> builtin_styles() {
  std::vector<Group<StylePreset>> out;
  // "Default Style (None)" has no effects and serves to clear a layer: applied without `add`, it
  // empties the effect list and sets the fill opacity to 1.0.
  out.push_back(
      {"Basics",
       {styled("Default Style (None)", "[]"),
        styled("Drop Shadow", R"([["dropShadow",{"distance":6,"size":8,"opacity":60}]])"),
        styled("Soft Shadow", R"([["dropShadow",{"distance":2,"size":16,"opacity":45}]])"),
        styled("Black Stroke", R"([["stroke",{"size":3,"color":"#000000","position":"outside"}]])"),
        styled("White Stroke", R"([["stroke",{"size":3,"color":"#ffffff","position":"outside"}]])"),
        styled("Inner Shadow", R"([["innerShadow",{"distance":4,"size":6,"opacity":55}]])"),
        styled("Outer Glow", R"([["outerGlow",{"size":14,"color":"#ffe9a8","opacity":80}]])"),
        styled("Emboss", R"([["bevelEmboss",{"style":"emboss","size":4,"depth":120}]])")}});
  // Hollow is the one built-in style with a fill opacity. Its 0.0 hides the layer's own fill, so
  // that the inside stroke remains.
  out.push_back(
      {"Text Effects",
       {styled("Neon Blue", R"([["colorOverlay",{"color":"#d8f4ff"}],
             ["innerGlow",{"color":"#3fb6ff","size":6,"opacity":90,"blend":"normal"}],
             ["outerGlow",{"color":"#1e90ff","size":22,"opacity":90}]])"),
        styled("Neon Pink", R"([["colorOverlay",{"color":"#ffe1f3"}],
             ["innerGlow",{"color":"#ff4fb4","size":6,"opacity":90,"blend":"normal"}],
             ["outerGlow",{"color":"#ff2d95","size":22,"opacity":90}]])"),
        styled("Chrome", R"([["gradientOverlay",{"from":"#3a3f47","to":"#f4f6f8","angle":90}],
             ["bevelEmboss",{"style":"inner","size":6,"depth":250,"soften":1}],
             ["stroke",{"size":1,"color":"#2a2d33","position":"outside"}]])"),
        styled("Gold", R"([["gradientOverlay",{"from":"#8a5a12","to":"#ffe08a","angle":90}],
             ["bevelEmboss",{"style":"inner","size":5,"depth":180}],
             ["dropShadow",{"distance":3,"size":5,"opacity":50}]])"),
        styled("Comic Outline", R"([["colorOverlay",{"color":"#ffd23f"}],
             ["stroke",{"size":4,"color":"#111111","position":"outside"}],
             ["dropShadow",{"distance":6,"size":0,"opacity":100,"angle":135}]])"),
        styled("Letterpress", R"([["colorOverlay",{"color":"#5b6168"}],
             ["innerShadow",{"distance":2,"size":2,"opacity":70}],
             ["dropShadow",{"distance":1,"size":0,"color":"#ffffff","opacity":60,"blend":"screen","angle":90}]])"),
        styled("Hollow", R"([["stroke",{"size":2,"color":"#222222","position":"inside"}]])", 0.0f)}});
  out.push_back(
      {"Buttons",
       {styled("Glass", R"([["gradientOverlay",{"from":"#2b6cb0","to":"#90cdf4","angle":90}],
             ["innerGlow",{"color":"#ffffff","size":6,"opacity":45,"blend":"screen"}],
             ["bevelEmboss",{"style":"inner","size":8,"depth":100,"soften":4}],
             ["dropShadow",{"distance":3,"size":8,"opacity":40}]])"),
        styled("Gel Green", R"([["gradientOverlay",{"from":"#1f7a3a","to":"#7be495","angle":90}],
             ["innerShadow",{"distance":2,"size":5,"opacity":35}],
             ["bevelEmboss",{"style":"inner","size":10,"depth":150,"soften":6}]])"),
        styled("Pressed", R"([["colorOverlay",{"color":"#d7dbe0"}],
             ["innerShadow",{"distance":3,"size":6,"opacity":60}],
             ["stroke",{"size":1,"color":"#9aa1a9","position":"inside"}]])"),
        styled("Pill Red", R"([["gradientOverlay",{"from":"#9b1c1c","to":"#f87171","angle":90}],
             ["bevelEmboss",{"style":"pillow","size":6,"depth":120}],
             ["dropShadow",{"distance":2,"size":4,"opacity":45}]])"),
        styled("Flat Shadow", R"([["colorOverlay",{"color":"#3b82f6"}],
             ["dropShadow",{"distance":5,"size":0,"opacity":35,"angle":90}]])"),
        styled("Satin Plum", R"([["colorOverlay",{"color":"#7e3a8c"}],
             ["satin",{"color":"#1b0420","opacity":55,"size":18,"distance":14}],
             ["bevelEmboss",{"style":"inner","size":4,"depth":80}]])")}});
  return out;
}

void install_styles(engine::Installer& in) {
  using engine::commands::always;
  // Listing, editing and resetting work on the session's library and are bound without a
  // condition, whereas apply and new are bound with has_layer, since they write to or read from a
  // layer.
  in.bind("style.presets.list", always, list);
  in.bind("style.presets.apply", engine::commands::has_layer, apply)
      .own_words("style.presets.apply", {"preset"});
  in.bind("style.presets.new", engine::commands::has_layer, new_preset)
      .own_words("style.presets.new", {"layer"});
  in.bind("style.presets.edit", always, edit).own_words("style.presets.edit", {"action"});
  in.bind("style.presets.reset", always, reset);
}

}  // namespace ostrel::cmds::presets_cmds

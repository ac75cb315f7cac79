/*
 * Handles the commands that change layer properties and that clip or release layers. Both handlers
 * work in two stages: the targets are settled from the request and the session first, and then one
 * session.edit call changes them all, so that several layers make one step. For layer.setProps the
 * ranges of opacity and fill are also checked before the edit, while blend modes and lock names
 * are checked inside it, layer by layer. After a property edit the damage is noted from the
 * document as it stood before, except where clipping or channels were part of the request.
 */
#include "ostrel/engine/background.hpp"
#include "layer_props_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/step_notes.hpp"

namespace ostrel::cmds::layer_props_cmds {

using namespace engine;
using namespace engine::commands;
using namespace engine::params;

namespace {

using base::json::Value;
using params::member;
using params::non_negative;
using params::compact;
using color::blend::BlendMode;
using doc::LayerId;

constexpr std::string_view SET_PROPS = "layer.setProps";
constexpr std::size_t MAX_TARGETS = 10'000;




// The `layers` list when it is given, else the one layer of the `layer` parameter.
EngineResult<std::vector<LayerId>> prop_targets(const Session& session, const Value& params) {
  // An explicit null counts as not given and falls back to `layer`. An empty list does not: it is
  // an error, as are a value that isn't an array and a list of more than MAX_TARGETS ids.
  const Value* layers = member(params, "layers");
  if (!layers || layers->is_null()) {
    auto id = layer_param(session, params);
    if (!id) return fail(std::move(id.error()));
    return std::vector<LayerId>{*id};
  }
  if (!layers->is_array() || layers->empty() || layers->size() > MAX_TARGETS) {
    return fail(
        bad(SET_PROPS, fmt::format("`layers` is a non-empty list of layer ids, got {}", compact(*layers))));
  }
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  std::vector<LayerId> out;
  std::unordered_set<std::uint64_t> seen;
  for (const Value& entry : *layers) {
    const auto raw = non_negative(entry);
    if (!raw) return fail(bad(SET_PROPS, fmt::format("`layers` holds layer ids, got {}", compact(entry))));
    const LayerId id{*raw};
    // Each id is looked up before any edit starts, so one unknown id turns down the whole request.
    if (!state->document().layer(id)) return fail(EngineError::no_such_layer(id));
    // A repeated id is kept once, at its first place: [5, 7, 5] gives [5, 7]. This also lets [5,
    // 5] count as a single target when `name` is given.
    if (seen.insert(*raw).second) out.push_back(id);
  }
  return out;
}

// The value of `opacity` or `fill` when the key is given: a number in 0..1.
EngineResult<std::optional<float>> unit_param(const Value& params, std::string_view key) {
  // There are three outcomes: an absent key gives an empty optional (leave the property alone), a
  // number in range gives its value, and anything else gives an error. Both ends are accepted, so
  // 0 and 1 are valid and 1.01 is not.
  const Value* v = member(params, key);
  if (!v) return std::nullopt;
  if (v->is_number()) {
    const double d = v->get<double>();
    if (d >= 0 && d <= 1) return static_cast<float>(d);
  }
  return fail(
      bad(SET_PROPS, fmt::format("{} must be a number in 0..1 (1 = 100 %), got {}", key, compact(*v))));
}

// The history label names the one property changed; anything else is "Layer Properties".
std::string_view props_label(const Value& params) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> SINGLE{{
      {"fill", "Fill Opacity Change"},
      {"name", "Rename Layer"},
      {"blend", "Blending Change"},
      {"visible", "Layer Visibility"},
      {"opacity", "Opacity Change"},
  }};
  // Keys that choose layers, and `coalesce`, are not counted as properties. {"layer": 5,
  // "opacity": 0.5} counts one and yields "Opacity Change"; adding `fill` makes two and yields
  // "Layer Properties". A single key missing from SINGLE, such as `clipped`, gets the general
  // label too.
  std::optional<std::string_view> only;
  std::size_t count = 0;
  if (params.is_object()) {
    for (const auto& [key, value] : params.items()) {
      if (key == "layer" || key == "layers" || key == "coalesce") continue;
      ++count;
      only = key;
    }
  }
  if (count == 1) {
    for (const auto& [key, label] : SINGLE) {
      if (key == *only) return label;
    }
  }
  return "Layer Properties";
}

// The Background becomes an ordinary layer before a change it cannot carry.
void unbackground(doc::Layer& layer) {
  // The transparency and position locks are cleared and the others are left as they were.
  // apply_props calls this before it sets anything, so a `name` or `locks` in the same request
  // still has the last word.
  layer.name = "Layer 0";
  layer.locks.transparency = false;
  layer.locks.position = false;
}

EngineResult<void> apply_locks(doc::Locks& locks, const Value& given) {
  // A value that isn't an object changes nothing and is not an error.
  if (!given.is_object()) return {};
  // Keys in ascending order, so that `pixels` is settled before `transparency` looks at it.
  for (const auto& [key, value] : given.items()) {
    // Anything but a JSON true switches the lock off, including numbers and strings.
    const bool on = value.is_boolean() && value.get<bool>();
    if (key == "all") {
      locks.all = on;
    } else if (key == "artboard") {
      locks.artboard = on;
    } else if (key == "position") {
      locks.position = on;
    } else if (key == "pixels") {
      locks.pixels = on;
      // The pixels lock and the transparency lock are not set together here: turning pixels on
      // clears transparency, and a request for transparency is ignored while pixels is on.
      // {"pixels": true, "transparency": true} therefore ends with pixels alone.
      if (on) locks.transparency = false;
    } else if (key == "transparency") {
      if (!on) {
        locks.transparency = false;
      } else if (!locks.pixels) {
        locks.transparency = true;
      }
    } else {
      return fail(bad(SET_PROPS, fmt::format("unknown lock `{}`", key)));
    }
  }
  return {};
}

// Builds a mask in which bit i is set when entry i is false: [true, false, true] gives binary 010,
// which is 2. Entries that aren't booleans leave their bit clear, and an empty list gives 0, so
// nothing is excluded. Entries past the 32nd are ignored, because shifting a 32-bit value by 32 or
// more is undefined.
std::uint32_t excluded_channels(const Value& channels) {
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(channels.size(), 32); ++i) {
    const Value& entry = channels[i];
    if (entry.is_boolean() && !entry.get<bool>()) mask |= std::uint32_t{1} << i;
  }
  return mask;
}

// Applies the given properties to each target in turn. A key that is absent, or mostly one of the
// wrong type, leaves its property as it was; an unknown blend mode, a misplaced Pass Through or an
// unknown lock ends the loop with an error.
EngineResult<void> apply_props(doc::Document& document, const std::vector<LayerId>& targets,
                               const Value& params, std::optional<float> opacity, std::optional<float> fill) {
  const Value* blend = member(params, "blend");
  std::optional<BlendMode> mode;
  if (blend && blend->is_string()) mode = blend_from_str(blend->get_ref<const std::string&>());
  const bool blend_flag = mode && *mode != BlendMode::Normal;
  // Worked out once for all targets. Opacity 1, fill 1 or blend Normal leaves the Background as it
  // is, while an opacity of 0.99 converts it.
  const bool converts = (opacity && *opacity < 1) || (fill && *fill < 1) || blend_flag;

  for (LayerId id : targets) {
    // Conversion comes before the assignments below; done later, it would overwrite a name given
    // in the same request with "Layer 0".
    if (converts && background::is_background(document, id)) unbackground(*document.layer_mut(id));
    doc::Layer* layer = document.layer_mut(id);
    if (!layer) return fail(EngineError::no_such_layer(id));
    if (const Value* v = member(params, "name"); v && v->is_string()) layer->name = v->get<std::string>();
    if (const Value* v = member(params, "visible"); v && v->is_boolean()) layer->visible = v->get<bool>();
    if (opacity) layer->opacity = *opacity;
    if (fill) layer->fill_opacity = *fill;
    if (blend && blend->is_string()) {
      if (!mode)
        return fail(
            bad(SET_PROPS, fmt::format("unknown blend mode `{}`", base::echoed(blend->get_ref<const std::string&>()))));
      if (*mode == BlendMode::PassThrough && !layer->content.group()) {
        return fail(
            bad(SET_PROPS, fmt::format("Pass Through applies to groups only; layer {} isn't one", id.value)));
      }
      layer->blend = *mode;
    }
    if (const Value* v = member(params, "clipped"); v && v->is_boolean()) layer->clipped = v->get<bool>();
    // `locked` is the short form of the `all` lock. `locks` is applied further down, so its `all`
    // wins when both are given.
    if (const Value* v = member(params, "locked"); v && v->is_boolean()) layer->locks.all = v->get<bool>();
    if (const Value* v = member(params, "channels"); v && v->is_array())
      layer->excluded_channels = excluded_channels(*v);
    if (const Value* v = member(params, "locks")) {
      if (auto locked = apply_locks(layer->locks, *v); !locked) return locked;
    }
  }
  return {};
}

// Release carries the rest of each released layer's chain: the clipped layers directly above it.
std::vector<LayerId> with_chains_above(const doc::Document& document, const std::vector<LayerId>& targets) {
  // The targets keep their order at the front and the layers found above them are appended. `seen`
  // starts with all the targets, so a layer that is both a target and part of a chain is listed
  // once.
  std::vector<LayerId> out = targets;
  std::unordered_set<std::uint64_t> seen;
  for (LayerId id : targets) seen.insert(id.value);
  for (LayerId id : targets) {
    const doc::Layer* layer = document.layer(id);
    // A target that isn't clipped has nothing to release, so the layers above it are not pulled
    // in.
    if (!layer || !layer->clipped) continue;
    const auto path = document.path_of(id);
    if (!path) continue;
    // The last element of the path is the index among siblings and the elements before it lead to
    // the parent group. For path {2, 1} the list is the children of top-level layer 2; a path of
    // one element uses the document's own list.
    const std::vector<doc::Layer>* list = &document.layers;
    if (path->size() > 1)
      list = &doc::layer_at(document.layers, std::span(path->data(), path->size() - 1))
                  ->content.group()
                  ->children;
    // Walks upward until the first unclipped sibling. With siblings [base, A clipped, B clipped,
    // C], releasing A also takes B and stops at C.
    for (std::size_t i = path->back() + 1; i < list->size() && (*list)[i].clipped; ++i) {
      if (seen.insert((*list)[i].id.value).second) out.push_back((*list)[i].id);
    }
  }
  return out;
}

// An explicit `layer` wins over the selection. Without it the selected layers are used, and if
// none are selected layer_param decides, including which error to report.
EngineResult<std::vector<LayerId>> clip_targets(const Session& session, const Value& params, bool create) {
  if (member(params, "layer")) {
    auto id = layer_param(session, params);
    if (!id) return fail(std::move(id.error()));
    return std::vector<LayerId>{*id};
  }
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  std::vector<LayerId> selected = state->selected_layers();
  if (selected.empty()) {
    auto id = layer_param(session, params);
    if (!id) return fail(std::move(id.error()));
    return std::vector<LayerId>{*id};
  }
  // The first selected layer is left out so that the others have a layer to clip to: of [4, 7, 9],
  // 7 and 9 are clipped. A lone selected layer is clipped itself, and release keeps the whole
  // selection.
  if (selected.size() > 1 && create) selected.erase(selected.begin());
  return selected;
}

}  // namespace

EngineResult<Value> set_props(Session& session, const Value& params) {
  auto targets = prop_targets(session, params);
  if (!targets) return fail(std::move(targets.error()));
  if (targets->size() > 1 && member(params, "name")) {
    return fail(bad(SET_PROPS, "`name` renames one layer, not several"));
  }
  auto opacity = unit_param(params, "opacity");
  if (!opacity) return fail(std::move(opacity.error()));
  auto fill = unit_param(params, "fill");
  if (!fill) return fail(std::move(fill.error()));

  const DocState* state = session.active_doc();
  // Taken before session.edit, since note_damage needs the document from before the change.
  const ops::DocumentRef before = state ? state->doc : nullptr;
  auto done = session.edit(props_label(params), [&](doc::Document& document, std::optional<LayerId>&) {
    return apply_props(document, *targets, params, *opacity, *fill);
  });
  if (!done) return fail(std::move(done.error()));
  // Clipping and channel routing reach the layers around the targets, which the targets' own bounds
  // do not cover; the edit step's own comparison handles those.
  if (!member(params, "clipped") && !member(params, "channels")) {
    step_notes::note_damage(session, *before, *targets);
  }
  return Value();
}

EngineResult<Value> set_clipped(Session& session, const Value& params, bool create) {
  auto targets = clip_targets(session, params, create);
  if (!targets) return fail(std::move(targets.error()));
  // The chains are read before the edit, while the `clipped` flags still show which layers belong
  // to them.
  if (!create) {
    if (const DocState* state = session.active_doc())
      *targets = with_chains_above(state->document(), *targets);
  }
  auto done = session.edit(create ? "Create Clipping Mask" : "Release Clipping Mask",
                           [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
                             for (LayerId id : *targets) {
                               doc::Layer* layer = document.layer_mut(id);
                               if (!layer) return fail(EngineError::no_such_layer(id));
                               layer->clipped = create;
                             }
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  // Lists all the targets, including those that already had the requested state and, on release,
  // the ones added from the chains.
  Value ids = Value::array();
  for (LayerId id : *targets) ids.push_back(id.value);
  Value out = Value::object();
  out["layers"] = std::move(ids);
  return out;
}

}  // namespace ostrel::cmds::layer_props_cmds

namespace ostrel::cmds::layer_props_cmds {

using namespace engine;

namespace {

// Fixes the `create` flag, so that the handler has the two-parameter shape that set_props also
// has.
EngineResult<base::json::Value> create_clipping(Session& session, const base::json::Value& params) {
  return layer_props_cmds::set_clipped(session, params, true);
}
EngineResult<base::json::Value> release_clipping(Session& session, const base::json::Value& params) {
  return layer_props_cmds::set_clipped(session, params, false);
}

}  // namespace

void install(engine::Installer& in) {
  in.bind("layer.setProps", commands::has_layer, layer_props_cmds::set_props)
      .own_words("layer.setProps", {"layer", "layers", "opacity", "fill"});
  in.bind("layer.createClippingMask", commands::has_layer, create_clipping)
      .own_words("layer.createClippingMask", {"layer"});
  in.bind("layer.releaseClippingMask", commands::has_layer, release_clipping)
      .own_words("layer.releaseClippingMask", {"layer"});
}

}  // namespace ostrel::cmds::layer_props_cmds

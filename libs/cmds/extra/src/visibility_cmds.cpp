// Hide Layers, Show Layers and Show Only This Layer. Each layer has its own visibility flag: hiding
// a group hides its children with it but never changes their flags.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "extra_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/notation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::extra_cmds {

using base::json::Value;
using doc::IndexPath;
using doc::LayerId;
using engine::EngineError;
using engine::fail;
using engine::Session;

namespace {

// A path counts as a prefix of itself, so this means "the same layer or an ancestor": {2} is a
// prefix of {2} and {2, 0} but not of {3}. The size test must come first, because std::equal reads
// as many elements of the path as the prefix has.
bool is_prefix(const IndexPath& prefix, const IndexPath& path) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

EngineResult<Value> set_visible(Session& session, const Value& params, bool visible) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  bool several = false;
  auto chosen = selection_or_layer(session, params, several);
  if (!chosen) return fail(std::move(chosen.error()));
  // The label follows how the targets were chosen and the value being set, not whether a flag
  // really changes.
  const char* label =
      several ? (visible ? "Show Layers" : "Hide Layers") : (visible ? "Show Layer" : "Hide Layer");
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
        // The flag is written without comparing it first, so showing a layer that is already
        // visible still goes through an edit.
        for (LayerId id : *chosen) {
          doc::Layer* layer = document.layer_mut(id);
          if (!layer) return fail(EngineError::no_such_layer(id));
          layer->visible = visible;
        }
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

// Shows the targets when every one of them is hidden, else hides them: one key toggles.
EngineResult<Value> hide_or_show(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  bool several = false;
  auto chosen = selection_or_layer(session, params, several);
  if (!chosen) return fail(std::move(chosen.error()));
  // Only each layer's own flag counts, so a visible child of a hidden group is not hidden here.
  // With A shown and B hidden the result is false and both are hidden, and the next call finds
  // both hidden and shows them. An id without a layer also gives false, which leaves set_visible
  // to report it.
  const bool all_hidden = std::ranges::all_of(*chosen, [&](LayerId id) {
    const doc::Layer* layer = state->document().layer(id);
    return layer && !layer->visible;
  });
  // set_visible resolves the same parameters again, so both steps work on the same targets as long
  // as nothing edits the document in between.
  return set_visible(session, params, all_hidden);
}

EngineResult<Value> show_only(Session& session, const Value& params) {
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const auto target = document.path_of(*id);
  if (!target) return fail(EngineError::no_such_layer(*id));
  const std::vector<doc::WalkEntry> walk = document.walk();

  // This is a working copy. The state's own memory is replaced only after the edit has succeeded,
  // so a failed edit leaves the series as it was.
  std::optional<engine::ShowOnlyMemory> memory = state->show_only_memory;
  if (memory) {
    const auto remembered = document.path_of(memory->layer);
    // The memory holds only while its layer still exists and is still shown alone. If a flag was
    // changed by other means so that this is no longer true, the saved flags are dropped and a new
    // series starts.
    if (!remembered || !shown_alone(walk, *remembered)) memory.reset();
  }
  std::vector<std::pair<IndexPath, bool>> flags;
  flags.reserve(walk.size());
  const bool alone = shown_alone(walk, *target);
  // The target is already alone, so this call ends the series: it puts back the saved flags, or
  // shows every layer when there are none.
  if (alone) {
    std::unordered_map<std::uint64_t, bool> saved;
    if (memory) {
      for (const auto& [layer, visible] : memory->saved) saved.emplace(layer.value, visible);
    }
    for (const doc::WalkEntry& e : walk) {
      bool visible = true;
      if (memory) {
        const auto it = saved.find(e.layer->id.value);
        // A layer added since the flags were saved has no entry and keeps the flag it has now.
        visible = it == saved.end() ? e.layer->visible : it->second;
      }
      flags.emplace_back(e.path, visible);
    }
    memory.reset();
  } else {
    // Flags are saved only at the start of a series. Going from G1 to A keeps the first snapshot,
    // so the final restore returns to the state before G1, not to the one between the two.
    if (!memory) {
      memory.emplace();
      for (const doc::WalkEntry& e : walk) memory->saved.emplace_back(e.layer->id, e.layer->visible);
    }
    memory->layer = *id;
    for (const doc::WalkEntry& e : walk) {
      // The target and its ancestors must all be shown, since a hidden group would hide the target
      // with it.
      if (is_prefix(e.path, *target)) {
        flags.emplace_back(e.path, true);
      } else if (!is_prefix(*target, e.path)) {
        // Layers inside the target match neither test and get no entry, so their flags stay
        // untouched.
        flags.emplace_back(e.path, false);
      }
    }
  }
  auto done = session.edit(alone ? "Show Layers" : "Show Only This Layer",
                           [&](doc::Document& d, std::optional<LayerId>&) -> EngineResult<void> {
                             // The paths were taken before the edit and stay valid here because
                             // only flags change, never the layer order.
                             for (const auto& [path, visible] : flags) {
                               if (doc::Layer* layer = doc::layer_at_mut(d.layers, path))
                                 layer->visible = visible;
                             }
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  // After a restore the memory is empty, which clears the stored one. Otherwise it holds the first
  // snapshot and the layer now shown alone.
  session.active_doc()->show_only_memory = std::move(memory);
  return Value{{"shownAlone", !alone}};
}

}  // namespace

// The target and its ancestors must be visible and every layer outside that branch must have its
// own flag off, even inside a hidden group. Descendants are ignored: with only G and its child G1
// visible, both G1 and G count as alone.
bool shown_alone(const std::vector<doc::WalkEntry>& walk, const IndexPath& path) {
  for (const doc::WalkEntry& e : walk) {
    if (is_prefix(e.path, path)) {
      if (!e.layer->visible) return false;
    } else if (!is_prefix(path, e.path) && e.layer->visible) {
      return false;
    }
  }
  return true;
}

namespace {

// Hide Layers and Show Layers take the keys of their notation and the two every command takes,
// nothing else, and a refusal says what they take.
EngineResult<void> strict_keys(std::string_view id, const Value& params) {
  // Parameters that are not an object have no keys to check and pass through, as does an id with
  // no registered command.
  if (!params.is_object()) return {};
  const engine::CommandSpec* spec = engine::commands::find(id);
  if (!spec) return {};
  const engine::notation::Signature signature = engine::notation::signature(spec->params);
  for (const auto& [key, value] : params.items()) {
    if (key == "target" || key == "coalesce" || signature.find(key)) continue;
    std::string expected = "no parameters";
    if (!signature.keys.empty()) {
      // The names are joined in signature order, so a command whose only key is `layer` yields
      // "expected: layer".
      expected = "expected: ";
      for (std::size_t k = 0; k < signature.keys.size(); ++k)
        expected += (k ? ", " : "") + signature.keys[k].name;
    }
    return fail(EngineError::invalid_params(std::string(id),
                                            fmt::format("unknown parameter `{}` ({})", base::echoed(key), expected) +
                                                engine::commands::nearest_parameter(*spec, key)));
  }
  return {};
}

// A validator is not told which command it serves, so each command has a small wrapper that
// supplies its id.
EngineResult<void> strict_hide(const Session&, const Value& params) {
  return strict_keys("layer.hideLayers", params);
}

EngineResult<void> strict_show(const Session&, const Value& params) {
  return strict_keys("layer.showLayers", params);
}

}  // namespace

void install_visibility(engine::Installer& in) {
  // The two commands are not mirror images: layer.hideLayers toggles through hide_or_show, while
  // layer.showLayers can only show.
  in.bind("layer.hideLayers", has_layer, hide_or_show)
      .validate("layer.hideLayers", strict_hide)
      .own_words("layer.hideLayers", {"layer"})
      .own_unknown_words("layer.hideLayers");
  in.bind(
        "layer.showLayers", has_layer, +[](Session& s, const Value& p) { return set_visible(s, p, true); })
      .validate("layer.showLayers", strict_show)
      .own_words("layer.showLayers", {"layer"})
      .own_unknown_words("layer.showLayers");
  in.bind("layer.showOnly", has_layer, show_only).own_words("layer.showOnly", {"layer"});
}

}  // namespace ostrel::cmds::extra_cmds

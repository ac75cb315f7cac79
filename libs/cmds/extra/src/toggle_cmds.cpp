// The flags a layer keeps switched one way or the other: its mask enabled or linked, and the lock
// of its transparent pixels.
#include "extra_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::extra_cmds {

using base::json::Value;
using doc::LayerId;
using engine::EngineError;
using engine::fail;
using engine::Session;

namespace {

// `property` is "enabled" or "linked"; the params' bool under that key is set, anything else toggles.
EngineResult<Value> toggle_mask(Session& session, const Value& params, std::string_view property) {
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  const Value* given = engine::params::member(params, property);
  // Any word but "enabled" would act on the link flag; the two bindings below pass only the two
  // expected words.
  const bool enabled = property == "enabled";
  // Declared outside the edit so that the flag's new state can be returned after it.
  bool value = false;
  auto done = session.edit(enabled ? "Enable/Disable Layer Mask" : "Link/Unlink Layer Mask",
                           [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
                             doc::Layer* layer = document.layer_mut(*id);
                             if (!layer || !layer->mask)
                               return fail(EngineError::failed("the layer has no layer mask"));
                             bool& flag = enabled ? layer->mask->enabled : layer->mask->linked;
                             // Without a bool an enabled mask becomes disabled, and so it does for
                             // null or 1. With true it stays enabled, so a caller that passes the
                             // bool can repeat the command without flipping the state back.
                             value = given && given->is_boolean() ? given->get<bool>() : !flag;
                             flag = value;
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  // The result uses the property as its key, for example {"linked": false}.
  return Value{{std::string(property), value}};
}

// The new state is decided once for all the chosen layers, so a mixed selection ends up uniform
// and isn't flipped layer by layer.
EngineResult<Value> toggle_lock_transparency(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  bool several = false;
  auto candidates = selection_or_layer(session, params, several);
  if (!candidates) return fail(std::move(candidates.error()));
  const doc::Document& document = state->document();
  const std::optional<LayerId> background = background_of(document);
  std::vector<LayerId> chosen;
  for (LayerId id : *candidates) {
    // The Background and ids without a layer are skipped quietly; the command fails only if no
    // other layer is left. Ids are kept, not pointers, because the edit looks the layers up in the
    // document it is given.
    if (document.layer(id) && id != background) chosen.push_back(id);
  }
  if (chosen.empty()) return fail(EngineError::failed("the Background layer can't lock transparent pixels"));
  // One unlocked layer is enough to lock them all: on, off, on becomes all on, and the next call
  // turns all off. The lookup can be dereferenced because the loop above kept only ids that have a
  // layer. Decided before the edit, as the edit's label depends on it.
  const bool lock =
      std::ranges::any_of(chosen, [&](LayerId id) { return !document.layer(id)->locks.transparency; });
  auto done = session.edit(lock ? "Lock Transparent Pixels" : "Unlock Transparent Pixels",
                           [&](doc::Document& d, std::optional<LayerId>&) -> EngineResult<void> {
                             for (LayerId id : chosen) {
                               doc::Layer* layer = d.layer_mut(id);
                               if (!layer) return fail(EngineError::no_such_layer(id));
                               layer->locks.transparency = lock;
                             }
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  return Value{{"locked", lock}};
}

}  // namespace

// Both mask commands share toggle_mask, and the lambdas fix which flag it works on. The same word
// is the params key that can set the flag outright.
void install_toggles(engine::Installer& in) {
  in.bind(
        "layer.layerMask.enabled", has_mask,
        +[](Session& s, const Value& p) { return toggle_mask(s, p, "enabled"); })
      .own_words("layer.layerMask.enabled", {"layer"});
  in.bind(
        "layer.layerMask.linked", has_mask,
        +[](Session& s, const Value& p) { return toggle_mask(s, p, "linked"); })
      .own_words("layer.layerMask.linked", {"layer"});
  in.bind("layer.toggleLockTransparency", has_layer, toggle_lock_transparency)
      .own_words("layer.toggleLockTransparency", {"layer"});
}

}  // namespace ostrel::cmds::extra_cmds

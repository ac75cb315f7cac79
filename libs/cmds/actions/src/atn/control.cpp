// Play, Stop and If: references to actions by name, and the stop message.
#include <algorithm>

#include "action_cmds.hpp"
#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// The action a reference names by its first element, when that is a name.
std::optional<std::string> action_name(const d::Value* v) {
  // Only the first element is examined. In a reference built by action_ref that is the action, so
  // the set name behind it is not read.
  const auto* r = v ? v->as<d::val::Reference>() : nullptr;
  const d::ReferenceItem* it = r ? first(&r->items) : nullptr;
  const Target t = target(it);
  if (!it || t.kind != Target::Kind::Name) return std::nullopt;
  return t.text;
}

// The action must come first, because action_name looks no further; the set that contains it
// follows when one is given.
d::Value action_ref(std::string_view action, const std::optional<std::string>& set) {
  d::val::Reference r;
  r.items.push_back(d::ref::Name{class_of("Actn"), d::UnicodeString::new_nul(action)});
  if (set) r.items.push_back(d::ref::Name{class_of("ASet"), d::UnicodeString::new_nul(*set)});
  return r;
}

}  // namespace

// The step carries the action name alone. play_to also writes a set when the parameters have one,
// but import does not supply it.
FromResult play_from(const Descriptor& desc) {
  auto name = action_name(item(desc, "null"));
  if (!name) return unmapped();
  return step("actions.play", Value{{"action", *name}});
}

std::optional<Descriptor> play_to(std::string_view, const Value& params) {
  auto action = jstr(params, "action");
  if (!action) return std::nullopt;
  return event_descriptor().with("null", action_ref(*action, jstr(params, "set")));
}

// Never unmapped: each missing item takes its fallback, and stop_to uses the same fallbacks, so
// both items are present in either direction.
FromResult stop_from(const Descriptor& desc) {
  return step("actions.stopMessage",
              Value{{"message", get_text(desc, "Msge").value_or("")}, {"allowContinue", get_bool(desc, "Cntn").value_or(false)}});
}

std::optional<Descriptor> stop_to(std::string_view, const Value& params) {
  return event_descriptor()
      .with("Msge", text_value(jstr(params, "message").value_or("")))
      .with("Cntn", boolean(jbool(params, "allowContinue").value_or(false)));
}

// Here "null" holds an enumerated value, the condition, rather than a reference to a target. A
// condition outside CONDITIONS leaves the event unmapped.
FromResult conditional_from(const Descriptor& desc) {
  const d::Value* v = item(desc, "null");
  const auto* e = v ? v->as<d::val::Enumerated>() : nullptr;
  if (!e) return unmapped();
  std::string condition = trimmed(e->value);
  // The rename comes before the search because CONDITIONS is compared with the engine's name, not
  // the Photoshop code.
  if (condition == "Lyrs") condition = "hasLayers";
  const auto& known = actions_cmds::CONDITIONS;
  if (std::find(known.begin(), known.end(), condition) == known.end()) return unmapped();
  // A branch that is absent or does not name an action becomes null, so the step has both "then"
  // and "else" whatever the descriptor holds.
  const auto branch = [&desc](std::string_view key) -> Value {
    if (auto name = action_name(item(desc, key))) return *name;
    return nullptr;
  };
  return step("actions.conditional", Value{{"if", condition}, {"then", branch("then")}, {"else", branch("else")}});
}

std::optional<Descriptor> conditional_to(std::string_view, const Value& params) {
  auto condition = jstr(params, "if");
  if (!condition) return std::nullopt;
  // Undoes the one rename made on import; other conditions keep their text. The explicit view
  // gives both arms of the choice a common type without copying the string.
  Descriptor out =
      event_descriptor().with("null", enm("Cndt", *condition == "hasLayers" ? std::string_view("Lyrs") : *condition));
  // One set applies to both branches. A branch without an action name is left out of the
  // descriptor.
  const auto set = jstr(params, "set");
  for (std::string_view key : {"then", "else"}) {
    if (auto action = jstr(params, key)) out = std::move(out).with(key, action_ref(*action, set));
  }
  return out;
}

}  // namespace ostrel::cmds::atn_cmds

// "edit.menus" and "edit.toolbar": the user's hidden and coloured menu commands and toolbar tools.
// The engine draws neither; it keeps the choices and refuses to hide what the user needs to undo them.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "prefs_family.hpp"

namespace ostrel::cmds::prefs_cmds {
namespace {

using base::json::Value;
using engine::params::bad;

constexpr std::array<std::string_view, 8> COLORS = {"none",  "red",  "orange", "yellow",
                                                    "green", "blue", "violet", "gray"};

// A missing member or one that isn't an array gives an empty list, and elements that aren't
// strings are passed over.
std::vector<std::string> strings_of(const Value* list) {
  std::vector<std::string> out;
  if (!list || !list->is_array()) return out;
  for (const Value& e : *list)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

}  // namespace

// The colour words and the ids to hide are all checked before the first change, so a refused call
// leaves the preferences and their revision as they were.
EngineResult<Value> menus(Session& session, const Value& params) {
  const Value* color = engine::params::member(params, "color");
  if (color && color->is_object()) {
    for (auto it = color->begin(); it != color->end(); ++it) {
      if (!it.value().is_string()) continue;
      const auto& word = it.value().get_ref<const std::string&>();
      if (std::ranges::find(COLORS, std::string_view(word)) == COLORS.end())
        return std::unexpected(
            bad("edit.menus", fmt::format("unknown colour `{}` ({})", word, fmt::join(COLORS, "|"))));
    }
  }
  const std::vector<std::string> hide = strings_of(engine::params::member(params, "hide"));
  const std::vector<std::string> show = strings_of(engine::params::member(params, "show"));
  for (const std::string& id : hide)
    if (!engine::MenuCustomization::hideable(id))
      return std::unexpected(bad("edit.menus", fmt::format("`{}` can't be hidden", id)));
  ++session.prefs_revision;
  engine::MenuCustomization& menus = session.prefs.prefs.menus;
  // The reset comes before the other changes, so a call with both "reset" and one id in "hide"
  // ends with just that id hidden.
  if (const Value* reset = engine::params::member(params, "reset"); reset && *reset == true) menus = {};
  for (const std::string& id : hide)
    if (std::ranges::find(menus.hidden, id) == menus.hidden.end()) menus.hidden.push_back(id);
  // Runs after the hiding, so an id in both lists ends up shown.
  std::erase_if(menus.hidden,
                [&](const std::string& id) { return std::ranges::find(show, id) != show.end(); });
  if (color && color->is_object()) {
    for (auto it = color->begin(); it != color->end(); ++it) {
      // "none" and values that aren't strings remove the entry, so the map holds only commands
      // that have a colour.
      if (it.value().is_string() && it.value() != "none") {
        menus.colors[it.key()] = it.value().get<std::string>();
      } else {
        menus.colors.erase(it.key());
      }
    }
  }
  session.apply_prefs();
  return session.prefs.prefs.to_json()["menus"];
}

// Unlike the menu command, which merges its lists into the stored ones, this replaces them whole:
// an empty array clears a list and a missing member leaves it alone. With "reset", a list not
// given falls back to its default.
EngineResult<Value> toolbar(Session& session, const Value& params) {
  ++session.prefs_revision;
  engine::ToolbarCustomization& bar = session.prefs.prefs.toolbar;
  if (params.is_object()) {
    if (const Value* reset = engine::params::member(params, "reset"); reset && *reset == true) bar = {};
    if (const Value* hidden = engine::params::member(params, "hidden"); hidden && hidden->is_array())
      bar.hidden = strings_of(hidden);
    if (const Value* order = engine::params::member(params, "order"); order && order->is_array())
      bar.order = strings_of(order);
  }
  session.apply_prefs();
  return session.prefs.prefs.to_json()["toolbar"];
}

}  // namespace ostrel::cmds::prefs_cmds

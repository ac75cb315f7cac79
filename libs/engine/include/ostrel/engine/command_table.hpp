#pragma once
// The engine's whole command vocabulary: one row per command in registration order, with the texts that
// listings show and the flags the session reads. The rows are generated at build time from
// libs/engine/table. A command family that is built binds its predicate and handler to its rows (see
// install.hpp); every row that no family binds yet is registered with a stand-in that refuses to run,
// so that clients see every command and exactly which ones work.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/command_spec.hpp"

namespace ostrel::engine::command_table {

struct Row {
  std::string_view id;
  std::string_view label;
  std::string_view menu;      // the titles joined by " > "; empty for a command outside the menus
  std::string_view params;    // the parameter notation, verbatim
  std::string_view shortcut;  // empty when the command has no default binding
  bool recordable;
  CommandFlags flags;
  std::string_view keywords;  // further words a listing search finds it by; usually empty
};

// The reason of a command whose family this build lacks.
inline constexpr std::string_view UNBUILT_REASON = "not available in this build";

// Every row in registration order (the generated part of the table), made on first use.
std::span<const Row> rows();
// How many rows there are, without making them.
std::size_t row_count();

// The row's menu path as titles ("Layer", "New"); empty outside the menus.
std::vector<std::string> menu_titles(const Row& row);

// The record that stands in for a command whose family is not built: the row's texts, a predicate that
// answers UNBUILT_REASON and a handler that fails with it.
CommandSpec stand_in(const Row& row);

// The predicate and handler of every stand-in.
std::expected<void, std::string> unbuilt(const Session&);
EngineResult<base::json::Value> unbuilt_handler(Session&, const base::json::Value&);


}  // namespace ostrel::engine::command_table

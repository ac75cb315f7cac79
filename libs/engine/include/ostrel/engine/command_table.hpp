#pragma once
// The engine's whole command vocabulary: one row per command in registration order, with the texts that
// listings show and the flags the session reads. The rows are generated at build time from
// libs/engine/table. Each row is run by the predicate and handler its family binds to it (see
// install.hpp); a row that no family binds is a programming error, found when the table is built.

#include <cstddef>
#include <optional>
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
  std::string_view keys;      // what the parameter check takes beyond the notation (param_keys.tsv)
};

// Every row in registration order (the generated part of the table), made on first use.
std::span<const Row> rows();
// How many rows there are, without making them.
std::size_t row_count();
// The position of the row with this id, and the id of a position, without making the rows: what
// the families' installs look their ids up in as the program starts.
std::optional<std::size_t> row_of(std::string_view id);
std::string_view id_of(std::size_t row);

// The row's menu path as titles ("Layer", "New"); empty outside the menus.
std::vector<std::string> menu_titles(const Row& row);

// The command record of a row with its texts and flags, before a family gives it its predicate and
// handler.
CommandSpec spec_of(const Row& row);

}  // namespace ostrel::engine::command_table

/*
 * Turns rows of the command table into CommandSpec records: spec_of copies the fields and has
 * menu_titles split the menu path.
 */
#include "ostrel/engine/command_table.hpp"

#include <string>

namespace ostrel::engine::command_table {

std::vector<std::string> menu_titles(const Row& row) {
  std::vector<std::string> titles;
  constexpr std::string_view SEPARATOR = " > ";
  std::string_view rest = row.menu;
  // "Layer > New" gives "Layer", then "New"; an empty menu gives no titles.
  while (!rest.empty()) {
    const std::size_t at = rest.find(SEPARATOR);
    titles.emplace_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + SEPARATOR.size());
  }
  return titles;
}

CommandSpec spec_of(const Row& row) {
  CommandSpec spec;
  spec.id = row.id;
  spec.label = row.label;
  spec.menu = menu_titles(row);
  spec.params = row.params;
  // Empty text stands for no shortcut, so the optional stays unset.
  if (!row.shortcut.empty()) spec.shortcut = std::string(row.shortcut);
  spec.recordable = row.recordable;
  spec.flags = row.flags;
  spec.keywords = row.keywords;
  spec.keys = row.keys;
  return spec;
}

}  // namespace ostrel::engine::command_table

#pragma once
// What the families installed, as the command table and the session read it.

#include <span>
#include <vector>

#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::engine::installation {

// Every command in registration order: each row of the table with the predicate and handler its
// family bound and its hooks, then the records of ids without a row in the order they were bound.
// Seals the installation: the first call builds the command table, and nothing can be installed
// afterwards. A row or hooked id that no family bound a handler to is a programming error (a panic
// naming them all).
std::vector<CommandSpec> seal();
// The same over other rows than the table's, so that tests can show what an unbound row does.
std::vector<CommandSpec> seal_with(std::span<const command_table::Row> rows);

// The after-command observers in the order they were installed.
const std::vector<ObserverFn>& observers() noexcept;
// The families' rules for journal entries that outlive the journal's bounds, in installation order.
const std::vector<JournalKeepFn>& journal_keeps() noexcept;

// A family of keys a family installed: its notation, and the reader of its records if it gave one.
struct KeyFamily {
  std::string notation;
  notation::RecordReader reader = nullptr;
};
// The family of that name, or null.
const KeyFamily* key_family(std::string_view name);

// Test programs only: records for ids without a row, appended after the table.
void add_spec(CommandSpec spec);

}  // namespace ostrel::engine::installation

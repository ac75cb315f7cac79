#pragma once
// Photoshop action files (.atn) as engine actions and back. Every step's event finds its
// converter; a step with no engine counterpart becomes an "actions.photoshopStep" step that keeps
// its event, name and descriptor, fails when played, and is written back as it came. Neither
// function touches a session.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/engine/session_records.hpp"

namespace ostrel::cmds::atn_cmds {

// A file step kept as an "actions.photoshopStep" step.
struct Unsupported {
  std::string action;
  std::string event;
  std::string name;
  std::uint64_t step = 0;  // among all steps of the action in the file, from 0
};

// An engine step left out of an export.
struct Skipped {
  std::string action;
  std::string id;
  std::uint64_t step = 0;
};

// (action name, key text such as "F5")
using FunctionKeys = std::vector<std::pair<std::string, std::string>>;

struct Imported {
  std::string set;
  std::vector<engine::Action> actions;
  FunctionKeys function_keys;
  std::vector<Unsupported> unsupported;
  std::vector<std::string> warnings;  // the file reader's
};

struct Exported {
  std::vector<std::uint8_t> bytes;
  std::vector<Skipped> skipped;
};

// The set a file holds, or the reader's error text.
std::expected<Imported, std::string> import_actions(std::span<const std::uint8_t> bytes);
// The file of one set, or the first step that has no Photoshop form (unless skipping) or the
// writer's refusal. `keys` are the bindings of "actions.play:" shortcuts by action name.
std::expected<Exported, std::string> export_actions(std::string_view set, std::span<const engine::Action> actions,
                                                    const FunctionKeys& keys, bool skip_unsupported);

}  // namespace ostrel::cmds::atn_cmds

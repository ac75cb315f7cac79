#pragma once
// One registered command: what listings show, when it may run and what runs it.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {

class Session;

// Success, or the reason the command cannot run now. Reads the session, never changes it.
using EnabledFn = std::expected<void, std::string> (*)(const Session&);
// Runs the command. The parameters are null or an object (dispatch refuses anything else).
using HandlerFn = EngineResult<base::json::Value> (*)(Session&, const base::json::Value&);

struct CommandSpec {
  std::string id;                   // "layer.new.layer"; the only key of lookups
  std::string label;                // the menu title
  std::vector<std::string> menu;    // menu path from the menu bar down; empty outside the menus
  std::string params;               // the one-line parameter notation; "{}" without parameters
  EnabledFn enabled = nullptr;
  HandlerFn handler = nullptr;
  std::optional<std::string> shortcut;  // "Cmd+Shift+N"
  bool recordable = false;              // finished runs go into the command journal
};

}  // namespace ostrel::engine

#pragma once
// One registered command: what listings show, when it may run, what runs it, and what the session
// does differently for it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/command_flags.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {

class Session;

// Success, or the reason the command cannot run now. Reads the session, never changes it.
using EnabledFn = std::expected<void, std::string> (*)(const Session&);
// Runs the command. The parameters are null or an object (dispatch refuses anything else).
using HandlerFn = EngineResult<base::json::Value> (*)(Session&, const base::json::Value&);
// The same for a handler that serves several rows and tells them apart by the id it runs as.
using IdHandlerFn = EngineResult<base::json::Value> (*)(Session&, std::string_view id, const base::json::Value&);

// Checks a command's parameters before anything else of dispatch looks at them ("file.new" against
// the document presets, a filter against its rules); the error is the command's error.
using ValidateFn = EngineResult<void> (*)(const Session&, const base::json::Value& params);
// Another command to run in this one's place, with its parameters ("filter.lastFilter" runs the last
// filter); nothing runs the command itself.
using RedirectFn = std::optional<std::pair<std::string, base::json::Value>> (*)(const Session&);

// Either kind of handler, called the same way.
class Handler {
 public:
  constexpr Handler() noexcept = default;
  constexpr Handler(HandlerFn fn) noexcept : plain_(fn) {}       // NOLINT: a function is a handler
  constexpr Handler(IdHandlerFn fn) noexcept : with_id_(fn) {}   // NOLINT

  EngineResult<base::json::Value> operator()(Session& session, std::string_view id,
                                             const base::json::Value& params) const;
  explicit operator bool() const noexcept { return plain_ || with_id_; }

  friend bool operator==(const Handler&, const Handler&) = default;

 private:
  HandlerFn plain_ = nullptr;
  IdHandlerFn with_id_ = nullptr;
};

struct CommandSpec {
  std::string id;                   // "layer.new.layer"; the only key of lookups
  std::string label;                // the menu title
  std::vector<std::string> menu;    // menu path from the menu bar down; empty outside the menus
  std::string params;               // the one-line parameter notation; "{}" without parameters
  EnabledFn enabled = nullptr;
  Handler handler;
  std::optional<std::string> shortcut;  // "Cmd+Shift+N"
  bool recordable = false;              // finished runs go into the command journal
  CommandFlags flags;                   // what the session does differently for it
  std::string keywords;                 // further words a listing search finds it by
  ValidateFn validate = nullptr;
  RedirectFn redirect = nullptr;
};

}  // namespace ostrel::engine

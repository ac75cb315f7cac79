#pragma once
// One registered command: what listings show, when it may run, what runs it, and what the session
// does differently for it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {

// What the session does differently for a command, as its row of the command table declares it. The
// session core tests these flags and never compares command ids, so a family's commands get the
// session's special treatment from their rows alone. libs/engine/table/commands.tsv says what each
// flag means; the names there are these enumerators written in lower case with dashes.
enum class CommandFlag : std::uint32_t {
  AdjustmentKind = 1u << 0,
  Routed = 1u << 1,
  HiddenTarget = 1u << 2,
  MaskFill = 1u << 3,
  NamedLayerAdmits = 1u << 5,
  IfPresent = 1u << 6,
  FadeSource = 1u << 7,
  JobFree = 1u << 8,
  ReplayAlways = 1u << 9,
  ReplayNever = 1u << 10,
  PrintJob = 1u << 11,
  NewDocumentEvent = 1u << 12,
  CloseDocumentEvent = 1u << 13,
  JournalLayerByName = 1u << 14,
  KeepsFloating = 1u << 15,
  ReturnsFloating = 1u << 16,
  DiscardsFloating = 1u << 17,
};

class CommandFlags {
 public:
  constexpr CommandFlags() noexcept = default;
  constexpr CommandFlags(CommandFlag flag) noexcept : bits_(static_cast<std::uint32_t>(flag)) {}  // NOLINT

  constexpr bool has(CommandFlag flag) const noexcept { return (bits_ & static_cast<std::uint32_t>(flag)) != 0; }
  constexpr std::uint32_t bits() const noexcept { return bits_; }

  friend constexpr CommandFlags operator|(CommandFlags a, CommandFlags b) noexcept {
    CommandFlags out;
    out.bits_ = a.bits_ | b.bits_;
    return out;
  }
  friend constexpr bool operator==(CommandFlags, CommandFlags) = default;

 private:
  std::uint32_t bits_ = 0;
};

constexpr CommandFlags operator|(CommandFlag a, CommandFlag b) noexcept {
  return CommandFlags(a) | CommandFlags(b);
}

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
// What the command's reader refuses of its params before any document is looked at, or nothing.
using ParamsReaderFn = std::optional<EngineError> (*)(const base::json::Value& params);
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
  ParamsReaderFn own_reader = nullptr;  // run by the params check before its own refusals
  // Keys whose values of a wrong JSON type the handler (or `validate`) refuses in words of its own,
  // before it changes anything: dispatch's generic type refusal leaves them to it.
  std::vector<std::string> worded_keys;
  // Keys whose lists the handler judges at any length itself, though the notation names their
  // places: the check's refusal of a longer list leaves them to it.
  std::vector<std::string> worded_lengths;
  // `validate` refuses a key the command does not take in words of its own.
  bool worded_unknown = false;
  // The keys and value forms the parameter check takes beyond what the notation's braces write:
  // the keys its prose names, the families of keys it names, value forms the handler reads
  // (libs/engine/table/param_keys.tsv says how they are written). Empty for most commands.
  std::string keys;
};

}  // namespace ostrel::engine

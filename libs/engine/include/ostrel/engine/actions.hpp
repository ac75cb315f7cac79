#pragma once
// Actions: named lists of command steps that a client records, edits and plays, and the state the
// session keeps of them (the action list, the recording in progress, the playback stack). Also the
// readers that turn hand-written step lists and script texts into steps, the step runner that plays
// them through the session's dispatch, and the routines that the batch engine, droplets and the
// command line share with the action commands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/text/json_box.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {

struct CommandSpec;
class Session;

// One step: a command id and its parameters as given (normally an object). A step the program has
// no command for (one carried over from a Photoshop action file) is an ordinary step whose
// parameters hold what it came with.
struct ActionStep {
  std::string id;
  doc::text_styles::JsonBox params;
  friend bool operator==(const ActionStep&, const ActionStep&) = default;
};
using StepList = std::vector<ActionStep>;

struct Action {
  std::string name;
  StepList steps;
  std::vector<std::uint64_t> disabled;  // step indices playback skips; ascending, no duplicates
  std::vector<std::uint64_t> dialogs;   // step indices flagged as showing their dialog; data only
  std::optional<std::string> set;       // the action set it came from
  std::string color;                    // the Button Mode colour, or empty

  bool is_disabled(std::uint64_t step) const;
  // Rewrites both index sets through the mapping (nothing drops the member), sorted and unique.
  void remap_steps(base::FunctionRef<std::optional<std::uint64_t>(std::uint64_t)> map);
  friend bool operator==(const Action&, const Action&) = default;
};

// A recording in progress: the action at `index` receives the journal's entries from `start` on.
struct ActionRecording {
  std::uint64_t start = 0;
  std::uint64_t index = 0;
};

struct ActionState {
  std::optional<ActionRecording> recording;  // absent when not recording, and during a playback
  std::vector<Action> actions;               // in panel order
  std::vector<std::string> playing;          // the actions being played, outermost first
  std::uint64_t revision = 0;                // raised by every change to `actions`
  std::uint8_t depth = 0;                    // nested playbacks in progress

  // One more change to the list, saturating.
  void touch() noexcept;
};

// The File menu's automation state: script events run one unit at a time, and keep a log of their
// most recent runs for the host to show.
struct FileMenuState {
  bool script_event_running = false;
  std::vector<doc::text_styles::JsonBox> script_event_log;  // the 32 newest records
};

namespace actions_cmds {

// The bounds of an action list read from outside (a droplet's called actions, an actions file):
// checked before anything is built from it.
inline constexpr std::size_t MAX_ACTIONS = 4096;
inline constexpr std::size_t MAX_STEPS = 65536;      // of one action, or of one step list
inline constexpr std::size_t MAX_ALL_STEPS = 1u << 20;  // of a whole list
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{64} << 20;  // an actions or droplet file
inline constexpr int MAX_DEPTH = 64;  // JSON nesting of such a file

// Whether the command may become a step of an action: by its row's replay flags, else by its
// `recordable` flag; an id that is not registered may not.
bool replayable(const CommandSpec& spec);
bool replayable(std::string_view id);

// The action the parameter "action" names, by index or by name.
EngineResult<std::size_t> resolve(const std::vector<Action>& actions, const base::json::Value& params,
                                  std::string_view id);

// The six keys "name", "steps", "disabled", "dialogs", "set" (null when absent) and "color".
base::json::Value to_json(const Action& action);
base::json::Value steps_json(const StepList& steps);

// A list of actions in their JSON form (objects or arrays of the six values), refused whole at the
// first bad element with the JSON reader's text; longer than the bounds above, refused before
// anything is read.
std::expected<std::vector<Action>, std::string> read_actions(const base::json::Value& list);

// ---- Step lists written by hand ----
// One step is an id, [id, params], or {"command" (else "id"), "params"}.
EngineResult<StepList> parse_steps(const base::json::Value& steps, std::string_view id);
// An array of steps, {"steps": …}, or {"action": steps or {"steps": …}} (a droplet).
EngineResult<StepList> parse_action(const base::json::Value& action, std::string_view id);
// A JSON action, or one `command.id {json}` per line; errors name "file.scripts.browse".
EngineResult<StepList> parse_script(std::string_view text);
// Refuses Photoshop's script files by their extension.
EngineResult<void> reject_extendscript(std::string_view path);
// Refuses the first step whose command is not registered.
EngineResult<void> check_known(const StepList& steps, std::string_view id);

// ---- Running steps ----
// Plays the steps one by one through the session's dispatch, waiting for their jobs, until the
// first failure: one record per step that ran, {"command", "result"?, "error"?}.
base::json::Value run_steps(Session& session, const StepList& steps);
// The failure a Play or Conditional step's result reports inside itself, as one message.
std::optional<std::string> nested_failure(std::string_view id, const base::json::Value& result);
// Copies of every action the steps play, directly or through other actions, in list order; the
// Play steps among `steps` are rewritten to name their action by name.
std::vector<Action> called_actions(const std::vector<Action>& actions, StepList& steps);

// ---- Recording ----
// The journal entries recorded since the recording began that may become steps; empty for an action
// that is not being recorded.
StepList pending_steps(const Session& session, std::size_t position);
// Stored steps, and pending ones when the action is being recorded.
std::size_t step_count_with_pending(const Session& session, std::size_t position);
// Appends the pending steps to the recorded action.
EngineResult<void> flush_recording(Session& session);
// Flushes only when the action at `position` is the one being recorded.
EngineResult<void> flush_if_recording(Session& session, std::size_t position);

}  // namespace actions_cmds

}  // namespace ostrel::engine

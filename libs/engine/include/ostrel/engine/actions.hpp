#pragma once
// What the session holds and asks of the action and automation commands: the recording in
// progress, the action sets' change generation, the File menu automation state, which commands may
// become action steps, and the script events.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::engine {

class Session;

// A recording in progress; its contents are the action commands' own.
struct ActionRecording {};

struct ActionState {
  std::optional<ActionRecording> recording;  // absent when not recording
  std::uint64_t generation = 0;              // raised whenever the action sets change
};

// The File menu's automation commands keep their state here; the session never reads it.
struct FileMenuState {};

namespace actions_cmds {
// Whether the command may be recorded into or replayed from an action: "actions.play" and a few
// saving and view commands yes, the other "actions." ids and a few transform and script commands
// no, every other registered command by its `recordable` flag, unregistered ids no.
bool replayable(std::string_view id);
}  // namespace actions_cmds

namespace automate_cmds {
// Runs the script-event bindings of an event ("newDocument", "closeDocument").
void fire_event(Session& session, std::string_view event);
}  // namespace automate_cmds

}  // namespace ostrel::engine

#pragma once
// What the session holds and asks of the action and automation commands: the recording in
// progress, the action sets' change generation, the File menu automation state, and which commands
// may become action steps.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::engine {

struct CommandSpec;

// A recording in progress; its contents are the action commands' own.
struct ActionRecording {};

struct ActionState {
  std::optional<ActionRecording> recording;  // absent when not recording
  std::uint64_t generation = 0;              // raised whenever the action sets change
};

// The File menu's automation commands keep their state here; the session never reads it.
struct FileMenuState {};

namespace actions_cmds {
// Whether the command may be recorded into or replayed from an action: by its row's replay flags,
// else by its `recordable` flag; an id that is not registered may not.
bool replayable(const CommandSpec& spec);
bool replayable(std::string_view id);
}  // namespace actions_cmds

}  // namespace ostrel::engine

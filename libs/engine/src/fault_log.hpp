#pragma once
// Where internal faults of commands and job workers are reported: the user sees only that the
// command failed, the program's error log gets the fault's own text. Standard error unless the
// embedding program installs another sink.

#include <string>
#include <string_view>

namespace ostrel::engine::fault_log {

using Sink = void (*)(std::string_view line);

void write(std::string_view line);
// Null restores standard error. Returns the previous sink.
Sink set_sink(Sink sink);

// What a command answers when a library it needs cannot be loaded on this machine, which is no
// fault of the program and so is told rather than logged: "`{command}` failed: {why}; the document
// is unchanged".
std::string library_unavailable(std::string_view command, std::string_view why);

}  // namespace ostrel::engine::fault_log

#pragma once
// Showing a file in the file manager, shared by the commands that reveal a document's or a linked
// file: the folder that holds it is opened, never the file itself (opening a file would run whatever
// handles its type), by a fixed program with an argument vector and no shell.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine::reveal {

// Starts a program with its argument vector, without a shell and without waiting for it; the
// operating system's reason when it cannot be started.
using Launcher = std::function<std::expected<void, std::string>(const std::string& program,
                                                                const std::vector<std::string>& args)>;
// Replaces the launcher (tests run nothing); an empty function restores the real one.
void set_launcher(Launcher launcher);

struct RevealCommand {
  std::string program;
  std::vector<std::string> args;
};
// What shows a file in the file manager here: the folder that holds it, never the file itself.
RevealCommand reveal_command(const std::filesystem::path& path);

// With `dry_run` only {"program", "args"}; otherwise starts the program: {"path"}, or Failed
// "{program}: {reason}".
EngineResult<base::json::Value> show(const std::filesystem::path& path, bool dry_run);

}  // namespace ostrel::engine::reveal

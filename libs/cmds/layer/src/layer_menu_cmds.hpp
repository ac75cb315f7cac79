#pragma once
// The Layer menu's mask, matting, smart-object and export commands: Apply and From Transparency,
// Hide Selection, Mask All Objects, the four matting commands, the stack modes, Reveal in Finder,
// Layer Content Options, Quick Export and Export As.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::layer_menu_cmds {

// Starts a program with its argument vector, without a shell and without waiting for it; the
// operating system's reason when it cannot be started.
using Launcher = std::function<std::expected<void, std::string>(const std::string& program,
                                                                const std::vector<std::string>& args)>;
// Replaces the launcher Reveal in Finder uses (tests run nothing); an empty function restores the
// real one.
void set_launcher(Launcher launcher);

struct RevealCommand {
  std::string program;
  std::vector<std::string> args;
};
// What shows a file in the file manager here: the folder that holds it, never the file itself.
RevealCommand reveal_command(const std::filesystem::path& path);

// The layer alone, as it shows by itself (its opacity, masks and effects), cropped to its visible
// pixels inside the canvas, as a one-layer document: what the export commands write.
engine::EngineResult<doc::Document> layer_document(const doc::Document& source, doc::LayerId id);

void install(engine::Installer& in);

}  // namespace ostrel::cmds::layer_menu_cmds

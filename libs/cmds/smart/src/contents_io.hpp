#pragma once
// What the contents commands share beyond the readers: names taken from inside contents files made
// safe before they name anything, where a link parameter points, and a contents file written where a
// command was told to write it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/doc/document.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/io/files.hpp"

namespace ostrel::cmds::smart_cmds {

// A name that comes from inside a file (an embedded file name, a Photoshop linked-file item, a
// bundle's own document name): its last component only, without control characters; "." and ".."
// become empty. The file it names can then only be beside whatever path it is put into.
std::string safe_file_name(std::string_view name);

// Where a `path` parameter that becomes a stored link lies: resolved against the current document's
// folder exactly as the link is when it is read, so what is written there is what the link names.
engine::EngineResult<std::filesystem::path> link_target(std::string_view path);

// Writes the whole file at once (a temporary beside it, renamed over it), after the file-access
// policy allowed writing that very path.
engine::EngineResult<void> write_contents_file(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> bytes);

// Opened contents saved at `path` in the format its extension names, as the file commands save a
// document: weighed first against `memory_budget` and written into a temporary beside the target as
// the file is made. A confined session whose policy opens the folder it writes in gets the file made
// whole and written inside that folder, after the same weighing. The loss warnings and the size of
// the file; a writer's refusal as "{shown}: {error}".
engine::EngineResult<io::SavedFile> save_contents_file(const doc::Document& document,
                                                       const std::filesystem::path& path,
                                                       std::string_view shown,
                                                       std::optional<std::uint64_t> memory_budget);

}  // namespace ostrel::cmds::smart_cmds

#pragma once
// What several File commands share: opening a file's bytes as a new document of the session, the
// colour-space tag of OpenEXR documents, and a document flattened into its working format.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::file_cmds {

// The bytes imported (as `format` when one is given: "png" makes 'scan.dat' decode as a PNG), named
// after the path's last component, opened through the colour policy and made active; a template
// opens untitled and a format the program does not write keeps no saved path.
// {"document", "color", "warnings"}.
engine::EngineResult<base::json::Value> open_bytes(engine::Session& session, std::string_view path,
                                                   std::span<const std::uint8_t> bytes,
                                                   const std::optional<std::string>& format,
                                                   const std::filesystem::path& remembered,
                                                   const file_routines::Pages& pages = {});

// With the preference on, an .exr document tagged Linear sRGB is tagged ACEScg instead.
void tag_exr_colorspace(bool aces_cg, std::string_view path, doc::Document& document);

// The whole document in its working format (see working_format).
engine::EngineResult<raster::Surface> compose_flat(const doc::Document& document);

}  // namespace ostrel::cmds::file_cmds

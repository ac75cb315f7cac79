#pragma once
// Placing a file's contents into the active document as one new layer above the active layer:
// fitted to the canvas when larger, centred, and kept as a smart object (embedded or linked) or
// rasterised. The File menu's place commands read the file; the automation hands bytes it read
// itself.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::file_cmds {

// `path` names the format and the layer; with `link` the layer is a smart object linked to that
// absolute path. {"layer", "scale", "bounds", "smartObject"}.
engine::EngineResult<base::json::Value> place_bytes(engine::Session& session, std::string_view path,
                                                    std::span<const std::uint8_t> bytes,
                                                    const std::optional<std::string>& link,
                                                    const base::json::Value& params);

}  // namespace ostrel::cmds::file_cmds

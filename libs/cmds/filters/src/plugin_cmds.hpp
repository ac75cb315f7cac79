#pragma once
// The plug-in filter commands: the process-wide registry of WebAssembly filter plug-ins filled from
// files, uploads and the preferences' plug-in folder, listed, removed, and run on layers, channels
// and smart objects.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::engine {
class Session;
struct BandFilter;
}
namespace ostrel::plugins {
class Plugin;
}
namespace ostrel::raster {
class Surface;
}

namespace ostrel::cmds::plugin_cmds {

engine::EngineResult<base::json::Value> list(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> install(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> remove(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> reload(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> run(engine::Session& session, const base::json::Value& params);

// Loads every module of the folder into the registry: {"folder", "loaded", "failed"}, or
// {"folder", "error"} when the folder cannot be read.
base::json::Value load_folder(const std::string& folder);
// What plugin.list and plugin.install tell of a plug-in.
base::json::Value describe(const plugins::Plugin& plugin);
// A "plugin.run" smart filter rendered on a bare surface; nothing for any other command, a plug-in
// not installed here, or one that fails.
std::optional<raster::Surface> apply_to_surface(std::string_view command, const base::json::Value& params,
                                                const raster::Surface& surface, const raster::Surface* mask,
                                                const geom::Rect& canvas);

// plugin.run on a flat file's Background a band of rows at a time (engine::Services::band_filters):
// nothing for another command, a plug-in not installed, params that choose another target, or a
// plug-in that covers the canvas.
std::optional<engine::BandFilter> band_filter(std::string_view id, const base::json::Value& params);

// Standard or URL-safe base64, blanks and "=" skipped anywhere; nothing when it is not base64.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace ostrel::cmds::plugin_cmds

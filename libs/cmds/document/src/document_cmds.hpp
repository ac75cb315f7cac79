#pragma once
// The commands that create, close, list, select and reorder the open documents, list the command
// table and read one composite pixel. Only "file.new" and "file.close" change what is open; none of
// them records a history step.

#include <optional>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/tool_state.hpp"

namespace ostrel::engine {
class Installer;
class Session;
}

namespace ostrel::cmds::document_cmds {

using namespace engine;

EngineResult<base::json::Value> new_document(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> close(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> activate(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> move(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> list_commands(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> pixel(Session& session, const base::json::Value& params);
// "session.inspect": the session view.
EngineResult<base::json::Value> inspect_session(Session& session, const base::json::Value& params);
// "document.inspect": {"document": index?}; the active document without one.
EngineResult<base::json::Value> inspect_document(Session& session, const base::json::Value& params);

// ---- The reading of "file.new" parameters, shared with the check the session runs before dispatch ----

// "rgb" RGB, "gray" and "grayscale" Grayscale, "cmyk" CMYK, "lab" Lab (exact, lower case).
std::optional<color::ColorMode> color_mode(std::string_view text);
// `backgroundColor` as exactly three numbers in 0..1, alpha 1; the fallback's red, green and blue
// when the key is missing; otherwise InvalidParams for `id`.
EngineResult<Rgba> background_color(const base::json::Value& params, const Rgba& fallback,
                                    std::string_view id);
// Every key checked in key order; the first failure as InvalidParams for "file.new".
EngineResult<void> check_new_params(const Session& session, const base::json::Value& params);

// The document presets and recent new-document settings; the export presets.
void install_document_presets(engine::Installer& installer);
void install_export_presets(engine::Installer& installer);

}  // namespace ostrel::cmds::document_cmds

#pragma once
// The Character Styles and Paragraph Styles panels: nine runners, each serving a character and a
// paragraph command; the kind is the runner's last argument.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::type {

enum class StyleKind { Character, Paragraph };

using StyleResult = engine::EngineResult<base::json::Value>;

std::expected<void, std::string> has_target(const engine::Session& session);

StyleResult new_style(engine::Session& session, const base::json::Value& params, StyleKind kind);
StyleResult duplicate(engine::Session& session, const base::json::Value& params, StyleKind kind);
StyleResult delete_style(engine::Session& session, const base::json::Value& params, StyleKind kind);
StyleResult rename(engine::Session& session, const base::json::Value& params, StyleKind kind);
StyleResult set_options(engine::Session& session, const base::json::Value& params, StyleKind kind);
StyleResult apply(engine::Session& session, const base::json::Value& params, StyleKind kind);
StyleResult redefine(engine::Session& session, const base::json::Value& params, StyleKind kind);
StyleResult clear_override(engine::Session& session, const base::json::Value& params, StyleKind kind);
StyleResult list(engine::Session& session, const base::json::Value& params, StyleKind kind);

}  // namespace ostrel::cmds::type

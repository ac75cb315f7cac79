#pragma once
// One attribute of the targeted type layers changed at once: the anti-aliasing mode, the text
// orientation, or one OpenType feature switched on or off.

#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/text/anti_alias.hpp"
#include "ostrel/doc/text/orientation.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::type {

engine::EngineResult<base::json::Value> set_aa(engine::Session& session, const base::json::Value& params,
                                               doc::text::AntiAlias mode);
engine::EngineResult<base::json::Value> set_orientation(engine::Session& session, const base::json::Value& params,
                                                        doc::text::Orientation orientation);
engine::EngineResult<base::json::Value> toggle_opentype(engine::Session& session, const base::json::Value& params,
                                                        std::string_view tag);

}  // namespace ostrel::cmds::type

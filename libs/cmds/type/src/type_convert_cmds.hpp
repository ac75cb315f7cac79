#pragma once
// Point text and paragraph text turned into each other without moving the text on the canvas,
// placeholder text, and every type layer laid out again.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::type {

engine::EngineResult<base::json::Value> to_paragraph(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> to_point(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> paste_lorem(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> update_all_text_layers(engine::Session& session, const base::json::Value& params);

// The placeholder paragraph: 445 bytes of ASCII, no line break.
extern const std::string_view LOREM_IPSUM;

}  // namespace ostrel::cmds::type

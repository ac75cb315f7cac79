#pragma once
// Spell checking of the document's type layers with the user's own dictionary, and the insertion of
// text at a caret (what a glyph panel or an input method sends).

#include <expected>
#include <optional>
#include <string>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::type {

engine::EngineResult<base::json::Value> check_spelling(engine::Session& session, const base::json::Value& params);
// What each action of Check Spelling refuses of the keys it reads, in its own words, before any
// document is looked at.
std::optional<engine::EngineError> spelling_refusal(const base::json::Value& params);
engine::EngineResult<base::json::Value> insert_text(engine::Session& session, const base::json::Value& params);

// "the document has no type layers" also when every type layer is locked.
std::expected<void, std::string> has_type(const engine::Session& session);
std::expected<void, std::string> has_text_layer(const engine::Session& session);

}  // namespace ostrel::cmds::type

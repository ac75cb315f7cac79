#pragma once
// The artboard, frame and note commands and what they share.

#include <expected>
#include <string>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::board {

using base::json::Value;
using engine::EngineResult;
using engine::Session;

// The member's text, or null when the params are no object, lack the key or hold no text there.
const std::string* text_at(const Value& params, const char* key);
// The given layers that no other given layer holds, in walk order.
std::vector<doc::LayerId> top_level(const doc::Document& document, const std::vector<doc::LayerId>& ids);
// "Artboard {n}" for the smallest n no artboard is named.
std::string next_artboard_name(const doc::Document& document);

// ---- Artboards ----
std::expected<void, std::string> has_free_layers(const Session& session);
std::expected<void, std::string> has_plain_group(const Session& session);
std::expected<void, std::string> has_active_artboard(const Session& session);
std::expected<void, std::string> export_artboards(const Session& session);
EngineResult<Value> new_artboard(Session& session, const Value& params);
EngineResult<Value> artboard_from_group(Session& session, const Value& params);
EngineResult<Value> artboard_from_layers(Session& session, const Value& params);
EngineResult<Value> set_props(Session& session, const Value& params);
EngineResult<Value> clear_guides(Session& session, const Value& params);
EngineResult<Value> add_beside(Session& session, const Value& params);
EngineResult<Value> artboards_to_files(Session& session, const Value& params);
EngineResult<Value> artboards_to_pdf(Session& session, const Value& params);

// ---- Frames ----
std::expected<void, std::string> has_layer(const Session& session);
EngineResult<Value> new_frame(Session& session, const Value& params);
EngineResult<Value> frame_from_layers(Session& session, const Value& params);

// ---- Notes ----
std::expected<void, std::string> has_notes(const Session& session);
EngineResult<Value> notes_add(Session& session, const Value& params);
EngineResult<Value> notes_set(Session& session, const Value& params);
EngineResult<Value> notes_delete(Session& session, const Value& params);
EngineResult<Value> notes_list(Session& session, const Value& params);
EngineResult<Value> notes_import(Session& session, const Value& params);

}  // namespace ostrel::cmds::board

#pragma once
// What the style family's commands share: finding a Pattern Overlay's pattern, the Background test
// and the targets of commands that act on the selected layers.

#include <optional>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/doc/pattern.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::style_support {

// A Pattern Overlay's pattern (its id, else its name; both empty: the current or first library
// pattern), written back into the effect; nothing for the other kinds.
engine::EngineResult<std::optional<doc::Pattern>> resolve_effect(const engine::Session& session, std::string_view command,
                                                                 doc::effects::Effect& effect);
// Appends a copy unless the document already holds a pattern with that id.
void ensure_in_doc(doc::Document& document, const doc::Pattern& pattern);

// The bottom root layer when it is an unclipped pixel layer with transparency and position locked.
bool is_background(const doc::Document& document, doc::LayerId id);

// The `layer` parameter when the params hold the key (null: the active layer), else the selected
// layers in tree order, else the active layer. Not checked against the tree.
engine::EngineResult<std::vector<doc::LayerId>> targets(const engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::style_support

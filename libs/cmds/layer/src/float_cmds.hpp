#pragma once
// What the session needs of the floating selections, before the commands that make and move them are
// built: the hook that runs before every dispatched command. It commits a pending floating piece as
// one "Move" step before any command that does not keep it, and turns Undo into putting the piece
// back. A piece is pending only while the document state's revision has not moved since it was made
// and the document still has a selection; a stale piece is thrown away, never put down.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/doc_state.hpp"

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Session;
class Installer;
struct DocState;
}  // namespace ostrel::engine

namespace ostrel::cmds::float_cmds {

using engine::EngineError;
using engine::EngineResult;
using engine::Session;

// Nothing: run the command. A value: answer the command with it and do not run it. An error: the
// command's error. Decided by the command's row: keeps-floating leaves the piece, returns-floating
// (Undo) puts it back and answers {"floating": "returned"}, discards-floating drops it unplaced;
// every other command first puts the piece down.
std::expected<std::optional<base::json::Value>, EngineError> before_command(Session& session,
                                                                              std::string_view id);

// Puts a pending piece down into its layer (or its mask), moved by its offset, as one "Move" step,
// and moves the selection with it. {"dropped": false} when nothing live floats; {"dropped": true,
// "offset": [dx, dy]} otherwise, with no step when the offset is (0, 0). The piece is gone
// afterwards, also when the step fails.
EngineResult<base::json::Value> drop_floating(Session& session);

// The document state holds a piece that can still be put down.
bool live(const engine::DocState& state);

// Lifts the selected pixels of the layer (or of its mask) into a piece: the base keeps what stays,
// with the hole made by lowering alpha, or filled with `background` on the Background and in a
// mask, or not made at all with `copy`.
EngineResult<engine::CutParts> cut(const doc::Document& document, doc::LayerId layer, bool copy,
                                   const std::array<float, 4>& background, bool mask);

// The layer's locks forbid floating from it: lock all, or a position lock other than the
// Background's own.
bool locked_for_float(const doc::Document& document, doc::LayerId layer);

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::float_cmds

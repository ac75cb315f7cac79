#pragma once
// How the Channels panel of the active document reaches the commands that honour it (the routed
// ones): the session's dispatch asks for the panel's target before the command is admitted, and for
// the colour channel the command may change before its handler runs. Also what the channel
// commands share: the panel's target setter, the `document` and `channel` parameters, and their
// enabled predicates.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/color_indicates.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::channel_cmds {

// The command honours the Channels panel.
bool routed(std::string_view id);
// The params with the active document's panel target added as "target" when the command is routed
// and names none; a null params becomes an object holding only the target.
base::json::Value inject_target(const engine::Session& session, std::string_view id, base::json::Value params);
// The one colour channel a routed command on the layer's pixels may change while the panel
// targets a single colour channel.
std::optional<std::size_t> color_restriction(const engine::Session& session, std::string_view id,
                                             const base::json::Value& params);

// Aims the active document's panel at a channel: shows what is targeted, repairs the view and
// counts a view change (the document stays clean). The session's colour pair follows whether a
// layer mask is targeted, with or without a document.
void target(engine::Session& session, engine::channel_view::ChannelTargetKind kind, std::uint64_t index);

// The `document` parameter: an open document's index, else the active document.
engine::EngineResult<std::size_t> doc_index(const engine::Session& session, const base::json::Value& params);
// The `channel` parameter of commands that need an existing alpha channel.
engine::EngineResult<std::size_t> alpha_index(const doc::Document& document, const base::json::Value& params,
                                              std::string_view id);
// "masked"/"maskedAreas" and "selected"/"selectedAreas"; none for anything else.
std::optional<doc::ColorIndicates> indicates_param(const base::json::Value* value);
// invalid parameters for `id`: message
engine::EngineError bad(std::string_view id, std::string message);

// Enabled predicates of the channel commands.
std::expected<void, std::string> has_channels(const engine::Session& session);
std::expected<void, std::string> has_selection(const engine::Session& session);
std::expected<void, std::string> has_layer_mask(const engine::Session& session);
std::expected<void, std::string> has_spot(const engine::Session& session);
std::expected<void, std::string> has_apply_target(const engine::Session& session);

}  // namespace ostrel::cmds::channel_cmds

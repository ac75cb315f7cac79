#pragma once
// The enabled predicates of the Type menu: their reason texts are what listings show for a disabled
// command. They read the active document, never parameters.

#include <expected>
#include <string>

namespace ostrel::doc {
struct TextLayer;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::type {

// The active layer's text, or "no document open" / "the active layer is not a type layer".
std::expected<const doc::TextLayer*, std::string> active_text(const engine::Session& session);

std::expected<void, std::string> has_text(const engine::Session& session);
std::expected<void, std::string> has_box_text(const engine::Session& session);
std::expected<void, std::string> has_point_text(const engine::Session& session);
std::expected<void, std::string> any_text(const engine::Session& session);

}  // namespace ostrel::cmds::type

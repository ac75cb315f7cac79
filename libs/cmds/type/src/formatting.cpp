#include "formatting.hpp"

#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::type {

using base::json::Value;

std::optional<std::string> check_kerning(const Value&) { return std::nullopt; }
std::optional<std::string> check_size_tracking(const Value&) { return std::nullopt; }
std::optional<std::string> check_steps(const Value&) { return std::nullopt; }

bool apply_char_props(doc::text::CharStyle&, const Value&) { return false; }
bool apply_para_props(doc::text::ParagraphStyle&, const Value&) { return false; }

engine::EngineResult<std::vector<doc::LayerId>> format_targets(const engine::Session&, const Value&) {
  return std::unexpected(engine::EngineError::failed("select a type layer"));
}

std::expected<void, std::string> has_format_target(const engine::Session&) {
  return std::unexpected(std::string("select a type layer"));
}

std::pair<std::size_t, std::size_t> range_param(std::string_view text, const Value&) { return {0, text.size()}; }

void style_range(doc::TextLayer&, std::size_t, std::size_t, base::FunctionRef<void(doc::text::CharStyle&)>) {}

void style_paragraphs(doc::TextLayer&, std::size_t, std::size_t,
                      base::FunctionRef<void(doc::text::ParagraphStyle&)>) {}

}  // namespace ostrel::cmds::type

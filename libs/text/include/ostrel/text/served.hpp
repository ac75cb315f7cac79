#pragma once
// The hook for fonts a font service can deliver on demand: families that may be requested, the family
// offered per script, and the requests made so far. Nothing in this program fills the first two, so
// requests are never recorded; the layout and the font database still ask on every use.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/text/cjk.hpp"

namespace ostrel::text::served {

void request(std::string_view family);
std::vector<std::string> script_fallback_families();
void request_for_text(std::string_view text);
// The ISO 15924 tag of the character's script, for the scripts a font service may offer.
std::optional<std::string_view> script_of(char32_t ch, const cjk::ScriptOrder& order);

}  // namespace ostrel::text::served

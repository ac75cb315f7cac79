#pragma once
// Small helpers the caret, path, shape, mask, conversion and spelling commands share beyond the
// editing core.

#include <cstdint>
#include <string>
#include <string_view>

#include "text_edit.hpp"

namespace ostrel::cmds::type::kit {

// Characters of the whole text.
inline std::uint64_t char_count(std::string_view text) { return chars_before(text, text.size()); }

// A string as it shows inside a message: in double quotes, with backslash escapes.
std::string quoted(std::string_view text);

}  // namespace ostrel::cmds::type::kit

#pragma once
// Text from bytes that may not be UTF-8: each invalid sequence (its longest prefix that could still
// start a valid one) becomes one U+FFFD, the way file names from archives and the system are shown.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::base {

std::string utf8_lossy(std::string_view bytes);

// The first `n` characters (not bytes) of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t n);

// True when the bytes are valid UTF-8.
bool is_utf8(std::string_view bytes);

// Debug text of a string: quoted, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s);

}  // namespace ostrel::base

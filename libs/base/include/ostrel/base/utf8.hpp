#pragma once
// UTF-8 decoding with one definition of well-formed text (the Unicode standard's: no overlong forms,
// no surrogates, nothing above U+10FFFF), and a policy for the bytes that are not: either each
// broken sequence (its longest prefix that could still start a valid one) reads as one U+FFFD, the
// way file names from archives and the system are shown, or each such byte stands alone for its own
// value, so that text can keep or escape it as it is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::base {

// What a decoder makes of bytes that are not well-formed UTF-8.
enum class Utf8Invalid : std::uint8_t {
  Replace,  // the broken sequence, its longest valid-looking prefix, reads as one U+FFFD
  Byte,     // the first byte alone, read as its own value (0x80 to 0xFF)
};

struct Utf8Char {
  char32_t value = 0;
  std::size_t length = 0;  // bytes consumed, at least 1
  bool valid = false;      // a well-formed sequence
};

// The character that starts at `at` (which must lie inside the text).
Utf8Char decode_utf8(std::string_view text, std::size_t at, Utf8Invalid invalid) noexcept;
// Appends the encoding of a scalar value.
void append_utf8(std::string& out, char32_t c);

std::string utf8_lossy(std::string_view bytes);

// The first `n` characters (not bytes) of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t n);

// True when the bytes are valid UTF-8.
bool is_utf8(std::string_view bytes);

// Debug text of a string: quoted, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s);

// Text from outside (a file name) as one line of a log shows it: bytes that are not UTF-8 as
// U+FFFD, backslashes and control characters escaped as debug_quoted escapes them, no quotes. A
// name holding a line feed can then never start a line of its own.
std::string escaped_line_text(std::string_view s);

}  // namespace ostrel::base

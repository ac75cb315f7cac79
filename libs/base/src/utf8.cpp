/*
 * Decodes, encodes, checks, cuts and escapes UTF-8 text. The lossy copy and the validity check
 * both step through their input with one strict decoder, whose reported length is at least 1, so
 * they always advance. The escaping functions share one helper and differ in quoting and in
 * whether malformed bytes are replaced first.
 */
#include "ostrel/base/utf8.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace ostrel::base {

// Requires i < s.size(), since the first byte is read unchecked.
Utf8Char decode_utf8(std::string_view s, std::size_t i, Utf8Invalid invalid) noexcept {
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = at(i);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len = 0;
  char32_t c = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  }
  // k counts the bytes accepted so far; 0 marks a byte that cannot start a sequence and skips the
  // loop. E2 82 AC builds up 0x2, 0x82, then 0x20AC.
  std::size_t k = len == 0 ? 0 : 1;
  for (; k > 0 && k < len; ++k) {
    if (i + k >= s.size()) break;
    const std::uint8_t b = at(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
    c = (c << 6) | (b & 0x3F);
  }
  if (len != 0 && k == len) return {c, len, true};
  if (invalid == Utf8Invalid::Byte) return {b0, 1, false};
  // The accepted part of a broken sequence is consumed as one unit: E2 82 41 gives length 2,
  // leaving 41 to be decoded by itself.
  return {U'\uFFFD', k == 0 ? 1 : k, false};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8(s, i, Utf8Invalid::Replace);
    if (c.valid) {
      out.append(s.substr(i, c.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += c.length;
  }
  return out;
}

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8(s, i, Utf8Invalid::Replace);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

// Counts a byte and the continuation bytes after it as one character, without validating. Two
// characters of "aéb" are three bytes. The result points into the caller's text.
std::string_view utf8_prefix(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t chars = 0; chars < n && i < text.size(); ++chars) {
    ++i;
    while (i < text.size() && (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

namespace {

// Backslashes and control characters (C0, DEL and C1) as escapes, and double quotes when `quote`.
void escape_into(std::string& out, std::string_view s, bool quote) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += quote ? "\\\"" : "\"";
        break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
          // C1 control characters (U+0080..U+009F) are escaped like the C0 ones.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
          // After C2 the second byte equals the code point, as in C2 85 for U+0085, so it was
          // printed directly and is skipped here.
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
}

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  escape_into(out, s, true);
  out += '"';
  return out;
}

// Replacement comes before escaping, so malformed bytes show as U+FFFD. Double quotes stay as they
// are.
std::string escaped_line_text(std::string_view s) {
  std::string out;
  escape_into(out, utf8_lossy(s), false);
  return out;
}

}  // namespace ostrel::base

/*
 * Converts text between UTF-8 and UTF-16 and compares it leniently. trim and utf8_to_utf16 walk
 * their input with decode_utf8, while utf16be_to_utf8 writes through append_utf8. decode_utf8 does
 * not check continuation bytes, so its callers rely on valid UTF-8.
 */
#include "text.hpp"

namespace ostrel::cms::detail {
namespace {

// The size of c picks one to four bytes: 0xE9 becomes C3 A9. Surrogates are not filtered here;
// utf16be_to_utf8 replaces them first.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The text must not be empty. A sequence cut short by the end gives U+FFFD and length 1, so the
// length stays within the text and loops that remove it move on.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  auto cont = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i]) & 0x3f); };
  if (b0 < 0x80) return {b0, 1};
  if (b0 < 0xe0 && text.size() >= 2) return {(char32_t{b0} & 0x1f) << 6 | cont(1), 2};
  if (b0 < 0xf0 && text.size() >= 3) return {(char32_t{b0} & 0x0f) << 12 | cont(1) << 6 | cont(2), 3};
  if (text.size() >= 4) return {(char32_t{b0} & 0x07) << 18 | cont(1) << 12 | cont(2) << 6 | cont(3), 4};
  return {0xfffd, 1};
}

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    const auto [c, len] = decode_utf8(text);
    if (!is_white_space(c)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Step back to the start of the last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    if (!is_white_space(decode_utf8(text.substr(start)).first)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// Reads 2 × units bytes. A surrogate pair joins into one code point: D83D DE00 gives 0x10000 +
// 0xF400 + 0x200 = 0x1F600.
std::string utf16be_to_utf8(const std::uint8_t* bytes, std::size_t units) {
  std::string out;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = static_cast<char32_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    // The check on i + 1 keeps a high surrogate in last place from reading past the end.
    if (u >= 0xd800 && u < 0xdc00 && i + 1 < units) {
      const char32_t low = static_cast<char32_t>(bytes[2 * i + 2] << 8 | bytes[2 * i + 3]);
      if (low >= 0xdc00 && low < 0xe000) {
        append_utf8(out, 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00));
        ++i;
        continue;
      }
    }
    append_utf8(out, u >= 0xd800 && u < 0xe000 ? 0xfffd : u);
  }
  return out;
}

std::vector<std::uint16_t> utf8_to_utf16(std::string_view text) {
  std::vector<std::uint16_t> out;
  // Enough for any input: a code point takes no more UTF-16 units than UTF-8 bytes.
  out.reserve(text.size());
  while (!text.empty()) {
    const auto [c, len] = decode_utf8(text);
    text.remove_prefix(len);
    if (c >= 0x10000) {
      out.push_back(static_cast<std::uint16_t>(0xd800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
    } else {
      out.push_back(static_cast<std::uint16_t>(c));
    }
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only A to Z change, whatever the locale.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "Dot-Gain 20%" gives "dotgain20". Bytes of non-ASCII characters are dropped too, so a name
// without ASCII letters or digits gives an empty key.
std::string identifier_key(std::string_view text) {
  std::string key;
  for (char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (u >= 'A' && u <= 'Z') {
      key += static_cast<char>(u + 32);
    } else if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
      key += static_cast<char>(u);
    }
  }
  return key;
}

}  // namespace ostrel::cms::detail

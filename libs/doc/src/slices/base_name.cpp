#include <cstdint>
#include <optional>

#include "letters_numbers.hpp"
#include "ostrel/doc/slices/resolve.hpp"

namespace ostrel::doc::slices {
namespace {

// The code point that starts at s[i] and its length in bytes; a byte that does not start a valid
// UTF-8 sequence stands alone (and is then replaced like any other non-letter).
std::pair<std::optional<char32_t>, std::size_t> next_code_point(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {std::nullopt, 1};
  }
  if (i + len > s.size()) return {std::nullopt, 1};
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {std::nullopt, 1};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {std::nullopt, 1};
  return {cp, len};
}

}  // namespace

std::string base_name(std::string_view document_name) {
  const std::size_t dot = document_name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? document_name : document_name.substr(0, dot);
  if (stem.empty()) return "Untitled";
  std::string out;
  out.reserve(stem.size());
  for (std::size_t i = 0; i < stem.size();) {
    const auto [cp, len] = next_code_point(stem, i);
    if (cp && (*cp == '-' || detail::is_letter_or_number(*cp))) {
      out.append(stem.substr(i, len));
    } else {
      out += '_';
    }
    i += len;
  }
  return out;
}

}  // namespace ostrel::doc::slices

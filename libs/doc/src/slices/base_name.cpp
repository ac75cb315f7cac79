#include <cstdint>
#include <optional>

#include "letters_numbers.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/doc/slices/resolve.hpp"

namespace ostrel::doc::slices {

std::string base_name(std::string_view document_name) {
  const std::size_t dot = document_name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? document_name : document_name.substr(0, dot);
  if (stem.empty()) return "Untitled";
  std::string out;
  out.reserve(stem.size());
  for (std::size_t i = 0; i < stem.size();) {
    // A byte that starts no valid sequence stands alone, and is replaced like any other non-letter.
    const base::Utf8Char c = base::decode_utf8(stem, i, base::Utf8Invalid::Byte);
    if (c.valid && (c.value == '-' || detail::is_letter_or_number(c.value))) {
      out.append(stem.substr(i, c.length));
    } else {
      out += '_';
    }
    i += c.length;
  }
  return out;
}

}  // namespace ostrel::doc::slices

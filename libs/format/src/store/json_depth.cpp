/*
 * Bounds the bracket nesting of JSON text in one pass over its bytes, and words the error for text
 * beyond the bound.
 */
#include "ostrel/format/store/json_depth.hpp"

#include <fmt/format.h>

#include "ostrel/base/number_format.hpp"

namespace ostrel::format::store {

bool nested_deeper_than(std::span<const std::uint8_t> text, std::size_t limit) noexcept {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const std::uint8_t c : text) {
    // Brackets inside strings do not nest, and an escaped quote does not end one.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        // With a limit of 2, the third bracket of [[[ answers true, while [[]] passes.
        if (++depth > limit) return true;
        break;
      case '}':
      case ']':
        // A stray closer must not wrap the unsigned depth.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

FormatError json_too_deep() {
  return FormatError::limit(
      fmt::format("manifest JSON nested deeper than {} levels", base::format_number(MAX_JSON_DEPTH)));
}

}  // namespace ostrel::format::store

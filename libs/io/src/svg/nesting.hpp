#pragma once
// How deeply the elements of XML text nest, found by one linear pass over the bytes before any
// XML reader runs, so that hostile nesting is refused before a recursive parser sees it.

#include <cstdint>
#include <span>

namespace ostrel::io::svg::detail {

struct Nesting {
  std::uint32_t depth = 0;     // the deepest nesting of start tags
  std::uint64_t elements = 0;  // start tags, self-closing ones included
};

// Comments, CDATA sections, processing instructions, declarations and self-closing tags never
// count towards the depth; a quoted attribute value may hold ">" or "/>"; a start tag cut off by
// the end of the data counts. Stops early once the depth exceeds `limit`.
Nesting nesting(std::span<const std::uint8_t> bytes, std::uint32_t limit) noexcept;
inline std::uint32_t nesting_depth(std::span<const std::uint8_t> bytes, std::uint32_t limit) noexcept {
  return nesting(bytes, limit).depth;
}

}  // namespace ostrel::io::svg::detail

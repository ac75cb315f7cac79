#pragma once
// How deeply the elements of XML text nest, found by one linear pass over the bytes before any
// XML reader runs, so that hostile nesting is refused before a recursive parser sees it.

#include <cstdint>
#include <span>

namespace ostrel::io::svg::detail {

// The deepest nesting of start tags, stopping early once it exceeds `limit`. Comments, CDATA
// sections, processing instructions, declarations and self-closing tags never count; a quoted
// attribute value may hold ">" or "/>"; a start tag cut off by the end of the data counts.
std::uint32_t nesting_depth(std::span<const std::uint8_t> bytes, std::uint32_t limit) noexcept;

}  // namespace ostrel::io::svg::detail

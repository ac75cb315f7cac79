#pragma once
// The SVG front of the import: the content test that tells SVG data from other bytes.

#include <cstdint>
#include <span>

namespace ostrel::io::svg {

// Looks at the first 4,096 bytes only: an <svg element first, or after an XML declaration, a
// document type or a comment.
bool is_svg(std::span<const std::uint8_t> bytes);

}  // namespace ostrel::io::svg

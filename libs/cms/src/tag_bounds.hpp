#pragma once
// The counts a tag's data declares (characters, records, entries, elements, grid nodes), held
// against the bytes the tag has. The profile reader looks only at the tags it uses and reads text
// leniently; a profile we carry into a file is read by other programs, which use other tags and
// trust the counts of all of them.

#include <cstdint>
#include <span>

namespace ostrel::cms::detail {

// Whether every count in the tag's data stays within its bytes. A type whose layout we do not
// know, or that declares no count, passes.
bool tag_counts_in_bounds(std::span<const std::uint8_t> tag);

}  // namespace ostrel::cms::detail

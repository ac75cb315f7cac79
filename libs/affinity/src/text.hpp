#pragma once
// Text objects: a story of blocks (characters with their character and paragraph attributes) and a
// frame (the rectangle the text flows in, or the anchor of artistic text), read into runs of one
// font, size, tracking, leading and fill each.

#include <cstdint>

#include "ostrel/affinity/model.hpp"
#include "reader.hpp"

namespace ostrel::affinity::text {

inline constexpr std::uint64_t MAX_CHARACTERS = 1'048'576;

// `Text` with its frame, or `Empty` after a warning. Never fails.
model::Kind read(Reader& r, std::uint32_t index, Tag cls, const model::Affine& world);
std::uint8_t paragraph_align(Reader& r, std::uint32_t style);

}  // namespace ostrel::affinity::text

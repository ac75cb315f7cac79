#pragma once
// Caret, hit and navigation queries that the type commands ask in character indices (Unicode
// scalar values from the start of the text). They read only lines and clusters, so they agree with
// the layout even where vertical text moved its glyphs.

#include <cstddef>
#include <string_view>

#include "ostrel/text/layout_types.hpp"

namespace ostrel::text {

struct CharHit {
  std::size_t index = 0;  // character index under the point
  std::size_t line = 0;   // nearest line, 0 without lines
};

// `point` is in layout space.
CharHit hit_char(const TextLayout& layout, std::string_view text, TextLayout::Point point);

// Forward: past the next word; backward: to the start of the word before `index`.
std::size_t word_boundary(std::string_view text, std::size_t index, bool forward);

// Start or end of the line holding the caret at `index`.
std::size_t line_edge(const TextLayout& layout, std::string_view text, std::size_t index, bool end);

// The position one line up (direction < 0) or down nearest to `x` along the line.
std::size_t line_step(const TextLayout& layout, std::string_view text, std::size_t index, int direction,
                      float x);

// Byte offset of a character index; the text's length past its end.
std::size_t byte_index(std::string_view text, std::size_t index);

}  // namespace ostrel::text

#pragma once
// How one character style is handed to the paragraph layout library.

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/doc/text/char_style.hpp"
#include "ostrel/text/layout_paragraph.hpp"

namespace ostrel::text {

// The layout properties of a style. `small_caps` is 0 (none), 1 (the font's smcp) or 2
// (synthesised by the layouter).
StyleProps style_props(const doc::text::CharStyle& style, const std::vector<std::string>& fallbacks,
                       std::uint32_t brush, std::uint8_t small_caps, float scale);

// The OpenType feature settings of a style, in the order they are given to the library.
std::vector<FontSetting> feature_list(const doc::text::CharStyle& style, std::uint8_t small_caps);

// 0 sideways, 1 upright, 2 upright where the font has a vertical form.
std::uint8_t vertical_class(char32_t c);

}  // namespace ostrel::text

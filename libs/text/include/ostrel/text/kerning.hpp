#pragma once
// How much the layout currently kerns between the character at a caret and the next one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/doc/text_layer.hpp"
#include "ostrel/text/layouter.hpp"

namespace ostrel::text {

// Automatic kerning plus the first character's manual kern, in thousandths of an em; none at the
// last character, before a line break, across a line wrap or right-to-left.
std::optional<float> pair_kerning(Layouter& layouter, LayoutFontSource& fonts,
                                  const std::vector<std::string>& fallbacks, const doc::TextLayer& layer,
                                  std::uint64_t byte, float resolution);

}  // namespace ostrel::text

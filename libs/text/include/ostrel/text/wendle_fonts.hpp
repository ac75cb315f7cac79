#pragma once
// The script faces built into the program, and the functions over the Japanese ones that the
// fallback list and the layout use.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/text/font_data.hpp"

namespace ostrel::text::wendle_fonts {

struct WendleFont {
  std::string_view family;
  std::string_view style;
  std::span<const std::string_view> scripts;  // ISO 15924 tags
  // The font file's bytes, where they lie in the program; empty for a face this build lacks.
  FontData data;
};

// The table of built-in script faces, in its fixed order.
std::span<const WendleFont> embedded_fonts();
// The Japanese rows: BIZ UDPGothic first, Regular before other styles within a family.
std::vector<const WendleFont*> japanese_for_ui();
// Their family names, once each, in byte order.
std::vector<std::string> japanese_families();
// The built-in Japanese families of `families` reordered among their own places, Mincho ones first.
std::vector<std::string> mincho_first(std::span<const std::string> families);
bool is_serif_family(std::string_view family);

}  // namespace ostrel::text::wendle_fonts

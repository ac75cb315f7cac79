#pragma once
// The paragraph layouter: one text layer in, its TextLayout out. It builds each paragraph in the
// paragraph layout library and adds what that library does not do: small capitals without font
// support, tab stops, horizontal scale, manual and optical kerning, leading and paragraph spacing,
// the first baseline of box text, box overflow and the last line of justified paragraphs.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/doc/text_layer.hpp"
#include "ostrel/text/layout_paragraph.hpp"
#include "ostrel/text/layout_types.hpp"
#include "ostrel/text/optical.hpp"

namespace ostrel::text {

// Byte ranges of the paragraphs, each with its break; an empty text has one empty paragraph.
std::vector<std::pair<std::size_t, std::size_t>> split_paragraphs(std::string_view text);

// The family list every run falls back through: "Inter", then the collection's fallback families
// when missing-glyph protection is on.
std::vector<std::string> fallback_families(bool protection,
                                           const std::vector<std::string>& collection_fallbacks);

// The tab stop after `pen`, with a thousandth of a pixel of slack so a pen that reached a stop
// through rounding does not jump to the next one.
float next_tab_stop(float pen, float interval);

class Layouter {
 public:
  Layouter() = default;
  // Never fails: what cannot be resolved falls back or is left out. `fallbacks` is the list of
  // fallback_families.
  TextLayout layout(LayoutFontSource& fonts, const std::vector<std::string>& fallbacks,
                    const doc::TextLayer& layer, float resolution);
  optical::Cache& optical_cache() { return optical_; }

 private:
  LayoutContext context_;
  optical::Cache optical_;
};

}  // namespace ostrel::text

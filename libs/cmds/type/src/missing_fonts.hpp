#pragma once
// Which fonts of a document no installed face answers. A run is missing only when neither its family
// nor its PostScript name leads to a face; the family (never the PostScript name) is what is reported.

#include <string>
#include <vector>

namespace ostrel::doc {
struct Document;
struct TextLayer;
namespace text {
struct CharStyle;
}
}  // namespace ostrel::doc

namespace ostrel::text {
class FontDb;
}

namespace ostrel::cmds::type {

// The caller holds the text engine's lock.
bool font_missing(text::FontDb& fonts, const doc::text::CharStyle& style);
// Each takes the text engine's lock for the whole walk; the caller must not hold it.
std::vector<std::string> missing_fonts(const doc::Document& document);
std::vector<std::string> missing_fonts_in_layer(const doc::TextLayer& layer);
std::vector<std::string> fonts_to_warnings(const std::vector<std::string>& families);

}  // namespace ostrel::cmds::type

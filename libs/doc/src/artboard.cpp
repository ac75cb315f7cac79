/*
 * Writes artboards as debug text, with the text of the background nested in that of its artboard.
 */
#include "ostrel/doc/artboard.hpp"

#include "debug_text.hpp"

namespace ostrel::doc {

std::string ArtboardBackground::debug_string() const {
  // The cases are positions in the variant, so reordering its alternatives would mix up these
  // names.
  switch (v_.index()) {
    case 0:
      return "White";
    case 1:
      return "Black";
    case 2:
      return "Transparent";
    default:
      return "Custom(" + std::get<color::Color>(v_).debug_string() + ")";
  }
}

std::string Artboard::debug_string() const {
  return "Artboard { rect: " + rect.debug_string() + ", background: " + background.debug_string() +
         ", preset: " + detail::quoted(preset) + " }";
}

}  // namespace ostrel::doc

/*
 * Asks the engine's services which fonts a document lacks and, as a separate step, turns font
 * names into warning texts.
 */
#include "file_routines.hpp"

#include <fmt/core.h>

#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::automation::file_routines {
std::vector<std::string> missing_fonts(const doc::Document& document) {
  return engine::services().missing_fonts(document);
}

// Keeps the input's order and repeats: two equal names give two equal warnings, and an empty list
// gives none.
std::vector<std::string> fonts_to_warnings(const std::vector<std::string>& fonts) {
  std::vector<std::string> out;
  for (const std::string& font : fonts)
    out.push_back(fmt::format("font '{}' is not installed; text may render using a fallback face", font));
  return out;
}

}  // namespace ostrel::automation::file_routines

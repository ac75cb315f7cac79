/*
 * Turns JSON values and warnings into text for a Writer; only the JSON routine hands the write's
 * result back to its caller.
 */
#include "output.hpp"

#include <fmt/core.h>

#include "ostrel/base/json.hpp"

namespace ostrel::cli {

WriteResult print_json(Writer& writer, const base::json::Value& value, bool compact) {
  std::string text =
      base::json::to_text(value, compact ? base::json::Layout::Compact : base::json::Layout::Pretty);
  text += '\n';
  return writer.write(text);
}

void warn_all(Writer& writer, std::span<const std::string> warnings) {
  for (const std::string& warning : warnings) (void)writer.print("warning: {}\n", warning);
}

// Does no font lookup: the caller passes names already known to be missing. Order and duplicates
// are kept, one message per name.
std::vector<std::string> missing_font_warnings(std::span<const std::string> font_names) {
  std::vector<std::string> out;
  out.reserve(font_names.size());
  for (const std::string& name : font_names) {
    out.push_back(fmt::format("font '{}' is not installed; text may render using a fallback face", name));
  }
  return out;
}

}  // namespace ostrel::cli

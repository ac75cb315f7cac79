/*
 * Finds the font families in type layers that no installed face answers, and words a warning for
 * each. The two public queries lock the shared text engine and pass its font database to
 * add_missing, which puts every run to font_missing and gathers the families. The lock comes first
 * because font_missing takes none itself.
 */
#include "missing_fonts.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/core.h>

#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/text/engine.hpp"

namespace ostrel::cmds::type {
namespace {

void add_missing(text::FontDb& fonts, const doc::TextLayer& layer, std::vector<std::string>& out) {
  for (const doc::text::TextRun& run : layer.char_runs()) {
    if (!font_missing(fonts, run.style)) continue;
    // A family is listed once, in the order of first use, however many runs or layers need it.
    if (std::find(out.begin(), out.end(), run.style.font_family) == out.end())
      out.push_back(run.style.font_family);
  }
}

}  // namespace

bool font_missing(text::FontDb& fonts, const doc::text::CharStyle& style) {
  // A run with no family has no name to report, so it never counts as missing.
  if (style.font_family.empty() || fonts.has_family(style.font_family)) return false;
  if (!style.postscript_name) return true;
  // A face renamed by its maker is still found by its PostScript name, or by the family that name
  // reads as.
  const text::ResolvedFont resolved = fonts.resolve_postscript(*style.postscript_name);
  // An inexact answer is still accepted when the family it resolved to is installed.
  return !resolved.exact && !fonts.has_family(resolved.family);
}

std::vector<std::string> missing_fonts(const doc::Document& document) {
  std::vector<std::string> out;
  const std::vector<doc::WalkEntry> walk = document.walk();
  if (std::none_of(walk.begin(), walk.end(),
                   [](const doc::WalkEntry& e) { return e.layer->content.text(); })) {
    // A document without type never waits for the font database.
    return out;
  }
  text::SharedEngine& shared = text::shared_engine();
  // Held until return, so the font database stays under one lock for all layers.
  const std::lock_guard lock(shared.mutex);
  for (const doc::WalkEntry& entry : walk) {
    if (const doc::TextLayer* layer = entry.layer->content.text())
      add_missing(shared.engine.fonts, *layer, out);
  }
  return out;
}

std::vector<std::string> missing_fonts_in_layer(const doc::TextLayer& layer) {
  std::vector<std::string> out;
  text::SharedEngine& shared = text::shared_engine();
  const std::lock_guard lock(shared.mutex);
  add_missing(shared.engine.fonts, layer, out);
  return out;
}

std::vector<std::string> fonts_to_warnings(const std::vector<std::string>& families) {
  std::vector<std::string> out;
  out.reserve(families.size());
  for (const std::string& family : families)
    out.push_back(fmt::format("font '{}' is not installed; text may render using a fallback face", family));
  return out;
}

}  // namespace ostrel::cmds::type

// Named text styles out of Photoshop type data, and the type layers of an opened file finished:
// each layer's style sheets become document styles (by name, with fresh ids) that its runs point at,
// runs take the family their PostScript name resolves to, and a layer without a rendering gets one.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "ostrel/base/json.hpp"
#include "ostrel/base/json_quote.hpp"
#include "ostrel/doc/text/style_attrs.hpp"
#include "ostrel/text/engine.hpp"
#include "ostrel/text/psd_styles.hpp"
#include "psd/resource_maps.hpp"

namespace ostrel::io {

namespace text_styles_map {
namespace {

using base::json::Value;
namespace ts = doc::text_styles;

// When two definitions share a name, the later one in the list wins, so a sheet of that name maps
// to the later id.
template <class Defs>
std::map<std::string, std::uint32_t> names_of(const Defs& defs) {
  std::map<std::string, std::uint32_t> out;
  for (const auto& d : defs) out[d.name] = d.id;
  return out;
}

// One past the largest id in use, so gaps are not refilled: ids 2 and 7 give 8. An empty list
// starts at 1, and nothing is returned once the largest 32-bit id is taken, since adding one would
// wrap to 0.
template <class Defs>
std::optional<std::uint32_t> next_id(const Defs& defs) {
  std::uint32_t largest = 0;
  bool any = false;
  for (const auto& d : defs) {
    largest = std::max(largest, d.id);
    any = true;
  }
  if (!any) return 1;
  if (largest == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return largest + 1;
}

// Drops the face name from a style's attributes; a value that is not an object passes through
// unchanged, as erasing by key needs an object.
Value without_postscript(Value attrs) {
  if (attrs.is_object()) attrs.erase("postscript_name");
  return attrs;
}

// The attributes of `sheet` that `normal` lacks or holds with another value.
Value differing(const Value& sheet, const Value& normal) {
  Value out = Value::object();
  if (!sheet.is_object()) return out;
  for (auto it = sheet.begin(); it != sheet.end(); ++it) {
    // A `normal` that is not an object counts as lacking every key, so the whole sheet is kept.
    // Keys found only in `normal` are not recorded.
    const auto at = normal.is_object() ? normal.find(it.key()) : normal.end();
    if (!normal.is_object() || at == normal.end() || *at != it.value()) out[it.key()] = it.value();
  }
  return out;
}

// Gives nothing both for a run without a sheet index and for an index that got no style id, which
// happens when the ids ran out.
std::optional<std::uint32_t> mapped(const std::optional<std::size_t>& index,
                                    const std::map<std::size_t, std::uint32_t>& map) {
  if (!index) return std::nullopt;
  const auto it = map.find(*index);
  return it == map.end() ? std::nullopt : std::optional(it->second);
}

// Gives each layer run the style of the sheet run that covers its first position, because the two
// lists may be split differently. With sheet lengths 5 and 3 and layer runs of 2, 3 and 3, the
// runs start at 0, 2 and 5, so they take sheet runs 0, 0 and 1.
void point_runs(doc::TextLayer& layer, const text::psd_styles::PsdStyleSheets& sheets,
                const std::map<std::size_t, std::uint32_t>& chars) {
  const auto& r = sheets.char_run_sheets;
  const auto& l = sheets.char_run_lengths;
  if (!r.empty() && r.size() == l.size()) {
    std::uint64_t p = 0;
    for (doc::text::TextRun& run : layer.runs) {
      // A run starting at or past the end of all sheet runs falls back on the last one.
      std::size_t j = r.size() - 1;
      std::uint64_t end = 0;
      for (std::size_t k = 0; k < l.size(); ++k) {
        // The sums stop at the largest value instead of wrapping; a wrapped end would look smaller
        // than `p` and pick the wrong sheet run.
        end = end > std::numeric_limits<std::uint64_t>::max() - l[k]
                  ? std::numeric_limits<std::uint64_t>::max()
                  : end + l[k];
        // The strict comparison passes over sheet runs of zero length and puts a start that lies
        // on a boundary into the following run.
        if (end > p) {
          j = k;
          break;
        }
      }
      run.style.style_sheet = chars.empty() ? std::nullopt : mapped(r[j], chars);
      p = p > std::numeric_limits<std::uint64_t>::max() - run.len ? std::numeric_limits<std::uint64_t>::max()
                                                                  : p + run.len;
    }
  } else if (!r.empty() && r.size() == layer.runs.size()) {
    // Without a length for each sheet run, runs are paired by position, and only if the counts
    // agree; otherwise the layer's runs stay as they were.
    for (std::size_t k = 0; k < r.size(); ++k)
      layer.runs[k].style.style_sheet = chars.empty() ? std::nullopt : mapped(r[k], chars);
  }
}

}  // namespace

// Turns each text layer's named sheets into document styles, then points its runs and paragraphs
// at them. The name tables span the whole document: if two layers both hold a sheet called
// "Heading", the first creates the style and the second reuses its id, even where its attributes
// differ. Styles already in the document are reused the same way.
std::vector<std::string> import(doc::Document& document) {
  std::vector<std::string> warnings;
  ts::TextStyles& styles = document.text_styles;
  std::map<std::string, std::uint32_t> char_names = names_of(styles.character);
  std::map<std::string, std::uint32_t> para_names = names_of(styles.paragraph);
  // The ids are collected first, so that layers are modified by id after the walk has ended.
  std::vector<doc::LayerId> ids;
  for (const doc::WalkEntry& e : document.walk())
    if (e.layer->content.text()) ids.push_back(e.layer->id);
  for (const doc::LayerId id : ids) {
    doc::Layer* layer = document.layer_mut(id);
    doc::TextLayer* text = layer ? layer->content.text() : nullptr;
    if (!text || !text->psd_raw || !text::psd_styles::has_named_sheets(*text->psd_raw)) continue;
    const auto sheets = text::psd_styles::read_style_sheets(*text->psd_raw, document.resolution_dpi);
    if (!sheets) continue;
    // Sheet indices belong to one layer's type data, so these index-to-id maps start afresh for
    // each layer, unlike the name tables.
    std::map<std::size_t, std::uint32_t> char_map, para_map;
    for (const auto& sheet : sheets->char_sheets) {
      if (const auto it = char_names.find(sheet.name); it != char_names.end()) {
        char_map[sheet.index] = it->second;
        continue;
      }
      // Computed anew for each sheet, since every style pushed below raises the largest id.
      // Character and paragraph styles are numbered independently.
      const auto fresh = next_id(styles.character);
      if (!fresh) {
        warnings.push_back(fmt::format("character style {} was not imported: style id space exhausted",
                                       base::debug_quoted(sheet.name)));
        continue;
      }
      ts::CharacterStyleDef def;
      def.id = *fresh;
      def.name = sheet.name;
      // Only what sets the sheet apart from the layer's normal character sheet is stored.
      def.attrs = ts::JsonBox(without_postscript(ts::diff_attrs(sheet.style, sheets->normal_char)));
      styles.character.push_back(std::move(def));
      char_names[sheet.name] = *fresh;
      char_map[sheet.index] = *fresh;
    }
    for (const auto& sheet : sheets->para_sheets) {
      if (const auto it = para_names.find(sheet.name); it != para_names.end()) {
        para_map[sheet.index] = it->second;
        continue;
      }
      const auto fresh = next_id(styles.paragraph);
      if (!fresh) {
        warnings.push_back(fmt::format("paragraph style {} was not imported: style id space exhausted",
                                       base::debug_quoted(sheet.name)));
        continue;
      }
      ts::ParagraphStyleDef def;
      def.id = *fresh;
      def.name = sheet.name;
      def.para_attrs = ts::JsonBox(differing(ts::object(sheet.style), ts::object(sheets->normal_para)));
      def.char_attrs = ts::JsonBox(
          sheet.default_char ? without_postscript(ts::diff_attrs(*sheet.default_char, sheets->normal_char))
                             : Value::object());
      styles.paragraph.push_back(std::move(def));
      para_names[sheet.name] = *fresh;
      para_map[sheet.index] = *fresh;
    }
    point_runs(*text, *sheets, char_map);
    const auto& p = sheets->para_run_sheets;
    // Paragraph sheets are matched by position alone, so a differing count leaves the paragraphs'
    // styles untouched.
    if (p.size() == text->paragraphs.size())
      for (std::size_t k = 0; k < p.size(); ++k)
        text->paragraphs[k].style.style_sheet = para_map.empty() ? std::nullopt : mapped(p[k], para_map);
  }
  return warnings;
}

}  // namespace text_styles_map

namespace text_import {
namespace {

// Counted in pixels; `visit` multiplies it by the bytes per pixel, so the permitted area is the
// same at every depth.
constexpr std::uint64_t MAX_PIXELS = 67108864;

// The mode text is rendered in: the single-ink modes share grayscale, and any mode not named here
// is rendered as RGB.
color::ColorMode cache_mode(color::ColorMode mode) {
  using color::ColorMode;
  switch (mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      return ColorMode::Grayscale;
    case ColorMode::Cmyk:
      return ColorMode::Cmyk;
    case ColorMode::Lab:
      return ColorMode::Lab;
    default:
      return ColorMode::Rgb;
  }
}

// Works only on runs that carry a PostScript name, and leaves a run alone when a face of its
// present family already has that name.
void resolve_fonts(doc::TextLayer& layer, text::FontDb& fonts) {
  bool changed = false;
  for (doc::text::TextRun& run : layer.runs) {
    doc::text::CharStyle& s = run.style;
    if (!s.postscript_name) continue;
    const std::string& ps = *s.postscript_name;
    bool face_has_it = false;
    for (const auto& face : fonts.faces(s.font_family))
      if (face.postscript_name && *face.postscript_name == ps) face_has_it = true;
    if (face_has_it) continue;
    const text::ResolvedFont resolved = fonts.resolve_postscript(ps);
    const bool known = fonts.has_family(s.font_family);
    bool take;
    // An exact answer (a face carries the name) may also refine a family to one of its named cuts.
    if (!resolved.exact) {
      // An inexact answer is a substitute, so it replaces only a family that is not available, and
      // only with one that is.
      take = !known && fonts.has_family(resolved.family);
    } else {
      // The resolved family must be the present one followed by a hyphen: "Sans" may become
      // "Sans-Narrow" but not "Sansation". The size test comes first because it keeps the index in
      // range.
      const bool refines = resolved.family.size() > s.font_family.size() &&
                           resolved.family.starts_with(s.font_family) &&
                           resolved.family[s.font_family.size()] == '-';
      take = !known || refines;
    }
    if (!take) continue;
    s.font_family = resolved.family;
    s.weight = resolved.weight;
    s.italic = resolved.italic;
    changed = true;
  }
  // The layer's own family, colour and size mirror its first run, so they are copied again after
  // any run has changed.
  if (changed && !layer.runs.empty()) {
    layer.font_family = layer.runs.front().style.font_family;
    layer.color = layer.runs.front().style.color;
    layer.size_pt = layer.runs.front().style.size_pt;
  }
}

void visit(std::vector<doc::Layer>& layers, text::SharedEngine& shared, const color::PixelFormat& format,
           float dpi) {
  for (doc::Layer& layer : layers) {
    if (doc::GroupContent* g = layer.content.group()) {
      visit(g->children, shared, format, dpi);
      continue;
    }
    doc::TextLayer* text = layer.content.text();
    if (!text) continue;
    // Must come before rendering, which would otherwise use the unresolved families. Layers that
    // already have a rendering get their fonts resolved too.
    resolve_fonts(*text, shared.engine.fonts);
    if (!text->cache) {
      // Text whose ink covers more than 64 Mi pixels opens unrendered rather than holding up the import.
      auto rendered = shared.engine.render(*text, format, dpi, MAX_PIXELS * format.bytes_per_pixel());
      // A failed or refused rendering still leaves an empty surface in the cache.
      text->cache = rendered ? std::move(rendered->surface) : raster::Surface(format);
    }
  }
}

bool has_text(const std::vector<doc::Layer>& layers) {
  return std::ranges::any_of(layers, [](const doc::Layer& layer) {
    const doc::GroupContent* g = layer.content.group();
    return layer.content.text() || (g && has_text(g->children));
  });
}

}  // namespace

void prepare(doc::Document& document) {
  // The text engine reads the system's fonts as it starts: a document without text has no need of them.
  if (!has_text(document.layers)) return;
  const color::PixelFormat format{cache_mode(document.mode), document.depth, true};
  // An infinite, NaN, zero or negative resolution becomes 72.
  const float dpi =
      std::isfinite(document.resolution_dpi) && document.resolution_dpi > 0 ? document.resolution_dpi : 72.0f;
  text::SharedEngine& shared = text::shared_engine();
  // Held for the whole visit, since the engine and its fonts are shared across the process.
  const std::lock_guard lock(shared.mutex);
  visit(document.layers, shared, format, dpi);
}

}  // namespace text_import
}  // namespace ostrel::io

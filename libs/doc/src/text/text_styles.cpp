/*
 * Resolves character and paragraph styles from a style sheet by laying attribute objects over each
 * other, and finds what a style sets beyond its sheet. Later layers win: first the default style,
 * then the basic definition, then the linked paragraph style and, for characters, the linked
 * character style. The override methods compare an actual style with its resolved one. The restyle
 * methods take those overrides against the old sheet and lay them over a style resolved from this
 * one, so local changes survive a new sheet or link.
 */
#include "ostrel/doc/text/text_styles.hpp"

#include <nlohmann/json.hpp>

#include "ostrel/doc/text/style_attrs.hpp"

namespace ostrel::doc::text_styles {
namespace json = base::json;

namespace {

// With duplicate ids the first definition wins. The pointer refers into the sheet's own list and
// is good only while that list is unchanged.
const CharacterStyleDef* find_character(const TextStyles& sheet, std::uint32_t id) {
  for (const auto& d : sheet.character) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

// Only the named list: id 0 names a paragraph style here like any other id.
const ParagraphStyleDef* find_named_paragraph(const TextStyles& sheet, std::uint32_t id) {
  for (const auto& d : sheet.paragraph) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

const ParagraphStyleDef* find_paragraph(const TextStyles& sheet, std::uint32_t id) {
  // Id 0 means the basic style here, so a named definition with id 0 is not reached through a
  // link.
  return id == 0 ? &sheet.basic : find_named_paragraph(sheet, id);
}

// A stored attribute object that cannot be applied is skipped as a whole.
template <class S>
void lay_over(S& style, const JsonBox& attrs) {
  if (auto r = apply_attrs(style, attrs.get())) style = std::move(*r);
}

// The link a resolved paragraph carries: none for the basic style and for an id naming no style.
StyleId paragraph_link(const TextStyles& sheet, StyleId link) {
  if (link && *link != 0 && find_named_paragraph(sheet, *link)) return link;
  return std::nullopt;
}

}  // namespace

std::string TextStyles::unique_name(bool in_paragraphs, std::string_view base) const {
  auto taken = [&](const std::string& name) {
    if (in_paragraphs) {
      for (const auto& d : paragraph) {
        if (d.name == name) return true;
      }
    } else {
      for (const auto& d : character) {
        if (d.name == name) return true;
      }
    }
    return false;
  };
  // At most one candidate per definition is taken, so this ends.
  for (std::uint64_t n = 1;; ++n) {
    // With `Body 1` and `Body 3` taken, the base `Body` gives `Body 2`.
    std::string candidate = std::string(base) + " " + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

text::ParagraphStyle TextStyles::resolve_para(StyleId paragraph_link_id) const {
  text::ParagraphStyle s;
  lay_over(s, basic.para_attrs);
  if (paragraph_link_id) {
    // A link of 0 lays the basic attributes on a second time, which changes nothing. An id without
    // a definition leaves the basic layer alone.
    if (const ParagraphStyleDef* d = find_paragraph(*this, *paragraph_link_id)) lay_over(s, d->para_attrs);
  }
  // Laying attributes over a style does not touch its link, so it has to be set separately.
  s.style_sheet = paragraph_link(*this, paragraph_link_id);
  return s;
}

text::CharStyle TextStyles::resolve_char(StyleId paragraph_link_id, StyleId character_link,
                                         std::string_view family) const {
  text::CharStyle s;
  // Set before the first layer, so a family given by the sheet replaces it.
  s.font_family = std::string(family);
  lay_over(s, basic.char_attrs);
  if (paragraph_link_id) {
    if (const ParagraphStyleDef* d = find_paragraph(*this, *paragraph_link_id)) lay_over(s, d->char_attrs);
  }
  const CharacterStyleDef* c = character_link ? find_character(*this, *character_link) : nullptr;
  if (c) lay_over(s, c->attrs);
  // The link stands even when the style's attributes could not be applied.
  s.style_sheet = c ? character_link : std::nullopt;
  return s;
}

json::Value TextStyles::char_overrides(const text::CharStyle& style, StyleId paragraph_link_id,
                                       std::string_view family) const {
  // Resolves with the style's own character link, so what that character style supplies does not
  // count as an override.
  return diff_attrs(style, resolve_char(paragraph_link_id, style.style_sheet, family));
}

json::Value TextStyles::para_overrides(const text::ParagraphStyle& style) const {
  return diff_attrs(style, resolve_para(style.style_sheet));
}

text::CharStyle TextStyles::restyle_char(const TextStyles& old_sheet, const text::CharStyle& style,
                                         StyleId old_paragraph_link, StyleId new_paragraph_link,
                                         StyleId new_character_link, std::string_view family) const {
  json::Value overrides = old_sheet.char_overrides(style, old_paragraph_link, family);
  text::CharStyle r = resolve_char(new_paragraph_link, new_character_link, family);
  auto t = apply_attrs(r, overrides);
  // Overrides apply as a whole or not at all; on failure the plainly resolved style is returned.
  return t ? std::move(*t) : r;
}

text::ParagraphStyle TextStyles::restyle_para(const TextStyles& old_sheet, const text::ParagraphStyle& style,
                                              StyleId new_paragraph_link) const {
  json::Value overrides = old_sheet.para_overrides(style);
  text::ParagraphStyle r = resolve_para(new_paragraph_link);
  auto t = apply_attrs(r, overrides);
  text::ParagraphStyle out = t ? std::move(*t) : r;
  out.style_sheet = paragraph_link(*this, new_paragraph_link);
  return out;
}

}  // namespace ostrel::doc::text_styles

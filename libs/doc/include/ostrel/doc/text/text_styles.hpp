#pragma once
// A document's sheet of named text styles: named character styles, named paragraph styles and the
// basic paragraph style under all text. Text links to a style by id; the sheet resolves links into
// complete records, reports the overrides of a run or paragraph, and restyles text after the sheet
// changed while keeping those overrides.
//
// Resolution never fails: an id that names no style links nothing, and a stored attribute object
// that cannot be applied is skipped as a whole. Precedence, lowest first: the record's defaults, the
// caller's font family, `basic`, the linked paragraph style, the linked character style.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/text/char_style.hpp"
#include "ostrel/doc/text/json_box.hpp"
#include "ostrel/doc/text/paragraph_style.hpp"

namespace ostrel::doc::text_styles {

using StyleId = std::optional<std::uint32_t>;

struct CharacterStyleDef {
  std::uint32_t id = 0;
  std::string name;
  JsonBox attrs = JsonBox::object();  // character attribute object, stored unvalidated
  friend bool operator==(const CharacterStyleDef&, const CharacterStyleDef&) = default;
};

struct ParagraphStyleDef {
  std::uint32_t id = 0;
  std::string name;
  JsonBox para_attrs = JsonBox::object();  // paragraph attribute object, stored unvalidated
  JsonBox char_attrs = JsonBox::object();  // character attributes of the text of its paragraphs
  friend bool operator==(const ParagraphStyleDef&, const ParagraphStyleDef&) = default;
};

struct TextStyles {
  // Searched from the start by id: the first definition with an id wins. In paragraph lookups the
  // id 0 stands for `basic`; character ids have no special value.
  std::vector<CharacterStyleDef> character;
  std::vector<ParagraphStyleDef> paragraph;
  ParagraphStyleDef basic{.id = 0, .name = "Basic Paragraph"};
  std::optional<JsonBox> psd_raw;  // kept for the Photoshop text interop, never looked into

  // "base 1", "base 2", … : the first that no definition of the chosen list has (byte for byte).
  // The base alone is never returned.
  std::string unique_name(bool in_paragraphs, std::string_view base) const;

  text::ParagraphStyle resolve_para(StyleId paragraph_link) const;
  text::CharStyle resolve_char(StyleId paragraph_link, StyleId character_link, std::string_view family) const;

  // The attributes by which a run's style departs from what its links resolve to; its character
  // link is its own `style_sheet`.
  base::json::Value char_overrides(const text::CharStyle& style, StyleId paragraph_link,
                                   std::string_view family) const;
  base::json::Value para_overrides(const text::ParagraphStyle& style) const;

  // Called on the new sheet: a run's style under the new sheet and links, keeping the overrides it
  // had under the old sheet and links.
  text::CharStyle restyle_char(const TextStyles& old_sheet, const text::CharStyle& style,
                               StyleId old_paragraph_link, StyleId new_paragraph_link,
                               StyleId new_character_link, std::string_view family) const;
  text::ParagraphStyle restyle_para(const TextStyles& old_sheet, const text::ParagraphStyle& style,
                                    StyleId new_paragraph_link) const;

  friend bool operator==(const TextStyles&, const TextStyles&) = default;
};

}  // namespace ostrel::doc::text_styles

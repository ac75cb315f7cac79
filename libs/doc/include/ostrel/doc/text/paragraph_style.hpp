#pragma once
// The attributes of one paragraph: alignment, indents, spacing, automatic leading, writing
// direction, hyphenation and the link to a named paragraph style. No range is checked here.
// A plain value: equality is field by field (floats as numbers).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/base/enum_names.hpp"

namespace ostrel::doc::text {

// The Justify values justify every line but the last, which they align as named; JustifyAll
// justifies the last line too.
enum class TextAlign : std::uint8_t {
  Left,
  Center,
  Right,
  JustifyLeft,
  JustifyCenter,
  JustifyRight,
  JustifyAll
};

// Auto takes the direction from the text.
enum class TextDirection : std::uint8_t { Auto, Ltr, Rtl };

struct ParagraphStyle {
  TextAlign align = TextAlign::Left;
  float first_line_indent_pt = 0;
  float start_indent_pt = 0;
  float end_indent_pt = 0;
  float space_before_pt = 0;
  float space_after_pt = 0;
  float auto_leading = 1.2f;  // a multiple of the font size
  TextDirection direction = TextDirection::Auto;
  bool hyphenate = false;
  std::optional<std::uint32_t> style_sheet;  // none: the document's basic paragraph style

  friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

}  // namespace ostrel::doc::text

template <>
struct ostrel::base::EnumNames<ostrel::doc::text::TextAlign> {
  static constexpr std::array<std::string_view, 7> names{
      "Left", "Center", "Right", "JustifyLeft", "JustifyCenter", "JustifyRight", "JustifyAll"};
};
template <>
struct ostrel::base::EnumNames<ostrel::doc::text::TextDirection> {
  static constexpr std::array<std::string_view, 3> names{"Auto", "Ltr", "Rtl"};
};

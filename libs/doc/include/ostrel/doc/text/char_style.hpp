#pragma once
// The character attributes of one run of text: font, size, colour, spacing, scaling, decorations,
// OpenType features and variation axes, language, and the link to a named character style.
// A plain value: copies are deep, equality is field by field (floats as numbers).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/color/color.hpp"

namespace ostrel::doc::text {

// The automatic kerning mode; the manual amount is `CharStyle::kern`.
enum class Kerning : std::uint8_t { Metrics, Optical, Off };

enum class Caps : std::uint8_t { Normal, SmallCaps, AllCaps };

// An OpenType feature and the value set for it. The tag is kept as given: neither its length nor
// its letters are checked.
struct FontFeature {
  std::string tag;
  std::uint16_t value = 0;
  friend bool operator==(const FontFeature&, const FontFeature&) = default;
};

// A setting of one variation axis of a variable font.
struct FontVariation {
  std::string axis;
  float value = 0;
  friend bool operator==(const FontVariation&, const FontVariation&) = default;
};

struct CharStyle {
  std::string font_family;
  std::string font_style;
  std::optional<std::string> postscript_name;
  std::uint16_t weight = 400;
  bool italic = false;
  float size_pt = 12.0f;
  ::ostrel::color::Color color;     // opaque black Rgb
  float tracking = 0;               // thousandths of an em
  std::optional<float> leading_pt;  // none: automatic leading
  float baseline_shift_pt = 0;
  float horizontal_scale = 1;  // 1 = 100 %
  float vertical_scale = 1;
  bool underline = false;
  bool strikethrough = false;
  bool faux_bold = false;
  bool faux_italic = false;
  Kerning kerning = Kerning::Metrics;
  float kern = 0;  // thousandths of an em after each character
  Caps caps = Caps::Normal;
  bool ligatures = true;
  bool discretionary_ligatures = false;
  std::vector<FontFeature> features;      // in order; repeated tags are kept
  std::vector<FontVariation> variations;  // in order
  std::optional<std::string> language;
  std::optional<std::uint32_t> style_sheet;  // id of the named character style followed

  friend bool operator==(const CharStyle&, const CharStyle&) = default;
};

}  // namespace ostrel::doc::text

template <>
struct ostrel::base::EnumNames<ostrel::doc::text::Kerning> {
  static constexpr std::array<std::string_view, 3> names{"Metrics", "Optical", "Off"};
};
template <>
struct ostrel::base::EnumNames<ostrel::doc::text::Caps> {
  static constexpr std::array<std::string_view, 3> names{"Normal", "SmallCaps", "AllCaps"};
};

#pragma once
// What a data-driven variable replaces on its layer.

#include <array>
#include <string_view>
#include <variant>

#include "ostrel/base/enum_names.hpp"

namespace ostrel::doc::variables {

// How a replacement image is scaled into the layer's bounds.
enum class PixelMethod : unsigned char { Fit, Fill, AsIs, Conform };

// Where the scaled image sits within the bounds.
enum class PixelAlign : unsigned char {
  TopLeft,
  TopCenter,
  TopRight,
  CenterLeft,
  Center,
  CenterRight,
  BottomLeft,
  BottomCenter,
  BottomRight,
};

// "TopLeft" … "BottomRight": the tag with a capital first letter.
std::string_view display_name(PixelAlign align) noexcept;

// The value shows or hides the layer.
struct Visibility {
  friend bool operator==(const Visibility&, const Visibility&) = default;
};
// The value replaces the text of a text layer.
struct TextReplacement {
  friend bool operator==(const TextReplacement&, const TextReplacement&) = default;
};
// The value names an image file that replaces the layer's pixels.
struct PixelReplacement {
  PixelMethod method = PixelMethod::Fit;
  PixelAlign align = PixelAlign::Center;
  bool clip = false;
  friend bool operator==(const PixelReplacement&, const PixelReplacement&) = default;
};

// Alternatives in this order: visibility, text replacement, pixel replacement.
using VarKind = std::variant<Visibility, TextReplacement, PixelReplacement>;

}  // namespace ostrel::doc::variables

template <>
struct ostrel::base::EnumNames<ostrel::doc::variables::PixelMethod> {
  static constexpr std::array<std::string_view, 4> names{"fit", "fill", "asIs", "conform"};
};
template <>
struct ostrel::base::EnumNames<ostrel::doc::variables::PixelAlign> {
  static constexpr std::array<std::string_view, 9> names{"topLeft",    "topCenter",    "topRight",
                                                         "centerLeft", "center",       "centerRight",
                                                         "bottomLeft", "bottomCenter", "bottomRight"};
};

#pragma once
// JSON forms of pixel formats, colours and blend modes.
// ColorMode, SampleType and BlendMode take the generic enumeration form through their name tables;
// the gradient stop list and the colour with an amount (color.hpp) take the generic sequence,
// pair and optional forms.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/color/pixel_format.hpp"

namespace ostrel::base::json {

template <>
struct Record<color::PixelFormat> {
  static constexpr std::string_view name = "PixelFormat";
  static constexpr auto fields =
      field_list(field("mode", &color::PixelFormat::mode), field("sample", &color::PixelFormat::sample),
                      field("alpha", &color::PixelFormat::alpha));
};

template <>
struct Record<color::Color> {
  static constexpr std::string_view name = "Color";
  static constexpr auto fields = field_list(
      field("mode", &color::Color::mode), field("c", &color::Color::c), field("alpha", &color::Color::alpha));
};

// Compiled once, in json.cpp.
extern template struct RecordCodec<color::PixelFormat>;
extern template struct RecordCodec<color::Color>;

}  // namespace ostrel::base::json

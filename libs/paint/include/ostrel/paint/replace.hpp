#pragma once
// The colour replacement brush: under each dab, pixels close to a sampled colour are recoloured
// towards the paint colour in hue, saturation, colour or luminosity, keeping their alpha. Also the
// keyword enums it shares with the background eraser.

#include <array>
#include <cstdint>
#include <string_view>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/stroke.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::paint {

// Where the colour to replace (or erase) comes from.
enum class Sampling : std::uint8_t { Continuous, Once, BackgroundSwatch };
// Which matching pixels of a dab are touched.
enum class Limits : std::uint8_t { Discontiguous, Contiguous, FindEdges };
// What the paint colour gives a pixel: blend modes Hue, Saturation, Color, Luminosity.
enum class ReplaceMode : std::uint8_t { Hue, Saturation, Color, Luminosity };

struct ReplaceOptions {
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};       // straight sRGB; alpha unused
  std::array<float, 4> background{1.0f, 1.0f, 1.0f, 1.0f};  // for BackgroundSwatch; alpha unused
  float tolerance = 0.3f;                                   // 0..1 on the channel scale
  ReplaceMode mode = ReplaceMode::Color;
  Sampling sampling = Sampling::Continuous;
  Limits limits = Limits::Contiguous;
  bool anti_alias = true;
};

// Returns the union of the dab rectangles, (0, 0, 0, 0) without dabs.
geom::Rect apply_color_replacement(raster::Surface& surface, const Stroke& stroke,
                                   const ReplaceOptions& options, const raster::Surface* selection,
                                   bool lock_alpha);

}  // namespace ostrel::paint

namespace ostrel::base {
template <>
struct EnumNames<paint::Sampling> {
  static constexpr std::array<std::string_view, 3> names{"continuous", "once", "backgroundSwatch"};
};
template <>
struct EnumNames<paint::Limits> {
  static constexpr std::array<std::string_view, 3> names{"discontiguous", "contiguous", "findEdges"};
};
template <>
struct EnumNames<paint::ReplaceMode> {
  static constexpr std::array<std::string_view, 4> names{"hue", "saturation", "color", "luminosity"};
};
}  // namespace ostrel::base

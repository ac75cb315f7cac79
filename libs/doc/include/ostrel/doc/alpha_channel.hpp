#pragma once
// An alpha or spot channel of a document, and the Quick Mask channel.

#include <optional>
#include <string>
#include <utility>

#include "ostrel/color/color.hpp"
#include "ostrel/doc/color_indicates.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {

struct AlphaChannel {
  std::string name;
  // One grey channel.
  raster::Surface surface{color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false}};
  std::optional<std::pair<color::Color, float>> spot;          // a spot channel's ink and its solidity
  color::Color color{color::ColorMode::Rgb, {1, 0, 0, 0}, 1};  // overlay colour
  float opacity = 0.5f;                                        // overlay opacity
  ColorIndicates indicates = ColorIndicates::MaskedAreas;
  // The alpha of the flat file the document was opened from (a Targa's alpha opens as a channel),
  // which a flat file it is saved as takes for its alpha again. A channel made in the document is
  // never one: a saved selection is not transparency.
  bool file_alpha = false;

  friend bool operator==(const AlphaChannel&, const AlphaChannel&) = default;
};

}  // namespace ostrel::doc

#pragma once
// The bridge between the document's 8-bit selection surface and the float masks and soft regions
// the selection algorithms compute, and the one place where a new selection is merged with the
// current one. Every routine reads its inputs and returns a new surface.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::selection {

// 8-bit grey, no alpha, default 0 (unselected); 255 is fully selected.
inline constexpr color::PixelFormat SELECTION{color::ColorMode::Grayscale, color::SampleType::U8, false};

// The four values of the commands' "mode" parameter.
inline constexpr std::uint8_t REPLACE = 0;
inline constexpr std::uint8_t ADD = 1;
inline constexpr std::uint8_t SUBTRACT = 2;
inline constexpr std::uint8_t INTERSECT = 3;

// A soft selection: coverage bytes 0..255 over `rect`, row-major.
struct Region {
  std::vector<std::uint8_t> mask;
  geom::Rect rect;

  // Coverage 0..1 at a document pixel; 0 outside the rectangle or past the end of the mask.
  float at(std::int32_t x, std::int32_t y) const;
  friend bool operator==(const Region&, const Region&) = default;
};

// The mask rounding: clamped to 0..1 (NaN 0), v × 255 + 0.5 truncated; halves round up.
std::uint8_t mask_byte(float v);
// The region rounding: clamped to 0..1 (NaN 0), v × 255 rounded with halves away from zero.
std::uint8_t region_byte(float v);

// The float mask of the selection over `rect` (first channel of each pixel); zeros without one.
std::vector<float> mask_from_surface(const raster::Surface* selection, const geom::Rect& rect);
// A selection surface holding the mask over `rect` and 0 elsewhere. All-zero tiles are not
// stored; fully selected tiles share one solid tile.
raster::Surface mask_to_surface(std::span<const float> mask, const geom::Rect& rect);
// The mask merged over `rect` into the current selection by the mode; nothing is kept outside
// `rect`. Absent when nothing is selected. A mode beyond 3 acts as replace.
std::optional<raster::Surface> combine(const raster::Surface* current, std::span<const float> mask,
                                       const geom::Rect& rect, std::uint8_t mode);
// A soft region merged into the current selection; add and subtract keep the current selection
// outside the region's rectangle. A missing region is an empty one.
std::optional<raster::Surface> combine_region(const raster::Surface* current, const Region* region,
                                              std::uint8_t mode);

}  // namespace ostrel::algo::selection

#pragma once
// Painting a fill into a surface: a colour, a colour with exact CMYK inks, a picture, or rows made on
// demand (a pattern or a gradient), laid into a rectangle through an optional coverage mask with an
// opacity, a blend mode and two switches. Straight sRGB RGBA floats throughout; the surface's own
// format is decoded and encoded a row at a time. Tile by tile on the pool through the tile driver,
// so running out of memory leaves the target as it was.
//
// Also the windows Content-Aware Fill samples from: their size and their reading.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::color::convert {
class CmykSpace;
}

namespace ostrel::algo::fill {

using raster::Rgba;

struct Solid {
  Rgba color;
};
// A colour the user picked as inks: a CMYK target fully covered takes these samples exactly.
struct Inks {
  Rgba color;
  std::array<float, 4> cmyk;
};
// A picture covering `rect`; outside it, or past the end of the list, the source is transparent black.
struct Pixels {
  std::vector<Rgba> pixels;
  geom::Rect rect;
};
// Rows made on demand: fill `out` with the source at (x0 + i, y) for every i. Called from workers
// at the same time, so it must not change shared state.
struct Rows {
  base::FunctionRef<void(std::int32_t x0, std::int32_t y, std::span<Rgba> out)> row;
};

using FillSource = std::variant<Solid, Inks, Pixels, Rows>;

struct FillBlend {
  float opacity = 1.0f;
  color::blend::BlendMode mode = color::blend::BlendMode::Normal;
  bool preserve_transparency = false;
  // Normal and Dissolve: the source replaces the target in proportion to the coverage.
  bool replace = false;
};

// Why a blend stopped: the list of tile positions could not be held, or a tile could not be made.
struct BlendError {
  enum class Kind : std::uint8_t { Positions, Tile };
  Kind kind = Kind::Tile;
  raster::AllocationError error;
};

// Paints `source` into `target` inside `rect` through `mask` (its first sample is the coverage, in
// the target's coordinates; none: everywhere). `cmyk` is installed on every worker. On failure the
// target is unchanged.
std::expected<void, BlendError> blend_into(raster::Surface& target, const geom::Rect& rect,
                                           const FillSource& source, const raster::Surface* mask,
                                           const FillBlend& blend,
                                           const std::shared_ptr<const color::convert::CmykSpace>& cmyk = {});

// One pixel of the blend: destination `d` with the source `s` at coverage `c` (opacity included),
// at document position (x, y) for Dissolve. `keep_alpha`: the result keeps d's alpha.
Rgba compose(const Rgba& d, const Rgba& s, float c, const FillBlend& blend, bool keep_alpha, std::int32_t x,
             std::int32_t y) noexcept;

// Dissolve's fixed speckle: the threshold 0..1 of the pixel at (x, y).
float dissolve_threshold(std::int32_t x, std::int32_t y) noexcept;

// The window around `area` (clipped to `bounds`) that Content-Aware Fill samples from: at least
// 200 × 200, about four times the geometric mean of the area's sides, centred on it and pushed inside
// `bounds`. Empty when the area misses the bounds.
geom::Rect sampling_window(const geom::Rect& area, const geom::Rect& bounds) noexcept;

// The window's normalized samples, every channel, row-major, read in 64-row bands on the pool;
// nothing when `cancelled` answers true. Callers bound the window first.
std::optional<std::vector<float>> read_window(const raster::Surface& surface, const geom::Rect& rect,
                                              base::FunctionRef<bool()> cancelled);
// The same reduced to the first sample of each pixel.
std::optional<std::vector<float>> read_window_mask(const raster::Surface& surface, const geom::Rect& rect,
                                                   base::FunctionRef<bool()> cancelled);

}  // namespace ostrel::algo::fill

#pragma once
// Tile kernels of the mode conversions that end in grey planes: one colour sample of a surface
// (composited over paper by its alpha) taken as an ink plane, and grey reduced to black and white.
// Both run over a list of tile positions through the tile driver, so a caller can go band by band.

#include <expected>
#include <span>

#include "ostrel/algo/modes/bitmap.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::algo::ink_planes {

using raster::tile_driver::Position;
using raster::tile_driver::Stop;

struct CurvePoint {
  float input = 0;
  float output = 0;
};

// What an ink takes of its colour sample s.
enum class Take : std::uint8_t {
  Keep,    // s (CMYK inks)
  Invert,  // 1 - s (RGB, Lab and grey planes)
  Curve,   // the ink's transfer curve at 1 - s (duotone inks)
};

struct Plane {
  std::size_t sample = 0;
  Take take = Take::Keep;
  std::span<const CurvePoint> curve;  // sorted by input
};

// The piecewise-linear curve at v: no points leaves v; before the first point or with one point,
// the first output; past the last, the last output.
float apply_curve(std::span<const CurvePoint> curve, float v) noexcept;

// Writes, at each position, the plane of `source` into `target` (grey without alpha, any depth):
// the sample composited over paper[sample] by the source's alpha when it has one, taken as the
// plane says and clamped to 0..1. Positions whose plane is all zero hold no tile afterwards.
std::expected<void, Stop> extract(const raster::Surface& source, std::span<const float> paper, const Plane& plane,
                                  std::span<const Position> positions, raster::Surface& target);

// Reduces grey values to black and white band after band: the bands must come top to bottom, each
// the full width, so that diffusion carries its error across them.
class BitmapReducer {
 public:
  BitmapReducer(const bitmap::Settings& settings, std::size_t width);

  // The grey of `grey` (one grey sample, any depth; with an alpha sample it is laid on white first)
  // over `band` into `target` (8-bit grey with alpha): opaque black or white. `band` starts on a
  // tile row.
  std::expected<void, Stop> reduce(const raster::Surface& grey, const geom::Rect& band, raster::Surface& target);

 private:
  bitmap::Settings settings_;
  bitmap::Screen screen_;
  bitmap::Diffusion diffusion_;
};

}  // namespace ostrel::algo::ink_planes

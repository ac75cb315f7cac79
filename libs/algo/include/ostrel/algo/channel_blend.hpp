#pragma once
// The per-sample blends of Apply Image and Calculations and the passes that run them over whole
// canvases. A pass picks the formula of its blend once and runs it band by band or tile by tile on
// the worker pool; every pass gives exactly what blend_value gives sample by sample.
//
// Planes hold one float per canvas pixel, row by row, the canvas starting at the origin. An empty
// mask or selection plane stands for 1 everywhere.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/color/blend.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::raster {
class Surface;
}

namespace ostrel::algo::channel_blend {

enum class Op : std::uint8_t { Mode, Add, Subtract };

struct Blend {
  Op op = Op::Mode;
  color::blend::BlendMode mode = color::blend::BlendMode::Multiply;
  float scale = 1.0f;   // Add and Subtract divide by it
  float offset = 0.0f;  // Add and Subtract add it, already over 255
};

// Base a blended with b, clamped to 0..1 (NaN gives 0). The modes that are not separable (and
// PassThrough, Dissolve) give b.
float blend_value(const Blend& blend, float a, float b) noexcept;

// How much of the blend reaches each pixel: opacity × mask × selection, in that order.
struct Coverage {
  float opacity = 1.0f;
  std::span<const float> mask;
  std::span<const float> selection;
};

// Calculations: out = a + (B(a, b) − a) · opacity · mask, with a the base plane and b the blend plane.
void calculate(const Blend& blend, std::span<const float> a, std::span<const float> b, float opacity,
               std::span<const float> mask, std::span<float> out);

// A grey target (alpha channel, Quick Mask, layer mask) blended with the mean of the source planes:
// d + (B(d, s) − d) · coverage, with d the first sample of each target pixel over the canvas. The
// result is a new surface of the target's format holding the values (clamped) over the canvas, its
// default pixel zero and its default tiles pruned.
std::expected<raster::Surface, raster::tile_driver::Stop> blend_into_channel(
    const Blend& blend, const raster::Surface& target, const geom::Rect& canvas,
    std::span<const std::vector<float>> source, const Coverage& coverage);

// A layer's colour pixels (colour samples then alpha, the source planes in the layer's colour
// order; a source with fewer planes repeats plane 0) blended where the coverage is above zero:
// t = s + A·(B(d, s) − s); with preserve_transparency d + A·k·(t − d) and the alpha kept, else
// A' = k + A·(1 − k) and (k·t + A·(1 − k)·d) / A'. The layer's tiles over the canvas are replaced,
// then, with `prune`, the layer is pruned; a stop leaves it as it was. A caller that blends a canvas
// part by part (the planes and `canvas` then those of one part) prunes once, after the last.
std::expected<void, raster::tile_driver::Stop> blend_into_layer(const Blend& blend, raster::Surface& layer,
                                                                const geom::Rect& canvas,
                                                                std::span<const std::vector<float>> source,
                                                                const Coverage& coverage, bool preserve_transparency,
                                                                bool prune = true);

}  // namespace ostrel::algo::channel_blend

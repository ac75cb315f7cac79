#pragma once
// The image window a filter routine works on: a rectangle of a surface copied into interleaved
// 32-bit float samples (0..1, straight colour, the surface's own channel layout).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}

namespace ostrel::algo::image {

// Outside the frame a sample is 0, the nearest frame pixel, or the frame wrapped around.
enum Edge : int { EDGE_ZERO = 0, EDGE_REPEAT = 1, EDGE_WRAP = 2 };

struct Image {
  // (x1 − x0) × (y1 − y0) × channels values; sample k of pixel (x, y) is at
  // ((y − y0) × width + (x − x0)) × channels + k.
  std::vector<float> samples;
  geom::Rect rect;
  std::size_t channels = 0;

  std::size_t width() const noexcept { return rect.width(); }
  std::size_t height() const noexcept { return rect.height(); }
  // Whether the sample count matches the rectangle.
  bool consistent() const noexcept { return samples.size() == rect.area() * channels; }
  const float* pixel(std::int32_t x, std::int32_t y) const noexcept {
    return samples.data() + ((static_cast<std::size_t>(y - rect.y0) * width()) + static_cast<std::size_t>(x - rect.x0)) * channels;
  }
};

// The window over `want`; where `want` reaches beyond a clip it meets, the clip's edge pixels are
// repeated outwards.
Image read_clamped(const raster::Surface& surface, const geom::Rect& want, const geom::Rect& clip);
// The same into a window whose buffers are reused; `inner` holds the clipped read.
void read_clamped_into(const raster::Surface& surface, const geom::Rect& want, const geom::Rect& clip, Image& out,
                       std::vector<float>& inner);
// Columns x0 .. x1 of row y of what read_clamped_into(surface, want, clip, …) reads (x0 .. x1 and y
// within want), or of the plain read without a clip, into `out`; `row` is reused between calls.
void read_clamped_row(const raster::Surface& surface, const geom::Rect& want, const std::optional<geom::Rect>& clip,
                      std::int32_t y, std::int32_t x0, std::int32_t x1, float* out, std::vector<float>& row);
// The same row where it lies: in `row` when the read needs no edge repeated, else written into
// `out`.
const float* clamped_row(const raster::Surface& surface, const geom::Rect& want, const std::optional<geom::Rect>& clip,
                         std::int32_t y, std::int32_t x0, std::int32_t x1, float* out, std::vector<float>& row);
// The whole rectangle as the surface stores it (default pixels where nothing is stored).
Image read(const raster::Surface& surface, const geom::Rect& rect);
// rect's samples; pixels outside the window are zeros.
std::vector<float> crop(const Image& image, const geom::Rect& rect);
// One sample with the edge rule against `frame`; 0 outside the window.
float get_edge(const Image& image, std::int32_t x, std::int32_t y, std::size_t channel, int edge,
               const geom::Rect& frame);
// Bilinear sample at a point (pixel centres at integer + 0.5); with alpha, interpolated
// premultiplied and returned straight.
void sample(const Image& image, float x, float y, int edge, const geom::Rect& frame, bool alpha, std::span<float> out);
// Colour times alpha in place; a one-channel buffer is left alone.
void premultiply(std::span<float> samples, std::size_t channels, bool alpha);

}  // namespace ostrel::algo::image

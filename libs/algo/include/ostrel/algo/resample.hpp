#pragma once
// Scaling a surface by independent horizontal and vertical factors with the methods of Image Size,
// separably (rows with a horizontal kernel, then columns with a vertical one) in premultiplied
// floats, in bands of output rows on the pool; and the whole-pixel crop and move of a surface.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::resample {

// The method codes of Image Size; a code above 7 behaves as PreserveDetails without its sharpening.
using ResampleMethod = std::uint8_t;
inline constexpr ResampleMethod Nearest = 0;
inline constexpr ResampleMethod Bilinear = 1;
inline constexpr ResampleMethod Bicubic = 2;
inline constexpr ResampleMethod BicubicSmoother = 3;
inline constexpr ResampleMethod BicubicSharper = 4;
inline constexpr ResampleMethod BicubicAutomatic = 5;
inline constexpr ResampleMethod Lanczos = 6;
inline constexpr ResampleMethod PreserveDetails = 7;

struct Kernel {
  enum class Kind : std::uint8_t { Nearest, Linear, Cubic, Lanczos3 };
  Kind kind = Kind::Nearest;
  double a = -0.75;  // Keys' coefficient (cubic)
  double m = 1.0;    // width factor (cubic)

  static Kernel nearest() noexcept { return {Kind::Nearest, 0, 1}; }
  static Kernel linear() noexcept { return {Kind::Linear, 0, 1}; }
  static Kernel cubic(double a, double m) noexcept { return {Kind::Cubic, a, m}; }
  static Kernel lanczos3() noexcept { return {Kind::Lanczos3, 0, 1}; }
};

// The recipe of one output column (or row): weights of consecutive input indices from `start`, and
// the weight that falls outside the valid range, applied to the surface's default pixel.
struct Tap {
  std::vector<float> weights;
  std::int32_t start = 0;
  float outside = 0;
};

using Range = std::pair<std::int32_t, std::int32_t>;  // inclusive

// The weights of output index i: the first input index and one weight per index from it.
std::pair<std::int64_t, std::vector<double>> weights(std::int64_t i, const Kernel& kernel,
                                                     const std::optional<Range>& clamp, double factor);
// One tap per output index of [i0, i1).
std::vector<Tap> taps(const Kernel& kernel, const std::optional<Range>& clamp, std::int32_t valid_lo,
                      std::int32_t valid_hi, double factor, std::int32_t i0, std::int32_t i1);

// The source scaled by (sx, sy) (positive and finite); the result covers the scaled content bounds.
// With `bounds` (normally the canvas) taps outside bounds ∪ content replicate the edge; without, they
// read the default pixel. No error result: callers check their memory budget first.
raster::Surface resize(const raster::Surface& source, ResampleMethod method, const std::optional<geom::Rect>& bounds,
                       double sx, double sy);

// The source's samples inside rect ∩ content, unchanged at the same coordinates.
raster::Surface crop_surface(const raster::Surface& source, const geom::Rect& rect);
// The source moved by whole pixels over its content bounds.
raster::Surface translate_surface(const raster::Surface& source, std::int32_t dx, std::int32_t dy);

}  // namespace ostrel::algo::resample

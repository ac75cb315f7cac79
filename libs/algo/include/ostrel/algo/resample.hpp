#pragma once
// Scaling a surface by independent horizontal and vertical factors with the methods of Image Size,
// separably (rows with a horizontal kernel, then columns with a vertical one) in premultiplied
// floats, in bands of output rows on the pool; and the whole-pixel crop and move of a surface.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::blur {
struct OpaqueRows;
}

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

// Image Size of an opaque picture made a band of rows at a time, straight on its stored samples
// (no alpha, 8 or 16 bits): each output row is the one `resize` gives the picture as a layer
// (opaque over the canvas, transparent beyond it, the canvas its bounds) once stored in the
// picture's depth, cut to the new size. The passes run on rows of floats held a window at a time,
// never on the whole picture.
class OpaqueResize {
 public:
  // The resize of a width × height picture to new_width × new_height; none for a method that is
  // not made row by row (Preserve Details enlarging sharpens the whole result).
  static std::optional<OpaqueResize> make(std::uint32_t width, std::uint32_t height, std::uint32_t new_width,
                                          std::uint32_t new_height, ResampleMethod method);

  std::uint32_t width() const noexcept;
  std::uint32_t height() const noexcept;
  // The source rows [first, last) that output rows [y0, y1) read.
  std::pair<std::uint32_t, std::uint32_t> source_rows(std::uint32_t y0, std::uint32_t y1) const;
  // Output rows [y0, y1) into `out` (width × colours samples a row, as `in` holds them) from the
  // source rows `in` holds; false, with nothing written, when those are not all there or the
  // sizes do not match. Bands are best asked for top to bottom: the rows two bands share are made
  // once. One call at a time.
  bool rows(const blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1, std::span<std::uint8_t> out) const;

  struct Plan;

 private:
  std::shared_ptr<Plan> plan_;
};

// The source's samples inside rect ∩ content, unchanged at the same coordinates.
raster::Surface crop_surface(const raster::Surface& source, const geom::Rect& rect);
// The source moved by whole pixels over its content bounds.
raster::Surface translate_surface(const raster::Surface& source, std::int32_t dx, std::int32_t dy);

}  // namespace ostrel::algo::resample

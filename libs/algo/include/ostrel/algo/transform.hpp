#pragma once
// Projective maps and the renderer of every projective or affine pixel transform: Free Transform of
// layers, masks and channels, perspective crop, arbitrary canvas rotation and the placement of smart
// objects all go through `warp`. The destination is rendered tile by tile on the pool by inverse
// mapping; bicubic minification is pre-shrunk by the separable resampler so the 4 × 4 kernel does not
// alias.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/interrupt.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::transform {

// The interpolation of every warp renderer, in this order.
enum class Interp : std::uint8_t { Nearest = 0, Bilinear = 1, Bicubic = 2 };
// "nearest" and "nearestNeighbor", "bilinear"; any other word (case matters) is bicubic.
Interp parse_interp(std::string_view word) noexcept;

// Four corners, top-left, top-right, bottom-right, bottom-left (clockwise on screen).
using Quad = std::array<geom::Point, 4>;

// The 3 × 3 projective map in row order: (x, y) goes to ((h0·x + h1·y + h2)/W, (h3·x + h4·y + h5)/W)
// with W = h6·x + h7·y + h8. Pixel-edge coordinates: pixel (i, j) covers [i, i+1) × [j, j+1).
struct Homography {
  std::array<double, 9> h{1, 0, 0, 0, 1, 0, 0, 0, 1};

  static Homography identity() noexcept { return {}; }
  static Homography from_affine(const geom::Affine& a) noexcept;
  // The map sending (x0, y0), (x1, y0), (x1, y1), (x0, y1) onto the quad's corners in order; none for
  // an empty rectangle or a quad whose sides leave no perspective to solve. Nothing rescales the
  // matrix.
  static std::optional<Homography> rect_to_quad(double x0, double y0, double x1, double y1, const Quad& quad) noexcept;

  // `other` first, then this.
  Homography mul(const Homography& other) const noexcept;
  // None when |det| < 1e-12.
  std::optional<Homography> inverse() const noexcept;
  double det() const noexcept;
  // No check of W: a point on the horizon comes out infinite or NaN.
  geom::Point apply(geom::Point p) const noexcept;
  // The denominator W at (x, y).
  double w(double x, double y) const noexcept { return h[6] * x + h[7] * y + h[8]; }

  friend bool operator==(const Homography&, const Homography&) = default;
};

// A usable clockwise convex quadrilateral of at least one square pixel.
bool convex_quad(const Quad& quad) noexcept;
// The quad onto (0, 0)–(width, height), corner for corner.
std::optional<Homography> quad_to_rect(const Quad& quad, double width, double height) noexcept;
// The natural output size of a perspective crop: the mean of opposite edges.
std::pair<double, double> quad_size(const Quad& quad) noexcept;
// The images of the rectangle's corners in quad order; none for an empty rectangle or a singular map.
std::optional<Quad> warp_corners(const geom::Rect& rect, const Homography& map) noexcept;

// The cancel check and progress sink of a warp; both may be called from any worker thread.
struct Interrupt {
  base::FunctionRef<bool()> cancelled = raster::interrupt::never;
  base::FunctionRef<void(float)> progress = raster::interrupt::ignore;
};

// The pixels of `source_rect` rendered through `map` into a new surface of the source's mode and
// sample type with alpha and a transparent default, storing only tiles that received visible pixels.
// Outside `source_rect` the source counts as absent; `focus` limits the output (perspective crop). A
// cancelled warp returns an empty surface: the caller asks its own check afterwards.
std::expected<raster::Surface, raster::AllocationError> warp(const raster::Surface& source,
                                                             const geom::Rect& source_rect, const Homography& map,
                                                             Interp interp, const std::optional<geom::Rect>& focus,
                                                             const Interrupt& interrupt = {});

// The whole content of a surface warped and laid back over the surface's own default pixel, in its own
// format: a mask, a selection or a channel (no alpha) keeps its background value wherever the moved
// content does not reach, as does a layer stored over a colour.
std::expected<raster::Surface, raster::AllocationError> warp_keep_default(const raster::Surface& source,
                                                                          const Homography& map, Interp interp);

using WarpStop = std::variant<raster::AllocationError, raster::interrupt::Cancelled>;
// `warp` without a focus, with the cancel check asked once more at the end.
std::expected<raster::Surface, WarpStop> warp_surface_with(const raster::Surface& source,
                                                           const geom::Rect& source_rect, const Homography& map,
                                                           Interp interp, const Interrupt& interrupt = {});

// The size of the region `warp` would cover (without its ±2^20 clamp), for a budget checked before any
// work; saturates at 2^64 − 1 when a corner lies on the horizon. None for an empty rectangle or a
// singular map.
std::optional<std::pair<std::uint64_t, std::uint64_t>> warp_output_size(const geom::Rect& source_rect,
                                                                        const Homography& map) noexcept;

}  // namespace ostrel::algo::transform

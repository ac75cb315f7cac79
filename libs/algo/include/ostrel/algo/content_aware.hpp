#pragma once
// Content-Aware Fill: the hole of a rectangle of interleaved float pixels is synthesised from the
// allowed sampling area by the multi-scale inpainting, optionally also from mirrored, rotated and
// scaled copies of that area packed beside the image on one canvas; with nothing to copy from the
// hole gets the smooth membrane. Pixels outside the hole come back bit for bit. Also the small
// pieces its callers prepare their inputs with: option levels, mask tools and a box mean.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/algo/inpaint.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::algo::content_aware {

using inpaint::Callbacks;
using inpaint::Cancelled;
using inpaint::ColorLimits;
using inpaint::GainBias;

// The "default" colour adaptation.
inline constexpr ColorLimits DEFAULT_COLOR{0.9f, 1.1f, 0.04f};

struct FillOptions {
  std::vector<float> angles;  // one rotated variant per angle, in degrees
  std::uint64_t seed = 1;
  ColorLimits color_level = DEFAULT_COLOR;
  bool scale = false;   // variants scaled by 0.8 and 1.25
  bool mirror = false;  // a mirrored variant
};

// A transformed copy of the image; the mask (non-zero) marks pixels sampled wholly from allowed
// source pixels.
struct Variant {
  std::vector<float> pixels;
  std::vector<std::uint8_t> mask;
  std::size_t width = 1, height = 1;
};

// Masks hold one byte per pixel, non-zero for set. Hole pixels never serve as source, whatever the
// sampling mask says. Sizes that do not match panic.
std::expected<std::vector<float>, Cancelled> fill_cow(std::size_t width, std::size_t height,
                                                      std::size_t channels, inpaint::PixelsIn pixels,
                                                      std::span<const std::uint8_t> hole,
                                                      std::span<const std::uint8_t> sampling,
                                                      const FillOptions& options, Callbacks callbacks);
// What a content-aware fill of a window of `pixels` pixels, `work` of them within the patch radius
// of the hole, holds at its peak: the caller's samples and masks, the completion's copy and coarser
// levels, the code maps and the result, and per searched pixel its match, cost and weight and with
// colour adaptation its patch statistics. Callers weigh it before they take the first buffer.
std::uint64_t working_bytes(std::uint64_t pixels, std::uint64_t work, std::uint64_t channels, bool adapt);

// The same, never cancelled.
std::vector<float> fill(std::size_t width, std::size_t height, std::size_t channels,
                        std::span<const float> pixels, std::span<const std::uint8_t> hole,
                        std::span<const std::uint8_t> sampling, const FillOptions& options);

std::expected<Variant, Cancelled> variant(std::span<const float> pixels,
                                          std::span<const std::uint8_t> allowed, std::size_t width,
                                          std::size_t height, std::size_t channels, bool mirror,
                                          base::FunctionRef<bool()> cancel, float angle, float scale);

// "low", "medium", "high", "full"; anything else gives no angle.
std::vector<float> rotation_level(std::string_view name);
// "none", "high", "veryHigh"; anything else is the default level.
ColorLimits color_level(std::string_view name);

// Per channel, the gain and offset that map the source samples' mean and spread onto the target's
// within the limits.
std::vector<GainBias> level_transform(std::size_t channels, std::span<const float> source,
                                      std::span<const float> target, const ColorLimits& limits);

// The mean over the 7 × 7 window around each value, clipped at the borders.
std::vector<float> box_mean(std::size_t width, std::size_t height, std::span<const float> plane);

// Grown (amount > 0) or shrunk (amount < 0) by a Euclidean distance of |amount| pixels.
std::vector<std::uint8_t> grow_mask(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                                    std::int32_t amount);

// The pixels of `rect` whose centres lie inside the polygon (even-odd rule).
std::vector<std::uint8_t> polygon_mask(const geom::Rect& rect,
                                       std::span<const std::pair<double, double>> points);

struct SamplingStroke {
  std::vector<std::pair<double, double>> points;
  double size = 0.0;  // brush diameter in pixels
  bool add = true;    // false removes what it covers
};

// Paints the strokes, in order, into a mask over `rect`; a mask of another size is left alone.
void paint_strokes(std::span<std::uint8_t> mask, const geom::Rect& rect,
                   std::span<const SamplingStroke> strokes);

// The automatic sampling area: the window's pixels outside the hole that look like the hole's
// surroundings, chosen on a grid of at most 384 cells a side by a graph cut; the whole window
// outside the hole when that leaves too little. Only the first three channels are looked at.
std::expected<std::vector<std::uint8_t>, Cancelled> auto_sampling_with(std::size_t width, std::size_t height,
                                                                       std::size_t channels,
                                                                       std::span<const float> pixels,
                                                                       std::span<const std::uint8_t> hole,
                                                                       base::FunctionRef<bool()> cancel);

}  // namespace ostrel::algo::content_aware

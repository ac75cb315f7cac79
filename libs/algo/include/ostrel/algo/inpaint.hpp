#pragma once
// Patch-based inpainting: the hole of a float image is completed from the rest of the image by
// PatchMatch searches and weighted voting of the matched patches over an image pyramid, coarse to
// fine. Pure functions on interleaved 32-bit float pixels: only hole pixels are ever written, and
// the same input, options and seed give the same pixels whatever the number of worker threads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/raster/interrupt.hpp"

namespace ostrel::algo::inpaint {

using Cancelled = raster::interrupt::Cancelled;

// One byte per pixel of a level, row-major.
enum Px : std::uint8_t {
  NO_DATA = 0,  // never read, never written
  KNOWN = 1,    // context only
  SOURCE = 2,   // context, and usable inside source patches
  HOLE = 3,     // to be filled
};

// `cancel` answers true once the work is to stop and stays so; it is called from worker threads
// too. `progress` gets fractions 0..1 that never fall, on the calling thread only.
struct Callbacks {
  base::FunctionRef<bool()> cancel = raster::interrupt::never;
  base::FunctionRef<void(float)> progress = raster::interrupt::ignore;
};

// Gain and bias bounds of the colour adaptation; (1, 1, 0) adapts nothing.
struct ColorLimits {
  float gain_min = 1.0f;
  float gain_max = 1.0f;
  float bias_limit = 0.0f;
  bool adapts() const noexcept { return !(gain_min == 1.0f && gain_max == 1.0f && bias_limit == 0.0f); }
};

struct InpaintOptions {
  std::uint64_t patch_radius = 3;  // below 1 counts as 1
  std::uint64_t coarse_iterations = 10;
  std::uint64_t min_iterations = 3;
  std::uint64_t passes = 2;
  std::uint64_t large_hole = 192;
  std::uint64_t seed = 1;
  ColorLimits color;
};

// A pixel buffer the completion either borrows (and copies before writing) or takes over.
using PixelsIn = std::variant<std::span<const float>, std::vector<float>>;

struct Filled {
  std::vector<float> pixels;
};
// The full-resolution level has no valid source centre: nothing was done, the buffer comes back.
struct NoSource {
  PixelsIn pixels;
};
using Completion = std::variant<Filled, NoSource>;

// Completes the code-3 pixels. The pixels hold width × height × channels floats and the codes
// width × height bytes (a mismatch panics).
std::expected<Completion, Cancelled> complete_cow(std::size_t width, std::size_t height, std::size_t channels,
                                                  PixelsIn pixels, std::span<const std::uint8_t> codes,
                                                  const InpaintOptions& options, Callbacks callbacks);
// The filled buffer, or none when no source exists.
std::expected<std::optional<std::vector<float>>, Cancelled> complete_masked(
    std::size_t width, std::size_t height, std::size_t channels, std::span<const float> pixels,
    std::span<const std::uint8_t> codes, const InpaintOptions& options, Callbacks callbacks);
// The filled buffer and whether it came back unchanged (no source: the given pixels).
std::expected<std::pair<std::vector<float>, bool>, Cancelled> complete_masked_owned(
    std::size_t width, std::size_t height, std::size_t channels, PixelsIn pixels,
    std::span<const std::uint8_t> codes, const InpaintOptions& options, Callbacks callbacks);
// Hole mask (non-zero: fill) instead of codes; every other pixel is a usable source.
std::expected<std::optional<std::vector<float>>, Cancelled> complete_with(
    std::size_t width, std::size_t height, std::size_t channels, std::span<const float> pixels,
    std::span<const std::uint8_t> hole, const InpaintOptions& options, Callbacks callbacks);

struct GainBias {
  float gain = 1.0f;
  float bias = 0.0f;
};
// Gain and bias that map a source patch's mean and spread onto the target's within the limits,
// from the sums over n pixels.
GainBias fit(const ColorLimits& limits, float n, float sum_t, float sum_t2, float sum_s,
             float sum_s2) noexcept;

}  // namespace ostrel::algo::inpaint

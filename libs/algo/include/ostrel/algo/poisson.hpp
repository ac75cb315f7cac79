#pragma once
// The membrane fill and seamless cloning: hole pixels of a rectangle solved as the smooth surface
// (Laplace's equation) through the known pixels around them, channel by channel, coarse to fine.
// Buffers are row-major, `channels` interleaved floats per pixel; the mask holds one entry per
// pixel, true for a hole. Lengths are the caller's duty.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/raster/interrupt.hpp"

namespace ostrel::algo::poisson {

using Cancel = base::FunctionRef<bool()>;

// The input with every hole sample replaced by the membrane through the known samples of its
// channel; known samples come back bit for bit.
std::vector<float> membrane_fill(std::size_t width, std::size_t height, std::size_t channels,
                                 std::span<const float> pixels, std::span<const bool> mask);
// The same, stopped with Cancelled as soon as `cancel` answers true (it may be asked from several
// threads at once).
std::expected<std::vector<float>, raster::interrupt::Cancelled> membrane_fill_with(
    std::size_t width, std::size_t height, std::size_t channels, std::span<const float> pixels,
    std::span<const bool> mask, Cancel cancel);
// The same with a byte mask, non-zero for a hole.
std::expected<std::vector<float>, raster::interrupt::Cancelled> membrane_fill_bytes(
    std::size_t width, std::size_t height, std::size_t channels, std::span<const float> pixels,
    std::span<const std::uint8_t> mask, Cancel cancel = raster::interrupt::never);
// The destination outside the mask; inside it the source plus the membrane of destination − source,
// so the source's texture meets the destination's colour at the mask's border.
std::vector<float> seamless_clone(std::size_t width, std::size_t height, std::size_t channels,
                                  std::span<const float> source, std::span<const float> destination,
                                  std::span<const bool> mask);

// One plane solved in place (start with depth 0): known entries are never written. Stops early,
// leaving the plane partly solved, when `cancel` answers true.
void solve_rec(std::size_t width, std::size_t height, std::span<const bool> mask, std::span<float> plane,
               std::uint32_t depth, Cancel cancel);
// Gauss–Seidel over-relaxation of the hole entries, in raster order, until the largest change of a
// sweep is below 2e-5 or `sweeps` sweeps ran.
void sor(std::size_t width, std::size_t height, std::span<const bool> mask, std::span<float> plane,
         std::uint32_t sweeps, float omega, Cancel cancel);

}  // namespace ostrel::algo::poisson

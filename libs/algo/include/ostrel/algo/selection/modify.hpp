#pragma once
// The Modify operations on a canvas-wide float mask (w × h values, row-major). None reports an
// error: radii are sanitised and mismatched sizes give the stated fallbacks.

#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::algo::selection {

// The mask blurred by a Gaussian whose standard deviation is the radius (capped at 100,000), with
// everything beyond the canvas unselected. A radius below 0.1, a size mismatch or an all-zero mask
// return a copy.
std::vector<float> feather(std::span<const float> mask, std::uint64_t w, std::uint64_t h, float radius);
// A soft band about `width` pixels either side of the selection edge; zeros on a size mismatch or a
// width that is not positive.
std::vector<float> border(std::span<const float> mask, std::uint64_t w, std::uint64_t h, float width);
// Grown by the radius with a one-pixel anti-aliased rim; empty on a size mismatch.
std::vector<float> expand(std::span<const float> mask, std::uint64_t w, std::uint64_t h, float radius);
// Shrunk by the radius with a one-pixel anti-aliased rim; the canvas edge does not count as
// unselected. Empty on a size mismatch.
std::vector<float> contract(std::span<const float> mask, std::uint64_t w, std::uint64_t h, float radius);
// A majority vote in a square of side 2r + 1 (edge pixels replicated), giving only 0 and 1; the
// thresholded mask on a size mismatch.
std::vector<float> smooth(std::span<const float> mask, std::uint64_t w, std::uint64_t h, float radius);

}  // namespace ostrel::algo::selection

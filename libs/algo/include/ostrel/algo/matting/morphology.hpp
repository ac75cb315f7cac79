#pragma once
// Grey-level dilation (running maximum) and erosion (running minimum) of float masks by an octagon
// that approximates a disc: a square of radius ⌈r/2⌉ followed by a diamond of radius ⌊r/2⌋. Only
// pixels inside the image take part; extremes ignore a NaN operand.

#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::algo::matting {

// The w × h image dilated or eroded by the octagon of the radius; values past w × h (a tail) are
// carried unchanged. Empty when the input is shorter than w × h or w × h overflows.
std::vector<float> morph(std::span<const float> values, std::uint64_t w, std::uint64_t h, std::uint64_t radius,
                         bool dilate);

// The extreme over the square of radius q clipped to the image, of the first w × h values.
std::vector<float> max_square(std::span<const float> values, std::uint64_t w, std::uint64_t h, std::uint64_t q,
                              bool dilate);

// output[k] = the extreme of line[max(0, k − q) … min(n − 1, k + q)] (van Herk / Gil-Werman);
// the scratch lists are the caller's and are reused across calls.
void running_extreme(std::span<const float> line, std::span<float> output, std::uint64_t q, bool dilate,
                     std::vector<float>& scratch_a, std::vector<float>& scratch_b);

namespace morphology {

// The square and diamond stages on one image.
std::vector<float> dense(std::span<const float> values, std::uint64_t w, std::uint64_t h, std::uint64_t radius,
                         bool dilate);
// One pass of the sparse cross of step k (samples beyond the border clamped to it).
void cross(std::span<const float> source, std::span<float> target, std::uint64_t w, std::uint64_t h,
           std::uint64_t k, bool dilate);
// max_square for large images, spread over the worker pool.
std::vector<float> parallel_square(std::span<const float> values, std::uint64_t w, std::uint64_t h,
                                   std::uint64_t q, bool dilate);
// dense by bands of 128 rows and tiles of 256 columns, each with a halo of r.
std::vector<float> tiled(std::span<const float> values, std::uint64_t w, std::uint64_t h, std::uint64_t radius,
                         bool dilate);

}  // namespace morphology
}  // namespace ostrel::algo::matting

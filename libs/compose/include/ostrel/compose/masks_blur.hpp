#pragma once
// The Gaussian blur of feathered masks: three passes of an extended box filter along each axis,
// with running window sums, so its cost does not grow with sigma.

#include <cstddef>

namespace ostrel::compose::masks {

// Blurs width × height values in place with standard deviation sigma (at most 1000). Nothing
// happens for a count other than width × height, an empty side, or a sigma that is not finite,
// positive and normal.
void gaussian(float* values, std::size_t count, std::size_t width, std::size_t height, float sigma);
// The three box passes over every row of `row_len` values; large inputs are cut into chunks of
// rows, each blurred on a thread of its own.
void blur_rows(float* values, std::size_t count, std::size_t row_len, std::size_t radius, float end_weight);
// The three box passes over whole rows on the calling thread.
void blur_rows_chunk(float* rows, std::size_t len, std::size_t row_len, std::size_t radius, float end_weight);
// The same blur line by line through two line buffers, for when a full scratch copy cannot be had.
void gaussian_sequential(float* values, std::size_t count, std::size_t width, std::size_t height,
                         std::size_t radius, float end_weight);

}  // namespace ostrel::compose::masks

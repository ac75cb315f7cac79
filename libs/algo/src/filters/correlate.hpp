#pragma once
// The exact Gaussian's vector loops, for the filters that run their own rows through them rather
// than through conv_sep_rows (Unsharp Mask's exact road): each built for the processor's widest
// vectors and picked at load time, with every sample the sum of its taps in one fixed order.

#include <cstddef>

namespace ostrel::algo::blur {

// out[i] = 0 + k[0]·src[i] + k[1]·src[i + stride] + … for i < n.
void correlate_row_any(const float* src, std::size_t stride, const float* k, std::size_t taps, float* out,
                       std::size_t n);
// out[i] = 0 + k[0]·rows[0][i] + k[1]·rows[1][i] + … for i < n.
void correlate_column_any(const float* const* rows, const float* k, std::size_t taps, float* out, std::size_t n);

}  // namespace ostrel::algo::blur

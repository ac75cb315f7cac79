#pragma once
// Private: the rows of the axis-aligned round dab, the hot loop of painting. Compiled on their own
// with vectorising options (no result changes: square roots of non-negative numbers never touch
// errno, and nothing is contracted).

#include <cstddef>
#include <cstdint>

namespace ostrel::paint {

struct RoundRow {
  float* out;
  std::int32_t x0;  // document x of out[0]
  float cx;
  float s;  // roundness
  float dy2;
  float limit;  // squared distance at which coverage ends
  float flow;
};

// Columns lo..hi of one row; the caller zeroes the rest.
void soft_round_row(const RoundRow& row, std::size_t lo, std::size_t hi, float inner, float sigma) noexcept;
void aliased_round_row(const RoundRow& row, std::size_t lo, std::size_t hi, float r) noexcept;

}  // namespace ostrel::paint

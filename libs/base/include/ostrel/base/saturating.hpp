#pragma once
// Integer arithmetic that never overflows, and float-to-integer conversion that saturates with NaN
// giving 0 (the conversion every pixel quantizer relies on).

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>

namespace ostrel::base {

template <std::integral I>
constexpr I sat_add(I a, I b) noexcept {
  I r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<I>) return b > 0 ? std::numeric_limits<I>::max() : std::numeric_limits<I>::min();
  return std::numeric_limits<I>::max();
}

template <std::integral I>
constexpr I sat_sub(I a, I b) noexcept {
  I r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<I>) return b < 0 ? std::numeric_limits<I>::max() : std::numeric_limits<I>::min();
  return std::numeric_limits<I>::min();
}

template <std::integral I>
constexpr I sat_mul(I a, I b) noexcept {
  I r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<I>) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
  }
  return std::numeric_limits<I>::max();
}

// Clamps any integer into the range of I.
template <std::integral I, std::integral J>
constexpr I clamp_cast(J v) noexcept {
  if (std::cmp_less(v, std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (std::cmp_greater(v, std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Float to integer: truncation towards zero, saturating at the ends of I's range, NaN to 0.
template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F v) noexcept {
  if (v != v) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // max() + 1 is a power of two and exact in F; anything at or above it saturates.
  constexpr F hi_exclusive = static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * F(2);
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi_exclusive) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

}  // namespace ostrel::base

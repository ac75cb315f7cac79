// The rows of axis-aligned round dabs, written without branches so that they vectorise: the same
// profile as SoftProfile::coverage, value for value.

#include "round_rows.hpp"

#include <cmath>

namespace ostrel::paint {

void soft_round_row(const RoundRow& row, std::size_t lo, std::size_t hi, float inner, float sigma) noexcept {
  // Locals, so that the stores through `o` cannot be taken to change them.
  float* __restrict o = row.out;
  const std::int32_t x0 = row.x0;
  const float cx = row.cx, s = row.s, dy2 = row.dy2, limit = row.limit, flow = row.flow;
  const auto n = static_cast<std::int32_t>(hi);
  for (auto col = static_cast<std::int32_t>(lo); col < n; ++col) {
    const float dx = static_cast<float>(x0 + col) + 0.5f - cx;
    const float sdx = s * dx;
    const float y2 = sdx * sdx + dy2;
    const float d = std::sqrt(y2);
    const float t = (d - inner) / sigma;
    float q = 1.0f - t * t / 64.0f;
    q = q < 0.0f ? 0.0f : q > 1.0f ? 1.0f : q;
    q *= q;
    q *= q;
    q *= q;
    q *= q;
    q *= q;
    q *= q;
    const float cov = d <= inner ? 1.0f : q;
    const float v = cov > 0.0f ? cov * flow : 0.0f;
    o[col] = y2 < limit ? v : 0.0f;
  }
}

void aliased_round_row(const RoundRow& row, std::size_t lo, std::size_t hi, float r) noexcept {
  float* __restrict o = row.out;
  const std::int32_t x0 = row.x0;
  const float cx = row.cx, s = row.s, dy2 = row.dy2, limit = row.limit, flow = row.flow;
  const auto n = static_cast<std::int32_t>(hi);
  for (auto col = static_cast<std::int32_t>(lo); col < n; ++col) {
    const float dx = static_cast<float>(x0 + col) + 0.5f - cx;
    const float sdx = s * dx;
    const float y2 = sdx * sdx + dy2;
    o[col] = std::sqrt(y2) <= r && y2 < limit ? flow : 0.0f;
  }
}

}  // namespace ostrel::paint

// CFA colours that clip below the recorded white level: a pile-up of photosites at one level
// between the middle of the range and the white level is taken as that colour's real clipping
// point, and everything at or above it is raised to the white level so development sees it as fully
// clipped.

#include <cmath>

#include "decoders.hpp"

namespace ostrel::raw {
namespace {

constexpr std::size_t LEVELS = 65536;

// Takes the fullest level in [mid, top) as the candidate and returns it only if every later test
// holds: enough samples on it, clear distance from white, enough samples below, a sharp spike and
// little above it. A failed test gives nullopt, which leaves this colour untouched.
std::optional<std::uint16_t> saturation_point(const std::vector<std::uint32_t>& count, std::size_t j,
                                              std::uint64_t total, std::uint32_t mid, std::uint32_t top, float white,
                                              float black) {
  // count is level-major: count[level * 3 + colour].
  auto at = [&](std::size_t level) -> std::uint64_t { return count[level * 3 + j]; };
  std::uint32_t p = mid;
  // The >= sends ties to the higher level. Level top is left out, so photosites that clip at the
  // recorded white never become the candidate.
  for (std::uint32_t k = mid; k < top; ++k)
    if (at(k) >= at(p)) p = k;
  // One in ten thousand of this colour's photosites, but at least 100: a total of 12,000,000 needs
  // 1200.
  const double need = std::max(static_cast<double>(total) * 0.0001, 100.0);
  // The candidate must lie more than 3% of the range below white. With black 512 and white 16383
  // that margin is about 476, so 15906 can pass and 15907 cannot.
  if (static_cast<double>(at(p)) < need || static_cast<float>(p) >= white - 0.03f * (white - black)) return std::nullopt;
  std::uint64_t below = 0;
  for (std::uint32_t k = 0; k < p; ++k) below += at(k);
  if (static_cast<double>(below) < need) return std::nullopt;
  std::uint64_t near = 0;
  // Sums the 64 levels just under the peak; the condition keeps the unsigned subtraction from
  // wrapping.
  for (std::uint32_t k = p >= 64 ? p - 64 : 0; k < p; ++k) near += at(k);
  // Skips about 1% of the range above the peak before counting, so noise around the clipping point
  // isn't held against it. A range of 15871 gives 158 + 1 = 159.
  const std::uint64_t m = static_cast<std::uint64_t>(std::max(std::trunc(0.01f * (white - black)), 1.0f)) + 1;
  std::uint64_t far = 0;
  for (std::uint64_t k = std::min<std::uint64_t>(p + m, LEVELS); k < LEVELS; ++k) far += at(k);
  const double peak = static_cast<double>(at(p));
  // The peak must reach 16 times the mean of the 64 levels below it, and what lies beyond may be
  // at most 2% of it. With near = 6400 the mean is 100, so a peak of 5000 passes if far is at most
  // 100.
  if (peak >= 16 * std::max(static_cast<double>(near) / 64, 1.0) && 0.02 * peak >= static_cast<double>(far))
    return static_cast<std::uint16_t>(p);
  return std::nullopt;
}

}  // namespace

Sensor lift_clipped(Sensor s) {
  if (!s.cfa || s.linearization || s.channels != 1) return s;
  std::uint64_t n;
  if (__builtin_mul_overflow(s.width, s.height, &n) || n != s.samples.size()) return s;
  const float white = s.white[0];
  double sum = 0;
  for (float v : s.black.values) sum += v;
  const float black = s.black.values.empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(s.black.values.size()));
  if (!std::isfinite(white) || !std::isfinite(black) || black < 0 || white > 65535 || !(white > black)) return s;
  const Rect& a = s.active_area;
  std::uint64_t right, bottom;
  if (__builtin_add_overflow(a.left, a.width, &right) || __builtin_add_overflow(a.top, a.height, &bottom) ||
      right > s.width || bottom > s.height)
    return s;
  const float mid_f = std::ceil(black + (white - black) * 0.5f);
  const float top_f = std::trunc(white);
  // Also guarantees that mid is below top, so the search range is never empty.
  if (!(mid_f + 64 < top_f)) return s;
  const auto mid = static_cast<std::uint32_t>(mid_f), top = static_cast<std::uint32_t>(top_f);

  const Cfa& cfa = *s.cfa;
  std::vector<std::uint32_t> count(LEVELS * 3, 0);
  std::uint64_t total[3] = {0, 0, 0};
  std::vector<std::uint8_t> colors(a.width);
  for (std::uint64_t y = a.top; y < bottom; ++y) {
    const std::uint16_t* row = s.samples.data() + y * s.width + a.left;
    cfa.row_colors(a.left, y, colors);
    for (std::uint64_t i = 0; i < a.width; ++i) {
      // Colour codes above 2 share the third column, which keeps the histogram index in bounds.
      // The second pass must fold them the same way.
      const std::uint8_t c = std::min<std::uint8_t>(colors[i], 2);
      ++count[std::size_t{row[i]} * 3 + c];
      ++total[c];
    }
  }
  std::optional<std::uint16_t> level[3];
  bool any = false;
  for (std::size_t j = 0; j < 3; ++j) {
    level[j] = saturation_point(count, j, total[j], mid, top, white, black);
    any = any || level[j];
  }
  if (!any) return s;
  const auto lifted = static_cast<std::uint16_t>(std::min(std::ceil(white), 65535.0f));
  std::uint16_t limit[3];
  // A colour without a clipping point gets lifted itself as its limit. No sample can be both at or
  // above lifted and below it, so that colour stays as it was.
  for (std::size_t j = 0; j < 3; ++j) limit[j] = level[j] ? *level[j] : lifted;
  for (std::uint64_t y = a.top; y < bottom; ++y) {
    std::uint16_t* row = s.samples.data() + y * s.width + a.left;
    cfa.row_colors(a.left, y, colors);
    for (std::uint64_t i = 0; i < a.width; ++i) {
      const std::uint8_t c = std::min<std::uint8_t>(colors[i], 2);
      if (row[i] >= limit[c] && row[i] < lifted) row[i] = lifted;
    }
  }
  return s;
}

}  // namespace ostrel::raw

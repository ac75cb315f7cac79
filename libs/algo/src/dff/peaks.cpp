/*
 * Finds each pixel's best focus peak while the planes stream past, without storing the stack. Each
 * push looks at the previous value, since a peak is known only once the next value falls; finish
 * settles the last plane and turns the records into depth and confidence. A neighbour of -1 means
 * the peak lies at an end of the stack.
 */
#include <algorithm>
#include <cmath>

#include "ostrel/algo/dff.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::dff {
namespace {

// Of several equal peaks the earliest stays the best; a later equal one becomes the second.
void take(PeakState& s, float candidate, float before, float after, std::uint32_t index) {
  if (candidate > s.peak) {
    // The dethroned peak becomes the runner-up, unless it is still a negative placeholder.
    if (s.peak >= 0) s.second = s.peak;
    s.peak = candidate;
    s.before = before;
    s.after = after;
    s.peak_index = index;
  } else if (candidate > s.second) {
    s.second = candidate;
  }
}

float clamp01(float v) { return v < 0 ? 0.0f : (v > 1 ? 1.0f : v); }

}  // namespace

void PeakTracker::push(std::span<const float> values) {
  const std::uint32_t k = count_;
  const std::size_t n = std::min(values.size(), records_.size());
  for (std::size_t i = 0; i < n; ++i) {
    PeakState& s = records_[i];
    const float v = values[i];
    if (k == 1 && s.last > v) take(s, s.last, -1, v, 0);
    // The peak belongs to the previous plane, hence k - 1. On a plateau such as 1, 3, 3, 2 the
    // last of the equal planes is taken, index 2.
    if (k >= 2 && s.last > v && s.last >= s.last_before) take(s, s.last, s.last_before, v, k - 1);
    s.last_before = s.last;
    s.last = v;
    s.sum += v;
    if (v < s.min) s.min = v;
  }
  ++count_;
}

std::pair<std::vector<float>, std::vector<float>> PeakTracker::finish(float q) && {
  const std::uint32_t n = count_;
  for (PeakState& s : records_) {
    // The last plane has no successor to confirm it, so it counts as a peak if the values were not
    // falling.
    if (n == 1 || s.last >= s.last_before) take(s, s.last, n == 1 ? -1.0f : s.last_before, -1, n == 0 ? 0 : n - 1);
  }
  // The noise floor is the median of the per-pixel minima, sampled at every seventh record.
  float floor = 0;
  if (!records_.empty()) {
    std::vector<float> mins;
    for (std::size_t i = 0; i < records_.size(); i += 7) mins.push_back(std::isfinite(records_[i].min) ? records_[i].min : 0.0f);
    const auto mid = mins.begin() + static_cast<std::ptrdiff_t>(mins.size() / 2);
    std::nth_element(mins.begin(), mid, mins.end(), [](float a, float b) { return photo_util::total_less(a, b); });
    floor = *mid;
  }
  std::vector<float> depth(records_.size()), confidence(records_.size());
  const float inv_n = 1.0f / static_cast<float>(n);
  base::parallel_for_ranges(records_.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const PeakState& s = records_[i];
      float delta = 0;
      if (s.peak > 0 && s.before >= 0 && s.after >= 0) {
        const float l = std::log(std::max(s.before, 1e-12f)), m = std::log(s.peak), t = std::log(std::max(s.after, 1e-12f));
        const float den = l - 2 * m + t;
        // Fits a parabola to the logarithms, which is exact for a Gaussian peak. Values 1, 4, 2
        // give a shift of about +0.17 towards the larger neighbour. A denominator that is not
        // negative means there is no maximum to refine.
        if (den < 0) delta = std::clamp(0.5f * (l - t) / den, -0.5f, 0.5f);
      }
      depth[i] = static_cast<float>(s.peak_index) + delta;
      float c = 0;
      if (s.peak > 0) {
        // Confidence drops when the peak barely exceeds the mean or a rival is close: peak 4, mean
        // 1 and second 2 give 0.75 * 0.5 = 0.375.
        c = clamp01(1 - (s.sum * inv_n) / s.peak);
        if (s.second >= 0) c *= clamp01(1 - s.second / s.peak);
        // This factor reaches 1 once the peak is (1 + q) times the floor.
        if (q > 0 && floor > 0) c *= clamp01((s.peak - floor) / (q * floor));
      }
      confidence[i] = c;
    }
  });
  return {std::move(depth), std::move(confidence)};
}

}  // namespace ostrel::algo::dff

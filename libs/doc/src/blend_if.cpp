/*
 * Keeps one pair of blend ranges per channel and trims full pairs off the end.
 */
#include "ostrel/doc/blend_if.hpp"

#include <algorithm>

namespace ostrel::doc {

void BlendIf::set(std::size_t channel, const BlendRangePair& pair) {
  if (channel >= ranges.size()) ranges.resize(channel + 1, BlendRangePair{});
  ranges[channel] = pair;
  while (!ranges.empty() && is_full(ranges.back())) ranges.pop_back();
}

// An empty list counts as full, which matches the trimming in set.
bool BlendIf::all_full() const noexcept {
  return std::all_of(ranges.begin(), ranges.end(), [](const BlendRangePair& p) { return is_full(p); });
}

}  // namespace ostrel::doc

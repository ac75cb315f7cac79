/*
 * Splits a count of items into consecutive ranges of equal size, the last possibly shorter.
 */
#include "ostrel/base/bands.hpp"

#include <algorithm>

namespace ostrel::base {

std::vector<Band> bands_of(std::size_t items, std::size_t most) {
  std::vector<Band> out;
  if (items == 0) return out;
  const std::size_t count = std::clamp<std::size_t>(most, 1, items);
  // Rounding up can leave fewer bands than `count`: 9 items with `most` 4 give 3 bands of 3.
  const std::size_t size = (items + count - 1) / count;
  for (std::size_t begin = 0; begin < items; begin += size) out.push_back({begin, std::min(items, begin + size)});
  return out;
}

std::vector<Band> bands(std::size_t items) {
  return bands_of(items, std::min<std::size_t>(std::max<std::size_t>(worker_count(), 1), 32));
}

}  // namespace ostrel::base

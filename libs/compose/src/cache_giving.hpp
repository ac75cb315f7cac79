#pragma once
// What the compositing caches share when the memory account asks them for room.

#include <algorithm>
#include <cstdint>

#include "ostrel/base/saturating.hpp"

namespace ostrel::compose::detail {

// Erases the entries of the least recent stamp first until `wanted` bytes are given (as
// `bytes_of` counts them) or none is left; what was given. The caller holds the cache's lock.
template <class Map, class BytesOf>
std::uint64_t drop_oldest(Map& entries, std::uint64_t wanted, BytesOf bytes_of) {
  std::uint64_t given = 0;
  while (given < wanted && !entries.empty()) {
    const auto oldest = std::ranges::min_element(entries, {}, [](const auto& kv) { return kv.second.stamp; });
    given = base::sat_add(given, bytes_of(oldest->second));
    entries.erase(oldest);
  }
  return given;
}

}  // namespace ostrel::compose::detail

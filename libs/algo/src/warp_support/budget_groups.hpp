#pragma once
// Pieces of a render run on the pool a group at a time, each group holding no more source pixels
// than a budget (a piece larger than the budget runs alone), so that pieces whose footprints in the
// source are large cannot together hold more than a few hundred megabytes at once. The groups follow
// the pieces' order, so the results do not depend on the thread count.

#include <cstddef>
#include <cstdint>
#include <span>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::warp_support {

inline constexpr std::uint64_t GROUP_BYTES = std::uint64_t{512} << 20;

// body(i) for every piece, on the pool; the pieces of a group run together, groups one after another.
template <class Body>
void in_budget_groups(std::span<const std::uint64_t> bytes, Body&& body, std::uint64_t budget = GROUP_BYTES) {
  std::size_t first = 0;
  while (first < bytes.size()) {
    std::size_t end = first + 1;
    std::uint64_t held = bytes[first];
    while (end < bytes.size() && held + bytes[end] <= budget) held += bytes[end++];
    base::parallel_for(end - first, [&](std::size_t i) { body(first + i); });
    first = end;
  }
}

}  // namespace ostrel::algo::warp_support

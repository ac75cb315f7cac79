#pragma once
// Work split into a few contiguous bands, one per thread of the pool, whose results come back in band
// order: for conversions whose output is appended piece after piece, so the pieces must come out
// in the order of the input.

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/base/parallel.hpp"

namespace ostrel::base {

struct Band {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const noexcept { return end - begin; }
  friend bool operator==(const Band&, const Band&) = default;
};

// At most min(worker_count(), 32) bands of equal size (the last one may be shorter) covering
// [0, items); none for no items.
std::vector<Band> bands(std::size_t items);
// The same with the number of bands given instead of the processor count.
std::vector<Band> bands_of(std::size_t items, std::size_t most);

// f(band) for every band, on the worker pool (inline for a single band); the results in band
// order. An exception thrown in one band reaches the caller after the others have finished.
template <class F>
auto par_map(const std::vector<Band>& list, F&& f) -> std::vector<std::invoke_result_t<F&, const Band&>> {
  using R = std::invoke_result_t<F&, const Band&>;
  std::vector<R> out;
  out.reserve(list.size());
  if (list.size() == 1) {
    out.push_back(f(list.front()));
    return out;
  }
  std::vector<std::optional<R>> slots(list.size());
  parallel_for(list.size(), [&](std::size_t i) { slots[i].emplace(f(list[i])); });
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace ostrel::base

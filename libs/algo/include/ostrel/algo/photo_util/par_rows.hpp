#pragma once
// The row-parallel loop over an image buffer that most pixel algorithms use.

#include <cstddef>
#include <span>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::photo_util {

// Calls f(row index, row) for every consecutive run of max(width, 1) elements of the buffer (the
// last run may be shorter), the rows spread over the worker pool. Rows are disjoint, so f may write
// its own row freely; it must not depend on the order in which rows run.
template <class T, class F>
void par_rows(std::span<T> buffer, std::size_t width, F&& f) {
  const std::size_t w = width == 0 ? 1 : width;
  const std::size_t rows = (buffer.size() + w - 1) / w;
  base::parallel_for(rows, [&](std::size_t r) {
    const std::size_t at = r * w;
    const std::size_t n = buffer.size() - at < w ? buffer.size() - at : w;
    f(r, buffer.subspan(at, n));
  });
}

}  // namespace ostrel::algo::photo_util

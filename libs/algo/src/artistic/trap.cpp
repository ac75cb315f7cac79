#include "ostrel/algo/artistic/trap.hpp"

#include <algorithm>
#include <vector>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::trap {
namespace {

// The running maximum over a window of radius r of n values spaced `step` apart, written to out
// with the same spacing: a monotonic queue, so the cost does not grow with the trap width.
void window_max(const float* in, float* out, std::size_t n, std::size_t step, std::size_t r,
                std::vector<std::size_t>& queue) {
  queue.clear();
  std::size_t head = 0;
  std::size_t next = 0;  // the first index not yet pushed
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t hi = std::min(n - 1, i + r);
    for (; next <= hi; ++next) {
      while (queue.size() > head && in[queue.back() * step] <= in[next * step]) queue.pop_back();
      queue.push_back(next);
    }
    const std::size_t lo = i >= r ? i - r : 0;
    while (queue[head] < lo) ++head;
    out[i * step] = in[queue[head] * step];
  }
}

}  // namespace

void trap(std::span<float> pixels, std::size_t columns, std::size_t rows, std::size_t channels, std::uint32_t width) {
  if (width == 0 || columns == 0 || rows == 0 || channels < 4) return;
  if (pixels.size() / channels / columns != rows || pixels.size() != columns * rows * channels) return;
  const std::size_t r = width;
  std::vector<float> across(pixels.size());
  // The square's maximum is the row maximum of the column maxima: two passes of one dimension.
  base::parallel_for(rows, [&](std::size_t y) {
    std::vector<std::size_t> queue;
    const std::size_t at = y * columns * channels;
    for (std::size_t c = 0; c < 4; ++c)
      window_max(pixels.data() + at + c, across.data() + at + c, columns, channels, r, queue);
  });
  base::parallel_for(columns, [&](std::size_t x) {
    std::vector<std::size_t> queue;
    for (std::size_t c = 0; c < 4; ++c)
      window_max(across.data() + x * channels + c, pixels.data() + x * channels + c, rows, columns * channels, r,
                 queue);
  });
}

}  // namespace ostrel::algo::trap

#include "ostrel/compose/masks_blur.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::compose::masks {

namespace {

// Inputs up to this many values stay on the calling thread.
constexpr std::size_t kSequentialLimit = 65535;

// Runs work(first, last) over chunks of [0, items) on scoped threads (at most 16), or on the calling
// thread for one chunk. The blur runs inside tile workers that other tiles wait on, so it must not
// hand work to the data-parallel pool.
void run_chunks(std::size_t items, std::size_t threads, base::FunctionRef<void(std::size_t, std::size_t)> work) {
  if (threads <= 1 || items <= 1) {
    work(0, items);
    return;
  }
  const std::size_t per = (items + threads - 1) / threads;
  std::vector<std::jthread> pool;
  pool.reserve(threads);
  for (std::size_t first = per; first < items; first += per) {
    const std::size_t last = std::min(items, first + per);
    try {
      pool.emplace_back([&work, first, last] { work(first, last); });
    } catch (const std::system_error&) {
      // No thread to be had (a limit on tasks): this chunk is done here.
      work(first, last);
    }
  }
  work(0, std::min(items, per));
}

std::size_t thread_count(std::size_t rows) {
  return std::min({rows, std::max<std::size_t>(base::worker_count(), 1), std::size_t{16}});
}

// Three box passes over one line; `line` is scratch of at least n values.
void blur_line(float* row, std::size_t n, std::size_t r, float alpha, float* line) {
  const auto last = static_cast<std::ptrdiff_t>(n) - 1;
  const auto at = [&](std::ptrdiff_t j) { return line[j < 0 ? 0 : (j > last ? last : j)]; };
  const auto rr = static_cast<std::ptrdiff_t>(r);
  const float norm = static_cast<float>(2 * r + 1) + 2.0f * alpha;
  for (int pass = 0; pass < 3; ++pass) {
    std::copy_n(row, n, line);
    float sum = 0.0f;
    for (std::ptrdiff_t j = -rr; j <= rr; ++j) sum += at(j);
    for (std::ptrdiff_t k = 0; k <= last; ++k) {
      row[k] = (sum + alpha * (at(k - rr - 1) + at(k + rr + 1))) / norm;
      sum += at(k + rr + 1);
      sum -= at(k - rr);
    }
  }
}

// dst[x · height + y] = src[y · width + x], in 32 × 32 blocks; block rows of src are cut over threads.
void transpose(const float* src, float* dst, std::size_t width, std::size_t height, std::size_t threads) {
  constexpr std::size_t B = 32;
  const std::size_t block_rows = (height + B - 1) / B;
  run_chunks(block_rows, threads, [&](std::size_t first, std::size_t last) {
    for (std::size_t by = first * B; by < std::min(height, last * B); by += B) {
      const std::size_t ye = std::min(height, by + B);
      for (std::size_t bx = 0; bx < width; bx += B) {
        const std::size_t xe = std::min(width, bx + B);
        for (std::size_t y = by; y < ye; ++y) {
          for (std::size_t x = bx; x < xe; ++x) dst[x * height + y] = src[y * width + x];
        }
      }
    }
  });
}

}  // namespace

void blur_rows_chunk(float* rows, std::size_t len, std::size_t row_len, std::size_t radius, float end_weight) {
  if (row_len == 0) return;
  // Without memory for one line buffer the rows stay unblurred, as the sequential fallback does.
  std::unique_ptr<float[]> line(new (std::nothrow) float[row_len]);
  if (!line) return;
  for (std::size_t at = 0; at + row_len <= len; at += row_len) {
    blur_line(rows + at, row_len, radius, end_weight, line.get());
  }
}

void blur_rows(float* values, std::size_t count, std::size_t row_len, std::size_t radius, float end_weight) {
  if (row_len == 0) return;
  const std::size_t rows = count / row_len;
  const std::size_t threads = thread_count(rows);
  if (count <= kSequentialLimit || rows <= 1 || threads <= 1) {
    blur_rows_chunk(values, count, row_len, radius, end_weight);
    return;
  }
  run_chunks(rows, threads, [&](std::size_t first, std::size_t last) {
    blur_rows_chunk(values + first * row_len, (last - first) * row_len, row_len, radius, end_weight);
  });
}

void gaussian_sequential(float* values, std::size_t count, std::size_t width, std::size_t height,
                         std::size_t radius, float end_weight) {
  if (count != width * height || width == 0 || height == 0) return;
  const std::size_t n = std::max(width, height);
  std::unique_ptr<float[]> gathered(new (std::nothrow) float[n]);
  std::unique_ptr<float[]> line(new (std::nothrow) float[n]);
  if (!gathered || !line) return;
  for (std::size_t y = 0; y < height; ++y) {
    std::copy_n(values + y * width, width, gathered.get());
    blur_line(gathered.get(), width, radius, end_weight, line.get());
    std::copy_n(gathered.get(), width, values + y * width);
  }
  for (std::size_t x = 0; x < width; ++x) {
    for (std::size_t y = 0; y < height; ++y) gathered[y] = values[y * width + x];
    blur_line(gathered.get(), height, radius, end_weight, line.get());
    for (std::size_t y = 0; y < height; ++y) values[y * width + x] = gathered[y];
  }
}

void gaussian(float* values, std::size_t count, std::size_t width, std::size_t height, float sigma) {
  if (width == 0 || height == 0 || count != width * height) return;
  if (!std::isnormal(sigma) || sigma < 0.0f) return;
  const float s = std::min(sigma, 1000.0f);
  const float v = s * s / 3.0f;
  const auto third = [](std::size_t r) { return static_cast<float>(r * (r + 1)) / 3.0f; };
  std::size_t r = 0;
  const float start = std::floor((std::sqrt(12.0f * v + 1.0f) - 1.0f) / 2.0f);
  if (start > 0.0f) r = static_cast<std::size_t>(start);
  while (third(r + 1) <= v) ++r;
  while (r > 0 && third(r) > v) --r;
  const float rf = static_cast<float>(r);
  float alpha = (2.0f * rf + 1.0f) * (third(r) - v) / (2.0f * v - 2.0f * (rf + 1.0f) * (rf + 1.0f));
  if (!(alpha > 0.0f)) alpha = 0.0f;
  if (alpha > 1.0f) alpha = 1.0f;

  std::unique_ptr<float[]> scratch(new (std::nothrow) float[count]);
  if (!scratch) {
    gaussian_sequential(values, count, width, height, r, alpha);
    return;
  }
  const std::size_t threads = count <= kSequentialLimit ? 1 : thread_count(height);
  blur_rows(values, count, width, r, alpha);
  transpose(values, scratch.get(), width, height, threads);
  blur_rows(scratch.get(), count, height, r, alpha);
  transpose(scratch.get(), values, height, width, std::min(threads, thread_count(width)));
}

}  // namespace ostrel::compose::masks

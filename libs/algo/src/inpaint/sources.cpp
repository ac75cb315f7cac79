// Where a source patch may be centred, and uniform draws among those centres.

#include <algorithm>

#include "inpaint_impl.hpp"

namespace ostrel::algo::inpaint {

// Erodes the code-2 area by a square of half-width p in two passes, so the cost per pixel does not
// grow with p. A cancel gives nullopt, while an image too small for one patch gives a map of
// zeros.
std::optional<std::vector<std::uint8_t>> valid_sources(std::size_t w, std::size_t h,
                                                       std::span<const std::uint8_t> codes, std::size_t p,
                                                       Cancel cancel) {
  std::vector<std::uint8_t> valid(w * h, 0);
  // With p = 2 a width of 5 leaves the single centre 2, and a width of 4 leaves none. Past this
  // check the first count can read `side` pixels without leaving the row.
  if (w <= 2 * p || h <= 2 * p) return valid;
  const std::size_t side = 2 * p + 1;
  const bool parallel = w * h >= 4096;
  // Rows: centres of runs of `side` code-2 pixels, by a sliding count.
  std::vector<std::uint8_t> across(w * h, 0);
  for_rows(h, parallel, [&](std::size_t y) {
    // Returning here only skips this row; the check after the loop discards the partial marks.
    if (y % 64 == 0 && cancel()) return;
    const std::uint8_t* row = codes.data() + y * w;
    std::uint8_t* out = across.data() + y * w;
    std::size_t count = 0;
    for (std::size_t x = 0; x < side; ++x) count += row[x] == SOURCE;
    out[p] = count == side;
    for (std::size_t x = p + 1; x + p < w; ++x) {
      count += row[x + p] == SOURCE;
      count -= row[x - p - 1] == SOURCE;
      out[x] = count == side;
    }
  });
  if (cancel()) return std::nullopt;
  // Columns: the row marks that hold for `side` rows in a row, in bands of 64 rows whose runs start
  // p rows above the band.
  const std::size_t bands = (h + 63) / 64;
  for_rows(bands, parallel, [&](std::size_t b) {
    if (cancel()) return;
    const std::size_t start = 64 * b;
    const std::size_t rows = std::min<std::size_t>(64, h - start);
    std::vector<std::uint64_t> run(w, 0);
    const std::size_t from = start > p ? start - p : 0;
    const std::size_t to = std::min(h, start + rows + p);
    // A band writes only its own rows, so bands can run side by side. With p = 3, band 1 counts
    // from row 61, and at r = 67 the run can first reach 7, which settles centre row 64.
    const std::size_t first_out = std::max(start + p, 2 * p);
    for (std::size_t r = from; r < to; ++r) {
      const std::uint8_t* row = across.data() + r * w;
      for (std::size_t x = 0; x < w; ++x) run[x] = row[x] ? run[x] + 1 : 0;
      if (r < first_out) continue;
      std::uint8_t* out = valid.data() + (r - p) * w;
      for (std::size_t x = p; x + p < w; ++x) out[x] = run[x] >= side;
    }
  });
  if (cancel()) return std::nullopt;
  return valid;
}

Sources::Sources(std::span<const std::uint8_t> valid, std::size_t w, std::size_t h)
    : valid_(valid),
      w_(w),
      h_(h),
      blocks_((w + 63) / 64),
      row_prefix_(h + 1, 0),
      block_prefix_(h * blocks_, 0) {
  std::vector<std::uint64_t> counts(h, 0);
  for_rows(h, w * h >= 4096, [&](std::size_t y) {
    const std::uint8_t* row = valid.data() + y * w;
    std::uint32_t running = 0;
    for (std::size_t k = 0; k < blocks_; ++k) {
      block_prefix_[y * blocks_ + k] = running;
      const std::size_t end = std::min(w, 64 * k + 64);
      for (std::size_t x = 64 * k; x < end; ++x) running += row[x] != 0;
    }
    counts[y] = running;
  });
  // Each entry needs the one before it, so this sum runs after the parallel counting.
  for (std::size_t y = 0; y < h; ++y) row_prefix_[y + 1] = row_prefix_[y] + counts[y];
}

// Finds the r-th valid centre in row-major order by row, then block, then pixel. total() must not
// be zero, since u is reduced modulo it.
Match Sources::sample(std::uint64_t u) const noexcept {
  std::uint64_t r = u % total();
  // Taking the last prefix not above r skips empty rows: with prefixes 0, 0, 3, 5, r = 0 lands in
  // row 1 and r = 3 in row 2.
  const auto row = std::upper_bound(row_prefix_.begin(), row_prefix_.end(), r) - 1;
  const auto y = static_cast<std::size_t>(row - row_prefix_.begin());
  r -= *row;
  const std::uint32_t* blocks = block_prefix_.data() + y * blocks_;
  const auto block = std::upper_bound(blocks, blocks + blocks_, static_cast<std::uint32_t>(r)) - 1;
  const auto k = static_cast<std::size_t>(block - blocks);
  r -= *block;
  const std::uint8_t* line = valid_.data() + y * w_;
  for (std::size_t x = 64 * k; x < w_; ++x) {
    if (!line[x]) continue;
    if (r == 0) return Match{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    --r;
  }
  return Match{};  // unreachable while the prefixes agree with the map
}

}  // namespace ostrel::algo::inpaint

// The filter candidates are computed in straight loops over the row so that the compiler can
// vectorise them; this file is built with the vectoriser's dynamic cost model.

#include "png/png_filter.hpp"

#include <cstring>

namespace ostrel::codecs::png {

namespace {

std::uint64_t magnitude(const std::uint8_t* p, std::uint64_t n) {
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::int8_t v = static_cast<std::int8_t>(p[i]);
    sum += static_cast<std::uint8_t>(v < 0 ? -v : v);
  }
  return sum;
}

}  // namespace

RowFilter::RowFilter(std::uint64_t row_bytes) : scratch_(4 * row_bytes) {}

void RowFilter::filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::uint64_t n, std::uint32_t bpp,
                           std::uint8_t* out) {
  std::uint8_t* sub = scratch_.data();
  std::uint8_t* up = sub + n;
  std::uint8_t* avg = up + n;
  std::uint8_t* paeth = avg + n;
  const std::uint64_t lead = bpp < n ? bpp : n;
  for (std::uint64_t i = 0; i < lead; ++i) sub[i] = row[i];
  for (std::uint64_t i = lead; i < n; ++i) sub[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
  if (prev) {
    for (std::uint64_t i = 0; i < n; ++i) up[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
    for (std::uint64_t i = 0; i < lead; ++i) avg[i] = static_cast<std::uint8_t>(row[i] - (prev[i] >> 1));
    for (std::uint64_t i = lead; i < n; ++i)
      avg[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + prev[i]) >> 1));
    for (std::uint64_t i = 0; i < lead; ++i) paeth[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
    for (std::uint64_t i = lead; i < n; ++i) {
      const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
      const int pa0 = b - c, pb0 = a - c;
      const int pa = pa0 < 0 ? -pa0 : pa0;
      const int pb = pb0 < 0 ? -pb0 : pb0;
      const int pc0 = pa0 + pb0;
      const int pc = pc0 < 0 ? -pc0 : pc0;
      const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      paeth[i] = static_cast<std::uint8_t>(row[i] - pred);
    }
  } else {
    // Without a row above, Up is None, Average halves the left byte and Paeth is Sub.
    std::memcpy(up, row, n);
    for (std::uint64_t i = 0; i < lead; ++i) avg[i] = row[i];
    for (std::uint64_t i = lead; i < n; ++i) avg[i] = static_cast<std::uint8_t>(row[i] - (row[i - bpp] >> 1));
    std::memcpy(paeth, sub, n);
  }
  const std::uint8_t* candidates[5] = {row, sub, up, avg, paeth};
  std::uint8_t best = 0;
  std::uint64_t best_sum = magnitude(row, n);
  for (std::uint8_t f = 1; f < 5; ++f) {
    const std::uint64_t s = magnitude(candidates[f], n);
    if (s < best_sum) best_sum = s, best = f;
  }
  out[0] = best;
  std::memcpy(out + 1, candidates[best], n);
}

}  // namespace ostrel::codecs::png

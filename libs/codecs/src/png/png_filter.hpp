#pragma once
// PNG row filtering: each row's filter is the one of None, Sub, Up, Average and Paeth whose bytes,
// read as signed, have the smallest sum of magnitudes (ties keep the lower type).

#include <cstdint>
#include <vector>

namespace ostrel::codecs::png {

class RowFilter {
 public:
  explicit RowFilter(std::uint64_t row_bytes);
  // Writes the filter-type byte and the filtered row (row_bytes + 1 bytes); prev is null for the
  // first row of the image.
  void filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::uint64_t row_bytes, std::uint32_t bpp,
                  std::uint8_t* out);

 private:
  std::vector<std::uint8_t> scratch_;  // four candidate rows, reused for every row
};

void set_band_threads(unsigned threads);  // 0: as many as the system reports

}  // namespace ostrel::codecs::png

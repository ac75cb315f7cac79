#pragma once
// PNG row filtering: each row's filter is the one of None, Sub, Up, Average and Paeth whose bytes,
// read as signed, have the smallest sum of magnitudes (ties keep the lower type), but for a row of
// flat colour (more than half its bytes past the first pixel equal the byte a pixel before) None's
// sum counts an eighth. Left as they are, such rows keep the runs and repeats that deflate finds
// across rows, which Sub, Up and Paeth scatter at every edge of smoothed text. A photograph's rows,
// whose grain leaves few bytes equal to their neighbours, keep the plain choice.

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

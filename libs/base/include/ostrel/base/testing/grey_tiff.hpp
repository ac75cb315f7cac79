#pragma once
// For test programs only: a classic little-endian TIFF of grey pages written by hand, each page one
// uncompressed strip of one value, so that a test of the page roads holds pages of the sizes,
// depths and strips it needs (many small pages over one strip, pages of 8 and 16 bits) without a
// writer of ours in between.

#include <cstdint>
#include <vector>

namespace ostrel::test_support {

struct GreyPage {
  std::uint32_t width = 1, height = 1;
  std::uint32_t bits = 8;  // 8 or 16
  std::uint32_t value = 0;
};

// The pages in order along the chain; with `one_strip` every page reads the first page's strip
// (whose size they must share).
inline std::vector<std::uint8_t> grey_tiff(const std::vector<GreyPage>& pages, bool one_strip = false) {
  const std::uint64_t entry = 2 + 8 * 12 + 4;
  std::vector<std::uint8_t> head{'I', 'I', 42, 0, 8, 0, 0, 0}, strips;
  const auto put = [&](std::uint64_t v, int size) {
    for (int k = 0; k < size; ++k) head.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  const std::uint64_t first = 8 + pages.size() * entry;
  std::uint64_t data = first;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const GreyPage& p = pages[i];
    const std::uint64_t samples = std::uint64_t{p.width} * p.height, bytes = samples * (p.bits / 8);
    const std::uint64_t tags[8][3] = {{256, 3, p.width},  {257, 3, p.height},
                                      {258, 3, p.bits},   {259, 3, 1},
                                      {262, 3, 1},        {273, 4, one_strip ? first : data},
                                      {278, 3, p.height}, {279, 4, bytes}};
    put(8, 2);
    for (const auto& t : tags) {
      put(t[0], 2);
      put(t[1], 2);
      put(1, 4);
      put(t[2], 4);
    }
    put(i + 1 < pages.size() ? 8 + (i + 1) * entry : 0, 4);
    if (one_strip && i > 0) continue;
    for (std::uint64_t k = 0; k < samples; ++k)
      for (std::uint32_t b = 0; b < p.bits / 8; ++b)
        strips.push_back(static_cast<std::uint8_t>(p.value >> (8 * b)));
    data += bytes;
  }
  head.insert(head.end(), strips.begin(), strips.end());
  return head;
}

}  // namespace ostrel::test_support

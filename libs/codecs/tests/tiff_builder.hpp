#pragma once
// Small classic TIFF files made in tests: one directory of entries with inline or trailing values.

#include <cstdint>
#include <cstring>
#include <vector>

namespace ostrel::codecs::testing {

struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::vector<std::uint64_t> values;  // by the type's size; RATIONAL as numerator, denominator pairs
  std::uint32_t count_override = 0;   // a count that disagrees with the values
};

inline unsigned tiff_type_size(std::uint16_t t) {
  switch (t) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 1;
  }
}

// Little-endian (or big-endian) classic TIFF: header, `data` at offset 8, then the directory
// (entries sorted as given), out-of-line values after it. Returns the bytes; `ifd_at` receives the
// directory offset.
inline std::vector<std::uint8_t> make_tiff(const std::vector<TiffEntry>& entries, const std::vector<std::uint8_t>& data,
                                           std::uint32_t next = 0, std::uint32_t* ifd_at = nullptr,
                                           bool big_endian = false) {
  auto put = [big_endian](std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, unsigned size) {
    for (unsigned k = 0; k < size; ++k) b[at + (big_endian ? size - 1 - k : k)] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  if (big_endian) out = {'M', 'M', 0, 42, 0, 0, 0, 0};
  out.insert(out.end(), data.begin(), data.end());
  if (out.size() % 2) out.push_back(0);
  const std::uint32_t ifd = static_cast<std::uint32_t>(out.size());
  if (ifd_at) *ifd_at = ifd;
  put(out, 4, ifd, 4);
  const std::size_t table = out.size();
  out.resize(table + 2 + 12 * entries.size() + 4, 0);
  put(out, table, entries.size(), 2);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TiffEntry& e = entries[i];
    const unsigned size = tiff_type_size(e.type);
    const bool rational = e.type == 5 || e.type == 10;
    const std::size_t n = rational ? e.values.size() / 2 : e.values.size();
    std::vector<std::uint8_t> value(rational ? n * 8 : n * size);
    for (std::size_t k = 0; k < e.values.size(); ++k) put(value, k * (rational ? 4 : size), e.values[k], rational ? 4 : size);
    const std::size_t at = table + 2 + 12 * i;
    put(out, at, e.tag, 2);
    put(out, at + 2, e.type, 2);
    put(out, at + 4, e.count_override ? e.count_override : n, 4);
    if (value.size() <= 4) {
      std::memcpy(&out[at + 8], value.data(), value.size());
    } else {
      if (out.size() % 2) out.push_back(0);
      put(out, at + 8, out.size(), 4);
      out.insert(out.end(), value.begin(), value.end());
    }
  }
  put(out, table + 2 + 12 * entries.size(), next, 4);
  return out;
}

// The entries of a plain uncompressed one-strip page of `spp` 8-bit samples over `data` at offset 8.
inline std::vector<TiffEntry> strip_page(std::uint32_t w, std::uint32_t h, std::uint16_t photometric,
                                         std::uint16_t spp, std::size_t bytes, std::uint16_t bits = 8) {
  return {{256, 4, {w}},
          {257, 4, {h}},
          {258, 3, std::vector<std::uint64_t>(spp, bits)},
          {259, 3, {1}},
          {262, 3, {photometric}},
          {273, 4, {8}},
          {277, 3, {spp}},
          {278, 4, {h}},
          {279, 4, {bytes}}};
}

}  // namespace ostrel::codecs::testing

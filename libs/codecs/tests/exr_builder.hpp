/*
 * Builds a complete deep scan-line file in memory, so a test can feed a reader exact samples
 * without a file on disk. The helpers append little-endian integers and header attributes to one
 * growing byte vector. The builder writes the header first, then reserves a table of row offsets,
 * then appends one chunk per row and fills in that row's table entry as it goes.
 */
#pragma once
// Small deep OpenEXR files made in tests: one scan-line part of float channels, uncompressed.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ostrel::codecs::exr_files {

inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void put64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
// The stored size counts the value alone, not the two zero-terminated strings before it.
inline void attr(std::vector<std::uint8_t>& b, const std::string& name, const std::string& type,
                 const std::vector<std::uint8_t>& value) {
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  b.insert(b.end(), type.begin(), type.end());
  b.push_back(0);
  put32(b, static_cast<std::uint32_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
}
// Corners are inclusive, hence the minus one at the callers: an origin of 2 and a width of 3 give
// 2 to 4. Negative corners keep their two's complement bits through the cast.
inline std::vector<std::uint8_t> box(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  std::vector<std::uint8_t> v;
  for (std::int32_t x : {x0, y0, x1, y1}) put32(v, static_cast<std::uint32_t>(x));
  return v;
}

// A deep scan-line file of float channels, uncompressed: samples[channel][pixel] lists, pixels in
// row order over the data window.
inline std::vector<std::uint8_t> deep_file(const std::vector<std::string>& channels, std::int32_t dx,
                                           std::int32_t dy, std::uint32_t w, std::uint32_t h, std::int32_t px,
                                           std::int32_t py, std::uint32_t pw, std::uint32_t ph,
                                           const std::vector<std::vector<std::vector<float>>>& samples) {
  std::vector<std::uint8_t> b;
  put32(b, 20000630);
  put32(b, 2 | 0x800);
  std::vector<std::uint8_t> chlist;
  for (const std::string& c : channels) {
    chlist.insert(chlist.end(), c.begin(), c.end());
    chlist.push_back(0);
    put32(chlist, 2);
    put32(chlist, 0);
    put32(chlist, 1);
    put32(chlist, 1);
  }
  chlist.push_back(0);
  attr(b, "channels", "chlist", chlist);
  // One chunk per row makes the height the chunk count. Only its low two bytes are written, so h
  // must stay below 65536; 300 becomes 44, 1.
  attr(b, "chunkCount", "int", {std::uint8_t(h), std::uint8_t(h >> 8), 0, 0});
  attr(b, "compression", "compression", {0});
  attr(b, "dataWindow", "box2i", box(dx, dy, dx + std::int32_t(w) - 1, dy + std::int32_t(h) - 1));
  attr(b, "displayWindow", "box2i", box(px, py, px + std::int32_t(pw) - 1, py + std::int32_t(ph) - 1));
  attr(b, "lineOrder", "lineOrder", {0});
  attr(b, "maxSamplesPerPixel", "int", {4, 0, 0, 0});
  attr(b, "pixelAspectRatio", "float", {0, 0, 0x80, 0x3F});
  attr(b, "screenWindowCenter", "v2f", std::vector<std::uint8_t>(8, 0));
  attr(b, "screenWindowWidth", "float", {0, 0, 0x80, 0x3F});
  attr(b, "type", "string", {'d', 'e', 'e', 'p', 's', 'c', 'a', 'n', 'l', 'i', 'n', 'e'});
  attr(b, "version", "int", {1, 0, 0, 0});
  // A zero byte where the next attribute's name would start ends the header.
  b.push_back(0);
  const std::size_t table = b.size();
  b.resize(table + 8 * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint64_t at = b.size();
    // Offsets count from the start of the file. The entry is reached by index because appending
    // chunks may reallocate the vector.
    for (int i = 0; i < 8; ++i) b[table + 8 * y + i] = std::uint8_t(at >> (8 * i));
    put32(b, static_cast<std::uint32_t>(dy + std::int32_t(y)));
    std::vector<std::uint8_t> counts, data;
    std::uint32_t cumulative = 0;
    for (std::uint32_t x = 0; x < w; ++x) {
      // Counts run on along the row and restart at the next: pixels of 2, 0 and 3 samples store 2,
      // 2, 5. They come from the first channel alone, so every channel must hold as many samples
      // at each pixel.
      cumulative += static_cast<std::uint32_t>(samples[0][y * w + x].size());
      put32(counts, cumulative);
    }
    // Within a row, all of one channel's samples come before the next channel's, in the order of
    // the channel list.
    for (std::size_t c = 0; c < channels.size(); ++c) {
      for (std::uint32_t x = 0; x < w; ++x) {
        for (float v : samples[c][y * w + x]) {
          std::uint32_t bits;
          std::memcpy(&bits, &v, 4);
          put32(data, bits);
        }
      }
    }
    put64(b, counts.size());
    // The data size is written twice, as packed and unpacked size, which are equal without
    // compression.
    put64(b, data.size());
    put64(b, data.size());
    b.insert(b.end(), counts.begin(), counts.end());
    b.insert(b.end(), data.begin(), data.end());
  }
  return b;
}

}  // namespace ostrel::codecs::exr_files

#pragma once
// The DIB reader shared by BMP files and the bitmaps inside ICO files.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "via/via_image.hpp"

namespace ostrel::codecs::via_image {

struct Dib {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t compression = 0;  // 100 stands for OS/2 RLE24
  std::uint32_t colours_used = 0;
  std::array<std::uint32_t, 4> masks{};
  std::uint32_t extra_masks = 0;  // bit-field bytes after a 40-byte header
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::optional<std::vector<std::uint8_t>> icc;
  std::int32_t x_per_metre = 0, y_per_metre = 0;  // the header's resolution; 0 where it states none
  std::size_t pixels_at = 0;
  bool top_down = false, core = false, alpha = false, rle = false;
};

// The header at header_at; data_at is the file header's pixel offset (none in ICO, where the
// pixels follow the colour table); in_ico halves the height, which counts the AND mask too.
Result<Dib> parse_dib(std::span<const std::uint8_t> bytes, std::size_t header_at, std::optional<std::size_t> data_at,
                      bool in_ico);
// Into out_bpp-byte RGB or RGBA pixels, top row first.
Result<void> decode_dib(std::span<const std::uint8_t> bytes, const Dib& dib, std::span<std::uint8_t> out,
                        std::uint32_t out_bpp);

}  // namespace ostrel::codecs::via_image

#pragma once
// A 6,000 × 4,000 RGB photo for the benchmarks: a mosaic of one real photograph from the sample
// files, turned differently in neighbouring tiles so that deflate finds no repeats.

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::bench {

inline constexpr std::uint32_t PHOTO_W = 6000, PHOTO_H = 4000;

inline codecs::Image mosaic_photo(const std::string& testdata) {
  std::ifstream in(testdata + "/jpeg/orientation/Landscape_1.jpg", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto src = codecs::decode(bytes);
  if (!src) throw std::runtime_error("the sample photo is missing: " + src.error().message());
  const codecs::Image rgb = src->convert(codecs::ChannelLayout::Rgb, codecs::SampleType::U8);
  std::vector<std::uint8_t> px(std::size_t{PHOTO_W} * PHOTO_H * 3);
  for (std::uint32_t y = 0; y < PHOTO_H; ++y)
    for (std::uint32_t x = 0; x < PHOTO_W; ++x) {
      const std::uint32_t tx = x / rgb.width, ty = y / rgb.height, t = (tx + 2 * ty) % 4;
      std::uint32_t sx = x % rgb.width, sy = y % rgb.height;
      if (t & 1) sx = rgb.width - 1 - sx;
      if (t & 2) sy = rgb.height - 1 - sy;
      std::memcpy(&px[(std::size_t{y} * PHOTO_W + x) * 3], &rgb.pixels[(std::size_t{sy} * rgb.width + sx) * 3], 3);
    }
  return *codecs::Image::from_raw(PHOTO_W, PHOTO_H, codecs::ChannelLayout::Rgb, codecs::SampleType::U8, std::move(px));
}

}  // namespace ostrel::bench

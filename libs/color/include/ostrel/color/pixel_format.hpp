#pragma once
// Pixel formats and the sample codec every pixel loop uses.
//
// A pixel is its samples interleaved in channel order, colour channels first, alpha last and
// straight. Multi-byte samples are little-endian in every buffer. Above the storage layer every
// sample is a normalized 32-bit float: U8 value / 255, U16 value / 65535, F32 as stored.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/panic.hpp"

namespace ostrel::color {

enum class ColorMode : std::uint8_t { Bitmap, Grayscale, Indexed, Rgb, Cmyk, Lab, Multichannel, Duotone };
enum class SampleType : std::uint8_t { U8, U16, F32 };

// Colour channels of a mode, without alpha: 1, 1, 3, 3, 4, 3, 3, 1.
constexpr std::size_t channels(ColorMode m) noexcept {
  constexpr std::uint8_t table[] = {1, 1, 3, 3, 4, 3, 3, 1};
  return table[static_cast<std::size_t>(m)];
}
// Bytes of one sample: 1, 2, 4.
constexpr std::size_t bytes(SampleType s) noexcept {
  constexpr std::uint8_t table[] = {1, 2, 4};
  return table[static_cast<std::size_t>(s)];
}

struct PixelFormat {
  ColorMode mode = ColorMode::Rgb;
  SampleType sample = SampleType::U8;
  bool alpha = false;

  // Colour channels plus one for alpha: 1 to 5.
  constexpr std::size_t channels() const noexcept { return color::channels(mode) + (alpha ? 1 : 0); }
  // 1 to 20.
  constexpr std::size_t bytes_per_pixel() const noexcept { return channels() * bytes(sample); }

  // "PixelFormat { mode: Rgb, sample: U8, alpha: true }"
  std::string debug_string() const;
  friend constexpr bool operator==(const PixelFormat&, const PixelFormat&) = default;
};

// The most samples one pixel can have; a buffer of this many floats holds any pixel.
inline constexpr std::size_t MAX_CHANNELS = 5;

// Sample number `index` of a buffer as a normalized float. A sample that does not lie wholly
// inside the buffer is a programming error.
inline float read_sample(std::span<const std::uint8_t> bytes_, SampleType type, std::size_t index) {
  switch (type) {
    case SampleType::U8:
      if (index >= bytes_.size()) base::panic_index(index, bytes_.size());
      return static_cast<float>(bytes_[index]) / 255.0f;
    case SampleType::U16: {
      if (index >= bytes_.size() / 2) base::panic_index(index * 2 + 1, bytes_.size());
      const std::size_t at = index * 2;
      std::uint16_t v = static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
      return static_cast<float>(v) / 65535.0f;
    }
    case SampleType::F32: {
      if (index >= bytes_.size() / 4) base::panic_index(index * 4 + 3, bytes_.size());
      const std::size_t at = index * 4;
      std::uint32_t u = static_cast<std::uint32_t>(bytes_[at]) | (static_cast<std::uint32_t>(bytes_[at + 1]) << 8) |
                        (static_cast<std::uint32_t>(bytes_[at + 2]) << 16) |
                        (static_cast<std::uint32_t>(bytes_[at + 3]) << 24);
      return std::bit_cast<float>(u);
    }
  }
  return 0;
}

}  // namespace ostrel::color

template <>
struct ostrel::base::EnumNames<ostrel::color::ColorMode> {
  static constexpr std::array<std::string_view, 8> names{"Bitmap", "Grayscale",    "Indexed", "Rgb",
                                                         "Cmyk",   "Lab",          "Multichannel", "Duotone"};
};
template <>
struct ostrel::base::EnumNames<ostrel::color::SampleType> {
  static constexpr std::array<std::string_view, 3> names{"U8", "U16", "F32"};
};

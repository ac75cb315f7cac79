#pragma once
// The 26-byte file header of a PSD (version 1) or PSB (version 2) file.

#include <array>
#include <cstdint>
#include <string>

#include "ostrel/psd/io.hpp"

namespace ostrel::psd {

// Codes other than the named ones (5 and 6 among them) are kept as read.
enum class ColorMode : std::uint16_t {
  Bitmap = 0,
  Grayscale = 1,
  Indexed = 2,
  Rgb = 3,
  Cmyk = 4,
  Multichannel = 7,
  Duotone = 8,
  Lab = 9,
};

// "Bitmap", "Grayscale" … and "Unknown(5)" for a code without a name.
std::string color_mode_name(ColorMode mode);

struct Header {
  ColorMode color_mode = ColorMode::Rgb;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::array<std::uint8_t, 6> reserved{};  // written back as read
  std::uint16_t channels = 0;              // of the merged image, alpha channels included
  std::uint16_t depth = 8;
  bool psb = false;

  static Result<Header> read(Reader& r);
  Status validate() const;
  void write(Bytes& out) const;
  friend bool operator==(const Header&, const Header&) = default;
};

}  // namespace ostrel::psd

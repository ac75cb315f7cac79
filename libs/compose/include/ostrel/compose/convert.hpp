#pragma once
// The two things callers do with a finished float render: flatten it onto an opaque colour, and
// pack it into 8-bit RGBA for encoders and previews.

#include <array>
#include <cstdint>
#include <vector>

#include "ostrel/compose/buffer.hpp"

namespace ostrel::compose {

// Straight (not premultiplied) 8-bit RGBA, row-major, four bytes a pixel.
struct Rgba8Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;  // width × height × 4

  friend bool operator==(const Rgba8Image&, const Rgba8Image&) = default;
};

// Every pixel c with alpha a becomes a·c + (1 − a)·background per channel, with alpha 1.
Buffer over_background(const Buffer& buffer, const std::array<float, 3>& background);
// Each channel clamped to 0..1 (NaN to 0) and rounded to 0..255; the size is the rectangle's.
Rgba8Image to_rgba8(const Buffer& buffer);

}  // namespace ostrel::compose

#pragma once
// The pixel rule shared by the two ways rendered pixels leave the SVG front. Only the svg sources
// include this header.

#include <algorithm>
#include <cstdint>

namespace ostrel::io::svg::detail {

// A colour byte of a premultiplied pixel made straight; a fully transparent pixel is all zero.
inline std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) noexcept {
  if (a == 255) return c;
  if (a == 0) return 0;
  const double v = static_cast<double>(c) / (static_cast<double>(a) / 255.0) + 0.5;
  return static_cast<std::uint8_t>(std::min(255.0, v));
}

}  // namespace ostrel::io::svg::detail

#pragma once
// What a parsed drawing holds of the SVG library, and the pixel rule shared by the two ways pixels
// leave it. Only the svg sources include this header.

#include <algorithm>
#include <cstddef>
#include <cstdint>

struct _RsvgHandle;

namespace ostrel::io::svg::detail {

struct Tree {
  _RsvgHandle* handle = nullptr;  // owned: one reference
  std::size_t stack = 0;          // what the library's calls on this drawing run with
  Tree(_RsvgHandle* h, std::size_t stack_bytes) noexcept : handle(h), stack(stack_bytes) {}
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

// A colour byte of a premultiplied pixel made straight; a fully transparent pixel is all zero.
inline std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) noexcept {
  if (a == 255) return c;
  if (a == 0) return 0;
  const double v = static_cast<double>(c) / (static_cast<double>(a) / 255.0) + 0.5;
  return static_cast<std::uint8_t>(std::min(255.0, v));
}

}  // namespace ostrel::io::svg::detail

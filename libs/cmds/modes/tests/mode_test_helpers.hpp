// Small readers the image mode tests share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/raster/surface.hpp"
#include "result_readers.hpp"

namespace ostrel::engine::mode_test {

using test::error_of;
using test::parse;
using test::pixel;

// A pixel in bytes, for exact comparisons of 8-bit layers.
inline std::vector<int> bytes(const raster::Surface& s, std::int32_t x, std::int32_t y) {
  std::vector<int> out;
  for (float v : pixel(s, x, y)) out.push_back(static_cast<int>(v * 255.0f + 0.5f));
  return out;
}

}  // namespace ostrel::engine::mode_test

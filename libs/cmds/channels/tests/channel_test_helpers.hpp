// Small readers the channel command tests share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/raster/surface.hpp"
#include "result_readers.hpp"

namespace ostrel::engine::channel_test {

using test::error_of;
using test::parse;
using test::pixel;

// The first sample of a pixel: a plane's value.
inline float sample(const raster::Surface& s, std::int32_t x, std::int32_t y) {
  return pixel(s, x, y)[0];
}

}  // namespace ostrel::engine::channel_test

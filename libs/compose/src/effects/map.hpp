#pragma once
// One plane of 32-bit floats over a w × h grid, row-major: coverage, masks, heights and effect maps
// are all maps. A map's storage goes back to the plane pool when the map ends.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "effects/planes.hpp"

namespace ostrel::compose::effects {

struct Map {
  std::vector<float> data;  // index y·w + x
  std::size_t w = 0;
  std::size_t h = 0;

  Map() = default;
  Map(std::vector<float> d, std::size_t width, std::size_t height) : data(std::move(d)), w(width), h(height) {}
  // A map of w × h values all equal to `fill`, from the plane pool.
  static Map filled(std::size_t width, std::size_t height, float fill) {
    return Map(planes::take_filled(width * height, fill), width, height);
  }
  Map(const Map& o) : data(planes::take(o.data.size())), w(o.w), h(o.h) {
    std::copy(o.data.begin(), o.data.end(), data.begin());
  }
  Map& operator=(const Map& o) {
    if (this != &o) *this = Map(o);
    return *this;
  }
  Map(Map&& o) noexcept : data(std::move(o.data)), w(o.w), h(o.h) {}
  Map& operator=(Map&& o) noexcept {
    if (this != &o) {
      planes::give(std::move(data));
      data = std::move(o.data);
      w = o.w;
      h = o.h;
    }
    return *this;
  }
  ~Map() { planes::give(std::move(data)); }

  // The map moved by (dx, dy): pixel (x, y) samples the source bilinearly at (x − dx, y − dy),
  // reading `fill` outside it. Non-finite offsets count as 0; whole-pixel offsets copy.
  static Map shifted(const Map& map, float dx, float dy, float fill);
};

}  // namespace ostrel::compose::effects

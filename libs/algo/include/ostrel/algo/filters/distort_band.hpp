#pragma once
// A distortion filter (Twirl, Pinch, Spherize, Ripple, Wave, Polar Coordinates, ZigZag, Shear) on an opaque
// picture, a band of output rows at a time, straight from the picture's stored rows: what the
// tiled road makes of the whole layer with its alpha (the picture's frame the filter area, every
// output pixel one bilinear sample at the source position its mapping gives), stored in the
// picture's sample type, byte for byte, without the layer or a float copy of it.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/algo/filters/params.hpp"

namespace ostrel::algo::distort {

class DistortBand {
 public:
  // The filter on a `width` × `height` picture. None for another filter, or undefined areas left
  // transparent (the Background would come out less than opaque).
  static std::optional<DistortBand> make(const FilterParams& params, std::uint32_t width,
                                         std::uint32_t height);

  // The picture's rows [first, last) that the output rows [y0, y1) read, from the mapping's
  // geometry: a distortion that may send a row anywhere (Polar Coordinates, wrapped Wave) reads the
  // whole picture. Neither end moves up from one band to the next.
  std::pair<std::uint32_t, std::uint32_t> source_rows(std::uint32_t y0, std::uint32_t y1) const noexcept;

  // The output rows [y0, y1) into `out` in the picture's form (`in.colours` samples a pixel), from
  // `in`, which holds the picture's rows from `in.first` on; on the pool. False when `in` or `out`
  // does not fit, a sample would read a row `in` does not hold, or a pixel would not come out
  // opaque: the caller then has nothing it may use.
  bool rows(const blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1,
            std::span<std::uint8_t> out) const;

 private:
  DistortBand() = default;

  FilterParams params_;
  std::uint32_t width_ = 0, height_ = 0;
  // Per output row: the first source row that it or any row below reads, and one past the last
  // that it or any row above reads.
  std::vector<std::uint32_t> first_, last_;
};

}  // namespace ostrel::algo::distort

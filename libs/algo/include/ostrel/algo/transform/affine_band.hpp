#pragma once
// An opaque picture carried through an affine map onto an opaque fill, a band of output rows at a
// time, straight from the picture's own rows: what `warp` of the picture (with its alpha), stored
// in the picture's sample type and laid "over" a surface of the fill, gives on the output canvas,
// byte for byte, without either surface. A turned canvas's Background is made so on the file road.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/algo/transform.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::algo::transform {

class AffineBand {
 public:
  // A `width` × `height` picture of `colours` samples a pixel (1, 3 or 4; 16-bit where `wide`)
  // through `map` onto an `out_width` × `out_height` canvas of the fill, whose samples (colours
  // then alpha, as the stored fill gives them back) are `fill`. None where `warp` would not take
  // its affine road (a projective map, nearest neighbour, a bicubic shrink), the fill is not opaque
  // or the picture lands too far out for it.
  static std::optional<AffineBand> make(std::uint32_t width, std::uint32_t height, std::uint32_t colours,
                                        bool wide, const Homography& map, Interp interp,
                                        std::uint32_t out_width, std::uint32_t out_height,
                                        std::span<const float> fill);

  std::uint32_t width() const noexcept { return out_w_; }
  std::uint32_t height() const noexcept { return out_h_; }
  std::uint32_t colours() const noexcept { return colours_; }
  bool wide() const noexcept { return wide_; }
  // The picture's rows [first, last) that the output rows [y0, y1) read. Neither end moves up from
  // one band to the next: where the map turns the picture upside down, every band reads it whole.
  std::pair<std::uint32_t, std::uint32_t> source_rows(std::uint32_t y0, std::uint32_t y1) const noexcept;
  // The output rows [y0, y1) into `out` in the picture's form (each out_width × colours samples),
  // from `in`, which holds the picture's rows from `in.first` on, at least source_rows(y0, y1); on
  // the pool. False, with nothing written, when `in` or `out` does not fit.
  bool rows(const blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1, std::span<std::uint8_t> out) const;

 private:
  AffineBand() = default;

  std::uint32_t src_w_ = 0, src_h_ = 0, colours_ = 0, out_w_ = 0, out_h_ = 0;
  bool wide_ = false, cubic_ = true;
  Homography inverse_;
  geom::Rect bounds_;  // the warp's output region: its tiles are cut to it
  std::array<float, 5> fill_{};
};

}  // namespace ostrel::algo::transform

#pragma once
// Drawing of laid-out text: the sink that bends outline segments through a text deformation.

#include <algorithm>
#include <cmath>

#include "ostrel/text/raster.hpp"
#include "ostrel/text/warp.hpp"

namespace ostrel::text::render {

// Sits between a pen and another sink: cuts every segment into pieces short enough to follow the
// deformation's curvature, maps their ends through the deformation and then the affine transform.
template <class S>
class WarpSink final : public raster::LineSink {
 public:
  WarpSink(S& inner, const warp::Warp& warp, const raster::Affine& transform)
      : inner_(inner), warp_(warp), m_(transform), step_(warp.step()) {}

  void line(double x0, double y0, double x1, double y1) override {
    const double n0 = std::ceil(std::hypot(x1 - x0, y1 - y0) / step_);
    const int n = !(n0 >= 1) ? 1 : n0 > 256 ? 256 : int(n0);
    auto prev = map(x0, y0);
    for (int i = 1; i <= n; ++i) {
      const double t = double(i) / n;
      const auto q = map(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t);
      inner_.line(prev[0], prev[1], q[0], q[1]);
      prev = q;
    }
  }

 private:
  std::array<double, 2> map(double x, double y) const {
    const auto p = warp_.apply(x, y);
    return m_(p[0], p[1]);
  }

  S& inner_;
  const warp::Warp& warp_;
  raster::Affine m_;
  double step_;
};

}  // namespace ostrel::text::render

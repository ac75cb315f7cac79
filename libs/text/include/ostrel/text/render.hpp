#pragma once
// Drawing of laid-out text: the sink that bends outline segments through a text deformation.

#include <algorithm>
#include <cmath>

#include <memory>
#include <optional>

#include "ostrel/color/color.hpp"
#include "ostrel/text/layout_types.hpp"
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

// A ⋅ B: B first, then A.
raster::Affine compose(const raster::Affine& a, const raster::Affine& b);

// Outline space (pixels, y up) to layout space for a placed glyph: origin, orientation, baseline
// shift, faux italic on top of the face's own slant, and the style's scales.
raster::Affine glyph_matrix(const TextLayout& layout, const PlacedGlyph& glyph);

// Which glyphs a pass draws: every glyph, or those of one colour; bold glyphs at their own place
// (never: a bold glyph is only its eight shifted copies) or shifted in one of eight directions.
struct Pass {
  const color::Color* color = nullptr;  // all colours when null
  int bold_direction = -1;              // −1: the base pass; 0..7: one emboldening copy
  bool all_bold_copies = false;         // ink bounds: every bold copy in one pass
};

// Draws the layout's glyphs (and, in a base pass, its decorations) into a coverage accumulator
// through `transform` (layout space to raster cells) and the optional deformation.
void draw_pass(const TextLayout& layout, const raster::Affine& transform, raster::Coverage& coverage,
               const warp::Warp* deform, const Pass& pass);

// The integer rectangle (x0, y0, x1, y1) that holds all ink, with a pixel of margin, in the
// transform's target space; all zero for no ink, non-finite geometry or a side beyond 2^28.
std::array<std::int32_t, 4> ink_rect_warped(const TextLayout& layout, const raster::Affine& transform,
                                            const warp::Warp* deform);

}  // namespace ostrel::text::render

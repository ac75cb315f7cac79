#pragma once
// Drawing of laid-out text: the sink that bends outline segments through a text deformation.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "ostrel/color/color.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/surface.hpp"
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

// One element of a recorded glyph outline; points in the transform's target space.
struct MoveTo {
  std::array<double, 2> p;
  friend bool operator==(const MoveTo&, const MoveTo&) = default;
};
struct LineTo {
  std::array<double, 2> p;
  friend bool operator==(const LineTo&, const LineTo&) = default;
};
struct QuadTo {
  std::array<double, 2> c, p;
  friend bool operator==(const QuadTo&, const QuadTo&) = default;
};
struct CurveTo {
  std::array<double, 2> c1, c2, p;
  friend bool operator==(const CurveTo&, const CurveTo&) = default;
};
struct Close {
  friend bool operator==(const Close&, const Close&) = default;
};
using PathEl = std::variant<MoveTo, LineTo, QuadTo, CurveTo, Close>;

// Records a glyph outline as it is read, every point mapped by the glyph matrix, then the style warp
// (when given) and then the transform. Curves stay curves: a warped outline follows its warped
// control polygon.
class Recorder final : public text::Pen {
 public:
  Recorder(const raster::Affine& glyph, const raster::Affine& transform, const warp::Warp* deform);

  std::array<double, 2> map(float x, float y) const;

  void move_to(float x, float y) override;
  void line_to(float x, float y) override;
  void quad_to(float cx, float cy, float x, float y) override;
  void curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y) override;
  void close() override;

  std::vector<PathEl> elements;

 private:
  raster::Affine glyph_;
  raster::Affine transform_;
  const warp::Warp* deform_;
};

// The outlines of the glyphs with ink, one element list each in layout order, placed on the path
// or bent by the style warp; no emboldening, decorations or colours.
std::vector<std::vector<PathEl>> outlines(const TextLayout& layout, const raster::Affine& transform,
                                          const warp::Warp* deform);

// The layer's deformation: its path shape when that makes one (a path wins over a style warp),
// else its style warp over the union of the line boxes (turned a quarter turn for vertical text).
std::optional<warp::Warp> layout_deform(const TextLayout& layout, const doc::TextLayer& layer);

// The ink rectangle (half-open, the transform's target space) and the pixels in it.
struct Rendered {
  geom::Rect rect;
  ostrel::raster::Surface surface;
};

// Rasterises the layout through `transform` into a new surface of the format's mode and sample
// type, with alpha, transparent by default; only tiles with ink are stored. Ink beyond 2^28 pixels
// in width, height or area gives the zero rectangle and an empty surface. With a `window` only the
// ink inside it is drawn, its pixels the same as those of a drawing of all of it; without one, ink
// wider or taller than the 300,000 pixels a document's side may have is refused as too large. The
// bands of the composite and the surface's tiles over what is drawn are measured before any buffer
// is taken: when together they pass `byte_limit`, the result is the memory error and nothing is
// allocated. The rectangle returned is the whole ink's.
std::expected<Rendered, ostrel::raster::AllocationError> rasterize_warped(
    const TextLayout& layout, const raster::Affine& transform, const color::PixelFormat& format,
    doc::text::AntiAlias antialias, const warp::Warp* deform,
    std::uint64_t byte_limit = ostrel::raster::allocation_limit(),
    const std::optional<geom::Rect>& window = std::nullopt);

}  // namespace ostrel::text::render

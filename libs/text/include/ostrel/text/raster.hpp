#pragma once
// The glyph rasteriser: a pen that flattens outlines into straight segments, and the sinks that take
// them (exact-area coverage for a rectangle of pixels, or a bounding box of the ink).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/text/font_file.hpp"

namespace ostrel::text::raster {

// x' = a·x + c·y + e, y' = b·x + d·y + f.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  std::array<double, 2> operator()(double x, double y) const {
    return {a * x + c * y + e, b * x + d * y + f};
  }
};

class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void line(double x0, double y0, double x1, double y1) = 0;
};

// Signed-area accumulator over w × h pixel cells. Each segment writes its area straight into the
// cells; one running sum per row in finish() turns them into coverage, so nothing is sorted and no
// edge list is kept.
//
// The cells may be a band of a taller raster: `first_row` is the raster row of cell row 0, and
// segments come in the raster's own coordinates. Every row's crossings are computed from the
// segment's ends alone, never stepped from the row above, so a row comes out the same in whichever
// band it falls. Segments may run left or right of the cells too: the cells are then a window of a
// wider picture, and hold exactly their part of it.
class Coverage final : public LineSink {
 public:
  Coverage(std::uint32_t width, std::uint32_t height, std::uint32_t first_row = 0);

  void line(double x0, double y0, double x1, double y1) override;
  // w·h coverage values, 0..1, row-major.
  std::vector<float> finish() &&;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t first_row() const { return first_row_; }

 private:
  // Spreads a piece of edge of height d that crosses a row of `cells` cells between xa and xb.
  static void spread(float* row, std::size_t cells, float d, float xa, float xb);

  // Rows of w + 2 cells, so contributions on and past the right edge need no special case.
  std::vector<float> cells_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t first_row_;
};

class Bounds final : public LineSink {
 public:
  void line(double x0, double y0, double x1, double y1) override;
  void add(double x, double y);

  bool set = false;
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// Five-operation outline receiver over any line sink. Contours are closed on the next move as well as
// on close(), because the font reader does not always close them itself.
// How far a flattened curve may stray from the true one, in pixels. A curve's chords lie inside it
// by up to this much, so an edge pixel loses up to this fraction of coverage: 1/400 pixel keeps glyph
// edges within one 8-bit level of the exact area.
inline constexpr double kTolerance = 0.0025;

template <class S>
class Pen final : public text::Pen {
 public:
  Pen(S& sink, const Affine& matrix, double tolerance = kTolerance)
      : sink_(sink), m_(matrix), tolerance_(tolerance) {}

  void move_to(float x, float y) override {
    if (cx_ != sx_ || cy_ != sy_) sink_.line(cx_, cy_, sx_, sy_);
    auto [px, py] = m_(x, y);
    sx_ = cx_ = px;
    sy_ = cy_ = py;
  }
  void line_to(float x, float y) override {
    auto [px, py] = m_(x, y);
    emit(px, py);
  }
  void quad_to(float cx, float cy, float x, float y) override {
    auto [c0, c1] = m_(cx, cy);
    auto [p0, p1] = m_(x, y);
    const double x0 = cx_, y0 = cy_;
    const int n = count(0.25 * std::hypot(x0 - 2 * c0 + p0, y0 - 2 * c1 + p1));
    for (int i = 1; i <= n; ++i) {
      const double t = double(i) / n, u = 1 - t;
      emit(u * u * x0 + 2 * t * u * c0 + t * t * p0, u * u * y0 + 2 * t * u * c1 + t * t * p1);
    }
  }
  void curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y) override {
    auto [ax, ay] = m_(c1x, c1y);
    auto [bx, by] = m_(c2x, c2y);
    auto [px, py] = m_(x, y);
    const double x0 = cx_, y0 = cy_;
    const int n =
        count(0.75 * std::max(std::hypot(x0 - 2 * ax + bx, y0 - 2 * ay + by), std::hypot(ax - 2 * bx + px, ay - 2 * by + py)));
    for (int i = 1; i <= n; ++i) {
      const double t = double(i) / n, u = 1 - t;
      const double w0 = u * u * u, w1 = 3 * t * u * u, w2 = 3 * t * t * u, w3 = t * t * t;
      emit(w0 * x0 + w1 * ax + w2 * bx + w3 * px, w0 * y0 + w1 * ay + w2 * by + w3 * py);
    }
  }
  void close() override {
    if (cx_ != sx_ || cy_ != sy_) {
      sink_.line(cx_, cy_, sx_, sy_);
      cx_ = sx_;
      cy_ = sy_;
    }
  }

  // Flattening count for a curve whose chords of 1/n of it stray at most `bow`/n² from it (a
  // quadratic's second difference over 4, three quarters of a cubic's larger one): 1..100, and 1 when
  // it cannot be computed.
  int count(double bow) const {
    const double n = std::ceil(std::sqrt(bow / tolerance_));
    if (!(n >= 1)) return 1;
    return n > 100 ? 100 : int(n);
  }

 private:
  void emit(double x, double y) {
    sink_.line(cx_, cy_, x, y);
    cx_ = x;
    cy_ = y;
  }

  S& sink_;
  Affine m_;
  double tolerance_;
  double sx_ = 0, sy_ = 0, cx_ = 0, cy_ = 0;
};

// Rasterises a w × h raster in bands of `rows` rows on the worker pool, so no buffer larger than one
// band's cells is ever held per worker. draw(coverage, y0) fills the band whose row 0 is raster row y0
// (shift the pen's matrix by −y0); take(y0, band_rows, coverage) receives its finished coverage on the
// same worker. The bands do not depend on the worker count, so neither do the results.
template <class Draw, class Take>
void in_bands(std::uint32_t width, std::uint32_t height, std::uint32_t rows, Draw&& draw, Take&& take) {
  if (width == 0 || height == 0) return;
  rows = std::max<std::uint32_t>(rows, 1);
  const std::size_t count = (std::size_t(height) + rows - 1) / rows;
  base::parallel_for(count, [&](std::size_t band) {
    const auto y0 = std::uint32_t(band * rows);
    const std::uint32_t n = std::min(rows, height - y0);
    Coverage cov(width, n);
    draw(cov, y0);
    const std::vector<float> done = std::move(cov).finish();
    take(y0, n, done);
  });
}

}  // namespace ostrel::text::raster

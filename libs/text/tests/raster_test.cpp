#include "ostrel/text/raster.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <utility>
#include <vector>

#include "fixtures.hpp"

namespace ostrel::text::raster {
namespace {

using Poly = std::vector<std::pair<double, double>>;

// Area of the polygon clipped to the pixel square [i, i+1) × [j, j+1), clipped one edge at a time.
double cell_area(Poly p, int i, int j) {
  auto clip = [](const Poly& in, auto inside, auto cut) {
    Poly out;
    for (std::size_t k = 0; k < in.size(); ++k) {
      auto a = in[k], b = in[(k + 1) % in.size()];
      if (inside(b)) {
        if (!inside(a)) out.push_back(cut(a, b));
        out.push_back(b);
      } else if (inside(a)) {
        out.push_back(cut(a, b));
      }
    }
    return out;
  };
  auto at_x = [](double x) {
    return [x](auto a, auto b) {
      return std::pair{x, a.second + (b.second - a.second) * (x - a.first) / (b.first - a.first)};
    };
  };
  auto at_y = [](double y) {
    return [y](auto a, auto b) {
      return std::pair{a.first + (b.first - a.first) * (y - a.second) / (b.second - a.second), y};
    };
  };
  p = clip(
      p, [&](auto q) { return q.first >= i; }, at_x(i));
  p = clip(
      p, [&](auto q) { return q.first <= i + 1; }, at_x(i + 1));
  p = clip(
      p, [&](auto q) { return q.second >= j; }, at_y(j));
  p = clip(
      p, [&](auto q) { return q.second <= j + 1; }, at_y(j + 1));
  double area = 0;
  for (std::size_t k = 0; k < p.size(); ++k) {
    auto a = p[k], b = p[(k + 1) % p.size()];
    area += a.first * b.second - b.first * a.second;
  }
  return std::abs(area) / 2;
}

std::vector<float> draw(std::uint32_t w, std::uint32_t h, const std::vector<Poly>& polys) {
  Coverage cov(w, h);
  Pen pen(cov, Affine{});
  for (const auto& p : polys) {
    pen.move_to(float(p[0].first), float(p[0].second));
    for (std::size_t k = 1; k < p.size(); ++k) pen.line_to(float(p[k].first), float(p[k].second));
    pen.close();
  }
  return std::move(cov).finish();
}

Poly square(double x, double y, double s) {
  return {{x, y}, {x, y + s}, {x + s, y + s}, {x + s, y}};
}
Poly reversed(Poly p) {
  return {p.rbegin(), p.rend()};
}

TEST(GlyphRaster, CoverageIsTheExactAreaInEveryCell) {
  const std::vector<Poly> shapes = {
      square(1, 1, 1),
      square(1.5, 1.5, 1),
      {{0.3, 0.2}, {5.7, 3.1}, {2.2, 6.8}},                  // slanted triangle over many rows and columns
      {{1.1, 0.4}, {6.9, 1.3}, {6.2, 6.6}, {0.6, 5.2}},      // quadrilateral with steep and shallow edges
      {{3.5, 0.5}, {3.6, 7.5}, {3.4, 7.5}},                  // sliver inside one column
      {{0.25, 3.0}, {7.75, 3.0}, {7.75, 3.5}, {0.25, 3.5}},  // thin bar spanning every column
  };
  for (const auto& shape : shapes) {
    for (const auto& p : {shape, reversed(shape)}) {
      auto cov = draw(8, 8, {p});
      ASSERT_EQ(cov.size(), 64u);
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
          EXPECT_NEAR(cov[j * 8 + i], cell_area(p, i, j), 1e-5)
              << "cell " << i << "," << j << " of shape at " << p[0].first << "," << p[0].second;
    }
  }
}

TEST(GlyphRaster, EdgesOverlapsAndHoles) {
  auto sum = [](const std::vector<float>& v) { return std::accumulate(v.begin(), v.end(), 0.0); };
  // Wholly right of the raster: nothing. Partly left: full cover from column 0 to its right side.
  EXPECT_EQ(sum(draw(4, 4, {square(5, 1, 2)})), 0.0);
  auto left = draw(4, 4, {square(-3, 1, 4.5)});
  EXPECT_NEAR(left[4 + 0], 1, 1e-6);
  EXPECT_NEAR(left[8 + 0], 1, 1e-6);
  EXPECT_NEAR(left[4 + 1], 0.5, 1e-6);
  EXPECT_NEAR(sum(left), 4.5, 1e-5);
  // Touching the right edge: the last column fills and nothing leaks into the next row's first cell.
  auto right = draw(4, 4, {square(3, 3, 1)});
  EXPECT_NEAR(right[15], 1, 1e-6);
  EXPECT_NEAR(sum(right), 1, 1e-6);
  // Same direction saturates at 1; the opposite direction cuts a hole.
  auto twice = draw(4, 4, {square(1, 1, 1), square(1, 1, 1)});
  EXPECT_NEAR(twice[5], 1, 1e-6);
  EXPECT_NEAR(sum(draw(4, 4, {square(1, 1, 1), reversed(square(1, 1, 1))})), 0, 1e-6);
  auto ring = draw(4, 4, {square(0, 0, 4), reversed(square(1, 1, 2))});
  EXPECT_NEAR(sum(ring), 12, 1e-5);
  EXPECT_EQ(ring[5], 0.0f);

  // Horizontal and non-finite segments add nothing.
  Coverage cov(4, 4);
  cov.line(0, 1, 4, 1);
  cov.line(0, 0, std::nan(""), 3);
  cov.line(0, 0, 1e300, 3);  // finite as a double, not as a float
  EXPECT_EQ(sum(std::move(cov).finish()), 0.0);
}

// Cells that are a window of a wider picture, its columns [first, first + w): shapes that run off it
// on either side, or lie wholly beside it, give each cell exactly its area. A long shallow edge leaving
// the window is where spreading the part beside it over the cells would go wrong.
TEST(GlyphRaster, AWindowOfCellsHoldsExactlyItsPartOfTheArea) {
  const std::vector<Poly> shapes = {
      {{-6.3, 0.4}, {9.7, 2.9}, {1.2, 7.6}},                // from far left across the whole window
      {{2.5, 0.2}, {14.8, 1.1}, {11.3, 7.9}, {4.1, 6.4}},   // leaves on the right, shallow on top
      {{-9.5, 3.1}, {22.5, 3.6}, {22.5, 4.4}, {-9.5, 5.2}},  // a bar longer than the window both ways
      square(-4, 1, 2.5),                                    // wholly left
      square(12.5, 2, 3),                                    // wholly right
      {{-3.2, 0.5}, {5.5, 0.5}, {5.5, 7.5}},                 // steep and shallow edges crossing the left
  };
  struct Window {
    std::uint32_t first, width;
  };
  for (const Window win : {Window{0, 8}, Window{3, 5}, Window{5, 2}, Window{6, 1}}) {
    for (const auto& shape : shapes) {
      for (const auto& p : {shape, reversed(shape)}) {
        Coverage cov(win.width, 8);
        Pen pen(cov, Affine{1, 0, 0, 1, -double(win.first), 0});
        pen.move_to(float(p[0].first), float(p[0].second));
        for (std::size_t k = 1; k < p.size(); ++k) pen.line_to(float(p[k].first), float(p[k].second));
        pen.close();
        const auto got = std::move(cov).finish();
        ASSERT_EQ(got.size(), std::size_t(win.width) * 8);
        for (int j = 0; j < 8; ++j)
          for (std::uint32_t i = 0; i < win.width; ++i)
            EXPECT_NEAR(got[std::size_t(j) * win.width + i], cell_area(p, int(win.first + i), j), 1e-5)
                << "window " << win.first << "+" << win.width << ", cell " << i << "," << j << " of shape at "
                << p[0].first << "," << p[0].second;
      }
    }
  }
}

struct CountingSink : LineSink {
  int lines = 0;
  void line(double, double, double, double) override { ++lines; }
};

TEST(GlyphRaster, PenFlattensWithinBoundsAndClosesOnMove) {
  CountingSink sink;
  Pen pen(sink, Affine{});
  pen.move_to(0, 0);
  pen.quad_to(5, 5, 10, 10);  // control on the chord's middle: straight
  EXPECT_EQ(sink.lines, 1);
  sink.lines = 0;
  pen.curve_to(0, 1e6, 10, -1e6, 20, 0);
  EXPECT_EQ(sink.lines, 100);
  // A move closes the open contour with one segment back to its start.
  sink.lines = 0;
  pen.move_to(50, 50);
  EXPECT_EQ(sink.lines, 1);
  pen.close();  // nothing drawn since the move
  EXPECT_EQ(sink.lines, 1);
  EXPECT_EQ(pen.count(std::nan("")), 1);
}

TEST(GlyphRaster, BoundsSkipNonFinitePoints) {
  Bounds b;
  b.line(std::nan(""), 0, 3, -2);
  b.line(-1, 5, INFINITY, 1);
  ASSERT_TRUE(b.set);
  EXPECT_EQ(b.min_x, -1);
  EXPECT_EQ(b.max_x, 3);
  EXPECT_EQ(b.min_y, -2);
  EXPECT_EQ(b.max_y, 5);
}

// Fixture glyphs drawn by the font reader at 20 px per em (y flipped, baseline at row 20): the ink
// equals the outline's exact area.
TEST(GlyphRaster, FixtureGlyphsCoverTheirArea) {
  auto face = Face::open(testing::fixture("fixture_sans_regular.ttf"));
  ASSERT_TRUE(face);
  SizedFont font(*face, 20);
  struct Case {
    char32_t ch;
    double area;  // px² at 20 px per em
    double tolerance;
  } cases[] = {
      {U'A', 0.6 * 0.7 / 2 * 400, 1e-3},
      {U'd', 0.4 * 0.75 * 400, 1e-3},
      // Four parabolic arcs: the diamond of their end points plus 2/3 of each control triangle.
      // Flattening cuts a little off each arc.
      {U'o', (0.125 + 4 * (2.0 / 3) * 0.03125) * 400, 0.25},
  };
  for (auto c : cases) {
    auto glyph = face->glyph(c.ch);
    ASSERT_TRUE(glyph);
    Coverage cov(16, 24);
    Pen pen(cov, Affine{1, 0, 0, -1, 1, 21});
    ASSERT_TRUE(font.draw(*glyph, pen));
    pen.close();
    auto v = std::move(cov).finish();
    EXPECT_NEAR(std::accumulate(v.begin(), v.end(), 0.0), c.area, c.tolerance) << char(c.ch);
  }
}

// Glyphs drawn band by band agree with one whole pass, and the bands come out the same whatever the
// number of workers. Not bit for bit with the whole pass: the accumulator works in 32-bit floats, and
// a band's coordinates, shifted by its first row, round differently (by far less than an 8-bit level).
TEST(GlyphRaster, BandsMatchTheWholeRasterForAnyWorkerCount) {
  auto face = Face::open(testing::fixture("fixture_sans_regular.ttf"));
  ASSERT_TRUE(face);
  SizedFont font(*face, 37);
  std::vector<GlyphId> glyphs;
  for (char32_t ch : {U'A', U'o', U'd', U'B'}) glyphs.push_back(*face->glyph(ch));
  const std::uint32_t w = 100, h = 90;
  auto draw_all = [&](LineSink& sink, double dy) {
    for (std::size_t k = 0; k < glyphs.size(); ++k) {
      // Overlapping, slanted copies so contours cross band edges at fractional rows.
      Pen pen(sink, Affine{1, 0, 0.2, -1, 3.5 + 17.25 * double(k), 40.3 + 11.6 * double(k) + dy});
      font.draw(glyphs[k], pen);
      pen.close();
    }
  };
  Coverage whole(w, h);
  draw_all(whole, 0);
  const auto expected = std::move(whole).finish();

  auto banded = [&](std::size_t workers, std::uint32_t rows) {
    base::WorkerLimit limit(workers);
    std::vector<float> out(std::size_t(w) * h, -1.0f);
    in_bands(
        w, h, rows, [&](Coverage& cov, std::uint32_t y0) { draw_all(cov, -double(y0)); },
        [&](std::uint32_t y0, std::uint32_t n, const std::vector<float>& cov) {
          ASSERT_EQ(cov.size(), std::size_t(w) * n);
          std::copy(cov.begin(), cov.end(), out.begin() + std::ptrdiff_t(y0) * w);
        });
    return out;
  };
  for (std::uint32_t rows : {1u, 7u, 16u, 90u, 200u}) {
    const auto one = banded(1, rows);
    EXPECT_EQ(one, banded(8, rows)) << rows;
    for (std::size_t i = 0; i < expected.size(); ++i)
      ASSERT_NEAR(one[i], expected[i], 1e-4) << "band rows " << rows << ", cell " << i;
  }
  EXPECT_GT(std::accumulate(expected.begin(), expected.end(), 0.0), 100.0);
}

}  // namespace
}  // namespace ostrel::text::raster

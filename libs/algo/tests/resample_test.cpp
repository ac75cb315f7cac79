#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "ostrel/algo/resample.hpp"

namespace ostrel::algo::resample {
namespace {

using raster::Surface;

const color::PixelFormat GREY_F{color::ColorMode::Grayscale, color::SampleType::F32, false};

// A small image with detail in both directions, no alpha.
Surface pattern(int w, int h) {
  Surface s(GREY_F);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float v = 0.5f + 0.4f * std::sin(x * 1.3f + y * 0.7f) * std::cos(y * 0.9f - x * 0.2f);
      s.write_pixel(x, y, std::vector<float>{v});
    }
  }
  return s;
}

// The textbook definitions, written apart from the resampler: a kernel stretched by 1/s when
// reducing, sampled at the output centre's position in the input (held inside the image), normalised,
// edges replicated.
using Filter = std::function<double(double)>;

double keys(double x, double a) {
  x = std::abs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
  return 0;
}
double lanczos(double x) {
  x = std::abs(x);
  if (x < 1e-12) return 1;
  if (x >= 3) return 0;
  return std::sin(std::numbers::pi * x) * std::sin(std::numbers::pi * x / 3) / (std::numbers::pi * std::numbers::pi * x * x / 3);
}
double tent(double x) { return std::max(0.0, 1 - std::abs(x)); }

std::vector<std::pair<int, double>> reference_weights(int i, double s, int n, const Filter& f, double support) {
  const double centre = std::clamp((i + 0.5) / s - 0.5, 0.0, n - 1.0);
  const double stretch = s < 1 ? 1 / s : 1;
  std::vector<std::pair<int, double>> out;
  double sum = 0;
  for (int j = static_cast<int>(std::floor(centre - support * stretch)) - 1;
       j <= static_cast<int>(std::ceil(centre + support * stretch)) + 1; ++j) {
    const double w = f((j - centre) / stretch);
    if (w == 0) continue;
    out.emplace_back(std::clamp(j, 0, n - 1), w);
    sum += w;
  }
  for (auto& p : out) p.second /= sum;
  return out;
}

double reference_at(const Surface& src, int w, int h, int x, int y, double sx, double sy, const Filter& f,
                    double support) {
  double v = 0;
  for (const auto& [jx, wx] : reference_weights(x, sx, w, f, support)) {
    for (const auto& [jy, wy] : reference_weights(y, sy, h, f, support)) {
      std::vector<float> p(1);
      src.read_pixel(jx, jy, p);
      v += wx * wy * p[0];
    }
  }
  return v;
}

TEST(Resample, KernelsAgreeWithTextbookDefinitions) {
  struct Case {
    const char* name;
    ResampleMethod method;
    double sx, sy;
    Filter filter;
    double support;
    double tolerance;
  };
  const Filter cubic = [](double x) { return keys(x, -0.75); };
  // Factors whose output centres fall on exact 1/128 positions, so the resampler's sub-pixel
  // quantisation of the linear and cubic kernels does not enter.
  const Case cases[] = {
      {"bicubic 2x", Bicubic, 2, 2, cubic, 2, 1e-5},
      {"bicubic 1/2", Bicubic, 0.5, 0.5, cubic, 2, 1e-5},
      {"lanczos 2x", Lanczos, 2, 2, lanczos, 3, 1e-5},
      {"lanczos 1/2", Lanczos, 0.5, 0.5, lanczos, 3, 1e-5},
      {"bilinear 2x", Bilinear, 2, 2, tent, 1, 1e-5},
      {"bilinear 4x", Bilinear, 4, 4, tent, 1, 1e-5},
  };
  const int w = 13, h = 9;
  const Surface src = pattern(w, h);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Surface out = resize(src, c.method, geom::Rect{0, 0, w, h}, c.sx, c.sy);
    const int ow = static_cast<int>(std::ceil(w * c.sx)), oh = static_cast<int>(std::ceil(h * c.sy));
    EXPECT_EQ(out.content_bounds(), (geom::Rect{0, 0, ow, oh}));
    double worst = 0;
    for (int y = 0; y < oh; ++y) {
      for (int x = 0; x < ow; ++x) {
        std::vector<float> p(1);
        out.read_pixel(x, y, p);
        worst = std::max(worst, std::abs(p[0] - reference_at(src, w, h, x, y, c.sx, c.sy, c.filter, c.support)));
      }
    }
    EXPECT_LT(worst, c.tolerance);
  }
}

TEST(Resample, BoxAndBoxThenCubicReductionsAverage) {
  // A bilinear reduction below one half is a box average; a cubic one below a quarter averages
  // first, and its weights still sum to one.
  const Surface src = pattern(16, 16);
  const Surface box = resize(src, Bilinear, geom::Rect{0, 0, 16, 16}, 0.25, 0.25);
  std::vector<float> p(1), q(1);
  box.read_pixel(1, 2, p);
  double mean = 0;
  for (int y = 8; y < 12; ++y) {
    for (int x = 4; x < 8; ++x) {
      src.read_pixel(x, y, q);
      mean += q[0] / 16.0;
    }
  }
  EXPECT_NEAR(p[0], mean, 1e-5);
  for (std::int64_t i = 0; i < 8; ++i) {
    const auto [first, w] = weights(i, Kernel::cubic(-0.75, 4), std::pair{0, 63}, 0.125);
    double sum = 0;
    for (double v : w) sum += v;
    EXPECT_NEAR(sum, 1, 1e-12);
  }
}

TEST(Resample, PassesAndOutputRectangle) {
  // The far edges round up; alpha decides what colour survives.
  const color::PixelFormat rgba{color::ColorMode::Rgb, color::SampleType::U8, true};
  Surface s(rgba);
  const float red[4] = {1, 0, 0, 1};
  s.fill_rect({0, 0, 101, 51}, red);
  EXPECT_EQ(resize(s, Bicubic, std::nullopt, 0.5, 0.5).content_bounds(), (geom::Rect{0, 0, 51, 26}));
  // Nearest at 1 copies the content.
  const Surface same = resize(s, Nearest, std::nullopt, 1, 1);
  EXPECT_EQ(same.content_bounds(), s.content_bounds());
  EXPECT_EQ(same.rgba(50, 25), (raster::Rgba{1, 0, 0, 1}));
  // Without bounds the content fades to the transparent default at its edges; with the canvas as
  // bounds it is replicated there.
  const Surface faded = resize(s, Bilinear, std::nullopt, 2, 2);
  const Surface kept = resize(s, Bilinear, geom::Rect{0, 0, 101, 51}, 2, 2);
  EXPECT_LT(faded.rgba(0, 40)[3], 1.0f);
  EXPECT_EQ(kept.rgba(0, 40)[3], 1.0f);
  EXPECT_EQ(kept.rgba(0, 40)[0], 1.0f);  // colour is not darkened by the transparent neighbours
}

// An opaque layer comes out of every method, factor and depth exactly opaque over the canvas,
// whatever rounding the sums of its alpha took (1 − 2^-23 at 32 bits makes a file with an alpha
// channel); a layer a little transparent everywhere stays a little transparent.
TEST(Resample, OpaqueStaysOpaqueAndSoftAlphaStaysSoft) {
  using S = color::SampleType;
  const ResampleMethod methods[] = {Nearest,        Bilinear,         Bicubic, BicubicSmoother,
                                    BicubicSharper, BicubicAutomatic, Lanczos, PreserveDetails};
  const std::pair<double, double> factors[] = {{2, 2},       {1.5, 1.5}, {0.5, 0.5}, {0.37, 0.37},
                                               {0.13, 0.13}, {1.7, 0.6}, {1, 0.45}};
  // Of each depth: a soft alpha a level or two short of full, above anything rounding takes.
  const std::pair<S, float> depths[] = {
      {S::U8, 250.0f / 255.0f}, {S::U16, 65500.0f / 65535.0f}, {S::F32, 0.9999f}};
  const int w = 61, h = 47;
  const geom::Rect canvas{0, 0, w, h};
  for (const auto& [depth, soft] : depths) {
    const color::PixelFormat rgba{color::ColorMode::Rgb, depth, true};
    Surface opaque(rgba), translucent(rgba);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const float v = 0.5f + 0.45f * std::sin(x * 1.3f + y * 0.7f);
        opaque.write_pixel(x, y, std::vector<float>{v, 1 - v, v * v, 1});
        translucent.write_pixel(x, y, std::vector<float>{v, 1 - v, v * v, soft});
      }
    }
    for (const ResampleMethod m : methods) {
      for (const auto& [sx, sy] : factors) {
        SCOPED_TRACE(testing::Message()
                     << "depth " << int(depth) << " method " << int(m) << " x" << sx << " y" << sy);
        const Surface out = resize(opaque, m, canvas, sx, sy);
        const Surface soft_out = resize(translucent, m, canvas, sx, sy);
        const geom::Rect b = out.content_bounds();
        ASSERT_EQ(b, (geom::Rect{0, 0, static_cast<std::int32_t>(std::ceil(w * sx)),
                                 static_cast<std::int32_t>(std::ceil(h * sy))}));
        std::size_t short_of_one = 0, full = 0;
        for (int y = b.y0; y < b.y1; ++y) {
          for (int x = b.x0; x < b.x1; ++x) {
            short_of_one += out.rgba(x, y)[3] != 1.0f;
            full += !(soft_out.rgba(x, y)[3] < 1.0f);
          }
        }
        EXPECT_EQ(short_of_one, 0u);
        EXPECT_EQ(full, 0u);
        EXPECT_NEAR(soft_out.rgba(b.x1 / 2, b.y1 / 2)[3], soft, 1e-3);
      }
    }
  }
}

TEST(Resample, CropAndTranslateKeepSamples) {
  const Surface src = pattern(10, 10);
  const Surface cut = crop_surface(src, {2, 3, 5, 20});
  EXPECT_EQ(cut.content_bounds(), (geom::Rect{2, 3, 5, 10}));
  EXPECT_EQ(cut.read_region({2, 3, 5, 10}), src.read_region({2, 3, 5, 10}));
  EXPECT_TRUE(crop_surface(src, {20, 20, 30, 30}).content_bounds().is_empty());
  const Surface moved = translate_surface(src, 3, -2);
  EXPECT_EQ(moved.read_region({3, -2, 13, 8}), src.read_region({0, 0, 10, 10}));
}

// A canvas that shares one tile over its positions stays sharing it where the crop holds a tile
// whole; only the tiles the crop cuts are copied, with what lies past the cut back to the default.
TEST(Resample, CropSharesTheTilesItHoldsWhole) {
  const float grey = 0.75f;
  Surface s(GREY_F);
  s.fill_rect({0, 0, 1024, 1024}, std::span(&grey, 1));
  const Surface cut = crop_surface(s, {0, 0, 1000, 2000});
  EXPECT_EQ(cut.tiles().size(), 16u);
  EXPECT_EQ(cut.tiles().at({0, 3}), s.tiles().at({0, 0}));
  EXPECT_NE(cut.tiles().at({3, 0}), s.tiles().at({0, 0}));
  EXPECT_EQ(cut.content_bounds(), (geom::Rect{0, 0, 1000, 1024}));
  EXPECT_EQ(cut.read_region({990, 500, 1000, 501}), std::vector<float>(10, grey));
  EXPECT_EQ(cut.read_region({1000, 500, 1010, 501}), std::vector<float>(10, 0.0f));
}

}  // namespace
}  // namespace ostrel::algo::resample

// The distort kernels: where each sends a pixel (probed on a window whose samples are their own
// coordinates, which bilinear sampling reproduces exactly), the settings that move nothing, and the
// same pixels whatever the tile side or thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/filters/image.hpp"
#include "ostrel/base/parallel.hpp"
#include "support.hpp"

namespace ostrel::algo {
namespace {

using namespace filters;

// Channel 0 holds x / 1000 and channel 1 y / 1000 of the pixel centre, so a bilinear sample inside
// the window returns the sampled position.
image::Image coordinates(const geom::Rect& r) {
  image::Image w;
  w.rect = r;
  w.channels = 2;
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    for (std::int32_t x = r.x0; x < r.x1; ++x) {
      w.samples.push_back((float(x) + 0.5f) / 1000);
      w.samples.push_back((float(y) + 0.5f) / 1000);
    }
  }
  return w;
}

struct Probe {
  double x, y;
};

// Where the filter fetches output pixel (x, y) from, over the area (0, 0)–(200, 100).
Probe source_of(const FilterParams& p, std::int32_t x, std::int32_t y,
                const geom::Rect& area = {0, 0, 200, 100}) {
  const image::Image w = coordinates(area);
  const FilterContext context{area, 3, false};
  const std::vector<float> out = kernel(p, w, {x, y, x + 1, y + 1}, context);
  EXPECT_EQ(out.size(), 2u);
  if (out.size() != 2) return {0, 0};
  return {out[0] * 1000.0, out[1] * 1000.0};
}

TEST(DistortKernels, SendPixelsWhereTheirFormulasSay) {
  // Twirl: the centre turns by the full angle; (150.5, 50.5) is u = 0.5 from the centre of a 200 ×
  // 100 area, so it turns by half the angle about (100, 50), elliptically.
  {
    const Probe p = source_of(Twirl{90}, 150, 50);
    const double u = 0.505, v = 0.01;
    const double theta = std::numbers::pi / 2 * (1 - std::hypot(u, v));
    EXPECT_NEAR(p.x, 100 + 100 * (u * std::cos(theta) - v * std::sin(theta)), 1e-3);
    EXPECT_NEAR(p.y, 50 + 50 * (u * std::sin(theta) + v * std::cos(theta)), 1e-3);
    const Probe outside = source_of(Twirl{90}, 5, 5);
    EXPECT_NEAR(outside.x, 5.5, 1e-4);
    EXPECT_NEAR(outside.y, 5.5, 1e-4);
  }
  // Spherize at full strength sends normalised distance 0.5 to 2·asin(0.5)/π = 1/3, and at −100 to
  // sin(π/4).
  {
    const Probe plus =
        source_of(Spherize{100, SpherizeMode::HorizontalOnly}, 149, 50);  // centre 149.5: 0.495
    EXPECT_NEAR(plus.x, 100 + 100 * 2 * std::asin(0.495) / std::numbers::pi, 1e-3);
    EXPECT_NEAR(plus.y, 50.5, 1e-4);
    const Probe minus = source_of(Spherize{-100, SpherizeMode::VerticalOnly}, 20, 74);  // 74.5: 0.49
    EXPECT_NEAR(minus.y, 50 + 50 * std::sin(0.49 * std::numbers::pi / 2), 1e-3);
    EXPECT_NEAR(minus.x, 20.5, 1e-4);
  }
  // Ripple, medium, amount 100: at most 16 · 0.125 = 2 pixels, the horizontal shift following the row.
  {
    const Probe p = source_of(Ripple{100, RippleSize::Medium}, 50, 3);  // row centre 3.5
    EXPECT_NEAR(p.x, 50.5 + 2 * std::sin(2 * std::numbers::pi * 3.5 / 16), 1e-3);
    EXPECT_NEAR(p.y, 3.5 + 2 * std::sin(2 * std::numbers::pi * 50.5 / 16), 1e-3);
  }
  // Shear with one point (0.5, 1) moves every row by half the area's width (sampled with wrap).
  {
    const Probe p = source_of(Shear{{{0.5f, 1.0f}}, UndefinedAreas::Repeat}, 150, 40);
    EXPECT_NEAR(p.x, 50.5, 1e-3);
    // Two points closer than 1e-6 keep only the first.
    const Probe q = source_of(Shear{{{0.3f, 0.4f}, {0.3000001f, -1.0f}}, UndefinedAreas::Repeat}, 150, 40);
    EXPECT_NEAR(q.x, 150.5 - 0.4 * 100, 1e-3);
  }
  // ZigZag with ridges 0 is ridges 0.5.
  {
    const Probe a = source_of(ZigZag{60, 0, ZigZagStyle::AroundCenter}, 120, 60);
    const Probe b = source_of(ZigZag{60, 0.5f, ZigZagStyle::AroundCenter}, 120, 60);
    EXPECT_DOUBLE_EQ(a.x, b.x);
    EXPECT_DOUBLE_EQ(a.y, b.y);
    EXPECT_GT(std::abs(a.x - 120.5) + std::abs(a.y - 60.5), 0.01);
  }
  // Wave: 500 generators are 64; one generator with equal bounds shifts by its amplitude along its
  // wavelength.
  {
    const Wave many{500, 10, 120, 5, 35, WaveType::Sine, UndefinedAreas::Repeat, 7};
    Wave capped = many;
    capped.generators = 64;
    for (const auto& [x, y] : {std::pair{30, 20}, {150, 77}}) {
      const Probe a = source_of(many, x, y), b = source_of(capped, x, y);
      EXPECT_DOUBLE_EQ(a.x, b.x);
      EXPECT_DOUBLE_EQ(a.y, b.y);
    }
    const Wave one{1, 20, 20, 4, 4, WaveType::Square, UndefinedAreas::Repeat, 3};
    const Probe p = source_of(one, 100, 30), q = source_of(one, 100, 50);
    EXPECT_NEAR(std::abs(p.x - 100.5), 4, 1e-3);
    EXPECT_NEAR(p.x, q.x, 1e-3);  // one wavelength further down
  }
  // Displace: a one-channel map of 1 moves both ways by the horizontal and vertical scales.
  {
    auto map = std::make_shared<image::Image>();
    map->rect = {0, 0, 4, 4};
    map->channels = 1;
    map->samples.assign(16, 1.0f);
    const Probe p = source_of(Displace{10, -20, true, UndefinedAreas::Repeat, map}, 60, 40);
    EXPECT_NEAR(p.x, 60.5 + 12.8, 1e-3);
    EXPECT_NEAR(p.y, 40.5 - 25.6, 1e-3);
  }
  // Polar coordinates: the top row of rectangular-to-polar output fetches from the area's centre
  // column band, the bottom edge from its rim.
  {
    const Probe p = source_of(PolarCoordinates{PolarMode::PolarToRectangular}, 99, 0);
    EXPECT_NEAR(p.x, 100.5, 1e-3);  // radius 0 at row 0: the centre
    EXPECT_NEAR(p.y, 50.5, 1e-3);
  }
}

TEST(DistortKernels, SettingsThatMoveNothingCopyTheTile) {
  const geom::Rect area{0, 0, 120, 80};
  const image::Image w = test::make_window(area, 4, true);
  const FilterContext context{area, 3, false};
  const geom::Rect tile{7, 9, 101, 70};
  auto flat = std::make_shared<image::Image>();
  flat->rect = {0, 0, 3, 3};
  flat->channels = 3;
  flat->samples.assign(27, 0.5f);
  const FilterParams still[] = {
      Pinch{0},
      Ripple{0, RippleSize::Large},
      ZigZag{0, 5, ZigZagStyle::PondRipples},
      Shear{{}, UndefinedAreas::Wrap},
      Twirl{0},
      Spherize{0, SpherizeMode::Normal},
      Displace{10, 10, true, UndefinedAreas::Repeat, nullptr},
      Displace{50, 50, false, UndefinedAreas::Wrap, flat},
  };
  const std::vector<float> want = image::crop(w, tile);
  for (const FilterParams& p : still) {
    const std::vector<float> got = kernel(p, w, tile, context);
    EXPECT_LT(test::max_diff(got, want), 1e-6) << p.index();
  }
}

TEST(DistortKernels, SamePixelsForAnyTileSideAndThreadCount) {
  const geom::Rect canvas{0, 0, 300, 200};
  const raster::Surface s = test::make_surface(test::kRgba8, canvas, true);
  auto map = std::make_shared<image::Image>(test::make_window({0, 0, 37, 23}, 3, false));
  const FilterParams filters[] = {
      Twirl{200},
      Pinch{-70},
      Spherize{80, SpherizeMode::Normal},
      Wave{9, 10, 90, 3, 25, WaveType::Triangle, UndefinedAreas::Wrap, 11},
      Ripple{300, RippleSize::Small},
      PolarCoordinates{PolarMode::RectangularToPolar},
      PolarCoordinates{PolarMode::PolarToRectangular},
      Displace{40, -30, false, UndefinedAreas::Wrap, map},
      Shear{{{0.1f, -0.5f}, {0.5f, 0.3f}, {0.9f, 0.8f}}, UndefinedAreas::Repeat},
      ZigZag{50, 7, ZigZagStyle::PondRipples},
  };
  for (const FilterParams& p : filters) {
    std::vector<std::uint8_t> base;
    for (const auto& [threads, side] : {std::pair{8, 256}, {1, 256}, {4, 61}}) {
      base::WorkerLimit limit(threads);
      const auto r = apply_tiled(s, p, canvas, canvas, nullptr, side, canvas);
      ASSERT_TRUE(r) << p.index() << ": " << r.error().message();
      const auto bytes = r->to_interleaved(canvas);
      if (base.empty()) {
        base = bytes;
        EXPECT_NE(bytes, s.to_interleaved(canvas)) << p.index();
      } else {
        EXPECT_TRUE(bytes == base) << p.index() << " threads " << threads << " side " << side;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::algo

// The distort kernels: where each sends a pixel (probed on a window whose samples are their own
// coordinates, which bilinear sampling reproduces exactly), the settings that move nothing, and the
// same pixels whatever the tile side or thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/filters/distort_band.hpp"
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

// An opaque picture of `mode` in `sample` with its alpha, and its stored rows without the alpha.
struct Opaque {
  raster::Surface layer;
  std::vector<std::uint8_t> stored;
};

Opaque opaque_picture(color::ColorMode mode, color::SampleType sample, std::int32_t w, std::int32_t h) {
  const color::PixelFormat format{mode, sample, true};
  const std::size_t channels = format.channels(), colours = channels - 1;
  const std::size_t bps = sample == color::SampleType::U16 ? 2 : 1;
  const geom::Rect canvas{0, 0, w, h};
  Opaque out{raster::Surface(format), {}};
  std::vector<float> samples(canvas.area() * channels);
  std::uint32_t seed = 99;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Ramps broken by noise, and stretches of black and white, so that sums land on both ends.
    const std::size_t p = i / channels;
    const float ramp =
        static_cast<float>((p % static_cast<std::size_t>(w)) * 7 + p / static_cast<std::size_t>(w) * 3) /
        static_cast<float>(7 * w + 3 * h);
    const float v = (p / 53) % 5 == 0 ? static_cast<float>((p / 53) % 2)
                                      : 0.7f * ramp + 0.3f * static_cast<float>(seed >> 8) / 16777216.0f;
    samples[i] = i % channels == colours ? 1.0f : v;
  }
  out.layer.write_region(canvas, samples);
  const std::vector<std::uint8_t> all = out.layer.to_interleaved(canvas);
  for (std::size_t p = 0; p < all.size() / (channels * bps); ++p)
    out.stored.insert(out.stored.end(), all.begin() + static_cast<std::ptrdiff_t>(p * channels * bps),
                      all.begin() + static_cast<std::ptrdiff_t>((p * channels + colours) * bps));
  return out;
}

TEST(DistortBand, RowsMatchTheWholeLayer) {
  // Each distortion made straight on a picture's stored rows, a band at a time from the rows the
  // band says it reads and no others, gives the bytes of the whole layer filtered: 8 and 16 bits,
  // gray, colour and CMYK, pictures of one pixel and narrower than a tile, bands of any height, on
  // one worker and on eight; twirls and waves that reach the border, and settings that move nothing.
  struct Picture {
    color::ColorMode mode;
    color::SampleType sample;
    std::int32_t w, h;
  };
  const Picture pictures[] = {{color::ColorMode::Rgb, color::SampleType::U8, 300, 211},
                              {color::ColorMode::Grayscale, color::SampleType::U8, 37, 5},
                              {color::ColorMode::Rgb, color::SampleType::U16, 130, 61},
                              {color::ColorMode::Cmyk, color::SampleType::U8, 3, 40},
                              {color::ColorMode::Rgb, color::SampleType::U8, 1, 1}};
  const FilterParams filters[] = {
      Twirl{0},
      Twirl{50},
      Twirl{-120},
      Twirl{999},
      Pinch{100},
      Pinch{-100},
      Pinch{37},
      Spherize{80, SpherizeMode::Normal},
      Spherize{-100, SpherizeMode::Normal},
      Spherize{100, SpherizeMode::HorizontalOnly},
      Spherize{-60, SpherizeMode::VerticalOnly},
      Ripple{999, RippleSize::Large},
      Ripple{-300, RippleSize::Small},
      Wave{5, 10, 120, 5, 35, WaveType::Sine, UndefinedAreas::Repeat, 3},
      Wave{9, 10, 90, 3, 25, WaveType::Square, UndefinedAreas::Wrap, 11},
      PolarCoordinates{PolarMode::RectangularToPolar},
      PolarCoordinates{PolarMode::PolarToRectangular},
      ZigZag{100, 1, ZigZagStyle::PondRipples},
      ZigZag{-60, 7, ZigZagStyle::AroundCenter},
      ZigZag{100, 0, ZigZagStyle::OutFromCenter},
      Shear{{{0.1f, -0.5f}, {0.5f, 0.3f}, {0.9f, 0.8f}}, UndefinedAreas::Repeat},
      Shear{{{0.0f, 1.0f}, {1.0f, -1.0f}}, UndefinedAreas::Wrap},
  };
  for (const Picture& c : pictures) {
    const Opaque picture = opaque_picture(c.mode, c.sample, c.w, c.h);
    const geom::Rect canvas{0, 0, c.w, c.h};
    const std::size_t channels = picture.layer.format().channels(), colours = channels - 1;
    const std::size_t bps = c.sample == color::SampleType::U16 ? 2 : 1;
    const std::size_t row = static_cast<std::size_t>(c.w) * colours * bps;
    for (const FilterParams& p : filters) {
      SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << ", " << channels << " channels, " << bps
                                        << " bytes, filter " << p.index() << " " << to_json(p).dump());
      const auto whole = apply_in(picture.layer, p, canvas, canvas, nullptr, canvas);
      ASSERT_TRUE(whole);
      const std::vector<std::uint8_t> all = whole->to_interleaved(canvas);
      std::vector<std::uint8_t> want;
      for (std::size_t q = 0; q < all.size() / (channels * bps); ++q) {
        const auto at = all.begin() + static_cast<std::ptrdiff_t>(q * channels * bps);
        want.insert(want.end(), at, at + static_cast<std::ptrdiff_t>(colours * bps));
        ASSERT_TRUE(std::all_of(at + static_cast<std::ptrdiff_t>(colours * bps),
                                at + static_cast<std::ptrdiff_t>(channels * bps),
                                [](std::uint8_t b) { return b == 255; }));
      }
      const auto band =
          distort::DistortBand::make(p, static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h));
      ASSERT_TRUE(band);
      for (const std::size_t threads : {1u, 8u}) {
        base::WorkerLimit limit(threads);
        for (const std::int32_t step : {c.h, 1, 7, 100}) {
          std::vector<std::uint8_t> got;
          std::pair<std::uint32_t, std::uint32_t> before{0, 0};
          for (std::int32_t y0 = 0; y0 < c.h; y0 += step) {
            const std::int32_t y1 = std::min(c.h, y0 + step);
            const auto [first, last] =
                band->source_rows(static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(y1));
            ASSERT_LT(first, last);
            ASSERT_LE(last, static_cast<std::uint32_t>(c.h));
            // The window moves down the picture only.
            EXPECT_GE(first, before.first);
            EXPECT_GE(last, before.second);
            before = {first, last};
            algo::blur::OpaqueRows in;
            in.width = static_cast<std::uint32_t>(c.w);
            in.height = static_cast<std::uint32_t>(c.h);
            in.colours = static_cast<std::uint32_t>(colours);
            in.wide = bps == 2;
            in.bytes = std::span(picture.stored).subspan(first * row, (last - first) * row);
            in.first = first;
            std::vector<std::uint8_t> out(static_cast<std::size_t>(y1 - y0) * row);
            ASSERT_TRUE(band->rows(in, static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(y1), out))
                << "band at " << y0;
            got.insert(got.end(), out.begin(), out.end());
          }
          EXPECT_TRUE(got == want) << "bands of " << step << " on " << threads;
        }
      }
    }
  }
}

TEST(DistortBand, DeclinesWhatItCannotMakeExactly) {
  const Opaque picture = opaque_picture(color::ColorMode::Rgb, color::SampleType::U8, 64, 64);
  const std::size_t row = 64 * 3;
  // Transparent undefined areas would leave the Background less than opaque; other filters are not
  // distortions of this kind.
  EXPECT_FALSE(distort::DistortBand::make(
      Wave{5, 10, 120, 5, 35, WaveType::Sine, UndefinedAreas::Transparent, 3}, 64, 64));
  EXPECT_FALSE(distort::DistortBand::make(Shear{{{0.5f, 0.5f}}, UndefinedAreas::Transparent}, 64, 64));
  EXPECT_FALSE(distort::DistortBand::make(GaussianBlur{2}, 64, 64));
  EXPECT_FALSE(distort::DistortBand::make(Twirl{50}, 0, 64));
  // Polar Coordinates reads the whole picture for every band.
  const auto polar = distort::DistortBand::make(PolarCoordinates{PolarMode::RectangularToPolar}, 64, 64);
  ASSERT_TRUE(polar);
  EXPECT_EQ(polar->source_rows(0, 1), (std::pair<std::uint32_t, std::uint32_t>{0, 64}));
  // A band given fewer rows than it reads, a band past the picture, the wrong output size or a
  // picture of another size make nothing.
  const auto twirl = distort::DistortBand::make(Twirl{180}, 64, 64);
  ASSERT_TRUE(twirl);
  const auto [first, last] = twirl->source_rows(30, 34);
  EXPECT_LT(last - first, 64u);
  algo::blur::OpaqueRows in;
  in.width = in.height = 64;
  in.colours = 3;
  // The half turn at the middle reads far above and below the band's own rows.
  in.bytes = std::span(picture.stored).subspan(30 * row, 4 * row);
  in.first = 30;
  std::vector<std::uint8_t> out(4 * row);
  EXPECT_FALSE(twirl->rows(in, 30, 34, out));
  in.bytes = picture.stored;
  in.first = 0;
  EXPECT_TRUE(twirl->rows(in, 30, 34, out));
  EXPECT_FALSE(twirl->rows(in, 62, 66, out));
  std::vector<std::uint8_t> short_out(3 * row);
  EXPECT_FALSE(twirl->rows(in, 30, 34, short_out));
  in.width = 63;
  EXPECT_FALSE(twirl->rows(in, 30, 34, out));
}

}  // namespace
}  // namespace ostrel::algo

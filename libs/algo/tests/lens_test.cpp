// Lens Correction: the model's positions and gains, the generic lens table, the automatic zoom,
// and the renderer's edge modes, colour modes and sample types.
#include <gtest/gtest.h>

#include <cmath>

#include "filters/support.hpp"
#include "ostrel/algo/lens.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::lens {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using geom::Rect;

const Rect IMAGE{0, 0, 120, 80};

// The buffer takes its size from the format's channel count, so back() is alpha only for a format
// that has alpha; otherwise it is the last colour channel.
std::vector<float> pixel(const raster::Surface& s, std::int32_t x, std::int32_t y) {
  std::vector<float> out(s.format().channels());
  s.read_pixel(x, y, out);
  return out;
}

TEST(LensModel, DefaultsReproduceTheImage) {
  const LensMap map(LensParams{}, IMAGE);
  // The points are pixel centres, half a pixel in from the integer grid: near a corner, next to
  // the middle and near the right edge. With no fringe correction, red must equal green exactly,
  // not just nearly.
  for (const auto& [x, y] : {std::pair{0.5, 0.5}, {60.5, 40.5}, {119.5, 3.5}}) {
    const LensSample s = map.sample(x, y);
    ASSERT_TRUE(s.valid);
    EXPECT_NEAR(s.green.x, x, 1e-9);
    EXPECT_NEAR(s.green.y, y, 1e-9);
    EXPECT_EQ(s.red, s.green);
    EXPECT_DOUBLE_EQ(s.gain, 1);
  }
  for (const PixelFormat f : {test::kRgba8, PixelFormat{ColorMode::Grayscale, SampleType::U16, false}}) {
    // Opaque: a transparent pixel's colour is not carried over.
    const raster::Surface src =
        test::make_surface(PixelFormat{f.mode, f.sample, false}, IMAGE, true).convert(f);
    LensParams p;
    // Extension keeps the source's format. The transparency edge would add an alpha channel to an
    // opaque grey image, and the interleaved bytes could not match.
    p.edge = Edge::extension();
    const raster::Surface out = correct(src, IMAGE, p);
    EXPECT_TRUE(out.to_interleaved(IMAGE) == src.to_interleaved(IMAGE)) << f.debug_string();
  }
}

TEST(LensModel, VignetteHorizonAndProfiles) {
  LensParams p;
  p.vignette_amount = 100;
  p.vignette_midpoint = 50;
  const LensMap bright(p, IMAGE);
  // IMAGE has its centre at (60, 40) and a half diagonal of √(60² + 40²) ≈ 72.111, the length that
  // counts as radius 1. Full vignette there is 1.5 stops, a gain of about 2.83.
  EXPECT_NEAR(bright.sample(0, 0).gain, std::exp2(1.5), 1e-6);  // a corner: normalised radius 1
  // At radius 0.44 along the horizontal axis, a midpoint of 50 still leaves the gain at exactly 1,
  // so the middle of the image is untouched.
  EXPECT_DOUBLE_EQ(bright.sample(60 + 0.44 * 72.1110255, 40).gain, 1);
  p.vignette_amount = -100;
  EXPECT_NEAR(LensMap(p, IMAGE).sample(120, 80).gain, std::exp2(-1.5), 1e-6);

  LensParams tilt;
  tilt.horizontal = -100;  // d = 1 − u/2 reaches 0.05 beyond the right edge's reach
  const LensMap map(tilt, Rect{0, 0, 100, 100});
  EXPECT_TRUE(map.sample(50, 50).valid);
  // A tilt five times as strong leaves the middle of the right edge without a valid source
  // position. The sample has to report that instead of returning a mirrored or infinite point.
  EXPECT_FALSE(LensMap(LensParams{.horizontal = -500}, Rect{0, 0, 100, 100}).sample(100, 50).valid);

  LensParams falloff;
  falloff.profile = LensProfile{"strong", 0, 0, 0, 0, -5, 0, 0, 0, 0};
  // The profile's falloff is a divisor that stops at 0.05, so a coefficient of -5 gives a corner
  // gain of 20 and not a negative one.
  EXPECT_NEAR(LensMap(falloff, IMAGE).sample(0, 0).gain, 1 / 0.05, 1e-9);

  // Below 12 mm the coefficients stay those of 12 mm, while the name still shows the focal length
  // that was asked for.
  const LensProfile ten = generic_profile(10), twelve = generic_profile(12);
  EXPECT_EQ(ten.name, "Generic Lens (10 mm equivalent)");
  EXPECT_EQ(twelve.name, "Generic Lens (12 mm equivalent)");
  EXPECT_DOUBLE_EQ(ten.k1, twelve.k1);
  EXPECT_DOUBLE_EQ(twelve.k1, -0.16);
  EXPECT_DOUBLE_EQ(generic_profile(300).k1, 0.02);
  EXPECT_DOUBLE_EQ(generic_profile(300).a2, 0.01);
  // √(24 · 35) ≈ 28.98 mm is the midpoint in ln f, so k1 is the plain mean, -0.0425. Interpolation
  // in millimetres would have its midpoint at 29.5 and miss the 1e-12 tolerance.
  const LensProfile mid = generic_profile(std::sqrt(24.0 * 35.0));  // half way in ln f
  EXPECT_NEAR(mid.k1, (-0.06 - 0.025) / 2, 1e-12);
  EXPECT_EQ(generic_profile(50).name, "Generic Lens (50 mm equivalent)");
}

TEST(LensModel, AutoScaleFillsTheFrame) {
  LensParams wide;
  wide.profile = generic_profile(16);
  // The automatic zoom gives exactly 100 when the correction needs no enlargement.
  EXPECT_DOUBLE_EQ(auto_scale(wide, IMAGE), 100);
  LensParams tele;
  tele.profile = generic_profile(200);
  const double s = auto_scale(tele, IMAGE);
  EXPECT_GT(s, 100);
  LensParams check = tele;
  // Feeding the zoom back into the same parameters checks its purpose: the output's corner must
  // land inside the source, with half a pixel of slack.
  check.scale = s;
  const LensMap map(check, IMAGE);
  const LensSample corner = map.sample(0, 0);
  EXPECT_GE(corner.green.x, -0.5 - 1e-9);
  EXPECT_GE(corner.green.y, -0.5 - 1e-9);
  LensParams turned;
  turned.angle = 3;
  EXPECT_GT(auto_scale(turned, IMAGE), 100);
}

TEST(LensRender, EdgeModes) {
  // Shrunk to half size around the centre: a quarter of the output has no source under it.
  LensParams p;
  p.scale = 50;
  const raster::Surface opaque =
      test::make_surface(PixelFormat{ColorMode::Rgb, SampleType::U8, false}, IMAGE, true);
  p.edge = Edge::transparency();
  const raster::Surface clear = correct(opaque, IMAGE, p);
  EXPECT_TRUE(clear.format().alpha);
  // The centre of pixel (1, 1) is (1.5, 1.5), which at half size maps to 60 + (1.5 - 60) · 2 = -57
  // and 40 + (1.5 - 40) · 2 = -37, well outside the source. Pixel (60, 40) maps to (61, 41),
  // inside it.
  EXPECT_EQ(pixel(clear, 1, 1).back(), 0.0f);
  EXPECT_EQ(pixel(clear, 60, 40).back(), 1.0f);
  p.edge = Edge::fill({1, 1, 1, 1});
  const raster::Surface white = correct(opaque, IMAGE, p);
  EXPECT_FALSE(white.format().alpha);
  EXPECT_EQ(pixel(white, 1, 1), (std::vector<float>{1, 1, 1}));
  p.edge = Edge::extension();
  const raster::Surface extended = correct(opaque, IMAGE, p);
  // The position (-57, -37) is held at the nearest source pixel, which is (0, 0).
  EXPECT_EQ(pixel(extended, 1, 1), pixel(opaque, 0, 0));

  // The transparency border: alpha 0.5 where the green position lies on the source's edge.
  const auto half = [](const Rect& block, std::span<LensSample> out) {
    // The index restarts at 0 for each block and runs row by row, while x and y stay in image
    // coordinates.
    std::size_t i = 0;
    for (std::int32_t y = block.y0; y < block.y1; ++y) {
      for (std::int32_t x = block.x0; x < block.x1; ++x) {
        // The x position is a pixel's left boundary, not its centre. Pixel 0 therefore lies on the
        // source's edge and gets alpha 0.5, stored in 8 bits as 128; pixel 1 falls between two
        // source pixels and stays opaque.
        const geom::Point at{x + 0.5 - 0.5, y + 0.5};
        out[i++] = {true, at, at, at, 1};
      }
    }
  };
  const raster::Surface border = remap(opaque, IMAGE, IMAGE, Edge::transparency(), half);
  EXPECT_FLOAT_EQ(pixel(border, 0, 10).back(), 128.0f / 255.0f);
  EXPECT_EQ(pixel(border, 1, 10).back(), 1.0f);
}

TEST(LensRender, GainByColourModeAndSampleType) {
  LensParams p;
  p.edge = Edge::extension();
  p.vignette_amount = 100;
  p.vignette_midpoint = 50;
  const std::array<float, 4> mid{0.4f, 0.4f, 0.4f, 0.4f};
  const auto flat = [&](PixelFormat f, std::span<const float> v) {
    raster::Surface s(f);
    s.fill_rect(IMAGE, v);
    return s;
  };
  const PixelFormat cmyk{ColorMode::Cmyk, SampleType::F32, false};
  const raster::Surface ink = correct(flat(cmyk, mid), IMAGE, p);
  // CMYK values are ink, so brightening has to lower them.
  EXPECT_LT(pixel(ink, 0, 0)[0], 0.4f);
  const PixelFormat lab{ColorMode::Lab, SampleType::U16, false};
  const std::array<float, 3> lab_px{0.5f, 0.3f, 0.7f};
  const raster::Surface l = correct(flat(lab, lab_px), IMAGE, p);
  EXPECT_GT(pixel(l, 0, 0)[0], 0.5f);
  // Only lightness takes the gain; a and b stay put, within the rounding of 16-bit samples.
  EXPECT_NEAR(pixel(l, 0, 0)[1], 0.3f, 1e-4);
  EXPECT_NEAR(pixel(l, 0, 0)[2], 0.7f, 1e-4);
  const std::array<float, 3> grey{0.8f, 0.8f, 0.8f};
  const raster::Surface f32 = correct(flat({ColorMode::Rgb, SampleType::F32, false}, grey), IMAGE, p);
  // The same bright corner may pass 1 in float samples, but integer samples stop at 1.
  EXPECT_GT(pixel(f32, 0, 0)[0], 1.0f);
  const raster::Surface u8 = correct(flat({ColorMode::Rgb, SampleType::U8, false}, grey), IMAGE, p);
  EXPECT_EQ(pixel(u8, 0, 0)[0], 1.0f);
}

TEST(LensRender, FringesAndThreadCounts) {
  LensParams p;
  p.profile = generic_profile(18);
  p.red_cyan = 60;
  p.blue_yellow = -40;
  p.angle = 4;
  p.vertical = 20;
  const Rect big{0, 0, 400, 300};
  const raster::Surface src = test::make_surface(test::kRgba8, big, true);
  std::vector<std::uint8_t> base;
  // The 8-thread run comes first and sets the reference; the runs with 1 and 3 threads must match
  // it byte for byte.
  for (std::size_t threads : {8u, 1u, 3u}) {
    base::WorkerLimit limit(threads);
    const auto bytes = correct(src, big, p).to_interleaved(big);
    if (base.empty()) {
      base = bytes;
    } else {
      EXPECT_TRUE(bytes == base) << threads;
    }
  }
  // Red and blue come from their own places: the three channels differ from one green-only pass.
  LensParams same = p;
  // Only the two fringe settings differ from p, so any change in the bytes comes from them.
  same.red_cyan = same.blue_yellow = 0;
  EXPECT_FALSE(correct(src, big, same).to_interleaved(big) == base);
}

}  // namespace
}  // namespace ostrel::algo::lens

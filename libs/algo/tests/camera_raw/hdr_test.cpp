#include "ostrel/algo/hdr.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/algo/exif.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::hdr {
namespace {

// A smooth scene with blobs, as a radiance map.
float radiance(std::size_t x, std::size_t y) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  return 0.02f + 0.5f * (0.5f + 0.5f * std::sin(fx * 0.11f) * std::cos(fy * 0.07f)) + ((x / 16 + y / 16) % 3 == 0 ? 0.6f : 0);
}

std::vector<Rgba> exposure_of(std::size_t w, std::size_t h, float stops) {
  std::vector<Rgba> px(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const float r = radiance(x, y) * std::exp2(stops);
      px[y * w + x] = {photo_util::srgb_encode(std::min(r, 1.0f)), photo_util::srgb_encode(std::min(r * 0.8f, 1.0f)),
                       photo_util::srgb_encode(std::min(r * 0.6f, 1.0f)), 1};
    }
  }
  return px;
}

std::vector<float> grey(std::size_t w, std::size_t h, int dx, int dy) {
  std::vector<float> g(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const auto sx = static_cast<std::int64_t>(x) - dx, sy = static_cast<std::int64_t>(y) - dy;
      g[y * w + x] = radiance(static_cast<std::size_t>(std::clamp<std::int64_t>(sx, 0, 1000)),
                              static_cast<std::size_t>(std::clamp<std::int64_t>(sy, 0, 1000))) /
                     1.2f;
    }
  }
  return g;
}

TEST(HdrAlign, FindsTheShift) {
  const std::size_t w = 160, h = 120;
  const std::vector<float> ref = grey(w, h, 0, 0);
  EXPECT_EQ(mtb_offset(w, h, ref, ref, 5), std::make_pair(0, 0));
  // image(x, y) = reference(x − 3, y + 2)
  const std::vector<float> moved = grey(w, h, 3, -2);
  EXPECT_EQ(mtb_offset(w, h, ref, moved, 5), std::make_pair(-3, 2));
  EXPECT_EQ(mtb_offset(15, 40, ref, moved, 5), std::make_pair(0, 0));
  const auto [t, e] = bitmaps(std::vector<float>{0.1f, 0.5f, 0.52f, 0.9f});
  EXPECT_EQ(t, (std::vector<std::uint8_t>{0, 0, 0, 1}));
  EXPECT_EQ(e, (std::vector<std::uint8_t>{1, 1, 0, 1}));
}

TEST(HdrAlign, EstimatesExposureRatios) {
  const std::size_t w = 64, h = 48;
  const std::vector<Rgba> dark = exposure_of(w, h, -1), mid = exposure_of(w, h, 0), bright = exposure_of(w, h, 1);
  const std::span<const Rgba> images[] = {mid, dark, bright};
  const std::vector<double> e = estimate_exposures(images);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[1], 1.0);
  EXPECT_NEAR(e[0], 2.0, 0.15);
  EXPECT_NEAR(e[2], 4.0, 0.4);
  // Too dark to compare: the neighbour ratio falls back to 2; equal brightness keeps input order.
  const std::vector<Rgba> black(w * h, Rgba{0.01f, 0.01f, 0.01f, 1});
  const std::span<const Rgba> flat[] = {black, black, mid};
  const std::vector<double> f = estimate_exposures(flat);
  EXPECT_EQ(f[0], 1.0);
  EXPECT_EQ(f[1], 2.0);
  EXPECT_EQ(estimate_exposures({}), std::vector<double>{});
}

TEST(HdrMerge, RecoversRelativeRadiance) {
  const std::size_t w = 96, h = 72;
  const std::vector<Rgba> a = exposure_of(w, h, -2), b = exposure_of(w, h, 0), c = exposure_of(w, h, 2);
  const std::span<const Rgba> images[] = {a, b, c};
  MergeOptions options;
  options.exposures = {0.25, 1, 4};
  const Merged m = merge(w, h, images, options);
  ASSERT_EQ(m.image.size(), w * h);
  for (const auto& curve : m.curves) {
    ASSERT_EQ(curve.size(), 256u);
    EXPECT_NEAR(curve[128], 0.0, 0.05);
    for (std::size_t z = 1; z < 256; ++z) EXPECT_GT(curve[z], curve[z - 1]);
  }
  // Radiance ratios between pixels follow the scene's.
  const std::size_t p = 10 * w + 10, q = 40 * w + 70;
  EXPECT_NEAR(m.image[p][0] / m.image[q][0], radiance(10, 10) / radiance(70, 40), 0.15);
  EXPECT_GT(m.dynamic_range, 1.0);
  EXPECT_EQ(m.ghost_fraction, 0.0);

  // Same bytes for 1 and N threads, ghost pass included.
  options.remove_ghosts = true;
  const Merged many = merge(w, h, images, options);
  Merged one;
  {
    base::WorkerLimit limit(1);
    one = merge(w, h, images, options);
  }
  EXPECT_EQ(one.image, many.image);
  EXPECT_EQ(one.ghost_fraction, many.ghost_fraction);
}

TEST(HdrMerge, CurveFallbackAndClippedPixels) {
  // No flat sample: only anchor and smoothness rows, a singular system.
  const std::vector<double> ln = {0.0};
  const std::vector<std::vector<std::uint8_t>> none = {{}};
  const std::vector<double> g = response_curve(none, ln, 40);
  EXPECT_NEAR(g[128], 0.0, 1e-3);
  EXPECT_NEAR(g[255], 1.5331227708922206, 1e-6);
  // White in every image: the shortest exposure's estimate; black: the longest's.
  const std::vector<Rgba> white(32 * 32, Rgba{1, 1, 1, 1}), black(32 * 32, Rgba{0, 0, 0, 0.5f});
  const std::span<const Rgba> whites[] = {white, white};
  MergeOptions o;
  o.exposures = {1, 4};
  o.ghost_base = 2;  // out of range: ignored
  const Merged m = merge(32, 32, whites, o);
  EXPECT_EQ(m.reference, 1u);
  const std::span<const Rgba> blacks[] = {black, black};
  const Merged d = merge(32, 32, blacks, o);
  EXPECT_EQ(d.image[0][3], 0.5f);
  EXPECT_TRUE(std::isfinite(d.image[0][0]));
}

TEST(HdrToneMap, Methods) {
  std::vector<Rgba> px = {{0, 0, 0, 1}, {5, 5, 5, 1}, {0.2f, 0.1f, 0.05f, 1}};
  tone_map(px, 3, 1, HighlightCompression{});
  EXPECT_EQ(px[0], (Rgba{0, 0, 0, 1}));
  for (const Rgba& c : px) {
    for (std::size_t k = 0; k < 3; ++k) EXPECT_LE(c[k], 1.0f);
  }
  // A constant image equalises to luminance 1.
  std::vector<Rgba> flat(9, Rgba{0.3f, 0.3f, 0.3f, 1});
  tone_map(flat, 3, 3, EqualizeHistogram{});
  for (const Rgba& c : flat) EXPECT_NEAR(c[0], 1.0f, 1e-5f);
  std::vector<Rgba> g20 = {{0.2f, 0.4f, 0.6f, 1}}, g10 = g20;
  tone_map(g20, 1, 1, ExposureGamma{0, 20});
  tone_map(g10, 1, 1, ExposureGamma{0, 10});
  EXPECT_EQ(g20, g10);
  std::vector<Rgba> transparent(4, Rgba{0.5f, 0.5f, 0.5f, 0});
  tone_map(transparent, 2, 2, EqualizeHistogram{});
  for (const Rgba& c : transparent) EXPECT_EQ(c[0], 0.0f);
  std::vector<Rgba> local(64, Rgba{0.18f, 0.18f, 0.18f, 1});
  tone_map(local, 8, 8, tone::HdrToningParams{.radius = 7, .strength = 0.52f, .saturation = 0});
  for (const Rgba& c : local) EXPECT_TRUE(c[0] > 0 && c[0] <= 1);
}

// The global tone maps follow their formulas taken exactly (in double, with libm): the log-average
// over blocks of many pixels (values from 1e-7 to 1e5, some transparent), the curve near its knee
// and at both ends, on any number of threads.
TEST(HdrToneMap, GlobalMethodsFollowTheExactFormulas) {
  constexpr std::size_t W = 300, H = 300;
  std::vector<Rgba> radiance(W * H);
  for (std::size_t p = 0; p < radiance.size(); ++p) {
    const double t = static_cast<double>(p % 4099) / 4098.0;
    const auto v = static_cast<float>(std::pow(10.0, -7.0 + 12.0 * t));
    radiance[p] = {v, 0.5f * v, p % 7 == 0 ? 0.0f : 0.25f * v, p % 13 == 0 ? 0.0f : 1.0f};
  }
  const auto encode = [](double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
  };
  double sum = 0;
  std::size_t count = 0;
  for (const Rgba& c : radiance) {
    if (!(c[3] > 0)) continue;
    sum += std::log(std::max<double>(photo_util::luma709(c[0], c[1], c[2]), 0.000001));
    ++count;
  }
  const double k = 0.18 / std::exp(sum / static_cast<double>(count));
  for (const std::size_t threads : {1u, 4u}) {
    base::WorkerLimit limit(threads);
    std::vector<Rgba> compressed = radiance;
    tone_map(compressed, W, H, HighlightCompression{});
    std::vector<Rgba> ramp(4099);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
      const float v = static_cast<float>(i) / 4000.0f - 0.01f;  // -0.01 .. 1.01, the knee at 0.0031308 among them
      ramp[i] = {v, v * v, 0.0031308f, 1};
    }
    std::vector<Rgba> encoded = ramp;
    tone_map(encoded, ramp.size(), 1, ExposureGamma{0, 1});
    for (std::size_t p = 0; p < radiance.size(); ++p) {
      const Rgba& c = radiance[p];
      const double L = photo_util::luma709(c[0], c[1], c[2]) * k;
      const double s = L > 0.000000001 ? k / (1 + L) : 0;
      for (std::size_t i = 0; i < 3; ++i) ASSERT_NEAR(compressed[p][i], encode(c[i] * s), 2e-6) << p << " " << i;
      ASSERT_EQ(compressed[p][3], c[3]);
    }
    for (std::size_t p = 0; p < ramp.size(); ++p)
      for (std::size_t i = 0; i < 3; ++i) ASSERT_NEAR(encoded[p][i], encode(ramp[p][i]), 1e-6) << p << " " << i;
  }
}

}  // namespace
}  // namespace ostrel::algo::hdr

namespace ostrel::algo::exif {
namespace {

// A little-endian block: IFD0 with Make (padded), Model (blank), ISO as SHORT and an Exif pointer;
// the Exif IFD with ExposureTime, FNumber of denominator 0, a 35 mm focal length of 0 and the ISO
// again, and a pointer back to IFD0.
std::vector<std::uint8_t> block() {
  std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto u16 = [&](std::uint16_t v) { b.push_back(v & 0xFF); b.push_back(v >> 8); };
  const auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF); };
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    u16(tag); u16(type); u32(count); u32(value);
  };
  // IFD0 at 8: 4 entries → ends at 8 + 2 + 48 + 4 = 62; Make text at 62 (8 bytes), Exif IFD at 70.
  u16(4);
  entry(271, 2, 8, 62);
  entry(272, 2, 4, 0x20202020);
  entry(34855, 3, 1, 100);
  entry(34665, 4, 1, 70);
  u32(0);
  for (char c : std::string("Canon\0\0\0", 8)) b.push_back(static_cast<std::uint8_t>(c));
  // Exif IFD at 70: 5 entries → ends at 70 + 2 + 60 + 4 = 136; rationals at 136 and 144.
  u16(5);
  entry(33434, 5, 1, 136);
  entry(33437, 5, 1, 144);
  entry(41989, 3, 1, 0);
  entry(34855, 3, 1, 200);
  entry(34665, 4, 1, 8);
  u32(0);
  u32(1); u32(250);
  u32(28); u32(0);
  return b;
}

TEST(Exif, ReadsTheCameraFacts) {
  const std::vector<std::uint8_t> b = block();
  const CameraInfo info = read(b);
  EXPECT_EQ(info.make, "Canon");
  EXPECT_EQ(info.model, std::nullopt);
  EXPECT_DOUBLE_EQ(*info.exposure_time, 0.004);
  EXPECT_EQ(info.f_number, std::nullopt);
  EXPECT_EQ(info.focal_35mm, std::nullopt);
  EXPECT_EQ(info.iso, 200.0);  // the Exif IFD is read after IFD0
  // Without the prefix it reads the same; five bytes or a foreign header read nothing.
  EXPECT_EQ(read(std::span(b).subspan(6)), info);
  EXPECT_EQ(read(std::span(b).first(5)), CameraInfo{});
  std::vector<std::uint8_t> foreign = b;
  foreign[6] = 'X';
  EXPECT_EQ(read(foreign), CameraInfo{});
  // Every truncation reads without going past the data.
  for (std::size_t n = 0; n < b.size(); ++n) (void)read(std::span(b).first(n));
}

}  // namespace
}  // namespace ostrel::algo::exif

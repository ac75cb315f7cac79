// The warp's and Image Size's bytes pinned by hashes of the results the code gave before their
// fast paths: a textured picture with soft alpha turned, sheared, shrunk and resized, each through
// 1 and 4 workers. A changed hash means changed pixels, not a changed test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>

#include "ostrel/algo/resample.hpp"
#include "ostrel/algo/transform.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::transform {
namespace {

using raster::Surface;

// A picture whose every pixel differs from its neighbours, with a soft transparent band, so that
// each tap, weight and the unpremultiply show in the result.
Surface textured(color::PixelFormat format, std::int32_t w, std::int32_t h) {
  Surface s(format);
  std::vector<float> px(format.channels());
  std::uint32_t state = 12345;
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      for (std::size_t c = 0; c < px.size(); ++c)
        px[c] = static_cast<float>((state >> (8 + 3 * c)) & 255) / 255.0f * 0.5f +
                static_cast<float>((x * (c + 1) + y * 3) % 97) / 194.0f;
      if (format.alpha) px.back() = y > h / 3 && y < h / 2 ? static_cast<float>(x % 61) / 60.0f : 1.0f;
      s.write_pixel(x, y, px);
    }
  }
  return s;
}

std::uint64_t hash_of(const Surface& s) {
  const geom::Rect b = s.content_bounds();
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  for (std::int32_t v : {b.x0, b.y0, b.x1, b.y1}) mix(static_cast<std::uint32_t>(v));
  if (b.is_empty()) return h;
  for (std::uint8_t v : s.to_interleaved(b)) mix(v);
  return h;
}

Homography rotation(double degrees, double w, double h) {
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  // Moved so that the turned picture starts near the origin, off the tile grid.
  return Homography{{c, -s, h * std::abs(s) + 0.3, s, c, w * std::max(-s, 0.0) + 0.6, 0, 0, 1}};
}

struct WarpCase {
  const char* name;
  color::PixelFormat format;
  Homography map;
  Interp interp;
  std::uint64_t hash;
};

TEST(WarpGolden, AffineAndProjectiveResultsStayTheSame) {
  const color::PixelFormat rgb8{color::ColorMode::Rgb, color::SampleType::U8, false};
  const color::PixelFormat rgba16{color::ColorMode::Rgb, color::SampleType::U16, true};
  const color::PixelFormat grayf{color::ColorMode::Grayscale, color::SampleType::F32, true};
  const std::int32_t W = 600, H = 420;
  const WarpCase cases[] = {
      {"rgb8 15deg bicubic", rgb8, rotation(15, W, H), Interp::Bicubic, 0xea5391963a21e5bb},
      // Large enough for tiles whose every tap lies inside the picture.
      {"large rgb8 15deg bicubic", rgb8, rotation(15, 2 * W, 2 * H), Interp::Bicubic, 0xf4745df3bed58208},
      {"large rgba16 -50deg bilinear", rgba16, rotation(-50, 2 * W, 2 * H), Interp::Bilinear,
       0xa7d469df170973f8},
      // Tiles inside and across the edges with the soft alpha band, whose columns of no alpha at
      // all the bicubic taps read too.
      {"large rgba16 20deg bicubic", rgba16, rotation(20, 2 * W, 2 * H), Interp::Bicubic, 0xcc828ff24a3a2a1a},
      {"rgb8 -37deg bilinear", rgb8, rotation(-37, W, H), Interp::Bilinear, 0x66edb7e32096c53d},
      {"rgb8 200deg nearest", rgb8, rotation(200, W, H), Interp::Nearest, 0x58d63694d2a93c9d},
      {"rgba16 shear bicubic", rgba16, Homography{{1.1, 0.35, 7.25, -0.2, 0.9, 40.5, 0, 0, 1}},
       Interp::Bicubic, 0x79a156c83778f916},
      {"grayf 9deg bicubic", grayf, rotation(9, W, H), Interp::Bicubic, 0x67e0e73ab0dd1a4f},
      {"rgb8 shrink and turn", rgb8, Homography{{0.45, -0.2, 100, 0.2, 0.45, 3, 0, 0, 1}}, Interp::Bicubic,
       0x67a1f444f0905757},
      {"rgb8 enlarge and turn", rgb8, Homography{{1.7, -0.4, 0.5, 0.4, 1.7, -0.25, 0, 0, 1}}, Interp::Bicubic,
       0xd847963ab8350987},
      {"rgb8 perspective", rgb8, Homography{{1, 0.1, 5, 0.05, 1.1, 3, 0.0004, -0.0002, 1}}, Interp::Bicubic,
       0x8df0dc052d63c6af},
  };
  const Surface sources[3] = {textured(rgb8, W, H), textured(rgba16, W, H), textured(grayf, W, H)};
  const Surface large[2] = {textured(rgb8, 2 * W, 2 * H), textured(rgba16, 2 * W, 2 * H)};
  for (const WarpCase& c : cases) {
    const bool big = std::string_view(c.name).starts_with("large");
    const Surface& src = big                  ? large[c.format == rgb8 ? 0 : 1]
                         : c.format == rgb8   ? sources[0]
                         : c.format == rgba16 ? sources[1]
                                              : sources[2];
    std::uint64_t got[2];
    for (int k = 0; k < 2; ++k) {
      base::WorkerLimit limit(k == 0 ? 1 : 4);
      auto out = warp(src, {0, 0, big ? 2 * W : W, big ? 2 * H : H}, c.map, c.interp, std::nullopt);
      ASSERT_TRUE(out) << c.name;
      got[k] = hash_of(*out);
    }
    EXPECT_EQ(got[0], got[1]) << c.name << ": one worker and four differ";
    EXPECT_EQ(got[0], c.hash) << c.name << " 0x" << std::hex << got[0];
  }
}

struct ResizeCase {
  resample::ResampleMethod method;
  double scale;
  std::uint64_t hash[2];  // without alpha, with alpha
};

TEST(WarpGolden, ImageSizeResultsStayTheSame) {
  const color::PixelFormat rgb8{color::ColorMode::Rgb, color::SampleType::U8, false};
  const color::PixelFormat rgba8{color::ColorMode::Rgb, color::SampleType::U8, true};
  using namespace resample;
  const ResizeCase cases[] = {
      {Nearest, 0.5, {0x64e67cde2a8992c7, 0xff13e26f46f8c156}},
      {Bilinear, 0.5, {0x5d5e89f8dbdea7a2, 0x4eb3336d0a3ac467}},
      {Bicubic, 0.5, {0x91105128a03c47d3, 0x857a50f8c1e491cb}},
      {Bicubic, 2.0, {0x2e387ba5b87119b4, 0xf00df3f4ffe7180f}},
      {BicubicSmoother, 2.0, {0x839b626de449a4f8, 0xc0e335f1936a2a65}},
      {BicubicSharper, 0.5, {0x57aa05d4b393e4ba, 0x44e02c3b6347b34b}},
      {BicubicAutomatic, 0.5, {0x57aa05d4b393e4ba, 0x44e02c3b6347b34b}},
      {BicubicAutomatic, 2.0, {0x839b626de449a4f8, 0xc0e335f1936a2a65}},
      {Lanczos, 0.5, {0x1997fe9dd65f9b0d, 0x955800ad350804c9}},
      {Lanczos, 2.0, {0x2c840a6906dbf35a, 0x21ca6bf7334b9471}},
      {PreserveDetails, 2.0, {0xc551caa20680e669, 0x9f18fe38e1e24b23}},
      {Bicubic, 0.2, {0x3403251ab1678c8, 0x86e8bc266177d853}},
  };
  const Surface sources[2] = {textured(rgb8, 530, 300), textured(rgba8, 530, 300)};
  for (int f = 0; f < 2; ++f) {
    for (const ResizeCase& c : cases) {
      std::uint64_t got[2];
      for (int k = 0; k < 2; ++k) {
        base::WorkerLimit limit(k == 0 ? 1 : 4);
        got[k] = hash_of(resize(sources[f], c.method, std::nullopt, c.scale, c.scale));
      }
      EXPECT_EQ(got[0], got[1]) << static_cast<int>(c.method) << " x" << c.scale;
      EXPECT_EQ(got[0], c.hash[f]) << f << " " << static_cast<int>(c.method) << " x" << c.scale << " 0x"
                                   << std::hex << got[0];
    }
  }
}

}  // namespace
}  // namespace ostrel::algo::transform

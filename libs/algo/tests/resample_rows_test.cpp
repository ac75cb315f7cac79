#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/algo/resample.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::resample {
namespace {

using raster::Surface;

struct Picture {
  std::uint32_t width, height, colours;
  bool wide;
  std::vector<std::uint8_t> bytes;  // stored samples without alpha
};

// Noise over smooth ramps: the sums of every tap show, and samples near both ends are clamped.
Picture picture(std::uint32_t w, std::uint32_t h, std::uint32_t colours, bool wide, std::uint32_t seed) {
  Picture p{w, h, colours, wide, {}};
  std::mt19937 rng(seed);
  const std::size_t bps = wide ? 2 : 1;
  p.bytes.resize(std::size_t{w} * h * colours * bps);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (std::uint32_t c = 0; c < colours; ++c) {
        const double ramp = (x * (c + 1) + y * 3.0) / (w + h) * 0.8 + 0.1;
        const double v =
            std::clamp(ramp + (static_cast<double>(rng() % 1000) / 1000.0 - 0.5) * 0.5, 0.0, 1.0);
        const std::size_t at = ((std::size_t{y} * w + x) * colours + c) * bps;
        if (wide) {
          const auto q = static_cast<std::uint16_t>(v * 65535);
          p.bytes[at] = static_cast<std::uint8_t>(q), p.bytes[at + 1] = static_cast<std::uint8_t>(q >> 8);
        } else {
          p.bytes[at] = static_cast<std::uint8_t>(v * 255);
        }
      }
    }
  }
  return p;
}

color::PixelFormat format_of(std::uint32_t colours, bool wide) {
  const color::ColorMode mode = colours == 1   ? color::ColorMode::Grayscale
                                : colours == 3 ? color::ColorMode::Rgb
                                               : color::ColorMode::Cmyk;
  return {mode, wide ? color::SampleType::U16 : color::SampleType::U8, true};
}

// What Image Size makes of the picture as an opaque layer over its canvas, its samples without alpha.
std::vector<std::uint8_t> layer_resize(const Picture& p, std::uint32_t nw, std::uint32_t nh,
                                       ResampleMethod method) {
  const std::size_t bps = p.wide ? 2 : 1, with = (p.colours + 1) * bps, without = p.colours * bps;
  std::vector<std::uint8_t> rgba(std::size_t{p.width} * p.height * with, 0xff);
  for (std::size_t i = 0; i < std::size_t{p.width} * p.height; ++i)
    std::memcpy(rgba.data() + i * with, p.bytes.data() + i * without, without);
  const geom::Rect canvas = geom::Rect::from_size(p.width, p.height);
  const Surface layer = Surface::from_interleaved(format_of(p.colours, p.wide), canvas, rgba);
  const Surface done = resize(layer, method, canvas, nw / double(p.width), nh / double(p.height));
  const std::vector<std::uint8_t> out = done.to_interleaved(geom::Rect::from_size(nw, nh));
  std::vector<std::uint8_t> samples(std::size_t{nw} * nh * without);
  for (std::size_t i = 0; i < std::size_t{nw} * nh; ++i) {
    std::memcpy(samples.data() + i * without, out.data() + i * with, without);
    for (std::size_t b = 0; b < bps; ++b) EXPECT_EQ(out[i * with + without + b], 0xff) << "pixel " << i;
  }
  return samples;
}

// The rows made band by band, each band given only the source rows it reads (or the whole picture).
std::vector<std::uint8_t> band_resize(const Picture& p, const OpaqueResize& r, std::uint32_t band,
                                      bool window) {
  const std::size_t bps = p.wide ? 2 : 1, in_row = std::size_t{p.width} * p.colours * bps,
                    out_row = std::size_t{r.width()} * p.colours * bps;
  std::vector<std::uint8_t> out(out_row * r.height());
  for (std::uint32_t y = 0; y < r.height();) {
    const std::uint32_t y1 = std::min(r.height(), y + band + (y / band) % 3);
    algo::blur::OpaqueRows in;
    in.width = p.width, in.height = p.height, in.colours = p.colours, in.wide = p.wide;
    if (window) {
      const auto [s0, s1] = r.source_rows(y, y1);
      EXPECT_LT(s0, s1);
      EXPECT_LE(s1, p.height);
      in.bytes = std::span(p.bytes).subspan(s0 * in_row, (s1 - s0) * in_row);
      in.first = s0;
    } else {
      in.bytes = p.bytes;
    }
    EXPECT_TRUE(r.rows(in, y, y1, std::span(out).subspan(y * out_row, (y1 - y) * out_row)));
    y = y1;
  }
  return out;
}

struct Case {
  std::uint32_t w, h, nw, nh;
  ResampleMethod method;
  std::uint32_t colours;
  bool wide;
};

TEST(OpaqueResize, BandsGiveTheLayerResizeSamples) {
  const Case cases[] = {
      {61, 47, 30, 23, Bicubic, 3, false},           // both ways down, odd sizes
      {61, 47, 122, 94, Bicubic, 3, false},          // both ways up
      {61, 47, 122, 94, Bicubic, 3, true},           //   16-bit
      {40, 300, 9, 70, Bicubic, 3, false},           // below a quarter: boxes first; across tile rows
      {50, 40, 70, 25, BicubicAutomatic, 3, false},  // up one way, down the other
      {50, 40, 31, 71, BicubicAutomatic, 4, true},
      {33, 20, 15, 20, Bilinear, 3, false},  // one axis only
      {20, 33, 20, 50, Bicubic, 1, false},
      {20, 33, 20, 17, BicubicSharper, 4, false},
      {37, 29, 80, 13, Nearest, 3, false},
      {37, 290, 11, 601, Nearest, 1, true},
      {64, 48, 20, 15, Bilinear, 3, false},  // below a half: boxes
      {64, 48, 99, 70, Bilinear, 4, true},
      {45, 35, 90, 61, Lanczos, 3, false},
      {45, 35, 20, 16, Lanczos, 1, true},
      {45, 35, 60, 31, BicubicSmoother, 3, true},
      {130, 300, 260, 599, BicubicSmoother, 3, false},
      {45, 35, 30, 16, PreserveDetails, 3, false},  // reducing: the sharper cubic
      {45, 35, 45, 35, Bicubic, 3, false},          // the same size: the samples as they are
      {500, 40, 1042, 84, Bicubic, 1, false},       // taps of zero weight at their ends, across strips
      {1, 1, 5, 3, Bicubic, 3, false},              // one pixel, and down to one
      {7, 5, 1, 1, Bicubic, 3, true},
      {3, 300, 1, 2, Lanczos, 4, false},
      {300, 2, 1, 5, Bilinear, 1, false},
  };
  for (std::size_t workers : {std::size_t{1}, std::size_t{0}}) {
    std::optional<base::WorkerLimit> limit;
    if (workers) limit.emplace(workers);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh << " method " << int(c.method)
                   << " colours " << c.colours << (c.wide ? " 16-bit" : "") << " workers " << workers);
      const Picture p = picture(c.w, c.h, c.colours, c.wide, c.w * 7 + c.nh);
      const auto r = OpaqueResize::make(c.w, c.h, c.nw, c.nh, c.method);
      ASSERT_TRUE(r);
      const std::vector<std::uint8_t> expected = layer_resize(p, c.nw, c.nh, c.method);
      EXPECT_EQ(band_resize(p, *r, 7, true), expected);
      EXPECT_EQ(band_resize(p, *r, 64, false), expected);
    }
  }
}

// A picture wide enough that a band's rows do not fit the window at once: the window slides within
// a band as well as from band to band.
TEST(OpaqueResize, WideRowsSlideTheWindow) {
  for (const Case& c :
       {Case{12000, 180, 6000, 90, Bicubic, 3, true}, Case{6000, 100, 12000, 200, Bilinear, 3, true}}) {
    const Picture p = picture(c.w, c.h, c.colours, c.wide, 5);
    const auto r = OpaqueResize::make(c.w, c.h, c.nw, c.nh, c.method);
    ASSERT_TRUE(r);
    EXPECT_EQ(band_resize(p, *r, 200, true), layer_resize(p, c.nw, c.nh, c.method));
  }
}

TEST(OpaqueResize, RefusesWhatItCannotMake) {
  // Preserve Details sharpens the whole enlarged picture.
  EXPECT_FALSE(OpaqueResize::make(40, 30, 80, 60, PreserveDetails));
  EXPECT_TRUE(OpaqueResize::make(40, 30, 20, 15, PreserveDetails));
  EXPECT_FALSE(OpaqueResize::make(0, 30, 20, 15, Bicubic));

  const auto r = OpaqueResize::make(40, 30, 20, 15, Bicubic);
  ASSERT_TRUE(r);
  const Picture p = picture(40, 30, 3, false, 1);
  std::vector<std::uint8_t> out(20 * 3 * 5, 0x5a);
  algo::blur::OpaqueRows in;
  in.width = 40, in.height = 30, in.colours = 3;
  const auto [s0, s1] = r->source_rows(5, 10);
  // Rows the band reads that are not given; another picture's size; a band past the end.
  in.bytes = std::span(p.bytes).subspan((s0 + 1) * 120, (s1 - s0 - 1) * 120);
  in.first = s0 + 1;
  EXPECT_FALSE(r->rows(in, 5, 10, out));
  in.bytes = p.bytes, in.first = 0, in.width = 41;
  EXPECT_FALSE(r->rows(in, 5, 10, out));
  in.width = 40;
  EXPECT_FALSE(r->rows(in, 12, 17, out));
  EXPECT_EQ(std::count(out.begin(), out.end(), 0x5a), static_cast<std::ptrdiff_t>(out.size()));
  EXPECT_TRUE(r->rows(in, 5, 10, out));
}

}  // namespace
}  // namespace ostrel::algo::resample

/*
 * Checks the conversions between a format's samples and RGBA in two layers. The PixelRgba tests
 * pin to_rgba, from_rgba and convert_pixel for one pixel at a time, against literals and the
 * color::convert functions. The SurfaceRgba tests use Surface::rgba as the reference for the bulk
 * readers read_rgba_into, read_rgba8_into and read_rgba_run, over stored tiles, absent tiles and
 * the default pixel; random_surface supplies their input. Special readers may take shortcuts, but
 * their results have to match the pixel rule bit for bit.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "ostrel/color/convert.hpp"
#include "ostrel/raster/encode.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/raster/surface.hpp"
#include "test_support.hpp"

namespace ostrel::raster {
namespace {

using namespace testing;

const float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

// A grey mode repeats its one sample in R, G and B, and a format without alpha reads as alpha 1.
// Values such as 2.0 and -0.5 pass through in both directions even for 8-bit formats, because
// limiting to 0..1 belongs to encoding, not to this step.
TEST(PixelRgba, GreyAndRgbClassesMapDirectly) {
  EXPECT_EQ(to_rgba({ColorMode::Grayscale, SampleType::U8, true}, Floats{0.5f, 0.25f}),
            (Rgba{0.5f, 0.5f, 0.5f, 0.25f}));
  EXPECT_EQ(to_rgba({ColorMode::Duotone, SampleType::U16, false}, Floats{0.5f}),
            (Rgba{0.5f, 0.5f, 0.5f, 1.0f}));
  EXPECT_EQ(to_rgba({ColorMode::Multichannel, SampleType::F32, false}, Floats{2.0f, -1.0f, 0.5f}),
            (Rgba{2.0f, -1.0f, 0.5f, 1.0f}));
  // Pure red leaves just the red weight of the grey sum: 0.299 * 1 + 0.587 * 0 + 0.114 * 0.
  EXPECT_EQ(from_rgba({ColorMode::Bitmap, SampleType::U8, false}, {1, 0, 0, 1}), (Floats{0.299f}));
  EXPECT_EQ(from_rgba(RGBA8, {2.0f, -0.5f, 0.25f, 0.75f}), (Floats{2.0f, -0.5f, 0.25f, 0.75f}));
  EXPECT_EQ(from_rgba(RGB8, {2.0f, -0.5f, 0.25f, 0.75f}), (Floats{2.0f, -0.5f, 0.25f}));
  EXPECT_EQ(panic_message([] {
              (void)to_rgba(RGBA8, Floats{1, 1, 1});
            }),
            "index out of bounds: the len is 3 but the index is 3");
}

TEST(PixelRgba, LabSamplesAreScaledAroundTheColourFormulas) {
  const PixelFormat lab{ColorMode::Lab, SampleType::U16, false};
  // Lab samples are fractions: L is the sample times 100, and a and b are the sample times 255
  // minus 128. So 0.5 means L = 50 and 128 / 255 means a = b = 0, a neutral grey.
  const Rgba grey = to_rgba(lab, Floats{0.5f, 128.0f / 255.0f, 128.0f / 255.0f});
  EXPECT_EQ(grey, to_rgba(lab, Floats{0.5f, 128.0f / 255.0f, 128.0f / 255.0f}));
  EXPECT_NEAR(grey[0], grey[1], 1e-4);
  EXPECT_NEAR(grey[1], grey[2], 1e-4);
  EXPECT_EQ(grey[3], 1.0f);
  const auto expected = color::convert::lab_to_srgb(50.0f, 0.0f, 0.0f);
  EXPECT_EQ((std::array{grey[0], grey[1], grey[2]}), expected);

  const Rgba colour{0.8f, 0.3f, 0.1f, 0.5f};
  const Floats samples = from_rgba({ColorMode::Lab, SampleType::F32, true}, colour);
  ASSERT_EQ(samples.size(), 4u);
  const auto l = color::convert::srgb_to_lab(0.8f, 0.3f, 0.1f);
  // The inverse scaling is compared exactly, so it has to use these same float operations. The
  // round trip below runs through both colour formulas and gets a tolerance instead.
  EXPECT_EQ(samples[0], l[0] / 100.0f);
  EXPECT_EQ(samples[1], (l[1] + 128.0f) / 255.0f);
  const Rgba back = to_rgba({ColorMode::Lab, SampleType::F32, true}, samples);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[i], colour[i], 1e-3) << i;
}

TEST(PixelRgba, CmykGoesThroughTheColourConversions) {
  const PixelFormat cmyk{ColorMode::Cmyk, SampleType::U8, true};
  const auto rgb = color::convert::cmyk_to_rgb(0.1f, 0.2f, 0.3f, 0.4f);
  EXPECT_EQ(to_rgba(cmyk, Floats{0.1f, 0.2f, 0.3f, 0.4f, 0.6f}), (Rgba{rgb[0], rgb[1], rgb[2], 0.6f}));
  const auto inks = color::convert::rgb_to_cmyk(0.2f, 0.4f, 0.6f);
  EXPECT_EQ(from_rgba(cmyk, {0.2f, 0.4f, 0.6f, 1.0f}), (Floats{inks[0], inks[1], inks[2], inks[3], 1.0f}));
  float out[5] = {9, 9, 9, 9, 9};
  // The return value counts the samples written. The array has room for five, and the 9 left in
  // the last place proves that a format without alpha writes none.
  EXPECT_EQ(from_rgba_into({ColorMode::Cmyk, SampleType::U8, false}, {0.2f, 0.4f, 0.6f, 1.0f}, out), 4u);
  EXPECT_EQ(out[4], 9.0f);
  float small[3];
  // RGBA8 needs four floats and gets three, which has to panic rather than write past the array.
  EXPECT_NE(panic_message([&] { from_rgba_into(RGBA8, {0, 0, 0, 0}, small); }), "");
}

TEST(PixelRgba, ConvertPixelKeepsSameModeSamplesAndHandlesAlpha) {
  struct Case {
    PixelFormat from, to;
    Floats in, out;
  };
  // Within one family of modes the samples stay exactly as given, 1.5 and -0.3 included. Dropping
  // alpha neither blends nor multiplies, so a colour with alpha 0 keeps its values, and an added
  // alpha is 1. The grey of white is spelled as a grouped sum because float addition depends on
  // the grouping and the comparison is exact.
  const Case cases[] = {
      {RGBA8, RGB8, {0.2f, 0.4f, 0.6f, 0.0f}, {0.2f, 0.4f, 0.6f}},
      {RGB8, RGBA8, {0.2f, 0.4f, 0.6f}, {0.2f, 0.4f, 0.6f, 1.0f}},
      {RGBA8, RGBA_F32, {0.2f, 0.4f, 0.6f, 0.5f}, {0.2f, 0.4f, 0.6f, 0.5f}},
      {{ColorMode::Indexed, SampleType::U8, false},
       {ColorMode::Multichannel, SampleType::U16, true},
       {0.1f, 0.2f, 0.3f},
       {0.1f, 0.2f, 0.3f, 1.0f}},
      {{ColorMode::Multichannel, SampleType::U8, true},
       RGB8,
       {1.5f, 0.2f, -0.3f, 0.5f},
       {1.5f, 0.2f, -0.3f}},
      {GRAY8, {ColorMode::Bitmap, SampleType::U8, false}, {0.4f}, {0.4f}},
      {RGB8, GRAY8, {1.0f, 1.0f, 1.0f}, {(0.299f + 0.587f) + 0.114f}},
      {{ColorMode::Cmyk, SampleType::U8, true},
       {ColorMode::Cmyk, SampleType::U8, false},
       {0.1f, 0.2f, 0.3f, 0.4f, 0.5f},
       {0.1f, 0.2f, 0.3f, 0.4f}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convert_pixel(c.from, c.to, c.in), c.out)
        << c.from.debug_string() << " -> " << c.to.debug_string();
  }
}

// Fills a few tiles of a surface with pseudo-random stored bytes, runs of repeated pixels and an
// absent tile.
Surface random_surface(const PixelFormat& format, unsigned seed) {
  // Five values serve all the formats: one with fewer channels takes the first ones, so grey with
  // alpha gets 0.25 and 0.5.
  Surface s = Surface::with_default(format, Floats{0.25f, 0.5f, 0.75f, 1.0f, 0.125f});
  const Rect r{-300, -20, 200, 40};
  Bytes bytes(format.bytes_per_pixel() * r.area());
  std::mt19937 rng(seed);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  const std::size_t bpp = format.bytes_per_pixel();
  // Runs of one colour and a row alternating two colours (the CMYK reader reuses conversions).
  for (std::size_t i = 1; i < 120; ++i) std::copy_n(bytes.begin(), bpp, bytes.begin() + i * bpp);
  for (std::size_t i = 500; i < 700; ++i)
    std::copy_n(bytes.begin() + (i % 2) * bpp, bpp, bytes.begin() + i * bpp);
  if (format.sample == SampleType::F32) {
    // Keep the floats finite and moderate, with a few outside 0..1.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      // Byte 0 gives -0.1 and byte 255 gives 1.175, a little past both ends of the range.
      float v = static_cast<float>(bytes[i]) / 200.0f - 0.1f;
      std::memcpy(&bytes[i], &v, 4);
    }
  }
  s.write_interleaved(r, bytes);
  // The rectangle is exactly tile (-2, -1), which held the leftmost 44 columns of the upper 20
  // rows.
  s.take_tiles({-512, -256, -256, 0});  // drop one tile again: it reads as the default
  return s;
}

// The special readers must give the bits of the general rule: read_pixel, then to_rgba.
TEST(SurfaceRgba, RectangleReadsMatchThePixelRule) {
  const PixelFormat formats[] = {
      {ColorMode::Grayscale, SampleType::U8, true},   {ColorMode::Rgb, SampleType::U8, true},
      {ColorMode::Cmyk, SampleType::U8, true},        {ColorMode::Cmyk, SampleType::U8, false},
      {ColorMode::Lab, SampleType::U16, true},        {ColorMode::Rgb, SampleType::F32, false},
      {ColorMode::Grayscale, SampleType::U16, false}, {ColorMode::Cmyk, SampleType::U16, false},
  };
  for (const PixelFormat& f : formats) {
    const Surface s = random_surface(f, 11);
    // Reaches past the written area on all four sides, and at x below -512 into a tile column that
    // was never stored.
    const Rect r{-520, -30, 210, 45};
    std::vector<Rgba> out(r.area());
    std::vector<Rgba8> out8(r.area());
    s.read_rgba_into(r, out);
    s.read_rgba8_into(r, out8);
    std::size_t i = 0;
    for (std::int32_t y = r.y0; y < r.y1; ++y) {
      for (std::int32_t x = r.x0; x < r.x1; ++x, ++i) {
        const Rgba want = s.rgba(x, y);
        using Bits = std::array<std::uint32_t, 4>;
        // Compared as bits, since == would accept -0.0 for 0.0.
        ASSERT_EQ(std::bit_cast<Bits>(out[i]), std::bit_cast<Bits>(want))
            << f.debug_string() << " at " << x << ", " << y;
        for (int c = 0; c < 4; ++c) {
          Bytes q(1);
          // The 8-bit reader has to equal the float result quantised afterwards, so each component
          // is encoded as if it were a grey sample.
          encode_pixel(GRAY8, std::span(&want[c], 1), q);
          ASSERT_EQ(out8[i][c], q[0]) << f.debug_string() << " at " << x << ", " << y;
        }
      }
    }
    // Pixels kept outside the surface, in runs longer than a tile row and of the absent tile's
    // default pixel, read as the surface reads them.
    const Bytes stored = s.to_interleaved(r);
    std::vector<Rgba> run(r.area());
    // All 54750 pixels go in as one run; the function gets no width or position, so it cannot rely
    // on rows or tiles.
    read_rgba_run(f, stored.data(), run.size(), run.data());
    using Bits = std::array<std::uint32_t, 4>;
    for (std::size_t p = 0; p < run.size(); ++p)
      ASSERT_EQ(std::bit_cast<Bits>(run[p]), std::bit_cast<Bits>(out[p]))
          << f.debug_string() << " pixel " << p;
  }
}

TEST(SurfaceRgba, EightBitReadsOfRgbaTilesAreTheStoredBytes) {
  Surface s(RGBA8);
  // 303 by 5 pixels over six tiles. Starting 3 pixels before a border splits each row into pieces
  // of 3, 256 and 44 pixels.
  const Rect r{-3, -3, 300, 2};
  Bytes bytes(4 * r.area());
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
  s.write_interleaved(r, bytes);
  std::vector<Rgba8> out(r.area());
  s.read_rgba8_into(r, out);
  EXPECT_EQ(std::memcmp(out.data(), bytes.data(), bytes.size()), 0);

  // A read large enough to bypass the caches copies the same bytes, from any alignment.
  Surface big(RGBA8);
  // 2048 by 2048 pixels, 16 MiB in all. Each row splits into 3 pixels, seven pieces of 256 and a
  // last one of 253.
  const Rect whole{-3, 1, 2045, 2049};
  Bytes many(4 * whole.area());
  // i * 31 alone repeats every 256 bytes, and a row is 8192 bytes long, so all rows would look
  // alike. Adding i / 4093 makes them differ, and a row copied to the wrong place is noticed.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint8_t>(i * 31 + i / 4093);
  big.write_interleaved(whole, many);
  // Naming one pixel is enough, because take_tiles removes whole tiles: here 256 by 256 pixels
  // from (0, 512).
  big.take_tiles({0, 512, 1, 513});  // one absent tile in the middle reads as the default
  const Bytes want = big.to_interleaved(whole);
  std::vector<Rgba8> got(whole.area());
  big.read_rgba8_into(whole, got);
  EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size()), 0);

  Surface f(RGBA_F32);
  // One sample for each case: 1.5 is held at 255, -0.2 at 0, NaN becomes 0, and 0.5 * 255 = 127.5
  // goes to 128.
  f.write_pixel(0, 0, Floats{1.5f, -0.2f, QUIET_NAN, 0.5f});
  Rgba8 one[1];
  f.read_rgba8_into({0, 0, 1, 1}, one);
  EXPECT_EQ(one[0], (Rgba8{255, 0, 0, 128}));
}

TEST(SurfaceRgba, DefaultsEmptyRectsAndShortOutputs) {
  const PixelFormat cmyk{ColorMode::Cmyk, SampleType::U8, false};
  Surface s = Surface::with_default(cmyk, Floats{0.2f, 0.4f, 0.6f, 0.1f});
  // Starts from the default as stored, not from the floats given: 0.1 * 255 = 25.5 is no 8-bit
  // level, so the input itself would give another colour.
  const Rgba def = to_rgba(cmyk, s.default_pixel());
  std::vector<Rgba> out(6, Rgba{9, 9, 9, 9});
  s.read_rgba_into({-1, -1, 2, 1}, out);
  for (const Rgba& p : out) EXPECT_EQ(p, def);

  std::vector<Rgba> untouched(2, Rgba{9, 9, 9, 9});
  s.read_rgba_into({5, 5, 5, 9}, untouched);
  // y1 lies below y0, which counts as empty rather than as a negative or wrapped area.
  s.read_rgba_into({5, 9, 9, 5}, untouched);
  EXPECT_EQ(untouched[0], (Rgba{9, 9, 9, 9}));

  std::vector<Rgba> short_out(5);
  // The rectangle holds six pixels and the output five, so the call has to panic.
  EXPECT_NE(panic_message([&] { s.read_rgba_into({0, 0, 3, 2}, short_out); }), "");
  std::vector<Rgba8> short8(5);
  EXPECT_NE(panic_message([&] { s.read_rgba8_into({0, 0, 3, 2}, short8); }), "");
}

}  // namespace
}  // namespace ostrel::raster

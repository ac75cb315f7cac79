// Thumbnails, reduced renders in bands and the two conversions of a finished buffer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core_fixtures.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/compose/convert.hpp"
#include "ostrel/compose/proxy.hpp"
#include "ostrel/compose/thumbnail.hpp"

namespace ostrel::compose {
namespace {

using namespace testing;

// Each case puts one value in all four channels, alpha included, so rounding, clamping and the
// handling of NaN are checked for alpha in the same way as for colour.
TEST(ThumbConvert, ToRgba8RoundsClampsAndKeepsStraightAlpha) {
  struct Case {
    float in;
    std::uint8_t out;
  };
  // 0.5 scales to 127.5 and must give 128, and 0.002 scales to 0.51 and must give 1; truncation
  // would give 127 and 0. NaN has to end as 0, because converting a NaN to an integer type is
  // undefined in C++.
  const Case cases[] = {{0.5f, 128}, {1.2f, 255}, {-0.1f, 0},
                        {0.0f, 0},   {1.0f, 255}, {std::numeric_limits<float>::quiet_NaN(), 0},
                        {0.2f, 51},  {0.002f, 1}};
  for (const Case& c : cases) {
    // A single pixel away from the origin: the image size must come from the extents of the
    // rectangle (4 - 3 by 5 - 4), not from its right and bottom coordinates.
    Buffer b = Buffer::transparent({3, 4, 4, 5});
    b.pixels[0] = Rgba{c.in, c.in, c.in, c.in};
    const Rgba8Image img = to_rgba8(b);
    ASSERT_EQ(img.width, 1u);
    ASSERT_EQ(img.height, 1u);
    const std::vector<std::uint8_t> want(4, c.out);
    EXPECT_EQ(img.bytes, want) << "value " << c.in;
  }
  // No premultiplication: a half-transparent red stays full red.
  Buffer b = Buffer::transparent({0, 0, 1, 1});
  b.pixels[0] = Rgba{1.0f, 0.0f, 0.0f, 0.5f};
  EXPECT_EQ(to_rgba8(b).bytes, (std::vector<std::uint8_t>{255, 0, 0, 128}));
}

TEST(ThumbConvert, ToRgba8CoversEveryChunkInRowMajorOrder) {
  // More pixels than one parallel chunk, with a value that tells each pixel apart.
  Buffer b = Buffer::uninitialized({0, 0, 300, 100});
  // Red is i % 256 as an 8-bit level and green its complement. Pixel 300, the first of row 1,
  // holds 44, so a result that is shifted, swapped or left unwritten shows up as a wrong level.
  for (std::size_t i = 0; i < b.pixels.size(); ++i) {
    const float v = static_cast<float>(i % 256) / 255.0f;
    b.pixels[i] = Rgba{v, 1.0f - v, 0.0f, 1.0f};
  }
  const Rgba8Image img = to_rgba8(b);
  ASSERT_EQ(img.bytes.size(), 300u * 100u * 4u);
  // The step 97 is odd and so shares no factor with 256; the first 256 of the 310 samples
  // therefore meet every level once.
  for (std::size_t i = 0; i < b.pixels.size(); i += 97) {
    EXPECT_EQ(img.bytes[i * 4], i % 256);
    EXPECT_EQ(img.bytes[i * 4 + 1], 255 - i % 256);
    EXPECT_EQ(img.bytes[i * 4 + 3], 255);
  }
  // An empty (or inverted) rectangle gives no pixels.
  const Rgba8Image none = to_rgba8(Buffer{{}, {5, 5, 2, 9}});
  // The rectangle runs from x 5 back to x 2, so its width counts as 0 instead of wrapping to a
  // huge unsigned number, while its height stays 9 - 5 = 4.
  EXPECT_EQ(none.width, 0u);
  EXPECT_EQ(none.height, 4u);
  EXPECT_TRUE(none.bytes.empty());
}

TEST(ThumbConvert, OverBackgroundMixesByAlphaAndMakesOpaque) {
  Buffer b = Buffer::transparent({2, 2, 5, 3});
  b.pixels[0] = Rgba{1.0f, 0.0f, 0.0f, 0.5f};
  b.pixels[1] = Rgba{0.2f, 0.4f, 0.6f, 1.0f};
  const Buffer out = over_background(b, {0.0f, 0.0f, 1.0f});
  EXPECT_EQ(out.rect, b.rect);
  // Half of red plus half of the blue background gives 0.5, 0, 0.5. The opaque second pixel must
  // come through unchanged, and the third, never written, must become the background itself.
  expect_near(out.pixels[0], {0.5f, 0.0f, 0.5f, 1.0f});
  expect_near(out.pixels[1], {0.2f, 0.4f, 0.6f, 1.0f});
  expect_near(out.pixels[2], {0.0f, 0.0f, 1.0f, 1.0f});
}

// A raster layer whose pixel values depend on x and y, with alpha varying too. Its tiles are five
// distinct ones shared over the plane, so very wide layers cost little memory.
doc::Layer pattern_layer(std::int32_t w, std::int32_t h) {
  // The tiles are built once and then only shared by pointer, so a layer 5,000,000 pixels wide
  // needs close to 20,000 entries but still just five blocks of pixels.
  std::vector<std::shared_ptr<raster::Tile>> kinds;
  for (int k = 0; k < 5; ++k) {
    auto t = std::make_shared<raster::Tile>();
    t->data.resize(raster::TILE_PIXELS * 16);
    for (int y = 0; y < 256; ++y) {
      for (int x = 0; x < 256; ++x) {
        // The channels repeat with different periods (97, 31 and 13), so exchanged axes or
        // channels change the result. Alpha is 0 in patches and otherwise 0.25 to 1, and the
        // colour under a zero alpha is generally not black, so colour leaking from transparent
        // pixels would be noticed.
        const float p[4] = {
            static_cast<float>((x + 11 * k) % 97) / 96.0f, static_cast<float>((y + k) % 31) / 30.0f,
            static_cast<float>((x + y + k) % 13) / 12.0f,
            (x / 7 + y / 5 + k) % 4 == 0 ? 0.0f : 0.25f * static_cast<float>((x + 3 * y + k) % 4 + 1)};
        // A pixel is four floats, 16 bytes, in row order: x 2, y 1 starts at byte (256 + 2) * 16 =
        // 4128. Copying the bytes avoids treating the byte storage as an array of floats.
        std::memcpy(t->data.data() + (static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x)) * 16,
                    p, 16);
      }
    }
    kinds.push_back(std::move(t));
  }
  raster::Surface s(kRgbaF);
  std::vector<raster::TileEntry> entries;
  for (const geom::TileCoord c : Rect{0, 0, w, h}.tiles()) {
    // A step right moves on by one kind and a step down by two, modulo five, so tiles that share
    // an edge always differ, and mixing up neighbours changes pixels. The cast needs coordinates
    // that are not negative, which holds because the rectangle starts at the origin.
    entries.emplace_back(c, kinds[static_cast<std::size_t>(c.tx + 2 * c.ty) % kinds.size()]);
  }
  s.put_tiles(std::move(entries));
  return doc::Layer("pattern", doc::LayerContent(std::move(s)));
}

// The box reduction computed the plain way from a full render of the same rectangle.
Buffer reference_reduction(const doc::Document& d, const Rect& src, std::uint32_t ow, std::uint32_t oh) {
  // This renders the whole document at once, so callers must keep the total pixel count moderate
  // even when one side is very long.
  const Buffer full = render_all(d);
  Buffer out = Buffer::transparent(Rect{0, 0, static_cast<std::int32_t>(ow), static_cast<std::int32_t>(oh)});
  const std::uint64_t sw = src.width(), sh = src.height();
  for (std::uint32_t r = 0; r < oh; ++r) {
    for (std::uint32_t c = 0; c < ow; ++c) {
      // Each box ends where the next begins, so every source pixel counts exactly once. With 301
      // columns into 40, the first boxes are 0 to 7 and 7 to 15. The products need 64 bits:
      // 5,000,000 * 997 is already above the 32-bit range. A box is never empty as long as the
      // output is no larger than the source.
      const std::uint64_t x0 = sw * c / ow, x1 = sw * (c + 1) / ow, y0 = sh * r / oh, y1 = sh * (r + 1) / oh;
      double s[4] = {0, 0, 0, 0};
      for (std::uint64_t y = y0; y < y1; ++y) {
        for (std::uint64_t x = x0; x < x1; ++x) {
          const Rgba p =
              at(full, src.x0 + static_cast<std::int32_t>(x), src.y0 + static_cast<std::int32_t>(y));
          for (int k = 0; k < 3; ++k) s[k] += double{p[k]} * p[3];
          s[3] += p[3];
        }
      }
      // A box with no coverage keeps the transparent pixel that the buffer started with; dividing
      // by its alpha sum would give NaN.
      if (s[3] > 0) {
        // Colour is divided by the summed alpha, but alpha by the number of pixels in the box, so
        // transparent pixels lower the coverage without darkening the colour.
        out.pixels[r * ow + c] = Rgba{static_cast<float>(s[0] / s[3]), static_cast<float>(s[1] / s[3]),
                                      static_cast<float>(s[2] / s[3]),
                                      static_cast<float>(s[3] / static_cast<double>((x1 - x0) * (y1 - y0)))};
      }
    }
  }
  return out;
}

void expect_buffers_near(const Buffer& got, const Buffer& want, float tol) {
  // The sizes have to agree before the loop indexes both buffers. A failed assertion leaves only
  // this helper, so the calling test goes on with its next case.
  ASSERT_EQ(got.rect, want.rect);
  ASSERT_EQ(got.pixels.size(), want.pixels.size());
  for (std::size_t i = 0; i < got.pixels.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      ASSERT_NEAR(got.pixels[i][c], want.pixels[i][c], tol) << "pixel " << i << " channel " << c;
    }
  }
}

TEST(ThumbReduce, BoxAverageWeighsColourByAlphaAndAveragesAlpha) {
  raster::Surface s(kRgbaF);
  // Opaque red beside fully transparent blue. The blue has weight 0, so the colour stays pure red
  // and alpha is (1 + 0) / 2 = 0.5; a plain average would give purple.
  s.write_region({0, 0, 2, 1}, std::vector<float>{1, 0, 0, 1, 0, 0, 1, 0});
  const doc::Document d =
      document(2, 1, {doc::Layer("two", doc::LayerContent(std::move(s)))}, SampleType::F32);
  const auto r = render_reduced_in_bands(d, {0, 0, 2, 1}, 1, 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->rect, (Rect{0, 0, 1, 1}));
  expect_near(r->pixels[0], {1.0f, 0.0f, 0.0f, 0.5f});
}

TEST(ThumbReduce, MatchesThePlainReductionOfAFullRender) {
  const doc::Document d = document(301, 203, {pattern_layer(301, 203)}, SampleType::F32);
  struct Case {
    Rect src;
    std::uint32_t ow, oh;
  };
  // The cases cover uneven boxes on both axes, then 301 columns into 300, where only the last box
  // is two columns wide, then an offset source of 277 by 193 reduced in width alone, and last a
  // source reduced by a single row.
  const Case cases[] = {{{0, 0, 301, 203}, 40, 27},
                        {{0, 0, 301, 203}, 300, 1},
                        {{13, 7, 290, 200}, 1, 193},
                        {{0, 0, 301, 203}, 301, 202}};
  for (const Case& c : cases) {
    const auto got = render_reduced_in_bands(d, c.src, c.ow, c.oh);
    ASSERT_TRUE(got.has_value());
    expect_buffers_near(*got, reference_reduction(d, c.src, c.ow, c.oh), 2e-5f);
  }
}

TEST(ThumbReduce, OutputIsNeverLargerThanTheSource) {
  const doc::Document d = document(30, 20, {pattern_layer(30, 20)}, SampleType::F32);
  // Same size: the render itself, moved to the origin.
  const auto same = render_reduced_in_bands(d, {5, 5, 25, 15}, 500, 500);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->rect, (Rect{0, 0, 20, 10}));
  const auto direct = render_tiled(d, {5, 5, 25, 15}, 256);
  ASSERT_TRUE(direct.has_value());
  // The comparison is exact and covers the pixels only, since the reduced buffer sits at the
  // origin. Multiplying by alpha and dividing again could change the last bits, so an unreduced
  // result must not show such rounding.
  EXPECT_EQ(same->pixels, direct->pixels);
  // An empty source gives one transparent pixel; a zero output side gives no pixels.
  const auto empty = render_reduced_in_bands(d, {5, 5, 5, 9}, 10, 10);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->rect, (Rect{0, 0, 1, 4}));
  for (const Rgba& p : empty->pixels) expect_near(p, {0, 0, 0, 0});
  // A requested side of 0 is kept as 0 and not raised to 1, unlike an empty source side.
  const auto zero = render_reduced_in_bands(d, {0, 0, 30, 20}, 0, 5);
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->pixels.empty());
}

TEST(ThumbReduce, BandsAndColumnPiecesOfWideSourcesAddUp) {
  // 4,200 and 33,000 columns take bands of 256 rows, so boxes straddle a band edge; 5,000,000
  // columns are also cut into column pieces, so boxes straddle a piece edge.
  struct Case {
    std::int32_t w, h;
    std::uint32_t ow, oh;
  };
  // With 700 rows into 9, output row 3 averages source rows 233 to 311 and so needs both sides of
  // the band edge at 256; with 300 rows into 7, row 5 covers 214 to 257. The widest case is only 2
  // rows high, which limits the reference render to ten million pixels.
  const Case cases[] = {{4200, 700, 41, 9}, {33000, 300, 40, 7}, {5000000, 2, 997, 1}};
  for (const Case& c : cases) {
    const doc::Document d = document(static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h),
                                     {pattern_layer(c.w, c.h)}, SampleType::F32);
    const auto got = render_reduced_in_bands(d, {0, 0, c.w, c.h}, c.ow, c.oh);
    ASSERT_TRUE(got.has_value());
    expect_buffers_near(*got, reference_reduction(d, {0, 0, c.w, c.h}, c.ow, c.oh), 2e-4f);
  }
}

TEST(ThumbReduce, ThumbnailSizes) {
  struct Case {
    std::uint32_t w, h, side, ow, oh;
  };
  // The longer side is fitted to the limit without enlarging, and the other follows rounded: 500 *
  // 333 / 1000 = 166.5 gives 167. A side never falls below 1, so 10 by 1 at 4 stays 1 high, and a
  // limit of 0 or an empty document still gives a pixel.
  const Case cases[] = {{1000, 500, 100, 100, 50}, {1000, 500, 2000, 1000, 500}, {10, 1, 4, 4, 1},
                        {10, 1, 0, 1, 1},          {500, 1000, 333, 167, 333},   {0, 0, 64, 1, 1},
                        {0, 7, 64, 1, 7}};
  for (const Case& c : cases) {
    // The layer is larger than the biggest canvas here, so every pixel of a document that is not
    // empty is opaque and the first one can stand for the rest.
    const doc::Document d = document(c.w, c.h, {solid_layer({0.2f, 0.4f, 0.6f, 1.0f}, {0, 0, 4000, 4000})});
    const auto b = thumbnail_buffer(d, c.side);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->rect, (Rect{0, 0, static_cast<std::int32_t>(c.ow), static_cast<std::int32_t>(c.oh)}))
        << c.w << " × " << c.h << " at " << c.side;
    const auto img = thumbnail(d, c.side);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, c.ow);
    EXPECT_EQ(img->height, c.oh);
    EXPECT_EQ(img->bytes.size(), std::size_t{c.ow} * c.oh * 4);
    // Empty documents are checked for size only, since no layer pixel lies inside them. Elsewhere
    // red is 0.2 * 255 = 51.
    if (c.w > 0 && c.h > 0) {
      EXPECT_EQ(img->bytes[0], 51);
      EXPECT_EQ(img->bytes[3], 255);
    }
  }
}

TEST(ThumbReduce, ThumbnailAtFullSizeIsTheRenderItself) {
  const doc::Document d = document(120, 60, {pattern_layer(120, 60)}, SampleType::F32);
  const auto thumb = thumbnail_buffer(d, 2000);
  ASSERT_TRUE(thumb.has_value());
  EXPECT_EQ(thumb->pixels, render_all(d).pixels);
}

// A document in linear light shows on an 8-bit screen through the sRGB curve, grey as RGB: its
// thumbnail is the 8-bit document whose samples the sRGB curve makes of that light. An untagged
// 32-bit document, or one whose profile is not linear, is shown as its samples are.
TEST(ThumbReduce, LinearLightIsShownEncoded) {
  for (const ColorMode mode : {ColorMode::Rgb, ColorMode::Grayscale}) {
    SCOPED_TRACE(mode == ColorMode::Rgb ? "rgb" : "grey");
    // The mode's own curve goes only into the profile built below; the samples of both modes are
    // decoded with the sRGB curve.
    const color::light::Curve curve = *color::light::curve_of(mode);
    const color::light::Curve shown = color::light::Curve::Srgb;
    const color::PixelFormat f8{mode, SampleType::U8, true}, f32{mode, SampleType::F32, true};
    doc::Layer eight = doc::Layer::raster("8", f8), deep = doc::Layer::raster("32", f32);
    for (std::int32_t x = 0; x < 256; ++x) {
      // Column x holds level x exactly, and alpha cycles through 1/3, 2/3 and 1, which are levels
      // 85, 170 and 255, so storing these at 8 bits loses nothing.
      const float v = float(x) / 255.0f, a = float(x % 3 + 1) / 3.0f;
      std::vector<float> px = mode == ColorMode::Rgb ? std::vector<float>{v, 1.0f - v, 0.5f, a} : std::vector<float>{v, a};
      // The encoded samples must be written before the next step, which decodes the same vector in
      // place for the 32-bit layer.
      eight.content.raster()->write_pixel(x, 0, px);
      // The two counts are 4 and 3 for RGB, 2 and 1 for grey: the second leaves out alpha, which
      // is coverage and not light.
      color::light::decode_samples(shown, px, px.size(), px.size() - 1);
      deep.content.raster()->write_pixel(x, 0, px);
    }
    const doc::Document d8 = document(256, 1, {eight}, SampleType::U8, mode);
    doc::Document d32 = document(256, 1, {deep}, SampleType::F32, mode);
    // Taken before the profile is attached. The same samples must then give different bytes, which
    // shows that the profile is what triggers the encoding.
    const auto untagged = thumbnail(d32, 256);
    d32.icc_profile = color::light::linear_profile(curve)->to_bytes();
    const auto light = thumbnail(d32, 256), want = thumbnail(d8, 256);
    ASSERT_TRUE(light && want && untagged);
    EXPECT_EQ(light->bytes, want->bytes);
    EXPECT_NE(untagged->bytes, want->bytes);
    // The buffer keeps the document's own light for callers that manage colour themselves.
    EXPECT_EQ(thumbnail_buffer(d32, 256)->pixels, render_all(d32).pixels);
  }
}

// What is shown is sRGB, as a reader that manages colour shows the document: samples tagged with a
// profile of other colours are converted from it (relative colorimetric), grey into sGray and shown
// grey; untagged samples and those of sRGB or sGray are shown as they are, and linear grey at any
// depth through the tone curve. The thumbnail's buffer keeps the document's own samples.
TEST(ThumbReduce, TaggedColoursAreShownInSrgb) {
  const auto srgb_encode = [](double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; };
  const auto bytes = [](cms::Builtin::Id id) { return cms::Builtin(id).profile()->to_bytes(); };
  // Adobe RGB's (153, 115, 77), within sRGB's gamut, in sRGB (relative colorimetric).
  const float r = 153 / 255.0f, g = 115 / 255.0f, b = 77 / 255.0f;
  float adobe_in[16] = {r, g, b}, adobe_srgb[16] = {};
  // The expected colour comes from the colour management library itself, so this test checks that
  // the thumbnail applies the conversion with these options, not the arithmetic of the conversion.
  const auto adobe = cms::Transform::with_options(*cms::Builtin(cms::Builtin::AdobeRgbCompat).profile(),
                                                  *cms::Builtin(cms::Builtin::Srgb).profile(),
                                                  {cms::Intent::RelativeColorimetric, false, true});
  ASSERT_TRUE(adobe);
  adobe->pipeline.eval(adobe_in, adobe_srgb);
  // Values well inside 0 to 1 rule out clipping, and the shift of more than two 8-bit levels in
  // red required next ensures that a thumbnail ignoring the profile would fail.
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(adobe_srgb[k] > 0.05f && adobe_srgb[k] < 0.95f) << k;
  ASSERT_GT(std::abs(adobe_srgb[0] - adobe_in[0]), 2 / 255.0f);
  // This is level 102 of 255, so 8-bit storage holds it exactly, as it does the three RGB levels
  // above.
  const double grey = 0.4;
  struct Case {
    const char* name;
    ColorMode mode;
    SampleType depth;
    doc::SharedBytes icc;
    std::vector<double> want;  // the colours shown, 0..1
  };
  // A profile that cannot be read, or one of the wrong colour kind for the document, must leave
  // the samples as they are and not fail the thumbnail. Linear grey 0.4 encodes to about 0.665, or
  // level 170.
  const Case cases[] = {
      {"rgb untagged", ColorMode::Rgb, SampleType::U8, nullptr, {r, g, b}},
      {"rgb sRGB", ColorMode::Rgb, SampleType::U16, bytes(cms::Builtin::Srgb), {r, g, b}},
      {"rgb Adobe RGB", ColorMode::Rgb, SampleType::U8, bytes(cms::Builtin::AdobeRgbCompat),
       {adobe_srgb[0], adobe_srgb[1], adobe_srgb[2]}},
      {"rgb Adobe RGB values at 32 bits", ColorMode::Rgb, SampleType::F32, bytes(cms::Builtin::AdobeRgbCompat),
       {adobe_srgb[0], adobe_srgb[1], adobe_srgb[2]}},
      {"indexed Adobe RGB", ColorMode::Indexed, SampleType::U8, bytes(cms::Builtin::AdobeRgbCompat),
       {adobe_srgb[0], adobe_srgb[1], adobe_srgb[2]}},
      {"rgb damaged profile", ColorMode::Rgb, SampleType::U8, std::make_shared<const std::vector<std::uint8_t>>(3, 1),
       {r, g, b}},
      {"grey untagged", ColorMode::Grayscale, SampleType::U8, nullptr, {grey}},
      {"grey sGray", ColorMode::Grayscale, SampleType::U8, bytes(cms::Builtin::SGray), {grey}},
      {"grey Dot Gain 20%", ColorMode::Grayscale, SampleType::U16, bytes(cms::Builtin::DotGain20),
       {srgb_encode(std::pow(grey, 1.732))}},
      {"grey linear at 8 bits", ColorMode::Grayscale, SampleType::U8, cms::builtin::linear_gray()->to_bytes(),
       {srgb_encode(grey)}},
      {"grey tagged with an RGB profile", ColorMode::Grayscale, SampleType::U8, bytes(cms::Builtin::AdobeRgbCompat),
       {grey}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The layer's mode, not the document's, decides how many samples a pixel has, so the indexed
    // case is filled through the mode that layer_mode gives it.
    const bool rgb = color::layer_mode(c.mode) == ColorMode::Rgb;
    const color::PixelFormat f{color::layer_mode(c.mode), c.depth, true};
    doc::Layer layer = doc::Layer::raster("P", f);
    const std::vector<float> px = rgb ? std::vector<float>{r, g, b, 1} : std::vector<float>{float(grey), 1};
    layer.content.raster()->fill_rect({0, 0, 4, 2}, px);
    doc::Document d = document(4, 2, {layer}, c.depth, c.mode);
    d.icc_profile = c.icc;
    const auto shown = thumbnail(d, 4);
    ASSERT_TRUE(shown);
    for (int k = 0; k < 3; ++k) {
      // Grey cases list one expected value, and all three colour bytes are compared with it, so a
      // tint in the grey would fail.
      const double want = c.want[rgb ? k : 0];
      // Half a level is the most that correct rounding can differ; the extra 0.001 allows for
      // floating-point error in the conversion.
      EXPECT_NEAR(shown->bytes[k], want * 255, 0.5 + 1e-3) << k;
    }
    EXPECT_EQ(shown->bytes[3], 255);
    EXPECT_EQ(thumbnail_buffer(d, 4)->pixels, render_all(d).pixels);
  }
}

TEST(ThumbReduce, ThumbnailTooLargeForOneRenderIsAnError) {
  // No layers are needed, because the size alone, 1.6 billion pixels at full scale, has to be
  // refused. The failure comes back as an error value that names the whole rectangle asked for.
  const doc::Document d = document(40000, 40000, {});
  const auto b = thumbnail_buffer(d, 40000);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), RenderError::too_large({0, 0, 40000, 40000}));
}

}  // namespace
}  // namespace ostrel::compose

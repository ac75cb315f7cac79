/*
 * Renders synthetic documents through the tiled compositor and checks the pixels, the refusals and
 * the bookkeeping around them. Several tests build a layer stack, render it whole as the
 * reference, then render it again in other tiles, bands or rectangles and compare pixel by pixel.
 * A Ctx is made from a document and its prepared patterns and can serve several renders, which
 * keep effect maps in it between calls. Results come back as a float Buffer addressed in document
 * coordinates, or as a Surface converted to a target pixel format.
 */
#include <gtest/gtest.h>

#include "core_fixtures.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"

namespace ostrel::compose {
namespace {

using color::ColorMode;
using color::SampleType;
using geom::Rect;
using testing::document;
using testing::solid_layer;

// A document with something different in every pixel region: gradients, masks and a Multiply layer.
doc::Document busy(std::uint32_t w, std::uint32_t h) {
  // The periods 97, 89 and 7 share no factor with tile sizes such as 16 or 64, so a tile drawn at
  // the wrong offset shows different values. Alpha climbs from 0 to 1 in sixths: x + y = 10 gives
  // 3 / 6 = 0.5.
  raster::Surface ramp(testing::kRgbaF);
  std::vector<float> px;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      px.insert(px.end(), {static_cast<float>(x % 97) / 96.0f, static_cast<float>(y % 89) / 88.0f, 0.5f,
                           static_cast<float>((x + y) % 7) / 6.0f});
    }
  }
  const Rect all = Rect::from_size(w, h);
  ramp.write_region(all, px);
  doc::Layer top("ramp", doc::LayerContent(ramp));
  top.blend = color::blend::BlendMode::Multiply;
  // The mask is 1 inside its rectangle and 0.25 outside. At 150 × 230 the inside is columns 3 to
  // 74 and rows 3 to 114, so its edges cut through 16-pixel tiles instead of following their
  // borders.
  top.mask = testing::grey_mask(0.25f, 1, {3, 3, static_cast<std::int32_t>(w / 2), static_cast<std::int32_t>(h / 2)});
  return document(w, h, {solid_layer({0.9f, 0.8f, 0.1f, 1}, all), top});
}

TEST(CoreRender, ContextRules) {
  const pattern::PreparedPatterns p({}, color::SampleSpace());
  struct Case {
    ColorMode mode;
    SampleType depth;
    std::optional<float> gamma;
  } cases[] = {{ColorMode::Rgb, SampleType::F32, 1.0f},
               {ColorMode::Grayscale, SampleType::U8, 1.732f},
               {ColorMode::Duotone, SampleType::U16, 1.732f},
               {ColorMode::Rgb, SampleType::U8, std::nullopt},
               {ColorMode::Lab, SampleType::U16, std::nullopt}};
  for (const auto& c : cases) {
    const doc::Document d("d", 10, 10, c.mode, c.depth);
    // Both sides are optionals, so a nullopt case passes only if the context holds no gamma at
    // all, not a gamma of 1.
    EXPECT_EQ(Ctx::for_doc(d, p).tone_gamma, c.gamma);
  }
  // The width does not fit a signed 32-bit coordinate, so the canvas stops at 2147483647 while the
  // height of 2 is kept.
  const doc::Document wide("w", 3000000000u, 2, ColorMode::Rgb, SampleType::U8);
  EXPECT_EQ(Ctx::for_doc(wide, p).canvas, (Rect{0, 0, 2147483647, 2}));
  EXPECT_TRUE(Buffer::transparent({5, 5, 5, 9}).pixels.empty());
}

TEST(CoreRender, EmptyAndOverLargeRequests) {
  const auto d = busy(16, 16);
  // A rectangle of zero width is a success with no pixels, not an error, and the buffer keeps the
  // rectangle exactly as asked.
  const auto empty = render_tiled(d, {4, 0, 4, 10}, 256);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->pixels.empty());
  EXPECT_EQ(empty->rect, (Rect{4, 0, 4, 10}));
  // 40000 × 40000 is 1600000000 pixels, above the limit of 2^30, so the request is refused with an
  // error that names the size.
  const auto huge = render_tiled(d, {0, 0, 40000, 40000}, 256);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message(),
            "not enough memory for 40000 × 40000 pixels (a render holds at most 1073741824 pixels)");
  EXPECT_FALSE(render_layer(d.layers[0], {0, 0, 40000, 40000}).has_value());
  // Exactly 2^30 pixels is within the limit (not rendered here: only the check is asked).
  EXPECT_EQ(Rect({0, 0, 32768, 32768}).area(), MAX_RENDER_PIXELS);
}

TEST(CoreRender, TilesAndBandsGiveTheSamePixels) {
  const auto d = busy(150, 230);
  const Buffer whole = testing::render_all(d, 1024);  // one tile
  ASSERT_EQ(whole.pixels.size(), 150u * 230);
  // 1 renders each pixel alone; 7 and 100 divide neither side, so the last tiles are cut short
  // (150 = 21 × 7 + 3). The comparison is exact, so tiling may not change even the last bit of a
  // float.
  for (std::uint32_t tile : {1u, 7u, 16u, 64u, 100u}) {
    const Buffer b = testing::render_all(d, tile);
    ASSERT_EQ(b.pixels, whole.pixels) << "tile " << tile;
  }
  // Tall and narrow (parallel bands) and wide and short (parallel tiles in a band).
  const auto tall = render_tiled(d, {10, 0, 30, 230}, 10);
  const auto wide = render_tiled(d, {0, 100, 150, 108}, 8);
  // Both buffers are read with document coordinates, so the same x and y name the same pixel
  // although their rectangles start at different corners.
  for (std::int32_t y = 0; y < 230; ++y) {
    for (std::int32_t x = 10; x < 30; ++x) ASSERT_EQ(testing::at(*tall, x, y), testing::at(whole, x, y));
  }
  for (std::int32_t y = 100; y < 108; ++y) {
    for (std::int32_t x = 0; x < 150; ++x) ASSERT_EQ(testing::at(*wide, x, y), testing::at(whole, x, y));
  }
  // This rectangle begins off the canvas: pixels inside the document must not shift, and those at
  // negative coordinates stay transparent.
  const auto offset = render_tiled(d, {-20, -20, 40, 40}, 16);
  EXPECT_EQ(testing::at(*offset, 0, 0), testing::at(whole, 0, 0));
  EXPECT_EQ(testing::at(*offset, -5, -5), Rgba({0, 0, 0, 0}));
}

TEST(CoreRender, RegionsOfOneContextDropOnlyTheLocalEffectMaps) {
  const auto d = busy(64, 64);
  const pattern::PreparedPatterns p(d);
  const Ctx ctx = Ctx::for_doc(d, p);
  // This first render ties the context to a region before entries are planted in its maps. The
  // next render asks for the same rectangle and must keep both; the one after moves to x = 32 and
  // must drop entry 1, whose flag is true, and keep entry 2.
  ASSERT_TRUE(render_tiled_with(d, {0, 0, 32, 32}, 16, ctx).has_value());
  ctx.fx_maps.maps[1] = {nullptr, true};
  ctx.fx_maps.maps[2] = {nullptr, false};
  ASSERT_TRUE(render_tiled_with(d, {0, 0, 32, 32}, 16, ctx).has_value());
  EXPECT_EQ(ctx.fx_maps.maps.size(), 2u);
  ASSERT_TRUE(render_tiled_with(d, {32, 0, 64, 32}, 16, ctx).has_value());
  EXPECT_EQ(ctx.fx_maps.maps.size(), 1u);
  EXPECT_TRUE(ctx.fx_maps.maps.contains(2));
}

TEST(CoreRender, BandsRenderedIntoOneBufferReuseItsMemory) {
  const auto d = busy(150, 230);
  const pattern::PreparedPatterns p(d);
  const Ctx ctx = Ctx::for_doc(d, p);
  const auto whole = render_tiled_with(d, Rect::from_size(150, 230), 16, ctx);
  ASSERT_TRUE(whole.has_value());
  // Declared outside the loop so that its storage lives on from band to band.
  Buffer band;
  const Rgba* first = nullptr;
  // Full bands, then the shorter last one.
  for (const std::int32_t y : {0, 96, 192}) {
    // With 230 rows the bands hold 96, 96 and 38 rows. The largest comes first, so the later ones
    // fit in the memory it obtained and the data pointer must not move.
    const Rect rect{0, y, 150, std::min(y + 96, 230)};
    ASSERT_TRUE(render_tiled_into(d, rect, 16, ctx, band).has_value());
    ASSERT_EQ(band.rect, rect);
    ASSERT_EQ(band.pixels.size(), static_cast<std::size_t>(rect.area()));
    if (!first) first = band.pixels.data();
    EXPECT_EQ(band.pixels.data(), first) << "band at " << y << " got fresh memory";
    for (std::int32_t py = rect.y0; py < rect.y1; ++py) {
      for (std::int32_t px = 0; px < 150; ++px)
        ASSERT_EQ(testing::at(band, px, py), testing::at(*whole, px, py));
    }
  }
  // A refused render must also empty the buffer, which still holds the last band at this point.
  const auto huge = render_tiled_into(d, {0, 0, 40000, 40000}, 256, ctx, band);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message(),
            "not enough memory for 40000 × 40000 pixels (a render holds at most 1073741824 pixels)");
  EXPECT_TRUE(band.pixels.empty());
  EXPECT_TRUE(band.rect.is_empty()) << "no rectangle without its pixels";
}

TEST(CoreRender, RenderLayerAlone) {
  doc::Layer l = solid_layer({0, 1, 0, 0.5f}, {2, 2, 6, 6});
  l.opacity = 0.5f;
  const auto b = render_layer(l, {0, 0, 8, 8});
  ASSERT_TRUE(b.has_value());
  // Alpha is 0.5 × 0.5 = 0.25, while green stays 1 because colour is not multiplied by alpha.
  EXPECT_EQ(testing::at(*b, 3, 3), Rgba({0, 1, 0, 0.25f}));
  EXPECT_EQ(testing::at(*b, 0, 0), Rgba({0, 0, 0, 0}));
}

TEST(CoreRender, CompositeToSurfaceConvertsAndPrunes) {
  const Rect all{0, 0, 300, 40};
  const auto d = document(300, 40, {solid_layer({0.2f, 0.4f, 0.6f, 1}, {0, 0, 100, 40})});
  const color::PixelFormat grey{ColorMode::Grayscale, SampleType::F32, true};
  const auto s = composite_to_surface(d, all, grey, std::nullopt);
  ASSERT_TRUE(s.has_value());
  std::array<float, 2> v{};
  s->read_pixel(10, 10, v);
  // The weighted sum is 0.363. It is compared exactly, so the grouping of the additions matters:
  // another order could round differently.
  EXPECT_EQ(v[0], (0.299f * 0.2f + 0.587f * 0.4f) + 0.114f * 0.6f);
  EXPECT_EQ(v[1], 1.0f);
  s->read_pixel(200, 10, v);
  EXPECT_EQ(v, (std::array<float, 2>{0, 0}));
  EXPECT_EQ(s->tiles().size(), 1u);  // the all-transparent tile was pruned
  // A grey background flattens every pixel to opaque.
  const auto flat = composite_to_surface(d, all, testing::kRgba8, std::array<float, 3>{0.5f, 0.5f, 0.5f});
  std::array<float, 4> p{};
  flat->read_pixel(200, 10, p);
  // 0.5 × 255 = 127.5 is stored as 128 in 8 bits, so the background reads back slightly above one
  // half.
  EXPECT_EQ(p, (std::array<float, 4>{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}));
  flat->read_pixel(10, 10, p);
  EXPECT_EQ(p[3], 1.0f);
  // Lab target channels.
  const auto lab = composite_to_surface(d, all, {ColorMode::Lab, SampleType::F32, false}, std::nullopt);
  std::array<float, 3> l{};
  lab->read_pixel(10, 10, l);
  const auto want = color::convert::srgb_to_lab(0.2f, 0.4f, 0.6f);
  // Lab channels are stored scaled to 0..1: lightness over 100, and a shifted by 128 over 255, so
  // a neutral a reads 128 / 255.
  EXPECT_EQ(l[0], want[0] / 100.0f);
  EXPECT_EQ(l[1], (want[1] + 128.0f) / 255.0f);
}

// A document of linear light stored in integer samples leaves the light through its curve, as the
// depth change takes it out of 32 bits; float targets and a 32-bit document of other values keep
// the numbers.
TEST(CoreRender, LinearLightLeavesThroughItsCurveForIntegerSamples) {
  using color::light::Curve;
  const Rect all{0, 0, 3, 2};
  const std::array<float, 3> light{0.02f, 0.2159f, 0.8f};
  const struct Case {
    ColorMode mode;
    bool tagged;
    SampleType target;
    // True only where a tagged document meets an integer target; the float target and the untagged
    // document expect the numbers unchanged.
    bool encoded;
  } cases[] = {{ColorMode::Rgb, true, SampleType::U8, true},      {ColorMode::Rgb, true, SampleType::U16, true},
               {ColorMode::Rgb, true, SampleType::F32, false},    {ColorMode::Rgb, false, SampleType::U8, false},
               {ColorMode::Grayscale, true, SampleType::U8, true}, {ColorMode::Grayscale, true, SampleType::U16, true}};
  for (const Case& c : cases) {
    const bool grey = c.mode == ColorMode::Grayscale;
    const color::PixelFormat layer{c.mode, SampleType::F32, true};
    // Grey uses channel 0 alone, but alpha still sits at index 3 of an Rgba; the surface itself
    // takes two floats for grey and four for RGB.
    const Rgba colour = grey ? Rgba{light[1], 0, 0, 1} : Rgba{light[0], light[1], light[2], 1};
    raster::Surface pixels(layer);
    pixels.fill_rect(all, grey ? std::vector<float>{colour[0], 1} : std::vector<float>(colour.begin(), colour.end()));
    doc::Document d = document(3, 2, {doc::Layer("light", doc::LayerContent(std::move(pixels)))}, SampleType::F32,
                               c.mode);
    const Curve curve = grey ? Curve::Gray : Curve::Srgb;
    if (c.tagged) d.icc_profile = color::light::linear_profile(curve)->to_bytes();
    const color::PixelFormat target{c.mode, c.target, true};
    const auto s = composite_to_surface(d, all, target, std::nullopt);
    ASSERT_TRUE(s.has_value());
    const float top = c.target == SampleType::U8 ? 255.0f : 65535.0f;
    std::array<float, 4> got{};
    s->read_pixel(2, 1, got);
    for (std::size_t k = 0; k < (grey ? 1u : 3u); ++k) {
      // For example, 0.2159 encodes to about 0.502 on the sRGB curve and lands on 128 of 255; left
      // linear it would land on 55.
      const float v = c.encoded ? color::light::encode(curve, colour[k]) : colour[k];
      const float want = c.target == SampleType::F32 ? v : std::round(v * top) / top;
      // The tolerance is well below one 16-bit step (about 1.5e-5), so a value one step off still
      // fails.
      EXPECT_NEAR(got[k], want, 1e-6f) << static_cast<int>(c.mode) << " to " << static_cast<int>(c.target) << ", " << k;
    }
    EXPECT_EQ(got[grey ? 1 : 3], 1.0f);
  }
}

TEST(CoreRender, BandsCoverTheWholeRectangle) {
  // The expected values fit 2^23 pixels per band, rounded up to a multiple of 256 rows: 8388608 /
  // 6000 is about 1398, which becomes 6 × 256 = 1536. Width 0 counts as width 1, and very wide
  // documents still get 256 rows.
  EXPECT_EQ(band_rows(6000), 1536);
  EXPECT_EQ(band_rows(1), 8388608);
  EXPECT_EQ(band_rows(0), 8388608);
  EXPECT_EQ(band_rows(8388609), 256);
  EXPECT_EQ(band_rows(100000), 256);
  // A document taller than one band: the surface matches the float render pixel for pixel.
  const auto d = busy(2100, 4100);
  const auto s = flatten_to_surface(d, testing::kRgbaF, std::nullopt);
  const auto b = flatten(d);
  ASSERT_TRUE(s && b);
  // By the same arithmetic a width of 2100 gives bands of 4096 rows, so 4095 is the last row of
  // the first band and 4099 the last row of the short second one.
  for (const std::int32_t y : {0, 4095, 4099}) {
    for (const std::int32_t x : {0, 1000, 2099}) {
      std::array<float, 4> v{};
      s->read_pixel(x, y, v);
      const Rgba want = testing::at(*b, x, y);
      if (want[3] > 0) {
        EXPECT_EQ((Rgba{v[0], v[1], v[2], v[3]}), want);
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::compose

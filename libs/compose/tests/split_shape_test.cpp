// Stroked shapes split into a fill part and a stroke part through the process-wide cache.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core_fixtures.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/shape_split.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/vector/render.hpp"
#include "ostrel/vector/shapes.hpp"

namespace ostrel::compose {
namespace {

using color::ColorMode;
using color::SampleType;
using doc::Layer;
using doc::vector::ShapeLayer;
using geom::Rect;

// Checks that a stroked shape comes back as two surfaces whose "stroke over fill" composite
// matches the shape drawn whole, and that the cache behind the split answers when its inputs match
// and misses when they differ. The tests go from direct calls of split, through split_parts
// reading a rectangle of a masked layer, to a full render with a clipped layer. The cache and its
// render counter are shared by the whole process, so render counts are compared with a value read
// just before, and the test that checks absolute entry counts purges first.
constexpr Rect kCanvas{0, 0, 32, 32};
constexpr color::PixelFormat kRgbaF{ColorMode::Rgb, SampleType::F32, true};

color::Color rgb(float r, float g, float b) {
  return {ColorMode::Rgb, {r, g, b, 0}, 1};
}

// A red square from (8, 8) to (24, 24) with a stroke centred on its outline.
ShapeLayer square(float stroke_width, const color::Color& stroke = rgb(0, 0, 1)) {
  ShapeLayer s;
  s.path = vector::shapes::rect(8, 8, 16, 16);
  s.fill = doc::Fill(rgb(1, 0, 0));
  doc::vector::ShapeStroke st;
  st.width = stroke_width;
  st.paint = doc::Fill(stroke);
  // Centring puts half the width on each side of the outline. With width 4 the left band covers x
  // from 6 to 10, so x = 7 is stroke outside the fill, x = 9 is stroke over the fill and x = 16 is
  // fill alone; the pixel checks below rely on these places.
  st.align = doc::vector::StrokeAlign::Center;
  s.stroke = st;
  return s;
}

std::vector<Rgba> rgba_of(const raster::Surface& s, const Rect& r = kCanvas) {
  // The read writes into existing storage, so the vector has its full size first: 32 × 32 = 1024
  // pixels for the default rectangle.
  std::vector<Rgba> out(static_cast<std::size_t>(r.area()));
  s.read_rgba_into(r, out);
  return out;
}

// Straight-alpha "over".
Rgba over(const Rgba& top, const Rgba& below) {
  const float a = top[3] + below[3] * (1.0f - top[3]);
  Rgba out{0, 0, 0, a};
  // With both alphas 0 the division would be 0 / 0, so the result stays transparent black.
  // Otherwise colours are weighted by coverage and divided by the joint alpha: red at alpha 0.5
  // over opaque blue has a = 0.5 + 1 × 0.5 = 1 and colour (0.5, 0, 0.5).
  if (a > 0.0f) {
    for (int c = 0; c < 3; ++c) out[c] = (top[c] * top[3] + below[c] * below[3] * (1.0f - top[3])) / a;
  }
  return out;
}

TEST(SplitShape, FillAndStrokeApart) {
  const ShapeLayer shape = square(4.0f);
  const auto pair = shape_split::split(shape, kCanvas, SampleType::F32);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first.format(), kRgbaF);
  const auto fill = rgba_of(pair->first), stroke = rgba_of(pair->second);
  const auto whole = rgba_of(vector::render_shape(shape, kRgbaF, kCanvas));
  std::size_t stroked = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // Colour is checked only where there is coverage, as it has no visible effect at alpha 0. The
    // fill is pure red and the stroke pure blue, so a trace of the other colour means the parts
    // were mixed.
    if (fill[i][3] > 0.0f) {
      EXPECT_EQ(fill[i][2], 0.0f) << "blue in the fill part at " << i;
    }
    if (stroke[i][3] > 0.0f) {
      EXPECT_EQ(stroke[i][0], 0.0f) << "red in the stroke part at " << i;
      ++stroked;
    }
    // Recomposing must give the shape drawn in one go, so the split may neither lose coverage nor
    // count it twice where the stroke overlaps the fill.
    testing::expect_near(over(stroke[i], fill[i]), whole[i], 1e-5f);
  }
  // The colour check on the stroke is skipped for transparent pixels; the count shows that it ran
  // at all.
  EXPECT_GT(stroked, 0u);

  // No stroke, no split: the layer composites from its cached raster (green here, unlike its fill).
  ShapeLayer filled = shape;
  filled.stroke.reset();
  EXPECT_FALSE(shape_split::split(filled, kCanvas, SampleType::F32));
  filled.cache = testing::solid_surface({0, 1, 0, 1}, {8, 8, 24, 24});
  Layer layer("shape", doc::LayerContent(filled));
  doc::Document d = testing::document(32, 32, {layer}, SampleType::F32);
  const pattern::PreparedPatterns patterns(d);
  const Ctx ctx(d, patterns);
  EXPECT_FALSE(split_parts(d.layers[0], kCanvas, ctx));
  testing::expect_near(testing::at(testing::render_all(d), 16, 16), {0, 1, 0, 1});
}

TEST(SplitShape, SplitPartsReadTheRectangleWithTheMask) {
  Layer layer("shape", doc::LayerContent(square(4.0f)));
  layer.mask = testing::grey_mask(0.0f, 1.0f, {0, 0, 16, 32});
  doc::Document d = testing::document(32, 32, {layer}, SampleType::F32);
  const pattern::PreparedPatterns patterns(d);
  const Ctx ctx(d, patterns);
  // The rectangle starts away from the origin and crosses the mask's edge at x = 16. It is 16 wide
  // and 24 high, and index i stands for pixel (4 + i % 16, 6 + i / 16), so index 15 is (19, 6).
  const Rect part{4, 6, 20, 30};
  const auto parts = split_parts(d.layers[0], part, ctx);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->fill.rect, part);
  EXPECT_EQ(parts->stroke.rect, part);
  // The reference pair is made for the whole canvas and then read through the same rectangle, so
  // the parts must be a window onto that pair and not a shape drawn for the rectangle.
  const auto pair = shape_split::split(*d.layers[0].content.shape(), kCanvas, SampleType::F32);
  ASSERT_TRUE(pair);
  const auto fill = rgba_of(pair->first, part), stroke = rgba_of(pair->second, part);
  for (std::size_t i = 0; i < fill.size(); ++i) {
    // The tolerance is zero because this is a plain read. The pixels also match where the mask is
    // 0, at x = 16 and beyond: the mask travels beside the parts and is not multiplied into them.
    testing::expect_near(parts->fill.pixels[i], fill[i], 0.0f);
    testing::expect_near(parts->stroke.pixels[i], stroke[i], 0.0f);
  }
  ASSERT_TRUE(parts->mask);
  ASSERT_EQ(parts->mask->size(), static_cast<std::size_t>(part.area()));
  EXPECT_EQ((*parts->mask)[0], 1.0f);   // (4, 6)
  EXPECT_EQ((*parts->mask)[15], 0.0f);  // (19, 6)
}

TEST(SplitShape, CachedRasterRecoversTheStroke) {
  // The file's pixels drew the stroke green; the renderer draws it blue.
  ShapeLayer shape = square(4.0f, rgb(0, 0, 1));
  // The cached raster and the shape record disagree on the stroke colour alone, so the colour
  // found in the stroke part tells which of the two it came from.
  shape.cache = vector::render_shape(square(4.0f, rgb(0, 1, 0)), kRgbaF, kCanvas);
  const auto cached = rgba_of(*shape.cache);
  const auto pair = shape_split::split(shape, kCanvas, SampleType::F32);
  ASSERT_TRUE(pair);
  const auto fill = rgba_of(pair->first), stroke = rgba_of(pair->second);
  ShapeLayer plain = shape;
  // Without the cached raster the split can only use the renderer, which gives the blue stroke to
  // compare with.
  plain.cache.reset();
  const auto rendered = rgba_of(shape_split::split(plain, kCanvas, SampleType::F32)->second);
  std::size_t recovered = 0, kept = 0;
  for (std::size_t i = 0; i < fill.size(); ++i) {
    // With cached alpha a and fill alpha f, the stroke's alpha s follows from a = s + f(1 − s), so
    // s = (a − f) / (1 − f): f = 0.5 and a = 0.75 give 0.5. At f = 1 this has no answer, so under
    // an opaque fill the rendered stroke is expected unchanged.
    if (fill[i][3] >= 0.999f) {
      testing::expect_near(stroke[i], rendered[i], 0.0f);
      if (rendered[i][3] > 0.0f) ++kept;
    } else {
      testing::expect_near(over(stroke[i], fill[i]), cached[i], 2e-3f);
      if (stroke[i][3] > 0.0f) {
        EXPECT_GT(stroke[i][1], 0.99f) << "the stroke is the file's green at " << i;
        ++recovered;
      }
    }
  }
  // Both branches must have been taken, or half the test would pass without checking anything:
  // pixels such as (7, 16) are recovered, and those such as (9, 16) keep the rendered stroke.
  EXPECT_GT(recovered, 0u);
  EXPECT_GT(kept, 0u);
}

TEST(SplitShape, CacheKeysAndPurge) {
  // Other tests in the process may have filled the cache, and the entry counts below are absolute.
  shape_split::purge_cache();
  EXPECT_EQ(shape_split::cache_entries(), 0u);
  const ShapeLayer shape = square(4.0f);
  // The counter runs on across purges, as the r0 + 5 further down shows, so only differences from
  // this value mean anything.
  const std::uint64_t r0 = shape_split::renders();
  ASSERT_TRUE(shape_split::split(shape, kCanvas, SampleType::F32));
  ASSERT_TRUE(shape_split::split(shape, kCanvas, SampleType::F32));
  EXPECT_EQ(shape_split::renders(), r0 + 1) << "the second request is a hit";
  // The stroke width, the canvas and the depth are part of the key.
  ASSERT_TRUE(shape_split::split(square(5.0f), kCanvas, SampleType::F32));
  ASSERT_TRUE(shape_split::split(shape, Rect{0, 0, 40, 32}, SampleType::F32));
  ASSERT_TRUE(shape_split::split(shape, kCanvas, SampleType::U8));
  // One render for the first pair and one each for width 5, the 40-pixel-wide canvas and the U8
  // depth; the repeated request added none.
  EXPECT_EQ(shape_split::renders(), r0 + 4);
  EXPECT_EQ(shape_split::cache_entries(), 4u);

  const std::uint64_t held = shape_split::cache_bytes();
  EXPECT_GT(held, 0u);
  EXPECT_EQ(shape_split::purge_cache(), held);
  EXPECT_EQ(shape_split::cache_entries(), 0u);
  EXPECT_EQ(shape_split::cache_bytes(), 0u);
  ASSERT_TRUE(shape_split::split(shape, kCanvas, SampleType::F32));
  EXPECT_EQ(shape_split::renders(), r0 + 5) << "after the purge the pair is rendered again";

  // At most 32 entries: the least recently used leave first.
  shape_split::purge_cache();
  // Each width is a key of its own. After 40 requests with room for 32, widths 1 to 8 have left
  // and 9 to 40 remain, so asking for 40 is a hit and asking for 1 renders again.
  for (int w = 1; w <= 40; ++w)
    ASSERT_TRUE(shape_split::split(square(static_cast<float>(w)), kCanvas, SampleType::U8));
  EXPECT_EQ(shape_split::cache_entries(), shape_split::CACHE_ENTRIES);
  const std::uint64_t r1 = shape_split::renders();
  ASSERT_TRUE(shape_split::split(square(40.0f), kCanvas, SampleType::U8));
  EXPECT_EQ(shape_split::renders(), r1);
  ASSERT_TRUE(shape_split::split(square(1.0f), kCanvas, SampleType::U8));
  EXPECT_EQ(shape_split::renders(), r1 + 1);
  shape_split::purge_cache();
}

TEST(SplitShape, OtherCachedTilesAtTheSamePlacesMiss) {
  // Two rasters with tiles at the same positions and the same shape record: the entry of one must
  // not answer for the other.
  ShapeLayer a = square(4.0f);
  a.cache = vector::render_shape(square(4.0f, rgb(0, 1, 0)), kRgbaF, kCanvas);
  ShapeLayer b = square(4.0f);
  b.cache = vector::render_shape(square(4.0f, rgb(1, 1, 0)), kRgbaF, kCanvas);
  // Equal tile counts make the two rasters alike in layout, leaving the tiles' contents to tell
  // them apart.
  ASSERT_EQ(a.cache->tiles().size(), b.cache->tiles().size());
  const auto pa = shape_split::split(a, kCanvas, SampleType::F32);
  ASSERT_TRUE(pa);
  // A copy of a's shape shares its tiles and finds a's entry.
  const std::uint64_t r0 = shape_split::renders();
  const ShapeLayer a_copy = a;
  ASSERT_TRUE(shape_split::split(a_copy, kCanvas, SampleType::F32));
  EXPECT_EQ(shape_split::renders(), r0);
  const auto pb = shape_split::split(b, kCanvas, SampleType::F32);
  ASSERT_TRUE(pb);
  EXPECT_EQ(shape_split::renders(), r0 + 1);
  // The point lies in the stroke outside the fill, where the colour comes from the cached raster.
  // Green and yellow differ only in red: 0 for a, 1 for b.
  EXPECT_NEAR(pa->second.rgba(7, 16)[0], 0.0f, 1e-3f);
  EXPECT_NEAR(pb->second.rgba(7, 16)[0], 1.0f, 1e-3f);
}

// A pattern that keeps its id and name but gets other pixels (a pattern file imported again) must
// not be answered by the pair drawn with the old pixels.
TEST(SplitShape, PatternPaintsDrawTheirTilesAndChangedPixelsMiss) {
  // One flat colour fills the 2 × 2 tile, so a sampled pixel has that colour wherever the pattern
  // starts. The id and name stay fixed, which leaves the pixels as the only difference between two
  // results.
  const auto pattern_of = [](const Rgba& c) {
    raster::Surface s(kRgbaF);
    s.fill_rect({0, 0, 2, 2}, std::array<float, 4>{c[0], c[1], c[2], c[3]});
    doc::Pattern p("Flat", std::move(s), 2, 2);
    p.id = "kept-id";
    return p;
  };
  const std::vector<doc::Pattern> green{pattern_of({0, 1, 0, 1})};
  const std::vector<doc::Pattern> yellow{pattern_of({1, 1, 0, 1})};
  ShapeLayer shape = square(4.0f);
  shape.fill = doc::Fill(doc::PatternFill{"Flat", 1.0f, "kept-id"});
  shape.stroke->paint = doc::Fill(doc::PatternFill{"Flat", 1.0f, "kept-id"});
  shape_split::purge_cache();
  const pattern::PreparedPatterns pg(green, color::SampleSpace());
  const pattern::PreparedPatterns py(yellow, color::SampleSpace());
  // The shape names its pattern by name and id and stays the same in all three calls; only the
  // prepared patterns passed by pointer change, so a new render can come from nothing else.
  const auto a = shape_split::split(shape, kCanvas, SampleType::F32, &pg);
  ASSERT_TRUE(a);
  testing::expect_near(a->first.rgba(16, 16), {0, 1, 0, 1}, 1e-5f);
  testing::expect_near(a->second.rgba(7, 16), {0, 1, 0, 1}, 1e-5f);
  const std::uint64_t r0 = shape_split::renders();
  const auto b = shape_split::split(shape, kCanvas, SampleType::F32, &py);
  ASSERT_TRUE(b);
  EXPECT_EQ(shape_split::renders(), r0 + 1);
  testing::expect_near(b->first.rgba(16, 16), {1, 1, 0, 1}, 1e-5f);
  testing::expect_near(b->second.rgba(7, 16), {1, 1, 0, 1}, 1e-5f);
  // The same pixels again: a hit.
  ASSERT_TRUE(shape_split::split(shape, kCanvas, SampleType::F32, &py));
  EXPECT_EQ(shape_split::renders(), r0 + 1);
  shape_split::purge_cache();
}

TEST(SplitShape, ClippedLayersClipToTheFillUnderTheStroke) {
  ShapeLayer shape = square(4.0f);
  shape.cache = vector::render_shape(shape, kRgbaF, kCanvas);
  Layer base("shape", doc::LayerContent(shape));
  Layer green = testing::solid_layer({0, 1, 0, 1}, kCanvas);
  green.clipped = true;
  const doc::Document d = testing::document(32, 32, {base, green}, SampleType::F32);
  const Buffer b = testing::render_all(d, 16);
  // The clipped green covers the canvas but shows only where the fill does, and the stroke is
  // drawn above it. At (9, 16) the fill is opaque and green would show if the stroke went below
  // it, yet blue is expected.
  testing::expect_near(testing::at(b, 16, 16), {0, 1, 0, 1}, 1e-5f);  // inside the fill
  testing::expect_near(testing::at(b, 7, 16), {0, 0, 1, 1}, 1e-5f);   // the stroke outside the fill
  testing::expect_near(testing::at(b, 9, 16), {0, 0, 1, 1}, 1e-5f);   // the stroke over the fill
  testing::expect_near(testing::at(b, 2, 2), {0, 0, 0, 0}, 1e-5f);    // outside the shape
}

}  // namespace
}  // namespace ostrel::compose

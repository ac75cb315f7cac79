/*
 * Checks detail::composite, which paints a coverage map onto a surface, against a slow
 * pixel-by-pixel restatement. Seeded generators build the map and the starting surface, so a
 * failing case can be repeated exactly. Both the restatement and the real call read from an
 * unchanged base and write to their own copy of it, and the copies are then compared beyond the
 * painted bounds. Further tests compare thread counts and check that an ineffective stroke creates
 * no tiles.
 */
#include "composite.hpp"

#include "reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::paint {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using color::blend::BlendMode;
using detail::CompositeSettings;

struct Lcg {
  std::uint64_t s;
  float next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The shift keeps the top 24 bits, which a float holds exactly, so dividing by 2^24 gives
    // values from 0 up to but not including 1.
    return static_cast<float>(s >> 40) / 16777216.0f;
  }
};

// A stroke-like map: overlapping soft squares across tile borders (also at negative coordinates),
// with colour when `channels` is above 0.
CoverageMap make_map(unsigned channels, std::uint64_t seed) {
  CoverageMap map(channels);
  Lcg rng{seed};
  std::vector<float> values, colour(channels);
  for (int d = 0; d < 12; ++d) {
    // The steps are smaller than the 37 × 29 squares, so neighbours overlap: the first covers x
    // from −90 to −53 and the second from −67 to −30, across the tile border at −64.
    const std::int32_t x = -90 + d * 23, y = -40 + d * 11;
    const geom::Rect r{x, y, x + 37, y + 29};
    values.assign(r.area(), 0.0f);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const float v = rng.next();
      // About 15 % of the samples become exact zeros, leaving holes in the coverage.
      values[i] = v < 0.15f ? 0.0f : v;
    }
    for (auto& c : colour) c = rng.next();
    map.accumulate(r, values, channels ? std::optional<std::span<const float>>(colour) : std::nullopt,
                   std::nullopt, 0.4f + 0.6f * rng.next());
  }
  return map;
}

raster::Surface make_surface(const PixelFormat& format, std::uint64_t seed) {
  std::vector<float> def(format.channels(), 0.3f);
  raster::Surface s = raster::Surface::with_default(format, def);
  // The last square of make_map reaches y = 110, past this area, so its final rows are composited
  // over the surface's default value.
  const geom::Rect area{-100, -60, 200, 100};
  std::vector<float> values(area.area() * format.channels());
  Lcg rng{seed};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = rng.next();
  // Some fully transparent pixels for the transparency lock.
  if (format.alpha) {
    // Alpha is the last channel of a pixel; each seventh pixel gets 0.
    for (std::size_t p = 0; p < area.area(); p += 7)
      values[p * format.channels() + format.channels() - 1] = 0.0f;
  }
  s.write_region(area, values);
  return s;
}

// The composite tile by tile, as the renderer is asked to do it, each pixel by the reference.
void reference(const CoverageMap& map, const CompositeSettings& s, const raster::Surface& base,
               raster::Surface& target, const raster::Surface* sel, bool lock) {
  const PixelFormat f = target.format();
  const std::size_t n = color::channels(f.mode), spp = f.channels();
  for (const CovKey& key : map.sorted_keys()) {
    const geom::Rect region = cov_tile_rect(key).intersect(map.bounds());
    if (region.is_empty()) continue;
    // Pixels come from base, never from target, so the result does not depend on what target held
    // before.
    std::vector<float> buf = base.read_region(region);
    std::vector<float> m = sel ? sel->read_region(region) : std::vector<float>{};
    const CovTile& tile = map.tiles().at(key);
    for (std::int32_t y = region.y0; y < region.y1; ++y) {
      for (std::int32_t x = region.x0; x < region.x1; ++x) {
        // i indexes the whole 64 × 64 coverage tile, while at indexes the clipped region. Pixel
        // (−90, −40) lies in tile (−2, −1) with origin (−128, −64), so i = 24 × 64 + 38 = 1574.
        const std::size_t i = static_cast<std::size_t>(y - key.ty * 64) * 64 + (x - key.tx * 64);
        const std::size_t at = static_cast<std::size_t>(y - region.y0) * region.width() + (x - region.x0);
        const float c0 = tile.cov[i];
        test::reference_pixel(f, s, lock, x, y, c0, c0, sel ? m[at * sel->format().channels()] : 1.0f,
                              tile.color.empty() ? nullptr : tile.color.data() + i * n,
                              std::span<float>(buf.data() + at * spp, spp));
      }
    }
    target.write_region(region, buf);
  }
}

// colour_channels is 0 for a stroke of one paint colour. Otherwise it must equal the colour
// channel count of the format's mode, because reference() steps through the tile colours by that
// count.
struct Case {
  PixelFormat format;
  BlendMode mode;
  bool erase;
  bool lock;
  bool selection;
  unsigned colour_channels;
};

TEST(Composite, MatchesThePixelByPixelReference) {
  const PixelFormat rgba8{ColorMode::Rgb, SampleType::U8, true}, rgb8{ColorMode::Rgb, SampleType::U8, false},
      grey16{ColorMode::Grayscale, SampleType::U16, true}, cmyk8{ColorMode::Cmyk, SampleType::U8, true},
      lab32{ColorMode::Lab, SampleType::F32, true}, rgb32{ColorMode::Rgb, SampleType::F32, false},
      multi8{ColorMode::Multichannel, SampleType::U8, false};
  const Case cases[] = {
      {rgba8, BlendMode::Normal, false, false, false, 0},
      {rgba8, BlendMode::Normal, false, true, true, 0},
      {rgba8, BlendMode::Multiply, false, false, true, 0},
      {rgba8, BlendMode::Hue, false, true, false, 3},
      {rgba8, BlendMode::Dissolve, false, false, false, 0},
      {rgba8, BlendMode::Normal, true, false, true, 0},
      {rgba8, BlendMode::Normal, true, true, false, 0},
      {rgb8, BlendMode::Normal, false, false, true, 3},
      {rgb8, BlendMode::Screen, false, false, false, 0},
      {rgb8, BlendMode::Normal, true, false, false, 0},
      {grey16, BlendMode::Normal, false, false, true, 1},
      {grey16, BlendMode::Overlay, false, true, false, 0},
      {cmyk8, BlendMode::Normal, false, false, false, 4},
      {cmyk8, BlendMode::Difference, false, false, true, 0},
      {lab32, BlendMode::Normal, false, false, false, 0},
      {lab32, BlendMode::PassThrough, false, false, true, 0},
      {rgb32, BlendMode::ColorBurn, false, false, false, 3},
      {multi8, BlendMode::Normal, false, false, false, 0},
  };
  raster::Surface selection(PixelFormat{ColorMode::Grayscale, SampleType::U8, false});
  {
    const geom::Rect area{-128, -128, 256, 128};
    std::vector<float> v(area.area());
    // A ramp through the 256 levels of an 8-bit sample, so the selection brings in zero, full and
    // partial weights. Its area encloses the squares of make_map.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 256) / 255.0f;
    selection.write_region(area, v);
  }
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << index++ << " " << c.format.debug_string() << " mode "
                                    << static_cast<int>(c.mode));
    // index was already advanced in the trace message, so case 0 uses map seed 8 and surface seed
    // 4. Inserting a case shifts the seeds of those after it.
    const CoverageMap map = make_map(c.colour_channels, 7 + index);
    CompositeSettings s;
    s.opacity = 0.8f;
    s.mode = c.mode;
    s.erase = c.erase;
    s.seed = 99;
    s.dither = c.format.sample == SampleType::U8;
    const raster::Rgba paint{0.9f, 0.2f, 0.4f, 0.85f};
    raster::from_rgba_into(c.format, paint, s.paint);
    const raster::Surface base = make_surface(c.format, 3 + index);
    raster::Surface want = base, got = base;
    const raster::Surface* sel = c.selection ? &selection : nullptr;
    reference(map, s, base, want, sel, c.lock);
    auto done = detail::composite(map, s, nullptr, base, got, sel, c.lock);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(*done, map.bounds());
    // A margin of 70 exceeds the coverage tile side of 64, so a stray write into a neighbouring
    // tile shows up as a difference.
    const geom::Rect all = map.bounds().inflate(70);
    EXPECT_EQ(got.to_interleaved(all), want.to_interleaved(all));
    // Erasing without alpha, or under the transparency lock, leaves the samples as they were, but
    // for dithering, which can move a sample by a level.
    const bool inert = c.erase && (!c.format.alpha || c.lock);
    // Without this, a composite and a reference that both did nothing would still agree.
    if (!inert) { EXPECT_NE(got.to_interleaved(all), base.to_interleaved(all)); }
  }
}

TEST(Composite, GivesTheSamePixelsForAnyThreadCount) {
  const PixelFormat rgba16{ColorMode::Rgb, SampleType::U16, true};
  CoverageMap map(3);
  // A long band over many surface tiles, so the pool really splits the work.
  std::vector<float> values;
  const std::array<float, 3> colour{0.1f, 0.7f, 0.3f};
  for (int d = 0; d < 200; ++d) {
    // The last square ends at (1831, 1433), and with steps of 9 and 7 against a side of 40 each
    // pixel gathers several overlapping layers.
    const geom::Rect r{d * 9, d * 7, d * 9 + 40, d * 7 + 40};
    values.assign(r.area(), 0.35f);
    map.accumulate(r, values, colour, std::nullopt, 1.0f);
  }
  CompositeSettings s;
  s.mode = BlendMode::SoftLight;
  raster::from_rgba_into(rgba16, {0.2f, 0.4f, 0.9f, 1.0f}, s.paint);
  const raster::Surface base = make_surface(rgba16, 11);
  raster::Surface one = base, eight = base;
  {
    // The limit lasts until the end of this block. The second call then runs with the pool's
    // ordinary thread count, which need not be eight despite the name.
    const base::WorkerLimit limit(1);
    ASSERT_TRUE(detail::composite(map, s, nullptr, base, one, nullptr, false));
  }
  ASSERT_TRUE(detail::composite(map, s, nullptr, base, eight, nullptr, false));
  EXPECT_EQ(one, eight);
  EXPECT_NE(one, base);
}

TEST(Composite, LeavesTilesItDoesNotChangeAlone) {
  // Painting with the transparency lock over a transparent layer changes nothing and makes no tile.
  const PixelFormat rgba8{ColorMode::Rgb, SampleType::U8, true};
  CoverageMap map;
  const geom::Rect r{10, 10, 20, 20};
  map.accumulate(r, std::vector<float>(r.area(), 1.0f), std::nullopt, std::nullopt, 1.0f);
  CompositeSettings s;
  raster::from_rgba_into(rgba8, {1.0f, 0.0f, 0.0f, 1.0f}, s.paint);
  // Nothing has been written to this surface, so it owns no tiles and reads as transparent. The
  // lock therefore has no alpha to paint on, and target must end up without tiles too.
  const raster::Surface base(rgba8);
  raster::Surface target = base;
  ASSERT_TRUE(detail::composite(map, s, nullptr, base, target, nullptr, true));
  EXPECT_TRUE(target.tiles().empty());
  // Without the lock the same stroke paints opaque red.
  ASSERT_TRUE(detail::composite(map, s, nullptr, base, target, nullptr, false));
  std::array<float, 4> px{};
  // Pixel (15, 15) is inside the square from 10 to 20, where coverage and paint alpha are both 1.
  target.read_pixel(15, 15, px);
  EXPECT_FLOAT_EQ(px[0], 1.0f);
  EXPECT_FLOAT_EQ(px[3], 1.0f);
}

}  // namespace
}  // namespace ostrel::paint

/*
 * Checks seam_order and seam_blend on small synthetic surfaces whose expected result is known or
 * can be compared between two runs. The sources go in as an array of pointers, seam_order turns an
 * anchor into a visiting order, and seam_blend returns a pixels-and-mask pair per source together
 * with gains and a composite. One blend is held to hand-computed values; the others are compared
 * with a second blend that differs in worker count, in whether the composite is built, or in
 * sample depth. The surfaces must outlive the call, since the array holds bare pointers to them.
 */
#include "ostrel/algo/panorama/seam_blend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::panorama {
namespace {

const color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};

// Grey v goes into all three colours, and the pixels outside r stay unpainted, so r is the extent
// that the ordering and the masks work from.
raster::Surface painted(const geom::Rect& r, float v, float alpha = 1) {
  raster::Surface s(RGBA8);
  const float px[4] = {v, v, v, alpha};
  s.fill_rect(r, px);
  return s;
}

// The boxes are equal in size and start at x = 0, 40, 20 and -20, so distances can be read off
// their left edges. From a, both c and d lie 20 away and b 40; the tie goes to the lower index,
// giving 0, 2, 3, 1. From b, the distances to c, a and d are 20, 40 and 60.
TEST(SeamOrder, AnchorFirstThenByDistance) {
  const raster::Surface a = painted({0, 0, 10, 10}, 1), b = painted({40, 0, 50, 10}, 1), c = painted({20, 0, 30, 10}, 1),
                        d = painted({-20, 0, -10, 10}, 1);
  const raster::Surface* sources[] = {&a, &b, &c, &d};
  EXPECT_EQ(seam_order(sources, 0), (std::vector<std::size_t>{0, 2, 3, 1}));
  EXPECT_EQ(seam_order(sources, 1), (std::vector<std::size_t>{1, 2, 0, 3}));
  // An anchor past the end centres the distances on the last source without placing it first by rule.
  EXPECT_EQ(seam_order(sources, 9), (std::vector<std::size_t>{3, 0, 2, 1}));
}

TEST(SeamBlend, HardSeamsKeepTheSourcesAndThinCoverageBelongsToNoOne) {
  raster::Surface left = painted({0, 0, 60, 20}, 0.2f), right = painted({40, 0, 100, 20}, 0.8f);
  const float thin[4] = {0.5f, 0.5f, 0.5f, 0.4f};
  // The strip spans x 0 to 100 in both sources, so their content bounds grow to the full canvas
  // and rows 18 and 19 have the same 0.4 coverage from both.
  left.fill_rect({0, 18, 100, 20}, thin);
  right.fill_rect({0, 18, 100, 20}, thin);
  const raster::Surface* sources[] = {&left, &right};
  const std::size_t order[] = {0, 1};
  const Blended b = seam_blend(sources, {0, 0, 100, 20}, order, false, false);
  ASSERT_EQ(b.pairs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const geom::Rect r = sources[i]->content_bounds();
    EXPECT_EQ(b.pairs[i].pixels.read_region(r), sources[i]->read_region(r)) << i;
  }
  const auto ml = b.pairs[0].mask.read_region({0, 0, 100, 20}), mr = b.pairs[1].mask.read_region({0, 0, 100, 20});
  // Columns 40 to 59 are covered by both sources, so there the test accepts either owner and asks
  // just that the masks sum to 1. Left of 40 and from 60 on a single source has solid coverage,
  // which fixes the owner.
  for (std::size_t y = 0; y < 20; ++y) {
    for (std::size_t x = 0; x < 100; ++x) {
      const std::size_t p = y * 100 + x;
      if (y >= 18) {
        EXPECT_EQ(ml[p] + mr[p], 0.0f) << x << "," << y;
      } else {
        EXPECT_EQ(ml[p] + mr[p], 1.0f) << x << "," << y;
        if (x < 40) { EXPECT_EQ(ml[p], 1.0f); }
        if (x >= 60) { EXPECT_EQ(mr[p], 1.0f); }
      }
    }
  }
  // One row is read, so the red sample of column x sits at x * 4. The tight tolerance works
  // because 0.2 and 0.8 are exact bytes, 51 and 204.
  const auto comp = b.composite.read_region({0, 5, 100, 6});
  EXPECT_NEAR(comp[10 * 4], 0.2f, 1e-6);
  EXPECT_NEAR(comp[90 * 4], 0.8f, 1e-6);
  // With compensation off the gains must be exactly 1 per colour, not merely close.
  EXPECT_EQ(b.gains, (std::vector<std::vector<float>>{{1, 1, 1}, {1, 1, 1}}));
}

TEST(SeamBlend, SameBytesOnOneAndManyThreads) {
  raster::Surface a(RGBA8), b(RGBA8), c(RGBA8);
  std::vector<float> px(300 * 200 * 4);
  // Integer arithmetic gives repeatable texture from 0 to 1: samples 0, 1 and 2 become 0, 30/996
  // and 60/996. The alpha samples receive such values too, so the next loop has to come afterwards
  // to make the pictures opaque.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>((i * 2654435761u) % 997) / 996.0f;
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 1;
  a.write_region({0, 0, 300, 200}, px);
  b.write_region({180, 40, 480, 240}, px);
  c.write_region({90, 150, 390, 350}, px);
  // All three pictures meet in x 180 to 300, y 150 to 200, so the comparison includes pixels
  // contested by more than two sources.
  const raster::Surface* sources[] = {&a, &b, &c};
  const auto run = [&](std::size_t threads) {
    base::WorkerLimit limit(threads);
    const Blended blended = seam_blend(sources, {0, 0, 480, 350}, seam_order(sources, 0), true, true);
    std::vector<float> all = blended.composite.read_region({0, 0, 480, 350});
    // Masks hold one value per pixel and are appended behind the composite, so a single vector
    // comparison covers both, and a seam that moved would show even where the colours happen to
    // match.
    for (const SeamPair& p : blended.pairs) {
      const auto m = p.mask.read_region({0, 0, 480, 350});
      all.insert(all.end(), m.begin(), m.end());
    }
    return all;
  };
  EXPECT_EQ(run(1), run(8));
}

TEST(SeamBlend, PairsAreTheSameWithoutTheComposite) {
  // Sources that disagree, so that their gains are evened out, and a second corner over the first.
  raster::Surface a(RGBA8), b(RGBA8);
  std::vector<float> px(200 * 120 * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>((i * 2654435761u) % 997) / 996.0f;
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 1;
  a.write_region({0, 0, 200, 120}, px);
  // Dimming has to follow the write of a, because both sources are filled from the same buffer.
  // Alpha is skipped so that b stays opaque.
  for (std::size_t i = 0; i < px.size(); ++i)
    if (i % 4 != 3) px[i] *= 0.7f;
  b.write_region({130, 30, 330, 150}, px);
  const raster::Surface* sources[] = {&a, &b};
  const geom::Rect all{0, 0, 330, 150};
  const Blended with = seam_blend(sources, all, seam_order(sources, 0), true, true);
  const Blended without = seam_blend(sources, all, seam_order(sources, 0), true, true, nullptr, false);
  EXPECT_TRUE(without.composite.content_bounds().is_empty());
  EXPECT_FALSE(with.composite.content_bounds().is_empty());
  EXPECT_EQ(with.gains, without.gains);
  // Guards the comparison above: if both runs left the gains at 1, equal gains would say nothing
  // about compensation.
  EXPECT_NE(with.gains[1], (std::vector<float>{1, 1, 1}));
  ASSERT_EQ(without.pairs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(with.pairs[i].pixels.read_region(all), without.pairs[i].pixels.read_region(all)) << i;
    EXPECT_EQ(with.pairs[i].mask.read_region(all), without.pairs[i].mask.read_region(all)) << i;
  }
}

TEST(SeamBlend, ByteSourcesBlendAsTheSameSamplesStoredWider) {
  // Two crops of one picture, the second a tenth darker so that its gains correct it, in each
  // colour mode: 8-bit sources are read through tables of what each byte becomes, the same sources
  // stored at 16 bits (every sample the byte's, times 257) a sample at a time. The blends agree to
  // the rounding of the two depths: a table a channel off, a lost clamp or the ink corrected as
  // light would not.
  const struct {
    color::ColorMode mode;
    bool alpha;
  } modes[] = {{color::ColorMode::Rgb, true}, {color::ColorMode::Cmyk, true}, {color::ColorMode::Grayscale, false}};
  const geom::Rect left{0, 0, 130, 90}, right{70, 0, 200, 90}, all{0, 0, 200, 90};
  for (const auto& m : modes) {
    const std::size_t colours = color::channels(m.mode), ch = colours + (m.alpha ? 1 : 0);
    // The pattern depends on canvas coordinates while the buffer index is relative to r, so both
    // crops show the same picture in their shared columns 70 to 129, apart from dim.
    const auto crop = [&](const geom::Rect& r, float dim) {
      std::vector<float> px(r.area() * ch);
      for (std::int32_t y = r.y0; y < r.y1; ++y) {
        for (std::int32_t x = r.x0; x < r.x1; ++x) {
          float* p = px.data() + (static_cast<std::size_t>(y - r.y0) * r.width() + static_cast<std::size_t>(x - r.x0)) * ch;
          for (std::size_t c = 0; c < colours; ++c) {
            // The remainder runs from 0 to 22, so v stays between 0.15 and 0.85. At x = 70, y = 0,
            // c = 0 it is 161 % 23 = 0: v is 0.15, stored as 38/255 in the left crop and, dimmed
            // to 0.135, as 34/255 in the right. Rounding to whole bytes lets both depths hold the
            // same sample.
            const float v = 0.15f + 0.7f * static_cast<float>(((x / 3) * 7 + y * 3 + static_cast<std::int32_t>(c) * 5) % 23) / 22.0f;
            // A stripe across the seam bright enough that its correction reaches past 1 and is clamped.
            p[c] = std::round(255 * (x >= 92 && x < 108 && c == 0 ? 1.0f : v * dim)) / 255;
          }
          if (m.alpha) p[colours] = 1;
        }
      }
      return px;
    };
    const std::vector<float> a = crop(left, 1), b = crop(right, 0.9f);
    std::vector<Blended> blends;
    for (const color::SampleType depth : {color::SampleType::U8, color::SampleType::U16}) {
      const color::PixelFormat format{m.mode, depth, m.alpha};
      raster::Surface sa(format), sb(format);
      sa.write_region(left, a);
      sb.write_region(right, b);
      const raster::Surface* sources[] = {&sa, &sb};
      blends.push_back(seam_blend(sources, all, seam_order(sources, 0), true, true));
    }
    SCOPED_TRACE(static_cast<int>(m.mode));
    // The gains must match exactly before pixels are compared; otherwise a difference could come
    // from the correction itself rather than from storing its result.
    ASSERT_EQ(blends[0].gains, blends[1].gains);
    EXPECT_NE(blends[0].gains[1][0], 1.0f);
    for (std::size_t i = 0; i < 2; ++i) {
      const std::vector<float> narrow = blends[0].pairs[i].pixels.read_region(all);
      const std::vector<float> wide = blends[1].pairs[i].pixels.read_region(all);
      ASSERT_EQ(narrow.size(), wide.size());
      float worst = 0;
      for (std::size_t k = 0; k < narrow.size(); ++k) worst = std::max(worst, std::fabs(narrow[k] - wide[k]));
      // Each depth may round the corrected sample by half of its own step, so the two can differ
      // by 0.5/255 + 0.5/65535, about 0.00197; the last term allows for float arithmetic.
      EXPECT_LE(worst, 0.5f / 255 + 0.5f / 65535 + 1e-6f) << i;
      EXPECT_EQ(blends[0].pairs[i].mask.read_region(all), blends[1].pairs[i].mask.read_region(all)) << i;
    }
  }
}

}  // namespace
}  // namespace ostrel::algo::panorama

// The four-pixel blend kernels that whole-document renders and thumbnails run on must give the bits
// of the per-pixel formulas, edge values included.

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <random>
#include <vector>

#include "ostrel/compose/blend.hpp"

namespace ostrel::compose {
namespace {

using color::blend::BlendMode;

// Runs the row kernels on random pixels and compares them with a plain loop over the single-pixel
// functions, which serve as the reference. The first test covers blending at gamma 1 over flags,
// modes, opacities and row lengths; the second covers the gamma, fill and atop rows. Each
// comparison starts kernel and reference from the same copy of the backdrop and looks at bit
// patterns, so a rounding difference in the last place fails.
std::vector<Rgba> random_pixels(std::mt19937& rng, std::size_t n, float hi) {
  std::uniform_real_distribution<float> v(-0.1f, hi);
  const float specials[] = {0.0f, -0.0f, 1.0f, 0.5f, -0.25f, 1e-30f};
  std::uniform_int_distribution<int> pick(0, 9);
  std::vector<Rgba> out(n);
  for (Rgba& p : out) {
    for (float& c : p) {
      const int k = pick(rng);
      // Picks 0 to 5 take a special value and 6 to 9 a random one, so about 60% of the components
      // are edge cases. Alpha is drawn in the same way and can be zero, negative, tiny or above 1.
      c = k < 6 ? specials[k] : v(rng);
    }
  }
  return out;
}

TEST(ThumbBlendRows, RowKernelsMatchTheSinglePixelFormulasBitForBit) {
  std::mt19937 rng(11);
  const BlendMode modes[] = {BlendMode::Normal,  BlendMode::Multiply,  BlendMode::Screen,
                             BlendMode::Overlay, BlendMode::HardLight, BlendMode::Darken};
  for (const bool hdr : {false, true}) {
    // The reference loop and the row call both run inside this scope, so they work under the same
    // flags.
    psblend::FlagScope flags(hdr, false);
    for (const BlendMode mode : modes) {
      for (const float opacity : {1.0f, 0.63f, 0.0f, -0.5f}) {
        // Odd lengths leave a tail after the groups of four.
        for (const std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{1031}}) {
          const std::vector<Rgba> src = random_pixels(rng, n, hdr ? 3.0f : 1.1f);
          std::vector<Rgba> dst = random_pixels(rng, n, hdr ? 3.0f : 1.1f);
          std::vector<Rgba> want = dst;
          for (std::size_t i = 0; i < n; ++i) {
            // A source alpha of zero or below, -0.0 included, leaves the backdrop as it is; the
            // kernel must do the same down to the bits, even when it handles such a pixel in a
            // group with visible ones.
            if (src[i][3] > 0.0f) want[i] = psblend::composite(mode, want[i], src[i], opacity);
          }
          blend_into_region(dst, geom::Rect{0, 0, static_cast<std::int32_t>(n), 1}, src, mode, opacity, 1.0f);
          for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 4; ++c) {
              // Comparing floats would take 0.0 and -0.0 as equal and a NaN as unequal to itself;
              // comparing bits is strict on the first and accepts an identical NaN.
              ASSERT_EQ(std::bit_cast<std::uint32_t>(dst[i][c]), std::bit_cast<std::uint32_t>(want[i][c]))
                  << color::blend::label(mode) << " hdr " << hdr << " opacity " << opacity << " pixel " << i
                  << " channel " << c << ": " << dst[i][c] << " vs " << want[i][c];
            }
          }
        }
      }
    }
  }
}

// Gamma blending remembers the powers it raised for a run of pixels: the rows must still give the
// single-pixel bits, both where values repeat (byte levels, as text and its coverage take) and where
// thousands of distinct ones push each other out of the memo.
TEST(ThumbBlendRows, GammaRowsMatchTheSinglePixelFormulasBitForBit) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> level(0, 255);
  auto byte_levels = [&](std::size_t n) {
    std::vector<Rgba> out(n);
    for (Rgba& p : out)
      for (float& c : p) c = static_cast<float>(level(rng)) / 255.0f;
    return out;
  };
  const BlendMode modes[] = {BlendMode::Normal, BlendMode::Multiply, BlendMode::Overlay, BlendMode::ColorDodge};
  // A failed ASSERT_EQ returns from this lambda only, so the kernels after it are still tried.
  auto same = [](const std::vector<Rgba>& got, const std::vector<Rgba>& want, const char* what) {
    for (std::size_t i = 0; i < got.size(); ++i)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i][c]), std::bit_cast<std::uint32_t>(want[i][c]))
            << what << " pixel " << i << " channel " << c << ": " << got[i][c] << " vs " << want[i][c];
  };
  for (const float gamma : {1.45f, 2.2f}) {
    for (const BlendMode mode : modes) {
      for (const bool repeating : {true, false}) {
        const std::size_t n = 20000;
        // Byte levels give at most 256 distinct values over 80,000 components. The random pixels
        // draw about 40% of theirs, some 32,000, from a continuous range, so few of those repeat.
        const std::vector<Rgba> src = repeating ? byte_levels(n) : random_pixels(rng, n, 1.1f);
        const std::vector<Rgba> base = repeating ? byte_levels(n) : random_pixels(rng, n, 1.1f);
        const float opacity = 0.8f, fill = 0.6f;

        std::vector<Rgba> got = base, want = base;
        for (std::size_t i = 0; i < n; ++i)
          if (src[i][3] > 0.0f) want[i] = psblend::composite_gamma(mode, want[i], src[i], opacity, gamma);
        blend_into_region(got, geom::Rect{0, 0, static_cast<std::int32_t>(n), 1}, src, mode, opacity, gamma);
        same(got, want, "blend_into_region");

        // Both sides go back to the untouched backdrop, so an error in one kernel cannot carry
        // over into the next comparison.
        got = base, want = base;
        for (std::size_t i = 0; i < n; ++i)
          if (src[i][3] > 0.0f) want[i] = psblend::composite_fill(mode, want[i], src[i], opacity, fill, gamma);
        psblend::composite_fill_rows(got, src, mode, opacity, fill, gamma);
        same(got, want, "composite_fill_rows");

        got = base, want = base;
        for (std::size_t i = 0; i < n; ++i) {
          // Atop keeps the backdrop's alpha: the colour is blended as if the backdrop were opaque,
          // then the old alpha is put back. Backdrop pixels without positive alpha stay untouched,
          // and the negated test would skip a NaN alpha too. The source's alpha is not tested
          // here, unlike in the two loops above.
          if (!(want[i][3] > 0.0f)) continue;
          const Rgba r = psblend::composite_gamma(mode, {want[i][0], want[i][1], want[i][2], 1.0f}, src[i], opacity, gamma);
          want[i] = {r[0], r[1], r[2], want[i][3]};
        }
        psblend::composite_atop_rows(got, src, mode, opacity, gamma);
        same(got, want, "composite_atop_rows");
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::compose

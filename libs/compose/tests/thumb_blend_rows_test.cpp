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

std::vector<Rgba> random_pixels(std::mt19937& rng, std::size_t n, float hi) {
  std::uniform_real_distribution<float> v(-0.1f, hi);
  const float specials[] = {0.0f, -0.0f, 1.0f, 0.5f, -0.25f, 1e-30f};
  std::uniform_int_distribution<int> pick(0, 9);
  std::vector<Rgba> out(n);
  for (Rgba& p : out) {
    for (float& c : p) {
      const int k = pick(rng);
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
    psblend::FlagScope flags(hdr, false);
    for (const BlendMode mode : modes) {
      for (const float opacity : {1.0f, 0.63f, 0.0f, -0.5f}) {
        // Odd lengths leave a tail after the groups of four.
        for (const std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{1031}}) {
          const std::vector<Rgba> src = random_pixels(rng, n, hdr ? 3.0f : 1.1f);
          std::vector<Rgba> dst = random_pixels(rng, n, hdr ? 3.0f : 1.1f);
          std::vector<Rgba> want = dst;
          for (std::size_t i = 0; i < n; ++i) {
            if (src[i][3] > 0.0f) want[i] = psblend::composite(mode, want[i], src[i], opacity);
          }
          blend_into_region(dst, geom::Rect{0, 0, static_cast<std::int32_t>(n), 1}, src, mode, opacity, 1.0f);
          for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 4; ++c) {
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

}  // namespace
}  // namespace ostrel::compose

/*
 * Pins the fuser and the sharpness score bit for bit: synthetic image stacks go through the
 * pyramid code and the FNV digest of the resulting floats must equal a constant stored beside each
 * case. The stacks are computed from indices alone, so every test rebuilds the same input from a
 * row of the table. Each case is fused whole under worker limits of 1 and 8, then read and
 * returned in bands, and all these routes must reach the same digest. Scores are checked alike,
 * whole and by rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ostrel/algo/pyramid.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo {
namespace {

// FNV-1a over the bytes of the values: the fuser's output is pinned bit for bit, since the blended
// layer of Auto-Blend must not change when the pyramids are built another way.
std::uint64_t digest(const std::vector<float>& v) {
  std::uint64_t h = 14695981039346656037ull;
  // Hashing raw bytes makes 0.0 and -0.0 differ, and ties the stored digests to the byte order of
  // the platform.
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  for (std::size_t i = 0; i < v.size() * sizeof(float); ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Noise that depends only on the index, in steps of 1/100000 from 0 to 0.99999. The multiplication
// is meant to wrap, and the remainder is below 2^24, so it converts to float exactly.
float hashed(std::uint64_t i) {
  i = (i ^ (i >> 31)) * 0x9e3779b97f4a7c15ull;
  i ^= i >> 29;
  return static_cast<float>(i % 100000) / 100000.0f;
}

struct Stack {
  std::vector<std::vector<float>> values, lumas, alphas;
};

// Image k of n is detailed around column (k + 0.5) · w / n and smooth elsewhere. Alpha: opaque;
// or with a transparent corner, a half-transparent strip and one image transparent near its edge.
Stack make_stack(std::size_t w, std::size_t h, std::size_t c, std::size_t n, bool holes) {
  Stack s;
  for (std::size_t k = 0; k < n; ++k) {
    std::vector<float> v(w * h * c), luma(w * h), alpha(w * h, 1.0f);
    // For w = 257 and n = 3 the centres are about 42.8, 128.5 and 214.2.
    const float centre = (static_cast<float>(k) + 0.5f) * static_cast<float>(w) / static_cast<float>(n);
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = y * w + x;
        const float near =
            std::max(0.0f, 1.0f - std::fabs(static_cast<float>(x) - centre) / static_cast<float>(w));
        const float smooth =
            0.3f + 0.2f * std::sin(static_cast<float>(x) * 0.05f + static_cast<float>(y) * 0.03f);
        // The noise reaches at most 0.25 either way at the centre and fades with the square of the
        // distance. The step of 7 per pixel keeps channels of neighbouring pixels on separate
        // indices, and k · 1000003 gives each image its own noise.
        for (std::size_t q = 0; q < c; ++q)
          v[i * c + q] = smooth + near * near * 0.5f * (hashed(i * 7 + q + k * 1000003) - 0.5f);
        if (holes) {
          if (x < w / 5 && y < h / 4 && k == 1) alpha[i] = 0;
          // Eight rows, 101 to 108 for h = 200. With three images their alphas are 0.25, about
          // 0.42 and about 0.58.
          if (y > h / 2 && y < h / 2 + 9)
            alpha[i] = 0.25f + 0.5f * static_cast<float>(k) / static_cast<float>(n);
          // The last 11 columns, 289 to 299 for w = 300. Tested after the strip, so it wins where
          // they cross; adding to x avoids unsigned wrap when w is below 12.
          if (k + 1 == n && x + 12 > w) alpha[i] = 0;
        }
        // The fourth channel must agree with the separate alpha plane; luma reads only the first
        // three.
        if (c == 4) v[i * c + 3] = alpha[i];
        luma[i] = (0.2126f * v[i * c] + 0.7152f * v[i * c + (c > 1 ? 1 : 0)]) +
                  0.0722f * v[i * c + (c > 2 ? 2 : 0)];
      }
    }
    s.values.push_back(std::move(v));
    s.lumas.push_back(std::move(luma));
    s.alphas.push_back(std::move(alpha));
  }
  return s;
}

// fused is the digest of the fused image, scores that of all the images' scores joined in stack
// order. The options affect only the former.
struct Case {
  std::size_t w, h, c, n;
  bool holes;
  pyramid::FuseOptions options;
  std::uint64_t fused, scores;
};

pyramid::FuseOptions opts(std::optional<std::size_t> levels, std::size_t radius, float halo) {
  pyramid::FuseOptions o;
  o.levels = levels;
  o.radius = radius;
  o.halo_strength = halo;
  return o;
}

// Any change to make_stack, hashed or a row's sizes invalidates its digests.
const Case CASES[] = {
    {257, 131, 3, 3, false, opts(std::nullopt, 1, 2), 0xe5bf38596ab52031ull, 0x561285983bc6e988ull},
    {300, 200, 4, 3, true, opts(std::nullopt, 1, 2), 0xc4d3ddb4ee94740aull, 0xc5bb444af08a7b33ull},
    {190, 97, 3, 3, true, opts(std::nullopt, 1, 0), 0x6f455d9dbbc06d7dull, 0xb9df73e33e3345acull},
    {70, 65, 1, 2, false, opts(std::nullopt, 2, 9), 0x3dc345044ac1bf10ull, 0x2dca51179d0b93eeull},
    {41, 40, 2, 3, true, opts(std::nullopt, 1, 2), 0xad8e5453b63822d8ull, 0x74179bc532ec98dcull},
    {129, 67, 3, 4, true, opts(4, 0, 2), 0x18918a559696aa8aull, 0xdc09268e1f9a748aull},
    {65, 66, 3, 2, false, opts(7, 1, 0), 0x86c29753cda96909ull, 0x2663d148b2d6acfbull},
    {3, 2, 3, 2, false, opts(std::nullopt, 1, 2), 0x2f73eef81c54fa70ull, 0x4fad7063bb786bdeull},
};

std::vector<float> fuse(const Case& k, const Stack& s) {
  pyramid::StackFuser fuser(k.w, k.h, k.c, k.options);
  for (std::size_t i = 0; i < k.n; ++i) fuser.add(s.values[i], s.lumas[i], s.alphas[i]);
  // finish is called on an rvalue, so a fuser serves one result.
  return std::move(fuser).finish();
}

TEST(StackFuserBits, FusedImagesKeepTheirBitsOnOneAndManyThreads) {
  for (const Case& k : CASES) {
    const Stack s = make_stack(k.w, k.h, k.c, k.n, k.holes);
    std::vector<float> one, many;
    {
      // The limit lives only in this block, so it has ended before the next one is set.
      base::WorkerLimit limit(1);
      one = fuse(k, s);
    }
    {
      base::WorkerLimit limit(8);
      many = fuse(k, s);
    }
    ASSERT_EQ(one.size(), k.w * k.h * k.c);
    // Compares bytes, not values: float equality would let 0.0 pass for -0.0.
    EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float))) << k.w << "x" << k.h;
    EXPECT_EQ(digest(one), k.fused) << k.w << "x" << k.h << std::hex << " got 0x" << digest(one);
  }
}

// The image read a band of rows at a time (and an opaque image given no alpha) fuses to the same
// bits as the image handed over whole, whether the fused image comes back whole or a band of rows
// at a time; finishing without the images read in bands is a programming error.
TEST(StackFuserBits, ImagesReadInBandsFuseToTheSameBits) {
  for (const Case& k : CASES) {
    const Stack s = make_stack(k.w, k.h, k.c, k.n, k.holes);
    // Rows are contiguous, so the start of row y0 is enough and the end is ignored.
    const auto images = [&](std::size_t i, std::size_t y0, std::size_t) { return s.values[i].data() + y0 * k.w * k.c; };
    // Builds a new fuser per call, since each finish below uses one up.
    const auto banded = [&] {
      pyramid::StackFuser fuser(k.w, k.h, k.c, k.options);
      for (std::size_t i = 0; i < k.n; ++i) {
        std::vector<float> luma = s.lumas[i];
        const auto rows = [&](std::size_t y0, std::size_t y1) { return images(i, y0, y1); };
        fuser.add(rows, luma, k.holes ? std::span<const float>(s.alphas[i]) : std::span<const float>());
      }
      return fuser;
    };
    EXPECT_EQ(digest(banded().finish(images)), k.fused) << k.w << "x" << k.h;
    std::vector<float> streamed;
    std::size_t next = 0;
    banded().finish(images, [&](std::size_t y0, std::size_t y1, const float* values) {
      // Bands must arrive in order without gaps or overlap: each starts where the last ended, and
      // the final one ends at h.
      EXPECT_EQ(y0, next);
      next = y1;
      streamed.insert(streamed.end(), values, values + (y1 - y0) * k.w * k.c);
    });
    EXPECT_EQ(next, k.h);
    EXPECT_EQ(digest(streamed), k.fused) << k.w << "x" << k.h;
    EXPECT_THROW((void)banded().finish(), base::Panic);
  }
}

TEST(StackFuserBits, SharpnessScoresKeepTheirBits) {
  for (const Case& k : CASES) {
    const Stack s = make_stack(k.w, k.h, k.c, k.n, k.holes);
    std::vector<float> all;
    for (std::size_t i = 0; i < k.n; ++i) {
      const std::vector<float> score = pyramid::stack_score(k.w, k.h, s.lumas[i], s.alphas[i]);
      ASSERT_EQ(score.size(), k.w * k.h);
      std::vector<float> again;
      pyramid::stack_score_rows(k.w, k.h, s.lumas[i],
                                k.holes ? std::span<const float>(s.alphas[i]) : std::span<const float>(),
                                [&](std::size_t y0, std::size_t y1, const float* rows) {
                                  // The rows received so far, times the width, must equal the
                                  // band's start.
                                  EXPECT_EQ(y0 * k.w, again.size());
                                  again.insert(again.end(), rows, rows + (y1 - y0) * k.w);
                                });
      EXPECT_EQ(score, again);
      all.insert(all.end(), score.begin(), score.end());
    }
    EXPECT_EQ(digest(all), k.scores) << k.w << "x" << k.h << std::hex << " got 0x" << digest(all);
  }
}

}  // namespace
}  // namespace ostrel::algo

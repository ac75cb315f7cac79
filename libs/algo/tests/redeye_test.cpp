#include "ostrel/algo/redeye.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ostrel::algo::redeye {
namespace {

using raster::Rgba;

constexpr Rgba kSkin{0.75f, 0.65f, 0.55f, 1.0f};
constexpr Rgba kRed{0.9f, 0.1f, 0.1f, 0.7f};

struct Window {
  std::size_t w, h;
  std::vector<Rgba> px;
  Rgba& at(std::size_t x, std::size_t y) { return px[y * w + x]; }
  void disc(float cx, float cy, float r, Rgba c) {
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        if (std::hypot(static_cast<float>(x) - cx, static_cast<float>(y) - cy) <= r) at(x, y) = c;
  }
};

Window skin(std::size_t w, std::size_t h) {
  return {w, h, std::vector<Rgba>(w * h, kSkin)};
}

TEST(RedEye, SearchRadiusFollowsThePupilSize) {
  EXPECT_EQ(search_radius(50.0f), 64.0f);
  EXPECT_EQ(search_radius(1.0f), 8.0f);
  EXPECT_EQ(search_radius(100.0f), 124.0f);  // exactly: its window's half is 129, not 130
  EXPECT_EQ(search_radius(55.0f), 70.0f);
  EXPECT_FLOAT_EQ(search_radius(NAN), 64.0f);
  EXPECT_FLOAT_EQ(search_radius(-40.0f), 8.0f);
}

TEST(RedEye, OnlyReddishDarkPixelsAreCandidates) {
  struct Case {
    Rgba c;
    bool changes;
  };
  const Case cases[] = {
      {{1.0f, 0.0f, 0.0f, 1.0f}, true},  {{1.0f, 0.5f, 0.5f, 1.0f}, true},
      {{1.0f, 0.9f, 0.9f, 1.0f}, false}, {{1.0f, 0.86f, 0.86f, 1.0f}, false},
      {{NAN, 0.0f, 0.0f, 1.0f}, false},  {{0.3f, 0.3f, 0.8f, 1.0f}, false},
  };
  for (const Case& c : cases) {
    Window win = skin(21, 21);
    win.disc(10, 10, 6, c.c);
    const std::uint32_t n = apply(win.px, 21, 21, 10, 10, 0, 0, 50, 50);
    EXPECT_EQ(n > 0, c.changes) << c.c[0] << "," << c.c[1] << "," << c.c[2];
  }
}

TEST(RedEye, DarkensThePupilKeepsAlphaGlareAndTheOutside) {
  Window win = skin(41, 41);
  win.disc(20, 20, 12, kRed);
  win.at(20, 20) = {1.0f, 0.95f, 0.95f, 0.3f};  // a catch-light
  const std::vector<Rgba> before = win.px;
  // Window placed at (100, 200) in the document; the click is its centre.
  const std::uint32_t n = apply(win.px, 41, 41, 120, 220, 100, 200, 50, 100);
  ASSERT_GT(n, 0u);
  std::uint32_t counted = 0;
  for (std::size_t i = 0; i < win.px.size(); ++i) {
    EXPECT_EQ(win.px[i][3], before[i][3]);
    if (win.px[i] != before[i]) ++counted;
  }
  EXPECT_EQ(counted, n);
  EXPECT_EQ(win.at(20, 20), before[20 * 41 + 20]);
  EXPECT_EQ(win.at(0, 0), kSkin);
  // Deep inside the pupil the weight is 1: red goes to the mean of green and blue, all × 0.55.
  const Rgba& c = win.at(26, 20);
  EXPECT_NEAR(c[0], 0.1f * 0.55f, 1e-5f);
  EXPECT_NEAR(c[1], 0.1f * 0.55f, 1e-5f);
  EXPECT_NEAR(c[2], 0.1f * 0.55f, 1e-5f);
}

TEST(RedEye, NothingToDoReturnsZeroUntouched) {
  struct Case {
    const char* what;
    float darken;
    float blob_radius;
    std::size_t claimed_w;
  };
  const Case cases[] = {
      {"darken 0", 0.0f, 6.0f, 31},
      {"two pixels thin", 50.0f, 0.9f, 31},
      {"claimed larger than the buffer", 50.0f, 6.0f, 32},
      {"empty window", 50.0f, 6.0f, 0},
  };
  for (const Case& c : cases) {
    Window win = skin(31, 31);
    if (c.blob_radius < 1.0f) {
      for (std::size_t x = 5; x < 25; ++x) win.at(x, 15) = win.at(x, 16) = kRed;
    } else {
      win.disc(15, 15, c.blob_radius, kRed);
    }
    const std::vector<Rgba> before = win.px;
    EXPECT_EQ(apply(win.px, c.claimed_w, 31, 15, 15, 0, 0, 50, c.darken), 0u) << c.what;
    EXPECT_EQ(win.px, before) << c.what;
  }
}

TEST(RedEye, OnlyTheBlobNearestTheClickAndOnlyInsideTheDisc) {
  Window win = skin(60, 30);
  win.disc(12, 15, 7, kRed);
  win.disc(45, 15, 7, kRed);
  // Pupil size 1: reach 8 pixels; the click sits near the left blob.
  ASSERT_GT(apply(win.px, 60, 30, 14, 15, 0, 0, 1, 100), 0u);
  EXPECT_NE(win.at(12, 15), kRed);
  EXPECT_EQ(win.at(45, 15), kRed);
  // Outside the disc of radius 8 around (14, 15) the left blob stays red.
  EXPECT_EQ(win.at(5, 15), kRed);
}

TEST(RedEye, WindowAtTheEndOfTheCoordinateRangeDoesNotOverflow) {
  Window win = skin(21, 21);
  win.disc(10, 10, 6, kRed);
  const std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  // Columns and rows past the range's end saturate to its last position instead of wrapping.
  EXPECT_GT(apply(win.px, 21, 21, hi - 5, hi - 5, hi - 15, hi - 15, 50, 50), 0u);
}

}  // namespace
}  // namespace ostrel::algo::redeye

// Patch-based inpainting: valid source centres and their sampler, the colour fit, the PatchMatch
// schedules and the multi-scale completion on small grids.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "inpaint/inpaint_impl.hpp"
#include "ostrel/algo/inpaint.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::inpaint {
namespace {

// The valid-centre rule by brute force.
std::vector<std::uint8_t> valid_by_hand(std::size_t w, std::size_t h, const std::vector<std::uint8_t>& codes,
                                        std::size_t p) {
  std::vector<std::uint8_t> out(w * h, 0);
  for (std::size_t y = p; y + p < h; ++y) {
    for (std::size_t x = p; x + p < w; ++x) {
      bool ok = true;
      for (std::size_t yy = y - p; yy <= y + p; ++yy)
        for (std::size_t xx = x - p; xx <= x + p; ++xx) ok = ok && codes[yy * w + xx] == SOURCE;
      out[y * w + x] = ok;
    }
  }
  return out;
}

std::uint64_t lcg(std::uint64_t& s) {
  s = s * 6364136223846793005ULL + 1442695040888963407ULL;
  return s >> 33;
}

TEST(InpaintSources, ValidCentresFollowTheRuleAcrossRowsAndBands) {
  struct Case {
    std::size_t w, h, p;
    std::vector<std::uint8_t> codes;  // empty: random code-1 specks on code 2
    std::size_t expected;             // valid centres, or SIZE_MAX to compare with the rule only
  };
  const std::vector<Case> cases = {
      {3, 3, 1, std::vector<std::uint8_t>(9, SOURCE), 1},
      {3, 3, 1, {2, 2, 2, 2, 2, 2, 2, 2, 1}, 0},
      {5, 5, 2, std::vector<std::uint8_t>(25, SOURCE), 1},
      {4, 9, 2, std::vector<std::uint8_t>(36, SOURCE), 0},  // width 4 <= 2P
      {150, 140, 3, {}, SIZE_MAX},                          // crosses bands of 64 rows
      {70, 200, 1, {}, SIZE_MAX},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> codes = c.codes;
    if (codes.empty()) {
      codes.assign(c.w * c.h, SOURCE);
      std::uint64_t s = c.w * 31 + c.h;
      for (std::size_t i = 0; i < codes.size() / 40; ++i)
        codes[lcg(s) % codes.size()] = static_cast<std::uint8_t>(lcg(s) % 4 == 0 ? NO_DATA
                                                                 : lcg(s) % 2    ? KNOWN
                                                                                 : HOLE);
    }
    auto valid = valid_sources(c.w, c.h, codes, c.p, raster::interrupt::never);
    ASSERT_TRUE(valid);
    EXPECT_EQ(*valid, valid_by_hand(c.w, c.h, codes, c.p)) << c.w << "x" << c.h;
    if (c.expected != SIZE_MAX) {
      EXPECT_EQ(Sources(*valid, c.w, c.h).total(), c.expected) << c.w << "x" << c.h;
    }
  }
  // A stop leaves no map.
  std::vector<std::uint8_t> codes(100 * 100, SOURCE);
  EXPECT_FALSE(valid_sources(100, 100, codes, 3, [] { return true; }));
}

TEST(InpaintSources, SamplingGivesTheCentreOfEachRankAndWrapsAround) {
  const std::size_t w = 150, h = 12;
  std::vector<std::uint8_t> valid(w * h, 0);
  std::vector<Match> listed;
  std::uint64_t s = 7;
  for (std::size_t y = 0; y < h; ++y) {
    if (y == 3 || y == 4) continue;  // rows without centres between rows with them
    for (std::size_t x = 0; x < w; ++x) {
      if (lcg(s) % 3 == 0) {
        valid[y * w + x] = 1;
        listed.push_back(Match{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
      }
    }
  }
  const Sources sources(valid, w, h);
  ASSERT_EQ(sources.total(), listed.size());
  for (std::size_t r = 0; r < listed.size(); ++r) ASSERT_EQ(sources.sample(r), listed[r]) << r;
  EXPECT_EQ(sources.sample(listed.size()), listed.front());
  EXPECT_EQ(sources.sample(2 * listed.size() - 1), listed.back());
}

TEST(InpaintFit, GainAndBiasStayWithinTheLimits) {
  const ColorLimits none{};
  const ColorLimits dflt{0.9f, 1.1f, 0.04f};
  struct Case {
    ColorLimits limits;
    float n, st, st2, ss, ss2;
    GainBias expected;
  };
  const Case cases[] = {
      // No adaptation: always (1, 0).
      {none, 4, 2.0f, 1.5f, 1.0f, 0.5f, {1.0f, 0.0f}},
      // Zero source variance gives gain 1 before clamping; the bias moves the mean within its limit.
      {dflt, 4, 2.4f, 1.44f, 2.0f, 1.0f, {1.0f, 0.04f}},
      // Flat patches whose means differ by less than the bias limit are bridged by the gain range.
      {dflt, 4, 2.08f, 2.08f * 2.08f / 4, 2.0f, 1.0f, {1.0f, 0.02f}},
  };
  for (const Case& c : cases) {
    const GainBias g = fit(c.limits, c.n, c.st, c.st2, c.ss, c.ss2);
    EXPECT_NEAR(g.gain, c.expected.gain, 1e-5f);
    EXPECT_NEAR(g.bias, c.expected.bias, 1e-5f);
    EXPECT_GE(g.gain, c.limits.gain_min);
    EXPECT_LE(g.gain, c.limits.gain_max);
    EXPECT_LE(std::fabs(g.bias), c.limits.bias_limit + 1e-7f);
  }
}

// A w × h RGB image whose pixel (x, y) is f(x, y), with a hole over [x0, x1) × [y0, y1).
struct Scene {
  std::size_t w = 0, h = 0, c = 3;
  std::vector<float> pixels;
  std::vector<std::uint8_t> hole;
};

template <class F>
Scene scene(std::size_t w, std::size_t h, std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1,
            F f) {
  Scene s{w, h, 3, std::vector<float>(w * h * 3), std::vector<std::uint8_t>(w * h, 0)};
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      for (std::size_t k = 0; k < 3; ++k) s.pixels[(y * w + x) * 3 + k] = f(x, y, k);
      s.hole[y * w + x] = x >= x0 && x < x1 && y >= y0 && y < y1;
    }
  }
  return s;
}

// Stripes of period 8 across x, a different phase per channel.
float stripes(std::size_t x, std::size_t, std::size_t k) {
  return static_cast<float>((x + 3 * k) % 8) / 8.0f;
}

std::vector<float> run(const Scene& s, std::uint64_t seed = 1, ColorLimits limits = {}) {
  InpaintOptions o;
  o.seed = seed;
  o.color = limits;
  auto done = complete_with(s.w, s.h, s.c, s.pixels, s.hole, o, {});
  EXPECT_TRUE(done && *done);
  return done && *done ? **done : std::vector<float>{};
}

TEST(InpaintComplete, ConstantAndPeriodicImagesFillWithTheirConstantAndPeriod) {
  struct Case {
    const char* name;
    Scene s;
    float tolerance;
  };
  const Case cases[] = {
      {"constant", scene(40, 32, 12, 10, 22, 20, [](auto, auto, auto k) { return 0.25f + 0.25f * k; }),
       1e-6f},
      {"stripes", scene(64, 48, 20, 14, 34, 30, stripes), 1e-4f},
      {"stripes, thin scratch", scene(80, 40, 5, 18, 75, 21, stripes), 1e-4f},
      {"stripes, hole at the border", scene(48, 48, 0, 0, 12, 12, stripes), 1e-4f},
  };
  for (const Case& c : cases) {
    for (const ColorLimits limits : {ColorLimits{}, ColorLimits{0.9f, 1.1f, 0.04f}}) {
      const std::vector<float> out = run(c.s, 1, limits);
      ASSERT_EQ(out.size(), c.s.pixels.size()) << c.name;
      for (std::size_t i = 0; i < c.s.w * c.s.h; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
          const float in = c.s.pixels[i * 3 + k], got = out[i * 3 + k];
          if (c.s.hole[i]) {
            ASSERT_NEAR(got, in, c.tolerance) << c.name << " pixel " << i % c.s.w << "," << i / c.s.w;
          } else {
            // Everything outside the hole comes back bit for bit.
            ASSERT_EQ(std::memcmp(&got, &in, sizeof(float)), 0) << c.name;
          }
        }
      }
    }
  }
}

// A textured scene with noise, big enough for three pyramid levels and for parallel passes.
Scene noisy_scene() {
  return scene(160, 120, 50, 40, 110, 90, [](std::size_t x, std::size_t y, std::size_t k) {
    std::uint64_t s = (y * 160 + x) * 3 + k;
    lcg(s);
    return 0.5f +
           0.3f * std::sin(static_cast<float>(x) * 0.4f + static_cast<float>(k)) *
               std::cos(static_cast<float>(y) * 0.3f) +
           0.05f * static_cast<float>(lcg(s) % 1000) / 1000.0f;
  });
}

TEST(InpaintComplete, SamePixelsForOneTwoAndSixteenThreads) {
  const Scene s = noisy_scene();
  for (const ColorLimits limits : {ColorLimits{}, ColorLimits{0.9f, 1.1f, 0.04f}}) {
    std::vector<std::vector<float>> outs;
    for (const std::size_t threads : {1, 2, 16}) {
      base::WorkerLimit limit(threads);
      outs.push_back(run(s, 5, limits));
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(outs[0], outs[2]);
    // Another seed gives another fill.
    EXPECT_NE(outs[0], run(s, 6, limits));
  }
}

TEST(InpaintPatchMatch, BandAndWavefrontSchedulesGiveTheSameField) {
  Scene s = noisy_scene();
  std::vector<std::uint8_t> codes(s.w * s.h);
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = s.hole[i] ? HOLE : SOURCE;
  const std::size_t p = 3;
  auto valid = valid_sources(s.w, s.h, codes, p, raster::interrupt::never);
  ASSERT_TRUE(valid);
  const Sources sources(*valid, s.w, s.h);
  Solver solver;
  solver.valid = *valid;
  solver.pixels = s.pixels;
  solver.codes = codes;
  solver.w = s.w;
  solver.h = s.h;
  solver.c = 3;
  solver.hole = Bounds{50, 40, 110, 90};
  solver.work = Bounds{47, 37, 113, 93};
  solver.p = 3;
  solver.target.assign(solver.work.area(), 0);
  std::uint64_t targets = 0;
  for (std::size_t y = 37; y < 93; ++y)
    for (std::size_t x = 47; x < 113; ++x) {
      const bool t = x + 3 >= 50 && x < 113 && y + 3 >= 40 && y < 93 && x < 110 + 3 && y < 90 + 3;
      solver.target[(y - 37) * 66 + (x - 47)] = t;
      targets += t;
    }
  solver.prepare(false, targets, sources.total());
  std::vector<Match> field(solver.work.area());
  SplitMix64 rng{11};
  for (std::size_t i = 0; i < field.size(); ++i)
    if (solver.target[i]) field[i] = sources.sample(rng.next());
  std::vector<float> costs(field.size(), std::numeric_limits<float>::infinity());
  ASSERT_FALSE(solver.costs(field, costs));
  for (const std::int32_t radius : {0, 1, 4, 160}) {
    for (const std::uint64_t k : {0, 1}) {
      auto fa = field, fb = field;
      auto ca = costs, cb = costs;
      solver.patchmatch_bands(fa, ca, k, 99, radius);
      {
        base::WorkerLimit limit(2);
        solver.patchmatch_wavefront(fb, cb, k, 99, radius);
      }
      EXPECT_EQ(fa, fb) << radius << " " << k;
      EXPECT_EQ(ca, cb) << radius << " " << k;
      // A pass never makes a match worse.
      for (std::size_t i = 0; i < costs.size(); ++i) ASSERT_LE(ca[i], costs[i]);
    }
  }
}

TEST(InpaintComplete, NoHoleNoSourceAndCancellation) {
  const Scene s = noisy_scene();
  const InpaintOptions o;
  // No hole: a bit-identical copy.
  const std::vector<std::uint8_t> none(s.w * s.h, 0);
  auto same = complete_with(s.w, s.h, 3, s.pixels, none, o, {});
  ASSERT_TRUE(same && *same);
  EXPECT_EQ(**same, s.pixels);
  // A hole over everything, or an image narrower than a patch: no source.
  const std::vector<std::uint8_t> all(s.w * s.h, 1);
  auto nothing = complete_with(s.w, s.h, 3, s.pixels, all, o, {});
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  std::vector<float> thin(6 * 40 * 3, 0.5f);
  std::vector<std::uint8_t> thin_hole(6 * 40, 0);
  thin_hole[100] = 1;
  auto narrow = complete_with(6, 40, 3, thin, thin_hole, o, {});
  ASSERT_TRUE(narrow);
  EXPECT_FALSE(*narrow);
  auto owned = complete_masked_owned(s.w, s.h, 3, std::vector<float>(s.pixels),
                                     std::vector<std::uint8_t>(s.w * s.h, HOLE), o, {});
  ASSERT_TRUE(owned);
  EXPECT_TRUE(owned->second);
  EXPECT_EQ(owned->first, s.pixels);
  // Cancellation at any point gives Cancelled and nothing else; the progress never falls.
  for (const int after : {0, 1, 5, 50, 500}) {
    std::atomic<int> calls{0};
    auto cancel = [&] { return calls.fetch_add(1) >= after; };
    auto r = complete_with(s.w, s.h, 3, s.pixels, s.hole, o, {cancel, raster::interrupt::ignore});
    ASSERT_FALSE(r) << after;
  }
  std::vector<float> seen;
  auto progress = [&](float f) { seen.push_back(f); };
  ASSERT_TRUE(complete_with(s.w, s.h, 3, s.pixels, s.hole, o, {raster::interrupt::never, progress}));
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 1.0f);
}

TEST(InpaintComplete, PyramidDepthFollowsTheHolesShape) {
  // Every level with sources reports its progress once. A stroke 5 pixels wide and 500 long is
  // elongated (thickness 6, hole size 6 against a stop size of 14): one level. A disc 100 pixels
  // across is compact, with hole sizes 100, 50 and 25 against a stop size of 28: three levels.
  Scene stroke = scene(520, 40, 10, 18, 510, 23, stripes);
  Scene disc = scene(240, 240, 0, 0, 0, 0, stripes);
  for (std::size_t y = 0; y < 240; ++y) {
    for (std::size_t x = 0; x < 240; ++x) {
      const double dx = static_cast<double>(x) + 0.5 - 120, dy = static_cast<double>(y) + 0.5 - 120;
      disc.hole[y * 240 + x] = dx * dx + dy * dy <= 50.0 * 50.0;
    }
  }
  for (const auto& [s, levels] : {std::pair{&stroke, 1u}, {&disc, 3u}}) {
    std::vector<float> seen;
    auto progress = [&](float f) { seen.push_back(f); };
    ASSERT_TRUE(complete_with(s->w, s->h, 3, s->pixels, s->hole, InpaintOptions{},
                              {raster::interrupt::never, progress}));
    EXPECT_EQ(seen.size(), levels);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 1.0f);
  }
}

TEST(InpaintComplete, SizeMismatchesPanic) {
  std::vector<float> pixels(10);
  std::vector<std::uint8_t> hole(4, 1);
  EXPECT_THROW((void)complete_with(2, 2, 3, pixels, hole, {}, {}), base::Panic);
}

TEST(InpaintInitialFill, OnionPeelTakesTheBestMatchingCentreAndTheEarlierOnATie) {
  // A one-pixel hole at (4, 4) of a 9 × 9 grey level; copies of its surroundings are planted around
  // some source centres, each with its own centre value.
  struct Plant {
    std::size_t x, y;
    float centre;
  };
  struct Case {
    std::vector<Plant> plants;
    float expected;
  };
  const Case cases[] = {
      {{{7, 1, 0.33f}}, 0.33f},
      {{{1, 1, 0.77f}, {7, 1, 0.33f}}, 0.77f},  // equal surroundings: row-major order decides
      {{{7, 7, 0.11f}, {1, 7, 0.55f}}, 0.55f},
  };
  for (const Case& c : cases) {
    const std::size_t w = 9, h = 9;
    std::vector<float> px(w * h);
    std::uint64_t seed = 3;
    for (float& v : px) v = static_cast<float>(lcg(seed) % 997) / 997.0f;
    for (const Plant& pl : c.plants) {
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) px[(pl.y + dy) * w + pl.x + dx] = px[(4 + dy) * w + 4 + dx];
      px[pl.y * w + pl.x] = pl.centre;
    }
    std::vector<std::uint8_t> codes(w * h, SOURCE);
    codes[4 * w + 4] = HOLE;
    px[4 * w + 4] = -1.0f;
    const std::vector<float> before = px;
    auto valid = valid_sources(w, h, codes, 1, raster::interrupt::never);
    ASSERT_TRUE(valid);
    const Sources sources(*valid, w, h);
    ASSERT_TRUE(initial_fill(w, h, 1, px, codes, Bounds{4, 4, 5, 5}, 1, *valid, sources.total(), true,
                             raster::interrupt::never));
    EXPECT_EQ(px[4 * w + 4], c.expected);
    for (std::size_t i = 0; i < w * h; ++i)
      if (i != 4 * w + 4) { ASSERT_EQ(px[i], before[i]); }
  }
}

TEST(InpaintInitialFill, WithoutSourcesTheMembraneWritesOnlyTheHole) {
  // Codes 0, 1 and 3 only: no valid centre. Known and no-data pixels keep their values, also under
  // the dilation an elongated hole gets; a hole pixel walled in by no-data is still written.
  const std::size_t w = 12, h = 10;
  std::vector<float> px(w * h * 2);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>(i % 7) / 7.0f;
  std::vector<std::uint8_t> codes(w * h, KNOWN);
  for (std::size_t x = 2; x < 10; ++x) codes[5 * w + x] = HOLE;
  codes[0] = NO_DATA;
  for (const bool compact : {true, false}) {
    std::vector<float> out = px;
    ASSERT_TRUE(initial_fill(w, h, 2, out, codes, Bounds{2, 5, 10, 6}, 3, std::vector<std::uint8_t>(w * h, 0),
                             0, compact, raster::interrupt::never));
    for (std::size_t i = 0; i < w * h; ++i) {
      for (std::size_t k = 0; k < 2; ++k) {
        if (codes[i] == HOLE) {
          ASSERT_TRUE(std::isfinite(out[i * 2 + k]));
        } else {
          ASSERT_EQ(out[i * 2 + k], px[i * 2 + k]) << compact << " " << i;
        }
      }
    }
    EXPECT_FALSE(initial_fill(w, h, 2, out, codes, Bounds{2, 5, 10, 6}, 3,
                              std::vector<std::uint8_t>(w * h, 0), 0, compact, [] { return true; }));
  }
}

}  // namespace
}  // namespace ostrel::algo::inpaint

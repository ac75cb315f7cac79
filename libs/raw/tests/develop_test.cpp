// Demosaicing, the pixel stages and the development pipeline: checks and their texts, white
// balance, notes, budgets, orientation, and the same bytes for any number of threads.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "demosaic.hpp"
#include "raw_fixtures.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/raw/decode.hpp"
#include "ostrel/raw/develop.hpp"
#include "stages.hpp"

namespace ostrel::raw {
namespace {

// A Bayer sensor of w × h whose samples come from f(x, y).
template <class F>
Sensor bayer(std::uint64_t w, std::uint64_t h, F f, const char* pattern = "RGGB") {
  // Defaults shared by most tests: black 100 and white 4095, so a range of 3995, with the crop
  // covering the whole sensor. The multipliers give red a gain of 2 and blue 1.5 unless a test
  // replaces them.
  Sensor s;
  s.width = w;
  s.height = h;
  s.samples.resize(w * h);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) s.samples[y * w + x] = static_cast<std::uint16_t>(f(x, y));
  s.cfa = Cfa::bayer(pattern);
  s.black = BlackLevels::uniform(100);
  s.white = {4095, 4095, 4095};
  s.active_area = s.crop = {0, 0, w, h};
  s.color.camera_multipliers = color::Vec3{2.0, 1.0, 1.5};
  s.kind = RawKind::Nef;
  return s;
}

std::string failure(const Sensor& s, const DevelopOptions& o = {}) {
  // Success becomes a text too, so an unexpected development shows up as a plain string mismatch
  // instead of an access to a missing error.
  const auto d = develop_sensor(s, o);
  return d ? std::string("developed") : d.error().message();
}

TEST(RawDemosaic, UniformGreyStaysGreyAndEdgesAreClamped) {
  for (std::size_t w : {1u, 7u, 40u}) {
    demosaic::Padded p(w, 33);
    // Everything starts at 0, so a margin that fill_borders missed would pull results away from
    // 0.4.
    std::fill(p.data.begin(), p.data.end(), 0.0f);
    for (std::size_t y = 0; y < 33; ++y) std::fill_n(p.row(y), w, 0.4f);
    p.fill_borders();
    // The margin is 6 wide: data row 6 + 5 is image row 5, and column 0 is the outermost cell of
    // the left margin.
    EXPECT_EQ(p.data[(6 + 5) * p.stride + 0], 0.4f);  // a single column fills both margins
    for (auto m : {demosaic::Method::Bilinear, demosaic::Method::Mhc, demosaic::Method::Ahd}) {
      const auto rgb = demosaic::demosaic(p, {0, 1, 1, 2}, m, color::srgb_to_xyz_d50(), 4);
      for (float v : rgb) ASSERT_NEAR(v, 0.4f, 1e-6) << static_cast<int>(m) << " width " << w;
    }
    // An all-green 6 × 6 pattern provides no red or blue sample anywhere, yet those two channels
    // must come out as 0.4 as well.
    const auto x = demosaic::demosaic_cfa(
        p, demosaic::Pattern::of(Cfa{std::vector<std::uint8_t>(36, 1), 6, 6, 0, 0}, 0, 0));
    for (float v : x) ASSERT_NEAR(v, 0.4f, 1e-6);
  }
  // A hard edge through MHC stays within 0..1.
  demosaic::Padded edge(16, 16);
  // The MHC kernels have negative taps, so without a limit they would overshoot on both sides of a
  // step from 0 to 1.
  for (std::size_t y = 0; y < 16; ++y)
    for (std::size_t x = 0; x < 16; ++x) edge.row(y)[x] = x < 8 ? 0.0f : 1.0f;
  edge.fill_borders();
  for (float v : demosaic::demosaic(edge, {0, 1, 1, 2}, demosaic::Method::Mhc, color::identity(), 1)) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  // A red photosite whose blue taps all lie outside a 1 × 1 crop takes its green for blue.
  demosaic::Padded one(1, 1);
  one.row(0)[0] = 0.7f;
  const auto lone = demosaic::demosaic_cfa(one, demosaic::Pattern::of(*Cfa::bayer("RGGB"), 0, 0));
  EXPECT_EQ(lone, (std::vector<float>{0.7f, 0.7f, 0.7f}));
}

TEST(RawStages, EncodingOrientationAndGainMaps) {
  const auto plain = stages::GammaLut::with_curve({});
  EXPECT_EQ(plain.encode(1.0f), 65535);
  EXPECT_EQ(plain.encode(0.0f), 0);
  EXPECT_EQ(plain.encode(NAN), 0);
  // One point gives no segment to interpolate, so the plain 1/1.8 gamma is expected. For x = 0.2
  // that is about 26,800.
  ToneCurve single;
  single.points = {{0.5, 0.5}};
  for (float x : {0.01f, 0.2f, 0.7f})
    EXPECT_NEAR(stages::GammaLut::with_tone(single).encode(x), 65535 * std::pow(x, 1 / 1.8f), 2) << x;
  // 4 × 2 turned by orientation 6: the first row is the source's first column read upwards.
  std::vector<std::uint16_t> px(4 * 2 * 3);
  // The red value of a pixel is its index, so positions can be read off the result. Index 4 starts
  // the second source row; after the turn it comes first, followed by index 0.
  for (std::size_t i = 0; i < 8; ++i) px[3 * i] = static_cast<std::uint16_t>(i);
  const auto turned = stages::orient(px, 4, 2, 6);
  EXPECT_EQ(turned.width, 2u);
  EXPECT_EQ(turned.height, 4u);
  EXPECT_EQ(turned.pixels[0], 4);
  EXPECT_EQ(turned.pixels[3], 0);
  // Orientation 1 is upright, and 0 and 9 lie outside the defined 1 to 8; all three must leave the
  // pixels as they are.
  for (std::uint16_t o : {0, 1, 9}) EXPECT_EQ(stages::orient(px, 4, 2, o).pixels, px);
  // A map that starts right of the crop leaves the columns left of it alone.
  Sensor s = bayer(8, 4, [](auto, auto) { return 1000; });
  GainMap g;
  // A single grid point makes the gain a constant 2 over columns 4 to 7, so the expected row
  // depends only on the map's bounds and not on interpolation.
  g.top = 0, g.bottom = 4, g.left = 4, g.right = 8, g.plane = 0, g.planes = 1, g.row_pitch = g.col_pitch = 1;
  g.points_v = g.points_h = 1, g.spacing_v = g.spacing_h = 1, g.map_planes = 1, g.gains = {2.0f};
  s.gain_maps = {g};
  const auto f = stages::gain_row(s, 1, 0, 8, 0);
  EXPECT_EQ(*f, (std::vector<float>{1, 1, 1, 1, 2, 2, 2, 2}));
}

TEST(RawDevelop, ValueMapsWorkBeforeWhiteBalance) {
  // Halving the linear values with a map develops as a sensor whose samples above black are halved;
  // the map must see them before the white-balance gains (red 2, blue 1.5) and the gain map.
  auto level = [](std::uint64_t x, std::uint64_t y) { return 2 * ((x * 37 + y * 53) % 1900); };
  // The levels are even, so halving them in the second sensor is exact. The largest is 3798, which
  // with black stays at 3898, below white, so neither sensor saturates.
  Sensor mapped = bayer(40, 24, [&](auto x, auto y) { return 100 + level(x, y); });
  Sensor halved = bayer(40, 24, [&](auto x, auto y) { return 100 + level(x, y) / 2; });
  ValueMap half;
  half.kind = ValueMap::Kind::ScalePerRow;
  half.bottom = 24, half.right = 40, half.planes = 1;
  // ScalePerRow takes one factor per row, hence 24 values for 24 rows.
  half.values.assign(24, 0.5f);
  mapped.value_maps = {half};
  GainMap g;
  g.top = 0, g.bottom = 24, g.left = 0, g.right = 40, g.plane = 0, g.planes = 1,
  g.row_pitch = g.col_pitch = 1;
  g.points_v = g.points_h = 1, g.spacing_v = g.spacing_h = 1, g.map_planes = 1, g.gains = {1.25f};
  // Both sensors carry the same gain map, so the value map is the one intended difference between
  // them.
  mapped.gain_maps = halved.gain_maps = {g};
  const auto a = develop_sensor(mapped, {}), b = develop_sensor(halved, {});
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->pixels.size(), b->pixels.size());
  // The two paths round differently on the way, so a difference of 2 in 65535 is allowed.
  for (std::size_t i = 0; i < a->pixels.size(); ++i) ASSERT_NEAR(a->pixels[i], b->pixels[i], 2) << i;
}

TEST(RawDevelop, RefusalsAndTheirTexts) {
  Sensor s = bayer(32, 16, [](auto x, auto y) { return 100 + 20 * (x + y); });
  Sensor zero = s;
  // Starts from a sensor that is otherwise valid, so the refusal can be traced to the one field
  // changed. The copies below follow the same plan.
  zero.crop.width = 0;
  EXPECT_EQ(failure(zero), "malformed camera raw: crop lies outside the sensor data");
  Sensor past = s;
  // The width is still 32, so the crop now ends at column 33 of a sensor 32 wide.
  past.crop.left = 1;
  EXPECT_EQ(failure(past), "malformed camera raw: crop lies outside the sensor data");
  // Three ways to be invalid: a side of 17 although the entry count fits, a side of 0 without
  // entries, and a colour index of 3 where 0 to 2 are used.
  for (auto broken : {Cfa{std::vector<std::uint8_t>(34, 1), 17, 2, 0, 0}, Cfa{{}, 2, 0, 0, 0},
                      Cfa{{0, 1, 3, 2}, 2, 2, 0, 0}}) {
    Sensor b = s;
    b.cfa = broken;
    EXPECT_EQ(failure(b), "malformed camera raw: invalid sensor CFA pattern");
  }
  Sensor two = s;
  two.channels = 2;
  two.cfa.reset();
  // The sample count is made to match two channels, so the channel count is what gets refused and
  // not the buffer size.
  two.samples.resize(32 * 16 * 2);
  EXPECT_EQ(failure(two), "unsupported camera raw: 2 samples per pixel");
  DevelopOptions custom;
  // A multiplier of 0 is refused; the same options with a positive third value are then accepted
  // and reported unchanged.
  custom.white_balance = {WhiteBalance::Kind::Custom, {2, 1, 0}};
  EXPECT_EQ(failure(s, custom), "malformed camera raw: white-balance multipliers must be positive");
  custom.white_balance.multipliers = {2, 1, 1.5};
  const auto d = develop_sensor(s, custom);
  EXPECT_EQ(d->multipliers, (color::Vec3{2, 1, 1.5}));
  std::vector<std::string> notes;
  const auto n = resolve_neutral(s, custom, notes);
  // The neutral is the reciprocal of the multipliers: 1.5 for blue gives about 0.667.
  EXPECT_NEAR((*n)[2], 1 / 1.5, 1e-12);
}

TEST(RawDevelop, WorkingMemoryBudget) {
  DevelopOptions o;
  // Runs the same 600 × 400 request for 8 threads under different budgets; success yields the
  // number of threads the budget allows.
  const auto need = [&](std::uint64_t budget) {
    o.limits.max_alloc = budget;
    return working_memory(600, 400, true, true, o, 8);
  };
  // Bayer AHD: the planes, the Lab table and one strip at least.
  const std::uint64_t base = 612ull * 412 * 4 + 600ull * 400 * 12 + 65544, strip = 612ull * 38 * 58;
  // Room for eight strips keeps all 8 threads and room for one strip leaves a single thread. One
  // byte less is an error that names both the need and the budget.
  EXPECT_EQ(*need(base + 8 * strip), 8u);
  EXPECT_EQ(*need(base + strip), 1u);
  EXPECT_EQ(need(base + strip - 1).error().message(),
            "camera raw exceeds limits: " + std::to_string(base + strip) +
                " bytes of RAW working memory exceed " + std::to_string(base + strip - 1));
  // With the first flag off and the default limits, all 8 requested threads are granted.
  EXPECT_EQ(*working_memory(600, 400, false, true, DevelopOptions{}, 8), 8u);
}

TEST(RawDevelop, WhiteBalanceNotesAndMonochrome) {
  Sensor s = bayer(64, 32, [](auto x, auto y) { return 400 + 30 * ((x * 7 + y * 3) % 50); });
  s.warnings = {"a decoder remark"};
  s.color.camera_multipliers.reset();
  // The red neutral is too close to 0 to serve as a white balance, so development must fall back
  // to the grey-world estimate and say so.
  s.color.as_shot_neutral = color::Vec3{0.00005, 1, 1};
  const auto d = develop_sensor(s, {});
  ASSERT_TRUE(d) << d.error().message();
  // The order of the notes is part of the check: the decoder's warnings come first, then white
  // balance, then colour.
  EXPECT_EQ(
      d->notes,
      (std::vector<std::string>{
          "a decoder remark", "no as-shot white balance in the file; estimated automatically (grey world)",
          "no colour calibration for this camera; camera colours are treated as sRGB primaries"}));
  EXPECT_EQ(d->cfa_layout, "RGGB");
  // Samples below 0.002 of the range give a grey-world neutral of (1, 1, 1).
  Sensor dark = bayer(16, 16, [](auto, auto) { return 101; });
  // The samples are one count above black, 1/3995 or about 0.00025 of the range, well under that
  // limit.
  EXPECT_EQ(grey_world(dark), (color::Vec3{1, 1, 1}));

  Sensor mono;
  mono.width = 8, mono.height = 4, mono.samples.assign(32, 2000);
  mono.white = {4095, 4095, 4095};
  mono.active_area = mono.crop = {0, 0, 8, 4};
  mono.kind = RawKind::Nef;
  // The default look is the unusable one reported for the colour sensor below. A monochrome sensor
  // must not mention it, so the notes stay empty.
  DevelopOptions with_look;
  with_look.look = CameraLook{};
  const auto m = develop_sensor(mono, with_look);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->notes.empty());
  EXPECT_EQ(m->multipliers, (color::Vec3{1, 1, 1}));
  // Without a mosaic there is no layout to report, and a pixel's red and green values are equal.
  EXPECT_FALSE(m->cfa_layout);
  EXPECT_EQ(m->pixels[0], m->pixels[1]);
  // An unusable look on a colour sensor is named and ignored.
  EXPECT_EQ(develop_sensor(s, with_look)->notes[2],
            "the supplied camera look is not usable (non-finite or singular); ignored");
}

TEST(RawDevelop, LevelsExposureAndOrientation) {
  // Below black + 1 of range, or at white: 0 and full scale.
  Sensor s = bayer(8, 8, [](auto x, auto) { return x < 4 ? 50 : 4095; });
  // Unit gains keep the white balance from influencing which samples reach full scale.
  s.color.camera_multipliers = color::Vec3{1, 1, 1};
  DevelopOptions o;
  o.demosaic_method = DemosaicMethod::Bilinear;
  const auto d = develop_sensor(s, o);
  EXPECT_EQ(d->pixels[0], 0);
  // Element 7 * 3 + 1 is the green value of the last pixel in the first row, which lies in the
  // half at white.
  EXPECT_EQ(d->pixels[7 * 3 + 1], 65535);
  DevelopOptions bright = o, brighter = o;
  bright.exposure = 10;
  brighter.exposure = 25;
  // The level is one count above black, so clipping at white is less likely to hide a difference
  // between exposures 10 and 25. Equal pixels then show that exposure stops having an effect
  // beyond a limit.
  Sensor mid = bayer(8, 8, [](auto, auto) { return 101; });
  EXPECT_EQ(develop_sensor(mid, bright)->pixels, develop_sensor(mid, brighter)->pixels);
  s.orientation = 8;
  // The same ramp without an orientation tag serves as the unturned reference for the last check.
  const auto turned = develop_sensor(bayer(8, 4, [](auto x, auto) { return 100 + 400 * x; }), o);
  Sensor tall = bayer(8, 4, [](auto x, auto) { return 100 + 400 * x; });
  tall.orientation = 6;
  const auto t = develop_sensor(tall, o);
  // Orientation 6 swaps the sides of the 8 × 4 image, and the tag is still reported after the
  // turn.
  EXPECT_EQ(t->width, 4u);
  EXPECT_EQ(t->height, 8u);
  EXPECT_EQ(t->orientation, 6);
  o.orient_output = false;
  // With orient_output off the tagged sensor must give the pixels of the untagged one.
  EXPECT_EQ(develop_sensor(tall, o)->pixels, turned->pixels);
}

TEST(RawDevelop, SameBytesForAnyThreadCount) {
  // AHD with tone, texture and dehaze on a CFA sensor with a gain map; and a linear-raw one.
  Sensor s = bayer(
      301, 97, [](auto x, auto y) { return 120 + (x * 13 + y * 7) % 3000 + ((x / 40 + y / 30) % 2) * 600; });
  GainMap g;
  g.top = 0, g.bottom = 97, g.left = 0, g.right = 301, g.plane = 0, g.planes = 1,
  g.row_pitch = g.col_pitch = 1;
  // A grid of 2 rows by 3 columns with spacings 1 and 0.5 spans the whole area, so the gain varies
  // from pixel to pixel.
  g.points_v = 2, g.points_h = 3, g.spacing_v = 1, g.spacing_h = 0.5, g.map_planes = 1;
  g.gains = {1.0f, 1.1f, 1.2f, 1.05f, 1.0f, 0.95f};
  s.gain_maps = {g};
  DevelopOptions o;
  // All four amounts are non-zero, so ToneMap::build makes both its local and its texture part.
  // The positive dehaze makes Haze::build compute a transmission grid instead of a veil.
  o.tone_settings = {40, -30, 25, 20};
  o.dehaze = 30;
  Sensor linear;
  linear.width = 97, linear.height = 61, linear.channels = 3;
  linear.samples.resize(97 * 61 * 3);
  for (std::size_t i = 0; i < linear.samples.size(); ++i) linear.samples[i] = static_cast<std::uint16_t>((i * 37) % 4000);
  linear.white = {4095, 4095, 4095};
  linear.active_area = linear.crop = {0, 0, 97, 61};
  std::vector<std::uint16_t> one, one_linear;
  {
    // The limit lasts as long as this object, so the block ends before the runs that may use all
    // threads.
    base::WorkerLimit single(1);
    one = develop_sensor(s, o)->pixels;
    one_linear = develop_sensor(linear, o)->pixels;
  }
  EXPECT_EQ(develop_sensor(s, o)->pixels, one);
  EXPECT_EQ(develop_sensor(linear, o)->pixels, one_linear);
  // The loop covers the remaining demosaic methods with the same tone and haze settings; the runs
  // above used the default method.
  for (auto m : {DemosaicMethod::Bilinear, DemosaicMethod::Mhc}) {
    o.demosaic_method = m;
    std::vector<std::uint16_t> single_thread;
    {
      base::WorkerLimit single(1);
      single_thread = develop_sensor(s, o)->pixels;
    }
    EXPECT_EQ(develop_sensor(s, o)->pixels, single_thread);
  }
}

// FNV-1a of the developed samples, so that a table can pin the bytes of many developments.
std::uint64_t digest(const std::vector<std::uint16_t>& px) {
  std::uint64_t h = 14695981039346656037ull;
  // The bytes are taken low one first by shifting, so the digest does not depend on the byte order
  // of the machine.
  for (std::uint16_t v : px)
    for (int b = 0; b < 2; ++b) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 1099511628211ull;
  return h;
}

TEST(RawDevelop, PinnedBytesOfEveryRoad) {
  // The bytes every demosaic, crop phase, size (one row to several bands) and sensor kind gave
  // before the development went band by band; the same at one thread and many.
  auto texture = [](std::uint64_t x, std::uint64_t y) {
    // The terms combine a fine ramp, blocks of 40 × 30 and a product pattern, so a shift by a row
    // or a column alters the values and with them the digest.
    return 120 + (x * 13 + y * 7) % 3000 + ((x / 40 + y / 30) % 2) * 600 + ((x * y) % 17) * 9;
  };
  struct Case {
    const char* name;
    std::uint64_t w, h;
    Rect crop;
    DemosaicMethod method;
    bool gain_map;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"ahd 301x97", 301, 97, {0, 0, 301, 97}, DemosaicMethod::Ahd, false, 3037707397344199092ull},
      {"ahd odd crop", 301, 650, {1, 3, 297, 645}, DemosaicMethod::Ahd, true, 5652367325565778769ull},
      {"ahd one row", 40, 1, {0, 0, 40, 1}, DemosaicMethod::Ahd, false, 12721287951688060791ull},
      {"ahd 5 rows", 7, 5, {0, 0, 7, 5}, DemosaicMethod::Ahd, false, 5344845514924980989ull},
      {"mhc odd crop", 301, 650, {1, 3, 297, 645}, DemosaicMethod::Mhc, true, 9009482341310329473ull},
      {"bilinear odd crop",
       301,
       650,
       {1, 3, 297, 645},
       DemosaicMethod::Bilinear,
       false,
       10657975812906776600ull},
  };
  for (const Case& c : cases) {
    Sensor s = bayer(c.w, c.h, texture, "GRBG");
    // A crop at column 1 and row 3 moves the phase: the GRBG mosaic reads as GBRG from the crop's
    // corner.
    s.crop = c.crop;
    if (c.gain_map) {
      GainMap g;
      // The map spans the full sensor and not the crop, so the gains must be looked up by sensor
      // position.
      g.top = 0, g.bottom = c.h, g.left = 0, g.right = c.w, g.plane = 0, g.planes = 1,
      g.row_pitch = g.col_pitch = 1;
      g.points_v = 2, g.points_h = 3, g.spacing_v = 1, g.spacing_h = 0.5, g.map_planes = 1;
      g.gains = {1.0f, 1.1f, 1.2f, 1.05f, 1.0f, 0.95f};
      s.gain_maps = {g};
    }
    DevelopOptions o;
    o.demosaic_method = c.method;
    std::vector<std::uint16_t> single;
    {
      base::WorkerLimit one(1);
      single = develop_sensor(s, o)->pixels;
    }
    // Two separate checks: thread independence first, then the pinned digest of the single-thread
    // run. If only the second fails, the output changed but is still the same at one thread and at
    // many.
    EXPECT_EQ(develop_sensor(s, o)->pixels, single) << c.name;
    EXPECT_EQ(digest(single), c.expected) << c.name;
  }
  Sensor linear;
  linear.width = 211, linear.height = 530, linear.channels = 3;
  linear.samples.resize(211 * 530 * 3);
  for (std::size_t i = 0; i < linear.samples.size(); ++i)
    linear.samples[i] = static_cast<std::uint16_t>((i * 37) % 4000);
  linear.white = {4095, 4095, 4095};
  linear.active_area = linear.crop = {0, 0, 211, 530};
  EXPECT_EQ(digest(develop_sensor(linear, {})->pixels), 12357770587001569013ull) << "linear";
  // A cubic on every value of each plane, as lossy DNGs bring their 8-bit samples to linear light.
  for (std::uint64_t p = 0; p < 3; ++p) {
    // One map per plane, collected in value_maps until there are three. Each has a different
    // coefficient, so applying one to the wrong plane would change the digest.
    ValueMap cubic;
    cubic.kind = ValueMap::Kind::Polynomial;
    cubic.bottom = 530, cubic.right = 211, cubic.plane = p, cubic.planes = 1;
    // At input 1 the coefficients add up to 1.06, 1.16 and 1.26 for the three planes, so bright
    // samples can also pass full scale.
    cubic.coefficients = {0.01, 0.3 + 0.1 * static_cast<double>(p), 0.5, 0.25};
    linear.value_maps.push_back(cubic);
  }
  EXPECT_EQ(digest(develop_sensor(linear, {})->pixels), 11256611430605054584ull) << "linear through a cubic";
}

TEST(RawDevelop, BandsOfASensorWithoutMosaicHoldAboutAMegabyte) {
  // A linear sensor's band needs no margin: its bands stay small, so the writer's last band is short.
  for (const std::uint64_t width : {4000u, 1224u, 100u}) {
    Sensor linear;
    linear.width = width, linear.height = 300, linear.channels = 3;
    linear.samples.assign(width * 300 * 3, 1000);
    linear.white = {4095, 4095, 4095};
    linear.active_area = linear.crop = {0, 0, width, 300};
    auto bands = BandDevelopment::start(linear, {});
    // The outer result reports errors, the inner one whether this sensor and these options can be
    // developed in bands. Both must hold before the object is used.
    ASSERT_TRUE(bands && *bands);
    const std::uint64_t rows = (*bands)->band_rows();
    EXPECT_GE(rows, 16u) << width;
    // A pixel takes 6 bytes, three 16-bit values. At width 4000 a mebibyte holds 43 rows and at
    // 1224 it holds 142; at width 100 it would hold 1747, so there the image height is the limit.
    EXPECT_LE(rows * width * 6, std::uint64_t{1} << 20) << width;
    EXPECT_LE(rows, 300u) << width;
  }
}

TEST(RawDevelop, BandsOfAnyHeightGiveTheWholeDevelopment) {
  // Bands that start on odd rows, run past the margin's reach or hold one row, made out of order,
  // give the rows develop_sensor gives (before the turn it makes).
  auto texture = [](std::uint64_t x, std::uint64_t y) {
    return 150 + (x * 29 + y * 11) % 3500 + ((x + y) % 5) * 40;
  };
  Sensor s = bayer(203, 157, texture, "BGGR");
  // The odd corner shifts the mosaic phase, and just 3 columns and 5 rows remain beyond the crop
  // at the right and bottom, less than the demosaic margin of 6.
  s.crop = {3, 1, 197, 151};
  s.orientation = 6;
  Sensor linear;
  linear.width = 61, linear.height = 45, linear.channels = 3;
  linear.samples.resize(61 * 45 * 3);
  for (std::size_t i = 0; i < linear.samples.size(); ++i)
    linear.samples[i] = static_cast<std::uint16_t>((i * 53) % 4000);
  linear.white = {4095, 4095, 4095};
  linear.active_area = linear.crop = {0, 0, 61, 45};
  for (auto m : {DemosaicMethod::Ahd, DemosaicMethod::Mhc, DemosaicMethod::Bilinear}) {
    for (const Sensor* sensor : {&s, &linear}) {
      DevelopOptions o;
      o.demosaic_method = m;
      // Bands deliver rows in sensor orientation, so the whole image must be left unturned for the
      // comparison. The tag itself is checked through info().
      o.orient_output = false;
      const auto whole = develop_sensor(*sensor, o);
      ASSERT_TRUE(whole);
      auto bands = BandDevelopment::start(*sensor, o);
      ASSERT_TRUE(bands && *bands);
      BandDevelopment& d = **bands;
      EXPECT_EQ(d.info().notes, whole->notes);
      EXPECT_EQ(d.info().width, whole->width);
      EXPECT_EQ(d.info().orientation, sensor->orientation);
      const std::size_t row = std::size_t{whole->width} * 3;
      std::vector<std::uint16_t> made(whole->pixels.size(), 0);
      const std::uint32_t h = whole->height;
      const std::uint32_t third = h / 3;
      // For h = 151 the bands are 50–51, 0–7, 7–50, 51–141 and 141–151. Together they cover each
      // row exactly once, so a band that depended on an earlier one or wrote outside its span
      // would show.
      const std::pair<std::uint32_t, std::uint32_t> order[] = {
          {third, third + 1}, {0, 7}, {7, third}, {third + 1, h - 10}, {h - 10, h}};
      for (const auto& [y0, y1] : order)
        ASSERT_TRUE(d.rows(y0, y1, std::span(made).subspan(y0 * row, (y1 - y0) * row)));
      EXPECT_EQ(made, whole->pixels) << static_cast<int>(m) << (sensor == &s ? " bayer" : " linear");
      // A range that ends one row past the image must be refused.
      EXPECT_FALSE(d.rows(0, h + 1, made));
    }
  }
  // Dehaze, local tone and a pattern other than Bayer are measured or demosaiced whole.
  DevelopOptions hazy;
  hazy.dehaze = 20;
  // The call succeeds but holds no band development, which is how the caller learns to develop the
  // whole image instead. The two checks below expect the same.
  EXPECT_FALSE(*BandDevelopment::start(s, hazy));
  DevelopOptions toned;
  toned.tone_settings.clarity = 10;
  EXPECT_FALSE(*BandDevelopment::start(s, toned));
  Sensor xtrans = s;
  // A 6 × 6 pattern, green except for one red and one blue site: it is valid but not Bayer.
  xtrans.cfa = Cfa{std::vector<std::uint8_t>(36, 1), 6, 6, 0, 0};
  xtrans.cfa->pattern[0] = 0, xtrans.cfa->pattern[7] = 2;
  EXPECT_FALSE(*BandDevelopment::start(xtrans, {}));
  // Invalid options are still reported as an error here, with the text develop_sensor gives, and
  // not as an empty result.
  EXPECT_EQ(
      BandDevelopment::start(s, DevelopOptions{.white_balance = {WhiteBalance::Kind::Custom, {0, 1, 1}}})
          .error()
          .message(),
      "malformed camera raw: white-balance multipliers must be positive");
}

}  // namespace
}  // namespace ostrel::raw

/*
 * Runs the buffer conversions of Transform for 8-bit, 16-bit and float samples and compares them
 * with values computed one pixel at a time. Two transforms between the sRGB and coated CMYK
 * built-ins are linked once and shared as const references, so a test that needs another option
 * changes a copy. The expected values come from eval_fast, from the whole pipeline or from a
 * step-by-step shaper, followed by rounding for the integer types. The comparisons are exact, so a
 * faster loop has to reproduce the arithmetic and not just come close.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "ostrel/base/panic.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/transform.hpp"

namespace ostrel::cms {
namespace {

using Id = Builtin::Id;

const Transform& srgb_to_cmyk() {
  // Linked on first use and kept for the whole run. The leading star takes the value out of the
  // result, so the link has to succeed before any test can use it.
  static const Transform t = *Transform::with_options(*Builtin(Id::Srgb).profile(), *Builtin(Id::CoatedCmyk).profile(),
                                                      {Intent::RelativeColorimetric, true, true});
  return t;
}

const Transform& cmyk_to_srgb() {
  static const Transform t = *Transform::with_options(*Builtin(Id::CoatedCmyk).profile(), *Builtin(Id::Srgb).profile(),
                                                      {Intent::RelativeColorimetric, true, true});
  return t;
}

// One channel in, one out: the constant v (a 1 × 1 matrix with offset v).
Transform constant(float v) {
  // The weight 0 removes the input from the sum: 0 · x + v = v. Whatever sample a test feeds in,
  // the output stage sees exactly v.
  return Transform::from_pipeline(Pipeline{{Stage(Stage::Matrix{{0.0}, {v}, 1, 1})}, 1, 1}, {});
}

// Clamping comes before the cast, because converting a float outside 0..255 to a byte is
// undefined. For example 0.5 gives 127.5 + 0.5 = 128, and 1.2 gives 306.5, which is held at 255.
std::uint8_t quantize8(float v) { return static_cast<std::uint8_t>(std::min(255.0f, std::max(v, 0.0f) * 255.0f + 0.5f)); }

std::vector<std::uint8_t> noise(std::size_t n, unsigned seed) {
  // The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
  // platform and a failure can be repeated.
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(Convert, IntegerResultsRoundHalfUpAndClamp) {
  // The pairs sit close to the rounding edges: 0.998 · 255 + 0.5 = 254.99 is cut to 254, while
  // 0.999 · 255 + 0.5 = 255.245 gives 255. The last two leave 0..1 at either end.
  const std::pair<float, int> cases8[] = {{0.5f, 128}, {0.998f, 254}, {0.999f, 255}, {0.001f, 0}, {1.2f, 255}, {-0.3f, 0}};
  for (const auto& [v, q] : cases8) {
    const std::uint8_t in = 7;
    std::uint8_t out = 0;
    constant(v).convert_u8({&in, 1}, 1, {&out, 1}, 1, false);
    EXPECT_EQ(out, q) << v;
  }
  std::uint16_t in16 = 9, out16 = 0;
  constant(0.5f).run_u16(&in16, 1, &out16, 1, 1, 0);
  // 0.5 · 65535 + 0.5 is exactly 32768, so the half is rounded up.
  EXPECT_EQ(out16, 32768);
  const float fin = 0.0f;
  float fout = 0.0f;
  constant(1.2f).convert_f32({&fin, 1}, 1, {&fout, 1}, 1, false);
  EXPECT_EQ(fout, 1.2f);  // floats are stored as they come
}

TEST(Convert, ExtrasAndUnequalBuffers) {
  const Transform& t = srgb_to_cmyk();
  std::vector<std::uint8_t> rgba = {255, 255, 255, 77, 0, 0, 0, 88};
  // The fill value 9 differs from both alphas, 77 and 88, which tells a carried extra from one
  // left alone.
  std::vector<std::uint8_t> cmyka(10, 9);
  t.convert_u8(rgba, 4, cmyka, 5, true);
  EXPECT_EQ(cmyka[4], 77);
  EXPECT_EQ(cmyka[9], 88);
  std::vector<std::uint8_t> untouched(10, 9);
  t.convert_u8(rgba, 4, untouched, 5, false);
  EXPECT_EQ(untouched[4], 9);
  // White needs no ink, so the four colour samples of the first pixel are 0 while the fifth keeps
  // its fill.
  EXPECT_EQ((std::vector<std::uint8_t>(untouched.begin(), untouched.begin() + 4)), (std::vector<std::uint8_t>{0, 0, 0, 0}));

  // Ten source pixels and room for eight: eight are converted, the partial ninth is not touched.
  const std::vector<std::uint8_t> ten(30, 128);
  // Room for eight CMYK pixels is 32 bytes, and three more are too few for a ninth. Byte 28 begins
  // the last whole pixel and byte 32 the partial one.
  std::vector<std::uint8_t> eight(8 * 4 + 3, 1);
  t.convert_u8(ten, 3, eight, 4, false);
  EXPECT_NE(eight[28], 1);
  EXPECT_EQ(eight[32], 1);

  // In place: CMYK with stride 5 into RGB keeps the old K and the fifth sample.
  std::vector<float> px = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  // Four samples are read and three are written back, so indices 0 to 2 change and the rest of the
  // stride stays.
  cmyk_to_srgb().apply(px, 5);
  EXPECT_EQ(px[3], 0.4f);
  EXPECT_EQ(px[4], 0.5f);
}

TEST(Convert, StridesAreCheckedBeforeAnyPixel) {
  std::vector<std::uint8_t> in(12, 0), out(12, 5);
  try {
    // Stride 3 is enough for the RGB source but not for the four channels of the CMYK output.
    srgb_to_cmyk().convert_u8(in, 3, out, 3, false);
    FAIL();
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(), "pixel stride smaller than the channel count");
  }
  // The fill is intact, so the stride was refused before the first write.
  EXPECT_EQ(out, std::vector<std::uint8_t>(12, 5));
  std::vector<float> f(12, 0.25f);
  // In place, one stride has to hold the wider side: three samples are enough to read RGB but not
  // to store CMYK.
  EXPECT_THROW(srgb_to_cmyk().apply(f, 3), base::Panic);
  EXPECT_EQ(f, std::vector<float>(12, 0.25f));
}

// Every specialised loop computes what eval_fast computes, on buffers large enough to be split.
TEST(Convert, BufferLoopsAgreeWithOnePixelAtATime) {
  for (const Transform* t : {&srgb_to_cmyk(), &cmyk_to_srgb()}) {
    const std::size_t in = t->in_channels, out = t->out_channels, pixels = 20000;
    const std::vector<std::uint8_t> src8 = noise(pixels * in, 1);
    std::vector<std::uint8_t> dst8(pixels * out);
    t->convert_u8(src8, in, dst8, out, false);
    std::vector<std::uint16_t> src16(pixels * in), dst16(pixels * out);
    std::vector<float> srcf(pixels * in), dstf(pixels * out);
    for (std::size_t i = 0; i < src16.size(); ++i) {
      // Multiplying by 257 spreads 0..255 over 0..65535, and i % 200 adds values that no byte
      // expands to. Only a byte of 255 can pass the top: 65535 + 5 wraps to 4, which is still a
      // valid sample.
      src16[i] = static_cast<std::uint16_t>(src8[i] * 257 + i % 200);
      // Stretches 0..1 to -0.05..1.05, so some floats fall outside the range at both ends.
      srcf[i] = static_cast<float>(src16[i]) / 65535.0f * 1.1f - 0.05f;
    }
    t->run_u16(src16.data(), in, dst16.data(), out, pixels, 0);
    // The option is cleared on a copy, since t points at the shared transform and the run further
    // down needs it at full precision.
    Transform fast = *t;
    fast.options.full_precision = false;
    fast.convert_f32(srcf, in, dstf, out, false);
    std::vector<float> exact(pixels * out);
    t->convert_f32(srcf, in, exact, out, false);
    // A step of 7 keeps the check short and, being odd, still visits every position within a batch
    // of 8 or 16 pixels.
    for (std::size_t p = 0; p < pixels; p += 7) {
      float a[16], b[16], c[16], d[16], e[16];
      for (std::size_t i = 0; i < in; ++i) {
        a[i] = static_cast<float>(src8[p * in + i]) / 255.0f;
        b[i] = static_cast<float>(src16[p * in + i]) / 65535.0f;
        c[i] = srcf[p * in + i];
      }
      t->eval_fast(a, d);
      for (std::size_t k = 0; k < out; ++k) ASSERT_EQ(dst8[p * out + k], quantize8(d[k])) << p;
      t->eval_fast(b, d);
      // The 16-bit samples are checked against eval_fast although t asks for full precision; that
      // option changes the float path only.
      for (std::size_t k = 0; k < out; ++k) ASSERT_EQ(dst16[p * out + k], static_cast<std::uint16_t>(std::min(1.0f, std::max(d[k], 0.0f)) * 65535.0f + 0.5f));
      t->eval_fast(c, d);
      t->pipeline.eval(c, e);
      for (std::size_t k = 0; k < out; ++k) {
        ASSERT_EQ(dstf[p * out + k], d[k]);
        ASSERT_EQ(exact[p * out + k], e[k]);  // full precision: the whole pipeline
      }
    }
  }
}

// Every pixel of every sample type through the table cores agrees with eval_fast, with ties
// between channels (greys), grid nodes, the ends, out-of-range and NaN floats, an extra channel
// and counts that end inside a batch of the wide loops.
TEST(Convert, TableCoresAgreeOnEveryPixel) {
  // 3/32 lies halfway between 1/16 and 2/16. The negative zero, the infinity and the NaN are there
  // for the float run; the integer runs get them clamped.
  const float specials[] = {0.0f, 1.0f, 0.5f, 0.25f, 1.0f / 16.0f, 3.0f / 32.0f, -0.0f, -0.3f, 1.7f,
                            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
  for (const Transform* exact : {&srgb_to_cmyk(), &cmyk_to_srgb()}) {
    Transform t = *exact;
    t.options.full_precision = false;
    // With another kind of core the comparisons could still pass, but they would no longer
    // exercise the table loops.
    ASSERT_TRUE(std::holds_alternative<Core::Clut>(t.core.v));
    // Both strides have one sample more than the channels, which gives every pixel an extra to
    // carry.
    const std::size_t in = t.in_channels, out = t.out_channels, ss = in + 1, ds = out + 1;
    // 77 and 16384 + 61 are odd, so they cannot be a whole number of batches of any even size; 1
    // never fills such a batch.
    for (std::size_t pixels : {std::size_t{1}, std::size_t{77}, std::size_t{16384 + 61}}) {
      std::mt19937 rng(static_cast<unsigned>(pixels));
      std::vector<float> f(pixels * ss);
      for (std::size_t p = 0; p < pixels; ++p) {
        // One grey is drawn per pixel and each channel takes it with a chance of one in four, so
        // two or more channels of a pixel often tie.
        const float grey = static_cast<float>(rng() % 256) / 255.0f;
        for (std::size_t c = 0; c < ss; ++c) {
          const unsigned kind = rng() % 4;
          f[p * ss + c] = kind == 0 ? grey : kind == 1 ? specials[rng() % std::size(specials)]
                                                       : static_cast<float>(rng() % 65536) / 65535.0f;
        }
      }
      std::vector<std::uint8_t> s8(f.size()), d8(pixels * ds);
      std::vector<std::uint16_t> s16(f.size()), d16(pixels * ds);
      std::vector<float> df(pixels * ds);
      for (std::size_t i = 0; i < f.size(); ++i) {
        // NaN is replaced first because clamp would pass it on, and casting it to an integer is
        // undefined. Infinity is clamped to 1.
        const float v = std::isnan(f[i]) ? 0.0f : std::clamp(f[i], 0.0f, 1.0f);
        s8[i] = static_cast<std::uint8_t>(v * 255.0f + 0.5f);
        s16[i] = static_cast<std::uint16_t>(v * 65535.0f + 0.5f);
      }
      t.convert_u8(s8, ss, d8, ds, true);
      // The spans count bytes, hence the factor 2 for 16-bit samples.
      const std::span<const std::uint8_t> bytes16(reinterpret_cast<const std::uint8_t*>(s16.data()), s16.size() * 2);
      t.convert_bytes_many(SampleType::U16, {{bytes16, std::span(reinterpret_cast<std::uint8_t*>(d16.data()), d16.size() * 2)}}, ss, ds, true);
      t.convert_f32(f, ss, df, ds, true);
      for (std::size_t p = 0; p < pixels; ++p) {
        float a[16], b[16], c[16], r8[16], r16[16], rf[16];
        for (std::size_t i = 0; i < in; ++i) {
          a[i] = static_cast<float>(s8[p * ss + i]) / 255.0f;
          b[i] = static_cast<float>(s16[p * ss + i]) / 65535.0f;
          c[i] = f[p * ss + i];
        }
        t.eval_fast(a, r8);
        t.eval_fast(b, r16);
        t.eval_fast(c, rf);
        for (std::size_t k = 0; k < out; ++k) {
          ASSERT_EQ(d8[p * ds + k], quantize8(r8[k])) << pixels << " " << p;
          ASSERT_EQ(d16[p * ds + k], static_cast<std::uint16_t>(std::min(1.0f, std::max(r16[k], 0.0f)) * 65535.0f + 0.5f));
          const float got = df[p * ds + k];
          // Comparing the bytes tells -0 from +0, which == would not. Two NaNs count as equal
          // whatever their bits, since == would never match them.
          ASSERT_TRUE(std::memcmp(&got, &rf[k], sizeof got) == 0 || (std::isnan(got) && std::isnan(rf[k])))
              << pixels << " " << p << " " << got << " " << rf[k];
        }
        // The extra sample has to arrive with its exact value; it does not pass through the colour
        // tables.
        ASSERT_EQ(d8[p * ds + out], s8[p * ss + in]);
        ASSERT_EQ(d16[p * ds + out], s16[p * ss + in]);
      }
    }
  }
}

// The 8-bit result of a shaper core computed step by step: the input curves at the code, the
// matrix, the output step, rounding.
std::array<std::uint8_t, 3> shaper_u8(const Transform& t, const std::uint8_t* px) {
  // std::get throws if the core is not a shaper, so a caller checks the kind of core first.
  const auto& s = std::get<Core::Shaper>(t.core.v);
  float in[16] = {}, mid[16], out[16];
  for (std::size_t i = 0; i < 3; ++i)
    in[i] = s.lut8.empty() ? static_cast<float>(px[i]) / 255.0f : s.lut8[i][px[i]];
  transform::apply_matrix(s.matrix ? &*s.matrix : nullptr, in, mid, 3);
  t.finish(mid, out);
  return {quantize8(out[0]), quantize8(out[1]), quantize8(out[2])};
}

// 8-bit pixels through a shaper core of three channels look their bytes up: every colour (or a
// million of them) gives exactly the computed byte, from dark ends of pure-power outputs to colours
// the matrix takes outside 0..1, with and without an alpha to carry; a falling output keeps the
// computed road and the same results.
TEST(Convert, ShaperBytesAgreeWithTheComputedBytes) {
  const auto linked = [](Id from, Id to, Intent intent) {
    return *Transform::with_options(*Builtin(from).profile(), *Builtin(to).profile(), {intent, true, true});
  };
  // The weights reach above 1 and below 0: a pure first channel gives 1.3 in the first output,
  // which has to end at 255.
  const Stage out_of_range = Stage::matrix3({1.3, -0.2, -0.1, -0.15, 1.2, -0.05, 0.1, -0.3, 1.4});
  // The table runs from 1 down to 0, so the output falls as the value rises. This is the case that
  // has to do without byte steps.
  const Stage falling = Stage(Stage::InverseCurves{std::vector<Curve>(3, Curve::table({1.0f, 0.6f, 0.0f}))});
  const auto built = [](std::vector<Stage> stages) {
    return Transform::from_pipeline(Pipeline{std::move(stages), 3, 3}, {});
  };
  struct Case {
    const char* name;
    Transform t;
    bool every_colour;
    bool stepped;
  };
  const Case cases[] = {
      {"Adobe RGB to sRGB", linked(Id::AdobeRgbCompat, Id::Srgb, Intent::Perceptual), true, true},
      {"sRGB to Adobe RGB", linked(Id::Srgb, Id::AdobeRgbCompat, Intent::RelativeColorimetric), true, true},
      {"Rec. 2020 to sRGB", linked(Id::Rec2020, Id::Srgb, Intent::RelativeColorimetric), false, true},
      {"Display P3 to ProPhoto", linked(Id::DisplayP3, Id::ProPhotoCompat, Intent::Perceptual), false, true},
      {"curves, a wide matrix, curves",
       built({Stage(Stage::Curves{std::vector<Curve>(3, Curve::gamma(1.8))}), out_of_range,
              Stage(Stage::InverseCurves{std::vector<Curve>(3, Curve::gamma(2.4))})}),
       false, true},
      {"a matrix alone", built({out_of_range}), false, true},
      {"a falling output", built({out_of_range, falling}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(std::holds_alternative<Core::Shaper>(c.t.core.v));
    // Both roads give the same bytes, so the comparison below cannot tell which one ran. This line
    // does: byte_steps is filled only where the lookup applies.
    EXPECT_EQ(!c.t.byte_steps.empty(), c.stepped);
    std::vector<std::uint8_t> src;
    if (c.every_colour) {
      src.resize(std::size_t{3} << 24);
      // Channel k is bits 8k to 8k + 7 of the counter, so i = 0x010203 is the pixel 3, 2, 1 and
      // the 2^24 counts reach every colour once.
      for (std::size_t i = 0; i < (std::size_t{1} << 24); ++i)
        for (std::size_t k = 0; k < 3; ++k) src[3 * i + k] = static_cast<std::uint8_t>(i >> (8 * k));
    } else {
      // 3 · 2^20 random bytes are 1048576 pixels.
      src = noise(std::size_t{3} << 20, 5);
    }
    const std::size_t pixels = src.size() / 3;
    std::vector<std::uint8_t> dst(src.size());
    c.t.convert_u8(src, 3, dst, 3, false);
    for (std::size_t p = 0; p < pixels; ++p) {
      const std::array<std::uint8_t, 3> want = shaper_u8(c.t, &src[3 * p]);
      for (std::size_t k = 0; k < 3; ++k)
        ASSERT_EQ(dst[3 * p + k], want[k]) << int(src[3 * p]) << " " << int(src[3 * p + 1]) << " "
                                           << int(src[3 * p + 2]) << " channel " << k;
    }
    // With an alpha after the colours, carried and not.
    const std::vector<std::uint8_t> rgba = noise(4 * 5000, 6);
    // Both outputs start at 1, so an alpha that was not carried still reads 1 afterwards.
    std::vector<std::uint8_t> kept(4 * 5000, 1), dropped(4 * 5000, 1);
    c.t.convert_u8(rgba, 4, kept, 4, true);
    c.t.convert_u8(rgba, 4, dropped, 4, false);
    for (std::size_t p = 0; p < 5000; ++p) {
      const std::array<std::uint8_t, 3> want = shaper_u8(c.t, &rgba[4 * p]);
      for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_EQ(kept[4 * p + k], want[k]);
        ASSERT_EQ(dropped[4 * p + k], kept[4 * p + k]);
      }
      ASSERT_EQ(kept[4 * p + 3], rgba[4 * p + 3]);
      ASSERT_EQ(dropped[4 * p + 3], 1);
    }
  }
}

TEST(Convert, ManyBuffersOfEachSampleType) {
  const Transform& t = srgb_to_cmyk();
  // 300 bytes are 100 RGB pixels and fill the 400 bytes of CMYK exactly. The second buffer has 111
  // pixels for the same room, so the two pairs of one call differ in length.
  std::vector<std::uint8_t> a8 = noise(300, 2), b8 = noise(333, 3);
  std::vector<std::uint8_t> a16(600), af(1200);
  std::vector<std::uint8_t> o8(400), o16(800), of(1600), r8(400);
  for (std::size_t i = 0; i < 300; ++i) {
    // The same colours are written in three sample types: byte 255 becomes 65535 and 1.0.
    const std::uint16_t v = static_cast<std::uint16_t>(a8[i] * 257);
    const float f = static_cast<float>(a8[i]) / 255.0f;
    // Copied bytewise because the storage is a byte vector, which holds no 16-bit or float objects
    // to assign to.
    std::memcpy(&a16[2 * i], &v, 2);
    std::memcpy(&af[4 * i], &f, 4);
  }
  t.convert_bytes_many(SampleType::U8, {{a8, o8}, {b8, r8}}, 3, 4, false);
  t.convert_bytes_many(SampleType::U16, {{a16, o16}}, 3, 4, false);
  t.convert_bytes_many(SampleType::F32, {{af, of}}, 3, 4, false);
  std::vector<std::uint8_t> direct(400);
  t.convert_u8(a8, 3, direct, 4, false);
  EXPECT_EQ(o8, direct);
  std::vector<std::uint16_t> in16(300), out16(400);
  std::vector<float> inf(300), outf(400);
  std::memcpy(in16.data(), a16.data(), a16.size());
  std::memcpy(inf.data(), af.data(), af.size());
  t.run_u16(in16.data(), 3, out16.data(), 4, 100, 0);
  t.convert_f32(inf, 3, outf, 4, false);
  EXPECT_EQ(std::memcmp(out16.data(), o16.data(), o16.size()), 0);
  EXPECT_EQ(std::memcmp(outf.data(), of.data(), of.size()), 0);

  // Samples at odd byte addresses, through the fast core.
  Transform fast = t;
  fast.options.full_precision = false;
  // One spare byte in front moves the samples to an address that is not a multiple of 2 or 4. In
  // the outputs it holds 7 and shows whether anything was written before the span.
  std::vector<std::uint8_t> odd16(601), oddf(1201), odd_out16(801, 7), odd_outf(1601, 7);
  std::memcpy(odd16.data() + 1, a16.data(), 600);
  std::memcpy(oddf.data() + 1, af.data(), 1200);
  fast.convert_bytes_many(SampleType::U16, {{std::span(odd16).subspan(1), std::span(odd_out16).subspan(1)}}, 3, 4,
                          false);
  fast.convert_bytes_many(SampleType::F32, {{std::span(oddf).subspan(1), std::span(odd_outf).subspan(1)}}, 3, 4,
                          false);
  EXPECT_EQ(odd_out16[0], 7);
  EXPECT_EQ(std::memcmp(odd_out16.data() + 1, o16.data(), 800), 0);  // 16-bit never takes the exact path
  std::vector<float> fast_f(400);
  // The floats are compared with a second fast run, because outf came from the full-precision path
  // and may differ in its last bits.
  fast.convert_f32(inf, 3, fast_f, 4, false);
  EXPECT_EQ(std::memcmp(odd_outf.data() + 1, fast_f.data(), 1600), 0);
}

}  // namespace
}  // namespace ostrel::cms

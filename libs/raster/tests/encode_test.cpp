/*
 * Checks the step between float samples and stored bytes at three levels: single pixels through
 * encode_pixel, runs through the encode_run and decode_run kernels, and the public
 * decode_u8_samples and quantise_samples. The pixel tests pin the rule with literal results. The
 * run tests then take scalar code such as quantize_u8 and read_sample, or a plain division, as
 * their reference, and the last one uses a Surface write followed by a read. Float results are
 * often compared as bits, because == cannot tell -0.0 from 0.0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/raster/encode.hpp"
#include "ostrel/raster/finite.hpp"
#include "sample_codec.hpp"
#include "test_support.hpp"

namespace ostrel::raster {
namespace {

using namespace testing;

const float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// Here i counts samples, not bytes, so bytes 2i and 2i + 1 must lie within b. The low byte comes
// first: {0x00, 0x80} at index 0 gives 0x8000, or 32768.
std::uint16_t le16(const Bytes& b, std::size_t i) {
  return static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
}

TEST(EncodePixel, QuantizesIntegerSamplesByTheRoundingRule) {
  struct Case {
    float v;
    std::uint8_t u8;
    std::uint16_t u16;
  };
  // A value is scaled to the top level, rounded to a whole level and held in range: 0.998 * 255 =
  // 254.49 gives 254, and 0.998 * 65535 = 65403.93 gives 65404. At both depths 0.5 falls on a
  // halfway point, 127.5 and 32767.5, and goes to 128 and 32768. NaN has to come out as 0 although
  // no ordered comparison with a bound holds for it.
  const Case cases[] = {
      {0.5f, 128, 32768},   {1.2f, 255, 65535}, {-0.1f, 0, 0},      {QUIET_NAN, 0, 0},
      {0.998f, 254, 65404}, {1.0f, 255, 65535}, {2.0f, 255, 65535}, {0.0f, 0, 0},
      {-0.0f, 0, 0},        {INF, 255, 65535}, {-INF, 0, 0},      {1.0f / 255.0f, 1, 257},
  };
  for (const Case& c : cases) {
    Bytes b8(1), b16(2);
    encode_pixel({ColorMode::Grayscale, SampleType::U8, false}, std::vector{c.v}, b8);
    encode_pixel({ColorMode::Grayscale, SampleType::U16, false}, std::vector{c.v}, b16);
    EXPECT_EQ(b8[0], c.u8) << c.v;
    EXPECT_EQ(le16(b16, 0), c.u16) << c.v;
  }
  Bytes half(2);
  encode_pixel({ColorMode::Grayscale, SampleType::U16, false}, std::vector{0.5f}, half);
  EXPECT_EQ(half, (Bytes{0x00, 0x80}));
}

// Numbers bit for bit, out of range as they are; what is not a number, or infinite, as a reader
// takes it from a file.
TEST(EncodePixel, StoresFloatsBitForBitButNaNAsZeroAndInfinitiesAsTheLargestFloat) {
  const float largest = std::numeric_limits<float>::max();
  // Two NaNs with payload bits, one of them negative, so a test for a single NaN bit pattern would
  // not be enough to pass.
  const float payload_nan = std::bit_cast<float>(0x7fc12345u);
  const float negative_nan = std::bit_cast<float>(0xffc00001u);
  // 1e38f * 3.0f stays below the largest float, about 3.4e38, so it is an ordinary number and has
  // to be kept.
  const Floats values{1.5f, -0.25f, -0.0f, 1e38f * 3.0f, std::numeric_limits<float>::denorm_min(),
                      payload_nan, negative_nan, INF, -INF};
  const Floats stored{1.5f, -0.25f, -0.0f, 3e38f, std::numeric_limits<float>::denorm_min(),
                      0.0f, 0.0f, largest, -largest};
  for (std::size_t i = 0; i < values.size(); ++i) {
    Bytes out(4);
    encode_pixel({ColorMode::Grayscale, SampleType::F32, false}, std::span(&values[i], 1), out);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(color::read_sample(out, SampleType::F32, 0)),
              std::bit_cast<std::uint32_t>(stored[i]))
        << values[i];
  }
  Bytes out(16);
  // Four inks of four bytes each fill the 16 bytes. Looking at the raw bytes fixes their order,
  // which a read through read_sample alone would not show.
  encode_pixel({ColorMode::Cmyk, SampleType::F32, false}, Floats{1.5f, 0, 0, 0}, out);
  EXPECT_EQ(out[0], 0x00);  // 1.5f = 0x3fc00000, little-endian
  EXPECT_EQ(out[3], 0x3f);
}

TEST(EncodePixel, WritesOnlyAsManySamplesAsGivenAndChecksTheOutput) {
  Bytes pixel{9, 9, 9, 9};
  encode_pixel(RGBA8, Floats{1.0f, 0.5f}, pixel);
  EXPECT_EQ(pixel, (Bytes{255, 128, 9, 9}));
  // Extra values beyond the channel count are ignored.
  Bytes rgb{7, 7, 7, 7};
  encode_pixel(RGB8, Floats{0, 0, 0, 1, 1}, rgb);
  EXPECT_EQ(rgb, (Bytes{0, 0, 0, 7}));
  // One byte short of an RGBA8 pixel: indices 0 to 2 exist, so the fourth sample is the first to
  // fall outside.
  Bytes short_out(3);
  EXPECT_EQ(panic_message([&] {
              encode_pixel(RGBA8, Floats{1, 1, 1, 1}, short_out);
            }),
            "index out of bounds: the len is 3 but the index is 3");
}

// The vector kernels must agree with the scalar rule on every value, including the halfway points
// of every step, their neighbours and the special values.
TEST(SampleCodec, VectorKernelsMatchTheScalarRule) {
  std::vector<float> values{QUIET_NAN,
                            -QUIET_NAN,
                            INF,
                            -INF,
                            -0.0f,
                            0.0f,
                            1.0f,
                            std::nextafter(1.0f, 2.0f),
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest()};
  for (int k = 0; k <= 65536; ++k) {
    for (float scale : {255.0f, 65535.0f}) {
      // At scale 255 the midpoint for k = 256 is 255.5 / 255, already past 1, so a higher k would
      // add nothing but more clamped values.
      if (scale == 255.0f && k > 256) continue;
      // Halfway between levels k - 1 and k: k = 128 at scale 255 gives 127.5 / 255 = 0.5. The
      // nearest floats on both sides go in as well, so a kernel that treats halves differently
      // from the scalar rule is caught.
      const float mid = (static_cast<float>(k) - 0.5f) / scale;
      values.insert(values.end(), {mid, std::nextafter(mid, -1.0f), std::nextafter(mid, 2.0f),
                                   static_cast<float>(k) / scale});
    }
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-0.5f, 1.5f);
  for (int i = 0; i < 10000; ++i) values.push_back(dist(rng));
  values.push_back(0.25f);  // an odd length leaves a scalar tail

  // Float runs test sixteen samples at a time: every 17th a special value, at every place of a block.
  for (std::size_t k = 0; k < 48; ++k) {
    // Sixteen ordinary numbers and one special value repeat every 17, so the special value moves
    // on one place within a block of 16 each round. A given place comes up at k, k + 16 and k +
    // 32, and since 16 leaves 1 modulo 3, it meets NaN, INF and -INF once each.
    values.insert(values.end(), 16, 0.5f + static_cast<float>(k));
    values.push_back(k % 3 == 0 ? QUIET_NAN : k % 3 == 1 ? INF : -INF);
  }

  Bytes u8(values.size()), u16(2 * values.size()), f32(4 * values.size());
  detail::encode_run<SampleType::U8>(values.data(), u8.data(), values.size());
  detail::encode_run<SampleType::U16>(values.data(), u16.data(), values.size());
  detail::encode_run<SampleType::F32>(values.data(), f32.data(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // ASSERT stops at the first mismatch; with more than 270 thousand values, a broken kernel
    // would otherwise flood the output.
    ASSERT_EQ(u8[i], detail::quantize_u8(values[i])) << values[i];
    ASSERT_EQ(le16(u16, i), detail::quantize_u16(values[i])) << values[i];
    ASSERT_EQ(std::bit_cast<std::uint32_t>(color::read_sample(f32, SampleType::F32, i)),
              std::bit_cast<std::uint32_t>(finite_sample(values[i])))
        << values[i] << " at " << i;
  }
}

TEST(SampleCodec, DecodingInvertsQuantizationForEveryStoredValue) {
  // Counts the compiler cannot see through (constant counts make it warn about the dead tail loops).
  volatile std::size_t n8 = 256, n16 = 65536;
  Bytes u8(256);
  for (int i = 0; i < 256; ++i) u8[i] = static_cast<std::uint8_t>(i);
  Floats f8(256);
  detail::decode_run<SampleType::U8>(u8.data(), f8.data(), n8);
  Bytes back8(256);
  detail::encode_run<SampleType::U8>(f8.data(), back8.data(), n8);
  EXPECT_EQ(back8, u8);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(f8[i], color::read_sample(u8, SampleType::U8, i));
  EXPECT_EQ(f8[255], 1.0f);

  Bytes u16(2 * 65536);
  for (int i = 0; i < 65536; ++i) {
    // Low byte first, as the codec stores it; the cast keeps the low eight bits of i.
    u16[2 * i] = static_cast<std::uint8_t>(i);
    u16[2 * i + 1] = static_cast<std::uint8_t>(i >> 8);
  }
  Floats f16(65536);
  detail::decode_run<SampleType::U16>(u16.data(), f16.data(), n16);
  Bytes back16(2 * 65536);
  detail::encode_run<SampleType::U16>(f16.data(), back16.data(), n16);
  EXPECT_EQ(back16, u16);
  // The round trip above covers all 65536 levels, so the decoded floats themselves are only
  // sampled. The odd step makes the low byte vary too.
  for (int i = 0; i < 65536; i += 97) ASSERT_EQ(f16[i], color::read_sample(u16, SampleType::U16, i));
  EXPECT_EQ(f16[65535], 1.0f);
}

TEST(Encode, EightBitRunsDecodeEveryByteAsTheDivision) {
  // The public run: every byte, at every offset within a vector and in the scalar tail, is v / 255.
  std::vector<std::uint8_t> bytes(256 + 31);
  // Since 7 is odd, any 256 entries in a row hold every byte value once, so each run below sees
  // all of them wherever it starts.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (std::size_t start = 0; start < 16; ++start) {
    // Both lengths stay within the 287 bytes: the first ends at 271 at the latest, when start is
    // 15, and the second ends at 271 for every start.
    for (std::size_t n : {std::size_t{256}, std::size_t{256 + 15 - start}}) {
      // No byte decodes to -1, so a sample the routine skipped shows up as a mismatch.
      std::vector<float> got(n, -1.0f);
      decode_u8_samples(bytes.data() + start, got.data(), n);
      for (std::size_t i = 0; i < n; ++i) {
        const float want = static_cast<float>(bytes[start + i]) / 255.0f;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want))
            << "byte " << int{bytes[start + i]} << " at " << start << "+" << i;
      }
    }
  }
}

// Rounding in place must give what a surface stores and reads back, over runs longer than the
// routine's own scratch and with the special values among them.
TEST(Encode, QuantisedSamplesAreWhatASurfaceStoresAndReadsBack) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> any(-0.2f, 1.2f);
  Floats values(3000);
  for (float& v : values) v = any(rng);
  const Floats special{QUIET_NAN, INF, -INF, -0.0f, 0.5f / 255.0f, 1.5f / 255.0f, 0.5f / 65535.0f, 1.0f};
  // The eight special values take indices 1020 to 1027, on both sides of index 1024.
  std::copy(special.begin(), special.end(), values.begin() + 1020);
  for (const SampleType sample : {SampleType::U8, SampleType::U16, SampleType::F32}) {
    const color::PixelFormat grey{ColorMode::Grayscale, sample, false};
    const geom::Rect row{0, 0, static_cast<std::int32_t>(values.size()), 1};
    Surface stored(grey);
    stored.write_region(row, values);
    const Floats want = stored.read_region(row);
    // Works on a copy, because values is needed unchanged for the next sample type and for the
    // failure message.
    Floats got = values;
    quantise_samples(sample, got);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
          << "sample type " << static_cast<int>(sample) << ", value " << values[i] << " at " << i;
  }
}

}  // namespace
}  // namespace ostrel::raster

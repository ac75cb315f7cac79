/*
 * Checks how a pixel format sizes its pixels, how single samples are decoded from raw bytes to
 * floats, and how formats are written to text and JSON and read back. Sizes follow from the mode's
 * channel count, the optional alpha and the sample width. Samples are addressed by index in units
 * of their type, little-endian, and a read past the buffer throws. The JSON reader takes an object
 * or an array, while the writer produces an object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/color/json.hpp"
#include "ostrel/color/pixel_format.hpp"

namespace ostrel::color {
namespace {

TEST(PixelFormat, ChannelsAndBytes) {
  struct Case {
    PixelFormat format;
    std::size_t channels;
    std::size_t bytes_per_pixel;
  };
  // Alpha adds one channel to the mode's own, and bytes are channels times sample width:
  // Multichannel U16 with alpha is 3 + 1 = 4 channels, times 2 = 8 bytes. Bitmap takes a full
  // sample per pixel, not a packed bit.
  const Case cases[] = {
      {{ColorMode::Cmyk, SampleType::U8, true}, 5, 5},
      {{ColorMode::Indexed, SampleType::U8, false}, 3, 3},
      {{ColorMode::Multichannel, SampleType::U16, true}, 4, 8},
      {{ColorMode::Duotone, SampleType::U8, false}, 1, 1},
      {{ColorMode::Cmyk, SampleType::F32, true}, 5, 20},
      {{ColorMode::Grayscale, SampleType::U8, false}, 1, 1},
      {{ColorMode::Bitmap, SampleType::U16, true}, 2, 4},
      {{ColorMode::Lab, SampleType::F32, false}, 3, 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.format.channels(), c.channels) << c.format.debug_string();
    EXPECT_EQ(c.format.bytes_per_pixel(), c.bytes_per_pixel) << c.format.debug_string();
  }
  // The size of a 256 by 256 tile in the widest format of the table: 20 * 65536 = 1310720 bytes.
  EXPECT_EQ(PixelFormat({ColorMode::Cmyk, SampleType::F32, true}).bytes_per_pixel() * 256 * 256, 1310720u);
}

TEST(PixelFormat, TextForm) {
  EXPECT_EQ((PixelFormat{ColorMode::Rgb, SampleType::U8, true}.debug_string()),
            "PixelFormat { mode: Rgb, sample: U8, alpha: true }");
  EXPECT_EQ((PixelFormat{ColorMode::Multichannel, SampleType::F32, false}.debug_string()),
            "PixelFormat { mode: Multichannel, sample: F32, alpha: false }");
}

TEST(ReadSample, DecodesEachSampleType) {
  const std::vector<std::uint8_t> u8{0, 128, 255};
  // Integers are divided by their maximum, 255 here, so both ends land exactly on 0 and 1.
  EXPECT_EQ(read_sample(u8, SampleType::U8, 0), 0.0f);
  EXPECT_EQ(read_sample(u8, SampleType::U8, 1), 128.0f / 255.0f);
  EXPECT_EQ(read_sample(u8, SampleType::U8, 2), 1.0f);

  // Little-endian: 0x8000 and 0xffff.
  const std::vector<std::uint8_t> u16{0x00, 0x80, 0xff, 0xff, 0x01, 0x00};
  EXPECT_EQ(read_sample(u16, SampleType::U16, 0), 32768.0f / 65535.0f);
  EXPECT_EQ(read_sample(u16, SampleType::U16, 1), 1.0f);
  // The index counts samples, not bytes: index 2 starts at byte 4.
  EXPECT_EQ(read_sample(u16, SampleType::U16, 2), 1.0f / 65535.0f);

  // Builds the bytes with shifts, lowest first, so the layout doesn't depend on the host: 1.5f is
  // 0x3fc00000 and becomes 00 00 c0 3f.
  auto f32_bytes = [](std::initializer_list<float> values) {
    std::vector<std::uint8_t> out;
    for (float v : values) {
      auto u = std::bit_cast<std::uint32_t>(v);
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
    }
    return out;
  };
  const auto f32 = f32_bytes({1.5f, -0.25f, NAN, 1e30f});
  // Float samples come through as stored, neither scaled nor clamped. NaN needs isnan because it
  // is unequal even to itself.
  EXPECT_EQ(read_sample(f32, SampleType::F32, 0), 1.5f);
  EXPECT_EQ(read_sample(f32, SampleType::F32, 1), -0.25f);
  EXPECT_TRUE(std::isnan(read_sample(f32, SampleType::F32, 2)));
  EXPECT_EQ(read_sample(f32, SampleType::F32, 3), 1e30f);
}

// Every input value is tried for exact equality with the division: multiplying by a rounded 1/255
// or 1/65535 instead could differ in the last bit for some of them.
TEST(ReadSample, EveryIntegerDecodesToItsTrueQuotient) {
  for (unsigned u = 0; u < 256; ++u) {
    const std::uint8_t b[1] = {static_cast<std::uint8_t>(u)};
    ASSERT_EQ(read_sample(b, SampleType::U8, 0), static_cast<float>(u) / 255.0f) << u;
  }
  for (unsigned u = 0; u < 65536; ++u) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)};
    // ASSERT stops at the first wrong value, which keeps a broken decoder from reporting thousands
    // of failures.
    ASSERT_EQ(read_sample(b, SampleType::U16, 0), static_cast<float>(u) / 65535.0f) << u;
  }
}

TEST(ReadSample, SampleOutsideTheBufferPanics) {
  const std::vector<std::uint8_t> three{1, 2, 3};
  struct Case {
    SampleType type;
    std::size_t index;
  };
  // A partial sample at the end counts as outside.
  const Case cases[] = {
      {SampleType::U8, 3}, {SampleType::U16, 1}, {SampleType::F32, 0}, {SampleType::U16, 7}};
  // With three bytes, U16 index 1 would need bytes 2 and 3, and F32 index 0 needs four, so both
  // throw although they start inside the buffer.
  for (const auto& c : cases) {
    EXPECT_THROW(read_sample(three, c.type, c.index), base::Panic) << c.index;
  }
  // The loop has already shown that this read throws; catching it here gives access to the message
  // text.
  try {
    read_sample(three, SampleType::U8, 3);
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(), "index out of bounds: the len is 3 but the index is 3");
  }
  // The odd last byte doesn't spoil the whole sample before it: bytes 1 and 2 give 0x0201, which
  // is 513.
  EXPECT_EQ(read_sample(three, SampleType::U16, 0), static_cast<float>(0x0201) / 65535.0f);
}

TEST(PixelFormatJson, ReadsBothFormsAndRefusesBadShapes) {
  using base::json::parse;
  using base::json::read;
  const PixelFormat lab16{ColorMode::Lab, SampleType::U16, false};
  EXPECT_EQ(*read<PixelFormat>(*parse(R"({"mode": "Lab", "sample": "U16", "alpha": false})")), lab16);
  EXPECT_EQ(*read<PixelFormat>(*parse(R"(["Lab", "U16", false])")), lab16);
  // A variant may also be a map of its name to null. Key order is free, and the unknown key x is
  // skipped.
  EXPECT_EQ(
      *read<PixelFormat>(*parse(R"({"alpha": false, "x": [1], "sample": {"U16": null}, "mode": "Lab"})")),
      lab16);

  struct Bad {
    const char* text;
    const char* message;
  };
  // Nothing is coerced: 0 is no boolean and 3 is no mode. Variant names must match in case, so rgb
  // and u8 are refused with the list of accepted names.
  const Bad bad[] = {
      {R"({"mode": "Lab", "sample": "U16"})", "missing field `alpha`"},
      {R"({"mode": "Lab", "sample": "U16", "alpha": 0})", "invalid type: integer `0`, expected a boolean"},
      {R"(["Lab", "U16"])", "invalid length 2, expected struct PixelFormat with 3 elements"},
      {R"(["Lab", "U16", true, 1])", "invalid length 4, expected fewer elements in array"},
      {R"("Lab")", "invalid type: string \"Lab\", expected struct PixelFormat"},
      {R"({"mode": "rgb", "sample": "U8", "alpha": true})",
       "unknown variant `rgb`, expected one of `Bitmap`, `Grayscale`, `Indexed`, `Rgb`, `Cmyk`, `Lab`, "
       "`Multichannel`, `Duotone`"},
      {R"({"mode": "Rgb", "sample": "u8", "alpha": true})",
       "unknown variant `u8`, expected one of `U8`, `U16`, `F32`"},
      {R"({"mode": 3, "sample": "U8", "alpha": true})", "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& b : bad) {
    auto r = read<PixelFormat>(*parse(b.text));
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().message(), b.message) << b.text;
  }
  // A repeated key is an error even though its two values differ; neither the first nor the last
  // wins.
  auto dup =
      base::json::read_text<PixelFormat>(R"({"mode": "Lab", "mode": "Rgb", "sample": "U8", "alpha": true})");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().message().starts_with("duplicate field `mode`")) << dup.error().message();
}

TEST(PixelFormatJson, WritesKeysInOrder) {
  EXPECT_EQ(base::json::text_of(PixelFormat{ColorMode::Cmyk, SampleType::F32, true}),
            R"({"mode":"Cmyk","sample":"F32","alpha":true})");
  // The map form also works for a mode read on its own, outside a format.
  EXPECT_EQ(*base::json::read<ColorMode>(*base::json::parse(R"({"Rgb": null})")), ColorMode::Rgb);
}

}  // namespace
}  // namespace ostrel::color

// The flat image model, its texts, and format identification and capabilities.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ostrel/codecs/error.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/codecs/image.hpp"

using namespace ostrel::codecs;
using Bytes = std::vector<std::uint8_t>;

// Calls the codec library with small hand-built inputs and compares results with fixed values, so
// no image files are needed. Failed calls are judged by the exact text of their error, which makes
// message wording part of what must stay stable. Format detection gets byte buffers holding just
// enough of a header to be accepted, set beside near misses that must give no format. The tests
// share no state and can run in any order; within a test, some buffers are edited step by step, so
// statement order matters there.
TEST(ImageModel, FromRawChecksTheBufferAgainstTheSize) {
  auto empty = Image::from_raw(0, 0, ChannelLayout::Rgba, SampleType::U8, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->pixels.empty());
  EXPECT_FALSE(empty->icc_profile);

  // 5 × 5 pixels × 4 channels × 1 byte is 100, so 99 bytes is one short.
  auto short_buffer = Image::from_raw(5, 5, ChannelLayout::Rgba, SampleType::U8, Bytes(99));
  ASSERT_FALSE(short_buffer);
  EXPECT_EQ(short_buffer.error().message(), "invalid image: buffer has 99 bytes, expected 100 for 5x5 Rgba U8");

  // The pixel count alone, (2^32 - 1)^2, still fits in 64 bits; multiplying by channels and bytes
  // per sample is what overflows. The 3-byte buffer is wrong too, but the overflow must be
  // reported first.
  auto overflow = Image::from_raw(4294967295u, 4294967295u, ChannelLayout::CmykA, SampleType::F32, Bytes(3));
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message(), "invalid image: image size overflows usize");

  const std::vector<std::uint16_t> u16{258, 65535};
  auto wide = Image::from_u16(2, 1, ChannelLayout::Gray, u16);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->sample, SampleType::U16);
  // The index counts samples, not bytes: sample 1 is 65535, the top of the range.
  EXPECT_EQ(wide->sample_normalized(1), 1.0f);
}

TEST(ImageModel, ErrorAndWarningTexts) {
  struct Case {
    std::string got, want;
  };
  // Errors carry the debug name ("OpenExr"), while the truncation warning uses the display name
  // ("Radiance HDR"). An encode error nests the whole text of its cause, prefix included.
  // AnimationFrames without a count falls back to the wording with no number.
  const Case cases[] = {
      {CodecError::unrecognized().message(), "unrecognized image format"},
      {CodecError::malformed(Format::OpenExr, "bad part").message(), "OpenExr: malformed data: bad part"},
      {CodecError::limit("too big").message(), "limit exceeded: too big"},
      {CodecError::unsupported(Format::Avif, "decoding is not available for this format").message(),
       "Avif: decoding is not available for this format"},
      {CodecError::encode(Format::Png, CodecError::invalid("x")).message(), "Png: encode failed: invalid image: x"},
      {DecodeWarning(DecodeWarning::AnimationFrames{}).message(), "only the first frame of the animation was imported"},
      {DecodeWarning(DecodeWarning::AnimationFrames{12}).message(), "only the first of 12 frames was imported"},
      {DecodeWarning(DecodeWarning::Truncated{Format::Hdr}).message(),
       "Radiance HDR data ends early (the file is truncated or damaged); part of the image is missing"},
      {DecodeWarning(DecodeWarning::DisplayWindow{100, 50, -3, 4}).message(),
       "opened on the full display window stage (100x50); the data sits at (-3, 4)"},
      {DecodeWarning(DecodeWarning::DpxTransfer{255, 13}).message(),
       "DPX transfer characteristic: undefined (255), colorimetric: unknown (13); the code values were imported as "
       "stored, without a colour transform"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(dpx_code_name(12), "Z homogeneous");
  EXPECT_EQ(dpx_code_name(0), "user-defined");
}

TEST(ImageModel, HalfFloatConversionsRoundToNearestEven) {
  EXPECT_EQ(f32_to_f16(1.0f), 0x3C00);
  EXPECT_EQ(f32_to_f16(65504.0f), 0x7BFF);
  // 65520 lies halfway between 65504, the largest finite half, and 65536. The tie goes to the even
  // side, which here is infinity.
  EXPECT_EQ(f32_to_f16(65520.0f), 0x7C00);
  EXPECT_EQ(f32_to_f16(5.9604645e-8f), 0x0001);  // smallest subnormal
  EXPECT_EQ(f32_to_f16(-0.0f), 0x8000);
  EXPECT_EQ(f32_to_f16(1.0f + 1.0f / 2048), 0x3C00);  // a tie rounds to the even mantissa
  // Halfway between 0x3C01 and 0x3C02, so this tie goes up; truncating would give 0x3C01.
  EXPECT_EQ(f32_to_f16(1.0f + 3.0f / 2048), 0x3C02);
  // Round-trips the non-negative finite halves, subnormals included; 0x7C00 is infinity and ends
  // the range.
  for (std::uint32_t h = 0; h < 0x7C00; ++h) ASSERT_EQ(f32_to_f16(f16_to_f32(static_cast<std::uint16_t>(h))), h);
  const float nan = f16_to_f32(f32_to_f16(std::nanf("")));
  // A NaN differs from itself, so this holds without fixing which NaN bits come back.
  EXPECT_NE(nan, nan);
}

TEST(FormatDetect, SignaturesInOrder) {
  // A plain literal ends at its first zero byte when it becomes a std::string; signatures
  // containing zeros therefore pass an explicit length.
  auto b = [](std::string s) { return Bytes(s.begin(), s.end()); };
  struct Case {
    Bytes bytes;
    std::optional<Format> want;
  };
  // The last two bytes are the little-endian image count: zero entries is no icon, one is.
  Bytes ico{0, 0, 1, 0, 0, 0};
  Bytes ico1{0, 0, 1, 0, 1, 0};
  // The literal is split after \x14 because the "f" of "ftyp" is a hex digit and would be absorbed
  // into the escape. The major brand mif1 does not settle the format; the compatible brand at
  // offset 16 does.
  Bytes ftyp_avif = b(std::string("\0\0\0\x14" "ftypmif1\0\0\0\0avif", 20));
  Bytes ftyp_heic = b(std::string("\0\0\0\x10" "ftypheic\0\0\0\0", 16));
  Bytes ftyp_unknown = b(std::string("\0\0\0\x10" "ftypisom\0\0\0\0", 16));
  Bytes ftyp_short = b(std::string("\0\0\0\x08" "ftypisom\0\0\0\0heic", 20));  // size 8: the major brand only
  // A low-overhead file names its brand in the minor version; any other file's minor version is no brand.
  Bytes ftyp_mif3_avif = b(std::string("\0\0\0\x10" "ftypmif3avif", 16));
  Bytes ftyp_mif3_heic = b(std::string("\0\0\0\x10" "ftypmif3heic", 16));
  Bytes ftyp_minor_avif = b(std::string("\0\0\0\x10" "ftypisomavif", 16));
  // TGA has no leading signature, so plausible header fields must do: type 2, 4 × 4 pixels, 24
  // bits.
  Bytes tga(18, 0);
  tga[2] = 2, tga[12] = 4, tga[14] = 4, tga[16] = 24;
  // The header bytes stay zero, leaving the 18-byte signature at the very end as the sole
  // evidence.
  Bytes footer(40, 0);
  const std::string xfile("TRUEVISION-XFILE.\0", 18);
  std::copy(xfile.begin(), xfile.end(), footer.end() - 18);
  const Case cases[] = {
      {Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10}, Format::Png},
      {Bytes{0xFF, 0xD8, 0xFF}, Format::Jpeg},
      {b("MM\0*"), std::nullopt},  // a string literal stops at the zero: too short
      {Bytes{'M', 'M', 0, 43}, Format::Tiff},
      {Bytes{'I', 'I', 42, 0}, Format::Tiff},
      {b(std::string("RIFF\0\0\0\0WEBP", 12)), Format::WebP},
      {b("GIF89a"), Format::Gif},
      {b("qoif"), Format::Qoi},
      {b("DDS "), Format::Dds},
      {Bytes{0x76, 0x2F, 0x31, 0x01}, Format::OpenExr},
      {b("#?RGBE"), Format::Hdr},
      {ftyp_avif, Format::Avif},
      {ftyp_heic, Format::Heif},
      {ftyp_unknown, std::nullopt},
      {ftyp_short, std::nullopt},
      {ftyp_mif3_avif, Format::Avif},
      {ftyp_mif3_heic, Format::Heif},
      {ftyp_minor_avif, std::nullopt},
      {b("BM0123456789"), std::nullopt},
      {b("BM012345678901"), Format::Bmp},
      {ico, std::nullopt},
      {ico1, Format::Ico},
      {b("P6\n"), Format::Pnm},
      {b("P6"), std::nullopt},
      {b("Pf "), Format::Pnm},
      {b("P6\v"), std::nullopt},
      {b("SDPX"), Format::Dpx},
      {b("XPDS"), Format::Dpx},
      {Bytes{0x80, 0x2A, 0x5F, 0xD7}, Format::Cineon},
      {Bytes{0xD7, 0x5F, 0x2A, 0x80}, std::nullopt},
      {b("SIMPLE  = T"), Format::Fits},
      {b("/* XPM */"), Format::Xpm},
      {b("! XPM2\n"), Format::Xpm},
      {b("! XPM2\r\n"), Format::Xpm},
      {tga, Format::Tga},
      {footer, Format::Tga},
      {Bytes(17, 0x33), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(format::detect(c.bytes), c.want) << std::string(c.bytes.begin(), c.bytes.end());
}

TEST(FormatDetect, PcxHeader) {
  Bytes h(128, 0);
  // Each later step spoils one field and restores the one before, so a rejection can be pinned on
  // a single field.
  h[0] = 0x0A, h[1] = 5, h[2] = 1, h[3] = 8, h[65] = 3;
  // The maximum coordinates are inclusive and the minimum ones are 0: 9 - 0 + 1 = 10.
  h[8] = 9, h[10] = 9;  // 10 × 10
  h[66] = 10;
  EXPECT_EQ(format::detect(h), Format::Pcx);
  h[1] = 4;
  EXPECT_NE(format::detect(h), Format::Pcx);
  h[1] = 5, h[65] = 2;  // 8-bit needs 1 or 3 planes
  EXPECT_NE(format::detect(h), Format::Pcx);
  h[65] = 3, h[66] = 9;  // fewer bytes per line than the width needs
  EXPECT_NE(format::detect(h), Format::Pcx);
}

TEST(FormatDetect, BrandScanStopsAt64Bytes) {
  Bytes box(80, 'x');
  // The declared box size is 0x03E8 = 1000, beyond the 80-byte buffer, so the 64-byte limit is
  // what ends the scan.
  const std::uint8_t head[] = {0, 0, 0x03, 0xE8, 'f', 't', 'y', 'p'};
  std::copy(std::begin(head), std::end(head), box.begin());
  std::copy_n("heic", 4, box.begin() + 60);  // the 13th brand, the last one scanned
  EXPECT_TRUE(format::is_heif_ftyp(box));
  // The brand at 60 must be wiped first, or it would still match and hide whether offset 64 is
  // read.
  std::copy_n("xxxx", 4, box.begin() + 60);
  std::copy_n("heic", 4, box.begin() + 64);
  EXPECT_FALSE(format::is_heif_ftyp(box));
}

TEST(FormatNames, ExtensionsAndCapabilities) {
  EXPECT_EQ(format::from_extension("IMG.JPG"), Format::Jpeg);
  EXPECT_EQ(format::from_extension("C:\\photos\\a.Tif"), Format::Tiff);
  EXPECT_EQ(format::from_extension("x.pfm"), Format::Pnm);
  EXPECT_EQ(format::from_extension("notes.txt"), std::nullopt);
  EXPECT_EQ(format::from_extension("folder/"), std::nullopt);
  EXPECT_EQ(format::from_extension("a.tar.gz"), std::nullopt);
  // With no dot, the whole string is taken as the extension.
  EXPECT_EQ(format::from_extension("png"), Format::Png);
  EXPECT_EQ(name(Format::Hdr), "Radiance HDR");
  EXPECT_EQ(debug_name(Format::OpenExr), "OpenExr");
  EXPECT_TRUE(format::caps(Format::Avif).decodable);
  EXPECT_TRUE(format::caps(Format::Avif).encodable);
  EXPECT_TRUE(format::caps(Format::Heif).decodable);
  EXPECT_FALSE(format::caps(Format::Heif).encodable);
  EXPECT_EQ(format::caps(Format::Tiff).layouts.size(), 8u);
  // Checks the order of the list as well as its content: Cmyk has to stay last.
  EXPECT_EQ(format::caps(Format::Jpeg).layouts.back(), ChannelLayout::Cmyk);
  EXPECT_TRUE(format::caps(Format::Hdr).lossy);
}

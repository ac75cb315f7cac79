/*
 * Feeds the Netpbm reader small files built in memory and checks the decoded samples or the exact
 * error text, then takes pictures through the writer and back. The helpers turn text into bytes
 * and call pnm::decode under default Limits, so a test can state a whole file as one string
 * literal. Files that hold zero bytes need an explicit length, since a view made from a plain
 * literal ends at its first NUL. The last test reads sample files from disk, where pairs storing
 * one picture in two encodings must decode alike.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ostrel/codecs/decode.hpp"
#include "pnm/pnm.hpp"
#include "test_files.hpp"

namespace ostrel::codecs {
namespace {

using namespace std::literals;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::expected<Image, CodecError> read(std::string_view s) { return pnm::decode(bytes_of(s), Limits{}); }

// A file that decodes yields "decoded", so one accepted by mistake shows up as a text mismatch,
// and error() is never called on a result holding a value.
std::string error_of(std::string_view s) {
  auto r = read(s);
  return r ? std::string("decoded") : r.error().message();
}

// The index counts samples, not bytes. Copying through memcpy reads the byte buffer in the
// machine's own order without an aligned or aliased pointer.
std::uint16_t u16_at(const Image& img, std::size_t i) {
  std::uint16_t v;
  std::memcpy(&v, img.pixels.data() + 2 * i, 2);
  return v;
}

TEST(Pnm, HeaderAndRasterErrors) {
  struct Case {
    std::string_view file, message;
  };
  // Messages are compared whole. In the depth cases the raster has its full length (1 x 1 x 5
  // bytes for "12345"), so only the tuple type and depth can be refused. The truncated ones fall
  // short: 2 of 4 bytes for P5, 4 of 8 for Pf.
  const Case cases[] = {
      {"X5", "Pnm: malformed data: not a Netpbm file"},
      {"P9\n1 1\n", "Pnm: malformed data: unknown Netpbm subtype"},
      {"P2\n2 1 255\n1 256", "Pnm: malformed data: sample exceeds maxval"},
      {"P2\n1 1 0\n0", "Pnm: malformed data: invalid maxval 0"},
      {"P2\n1 1 70000\n0", "Pnm: malformed data: invalid maxval 70000"},
      {"P5\n99999999999 1 255\n", "Pnm: malformed data: invalid integer in header"},
      {"P5\n-1 1 255\n", "Pnm: malformed data: invalid integer in header"},
      {"P5\n2 1 255", "Pnm: malformed data: missing whitespace after header"},
      {"P5\n2 1", "Pnm: malformed data: unexpected end of header"},
      {"P5\n2 2 255\n\x01\x02", "Pnm: malformed data: truncated raster"},
      {"P1\n2 1\n0 2", "Pnm: malformed data: invalid PBM digit"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n12345",
       "Pnm: PAM tuple type \"\" with depth 5"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n123",
       "Pnm: PAM tuple type \"GRAYSCALE\" with depth 3"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR x\n1", "Pnm: malformed data: unexpected data after PAM ENDHDR"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR", "Pnm: malformed data: unterminated PAM ENDHDR line"},
      {"P7\nWIDTH 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n1", "Pnm: malformed data: incomplete PAM header"},
      {"P7\nWIDTH 1\nFOO 1\n", "Pnm: malformed data: unknown PAM header field"},
      {"Pf\n1 1\n0\n1234", "Pnm: malformed data: invalid PFM scale"},
      {"Pf\n1 1\nnan\n1234", "Pnm: malformed data: invalid PFM scale"},
      {"Pf\n1 1\ninf\n1234", "Pnm: malformed data: invalid PFM scale"},
      {"Pf\n1 2\n-1\n1234", "Pnm: malformed data: truncated raster"},
      {"P5\n0 2 255\n", "invalid image: zero-sized image 0x2"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.file), c.message) << c.file;
}

TEST(Pnm, RawHeaderConsumesExactlyOneWhitespace) {
  // The \r is the one separator after 255, so the \n is already the first of three samples. A
  // reader that swallowed both would find only two bytes of raster.
  auto img = read("P5\n3 1\n255\r\nab");
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->pixels, bytes_of("\nab"));
}

TEST(Pnm, PlainSamplesScaleToTheFullRange) {
  // A maxval above 255 gives 16-bit samples: 500 x 65535 / 1000 = 32767.5, which rounds up to
  // 32768. The comment directly after 500 must end the number without spoiling it.
  auto img = read("P2\n3 1 1000\n1000 500#c\n 0");
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->sample, SampleType::U16);
  EXPECT_EQ(u16_at(*img, 0), 65535);
  EXPECT_EQ(u16_at(*img, 1), 32768);
  EXPECT_EQ(u16_at(*img, 2), 0);
  // Plain bitmap digits need no space between them, and 1 is black: "01" becomes 255, 0.
  auto bits = read("P1\n2 1\n01");
  ASSERT_TRUE(bits);
  EXPECT_EQ(bits->pixels, (std::vector<std::uint8_t>{255, 0}));
  auto plus = read("P2\n+1 1 255\n7");
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->pixels, (std::vector<std::uint8_t>{7}));
}

TEST(Pnm, RawBitmapRowsIgnoreTheirPaddingBits) {
  // The bits are 10000000 01111111. The first ten are the pixels, a set bit being black, and the
  // last six are padding, set here so that reading them as pixels would show. The length drops the
  // literal's terminator.
  const char file[] = "P4\n10 1\n\x80\x7F";
  auto img = pnm::decode(std::span(reinterpret_cast<const std::uint8_t*>(file), sizeof file - 1), Limits{});
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{0, 255, 255, 255, 255, 255, 255, 255, 255, 0}));
}

TEST(Pnm, PamLayoutsAndFloatByteOrders) {
  // With no TUPLTYPE line, depth 4 alone selects Rgba.
  auto rgba = read("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n# c\nENDHDR\nabcd");
  ASSERT_TRUE(rgba) << rgba.error().message();
  EXPECT_EQ(rgba->layout, ChannelLayout::Rgba);
  // The sv suffix keeps the zero bytes of the raster. Maxval 1 stretches each 1 to 255.
  auto cmyk = read("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 1\nTUPLTYPE CMYK\nENDHDR\n\x01\x00\x01\x00"sv);
  ASSERT_TRUE(cmyk) << cmyk.error().message();
  EXPECT_EQ(cmyk->layout, ChannelLayout::Cmyk);
  EXPECT_EQ(cmyk->pixels, (std::vector<std::uint8_t>{255, 0, 255, 0}));

  // 1.5 as a big-endian (positive scale) and a little-endian float, bottom row first.
  std::string be = "Pf\n1 2\n1.0\n";
  be += std::string("\x3F\xC0\x00\x00", 4) + std::string("\x00\x00\x00\x00", 4);
  auto img = read(be);
  ASSERT_TRUE(img) << img.error().message();
  float v[2];
  std::memcpy(v, img->pixels.data(), 8);
  // The row stored last is the top one, so its 0.0 comes first in memory.
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 1.5f);
  // Only the sign of the scale matters here: it picks the byte order, and 2.5 does not multiply
  // the sample.
  std::string le = "Pf\n1 1\n-2.5\n";
  le += std::string("\x00\x00\xC0\x3F", 4);
  auto img2 = read(le);
  ASSERT_TRUE(img2);
  std::memcpy(v, img2->pixels.data(), 4);
  EXPECT_EQ(v[0], 1.5f);
}

TEST(Pnm, WriterHeadersAndRoundTrips) {
  auto gray_a = Image::from_u16(2, 1, ChannelLayout::GrayA, std::vector<std::uint16_t>{1, 2, 0x1234, 65535});
  ASSERT_TRUE(gray_a);
  auto bytes = pnm::encode(*gray_a, SampleType::U16, ChannelLayout::GrayA);
  ASSERT_TRUE(bytes);
  const std::string header = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
  // Stops the test before the iterators below could run past the end of a short file.
  ASSERT_GE(bytes->size(), header.size());
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + header.size()), header);
  // Samples are written high byte first, whatever the machine's order: 0x1234 becomes 0x12, 0x34.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin() + header.size(), bytes->end()),
            (std::vector<std::uint8_t>{0, 1, 0, 2, 0x12, 0x34, 0xFF, 0xFF}));
  auto back = pnm::decode(*bytes, Limits{});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, gray_a->pixels);

  // Values outside 0 to 1 must come back unclamped, and two rows of different value would reveal a
  // missed flip.
  auto gray_f = Image::from_f32(1, 2, ChannelLayout::Gray, std::vector<float>{-0.5f, 3.0f});
  ASSERT_TRUE(gray_f);
  auto pf = pnm::encode(*gray_f, SampleType::F32, ChannelLayout::Gray);
  ASSERT_TRUE(pf);
  EXPECT_EQ(std::string(pf->begin(), pf->begin() + 11), "Pf\n1 2\n-1.0");
  auto pf_back = pnm::decode(*pf, Limits{});
  ASSERT_TRUE(pf_back);
  EXPECT_EQ(pf_back->pixels, gray_f->pixels);

  // The requested layout decides, not the picture's own: gray_f is Gray, yet asking for Rgba
  // fails.
  EXPECT_EQ(pnm::encode(*gray_f, SampleType::F32, ChannelLayout::Rgba).error().message(),
            "Pnm: encode failed: PFM cannot store Rgba");
  EXPECT_EQ(pnm::encode(*gray_f, SampleType::F16, ChannelLayout::Gray).error().message(),
            "Pnm: encode failed: unsupported sample F16");
}

TEST(Pnm, SampleFilesAndHostileOnes) {
  for (const char* name : {"16_bit_binary.pgm", "grid.pam", "grid.pgm", "grid.ppm", "hopper.pfm", "hopper_16bit.pgm",
                           "hopper_16bit_plain.pgm", "hopper_1bit.pbm", "hopper_1bit_plain.pbm", "hopper_8bit.pgm",
                           "hopper_8bit.ppm", "hopper_8bit_plain.pgm", "hopper_8bit_plain.ppm", "hopper_be.pfm",
                           "minisblack-1c-8b.pgm", "narrow.pbm", "peak.pam"}) {
    auto img = pnm::decode(testdata::read("pnm/" + std::string(name)), Limits{});
    // The streamed message is evaluated only when the check fails, so error() is not touched for a
    // decoded picture.
    EXPECT_TRUE(img) << name << ": " << img.error().message();
  }
  // Plain and raw twins of one picture decode to the same samples.
  auto plain = pnm::decode(testdata::read("pnm/hopper_8bit_plain.ppm"), Limits{});
  auto raw = pnm::decode(testdata::read("pnm/hopper_8bit.ppm"), Limits{});
  ASSERT_TRUE(plain && raw);
  EXPECT_EQ(plain->pixels, raw->pixels);
  auto le = pnm::decode(testdata::read("pnm/hopper.pfm"), Limits{});
  auto be = pnm::decode(testdata::read("pnm/hopper_be.pfm"), Limits{});
  ASSERT_TRUE(le && be);
  EXPECT_EQ(le->pixels, be->pixels);
  for (const char* name : {"bad_4552.pgm", "bad_bomb_65000.pgm", "bad_negative_size.ppm"}) {
    EXPECT_FALSE(pnm::decode(testdata::read("pnm/" + std::string(name)), Limits{})) << name;
  }
}

}  // namespace
}  // namespace ostrel::codecs

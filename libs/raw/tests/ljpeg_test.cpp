// The lossless JPEG decoder on streams from our own encoder and on hand-made damaged ones.

#include <gtest/gtest.h>

#include "raw_fixtures.hpp"
#include "ljpeg.hpp"

namespace ostrel::raw {
namespace {

using fixture::Bytes;

std::vector<std::uint16_t> noise(std::size_t n, std::uint32_t precision, std::uint32_t seed) {
  std::vector<std::uint16_t> v(n);
  std::uint32_t s = seed;
  for (std::size_t i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    // Mostly smooth with an occasional jump, so every difference category appears.
    const std::uint32_t base = static_cast<std::uint32_t>(i * 37 % (1u << precision));
    v[i] = static_cast<std::uint16_t>((s >> 16) % 7 == 0 ? (s >> 4) % (1u << precision) : base);
  }
  return v;
}

TEST(RawLjpeg, RoundTripsEveryPredictorAndShape) {
  struct Case {
    std::uint32_t columns, rows, components, precision, predictor, restart_rows;
  };
  const Case cases[] = {{17, 9, 1, 12, 1, 0}, {16, 8, 2, 14, 1, 2}, {9, 7, 3, 16, 4, 0}, {8, 6, 4, 12, 7, 3},
                        {5, 5, 1, 8, 2, 0},   {5, 5, 2, 10, 3, 1},  {6, 4, 1, 16, 5, 0}, {6, 4, 1, 15, 6, 2}};
  for (const Case& c : cases) {
    const auto samples = noise(std::size_t{c.columns} * c.rows * c.components, c.precision, c.columns * 7 + c.predictor);
    const Bytes jpeg = fixture::ljpeg(samples, c.columns, c.rows, c.components, c.precision, c.predictor, c.restart_rows);
    const auto frame = ljpeg::decode(jpeg, 1 << 20);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->columns, c.columns);
    EXPECT_EQ(frame->components, c.components);
    EXPECT_EQ(frame->samples, samples) << c.predictor << " " << c.components;
  }
}

TEST(RawLjpeg, DefaultPredictionAndPointTransform) {
  // A constant frame codes its first sample as the default prediction plus a difference.
  const std::vector<std::uint16_t> flat(2 * 4 * 2, 2048 + 5);
  const Bytes jpeg = fixture::ljpeg(flat, 4, 2, 2, 12);
  const auto header = ljpeg::parse(jpeg);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->predictor, 1);
  EXPECT_EQ(ljpeg::decode(jpeg, 100)->samples, flat);
  // Point transform 2 of 14-bit data: default 2^11, every sample shifted back up by 2.
  std::vector<std::uint16_t> shifted(16);
  for (std::size_t i = 0; i < shifted.size(); ++i) shifted[i] = static_cast<std::uint16_t>(4 * (1000 + 3 * i));
  EXPECT_EQ(ljpeg::decode(fixture::ljpeg(shifted, 4, 4, 1, 14, 1, 0, 2), 100)->samples, shifted);
}

TEST(RawLjpeg, RefusalsAndDamage) {
  const auto samples = noise(64, 12, 3);
  const Bytes good = fixture::ljpeg(samples, 8, 8, 1, 12);
  auto message = [](const Bytes& b, std::uint64_t budget = 1 << 20) {
    const auto f = ljpeg::decode(b, budget);
    return f ? std::string("ok") : f.error().message();
  };
  EXPECT_EQ(message({0xFF, 0xD8}), "malformed camera raw: lossless JPEG: missing SOI");
  EXPECT_EQ(message({0xFF, 0xD8, 0xFF, 0xD9}), "malformed camera raw: lossless JPEG: no scan");
  EXPECT_EQ(message({0xFF, 0xD8, 0x00}), "malformed camera raw: lossless JPEG: expected a marker");
  EXPECT_EQ(message({0xFF, 0xD8, 0xFF, 0xC0, 0, 2}), "unsupported camera raw: lossy (DCT) JPEG compressed raw data");
  EXPECT_EQ(message({0xFF, 0xD8, 0xFF, 0xC9, 0, 2}), "unsupported camera raw: hierarchical or arithmetic-coded JPEG");
  EXPECT_EQ(message(good, 63), "camera raw exceeds limits: lossless JPEG frame 8x8x1");
  EXPECT_EQ(message(good), "ok");

  // Restart interval of one and a half rows.
  Bytes odd = fixture::ljpeg(samples, 8, 8, 1, 12, 1, 2);
  for (std::size_t i = 2; i + 5 < odd.size(); ++i)
    if (odd[i] == 0xFF && odd[i + 1] == 0xDD) odd[i + 5] = 12;
  EXPECT_EQ(message(odd), "unsupported camera raw: lossless JPEG restart interval that is not whole rows");

  // Scan data far shorter than the frame needs is refused before decoding.
  const auto header = ljpeg::parse(good);
  Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(header->data_begin + 1));
  EXPECT_EQ(message(cut), "malformed camera raw: lossless JPEG data is truncated");
  // An end-of-image marker inside the data stops the reader; zeros follow and the frame still decodes.
  Bytes stopped(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(header->data_begin + 6));
  stopped.insert(stopped.end(), {0xFF, 0xD9});
  EXPECT_EQ(message(stopped), "ok");

  // A table for destination 5 is skipped; the SOS then finds no table in slot 1.
  Bytes extra = good;
  for (std::size_t i = 2; i + 1 < extra.size(); ++i)
    if (extra[i] == 0xFF && extra[i + 1] == 0xDA) {
      extra[i + 6] = 0x10;  // the first component asks for table 1
      break;
    }
  EXPECT_EQ(message(extra), "malformed camera raw: missing Huffman table");
  Bytes dest5 = good;
  for (std::size_t i = 2; i + 4 < dest5.size(); ++i)
    if (dest5[i] == 0xFF && dest5[i + 1] == 0xC4) {
      dest5[i + 4] = 0x05;
      break;
    }
  EXPECT_EQ(message(dest5), "malformed camera raw: missing Huffman table");
}

TEST(RawLjpeg, CategorySixteen) {
  // A jump of exactly 32768 is coded as category 16 without extra bits.
  const std::vector<std::uint16_t> jump{0, 32768, 0, 32768};
  EXPECT_EQ(ljpeg::decode(fixture::ljpeg(jump, 4, 1, 1, 16), 16)->samples, jump);
}

}  // namespace
}  // namespace ostrel::raw

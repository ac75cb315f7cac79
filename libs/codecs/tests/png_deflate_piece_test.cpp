// Raw deflate pieces made by libdeflate and joined as sync-flushed pieces: zlib inflates the joined
// stream to the joined input, for every kind of block libdeflate writes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "png/deflate_piece.hpp"

namespace ostrel::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes inflate_all(const Bytes& stream, std::size_t expected) {
  Bytes out(expected + 16);
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << (z.msg ? z.msg : "");
  EXPECT_EQ(z.avail_in, 0u);  // nothing after the stream's end
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Filtered-image-like data: flat runs, repeats at many distances, noise, bytes no code shrinks, or
// one byte nearly everywhere and every other one now and then, whose codes are as long as deflate
// allows (past the walk's look-up table).
Bytes sample(std::size_t n, int kind, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes d(n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned r = rng() % 100;
    switch (kind) {
      case 0: d[i] = 0; break;
      case 1: d[i] = r < 40 && i > 3000 ? d[i - 1 - rng() % 3000] : r < 70 ? 0 : static_cast<std::uint8_t>(rng() % 7); break;
      case 2: d[i] = static_cast<std::uint8_t>(rng()); break;
      case 4: d[i] = i % 1999 == 7 ? static_cast<std::uint8_t>(i / 1999) : i % 3001 == 5 ? static_cast<std::uint8_t>(rng()) : 9; break;
      default: d[i] = static_cast<std::uint8_t>(i % 251 < 3 ? rng() : i / 97); break;
    }
  }
  return d;
}

TEST(DeflatePiece, JoinedPiecesInflateToTheJoinedInput) {
  struct Case {
    int kind;
    std::size_t piece;  // bytes per piece
    std::size_t pieces;
  };
  const Case cases[] = {{0, 524288, 3}, {1, 524288, 3}, {1, 1, 5},   {2, 70000, 3},
                        {3, 300001, 2}, {1, 7, 40},     {2, 1000, 4}, {3, 65536, 6},
                        {4, 524288, 3}};
  for (const int level : {1, 6, 9}) {
    auto deflater = png::make_deflater(level);
    ASSERT_TRUE(deflater);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "level " << level << " kind " << c.kind << " piece " << c.piece);
      Bytes all, stream{0x78, 0x9C};
      for (std::size_t p = 0; p < c.pieces; ++p) {
        const Bytes in = sample(c.piece, c.kind, static_cast<unsigned>(p * 31 + c.kind));
        all.insert(all.end(), in.begin(), in.end());
        Bytes out(in.size() + in.size() / 8 + 1024);
        const bool last = p + 1 == c.pieces;
        const auto n = png::deflate_piece(*deflater, in, out, last);
        ASSERT_TRUE(n);
        ASSERT_LT(*n, out.size());
        if (!last) {
          // A sync flush's ending: an empty stored block on a byte boundary.
          ASSERT_GE(*n, 5u);
          EXPECT_EQ(Bytes(out.begin() + *n - 4, out.begin() + *n), (Bytes{0, 0, 0xFF, 0xFF}));
        }
        stream.insert(stream.end(), out.begin(), out.begin() + *n);
      }
      const uLong adler = adler32_z(1, all.data(), all.size());
      for (int s = 24; s >= 0; s -= 8) stream.push_back(static_cast<std::uint8_t>(adler >> s));
      EXPECT_EQ(inflate_all(stream, all.size()), all);
    }
  }
}

TEST(DeflatePiece, PieceThatDoesNotFitIsRefused) {
  auto deflater = png::make_deflater(6);
  const Bytes noise = sample(10000, 2, 1);
  Bytes small(100);
  EXPECT_FALSE(png::deflate_piece(*deflater, noise, small, false));
  EXPECT_FALSE(png::deflate_piece(*deflater, noise, small, true));
}

TEST(DeflatePiece, BrokenStreamsHaveNoEnd) {
  const Bytes cases[] = {
      {},                        // nothing
      {0x07},                    // block type 3
      {0x01, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'},  // stored block whose NLEN is not the complement of LEN
      {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a'},  // stored block cut short
      {0x02},                    // fixed block (not final) with the stream ending inside it
      {0x05, 0xFF, 0xFF, 0xFF},  // dynamic block with over-long tables
  };
  for (const Bytes& b : cases) EXPECT_FALSE(png::find_stream_end(b)) << b.size();
  // A final empty fixed block: three header bits and the seven of the end-of-block code.
  const auto end = png::find_stream_end(Bytes{0x03, 0x00});
  ASSERT_TRUE(end);
  EXPECT_EQ(end->final_block, 0u);
  EXPECT_EQ(end->end, 10u);
}

}  // namespace
}  // namespace ostrel::codecs

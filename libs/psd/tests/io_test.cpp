/*
 * Checks the byte reader, the string helpers, the length-field writer and the error texts that the
 * PSD code builds on. Most reader tests run short on purpose and compare the reported offset and
 * count of missing bytes. A failed read must leave the position where it was, so that the caller
 * can go on from there.
 */
#include "ostrel/psd/io.hpp"

#include <gtest/gtest.h>

#include "print_error.hpp"

namespace ostrel::psd {
namespace {

// Each byte equals its own offset modulo 256, so a value that was read also tells where it came
// from.
Bytes seq(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

TEST(PsdReader, ShortReadsReportWhereAndHowMuchAndDoNotMove) {
  const Bytes b = seq(13);
  Reader r(b);
  ASSERT_TRUE(r.skip(10));
  // Three of the 13 bytes are left and four are needed, so one is missing. The u16 below then
  // reads bytes 10 and 11, which proves that the failed read consumed nothing.
  auto v = r.u32();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), PsdError::unexpected_end(10, 1));
  EXPECT_EQ(v.error().message(), "unexpected end of data at offset 10 (needed 1 more bytes)");
  EXPECT_EQ(r.pos(), 10u);
  auto w = r.u16();
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, 0x0A0B);
  EXPECT_EQ(r.f64().error(), PsdError::unexpected_end(12, 7));
  EXPECT_EQ(r.skip(5).error(), PsdError::unexpected_end(12, 4));
  EXPECT_EQ(r.pos(), 12u);
}

TEST(PsdReader, LengthFieldsAreZeroExtendedOrWide) {
  const Bytes ff(8, 0xFF);
  Reader narrow(ff);
  EXPECT_EQ(*narrow.len_field(false), 4294967295u);
  Reader wide(ff);
  EXPECT_EQ(*wide.len_field(true), 0xFFFFFFFFFFFFFFFFull);
  // A wide length needs eight bytes; with six there, the error counts two missing from offset 0.
  Reader short_wide(ByteView(ff).first(6));
  EXPECT_EQ(short_wide.len_field(true).error(), PsdError::unexpected_end(0, 2));
}

TEST(PsdReader, SubReaderCountsFromItsOwnStart) {
  const Bytes b = seq(20);
  Reader r(b);
  ASSERT_TRUE(r.skip(3));
  auto s = r.sub(5);
  ASSERT_TRUE(s);
  EXPECT_EQ(r.pos(), 8u);
  EXPECT_EQ(*s->u32(), 0x03040506u);
  // One of the five bytes is left, so three are missing at the sub-reader's own offset 4. The
  // parent still has bytes after it, but the sub-reader may not reach them.
  EXPECT_EQ(s->u32().error(), PsdError::unexpected_end(4, 3));
}

TEST(PsdReader, LittleEndianSwapsNumbersButNotCodes) {
  const Bytes b = {0x01, 0x02, 'M', 'I', 'B', '8'};
  Reader r(b, true);
  // The bytes 01 02 read low byte first give 0x0201, which is 513.
  EXPECT_EQ(*r.u16(), 513);
  EXPECT_EQ(*r.array(), code("MIB8"));
  auto s = Reader(b, true).sub(2);
  EXPECT_TRUE(s->little_endian());
}

TEST(PsdStrings, PascalPaddingByAlignment) {
  struct Case {
    Bytes in;
    unsigned align;
    std::uint64_t consumed;
    Bytes name;
  };
  // The consumed count covers the length byte, the name and the padding, rounded up to the
  // alignment. Three letters and the length byte already make 4, so the final 9 stays unread.
  // Padding bytes need not be zero.
  const Case cases[] = {
      {{0, 9, 9, 9}, 1, 1, {}},
      {{0, 9, 9, 9}, 2, 2, {}},
      {{0, 9, 9, 9}, 4, 4, {}},
      {{3, 'a', 'b', 'c', 9}, 4, 4, {'a', 'b', 'c'}},
      {{1, 'x', 9, 9}, 2, 2, {'x'}},
  };
  for (const auto& c : cases) {
    Reader r(c.in);
    auto name = read_pascal(r, c.align);
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, c.name);
    EXPECT_EQ(r.pos(), c.consumed);
  }
}

TEST(PsdStrings, PascalShortfalls) {
  Reader empty(ByteView{});
  EXPECT_EQ(read_pascal(empty, 2).error(), PsdError::unexpected_end(0, 1));
  const Bytes short_name = {5, 'a', 'b'};
  Reader r(short_name);
  EXPECT_EQ(read_pascal(r, 1).error(), PsdError::unexpected_end(1, 3));
  EXPECT_EQ(r.pos(), 0u);
  const Bytes short_pad = {1, 'a', 0};
  Reader p(short_pad);
  // Length byte and name take 2 bytes, so alignment 4 asks for two more and finds one. The
  // position returns to the start of the string, not to the start of the padding.
  EXPECT_EQ(read_pascal(p, 4).error(), PsdError::unexpected_end(2, 1));
  EXPECT_EQ(p.pos(), 0u);
}

TEST(PsdStrings, WritePascalCutsAndPads) {
  Bytes out;
  write_pascal(out, Bytes(300, 'n'), 4);
  // The name is cut to the 255 a length byte can hold; with that byte the total is 256, already a
  // multiple of 4.
  ASSERT_EQ(out.size(), 256u);
  EXPECT_EQ(out[0], 255);
  out.clear();
  write_pascal(out, {}, 2);
  EXPECT_EQ(out, (Bytes{0, 0}));
  out.clear();
  write_pascal(out, Bytes{'a', 'b'}, 4);
  EXPECT_EQ(out, (Bytes{2, 'a', 'b', 0}));
}

TEST(PsdStrings, UnicodeUnitsKeptAsStored) {
  const Bytes b = {0, 0, 0, 3, 0, 'A', 0, 'b', 0, 0};
  Reader r(b);
  EXPECT_EQ(*read_unicode_units(r), (std::vector<std::uint16_t>{'A', 'b', 0}));
  const Bytes le = {2, 0, 0, 0, 'A', 0, 'b', 0};
  Reader l(le, true);
  EXPECT_EQ(*read_unicode_units(l), (std::vector<std::uint16_t>{'A', 'b'}));
  const Bytes short_units = {0, 0, 0, 3, 0, 'A'};
  Reader s(short_units);
  // The count is in 16-bit units: three units need 6 bytes and 2 are there, so 4 are missing after
  // the count.
  EXPECT_EQ(read_unicode_units(s).error(), PsdError::unexpected_end(4, 4));
  EXPECT_EQ(s.pos(), 0u);
}

TEST(PsdWriter, LengthFieldsAreBackPatchedAndNest) {
  Bytes out;
  // Each call leaves a zeroed field and returns its place for end_len to fill in. The inner field
  // has to be closed first, and the width passed at the end must match. The outer length counts
  // the inner field too: 4 + 3 + 2 = 9.
  const auto outer = begin_len(out, true);
  const auto inner = begin_len(out, false);
  put(out, Bytes{1, 2, 3});
  ASSERT_TRUE(end_len(out, inner, false));
  put_u16(out, 0xABCD);
  ASSERT_TRUE(end_len(out, outer, true));
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 3, 1, 2, 3, 0xAB, 0xCD}));
}

TEST(PsdErrors, DisplayTexts) {
  EXPECT_EQ(PsdError::bad_signature(code("8BIN"), "8BIM").message(), "invalid signature [56, 66, 73, 78], expected 8BIM");
  EXPECT_EQ(PsdError::bad_signature({0, 0, 0, 0}, "8BPS").message(), "invalid signature [0, 0, 0, 0], expected 8BPS");
  EXPECT_EQ(PsdError::unsupported_version(3).message(), "unsupported file version 3");
  EXPECT_EQ(PsdError::invalid("x").message(), "invalid data: x");
  EXPECT_EQ(PsdError::decompress("y").message(), "decompression failed: y");
  EXPECT_EQ(PsdError::unsupported("z").message(), "unsupported: z");
  // Equality covers the kind of error as well as its text.
  EXPECT_NE(PsdError::invalid("x"), PsdError::decompress("x"));
}

}  // namespace
}  // namespace ostrel::psd

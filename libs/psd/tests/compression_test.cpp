#include "ostrel/psd/compression.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "print_error.hpp"

namespace ostrel::psd {
namespace {

PlaneLayout layout(std::uint64_t width, std::uint64_t rows, std::uint16_t depth = 8, bool psb = false,
                   std::uint64_t planes = 1) {
  return PlaneLayout{planes, width, rows, depth, psb};
}

// A picture with runs, literals and pairs, so every packet kind occurs.
Bytes pattern(std::size_t n, unsigned seed = 1) {
  Bytes b(n);
  std::uint32_t s = seed;
  for (std::size_t i = 0; i < n;) {
    s = s * 1664525u + 1013904223u;
    const std::size_t len = 1 + (s >> 24) % 40;
    const bool run = (s >> 8) & 1;
    for (std::size_t k = 0; k < len && i < n; ++k, ++i) b[i] = static_cast<std::uint8_t>(run ? s >> 16 : (s >> 16) + k * 7);
  }
  return b;
}

TEST(PsdPackBits, EncodesRunsAndLiterals) {
  struct Case {
    Bytes raw;
    Bytes encoded;
  };
  Bytes many(129, 0x41);
  Bytes many_out = {0x81, 0x41, 0x00, 0x41};
  const Case cases[] = {
      {{0x41, 0x41}, {0xFF, 0x41}},
      {{0x41, 0x42}, {0x01, 0x41, 0x42}},
      {{0x41, 0x42, 0x42, 0x43}, {0x03, 0x41, 0x42, 0x42, 0x43}},
      {{0x41, 0x41, 0x42, 0x43}, {0xFF, 0x41, 0x01, 0x42, 0x43}},
      {{0x41, 0x42, 0x43, 0x43, 0x43}, {0x01, 0x41, 0x42, 0xFE, 0x43}},
      {many, many_out},
      {{}, {}},
  };
  for (const auto& c : cases) {
    Bytes out;
    packbits::encode(c.raw, out);
    EXPECT_EQ(out, c.encoded);
    Bytes back;
    ASSERT_TRUE(packbits::decode_into(out, c.raw.size(), back));
    EXPECT_EQ(back, c.raw);
  }
}

// The packets one byte at a time, as the encoder's files have always held them.
Bytes reference_packbits(const Bytes& r) {
  Bytes o;
  const std::size_t n = r.size();
  for (std::size_t i = 0; i < n;) {
    std::size_t run = 1;
    while (run < 128 && i + run < n && r[i + run] == r[i]) ++run;
    if (run >= 2) {
      o.push_back(static_cast<std::uint8_t>(257 - run));
      o.push_back(r[i]);
      i += run;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && j - i < 128 && !(j + 2 < n && r[j] == r[j + 1] && r[j] == r[j + 2])) ++j;
    o.push_back(static_cast<std::uint8_t>(j - i - 1));
    o.insert(o.end(), r.begin() + static_cast<std::ptrdiff_t>(i), r.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
  return o;
}

TEST(PsdPackBits, LiteralsEndWhereTheBytewiseScanEndsThem) {
  // Three equal bytes at every offset from a literal's start, near its 128-byte limit and near the
  // row's end, within rows of every length around the word size; also pairs, and equal bytes
  // three apart, which must not end a literal.
  for (std::size_t n = 0; n <= 300; n += (n < 40 ? 1 : 13)) {
    for (std::size_t at = 0; at <= n; at += (n < 40 ? 1 : 7)) {
      for (std::size_t len : {2u, 3u, 4u}) {
        Bytes row(n);
        for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(i * 37 + 11);
        for (std::size_t i = at; i < std::min(n, at + len); ++i) row[i] = 0xEE;
        if (n > 20) row[n - 20] = row[n - 17];
        Bytes out;
        packbits::encode(row, out);
        ASSERT_EQ(out, reference_packbits(row)) << n << " " << at << " " << len;
      }
    }
  }
  // Runs of every length up to past two packets, after a literal and ending at or before the row's end.
  for (std::size_t len = 1; len <= 300; ++len) {
    for (std::size_t tail : {0u, 1u, 17u}) {
      Bytes row(5 + len + tail);
      for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 37 + 11);
      std::fill(row.begin() + 5, row.begin() + 5 + static_cast<std::ptrdiff_t>(len), 0xEE);
      Bytes out;
      packbits::encode(row, out);
      ASSERT_EQ(out, reference_packbits(row)) << len << " " << tail;
    }
  }
  for (unsigned seed = 1; seed < 40; ++seed) {
    const Bytes row = pattern(5000, seed);
    Bytes out;
    packbits::encode(row, out);
    ASSERT_EQ(out, reference_packbits(row)) << seed;
  }
}

TEST(PsdPackBits, DecodeFailuresAndTolerances) {
  struct Case {
    Bytes in;
    std::size_t row;
    const char* error;  // nullptr: decodes
  };
  const Case cases[] = {
      {{0x80, 0xFF, 0x07}, 2, nullptr},           // 128 is skipped
      {{0xFF, 0x07, 0x99, 0x99}, 2, nullptr},     // bytes after a full row are ignored
      {{0x01, 0x07}, 2, "PackBits literal truncated"},
      {{0x02, 1, 2, 3}, 2, "PackBits literal overflows row"},
      {{0xFD, 0x07}, 2, "PackBits run overflows row"},
      {{0xFF}, 2, "PackBits run truncated"},
      {{0x00, 0x07}, 2, "PackBits row ended early"},
  };
  for (const auto& c : cases) {
    Bytes out = {0xAA};
    auto r = packbits::decode_into(c.in, c.row, out);
    // What reads a row's runs without writing it fails where decoding does, with the same error.
    const auto span = packbits::span_of(c.in, c.row, 0);
    const auto checked = packbits::check(c.in, c.row);
    if (!c.error) {
      EXPECT_TRUE(r);
      EXPECT_EQ(out.size(), 1 + c.row);
      EXPECT_TRUE(span && checked);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), PsdError::decompress(c.error));
      EXPECT_EQ(out, Bytes{0xAA});
      ASSERT_FALSE(span);
      EXPECT_EQ(span.error(), r.error());
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), r.error());
    }
  }
}

// A row's span read from its runs is the span of the row decoded: blank edges of every length, in
// runs and inside literals, blank rows, and blanks of 0 and of 0xFF (inverted samples).
TEST(PsdPackBits, SpansAreThoseOfTheDecodedRows) {
  for (const std::uint8_t blank : {std::uint8_t{0}, std::uint8_t{0xFF}}) {
    for (unsigned seed = 1; seed < 200; ++seed) {
      Bytes row = pattern(1 + seed % 97, seed);
      std::uint32_t s = seed * 2654435761u;
      const std::size_t lead = (s >> 8) % (row.size() + 1), trail = (s >> 16) % (row.size() + 1);
      for (std::size_t i = 0; i < row.size(); ++i)
        if (i < lead || i + trail >= row.size() || (s >> 24) % 5 == 0) row[i] = blank;
      if (seed % 7 == 0) row[row.size() / 2] = static_cast<std::uint8_t>(blank ^ 1);
      Bytes enc;
      packbits::encode(row, enc);
      packbits::Span want;
      for (std::size_t i = 0; i < row.size(); ++i)
        if (row[i] != blank) {
          if (want.end == 0) want.first = i;
          want.end = i + 1;
        }
      const auto got = packbits::span_of(enc, row.size(), blank);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, want) << "seed " << seed << " blank " << int(blank);
      // The same rows read raw and by rows of a block.
      for (const Compression c : {Compression::Raw, Compression::Rle}) {
        const PlaneLayout l = layout(row.size(), 1);
        const Bytes block = *encode_planes(c, row, l);
        const auto rows = PlaneRows::open(c, block, l);
        ASSERT_TRUE(rows);
        EXPECT_EQ(*rows->row_span(0, blank), want) << "seed " << seed;
        EXPECT_TRUE(rows->check_rows(0, 1));
      }
    }
  }
}

TEST(PsdCompression, WorkedRleExample) {
  const Bytes raw = {0x41, 0x41, 0x41, 0x41, 0x01, 0x02, 0x03, 0x04};
  auto psd = encode_planes(Compression::Rle, raw, layout(4, 2));
  ASSERT_TRUE(psd);
  EXPECT_EQ(*psd, (Bytes{0x00, 0x02, 0x00, 0x05, 0xFD, 0x41, 0x03, 0x01, 0x02, 0x03, 0x04}));
  auto psb = encode_planes(Compression::Rle, raw, layout(4, 2, 8, true));
  ASSERT_TRUE(psb);
  EXPECT_EQ(Bytes(psb->begin(), psb->begin() + 8), (Bytes{0, 0, 0, 2, 0, 0, 0, 5}));
  EXPECT_EQ(*decode_planes(Compression::Rle, *psd, layout(4, 2)), raw);
  EXPECT_EQ(*decode_planes(Compression::Rle, *psb, layout(4, 2, 8, true)), raw);
}

TEST(PsdCompression, EveryCodeAndDepthRoundTrips) {
  for (const std::uint16_t depth : {1, 8, 16, 32}) {
    for (const bool psb : {false, true}) {
      const PlaneLayout l = layout(37, 11, depth, psb, 3);
      const Bytes raw = pattern(*l.decoded_len(), depth);
      for (const auto c : {Compression::Raw, Compression::Rle, Compression::Zip, Compression::ZipPrediction}) {
        auto enc = encode_planes(c, raw, l);
        ASSERT_TRUE(enc) << depth;
        auto dec = decode_planes(c, *enc, l);
        ASSERT_TRUE(dec) << depth << " " << code_of(c) << ": " << dec.error().message();
        EXPECT_EQ(*dec, raw) << depth << " " << code_of(c);
        EXPECT_TRUE(validate_planes(c, *enc, l));
      }
    }
  }
}

TEST(PsdCompression, EmptyLayouts) {
  for (const auto& l : {layout(0, 5), layout(5, 0)}) {
    for (const auto c : {Compression::Raw, Compression::Rle, Compression::Zip, Compression::ZipPrediction}) {
      auto enc = encode_planes(c, {}, l);
      ASSERT_TRUE(enc);
      auto dec = decode_planes(c, *enc, l);
      ASSERT_TRUE(dec) << dec.error().message();
      EXPECT_TRUE(dec->empty());
    }
  }
  // No rows: no count table at all.
  EXPECT_TRUE(encode_planes(Compression::Rle, {}, layout(5, 0))->empty());
}

TEST(PsdCompression, RawTakesThePrefixAndNamesTheShortfall) {
  const Bytes data = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(*decode_planes(Compression::Raw, data, layout(2, 2)), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(decode_planes(Compression::Raw, data, layout(4, 2)).error(), PsdError::unexpected_end(6, 2));
  EXPECT_EQ(validate_planes(Compression::Raw, data, layout(4, 2)).error(), PsdError::unexpected_end(6, 2));
}

TEST(PsdCompression, HostileSizesAreRefusedBeforeAllocation) {
  // Exactly 8 GiB is allowed: the refusal that follows is the data's shortfall, not the cap.
  const PlaneLayout at_cap = layout(65536, 131072);
  EXPECT_EQ(*at_cap.decoded_len(), MAX_DECODED_BYTES);
  EXPECT_EQ(decode_planes(Compression::Raw, Bytes(4), at_cap).error().kind(), PsdError::Kind::UnexpectedEnd);
  const PlaneLayout over = layout(65536ull * 131072 + 1, 1);
  EXPECT_EQ(decode_planes(Compression::Raw, Bytes(4), over).error(),
            PsdError::limit("decoded channel data exceeds MAX_DECODED_BYTES"));
  EXPECT_EQ(layout(~0ull, 3).decoded_len().error(), PsdError::limit("decoded size overflow"));
  EXPECT_EQ(layout(1ull << 63, 1, 16).decoded_len().error(), PsdError::limit("decoded size overflow"));
  // A small RLE block cannot claim a huge picture.
  Bytes rle(4 + 10, 0);
  rle[1] = 5;
  rle[3] = 5;
  EXPECT_EQ(decode_planes(Compression::Rle, rle, layout(1000000, 2)).error(),
            PsdError::decompress("RLE data too short for declared size"));
  EXPECT_EQ(decode_planes(Compression::Rle, Bytes(3), layout(1, 2)).error(), PsdError::unexpected_end(0, 1));
  EXPECT_EQ(decode_planes(compression_from_code(7), Bytes(3), layout(1, 1)).error(),
            PsdError::unsupported("compression method 7"));
}

TEST(PsdCompression, RleRowCountPastTheDataAndTheEarliestFailingRow) {
  // Row 0 decodes, row 1 claims more bytes than there are.
  const Bytes data = {0, 2, 0, 9, 0xFF, 7, 0xFF};
  EXPECT_EQ(decode_planes(Compression::Rle, data, layout(2, 2)).error(), PsdError::unexpected_end(6, 8));
  EXPECT_EQ(validate_planes(Compression::Rle, data, layout(2, 2)).error(), PsdError::unexpected_end(7, 8));
  // Over many rows decoded on the pool the earliest broken row decides, as a single pass would.
  const PlaneLayout l = layout(4000, 400);
  const Bytes raw = pattern(*l.decoded_len(), 9);
  Bytes enc = *encode_planes(Compression::Rle, raw, l);
  EXPECT_EQ(*decode_planes(Compression::Rle, enc, l), raw);
  auto break_row = [&](std::size_t row) {
    std::size_t at = 400 * 2;
    for (std::size_t r = 0; r < row; ++r) at += (enc[2 * r] << 8) | enc[2 * r + 1];
    enc[at] = 0x7F;  // a literal of 128 bytes that the row's packets cannot hold
  };
  break_row(350);
  break_row(120);
  auto r = decode_planes(Compression::Rle, enc, l);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PsdError::Kind::Decompress);
}

// Checking a block holds no plane and answers as decoding it would: its error, word for word.
TEST(PsdCompression, CheckingABlockSaysWhatDecodingItWould) {
  const PlaneLayout l = layout(4000, 400);
  const Bytes raw = pattern(*l.decoded_len(), 9);
  const Bytes rle = *encode_planes(Compression::Rle, raw, l);
  const auto broken = [&](std::initializer_list<std::size_t> rows) {
    Bytes enc = rle;
    for (const std::size_t row : rows) {
      std::size_t at = 400 * 2;
      for (std::size_t r = 0; r < row; ++r) at += (enc[2 * r] << 8) | enc[2 * r + 1];
      enc[at] = 0x7F;
    }
    return enc;
  };
  Bytes overrun = broken({120});  // and the last row's count past the data
  overrun[2 * 399] = 0xFF;
  const Bytes zip = *encode_planes(Compression::Zip, raw, l);
  Bytes adler = zip;
  adler.back() ^= 1;
  struct Case {
    const char* what;
    Compression compression;
    Bytes data;
    PlaneLayout layout;
  };
  const Case cases[] = {
      {"PackBits", Compression::Rle, rle, l},
      {"PackBits, two rows broken", Compression::Rle, broken({350, 120}), l},
      {"PackBits, a row broken before a count past the data", Compression::Rle, overrun, l},
      {"PackBits, a count past the data", Compression::Rle, {0, 2, 0, 9, 0xFF, 7, 0xFF}, layout(2, 2)},
      {"PackBits, too short for the size", Compression::Rle, Bytes(14, 5), layout(1000000, 2)},
      {"PackBits, no room for the counts", Compression::Rle, Bytes(3), layout(1, 2)},
      {"raw", Compression::Raw, raw, l},
      {"raw, short", Compression::Raw, Bytes(6, 1), layout(4, 2)},
      {"zlib", Compression::Zip, zip, l},
      {"zlib, cut", Compression::Zip, Bytes(zip.begin(), zip.begin() + zip.size() / 2), l},
      {"zlib, its checksum wrong", Compression::Zip, adler, l},
      {"zlib, a byte more than it makes", Compression::Zip, zip, layout(4001, 400)},
      {"predicted", Compression::ZipPrediction, *encode_planes(Compression::ZipPrediction, raw, l), l},
      {"predicted at a depth without a rule", Compression::ZipPrediction, zip_compress(Bytes(40, 3)), layout(10, 4, 4)},
      {"past the largest plane", Compression::Raw, Bytes(4), layout(65536ull * 131072 + 1, 1)},
      {"an unknown code", compression_from_code(7), Bytes(3), layout(1, 1)},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_planes(c.compression, c.data, c.layout);
    const Status checked = check_planes(c.compression, c.data, c.layout);
    ASSERT_EQ(checked.has_value(), decoded.has_value()) << c.what;
    if (!decoded) {
      EXPECT_EQ(checked.error(), decoded.error()) << c.what;
    }
  }
}

// Rows handed out one at a time are the rows of the whole block; what the whole decode refuses
// before its first row is refused on opening, and a broken row only by that row.
TEST(PsdCompression, PlaneRowsAreTheRowsOfTheWholeBlock) {
  for (const bool psb : {false, true}) {
    for (const std::uint16_t depth : {std::uint16_t{8}, std::uint16_t{16}}) {
      const PlaneLayout l = layout(301, 40, depth, psb, 2);
      const Bytes raw = pattern(*l.decoded_len(), 5);
      for (const Compression c : {Compression::Raw, Compression::Rle}) {
        const Bytes enc = *encode_planes(c, raw, l);
        auto rows = PlaneRows::open(c, enc, l);
        ASSERT_TRUE(rows) << rows.error().message();
        ASSERT_EQ(rows->rows(), 80u);
        ASSERT_EQ(rows->row_bytes(), 301u * depth / 8);
        Bytes joined(raw.size());
        for (std::uint64_t r = 80; r-- > 0;)
          ASSERT_TRUE(rows->row(r, std::span(joined.data() + r * rows->row_bytes(), rows->row_bytes())));
        EXPECT_EQ(joined, raw);
        // The stored rows of a run, across the row marks and up to the end, are the block's own
        // bytes: the run of each row, one after another, after the count table.
        const std::size_t table = c == Compression::Rle ? 80 * (psb ? 4 : 2) : 0;
        std::vector<std::size_t> ends{table};
        for (std::uint64_t r = 0; r < 80; ++r) {
          const std::size_t n = c == Compression::Raw ? rows->row_bytes()
                                : psb                 ? std::size_t{enc[r * 4 + 2]} << 8 | enc[r * 4 + 3]
                                                      : std::size_t{enc[r * 2]} << 8 | enc[r * 2 + 1];
          ends.push_back(ends.back() + n);
        }
        EXPECT_EQ(ends.back(), enc.size());
        for (const auto& [from, to] :
             {std::pair{0, 80}, std::pair{0, 0}, std::pair{31, 33}, std::pair{32, 64}, std::pair{63, 80},
              std::pair{80, 80}, std::pair{5, 6}}) {
          const ByteView run = rows->stored_rows(from, to);
          EXPECT_EQ(run.data(), enc.data() + ends[from]) << from << " to " << to;
          EXPECT_EQ(run.size(), ends[to] - ends[from]) << from << " to " << to;
        }
      }
    }
  }
  EXPECT_EQ(PlaneRows::open(Compression::Zip, zip_compress(Bytes(4)), layout(2, 2)).error(),
            PsdError::unsupported("compression method 2"));
  EXPECT_EQ(PlaneRows::open(Compression::Raw, Bytes(3), layout(2, 2)).error(), PsdError::unexpected_end(3, 1));
  EXPECT_EQ(PlaneRows::open(Compression::Rle, Bytes(3), layout(1, 2)).error(), PsdError::unexpected_end(0, 1));
  Bytes small(4 + 10, 0);
  small[1] = 5;
  small[3] = 5;
  EXPECT_EQ(PlaneRows::open(Compression::Rle, small, layout(1000000, 2)).error(),
            PsdError::decompress("RLE data too short for declared size"));
  EXPECT_EQ(PlaneRows::open(Compression::Rle, Bytes{0, 2, 0, 9, 0xFF, 7, 0xFF}, layout(2, 2)).error(),
            PsdError::unexpected_end(6, 8));
  // Row 1 holds a literal longer than the row.
  const Bytes broken = {0, 2, 0, 3, 0xFF, 7, 0x7F, 1, 2};
  auto rows = PlaneRows::open(Compression::Rle, broken, layout(2, 2));
  ASSERT_TRUE(rows);
  std::uint8_t out[2];
  ASSERT_TRUE(rows->row(0, out));
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(rows->row(1, out).error().kind(), PsdError::Kind::Decompress);
  EXPECT_TRUE(rows->check_rows(0, 1));
  EXPECT_EQ(rows->check_rows(0, 2).error(), rows->row(1, out).error());
  // Rows stored alike are checked alike; an empty row is no row, whatever came before it.
  const Bytes alike = {0, 2, 0, 2, 0, 2, 0, 0, 0xFF, 7, 0xFF, 7, 0xFF, 7};
  const auto three = PlaneRows::open(Compression::Rle, alike, layout(2, 4));
  ASSERT_TRUE(three);
  EXPECT_TRUE(three->check_rows(0, 3));
  EXPECT_EQ(three->check_rows(0, 4).error(), PsdError::decompress("PackBits row ended early"));
  EXPECT_EQ(three->check_rows(3, 4).error(), PsdError::decompress("PackBits row ended early"));
  EXPECT_EQ(rows->row_span(1, 0).error(), rows->row(1, out).error());
}

// What the row lengths alone tell of a block: each PackBits row long enough to give a whole row
// and the rows ending with the block, as an encoder leaves them. A fault in the runs leaves them
// holding; only a check of the runs finds it.
TEST(PsdCompression, RowLengthsHoldWhereAnEncoderLeavesThem) {
  Bytes pattern(300 * 3);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i % 7 < 3 ? 9 : i);
  const Bytes encoded = encode_planes(Compression::Rle, pattern, layout(300, 3)).value();
  Bytes padded = encoded;
  padded.push_back(0);
  struct Case {
    const char* what;
    Compression compression;
    Bytes block;
    PlaneLayout shape;
    bool hold;
  };
  const Case cases[] = {
      {"rows as encoded", Compression::Rle, encoded, layout(300, 3), true},
      {"a byte past the last row", Compression::Rle, padded, layout(300, 3), false},
      {"a row of one byte where two are the least", Compression::Rle, {0, 1, 0, 3, 0xFF, 0x01, 7, 7}, layout(2, 2),
       false},
      {"a literal longer than its row", Compression::Rle, {0, 2, 0, 3, 0xFF, 7, 0x7F, 1, 2}, layout(2, 2), true},
      {"empty rows", Compression::Rle, {0, 0, 0, 0}, layout(0, 2), true},
      {"raw rows with a byte to spare", Compression::Raw, Bytes(5), layout(2, 2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto rows = PlaneRows::open(c.compression, c.block, c.shape);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->lengths_hold(), c.hold);
  }
}

TEST(PsdCompression, RleOutputDoesNotDependOnTheSplit) {
  const PlaneLayout l = layout(3001, 97, 8, false, 3);
  const Bytes raw = pattern(*l.decoded_len(), 4);
  Bytes counts, data;
  for (std::size_t r = 0; r < 3 * 97; ++r) {
    const std::size_t before = data.size();
    packbits::encode(ByteView(raw).subspan(r * 3001, 3001), data);
    put_u16(counts, static_cast<std::uint16_t>(data.size() - before));
  }
  counts.insert(counts.end(), data.begin(), data.end());
  EXPECT_EQ(*encode_planes(Compression::Rle, raw, l), counts);
}

TEST(PsdCompression, RleRowLengthLimitOfPsd) {
  Bytes raw(65100);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i % 251);
  EXPECT_EQ(encode_planes(Compression::Rle, raw, layout(65100, 1)).error(),
            PsdError::limit("RLE row exceeds 65535 bytes (use PSB)"));
  auto psb = encode_planes(Compression::Rle, raw, layout(65100, 1, 8, true));
  ASSERT_TRUE(psb);
  EXPECT_EQ(*decode_planes(Compression::Rle, *psb, layout(65100, 1, 8, true)), raw);
  EXPECT_EQ(encode_planes(Compression::Rle, Bytes(3), layout(2, 2)).error(),
            PsdError::invalid("decoded buffer has 3 bytes, layout requires 4"));
}

TEST(PsdCompression, WorkedPredictionExamples) {
  Bytes line16 = {0, 1, 0, 3, 0, 2};
  ASSERT_TRUE(predict(line16, layout(3, 1, 16)));
  EXPECT_EQ(line16, (Bytes{0, 1, 0, 2, 0xFF, 0xFF}));
  ASSERT_TRUE(unpredict(line16, layout(3, 1, 16)));
  EXPECT_EQ(line16, (Bytes{0, 1, 0, 3, 0, 2}));
  Bytes line32 = {0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0x33, 0x44};
  ASSERT_TRUE(predict(line32, layout(2, 1, 32)));
  EXPECT_EQ(line32, (Bytes{0xAA, 0x67, 0xAA, 0x67, 0xAA, 0x67, 0xAA, 0x67}));
  ASSERT_TRUE(unpredict(line32, layout(2, 1, 32)));
  EXPECT_EQ(line32, (Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0x33, 0x44}));
  for (const std::uint16_t depth : {2, 24}) {
    Bytes b(8);
    EXPECT_EQ(predict(b, layout(2, 1, depth)).error(), PsdError::unsupported(fmt::format("prediction for depth {}", depth)));
  }
  Bytes shorter(1);
  EXPECT_TRUE(predict(shorter, layout(4, 1, 24)));
}

TEST(PsdCompression, ZlibAllowanceAndShortfall) {
  const Bytes raw(1000, 7);
  const Bytes z = zip_compress(raw);
  EXPECT_EQ(*inflate_checked(z, 1000, true), raw);
  EXPECT_EQ(inflate_checked(z, 1000, false)->size(), 0u);
  EXPECT_EQ(inflate_checked(z, 1001, true).error(), PsdError::decompress("zlib stream produced 1000 of 1001 bytes"));
  // Up to 1 MiB past the declared size is dropped; more is refused.
  const Bytes big(1048576 + 500, 1);
  const Bytes zbig = zip_compress(big);
  EXPECT_EQ(inflate_checked(zbig, 500, true)->size(), 500u);
  EXPECT_EQ(inflate_checked(zbig, 499, true).error(),
            PsdError::limit("zlib output exceeds the declared size and padding allowance"));
  Bytes corrupt = z;
  corrupt[corrupt.size() - 1] ^= 1;  // the Adler-32 checksum
  EXPECT_EQ(inflate_checked(corrupt, 1000, true).error(), PsdError::decompress("deflate decompression error"));
  EXPECT_EQ(inflate_checked(ByteView(z).first(z.size() / 2), 1000, true).error(),
            PsdError::decompress("incomplete zlib stream"));
  EXPECT_EQ(validate_planes(Compression::Zip, ByteView(z).first(5), layout(10, 100)).error(),
            PsdError::decompress("incomplete zlib stream"));
}

// A plane compressed as its rows come gives the stream zip_compress makes of the whole, however the
// input is cut: in rows, in one piece, in odd pieces, with empty ones, and across stored blocks of
// noise and runs of one byte.
TEST(PsdCompression, ZipStreamedPiecesMakeTheWholeStream) {
  Bytes plane;
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < 600000; ++i) {
    seed = seed * 1103515245u + 12345u;
    plane.push_back(i % 200000 < 70000 ? static_cast<std::uint8_t>(seed >> 24)
                                       : static_cast<std::uint8_t>(i / 5000));
  }
  const Bytes whole = zip_compress(plane);
  for (const std::size_t piece :
       {std::size_t{1} << 30, std::size_t{4096}, std::size_t{977}, std::size_t{1}}) {
    if (piece == 1) plane.resize(3000);
    ZipStream stream;
    Bytes out;
    for (std::size_t at = 0; at < plane.size(); at += piece) {
      stream.add(ByteView(plane).subspan(at, std::min(piece, plane.size() - at)), out);
      stream.add({}, out);
    }
    stream.finish(out);
    EXPECT_EQ(out, piece == 1 ? zip_compress(plane) : whole) << piece;
  }
  ZipStream nothing;
  Bytes out;
  nothing.finish(out);
  EXPECT_EQ(out, zip_compress({}));
}

}  // namespace
}  // namespace ostrel::psd

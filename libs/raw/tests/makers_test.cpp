// The maker decoders through the dispatcher on synthetic files whose sensor data is known, their
// helpers on the edge cases that matter, and the sample shells.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "decoders.hpp"
#include "ljpeg.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/raw/decode.hpp"
#include "raw_fixtures.hpp"

namespace ostrel::raw {
namespace {

using fixture::Bytes;

// Turns success into the text "decoded", so a file that should be refused but is not shows up as a
// plain string mismatch. It uses the default limits; tests that need a smaller budget call
// decode() themselves.
std::string failure(const Bytes& b) {
  const auto s = decode(b, Limits{});
  return s ? std::string("decoded") : s.error().message();
}

TEST(RawMakers, NefLayouts) {
  struct Case {
    fixture::NefLayout layout;
    bool curve;
    std::uint32_t bits;
  };
  const Case cases[] = {{fixture::NefLayout::Uncompressed, false, 14},
                        {fixture::NefLayout::Packed12, false, 12},
                        {fixture::NefLayout::Huffman12, false, 12},
                        {fixture::NefLayout::Huffman12, true, 12},
                        {fixture::NefLayout::Huffman14, false, 14},
                        {fixture::NefLayout::Huffman14, true, 14}};
  for (const Case& c : cases) {
    // The width is 256 image columns plus 8 of filler. The maker note gets a black level of 400 in
    // every case, whatever the sample depth.
    const auto f = fixture::nef(264, 20, c.layout, c.curve, 400);
    const auto s = decode(f.bytes, Limits{});
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->kind, RawKind::Nef);
    EXPECT_EQ(s->samples, f.samples) << static_cast<int>(c.layout) << c.curve;
    // Eight filler columns on the right are left out of the active area.
    EXPECT_EQ(s->active_area, (Rect{0, 0, 256, 20}));
    EXPECT_EQ(s->crop, (Rect{0, 0, 256, 20}));
    const float black = c.bits == 12 ? 100.0f : 400.0f;  // maker-note levels of 12-bit planes are quartered
    EXPECT_EQ(s->black.values, (std::vector<float>{black, black, black, black}));
    EXPECT_EQ(s->color.camera_multipliers, (color::Vec3{2.0, 1.0, 1.5}));
    EXPECT_EQ(s->make, "NIKON CORPORATION");
    EXPECT_TRUE(s->warnings.empty());
  }
  // Narrow bodies are never trimmed.
  EXPECT_EQ(decode(fixture::nef(200, 8, fixture::NefLayout::Uncompressed).bytes, Limits{})->active_area.width, 200u);
}

TEST(RawMakers, NikonPieces) {
  // Rows of 15 bytes, or padded to 16; nothing else.
  const Bytes tight(15 * 2, 0x11), padded(16 * 2, 0x11), odd(31, 0x11);
  // Ten 12-bit samples take 120 bits, or 15 bytes. Two rows are therefore 30 bytes when tight and
  // 32 when padded, and 31 fits neither.
  EXPECT_TRUE(nefc::unpack_little_rows(tight, 10, 2, 12));
  // With every byte 0x11, any 12-bit group reads 0x111 in either bit order, so this checks the row
  // length and not the order.
  EXPECT_EQ(nefc::unpack_little_rows(padded, 10, 2, 12)->at(1), 0x111);
  EXPECT_EQ(nefc::unpack_little_rows(odd, 10, 2, 12).error().message(),
            "malformed camera raw: packed NEF row layout is invalid or truncated");
  // Compressed data that ends early decodes zeros until the bits run out, then names the row.
  const auto f = fixture::nef(264, 40, fixture::NefLayout::Huffman12);
  std::vector<std::uint16_t> out;
  const Bytes cut(f.bytes.begin(), f.bytes.end() - 600);
  // The row named depends on how well the earlier rows compressed, so just the start of the
  // message is compared.
  EXPECT_TRUE(failure(cut).starts_with("malformed camera raw: NEF: compressed data ends in row ")) << failure(cut);
  nefc::Context ctx;
  EXPECT_EQ(nefc::decode(Bytes(3, 0), 4, 4, 12, ctx).error().message(),
            "malformed camera raw: NEF: 3 bytes of compressed data for 4x4 pixels");
  // Eight bytes for the same 16 pixels raise no complaint about length, which leaves the bit depth
  // as the reason for the refusal.
  EXPECT_EQ(nefc::decode(Bytes(8, 0), 4, 4, 10, ctx).error().message(),
            "unsupported camera raw: Nikon compressed NEF with 10-bit samples");
}

TEST(RawMakers, SonyCompressedArw) {
  const auto f = fixture::arw(64, 6);
  const auto s = decode(f.bytes, Limits{});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->kind, RawKind::Arw);
  EXPECT_EQ(s->samples, f.samples);
  EXPECT_EQ(s->black.values, std::vector<float>{512});
  EXPECT_EQ(s->color.camera_multipliers, (color::Vec3{2.0, 1.0, 1.5}));
  // The block layout: max, min and their places, then seven-bit steps above min.
  auto block = [](std::uint32_t max, std::uint32_t min, std::uint32_t imax, std::uint32_t imin, std::uint32_t step) {
    // The 128-bit block starts with two 11-bit values and two 4-bit positions, 30 bits in all.
    // Fourteen 7-bit steps fill the remaining 98.
    std::uint64_t low = max | std::uint64_t{min} << 11 | std::uint64_t{imax} << 22 | std::uint64_t{imin} << 26;
    std::uint64_t high = 0;
    for (unsigned k = 0; k < 14; ++k) {
      // A step can straddle the two halves. The fifth (k = 4) starts at bit 58, so its bits 0 to 5
      // go into low and its bit 6 becomes bit 0 of high.
      const unsigned at = 30 + 7 * k;
      for (unsigned i = 0; i < 7; ++i)
        if ((step >> i) & 1) (at + i < 64 ? low : high) |= 1ull << ((at + i) % 64);
    }
    return sony::decode_block(low, high);
  };
  EXPECT_EQ(block(100, 100, 0, 1, 3)[5], 103);       // sh 0
  EXPECT_EQ(block(227, 100, 0, 1, 3)[5], 103);       // range 127: sh 0
  // One more unit of range than the line above doubles the step: 100 + (3 << 1) = 106 instead of
  // 103.
  EXPECT_EQ(block(228, 100, 0, 1, 3)[5], 106);       // range 128: sh 1
  EXPECT_EQ(block(2047, 0, 0, 1, 127)[5], 2032);     // sh 4
  // The range is 47, so the shift is 0 and the sum is 2000 + 127 = 2127, which is cut to the
  // 11-bit maximum.
  EXPECT_EQ(block(2047, 2000, 0, 1, 127)[5], 2047);  // clamped
  EXPECT_EQ(block(500, 100, 3, 3, 1)[15], 100);      // fifteen fields: the last reads none
  // When both positions name the same pixel, the maximum wins over the minimum.
  EXPECT_EQ(block(500, 100, 3, 3, 1)[3], 500);
  // Widths that are not whole pairs of blocks.
  fixture::Tiff t;
  const int d = t.ifd();
  t.chain(d);
  // 6000 is 187.5 times 32. Compression 32767 with a CFA photometric value leads to the Sony
  // decoder.
  t.ascii(d, 271, "SONY").longs(d, 256, {6000}).longs(d, 257, {2}).shorts(d, 259, {32767}).shorts(d, 262, {32803});
  // The strip offset is 0 and no sensor data is stored, so the refusal has to come from the tags
  // alone.
  t.shorts(d, 28672, {2}).longs(d, 273, {0}).longs(d, 279, {12000});
  EXPECT_EQ(failure(t.build()), "unsupported camera raw: Sony compressed ARW 6000 pixels wide (not a multiple of 32)");
}

TEST(RawMakers, TiffEpRules) {
  // A plain TIFF/EP raw: no black level in a documented tag.
  fixture::Tiff t;
  // One builder serves the whole test. The later steps replace or remove tags and build again, so
  // each case depends on the edits before it.
  const int d = t.ifd();
  t.chain(d);
  t.ascii(d, 271, "Leaf").longs(d, 256, {4}).longs(d, 257, {2}).shorts(d, 258, {16}).shorts(d, 262, {32803});
  t.shorts(d, 33421, {2, 2}).bytes(d, 33422, {1, 0, 2, 1}).shorts(d, 29456, {512, 513, 514, 515});
  // 4 x 2 samples of 16 bits need exactly these 16 bytes.
  t.blob_offsets(d, 273, {t.blob(Bytes(16, 1))}).longs(d, 279, {16});
  const auto s = decode(t.build(), Limits{});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->kind, RawKind::TiffEp);
  // The tag lists its levels as red, green, green, blue, and the result follows the mosaic. The
  // pattern 1, 0, 2, 1 starts with green (513), then red (512), blue (515) and the second green
  // (514).
  EXPECT_EQ(s->black.values, (std::vector<float>{513, 512, 515, 514}));
  t.remove(d, 29456).shorts(d, 29459, {200, 1024, 1024, 1500});
  const auto plain = decode(t.build(), Limits{});
  EXPECT_EQ(plain->warnings, std::vector<std::string>{"TIFF/EP raw: black level not recorded in a documented tag; assumed 0"});
  EXPECT_FALSE(plain->color.camera_multipliers);  // 0.1953 is below 0.25
  // Three colours cannot fill the 2x2 cell declared by tag 33421, and there is no EXIF pattern yet
  // to fall back on.
  t.bytes(d, 33422, {0, 1, 1});
  EXPECT_EQ(failure(t.build()), "unsupported camera raw: TIFF/EP raw: CFA pattern not recorded");
  t.shorts(d, 33421, {2, 4}).bytes(d, 33422, {0, 1, 0, 1, 1, 2, 1, 0});
  EXPECT_EQ(failure(t.build()), "unsupported camera raw: 2x4 non-Bayer CFA");
  // The EXIF pattern stands in for a short one: columns and rows, then the colours.
  t.shorts(d, 33421, {2, 2}).bytes(d, 33422, {0, 1, 1}).bytes(d, 41730, {2, 0, 2, 0, 2, 1, 1, 0}, 7);
  // The EXIF value opens with two 16-bit little-endian sizes (2, 0, 2, 0). The four bytes after
  // them are the pattern expected here.
  EXPECT_EQ(decode(t.build(), Limits{})->cfa->pattern, (std::vector<std::uint8_t>{2, 1, 1, 0}));
  // Without a CFA description and with photometric value 2 (RGB), this is an ordinary TIFF.
  t.remove(d, 41730).remove(d, 33421).remove(d, 33422).shorts(d, 262, {2});
  EXPECT_EQ(failure(t.build()), "not a camera raw file");
}

TEST(RawMakers, CanonCr2) {
  const fixture::Cr2Params params;
  const auto f = fixture::cr2(params);
  const auto s = decode(f.bytes, Limits{});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->kind, RawKind::Cr2);
  EXPECT_EQ(s->samples, f.samples);
  // The 32 masked columns come off the left of the 128x96 frame, leaving 96.
  EXPECT_EQ(s->active_area, (Rect{32, 0, 96, 96}));
  EXPECT_EQ(s->crop, s->active_area);
  ASSERT_EQ(s->black.values.size(), 4u);
  // Black is measured from the masked columns and not read from a tag, hence the tolerance of one
  // level.
  for (float b : s->black.values) EXPECT_NEAR(b, 512, 1);
  EXPECT_EQ(s->cfa->pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));  // measured
  EXPECT_NEAR((*s->color.camera_multipliers)[0], 2100.0 / 1024, 1e-12);
  EXPECT_TRUE(s->warnings.empty()) << s->warnings.front();
  EXPECT_EQ(s->model, "Canon EOS 5D Mark III");

  // Slices of a frame of 2 × 2680 columns and 3516 rows give 5360 × 3516; 2601 columns do not fit.
  EXPECT_EQ(2u * 2680 * 3516 % (2 * 1728 + 1904), 0u);
  // Without masked columns: black 0 with a warning.
  fixture::Cr2Params bare;
  bare.left_border = 0;
  const auto b = decode(fixture::cr2(bare).bytes, Limits{});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->warnings.front(), "no masked sensor area; black level assumed to be 0");

  // An origin one column further right swaps the two levels within each row of the 2x2 cell, while
  // the rows keep their places.
  EXPECT_EQ(cr2::realign_black({{1, 2, 3, 4}, {}, {}, 2, 2}, 1, 0).values, (std::vector<float>{2, 1, 4, 3}));
  std::vector<std::uint16_t> bright(4000, 100);
  for (std::size_t i = 0; i < 4; ++i) bright[i * 1000] = 4000;
  // Four samples out of 4000 share the top value, and that is enough to take it as the clipping
  // level, less half a percent: 3980.
  EXPECT_EQ(cr2::clip_level(bright, 14), 4000 * 0.995f);
  bright[0] = 3000;
  bright[1000] = 3000;
  bright[2000] = 3000;
  // Now a single sample is left at 4000. That is not taken as clipping, and the level goes back to
  // the 14-bit maximum.
  EXPECT_EQ(cr2::clip_level(bright, 14), 16383);
}

TEST(RawMakers, CanonRefusals) {
  fixture::Cr2Params params;
  Bytes f = fixture::cr2(params).bytes;
  // A subsampled frame is a small raw.
  for (std::size_t i = 0; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xC3) {
      // Counted from the marker: two bytes of marker, two of length, one of precision, four of
      // size, one component count and one component id. Byte 11 then holds the sampling factors,
      // and 0x21 means two horizontally and one vertically.
      f[i + 11] = 0x21;
      break;
    }
  EXPECT_EQ(failure(f), "unsupported camera raw: Canon sRAW / mRAW");
  // Colour data whose greens differ by more than 5 % gives no multipliers.
  fixture::Tiff t;
  const int n = t.ifd();
  std::vector<std::uint32_t> colour(80, 1000);
  // The loop sets two neighbouring greens to 1000 and 1100, 10 % apart, at four places in the
  // table, so none of these offers an acceptable pair.
  for (int k : {25, 34, 63, 71}) colour[k + 1] = 1000, colour[k + 2] = 1100;
  t.shorts(n, 0x4001, colour).chain(n);
  const Bytes b = t.build();
  const auto tt = tiff::Tiff::parse(b);
  // The only directory directly follows the 8-byte header, so it starts at offset 8.
  EXPECT_FALSE(cr2::as_shot_wb(*tt, *tt->ifd_at(8)));
}

TEST(RawMakers, PanasonicRw2) {
  const auto f = fixture::rw2(100, 12);
  const auto s = decode(f.bytes, Limits{});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->kind, RawKind::Rw2);
  EXPECT_EQ(s->samples, f.samples);
  EXPECT_EQ(s->black.values, (std::vector<float>{128, 128, 128, 128}));
  // The crop leaves 4 columns and 2 rows on each side of the 100x12 frame.
  EXPECT_EQ(s->crop, (Rect{4, 2, 92, 8}));
  EXPECT_NEAR((*s->color.camera_multipliers)[0], 500.0 / 256, 1e-12);
  // Up to one chunk of missing data reads as zeros; more is truncation.
  EXPECT_TRUE(rw2::decode_packed(Bytes(100, 0), 5184, 1, 14));
  EXPECT_EQ(rw2::decode_packed(Bytes(100, 0), 5180, 1, 14).error().message(),
            "unsupported camera raw: Panasonic RW2 5180 pixels wide (not whole 9-pixel blocks)");
  // 100 samples are ten 16-byte blocks, so 200 rows need 32000 bytes. The 10000 missing here are
  // tolerated, and the 20000 in the next check are not.
  EXPECT_TRUE(rw2::decode_packed(Bytes(10 * 16 * 200 - 10000, 0), 100, 200, 12));
  EXPECT_EQ(rw2::decode_packed(Bytes(10 * 16 * 200 - 20000, 0), 100, 200, 12).error().message(),
            "malformed camera raw: RW2 raw data is truncated");
  EXPECT_EQ(rw2::decode_compressed(Bytes(16, 0), 15, 1, 12).error().message(),
            "unsupported camera raw: Panasonic RW2 15 pixels wide (not whole 14-pixel blocks)");
  // Formats that are not decoded; the compressed format's black levels carry 15 more.
  Bytes other = f.bytes;
  auto set_format = [&](std::uint16_t v) {
    const auto t = tiff::Tiff::parse(other);
    const auto ifd = t->ifd_at(t->first_ifd());
    // The value sits inside the directory entry, low byte first. Writing that byte alone is enough
    // for formats below 256.
    other[ifd->entry(45)->value_offset] = static_cast<std::uint8_t>(v);
  };
  set_format(7);
  EXPECT_EQ(failure(other), "unsupported camera raw: Panasonic RW2 raw format 7 (vendor-compressed) is not decoded yet");
  set_format(4);
  // The same 100-pixel width passed with packed rows. This complaint about 14-pixel blocks shows
  // that format 4 goes to the other decoder.
  EXPECT_EQ(failure(other), "unsupported camera raw: Panasonic RW2 100 pixels wide (not whole 14-pixel blocks)");
  // The header points to offset 8, which is already the end of the data.
  EXPECT_EQ(failure({0x49, 0x49, 0x55, 0x00, 8, 0, 0, 0}), "malformed camera raw: RW2 has no IFD0");
}

TEST(RawMakers, PanasonicCompressedRows) {
  // An all-zero stream: every block's flags stay zero, and pixels past the eleventh take the
  // four bits that follow (zero too).
  const auto z = rw2::decode_compressed(Bytes(16384, 0), 28, 2, 12);
  ASSERT_TRUE(z);
  EXPECT_EQ(*z, std::vector<std::uint16_t>(56, 0));
}

TEST(RawMakers, FujifilmRaf) {
  for (bool packed : {false, true}) {
    const auto f = fixture::raf(48, 16, packed);
    const auto s = decode(f.bytes, Limits{});
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->kind, RawKind::Raf);
    EXPECT_EQ(s->samples, f.samples) << packed;
    EXPECT_EQ(s->cfa->pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));
    EXPECT_EQ(s->black.values, std::vector<float>{256});
    EXPECT_EQ(s->crop, (Rect{4, 2, 40, 12}));
    EXPECT_NEAR(s->baseline_exposure, 2.0 / 3, 1e-12);
    EXPECT_EQ(s->make, "FUJIFILM");
    EXPECT_EQ(s->model, "X-T3");
    EXPECT_EQ(s->color.camera_multipliers, (color::Vec3{2.0, 1.0, 1.5}));
  }
  const Bytes b = fixture::raf(48, 16).bytes;
  const auto recs = raf::records(b);
  std::vector<raf::Record> six{{0x0131, std::span<const std::uint8_t>()}};
  std::vector<std::uint8_t> cells(36);
  for (std::size_t k = 0; k < 36; ++k) cells[k] = static_cast<std::uint8_t>(k % 3);
  // The record just views the vector, so cells must stay alive and keep its size until layout_cfa
  // has run.
  six[0].data = cells;
  const auto x = raf::layout_cfa(six);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->width, 6u);
  // Each stored row reads 0, 1, 2, 0, 1, 2, and the decoded row starts from the other end of that
  // order.
  EXPECT_EQ((std::vector<std::uint8_t>(x->pattern.begin(), x->pattern.begin() + 6)), (std::vector<std::uint8_t>{2, 1, 0, 2, 1, 0}));
  const std::vector<std::uint8_t> quad{0, 1, 3, 2};
  // The layout has four codes for three colours: 3 is the second green and comes out as 1.
  EXPECT_EQ(raf::layout_cfa({{0x0130, quad}})->pattern, (std::vector<std::uint8_t>{2, 1, 1, 0}));
  // 14-bit samples in a byte count between the packed and the 16-bit need are compressed.
  std::vector<std::uint16_t> packed14(12);
  for (std::size_t i = 0; i < packed14.size(); ++i) packed14[i] = static_cast<std::uint16_t>(1000 + 999 * i);
  // The samples fill 168 bits, or 21 bytes. The four spare bytes are needed because the swap below
  // moves byte 20 to index 23.
  Bytes stream((12 * 14 + 7) / 8 + 4, 0);
  for (std::size_t s = 0; s < 12; ++s)
    for (unsigned i = 0; i < 14; ++i)
      if ((packed14[s] >> (13 - i)) & 1) {
        const std::size_t bit = 14 * s + i;
        // Bits run from the highest down within 32-bit little-endian words. The ^ 3 reverses the
        // bytes of a word, so the first eight bits land in byte 3.
        stream[(bit / 8) ^ 3] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
      }
  EXPECT_EQ(raf::unpack(stream, stream.size(), 4, 3, 14, raf::Mode::Packed14), packed14);
}

TEST(RawMakers, OlympusOrf) {
  const auto f = fixture::orf(40, 10);
  const auto s = decode(f.bytes, Limits{});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->kind, RawKind::Orf);
  EXPECT_EQ(s->samples, f.samples);
  EXPECT_EQ(s->white[0], 4095);  // twelve valid bits
  EXPECT_EQ(s->black.values, (std::vector<float>{256, 256, 256, 256}));
  EXPECT_EQ(s->cfa->pattern, (std::vector<std::uint8_t>{1, 0, 2, 1}));
  EXPECT_EQ(s->crop, (Rect{2, 2, 36, 6}));
  EXPECT_EQ(s->color.camera_multipliers, (color::Vec3{2.0, 1.0, 1.5}));
  EXPECT_EQ(s->make, "OLYMPUS CORPORATION");
}

// A recognised file whose sensor layout has no decoder says which layout it is.
TEST(RawMakers, UndecodedLayoutsNameThemselves) {
  // Overwrites the value of the one SHORT entry of `tag` holding `from` (count 1, in the given order).
  const auto patch = [](Bytes b, std::uint16_t tag, std::uint16_t from, std::uint16_t to, bool le) {
    const auto be = [](std::uint16_t v) {
      return Bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    };
    const auto le16 = [](std::uint16_t v) {
      return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    };
    const auto u16 = [&](std::uint16_t v) { return le ? le16(v) : be(v); };
    Bytes entry;
    // Tag, type 3 (SHORT), count 1 and the old value make ten bytes, long enough to find the entry
    // without parsing the file.
    for (const Bytes& part : {u16(tag), u16(3), le ? Bytes{1, 0, 0, 0} : Bytes{0, 0, 0, 1}, u16(from)})
      entry.insert(entry.end(), part.begin(), part.end());
    const auto at = std::search(b.begin(), b.end(), entry.begin(), entry.end());
    EXPECT_NE(at, b.end()) << tag;
    if (at == b.end()) return b;
    // A second match would mean that the bytes also occur elsewhere, and the patch might then
    // change the wrong place.
    EXPECT_EQ(std::search(at + 1, b.end(), entry.begin(), entry.end()), b.end()) << tag;
    const Bytes value = u16(to);
    // The value follows two bytes of tag, two of type and four of count.
    std::copy(value.begin(), value.end(), at + 8);
    return b;
  };
  const Bytes orf = fixture::orf(40, 10).bytes;
  EXPECT_EQ(failure(patch(orf, 259, 1, 7, true)),
            "unsupported camera raw: Olympus compressed (or packed) ORF is not decoded");
  const Bytes nef = fixture::nef(64, 8, fixture::NefLayout::Huffman12).bytes;
  // The patch works on its own copy, so the second round starts again from the value 3 and not
  // from 13.
  for (std::uint16_t he : {13, 14})
    EXPECT_EQ(failure(patch(nef, 0x93, 3, he, false)),
              "unsupported camera raw: Nikon High Efficiency / High Efficiency* NEF")
        << he;
}

TEST(RawMakers, Dispatch) {
  // An ISO media file opens with a box length (24) and "ftyp". The brand "crx " marks it as
  // Canon's.
  EXPECT_EQ(failure({0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' '}),
            "unsupported camera raw: Canon CR3 (ISO BMFF / CRX) is not decoded yet");
  EXPECT_EQ(decode(Bytes{0x49, 0x49, 0x2A}, Limits{}).error().kind(), RawError::Kind::NotRaw);
  // These are the opening bytes of a ZIP archive.
  EXPECT_EQ(decode(Bytes{'P', 'K', 3, 4, 0, 0, 0, 0}, Limits{}).error().message(), "not a camera raw file");
  // Big-endian Olympus signature.
  EXPECT_EQ(failure({'M', 'M', 'O', 'R', 0, 0, 0, 8, 0, 0}), "malformed camera raw: ORF has no IFD0");
}

TEST(RawMakers, SampleShells) {
  const std::filesystem::path dir = ostrel::sample_files::sample_path("raw");
  // The messages differ in how far each file gets. Some are refused for their format, others are
  // accepted as a known kind and fail once the sensor data is read.
  const std::pair<const char*, const char*> files[] = {
      {"exiftool_CanonRaw_stripped.cr2", "malformed camera raw: lossless JPEG: missing SOI"},
      {"exiftool_CanonRaw_stripped.cr3", "unsupported camera raw: Canon CR3 (ISO BMFF / CRX) is not decoded yet"},
      {"exiftool_FujiFilm_stripped.raf",
       "unsupported camera raw: Fujifilm RAF of an early FinePix / SuperCCD body (no CFA TIFF) is not decoded yet"},
      {"exiftool_Nikon_stripped.nef", "unsupported camera raw: Nikon compressed NEF version 0x3c 0x44"},
      {"exiftool_Panasonic_stripped.rw2", "malformed camera raw: RW2 raw data is truncated"},
  };
  for (const auto& [name, want] : files) {
    std::ifstream in(ostrel::sample_files::sample_path(dir / name), std::ios::binary);
    const Bytes b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(failure(b), want) << name;
  }
}

}  // namespace
}  // namespace ostrel::raw

namespace ostrel::raw {
namespace {

// A file that claims a huge sensor is refused by the budget before anything of that size is made.
TEST(RawMakers, BudgetsComeBeforeTheBuffers) {
  std::vector<std::pair<std::string, Bytes>> files;
  {
    fixture::DngParams s;
    // Giving a tag again replaces its entry, so just the declared size grows while the stored
    // strips stay small.
    s.extra = [](fixture::Tiff& t, int, int raw) { t.longs(raw, 256, {60000}).longs(raw, 257, {60000}); };
    files.emplace_back("DNG", fixture::dng(s));
  }
  {
    Bytes rw2 = fixture::rw2(20, 2).bytes;
    const auto t = tiff::Tiff::parse(rw2);
    const auto ifd = t->ifd_at(t->first_ifd());
    for (std::uint16_t tag : {2, 3}) {
      const std::uint64_t at = ifd->entry(tag)->value_offset;
      // 60000 is 0xEA60, written low byte first into the entry itself.
      rw2[at] = 0x60, rw2[at + 1] = 0xEA;  // 60000
    }
    files.emplace_back("RW2", rw2);
  }
  {
    Bytes raf = fixture::raf(8, 4).bytes;
    // The RAF header stores the position of the CFA data as a big-endian number at byte 100,
    // although the TIFF found there is little-endian.
    const std::size_t region = static_cast<std::size_t>(raf[100]) << 24 | raf[101] << 16 | raf[102] << 8 | raf[103];
    const auto t = tiff::Tiff::parse(std::span(raf).subspan(region));
    const auto fuji = t->ifd_at(*t->uint(*t->ifd_at(t->first_ifd())->entry(0xF000), 0));
    for (std::uint16_t tag : {0xF001, 0xF002}) {
      // Offsets from the parser count from the start of the embedded TIFF, so region must be added
      // to reach the same byte in the whole file.
      const std::uint64_t at = region + fuji->entry(tag)->value_offset;
      // These sizes are 32-bit values, so all four bytes are written.
      raf[at] = 0x60, raf[at + 1] = 0xEA, raf[at + 2] = 0, raf[at + 3] = 0;
    }
    files.emplace_back("RAF", raf);
  }
  // The three formats give the same text: 60000 x 60000 is 3.6 billion pixels, against a limit of
  // 2 to the power of 30.
  for (const auto& [name, b] : files)
    EXPECT_EQ(failure(b), "camera raw exceeds limits: 3600000000 pixels exceed 1073741824") << name;
  // A lossless JPEG frame larger than the CR2's budget.
  Limits small;
  small.max_alloc = 1000;
  // The default frame needs 128 x 96 samples of two bytes, which is 24576.
  EXPECT_EQ(decode(fixture::cr2({}).bytes, small).error().message(), "camera raw exceeds limits: 24576 bytes exceed 1000");
}

}  // namespace
}  // namespace ostrel::raw

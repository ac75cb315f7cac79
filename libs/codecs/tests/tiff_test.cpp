// The TIFF codec on files made here: the directory walk, the decoder's acceptance and refusals, the
// metadata readers, EXIF directories, and the writer's files read back by us and by libtiff's tools.

#include <gtest/gtest.h>

#include <cstring>

#include "peer_tools.hpp"
#include "tiff/tiff.hpp"
#include "tiff/tiff_decode.hpp"
#include "tiff/tiff_exif.hpp"
#include "tiff/tiff_ifd.hpp"
#include "tiff/tiff_writer.hpp"
#include "tiff_builder.hpp"
#include "bands_alike.hpp"

namespace ostrel::codecs::tiff {
namespace {

using namespace ostrel::codecs::testing;
using Bytes = std::vector<std::uint8_t>;

// Folds the outcome of a decode into one string, so that a refusal and an acceptance are checked
// by the same comparison: a decoded image gives "ok", anything else gives the exact error text.
// With no page named, decode_page picks the page itself.
std::string error_of(const Bytes& file, std::optional<std::uint32_t> page = std::nullopt, const Limits& limits = {}) {
  auto img = decode_page(file, page, DecodeOptions{limits});
  return img ? "ok" : img.error().message();
}

TEST(TiffDirectory, Headers) {
  // The header itself is valid here and its directory offset is 0, so the refusal names the
  // missing directory and not the header.
  EXPECT_EQ(tiff_info(Bytes{'I', 'I', 42, 0, 0, 0, 0, 0}).error().message(),
            "Tiff: malformed data: the first image directory is missing or cut off");
  const std::string not_tiff = "Tiff: malformed data: not a TIFF or BigTIFF header";
  // The two byte order marks must agree: "IM" is neither little-endian "II" nor big-endian "MM".
  EXPECT_EQ(tiff_info(Bytes{'I', 'M', 42, 0, 8, 0, 0, 0}).error().message(), not_tiff);
  // Magic 43 announces BigTIFF, whose next two fields are fixed: an offset size of 8, then a zero
  // word. This header has an offset size of 4; the one after it has the 8 but a 1 where the zero
  // belongs.
  EXPECT_EQ(tiff_info(Bytes{'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}).error().message(), not_tiff);
  EXPECT_EQ(tiff_info(Bytes{'I', 'I', 43, 0, 8, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0}).error().message(), not_tiff);
  EXPECT_EQ(tiff_info(Bytes{'I', 'I', 41, 0}).error().message(), not_tiff);
}

TEST(TiffDirectory, WalkStopsAtDamageAndKeepsWhatItHas) {
  std::uint32_t ifd = 0;
  // With no data before it the directory starts at 8. Its next-offset follows the 2-byte count and
  // two 12-byte entries, so the copy below lands at 8 + 2 + 24 = 34.
  Bytes f = make_tiff({{256, 4, {5}}, {257, 4, {5}}}, {}, 0, &ifd);
  // The last next-offset pointing back at the first directory: each directory once, incomplete.
  std::memcpy(&f[ifd + 2 + 24], &ifd, 4);
  auto looped = tiff_info(f);
  ASSERT_TRUE(looped);
  EXPECT_EQ(looped->pages.size(), 1u);
  EXPECT_FALSE(looped->complete);
  // A next-offset of 4 points inside the 8-byte header, where no directory can start. The page
  // already read is kept and only the completeness flag tells of the bad link.
  const Bytes into_header = make_tiff({{256, 4, {5}}}, {}, 4);
  auto h = tiff_info(into_header);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->pages.size(), 1u);
  EXPECT_FALSE(h->complete);
  // A table one byte short of the file is not read at all.
  Bytes cut = make_tiff({{256, 4, {5}}, {257, 4, {6}}}, {});
  // The file is 8 + 2 + 24 + 4 = 38 bytes, and the byte removed is the last of the next-offset.
  // Both entries are still whole, yet the directory counts as cut off, and with no page at all the
  // call fails instead of returning an incomplete list.
  cut.resize(cut.size() - 1);
  EXPECT_FALSE(tiff_info(cut));
}

TEST(TiffDirectory, EntriesAndValues) {
  // An entry of unknown type 14 is dropped; the entries after it keep their places.
  const Bytes f = make_tiff({{254, 14, {0}}, {256, 3, {1, 2}}, {257, 3, {1, 2, 3}}, {282, 5, {300, 0}}, {283, 11, {0x42900000}}}, {});
  auto file = File::parse(f);
  ASSERT_TRUE(file);
  auto d = file->ifd(file->first_ifd);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->entries.size(), 4u);
  EXPECT_EQ(d->entries[0].tag, 256);
  // The dropped entry still fills the first 12-byte slot of the table, so tag 256 is read from the
  // second one: 2 for the count, 12 for the skipped slot, 8 to the value field.
  EXPECT_EQ(d->entries[0].value_offset, file->first_ifd + 2 + 12 + 8);  // two SHORTs inline
  // Three SHORTs take 6 bytes and do not fit the 4-byte value field, so value_offset must be the
  // place the field points to, not the field itself.
  EXPECT_NE(d->entries[1].value_offset, file->first_ifd + 2 + 24 + 8);  // three are not
  EXPECT_EQ(file->uint(d->entries[1], 2), std::optional<std::uint64_t>(3));
  // An index equal to the count is past the values and gives nothing, rather than whatever bytes
  // come next in the file.
  EXPECT_EQ(file->uint(d->entries[1], 3), std::nullopt);
  // The RATIONAL 300/0 has no value: a zero denominator reads as absent, never as infinity.
  EXPECT_EQ(file->tag_f64(d->entries, 282), std::nullopt);
  // 0x42900000 is the bit pattern of the 32-bit float 72.0, so a FLOAT entry must be reinterpreted
  // and not converted from the integer.
  EXPECT_EQ(file->tag_f64(d->entries, 283), std::optional<double>(72.0));
  // Three values are stored and two are asked for: the last argument limits how many come back,
  // and having more of them is no failure.
  EXPECT_EQ(file->tag_uints(d->entries, 257, 2), (std::optional<std::vector<std::uint64_t>>({1, 2})));
}

TEST(TiffDirectory, PageKindsSubIfdsAndTheDefaultPage) {
  // Directory A (thumbnail) → next B (full) whose SubIFDs list 0, C, 0.
  std::vector<std::uint8_t> data;
  // A is used whole, with its header, and is 8 + 2 + 36 + 4 = 50 bytes long. B is therefore
  // appended at 50, and A's next-offset is filled in once B's place is known.
  Bytes f = make_tiff({{254, 4, {1}}, {256, 4, {8}}, {257, 4, {8}}}, {});
  const std::uint32_t b_at = static_cast<std::uint32_t>(f.size());
  Bytes b = make_tiff({{256, 4, {64}}, {257, 4, {64}}, {330, 4, {0, 0, 0}}}, {});
  // B and C are appended without their own 8-byte headers, hence the 8 taken off. B is 62 bytes as
  // built, 12 of them SubIFDs values, so C starts at 50 + 54 = 104.
  const std::uint32_t c_at = b_at + static_cast<std::uint32_t>(b.size() - 8);
  Bytes c = make_tiff({{254, 4, {4}}, {255, 3, {2}}, {256, 4, {64}}, {257, 4, {64}}}, {});
  // Append B and C after A, relocating their offsets.
  auto relocate = [](Bytes& part, std::uint32_t base) {
    std::uint32_t ifd;
    std::memcpy(&ifd, &part[4], 4);
    // Dropping the header shifts everything: what was at offset x of the part is at x - 8 in the
    // body and at x - 8 + base in the joined file. The lines below use both forms.
    Bytes body(part.begin() + 8, part.end());
    const std::uint16_t n = static_cast<std::uint16_t>(body[ifd - 8] | (body[ifd - 7] << 8));
    for (std::uint16_t k = 0; k < n; ++k) {
      const std::size_t at = ifd - 8 + 2 + 12 * k;
      std::uint16_t type = static_cast<std::uint16_t>(body[at + 2] | (body[at + 3] << 8));
      std::uint32_t count;
      std::memcpy(&count, &body[at + 4], 4);
      // Only values of more than 4 bytes are held by offset. An inline value must be left as it
      // is, since adding the base to it would change the value itself, such as a width of 64.
      if (count * tiff_type_size(type) > 4) {
        std::uint32_t off;
        std::memcpy(&off, &body[at + 8], 4);
        off = off - 8 + base;
        std::memcpy(&body[at + 8], &off, 4);
      }
    }
    // The second member is the directory's offset in the joined file: 8 - 8 + 50 = 50 for B and
    // 104 for C.
    return std::pair(body, ifd - 8 + base);
  };
  auto [b_body, b_ifd] = relocate(b, b_at);
  auto [c_body, c_ifd] = relocate(c, c_at);
  std::uint32_t a_ifd;
  std::memcpy(&a_ifd, &f[4], 4);
  // A has three entries, so its next-offset sits 2 + 36 bytes into the directory.
  std::memcpy(&f[a_ifd + 2 + 36], &b_ifd, 4);
  // B's SubIFDs values are out of line: set the middle one to C.
  f.insert(f.end(), b_body.begin(), b_body.end());
  f.insert(f.end(), c_body.begin(), c_body.end());
  // SubIFDs is B's third entry, behind the count and two entries of 12 bytes. Its value field was
  // already relocated, so it can be followed directly in the joined file; the middle of the three
  // 4-byte offsets is then at +4.
  const std::size_t sub_entry = b_ifd + 2 + 24;
  std::uint32_t sub_values;
  std::memcpy(&sub_values, &f[sub_entry + 8], 4);
  std::memcpy(&f[sub_values + 4], &c_ifd, 4);
  auto info = tiff_info(f);
  ASSERT_TRUE(info) << info.error().message();
  // The two zero offsets around C add no pages and do not count as damage, as the completeness
  // check below shows. C comes after the main chain in the list and names B, index 1, as its
  // parent.
  ASSERT_EQ(info->pages.size(), 3u);
  EXPECT_EQ(info->pages[0].kind, PageKind::Reduced);
  EXPECT_EQ(info->pages[1].kind, PageKind::Main);
  EXPECT_EQ(info->pages[2].kind, PageKind::Mask);  // NewSubfileType 4 wins over SubfileType 2
  EXPECT_EQ(info->pages[2].parent, std::optional<std::size_t>(1));
  EXPECT_TRUE(info->complete);
  // The thumbnail is first in the file, but the default is the first page of the Main kind.
  EXPECT_EQ(info->default_page(), std::optional<std::size_t>(1));

  const Bytes thumbs = make_tiff({{255, 3, {2}}, {256, 4, {8}}, {257, 4, {8}}}, {});
  // Without NewSubfileType the older SubfileType decides, and its value 2 marks a reduced image.
  // When a file holds nothing but reduced pages, the default falls back to the first of them, so
  // there is still a page to decode.
  EXPECT_EQ(tiff_info(thumbs)->pages[0].kind, PageKind::Reduced);
  EXPECT_EQ(tiff_info(thumbs)->default_page(), std::optional<std::size_t>(0));
}

TEST(TiffDecoder, Refusals) {
  // The directory offset is 0, which would otherwise be refused as a missing directory. The raw
  // message shows that the "CR" mark behind the header is looked at before that.
  Bytes raw = {'I', 'I', 42, 0, 0, 0, 0, 0, 'C', 'R', 2, 0};
  EXPECT_EQ(error_of(raw), "Tiff: camera raw files (such as CR2, NEF, ARW or DNG) are not flat images; decode them with ostrel-raw");
  auto dng = strip_page(2, 2, 2, 3, 12);
  // Apart from the DNGVersion tag this is an ordinary 2x2 RGB page, so the tag alone brings the
  // refusal. The 22 characters compared are the length of "Tiff: camera raw files".
  dng.push_back({50706, 1, {1, 4, 0, 0}});
  EXPECT_EQ(error_of(make_tiff(dng, Bytes(12))).substr(0, 22), "Tiff: camera raw files");

  const Bytes rgb = make_tiff(strip_page(2, 2, 2, 3, 12), Bytes(12, 9));
  EXPECT_EQ(error_of(rgb), "ok");
  EXPECT_EQ(error_of(rgb, 5), "invalid image: TIFF page 5 does not exist (the file has 1 directories)");

  struct Case {
    std::vector<TiffEntry> entries;
    std::string message;
  };
  // Replaces the entry that has the same tag, or adds it when there is none. The sort is needed
  // because TIFF wants ascending tags and make_tiff writes entries in the order given. The list is
  // taken by value, so the base page stays untouched between cases.
  auto with = [](std::vector<TiffEntry> e, TiffEntry changed) {
    for (auto& x : e)
      if (x.tag == changed.tag) x = changed;
    if (std::none_of(e.begin(), e.end(), [&](auto& x) { return x.tag == changed.tag; })) e.push_back(changed);
    std::sort(e.begin(), e.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    return e;
  };
  auto without = [](std::vector<TiffEntry> e, std::uint16_t tag) {
    std::erase_if(e, [&](auto& x) { return x.tag == tag; });
    return e;
  };
  // A valid 4x3 RGB page of 36 bytes; each case below departs from it in the entries named, so the
  // message must come from that departure.
  const auto base = strip_page(4, 3, 2, 3, 36);
  const Case cases[] = {
      {with(base, {258, 3, {8, 8, 16}}), "Tiff: mixed bits per sample [8, 8, 16]"},
      {with(base, {279, 4, {12, 12}}), "Tiff: malformed data: 1 strips or tiles expected, the tables list (Some(1), Some(2))"},
      {without(base, 279), "Tiff: malformed data: 1 strips or tiles expected, the tables list (Some(1), None)"},
      {with(base, {258, 3, {12, 12, 12}}), "Tiff: 12-bit samples (sample format 1)"},
      {with(base, {339, 3, {2, 2, 2}}), "Tiff: signed integer samples"},
      {without(base, 262), "Tiff: missing PhotometricInterpretation"},
      {with(base, {262, 3, {6}}), "Tiff: colour type YCbCr(8)"},
      {with(base, {277, 3, {65}}), "Tiff: 65 samples per pixel"},
      {with(base, {256, 4, {0}}), "invalid image: zero-sized image 0x3"},
      {without(base, 257), "Tiff: malformed data: missing or unreadable ImageLength"},
      {with(base, {322, 3, {16}}), "Tiff: malformed data: missing or unreadable TileLength"},
      {with(base, {338, 3, {2}}), "Tiff: malformed data: the alpha sample is past the samples of a pixel"},
      {with(with(with(base, {262, 3, {3}}), {277, 3, {1}}), {258, 3, {4}}), "Tiff: malformed data: palette image without a valid ColorMap"},
      {with(with(with(with(base, {262, 3, {5}}), {277, 3, {4}}), {258, 3, {8, 8, 8, 8}}), {338, 3, {1}}),
       "Tiff: malformed data: the alpha sample is past the samples of a pixel"},
      {with(with(base, {258, 3, {2, 2, 2}}), {277, 3, {3}}), "Tiff: 2-bit samples with 3 samples per pixel"},
  };
  // The 64 bytes of data are more than the base page's 36, so the unchanged parts of a page give
  // no cause for refusal through lack of data.
  for (const Case& c : cases) EXPECT_EQ(error_of(make_tiff(c.entries, Bytes(64))), c.message);

  // Uncompressed, 4,000 × 4,000 RGB cannot fit a small file; LZW passes the bound, then no strip
  // survives.
  auto huge = with(with(base, {256, 4, {4000}}), {257, 4, {4000}});
  // RowsPerStrip has to follow the new height. Left at 3, a height of 4000 would call for 1334
  // strips and the page would fail on its strip tables before its size was weighed.
  huge = with(huge, {278, 4, {4000}});
  Bytes big = make_tiff(huge, Bytes(64));
  // The pixels would take 4000 * 4000 * 3 = 48,000,000 bytes. The file is padded with zeros to a
  // round length that the expected message can quote.
  big.resize(100000);
  EXPECT_EQ(error_of(big), "Tiff: malformed data: a 100000 byte file cannot hold a 4000x4000 image");
  // Compressed data may be far smaller than the pixels, so the file's length does not rule this
  // page out. Its one strip claims 50,000,000 bytes from offset 8, far beyond the 100,000 there
  // are, and the refusal comes from the data instead.
  Bytes lzw = make_tiff(with(with(huge, {259, 3, {5}}), {279, 4, {50000000}}), Bytes(64));
  lzw.resize(100000);
  EXPECT_EQ(error_of(lzw), "Tiff: malformed data: the image data is missing (cut off or past the end of the file)");

  Limits small;
  // One limit and two pages: the 2-wide page passes and the 4-wide one fails. The message quotes
  // both maxima, so the height in it is the default, which was not changed here.
  small.max_width = 3;
  EXPECT_EQ(error_of(rgb, std::nullopt, small), "ok");
  EXPECT_EQ(error_of(make_tiff(base, Bytes(36)), std::nullopt, small), "limit exceeded: dimensions 4x3 exceed max 3x262144");
}

// Returns a value, so it cannot use ASSERT_TRUE, which leaves a function with a bare return. A
// failed decode is reported with its text and gives an empty image, and the caller's own
// comparisons then fail without reading through an error.
Image decoded(const Bytes& f) {
  auto img = decode_page(f, std::nullopt, {});
  EXPECT_TRUE(img) << img.error().message();
  return img ? std::move(*img) : Image{};
}

TEST(TiffDecoder, SampleShapes) {
  // Associated alpha is divided out; alpha 0 clears the colour.
  auto rgba = strip_page(2, 1, 2, 4, 8);
  rgba.push_back({338, 3, {1}});
  // Dividing by alpha 128 gives 100 * 255 / 128 = 199.2, stored as 199, and 50 * 255 / 128 = 99.6,
  // stored as 100: the result is rounded, not cut. The 9s under alpha 0 cannot be divided and
  // become 0.
  EXPECT_EQ(decoded(make_tiff(rgba, {100, 50, 0, 128, 9, 9, 9, 0})).pixels, (Bytes{199, 100, 0, 128, 0, 0, 0, 0}));
  // WhiteIsZero is inverted.
  EXPECT_EQ(decoded(make_tiff(strip_page(2, 1, 0, 1, 2), {0, 200})).pixels, (Bytes{255, 55}));
  // 2-bit grey to 8 bits.
  auto two = strip_page(4, 1, 1, 1, 1, 2);
  // The samples are read from the high bits down: 3, 1, 2, 0. Each is multiplied by 85, so that
  // the largest 2-bit value, 3, becomes 255.
  EXPECT_EQ(decoded(make_tiff(two, {0b11011000})).pixels, (Bytes{255, 85, 170, 0}));
  // Two grey samples without ExtraSamples are grey and alpha.
  EXPECT_EQ(decoded(make_tiff(strip_page(1, 1, 1, 2, 2), {7, 8})).layout, ChannelLayout::GrayA);
  // RGB with ExtraSamples [0, 2] takes the fifth sample as alpha.
  auto five = strip_page(1, 1, 2, 5, 5);
  // The first extra sample, of kind 0, has no stated meaning and is dropped. The second is of kind
  // 2, alpha that is not premultiplied, so the colours 1, 2, 3 come through undivided.
  five.push_back({338, 3, {0, 2}});
  const Image reordered = decoded(make_tiff(five, {1, 2, 3, 4, 5}));
  EXPECT_EQ(reordered.layout, ChannelLayout::Rgba);
  EXPECT_EQ(reordered.pixels, (Bytes{1, 2, 3, 5}));
  // A palette index equal to the map's size stays black; 4-bit maps need 48 values.
  std::vector<std::uint64_t> map(48);
  // A ColorMap holds all the reds, then the greens, then the blues, 16 of each for 4 bits. Entry k
  // is 0x1200 + k * 0x100 in all three, and its high byte is what reaches 8 bits. The byte 0x1f is
  // index 1, giving 0x13, then index 15, giving 0x21.
  for (int k = 0; k < 16; ++k) map[k] = map[16 + k] = map[32 + k] = 0x1200 + k * 0x100;
  auto pal = strip_page(2, 1, 3, 1, 1, 4);
  pal.push_back({320, 3, map});
  EXPECT_EQ(decoded(make_tiff(pal, {0x1f})).pixels, (Bytes{0x13, 0x13, 0x13, 0x21, 0x21, 0x21}));
  // 47 values are one short of 3 * 16, so the whole map is refused even though both indices in use
  // could be looked up for red and green.
  map.pop_back();
  pal.back() = {320, 3, map};
  EXPECT_EQ(error_of(make_tiff(pal, {0x1f})), "Tiff: malformed data: palette image without a valid ColorMap");
}

TEST(TiffDecoder, LabEncodings) {
  Bytes u8 = {50, 0x80, 0x00};
  // The 8-bit forms differ in the top bit alone: signed around 0 or centred on 128. Flipping it
  // turns 0x80 into 0x00 and 0x00 into 0x80. The first sample of each group of 3 is L and stays as
  // it is.
  convert_ab(u8, 3, SampleType::U8, true, false);
  EXPECT_EQ(u8, (Bytes{50, 0x00, 0x80}));
  std::uint16_t v[3] = {100, 32768, 0};
  Bytes u16(6);
  std::memcpy(u16.data(), v, 6);
  convert_ab(u16, 3, SampleType::U16, false, false);  // ICCLab 32768 is a* 0
  std::memcpy(v, u16.data(), 6);
  // At 16 bits the two centres differ by more than a bit: 32768 is scaled by 257/256 to 32896,
  // which is 128 * 257, the 8-bit centre widened to 16 bits.
  EXPECT_EQ(v[1], 32896);
  convert_ab(u16, 3, SampleType::U16, true, true);  // back out as CIELab: 0
  std::memcpy(v, u16.data(), 6);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[0], 100);
}

TEST(TiffDecoder, TruncationAndPages) {
  Bytes cut = make_tiff(strip_page(2, 2, 1, 1, 4), {1, 2, 3, 4});
  auto entries = strip_page(2, 2, 1, 1, 2);
  // The entries are changed by position, so these indices depend on the order in strip_page: 5 is
  // StripOffsets, 7 RowsPerStrip, 8 StripByteCounts. The page becomes two strips of one row, the
  // second at 100000, past the end of the file.
  entries[7] = {278, 4, {1}};
  entries[5] = {273, 4, {8, 100000}};
  entries[8] = {279, 4, {2, 2}};
  const Image half = decoded(make_tiff(entries, {1, 2, 3, 4}));
  // The row that could be read is kept and the lost one stays zero. Losing a strip is a warning,
  // unlike the page above whose every strip was lost, which is refused.
  EXPECT_EQ(half.pixels, (Bytes{1, 2, 0, 0}));
  ASSERT_EQ(half.warnings.size(), 1u);
  EXPECT_EQ(half.warnings[0].message(), "TIFF data ends early (the file is truncated or damaged); part of the image is missing");

  const Bytes multi = read_file(sample_path("tiff/multipage.tiff"));
  // Page numbers count from 0, so this is the second page. The warning about the other pages is
  // given even when a page was asked for by number.
  auto second = decode_page(multi, 1, {});
  ASSERT_TRUE(second);
  ASSERT_EQ(second->warnings.size(), 1u);
  EXPECT_EQ(second->warnings[0].message(), "only the first of 3 pages was imported");
}

TEST(TiffDecoder, SampleRefusalsAndDamage) {
  const std::pair<const char*, const char*> cases[] = {
      {"bad_corrupt1.tif", "Tiff: malformed data: tag 273 points past the end of the file"},
      {"bad_seek_too_large.tif", "Tiff: malformed data: the first image directory is missing or cut off"},
      {"bad_libtiff_segfault.tif", "Tiff: 65535 samples per pixel"},
      {"seq-1c-i16.tiff", "Tiff: signed integer samples"},
      {"depth/flower-rgb-contig-10.tif", "Tiff: 10-bit samples (sample format 1)"},
      {"libtiffpic/quad-jpeg.tif", "Tiff: colour type YCbCr(8)"},
      {"libtiffpic/quad-tile.tif", "Tiff: malformed data: 12 strips or tiles expected, the tables list (None, None)"},
  };
  // The whole text is compared, so these samples pin which check speaks first for a file as well
  // as the fact that it is refused.
  for (auto [file, message] : cases) EXPECT_EQ(error_of(read_file(sample_path(std::string("tiff/") + file))), message) << file;
  auto past = decode_page(read_file(sample_path("tiff/bad_strip_offset_past_eof.tif")), std::nullopt, {});
  ASSERT_TRUE(past);
  ASSERT_EQ(past->warnings.size(), 1u);
  // Compared as a value rather than by its text, so the kind of warning and the format it names
  // are both fixed.
  EXPECT_EQ(past->warnings[0], DecodeWarning(DecodeWarning::Truncated{Format::Tiff}));
}

TEST(TiffDecoder, LibtiffWarningsComeOncePerFile) {
  // A private tag libtiff does not know, on a page read in several strips, each band by a decoder
  // of its own.
  const std::uint32_t w = 16, h = 64;
  Bytes data(std::size_t{w} * h, 0x80);
  auto entries = strip_page(w, h, 1, 1, data.size());
  std::vector<std::uint64_t> offsets, counts;
  // Strips of 4 rows and 64 bytes: 16 of them, at offsets 8, 72, 136 and so on. Several strips are
  // needed here, since the page must be divisible into bands for a repeated warning to show.
  for (std::uint32_t y = 0; y < h; y += 4) offsets.push_back(8 + y * w), counts.push_back(4 * w);
  entries[5] = {273, 4, offsets};
  entries[7] = {278, 4, {4}};
  entries[8] = {279, 4, counts};
  // 65000 is above every other tag of the page, so adding it at the end keeps the entries in
  // ascending order.
  entries.push_back({65000, 3, {7}});
  const Bytes file = make_tiff(entries, data);
  auto image = codecs::decode(file);
  ASSERT_TRUE(image) << image.error().message();
  const DecodeWarning unknown = DecodeWarning::Decoder{Format::Tiff, "unknown field with tag 65000 (0xfde8) encountered"};
  // Comparing the whole list, not searching it, is what proves that the warning came once.
  EXPECT_EQ(image->warnings, std::vector<DecodeWarning>{unknown});
  expect_bands_alike(file, Format::Tiff, *image);
}

TEST(TiffDecoder, PhotoshopTagsAreOursAlone) {
  // A WhiteIsZero page (its photometric patched for the library) whose Photoshop layer data is
  // larger than the library may allocate, and a private tag after the Photoshop tags: the library
  // is shown the page without them, so it neither holds the layer data nor warns that it could
  // not, and still reads every other entry.
  const std::uint32_t w = 16, h = 8;
  Bytes data(std::size_t{w} * h);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3);
  auto entries = strip_page(w, h, 0, 1, data.size());
  entries.push_back({34377, 1, std::vector<std::uint64_t>(12, 0)});
  // 256 KiB of layer data against the 64 KiB allocation limit set below, while the pixels take
  // just 128 bytes. Anything that hands this entry to the library would therefore show up as an
  // extra warning in the list compared.
  entries.push_back({37724, 7, std::vector<std::uint64_t>(256 << 10, 0x41)});
  entries.push_back({65000, 3, {7}});
  const Bytes file = make_tiff(entries, data);
  DecodeOptions options;
  options.limits.max_alloc = 64 << 10;
  const DecodeWarning unknown = DecodeWarning::Decoder{Format::Tiff, "unknown field with tag 65000 (0xfde8) encountered"};
  auto image = decode_page(file, std::nullopt, options);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->warnings, std::vector<DecodeWarning>{unknown});
  // WhiteIsZero is inverted on the way in, so a stored 3 must come out as 252. This also shows
  // that the pixels are right after the page was patched.
  for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(image->pixels[i], 255 - data[i]) << i;
  ASSERT_TRUE(image->metadata.image_source_data);
  // The layer data arrives whole although it is four times max_alloc: that limit does not stop the
  // codec's own reading of the tag.
  EXPECT_EQ(image->metadata.image_source_data->size(), std::size_t{256} << 10);
  // The same page with its numbers big-endian, and written by us as BigTIFF.
  const Bytes big_endian = make_tiff(entries, data, 0, nullptr, true);
  EncodeOptions bigtiff;
  bigtiff.tiff_bigtiff = true;
  const Bytes big = *codecs::encode(*image, Format::Tiff, bigtiff);
  for (const Bytes* other : {&big_endian, &big}) {
    auto again = decode_page(*other, std::nullopt, options);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->pixels, image->pixels);
    EXPECT_EQ(again->metadata.image_source_data, image->metadata.image_source_data);
    // The rewritten file does not carry private tag 65000, so nothing is left to warn about, while
    // the big-endian copy has the same entries and must give the same warning.
    EXPECT_EQ(again->warnings, other == &big ? std::vector<DecodeWarning>{} : image->warnings);
  }

  // The page known without its pixels: decode_page's header and warnings, the layer data left
  // where it lies.
  for (const Bytes& f : {file, read_file(sample_path("tiff/layered/photoshop-adobe-deflate.tif"))}) {
    auto whole = decode_page(f, std::nullopt, DecodeOptions{});
    ASSERT_TRUE(whole) << whole.error().message();
    auto head = page_header(f, std::nullopt, DecodeOptions{});
    ASSERT_TRUE(head) << head.error().message();
    ImageHeader want = ImageHeader::of(*whole);
    const auto layers = layer_data(f, std::nullopt);
    ASSERT_TRUE(layers);
    EXPECT_TRUE(std::ranges::equal(*layers, *want.metadata.image_source_data));
    // The pointer checks prove that the span lies inside the file's own bytes and is no copy, so
    // it can be used no longer than the file's buffer lives. The first comparison is strict
    // because a header always comes before the data.
    EXPECT_TRUE(layers->data() > f.data() && layers->data() + layers->size() <= f.data() + f.size());
    // page_header leaves the layer data out of the metadata. It is removed from the expected side
    // as well, after the comparison above has used it, so that everything else can be compared in
    // one go.
    want.metadata.image_source_data.reset();
    EXPECT_EQ(head->header.metadata, want.metadata);
    EXPECT_EQ(head->header.icc_profile, want.icc_profile);
    EXPECT_EQ(std::tie(head->header.width, head->header.height, head->header.layout, head->header.sample),
              std::tie(want.width, want.height, want.layout, want.sample));
    EXPECT_EQ(head->warnings, whole->warnings);
  }
  EXPECT_FALSE(layer_data(make_tiff(strip_page(w, h, 1, 1, data.size()), data), std::nullopt));
}

TEST(TiffDecoder, PlainStripsAreOfferedInPlace) {
  // Rows the file stores as decoded are offered where they lie; any change the decoder makes on the
  // way (a compressor, inverted grey, bit order, premultiplied alpha, strips out of order or cut
  // short) has them made. Either way the rows are the whole decode's.
  const auto with = [](std::vector<TiffEntry> entries, const TiffEntry& changed) {
    const auto at = std::ranges::find(entries, changed.tag, &TiffEntry::tag);
    if (at != entries.end()) *at = changed;
    else entries.push_back(changed);
    std::ranges::sort(entries, {}, &TiffEntry::tag);
    return entries;
  };
  Bytes rgb(5 * 4 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const auto rgb_page = strip_page(5, 4, 2, 3, rgb.size());
  // Two rows a strip: the strips one after the other, or the second one first.
  const auto two_strips = [&](std::uint64_t first, std::uint64_t second) {
    // A row is 5 * 3 = 15 bytes, so two rows fill 30, and the strips start at 8 and at 8 + 30 =
    // 38. All three tables have to change together to stay consistent with each other.
    return with(with(with(rgb_page, {273, 4, {first, second}}), {278, 4, {2}}), {279, 4, {30, 30}});
  };
  Bytes swapped(rgb.begin() + 30, rgb.end());
  // The file holds rows 2 and 3 first, and offsets of 38 then 8 put them back in order. The
  // decoded pixels are the same as before, but no single stretch of the file holds them in that
  // order.
  swapped.insert(swapped.end(), rgb.begin(), rgb.begin() + 30);
  Bytes rgba16(3 * 2 * 4 * 2);
  for (std::size_t i = 0; i < rgba16.size(); ++i) rgba16[i] = static_cast<std::uint8_t>(i * 13 + 1);
  const auto rgba16_page = strip_page(3, 2, 2, 4, rgba16.size(), 16);
  Bytes photo(301 * 77 * 3);
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<std::uint8_t>((i * i) >> 7);
  const Image image = *Image::from_raw(301, 77, ChannelLayout::Rgb, SampleType::U8, photo);
  EncodeOptions lzw;
  lzw.tiff_compression = 1;
  // in_place says whether the rows can be offered from the file itself. The two strip lengths mark
  // the boundary for 60 bytes of rows: a count of 61 still covers them all, while 59 leaves the
  // last byte out, and the rows have to be made.
  const struct {
    const char* name;
    Bytes file;
    bool in_place;
  } cases[] = {
      {"one strip", make_tiff(rgb_page, rgb), true},
      {"strips in order", make_tiff(two_strips(8, 38), rgb), true},
      {"strips out of order", make_tiff(two_strips(38, 8), swapped), false},
      {"strip longer than its rows", make_tiff(with(rgb_page, {279, 4, {rgb.size() + 1}}), rgb), true},
      {"strip cut short", make_tiff(with(rgb_page, {279, 4, {rgb.size() - 1}}), rgb), false},
      {"white is zero", make_tiff(strip_page(5, 4, 0, 1, 20), Bytes(rgb.begin(), rgb.begin() + 20)), false},
      {"bits in reverse order", make_tiff(with(rgb_page, {266, 3, {2}}), rgb), false},
      {"16-bit with alpha", make_tiff(with(rgba16_page, {338, 3, {2}}), rgba16), true},
      {"premultiplied alpha", make_tiff(with(rgba16_page, {338, 3, {1}}), rgba16), false},
      {"our own writer's", *codecs::encode(image, Format::Tiff, EncodeOptions{}), true},
      {"LZW", *codecs::encode(image, Format::Tiff, lzw), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = codecs::decode_as_with(Format::Tiff, c.file, DecodeOptions{});
    ASSERT_TRUE(whole) << whole.error().message();
    auto bands = codecs::open_bands(Format::Tiff, c.file, DecodeOptions{});
    ASSERT_TRUE(bands);
    const std::span<const std::uint8_t> in_place = bands->rows_in_place();
    // An empty span is how the reader says that the rows are not available in place. It is no
    // error, and the bands are still read and compared below in both cases.
    EXPECT_EQ(in_place.empty(), !c.in_place);
    if (!in_place.empty()) {
      EXPECT_TRUE(std::ranges::equal(in_place, whole->pixels));
      // Equal contents could come from a copy, so the span's two ends are also checked against the
      // bounds of the file's buffer.
      EXPECT_TRUE(in_place.data() >= c.file.data() && in_place.data() + in_place.size() <= c.file.data() + c.file.size());
    }
    expect_bands_alike(c.file, Format::Tiff, *whole);
  }
}

TEST(TiffMetadata, FromSamples) {
  const Bytes layered = read_file(sample_path("tiff/layered/photoshop-adobe-deflate.tif"));
  auto img = decode_page(layered, std::nullopt, {});
  ASSERT_TRUE(img);
  EXPECT_TRUE(img->icc_profile);
  EXPECT_TRUE(img->metadata.image_resources);
  EXPECT_TRUE(img->metadata.image_source_data);
  EXPECT_TRUE(img->metadata.xmp);
  ASSERT_TRUE(img->metadata.exif);
  // The EXIF block is a small TIFF of its own and starts with its byte order mark, here
  // little-endian.
  EXPECT_EQ(std::string(img->metadata.exif->begin(), img->metadata.exif->begin() + 2), "II");
  const PhotoshopTags tags = photoshop_tags(layered);
  ASSERT_TRUE(tags.layer_data);
  // The second member is the length of the layer data, which must agree with the bytes that the
  // full decode brought out.
  EXPECT_EQ(tags.layer_data->second, img->metadata.image_source_data->size());

  auto gps = decode_page(read_file(sample_path("tiff/gps.tif")), std::nullopt, {});
  ASSERT_TRUE(gps && gps->metadata.exif);
  auto dirs = tiff_exif::read(*gps->metadata.exif);
  ASSERT_TRUE(dirs);
  EXPECT_FALSE(dirs->gps.empty());
}

TEST(TiffMetadata, TextResolutionAndOrientation) {
  auto e = strip_page(1, 1, 1, 1, 1);
  e.push_back({274, 3, {6}});
  // The text is padded with three NULs. They end it and are not part of it, so "Scan 1" is
  // expected without them.
  e.push_back({270, 2, {'S', 'c', 'a', 'n', ' ', '1', 0, 0, 0}});
  e.push_back({271, 2, {'A', 0}});
  e.push_back({282, 5, {300, 1}});
  e.push_back({283, 5, {300, 1}});
  // Unit 3 is the centimetre, while the metadata holds pixels per inch: 300 * 2.54 = 762.
  e.push_back({296, 3, {3}});
  // 0xff and 0xfe cannot occur in UTF-8, so this Artist is left out and two texts remain,
  // Description and Make, in tag order.
  e.push_back({315, 2, {0xff, 0xfe, 0}});
  std::sort(e.begin(), e.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
  const Bytes f = make_tiff(e, {5});
  const Image img = decoded(f);
  ASSERT_EQ(img.metadata.text.size(), 2u);
  EXPECT_EQ(img.metadata.text[0], (std::pair<std::string, std::string>("Description", "Scan 1")));
  EXPECT_EQ(img.metadata.text[1].first, "Make");
  ASSERT_TRUE(img.metadata.resolution);
  EXPECT_FLOAT_EQ(img.metadata.resolution->first, 762.0f);
  EXPECT_EQ(orientation(f, std::nullopt), 6);
  // The orientation reader has no failure to report: a page that does not exist, and bytes that
  // are no TIFF at all, both give 1, the upright orientation.
  EXPECT_EQ(orientation(f, 3), 1);
  EXPECT_EQ(orientation(Bytes{1, 2, 3}, std::nullopt), 1);
}

TEST(TiffExif, BlocksAndByteOrder) {
  tiff_exif::ExifDirs d;
  // Each entry is tag, type, count and the value's bytes, least significant first, so {1, 0} is
  // the SHORT 1.
  d.ifd0 = {{271, 3, 1, {1, 0}}, {272, 3, 1, {2, 0}}};
  d.exif = {{33434, 3, 1, {3, 0}}, {33437, 7, 5, {1, 2, 3, 4, 5}}, {37500, 7, 3, {9, 9, 9}}};
  auto block = tiff_exif::block(d);
  ASSERT_TRUE(block);
  // The EXIF directory sits right after the first one: 8 + 2 + 36 + 4 = 50.
  auto back = tiff_exif::read(*block);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->exif.size(), 3u);
  // The block's first directory has three entries on disk, the third being the pointer to the EXIF
  // directory. Reading follows that pointer and does not list it, so the two given entries come
  // back.
  EXPECT_EQ(back->ifd0.size(), 2u);
  File f;
  f.data = *block;
  // The File is set up by hand here to see the raw entries, including pointer 34665, which
  // tiff_exif::read keeps to itself.
  f.first_ifd = 8;
  auto first = f.ifd(8);
  ASSERT_TRUE(first);
  EXPECT_EQ(f.uint(*find_tag(first->entries, 34665), 0), std::optional<std::uint64_t>(50));
  // The 5-byte value is padded to even; the 3-byte one sits inline.
  EXPECT_EQ(block->size() % 2, 0u);
  d.exif.clear();
  // Without EXIF entries no block is made, even though the first directory still has two entries
  // to offer.
  EXPECT_FALSE(tiff_exif::block(d));

  // The last argument tells whether the bytes are already little-endian. The unit that gets
  // reversed follows from the type: 2 bytes for a SHORT, 4 for each half of a RATIONAL, whose
  // numerator stays first, and none for the opaque type 7.
  EXPECT_EQ(tiff_exif::reorder(3, Bytes{1, 2, 3, 4}, false), (Bytes{2, 1, 4, 3}));
  EXPECT_EQ(tiff_exif::reorder(5, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, false), (Bytes{4, 3, 2, 1, 8, 7, 6, 5}));
  EXPECT_EQ(tiff_exif::reorder(7, Bytes{1, 2, 3}, false), (Bytes{1, 2, 3}));
  EXPECT_EQ(tiff_exif::reorder(3, Bytes{1, 2}, true), (Bytes{1, 2}));
}

// ---- the writer -----------------------------------------------------------------------------------

Image test_image(std::uint32_t w, std::uint32_t h, ChannelLayout layout, SampleType sample) {
  const std::size_t n = std::size_t{w} * h * channels(layout);
  std::vector<float> v(n);
  // Repeatable samples from 0 to 1 in steps of 0.01. Adding k / 7 keeps the pattern from simply
  // repeating every 101 samples, so rows or channels put in the wrong place are likely to show.
  for (std::size_t k = 0; k < n; ++k) v[k] = static_cast<float>((k * 37 + k / 7) % 101) / 100.0f;
  return *Image::from_normalized(w, h, layout, sample, v);
}

// A written file kept beside its parsed first directory. Tests read values through uint, or take
// an entry's value_offset as an index into bytes to see what was really stored.
struct Written {
  Bytes bytes;
  File file;
  Ifd ifd;
  // A tag that is absent and a value index past its count both give nothing, so a test can check
  // for absence with the same call. k is the index of the value within the tag, which matters for
  // tags with one value per sample.
  std::optional<std::uint64_t> uint(std::uint16_t tag, std::uint64_t k = 0) const {
    const Entry* e = find_tag(ifd.entries, tag);
    return e ? file.uint(*e, k) : std::nullopt;
  }
};

Written write(const Image& img, SampleType sample, ChannelLayout layout, EncodeOptions o = {}) {
  Written w;
  auto bytes = encode(img, sample, layout, o);
  EXPECT_TRUE(bytes) << bytes.error().message();
  w.bytes = std::move(*bytes);
  w.file = *File::parse(w.bytes);
  w.ifd = *w.file.ifd(w.file.first_ifd);
  return w;
}

TEST(TiffWriter, Descriptors) {
  struct Case {
    ChannelLayout layout;
    SampleType sample;
    std::uint64_t photometric, spp, bits, format;
    bool extra;
  };
  const Case cases[] = {
      {ChannelLayout::Gray, SampleType::U16, 1, 1, 16, 1, false},
      {ChannelLayout::GrayA, SampleType::F32, 1, 2, 32, 3, true},
      {ChannelLayout::Rgba, SampleType::U8, 2, 4, 8, 1, true},
      {ChannelLayout::CmykA, SampleType::U16, 5, 5, 16, 1, true},
      {ChannelLayout::Lab, SampleType::F32, 8, 3, 16, 1, false},
  };
  for (const Case& c : cases) {
    const Written w = write(test_image(3, 2, c.layout, c.sample), c.sample, c.layout);
    EXPECT_EQ(w.uint(262), c.photometric);
    EXPECT_EQ(w.uint(277), c.spp);
    // Asking for the last sample's value proves that BitsPerSample and SampleFormat list one value
    // per sample, alpha included. Float Lab is the case where the depth changes: it is stored as
    // 16-bit integers, format 1.
    EXPECT_EQ(w.uint(258, c.spp - 1), c.bits);
    EXPECT_EQ(w.uint(339, c.spp - 1), c.format);
    EXPECT_EQ(w.uint(338).has_value(), c.extra);
  }
  Bytes started = {'I', 'I', 42, 0, 0, 0, 0, 0};
  // Goes to write_image directly, because F16 is a sample type the writer has no form for. Its
  // error is a plain string without the codec's prefix.
  auto f16 = write_image(started, false, Compression::None, 1, test_image(2, 2, ChannelLayout::Rgb, SampleType::F16),
                         TagSet{});
  ASSERT_FALSE(f16);
  EXPECT_EQ(f16.error(), "unsupported Rgb F16");
}

TEST(TiffWriter, TagsAndStrips) {
  Image lab = *Image::from_raw(1, 1, ChannelLayout::LabA, SampleType::U8, Bytes{50, 128, 0, 255});
  const Written l = write(lab, SampleType::U8, ChannelLayout::LabA);
  const std::uint64_t strip = *l.uint(273);
  // The strip is stored uncompressed under the default options, so its bytes can be compared as
  // they lie. a* and b* have their top bit flipped, 128 to 0 and 0 to 128, while L and alpha are
  // unchanged.
  EXPECT_EQ(Bytes(l.bytes.begin() + strip, l.bytes.begin() + strip + 4), (Bytes{50, 0, 128, 255}));

  Image img = test_image(100, 4, ChannelLayout::Rgb, SampleType::U8);
  img.metadata.resolution = std::pair(72.0f, 72.0f);
  // Keys are matched without regard to case, so "make" fills the Make tag. The image's own text
  // also goes before the EXIF block's Make, "Exf": the file must say "Acme".
  img.metadata.text = {{"make", "Acme"}, {"Make ", "x"}, {"Artist", "Zoë"}, {"Artist", ""}};
  // A camera's Copyright of spaces and NULs (photographer and editor both blank) says nothing.
  img.metadata.exif = *tiff_exif::block(
      {{{271, 2, 4, {'E', 'x', 'f', 0}}, {272, 2, 2, {'M', 0}}, {33432, 2, 6, {' ', ' ', 0, ' ', 0, 0}}},
       {{33434, 3, 1, {1, 0}}},
       {},
       true});
  Written w = write(img, SampleType::U8, ChannelLayout::Rgb);
  // A row is 300 bytes, so 3334 rows come to 1,000,200 bytes. The value depends on the width and
  // is not lowered to the image's 4 rows; a reader takes the last strip to end with the image.
  EXPECT_EQ(w.uint(278), 3334u);
  EXPECT_EQ(w.uint(296), 2u);
  EXPECT_EQ(w.file.tag_f64(w.ifd.entries, 282), std::optional<double>(72.0));
  const Entry* make = find_tag(w.ifd.entries, 271);
  ASSERT_TRUE(make);
  // "Acme" and its closing NUL are 5 bytes, too many for the entry itself, and value_offset
  // already points to where they lie.
  EXPECT_EQ(std::string(w.bytes.begin() + make->value_offset, w.bytes.begin() + make->value_offset + 4), std::string("Acme", 4));
  // Neither the Artist that is not ASCII nor the empty one is written: readers warn about an empty
  // text tag, and the blank Copyright of the EXIF block is not carried either.
  EXPECT_FALSE(find_tag(w.ifd.entries, 315));
  EXPECT_FALSE(find_tag(w.ifd.entries, 33432));
  EXPECT_EQ(find_tag(w.ifd.entries, 272)->count, 2u);  // Model from EXIF
  EXPECT_TRUE(w.uint(34665));

  EncodeOptions packbits;
  packbits.tiff_compression = 3;
  // PackBits gets one row per strip, whatever the width.
  EXPECT_EQ(write(img, SampleType::U8, ChannelLayout::Rgb, packbits).uint(278), 1u);

  EncodeOptions bare;
  bare.keep_metadata = false;
  img.icc_profile = Bytes(10, 3);
  const Written b = write(img, SampleType::U8, ChannelLayout::Rgb, bare);
  EXPECT_FALSE(b.uint(271));
  EXPECT_FALSE(b.uint(34665));
  // Unit 1 means no absolute unit: the resolution of 72 is dropped along with the other metadata.
  // The ICC profile is not part of that choice and stays, as it has a switch of its own,
  // embed_icc.
  EXPECT_EQ(b.uint(296), 1u);
  EXPECT_TRUE(find_tag(b.ifd.entries, 34675));
  EncodeOptions no_icc;
  no_icc.embed_icc = false;
  EXPECT_FALSE(find_tag(write(img, SampleType::U8, ChannelLayout::Rgb, no_icc).ifd.entries, 34675));

  EncodeOptions big;
  big.tiff_bigtiff = true;
  const Written bt = write(test_image(1, 1, ChannelLayout::Gray, SampleType::U8), SampleType::U8, ChannelLayout::Gray, big);
  // BigTIFF has magic 43, and the 8 after it is the size of its offsets in bytes.
  EXPECT_EQ(Bytes(bt.bytes.begin(), bt.bytes.begin() + 6), (Bytes{'I', 'I', 43, 0, 8, 0}));
}

// The Predictor tag belongs to the schemes that difference samples (LZW and Deflate); libtiff knows
// it only under those and warns about it under any other.
TEST(TiffWriter, PredictorTagOnlyWithDifferencingSchemes) {
  // Compression 0 is none, 1 LZW, 2 Deflate and 3 PackBits. Where the tag is written, 2 stands for
  // horizontal differencing, used for integer samples, and 1 for no prediction, used for floats.
  // No value means that the tag must be absent.
  struct Case {
    std::uint8_t compression;
    SampleType sample;
    std::optional<std::uint64_t> predictor;
  };
  const Case cases[] = {
      {0, SampleType::U8, std::nullopt}, {0, SampleType::U16, std::nullopt}, {0, SampleType::F32, std::nullopt},
      {1, SampleType::U8, 2},            {1, SampleType::U16, 2},            {1, SampleType::F32, 1},
      {2, SampleType::U8, 2},            {2, SampleType::F32, 1},            {3, SampleType::U8, std::nullopt},
  };
  const bool tiffinfo = base::testing::need_peer("tiffinfo");
  for (const Case& c : cases) {
    EncodeOptions o;
    o.tiff_compression = c.compression;
    const Image img = test_image(6, 3, ChannelLayout::Rgb, c.sample);
    const Written w = write(img, c.sample, ChannelLayout::Rgb, o);
    EXPECT_EQ(w.uint(317), c.predictor) << "c" << int(c.compression) << " " << debug_name(c.sample);
    auto back = decode_page(w.bytes, std::nullopt, {});
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->pixels, img.pixels) << "c" << int(c.compression);
    // The round trip above is checked on every machine; what follows needs tiffinfo and is passed
    // over where it is not installed.
    if (!tiffinfo) continue;
    TempFile file(".tif");
    write_file(file.path, w.bytes);
    // Libtiff's tools print warnings to the error stream, so it is joined to the output for the
    // search below to see them. -D makes tiffinfo read the image data too.
    const auto said = run("(tiffinfo -D '" + file.path.string() + "' 2>&1)");
    ASSERT_TRUE(said) << "c" << int(c.compression);
    const std::string text(said->begin(), said->end());
    EXPECT_EQ(text.find("Warning"), std::string::npos) << "c" << int(c.compression) << "\n" << text;
  }
}

// A classic file's offsets stop at 4 GiB: from an estimate of 4095 MiB (pixels, the blobs beside
// them and 16 bytes a MiB of strip tables) the file is BigTIFF, so that no classic file is begun
// that cannot end. Too big a picture to make: the estimate is asked alone.
TEST(TiffWriter, BigTiffPastTheClassicEstimate) {
  const std::uint8_t one_byte[1] = {0};
  TagSet with_xmp;
  // The estimate counts the size of the packet, not its contents, so one arbitrary byte is enough
  // to cross the bound.
  with_xmp.xmp = std::span<const std::uint8_t>(one_byte);
  struct Case {
    std::uint64_t pixel_bytes;
    const TagSet* tags;
    bool big;
  };
  const TagSet none;
  // 4095 MiB is 4,293,918,720 bytes. These pixel counts touch 4095 MiB-sized pieces, the last one
  // partial, and so add 4095 * 16 = 65,520 for the strip tables: 4,293,853,199 + 65,520 is one
  // byte under the bound.
  const Case cases[] = {
      {4'293'853'199, &none, false},     // an estimate of 4,293,918,719
      {4'293'853'200, &none, true},      // 4,293,918,720: 4095 MiB
      {4'293'853'199, &with_xmp, true},  // the packet's byte tips it
  };
  for (const Case& c : cases) EXPECT_EQ(wants_big(c.pixel_bytes, *c.tags), c.big) << c.pixel_bytes;
}

// Every layout, depth and compression decodes back to the same samples, and libtiff's own tools
// read the files.
TEST(TiffWriter, RoundTrips) {
  const ChannelLayout layouts[] = {ChannelLayout::Gray, ChannelLayout::GrayA, ChannelLayout::Rgb, ChannelLayout::Rgba,
                                   ChannelLayout::Cmyk, ChannelLayout::CmykA};
  const bool tools = base::testing::need_peers({"tiffinfo", "tiffcmp"});
  for (ChannelLayout layout : layouts) {
    for (SampleType sample : {SampleType::U8, SampleType::U16, SampleType::F32}) {
      for (std::uint8_t compression = 0; compression < 4; ++compression) {
        for (bool big : {false, true}) {
          const Image src = test_image(37, 23, layout, sample);
          EncodeOptions o;
          o.tiff_compression = compression;
          o.tiff_bigtiff = big;
          auto file = encode(src, sample, layout, o);
          ASSERT_TRUE(file);
          auto back = decode_page(*file, std::nullopt, {});
          ASSERT_TRUE(back) << back.error().message();
          EXPECT_EQ(back->pixels, src.pixels) << int(layout) << " " << int(sample) << " c" << int(compression);
          // tiffcmp sets a compressed file against the uncompressed one of the same image.
          // Compression 0 is passed over because both files would then be the same, and the limit
          // to 8-bit classic files keeps down the number of tools started.
          if (tools && !big && compression > 0 && sample == SampleType::U8) {
            TempFile a(".tif"), b(".tif");
            write_file(a.path, *file);
            auto plain = encode(src, sample, layout, {});
            write_file(b.path, *plain);
            EXPECT_TRUE(run("tiffinfo -D '" + a.path.string() + "'")) << int(layout) << " c" << int(compression);
            EXPECT_TRUE(run("tiffcmp '" + a.path.string() + "' '" + b.path.string() + "'"))
                << int(layout) << " c" << int(compression);
          }
        }
      }
    }
  }
  // Long strips of noise and runs fill the LZW table many times over, through every code width.
  Bytes noisy(700 * 300 * 3);
  std::uint32_t seed = 1;
  for (std::size_t k = 0; k < noisy.size(); ++k) {
    seed = seed * 1103515245u + 12345u;
    // Blocks of 3000 bytes alternate between noise and runs, whose value changes every 5000 bytes.
    // The generator starts from a fixed seed and wraps at 32 bits, so every run sees the same
    // data; the noise is its top byte, the most random part.
    noisy[k] = (k / 3000) % 2 ? static_cast<std::uint8_t>(seed >> 24) : static_cast<std::uint8_t>(k / 5000);
  }
  const Image wide = *Image::from_raw(700, 300, ChannelLayout::Rgb, SampleType::U8, noisy);
  for (std::uint8_t compression = 1; compression < 4; ++compression) {
    EncodeOptions o;
    o.tiff_compression = compression;
    auto back = decode_page(*encode(wide, SampleType::U8, ChannelLayout::Rgb, o), std::nullopt, {});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels, noisy) << int(compression);
  }
  // Lab keeps its encoding through the file.
  const Image lab = test_image(9, 5, ChannelLayout::Lab, SampleType::U16);
  auto back = decode_page(*encode(lab, SampleType::U16, ChannelLayout::Lab, {}), std::nullopt, {});
  ASSERT_TRUE(back);
  for (std::size_t k = 0; k < lab.pixels.size(); k += 2) {
    std::uint16_t a, b;
    std::memcpy(&a, &lab.pixels[k], 2);
    std::memcpy(&b, &back->pixels[k], 2);
    // The samples are rescaled between the two Lab encodings on the way out and again on the way
    // in, and each step rounds, so a difference of 1 in 65535 is allowed.
    EXPECT_LE(std::abs(int(a) - int(b)), 1);
  }
}

}  // namespace
}  // namespace ostrel::codecs::tiff

namespace ostrel::codecs {
namespace {

// Through the hub's front door: the page's Orientation turns the pixels upright.
TEST(TiffThroughTheHub, OrientationAndSave) {
  auto e = testing::strip_page(2, 1, 1, 1, 2);
  // Orientation 6 asks for a quarter turn clockwise, so the stored 2x1 page becomes 1 wide and 2
  // high.
  e.push_back({274, 3, {6}});
  std::sort(e.begin(), e.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
  auto img = decode(testing::make_tiff(e, {10, 20}));
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->width, 1u);
  EXPECT_EQ(img->height, 2u);
  DecodeOptions keep;
  // With keep_orientation the pixels stay as stored, and the width is 2 again.
  keep.keep_orientation = true;
  EXPECT_EQ(decode_with(testing::make_tiff(e, {10, 20}), keep)->width, 2u);
  auto file = encode(*img, Format::Tiff, {});
  ASSERT_TRUE(file);
  // The image saved is already upright. Getting the same pixels back shows that the turn is not
  // applied a second time when the saved file is opened.
  EXPECT_EQ(decode(*file)->pixels, img->pixels);
}

}  // namespace
}  // namespace ostrel::codecs

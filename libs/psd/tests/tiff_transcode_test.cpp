/*
 * Checks the conversion of tagged blocks and image resources between little-endian and big-endian
 * layouts. Most inputs are built as twins, the same fields in both orders, and each half must
 * convert exactly into the other. Other tests feed layouts that are unknown, cut short or over a
 * limit, and pin down whether the bytes are kept, dropped or refused, and with which warning. The
 * input begins at the first signature, so the magic of a real TIFF tag has to be cut off first.
 */
#include "ostrel/psd/tiff_transcode.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "tiff_fixtures.hpp"

namespace ostrel::psd::tiff::transcode {
namespace {

using psd::testing::Twin;

// The two flags give the byte order of the input and of the output, true meaning little-endian.
// Some tests below pass false twice, which converts nothing but still checks the layouts.
Result<Transcoded> to_be(const Bytes& le, bool psb = false) { return transcode_blocks(le, psb, true, false); }
Result<Transcoded> to_le(const Bytes& be, bool psb = false) { return transcode_blocks(be, psb, false, true); }

// Both directions convert the twin exactly, without a warning.
void expect_converts(const Twin& t, const std::string& what, bool psb = false) {
  auto be = to_be(t.le, psb);
  ASSERT_TRUE(be) << what << ": " << be.error().message();
  EXPECT_EQ(be->bytes, t.be) << what;
  EXPECT_TRUE(be->warnings.empty()) << what << ": " << (be->warnings.empty() ? "" : be->warnings[0]);
  auto le = to_le(t.be, psb);
  ASSERT_TRUE(le) << what << ": " << le.error().message();
  EXPECT_EQ(le->bytes, t.le) << what;
  EXPECT_TRUE(le->warnings.empty()) << what;
}

Twin vdesc_twin() {
  // Version 16, a descriptor of class 'null' with an integer, a reference with an identifier and a
  // name item, and a list of a double.
  Twin t;
  // A zero length before a class or item id means that a four-character code follows, and such a
  // code is reversed in little-endian.
  t.u32(16).ustr(u"").u32(0).key("null").u32(3);
  // The four bytes of the number differ, so a missing or partial swap shows.
  t.u32(0).key("Intg").key("long").u32(0x01020304);
  t.u32(0).key("null").key("obj ").u32(2);
  t.key("Idnt").u32(5);
  t.key("name").ustr(u"L").u32(0).key("Lyr ").ustr(u"x");
  // This id has a length of 4 and is thus a string, not a code. It is written with raw() because
  // its characters keep their order in both layouts. The double is 1.0.
  t.u32(4).raw({'l', 'i', 's', 't'}).key("VlLs").u32(1).key("doub").u64(0x3FF0000000000000ull);
  return t;
}

TEST(PsdTranscode, RealLayeredTiffsConvertAndComeBack) {
  const char* files[] = {"photoshop-adobe-deflate.tif", "photoshop-predictor3-gray-f32.tif",
                         "photoshop-predictor3-rgb-f32.tif"};
  for (const char* name : files) {
    const Bytes file = ostrel::sample_files::read_sample(std::string("tiff/layered/") + name);
    auto tag = psd::testing::tiff_tag(file, 37724);
    ASSERT_TRUE(tag) << name;
    // Drops the 36 bytes of magic, text and NUL, so that the walk starts on a block signature.
    const Bytes le(tag->begin() + 36, tag->end());
    auto be = to_be(le);
    ASSERT_TRUE(be) << name << ": " << be.error().message();
    EXPECT_TRUE(be->warnings.empty()) << name;
    // The fifth byte is the first of the key. In little-endian it would be the key's last
    // character, so an L here shows that the key was turned too.
    EXPECT_EQ(Bytes(be->bytes.begin(), be->bytes.begin() + 5), (Bytes{'8', 'B', 'I', 'M', 'L'})) << name;
    auto back = to_le(be->bytes);
    ASSERT_TRUE(back) << name;
    EXPECT_EQ(back->bytes, le) << name;
  }
}

TEST(PsdTranscode, BlockWalkKeepsDropsAndStops) {
  // Little-endian input that starts with a big-endian signature, and short input, stay as they are.
  const Bytes be_first = Twin().block("lyid", Twin().u32(1)).be;
  auto same = to_be(be_first);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->bytes, be_first);
  EXPECT_TRUE(same->warnings.empty());
  EXPECT_EQ(to_be(Bytes{'M', 'I', 'B', '8', 1, 2})->bytes, (Bytes{'M', 'I', 'B', '8', 1, 2}));

  // An unknown key that is no descriptor: kept as a foreign-order block when read, restored exactly
  // when written back, dropped when a big-endian block has to become little-endian.
  const Bytes body = {1, 2, 3, 4, 5, 6};
  const Twin unknown = Twin().block("abcd", Twin().raw(body));
  auto kept = to_be(unknown.le);
  ASSERT_TRUE(kept);
  // Only the key and the length are put in big-endian order. The signature stays MIB8, which marks
  // the body as still little-endian and lets the way back restore the block exactly.
  Bytes want = {'M', 'I', 'B', '8', 'a', 'b', 'c', 'd', 0, 0, 0, 6};
  want.insert(want.end(), body.begin(), body.end());
  EXPECT_EQ(kept->bytes, want);
  EXPECT_TRUE(kept->warnings.empty());
  EXPECT_EQ(to_le(kept->bytes)->bytes, unknown.le);
  // The other direction has no such mark to fall back on, so the block is left out and the warning
  // is the only trace of it.
  auto dropped = to_le(unknown.be);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->bytes.empty());
  ASSERT_EQ(dropped->warnings.size(), 1u);
  EXPECT_EQ(dropped->warnings[0],
            "abcd block (6 bytes) dropped: its layout is unknown and cannot be converted to the file's byte order");

  // Padding the length does not count stays behind its block.
  Twin gaps;
  // Each block has 4 bytes of data and then one zero that its length does not count. The zero must
  // come out in the same place, not be taken for the start of the next signature.
  gaps.block("lyid", Twin().u32(7)).zeros(1).block("lyid", Twin().u32(8)).zeros(1);
  expect_converts(gaps, "gaps");

  // A layout that fails: kept as stored with a warning when reading, fatal with equal orders.
  const Twin phfl = Twin().block("phfl", Twin().u16(4).zeros(10));
  auto bad = to_be(phfl.le);
  ASSERT_TRUE(bad);
  ASSERT_EQ(bad->warnings.size(), 1u);
  EXPECT_EQ(bad->warnings[0], "phfl block (12 bytes) kept as stored, in little-endian layout: "
                              "unsupported: photo filter version 4");
  EXPECT_EQ(Bytes(bad->bytes.begin(), bad->bytes.begin() + 8), (Bytes{'M', 'I', 'B', '8', 'p', 'h', 'f', 'l'}));
  auto bad_le = to_le(phfl.be);
  ASSERT_TRUE(bad_le);
  EXPECT_TRUE(bad_le->bytes.empty());
  EXPECT_EQ(bad_le->warnings[0], "phfl block (12 bytes) dropped: unsupported: photo filter version 4");
  // With equal orders the failure is returned as an error instead of a warning, so this call
  // serves as a strict check of a layout.
  auto equal = transcode_blocks(phfl.be, false, false, false);
  ASSERT_FALSE(equal);
  EXPECT_EQ(equal.error().message(), "invalid data: phfl block: unsupported: photo filter version 4");

  // A block cut short fails the whole conversion.
  Bytes cut = Twin().block("lyid", Twin().u32(1)).le;
  // Byte 8 is the low byte of the little-endian length, raised from 4 to 9. The body starts at
  // offset 12 and has 4 bytes, so 5 are lacking.
  cut[8] = 9;
  EXPECT_EQ(to_be(cut).error(), PsdError::unexpected_end(12, 5));
}

TEST(PsdTranscode, DescriptorShapedBodiesOfUnknownKeys) {
  // The key zzzz has no known layout, so the converter has to recognise the descriptor from the
  // body itself, at its start or behind a leading number.
  const Twin desc = vdesc_twin();
  expect_converts(Twin().block("zzzz", desc), "bare descriptor");
  expect_converts(Twin().block("zzzz", Twin().u32(77).add(desc)), "descriptor after one number");
  expect_converts(Twin().block("zzzz", Twin().add(desc).zeros(2)), "descriptor and zero padding");

  // A non-zero byte after the descriptor: not a descriptor body, kept as stored.
  const Twin tail = Twin().block("zzzz", Twin().add(desc).u8(1));
  // Past the 12 bytes of header, the body must be byte for byte what was stored: a descriptor that
  // does not account for the whole body must not be half converted.
  auto kept = to_be(tail.le);
  ASSERT_TRUE(kept);
  EXPECT_EQ(Bytes(kept->bytes.begin() + 12, kept->bytes.end()), Bytes(tail.le.begin() + 12, tail.le.end()));

  // Every kind of value, written by the descriptor codec, survives a trip through little-endian.
  descriptor::Descriptor d{descriptor::UnicodeString::new_nul("n"), descriptor::Id::make("null"), {}};
  namespace val = descriptor::val;
  d = std::move(d)
          .with("UntF", val::UnitFloat{code("#Pxl"), 3.5})
          .with("UnFl", val::UnitFloats{code("#Ang"), {1.0, -2.0}})
          .with("enum", val::Enumerated{descriptor::Id::make("BlnM"), descriptor::Id::make("Nrml")})
          .with("comp", val::LargeInteger{-5})
          .with("bool", val::Boolean{true})
          .with("type", val::Type{descriptor::Class{descriptor::UnicodeString::new_nul("c"), descriptor::Id::make("Lyr ")}})
          .with("tdta", val::RawData{Bytes{9, 8, 7}})
          .with("ObAr", val::ObjectArray{2, descriptor::Descriptor{{}, descriptor::Id::make("x"), {}}});
  // The block is put together by hand as signature, key and length, because the descriptor codec
  // yields big-endian bytes only and there is no twin to compare with.
  Bytes block = {'8', 'B', 'I', 'M', 'z', 'z', 'z', 'z'};
  const Bytes vd = descriptor::VersionedDescriptor{16, d}.to_bytes();
  put_u32(block, static_cast<std::uint32_t>(vd.size()));
  block.insert(block.end(), vd.begin(), vd.end());
  auto le = to_le(block);
  ASSERT_TRUE(le);
  EXPECT_TRUE(le->warnings.empty());
  // Without this check a converter that copied its input would pass the round trip below.
  EXPECT_NE(le->bytes, block);
  EXPECT_EQ(to_be(le->bytes)->bytes, block);
}

// One layer record with the given channels, mask data, name length and nested blocks.
Twin record(std::int32_t top, std::int32_t bottom, const std::vector<std::pair<std::int16_t, std::uint64_t>>& channels,
            const Twin& mask, const Twin& nested, bool psb = false, std::string_view sig = "8BIM") {
  // The rectangle is top, left, bottom, right, so the layer is 4 samples wide and bottom - top
  // rows high. That height decides how many row lengths an RLE channel has.
  Twin r;
  r.u32(static_cast<std::uint32_t>(top)).u32(0).u32(static_cast<std::uint32_t>(bottom)).u32(4);
  r.u16(channels.size());
  // The ids are signed, and -1 is stored as 0xFFFF. The stated lengths include the 2 bytes of
  // compression and are 8 bytes wide in PSB.
  for (auto [id, len] : channels) r.u16(static_cast<std::uint16_t>(id)).num(len, psb ? 8 : 4);
  r.key(sig).key("norm").raw({255, 0, 8, 0});
  Twin extra;
  // The name is a length of 1, the letter and two zeros, padded to 4 bytes in all. Nested blocks
  // fill the rest of the extra data, whose length covers all four parts.
  extra.sized(mask).sized(Twin().raw({0, 0, 255, 255, 0, 0, 255, 255})).raw({1, 'a', 0, 0}).add(nested);
  return r.sized(extra);
}

Twin raw_channel(std::size_t samples) {
  Twin c;
  // Compression 0 means raw samples, which a conversion must leave alone. The values 1, 38, 75 and
  // so on make a stray swap visible.
  c.u16(0);
  for (std::size_t i = 0; i < samples; ++i) c.u8(static_cast<std::uint8_t>(i * 37 + 1));
  return c;
}

TEST(PsdTranscode, LayerInformation) {
  // Two records: plain channels with RLE counts, then a mask with parameters and real fields.
  Twin rle;  // 2 rows of 4 samples, RLE
  // 0xFD is -3 as a signed byte and repeats the next one 4 times, so each row of 4 samples takes 2
  // bytes. The channel has 2 + 2 * 2 + 4 = 10 bytes, of which only the first three numbers are
  // swapped.
  rle.u16(1).u16(2).u16(2).raw({0xFD, 0x41, 0xFD, 0x42});
  Twin mask20;
  // The mask runs from row 1 to row 3, so channel -2 has 2 row lengths.
  mask20.u32(1).u32(0).u32(3).u32(4).raw({255, 0, 0, 0});
  Twin mask_params;  // flags 16, real fields after parameters 10 (two feathers)
  // The value 10 has two bits set, and each of them stands for one 8-byte number. The real flags,
  // background and rectangle come only after these, so a wrong parameter size would shift all of
  // them.
  mask_params.u32(0).u32(0).u32(2).u32(2).raw({0, 16}).u8(10).u64(0x4000000000000000ull).u64(1).raw({0, 255});
  mask_params.u32(0).u32(0).u32(5).u32(5).zeros(2);
  Twin body;
  // The channel data follows both records, in the order in which the records list their channels.
  // The 3 zeros at the end belong to no channel and must be carried along.
  body.u16(2)
      .add(record(0, 2, {{0, rle.be.size()}, {-1, 2 + 8}, {-2, 2 + 8}}, mask20, Twin()))
      .add(record(0, 1, {{0, 2}, {-3, 0}}, mask_params, Twin().block("lyid", Twin().u32(3))))
      .add(rle)
      .add(raw_channel(8))
      .add(Twin().u16(1).u16(4).u16(4).zeros(4))  // mask: 2 rows of counts
      .u16(1)                                     // second record's channel 0: RLE without room for counts
      .zeros(3);
  expect_converts(Twin().block("Layr", body), "layer information");

  // In PSB the channel lengths are 8 bytes, the row counts 4.
  Twin psb_body;
  Twin rle4;
  rle4.u16(1).u32(2).u32(2).raw({0xFD, 0x41, 0xFD, 0x42});
  // The count 0xFFFF is -1, and its absolute value is the number of records, here one. The channel
  // is 2 + 2 * 4 + 4 = 14 bytes long with the wider row lengths.
  psb_body.u16(0xFFFF).add(record(0, 2, {{0, rle4.be.size()}}, Twin(), Twin(), true)).add(rle4);
  expect_converts(Twin().block("Lr16", psb_body, 8), "psb", true);

  expect_converts(Twin().block("Layr", Twin().u16(0).raw({1, 2, 3})), "no layers");
  // A 36-byte mask without parameters: the real fields follow the flags; the real mask height
  // counts the rows of channel -3.
  Twin mask36;
  mask36.u32(0).u32(0).u32(1).u32(1).raw({0, 0}).raw({1, 255}).u32(0).u32(0).u32(3).u32(1).zeros(2);
  // The real mask is 3 rows high, while the layer and the plain mask have one row each. A height
  // taken from either of those would turn only the first of the three row lengths.
  Twin real_rle;
  real_rle.u16(1).u16(1).u16(1).u16(1).raw({0, 1, 0, 2, 0, 3});
  expect_converts(Twin().block("Layr", Twin().u16(1).add(record(0, 1, {{-3, real_rle.be.size()}}, mask36, Twin())).add(real_rle)),
                  "real mask");

  struct Bad {
    const char* what;
    Twin body;
    std::string message;
  };
  // The fixed part of a record without channels is 34 bytes: 16 of rectangle, 2 of channel count
  // and 16 of blend fields and extra length. Thirty-three bytes behind the 2-byte count leave it
  // one short.
  Twin short_body = Twin().u16(1).zeros(33);
  Twin many;
  std::vector<std::pair<std::int16_t, std::uint64_t>> chans(65, {0, 0});
  many.u16(1).add(record(0, 1, chans, Twin(), Twin()));
  Twin bad_sig = Twin().u16(1).add(record(0, 1, {}, Twin(), Twin(), false, "8B64"));
  // A channel is either empty or begins with its 2-byte compression, so a length of 1 cannot be
  // valid.
  Twin len1 = Twin().u16(1).add(record(0, 1, {{0, 1}}, Twin(), Twin())).u8(0);
  // The offset in the message is 0 because it counts from the start of the mask region. The first
  // 4-byte number of the rectangle finds 2 bytes and lacks 2.
  Twin short_mask = Twin().u16(1).add(record(0, 1, {}, Twin().raw({1, 2}), Twin()));
  const Bad cases[] = {
      {"short", short_body, "unexpected end of data at offset 2 (needed 1 more bytes)"},
      {"channels", many, "limit exceeded: too many channels in layer"},
      {"signature", bad_sig, "invalid signature [56, 66, 54, 52], expected 8BIM (layer blend mode)"},
      {"length 1", len1, "invalid data: channel data length 1"},
      {"mask", short_mask, "unexpected end of data at offset 0 (needed 2 more bytes)"},
  };
  // The same message is expected from both byte orders. For the bad signature this means that the
  // reversed bytes are turned back before they are reported.
  for (const Bad& c : cases) {
    const Twin block = Twin().block("Layr", c.body);
    auto kept = to_be(block.le);
    ASSERT_TRUE(kept) << c.what;
    ASSERT_EQ(kept->warnings.size(), 1u) << c.what;
    EXPECT_EQ(kept->warnings[0], "Layr block (" + std::to_string(c.body.be.size()) +
                                     " bytes) kept as stored, in little-endian layout: " + c.message)
        << c.what;
    auto equal = transcode_blocks(block.be, false, false, false);
    ASSERT_FALSE(equal) << c.what;
    EXPECT_EQ(equal.error().message(), "invalid data: Layr block: " + c.message) << c.what;
  }
  // 64 channels are fine.
  std::vector<std::pair<std::int16_t, std::uint64_t>> chans64(64, {0, 0});
  expect_converts(Twin().block("Layr", Twin().u16(1).add(record(0, 1, chans64, Twin(), Twin()))), "64 channels");
}

// Layer information nested `levels` deep through the block lists of its records.
Twin nested_layers(int levels) {
  Twin inner;
  for (int i = 0; i < levels; ++i) {
    Twin body;
    body.u16(1).add(record(0, 1, {}, Twin(), inner));
    inner = Twin().block("Layr", body);
  }
  return inner;
}

TEST(PsdTranscode, BlockNestingIsCappedAt64) {
  // The 64th level is still converted without a warning and the 65th is one too many, in either
  // direction. Exceeding the limit gives a single warning, not one for each enclosing block.
  expect_converts(nested_layers(64), "64 levels");
  auto deep = to_le(nested_layers(65).be);
  ASSERT_TRUE(deep);
  ASSERT_EQ(deep->warnings.size(), 1u);
  EXPECT_NE(deep->warnings[0].find("dropped: limit exceeded: tagged block nesting too deep"), std::string::npos);
  auto deep_be = to_be(nested_layers(65).le);
  ASSERT_TRUE(deep_be);
  ASSERT_EQ(deep_be->warnings.size(), 1u);
  EXPECT_NE(deep_be->warnings[0].find("kept as stored, in little-endian layout: limit exceeded: tagged block "
                                      "nesting too deep"),
            std::string::npos);
}

TEST(PsdTranscode, BlockLayouts) {
  struct Case {
    const char* key;
    Twin body;
  };
  Twin levl_all;
  levl_all.u16(2);
  for (int i = 0; i < 145; ++i) levl_all.u16(i);
  // The same body with an extension behind it, introduced by its own key, so the converter has to
  // go on after the fixed part if more bytes follow.
  Twin levl_more = levl_all;
  levl_more.key("Lvls").u16(3).u16(1).u16(2);
  Twin patt;
  patt.u32(0);  // an empty record first
  Twin pattern;
  pattern.u32(1).u32(3).u16(2).u16(2).ustr(u"p").raw({2, 'i', 'd'}).u32(3);
  Twin list;
  list.u32(0).u32(0).u32(2).u32(2).u32(1);  // rectangle, 1 channel
  Twin channel;
  // 0xFF is -1 and repeats the 7 twice, which fills one of the two rows of 2 samples. The row
  // lengths before it are the last numbers to swap.
  channel.u32(8).u32(0).u32(0).u32(2).u32(2).u16(8).u8(1).u16(2).u16(2).raw({0xFF, 7, 0xFF, 7});
  list.u32(1).sized(channel).u32(1).u32(0).u32(0);  // written with length 0, then an empty slot
  pattern.sized(list);
  // Zeros bring a record to a multiple of 4, and its length does not count them. This one is 100
  // bytes long and needs none.
  patt.sized(pattern).zeros(pattern.be.size() % 4 ? 4 - pattern.be.size() % 4 : 0);
  // Indexed patterns: a colour table, then either the array list's version 3 at once or 4 other bytes.
  auto pattern_list = [](bool version_next) {
    Twin rec;
    // The 768 zeros are 256 colours of 3 bytes. Where the list's version 3 does not follow at
    // once, the 4 bytes in between have to stay as they are.
    rec.u32(1).u32(2).u16(1).u16(1).ustr(u"").raw({0}).zeros(768);
    if (!version_next) rec.raw({9, 9, 9, 9});
    rec.u32(3).sized(Twin().u32(0).u32(0).u32(1).u32(1).u32(0));
    return Twin().sized(rec).zeros((4 - rec.be.size() % 4) % 4);
  };
  const Twin indexed = pattern_list(true);
  const Twin indexed_other = pattern_list(false);
  Twin paths;
  paths.u32(3).u32(1);
  // Path records are 26 bytes, a 2-byte type and 24 bytes whose layout depends on that type. Type
  // 9 is carried as stored, and so are the last 10 bytes, too few for another record.
  paths.u16(6).zeros(24).u16(8).u16(1).zeros(22).u16(0).u16(2).u16(0).u16(1).zeros(18);
  paths.u16(1).u32(1).u32(2).u32(3).u32(4).u32(5).u32(6).u16(9).raw(Bytes(24, 0xAB)).u16(7);
  paths.u32(1).u32(2).u32(3).u32(4).u32(5).raw({1, 2, 3, 4}).raw(Bytes(10, 0xCD));
  Twin lrfx;
  lrfx.u16(0).u16(3);
  lrfx.key("8BIM").key("cmnS").sized(Twin().u32(7).u8(1).u16(0));
  lrfx.key("8BIM").key("dsdw").sized(Twin().u32(2).u32(5).u32(75).u32(120).u32(5).u16(0).u16(1).u16(2).u16(3).u16(4)
                                        .key("8BIM").key("mul ").raw({1, 1, 191}).u16(0).u16(9).u16(9).u16(9).u16(9));
  // An effect with an unknown key keeps its body as stored, while its key and length are still
  // converted.
  lrfx.key("8BIM").key("zzzz").sized(Twin().raw({1, 2, 3, 4, 5}));
  Twin curv;
  // The number 0b101 has two bits set, so two curves follow: one with 2 points, (0, 0) and (255,
  // 255), and one with a single point. The extension behind Crv has a count of its own.
  curv.u8(0).u16(1).u32(0b101).u16(2).u16(0).u16(0).u16(255).u16(255).u16(1).u16(10).u16(20);
  curv.key("Crv ").u16(4).u32(1).u16(0).u16(1).u16(3).u16(4);
  Twin curv_early;
  // Two bits promise two curves but only one is present. The single byte left cannot hold a point
  // count, so it is copied and the block still converts.
  curv_early.u8(0).u16(1).u32(0b11).u16(1).u16(5).u16(6).u8(0);
  Twin grdm;
  grdm.u16(3).raw({0, 1}).key("Gcls").ustr(u"g").u16(1).u32(0).u32(50).u16(0).u16(1).u16(2).u16(3).u16(4).u16(0);
  grdm.u16(1).u32(0).u32(50).u16(100).u16(0).u16(1).u16(2).u16(3).u32(99).u16(7).u8(1);
  Twin lnk;
  Twin item;
  item.key("liFD").u32(2).raw({1, 'u'}).ustr(u"f.png").key("png ").key("8BIM").u64(3).u8(0).raw({7, 7, 7});
  // The item's length is 8 bytes wide even in a block with a 4-byte length, and the padding to 4
  // stands outside it.
  lnk.sized(item, 8).zeros((4 - item.be.size() % 4) % 4);
  Twin anno;
  Twin note;
  note.key("txtA").raw({1, 0}).u16(0).u32(1).u32(2).u32(3).u32(4).u32(5).u32(6).u32(7).u32(8);
  note.u16(0).u16(1).u16(2).u16(3).u16(4).raw({1, 'a', 0, 'b', 0, 0});
  Twin note_data;
  note_data.key("txtC").u32(2).raw({'h', 'i'});
  // Unlike sized(), these lengths count themselves: 10 bytes of note data give 14. The length of
  // the whole note below follows the same rule.
  note.u32(note_data.be.size() + 4).add(note_data);
  anno.u16(2).u16(1).u32(1).u32(note.be.size() + 4).add(note);
  Twin feid;
  Twin fe_item;
  fe_item.u32(0).u32(0).u32(2).u32(3).u32(8).u32(1);
  Twin plane;
  // The row lengths here are 4 bytes wide although the block is not in PSB form. There are two of
  // them, for the item's rectangle of 2 rows.
  plane.u16(1).u32(3).u32(3).raw({0xFE, 1, 0, 0xFE, 2, 0});
  fe_item.u32(1).sized(plane, 8).u32(0).u32(0);
  Twin fe_list;
  fe_list.raw({2, 'i', 'd'}).u32(1).sized(fe_item, 8).u8(1).u32(0).u32(0).u32(1).u32(1).sized(Twin().u16(0).u8(255), 8);
  feid.u32(3).sized(fe_list, 8);
  Twin shmd;
  shmd.u32(2).key("8BIM").key("cmls").raw({0, 0, 0, 0}).sized(vdesc_twin());
  shmd.key("8BIM").key("mdyn").raw({1, 0, 0, 0}).sized(Twin().u32(1).u32(2).raw({3, 3}));
  Twin placed;
  placed.key("plcL").u32(3).raw({2, 'i', 'd'}).u32(1).u32(1).u32(16).u32(0);
  // Eight numbers that differ only in their last byte, so that a swap of the wrong width or in the
  // wrong place changes the result.
  for (int i = 0; i < 8; ++i) placed.u64(0x4000000000000000ull + i);
  placed.u32(16).add(vdesc_twin());
  Twin tysh;
  tysh.u16(1);
  for (int i = 0; i < 6; ++i) tysh.u64(i);
  tysh.u16(50).add(vdesc_twin()).u16(1).add(vdesc_twin()).u32(1).u32(2).u32(3).u32(4);

  const Case cases[] = {
      {"levl", levl_all},
      {"levl", levl_more},
      {"phfl", Twin().u16(3).u32(1).u32(2).u32(3).u32(4).u8(50)},
      {"phfl", Twin().u16(2).u16(1).u16(2).u16(3).u16(4).u16(5).u32(6).u8(1)},
      {"lsct", Twin().u32(3)},
      {"lsct", Twin().u32(1).key("8BIM").key("pass")},
      {"lsdk", Twin().u32(1).key("8BIM").key("pass").u32(1)},
      {"Patt", patt},
      {"Pat2", indexed},
      {"Pat3", indexed_other},
      {"vmsk", paths},
      {"lrFX", lrfx},
      {"curv", curv},
      {"curv", curv_early},
      {"grdm", grdm},
      {"lnk2", lnk},
      {"Anno", anno},
      {"FEid", feid},
      {"shmd", shmd},
      {"PlLd", placed},
      {"TySh", tysh},
      {"lfx2", Twin().u32(0).add(vdesc_twin())},
      {"SoLd", Twin().key("soLD").u32(4).add(vdesc_twin())},
      {"vscg", Twin().key("SoCo").add(vdesc_twin())},
      {"clrL", Twin().u16(1).add(vdesc_twin())},
      {"hue2", Twin().u16(2).raw({0, 1}).u16(3).u16(4).u8(5)},
      {"expA", Twin().u16(1).u32(0x3F800000).u32(2).u32(3)},
      {"fxrp", Twin().u64(1).u64(2).raw({1, 2})},
      {"luni", Twin().ustr(u"Layer 1").zeros(2)},
      {"lnsr", Twin().key("layr")},
      {"LMsk", Twin().u16(1).u16(2).u16(3).u16(4).u16(5).u16(6).raw({7, 0})},
      {"lclr", Twin().u16(2).zeros(6)},
      {"brst", Twin().u32(1).u32(2).raw({1})},
      {"mixr", Twin().u16(1).u16(2).u16(3)},
      {"knko", Twin().raw({1, 0, 0, 0})},
      {"post", Twin().u16(4).zeros(2)},
  };
  // A failure names only the key, so entries that share a key, such as the two for curv, are told
  // apart by the bytes shown.
  for (const Case& c : cases) expect_converts(Twin().block(c.key, c.body), c.key);
}

TEST(PsdTranscode, PartialFailuresInsideLayouts) {
  // A metadata item that is no descriptor is dropped when read; the count follows.
  Twin shmd;
  shmd.u32(2).key("8BIM").key("cmls").raw({0, 0, 0, 0}).sized(vdesc_twin());
  // The size before the second item is added marks where the first one ends, which the expected
  // result below uses to cut the item out.
  const std::size_t first_item = shmd.be.size();
  shmd.key("8BIM").key("xyzw").raw({0, 0, 0, 0}).sized(Twin().raw({1, 2, 3, 4, 5}));
  auto read = to_be(Twin().block("shmd", shmd).le);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->warnings.size(), 1u);
  EXPECT_EQ(read->warnings[0].rfind("shmd item xyzw dropped: unsupported: metadata item \"xyzw\"", 0), 0u);
  Twin kept;
  // The expected body has a new count of 1 and skips the old 4-byte count. The block's own length
  // has to shrink with it.
  kept.u32(1).raw(Bytes(shmd.be.begin() + 4, shmd.be.begin() + static_cast<std::ptrdiff_t>(first_item)));
  EXPECT_EQ(read->bytes, Twin().block("shmd", kept).be);

  // A smart-filter item with 65 channels fails its block.
  Twin fe_item;
  // The last number is the channel count. At 65 the item is refused before any channel is read,
  // and the failure reaches the FEid block as a whole.
  fe_item.u32(0).u32(0).u32(1).u32(1).u32(8).u32(65);
  Twin feid;
  feid.u32(3).sized(Twin().raw({0}).u32(1).sized(fe_item, 8), 8);
  auto fe = to_be(Twin().block("FEid", feid, 4).le);
  ASSERT_TRUE(fe);
  ASSERT_EQ(fe->warnings.size(), 1u);
  EXPECT_NE(fe->warnings[0].find("limit exceeded: filter effects: too many channels"), std::string::npos);
}

TEST(PsdTranscode, ImageResources) {
  Twin res;
  // 0x00480000 is 72.0 as a number with 16 bits of fraction. The 4-byte and 2-byte fields
  // alternate, so swapping them all at one width would fail.
  res.key("8BIM").u16(1005).raw({0, 0}).sized(Twin().u32(0x00480000).u16(1).u16(2).u32(0x00480000).u16(1).u16(2));
  res.key("8BIM").u16(1037).raw({1, 'a'}).sized(Twin().u32(30));
  // For a resource with an unknown id only the header is converted. Its 3 bytes pass through as
  // they are, whereas an unknown block can be dropped.
  res.key("8BIM").u16(9999).raw({0, 0}).sized(Twin().raw({1, 2, 3}));
  res.u8(0);  // the odd length's pad byte
  // The count says two entries of 5 bytes, but only 3 bytes remain after the first. These are
  // copied unchanged and the resource is still accepted.
  res.key("8BIM").u16(1032).raw({0, 0}).sized(Twin().u32(1).u32(2).u32(3).u32(2).u32(5).u8(1).raw({1, 2, 3}));
  res.key("8BIM").u16(1069).raw({0, 0}).sized(Twin().u16(2).u32(7).u32(8));
  res.key("8BIM").u16(2000).raw({0, 0}).sized(Twin().u16(6).zeros(24));
  auto be = transcode_resources(res.le, true, false);
  ASSERT_TRUE(be) << be.error().message();
  EXPECT_EQ(be->bytes, res.be);
  auto le = transcode_resources(res.be, false, true);
  ASSERT_TRUE(le);
  EXPECT_EQ(le->bytes, res.le);

  Twin short_res;
  short_res.key("8BIM").u16(1037).raw({0, 0}).sized(Twin().raw({1, 2}));
  // A known resource that is too short fails the whole conversion instead of being kept with a
  // warning. The offset counts from the start of the resource's data: 2 bytes are there and a
  // 4-byte number needs 2 more.
  EXPECT_EQ(transcode_resources(short_res.le, true, false).error(), PsdError::unexpected_end(0, 2));
}

}  // namespace
}  // namespace ostrel::psd::tiff::transcode

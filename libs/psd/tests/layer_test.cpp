/*
 * Checks how layer records, their channels and their masks are written, parsed and decoded. Most
 * tests build a LayerInfo from one sample record, write it in the normal or the large (PSB) layout
 * and read it back; refusal tests change bytes in the written body first. Writing must reproduce
 * what was parsed, including unknown blocks and odd mask layouts. The offsets in these tests
 * depend on the order of the record's fields.
 */
#include "ostrel/psd/layer.hpp"

#include <gtest/gtest.h>

#include "print_error.hpp"

namespace ostrel::psd {
namespace {

// The rectangle is 4 by 4, so a decoded 8-bit channel is 16 bytes. Tests index the channels by
// position and patch bytes behind them, so their number and order matter.
LayerRecord sample_record() {
  LayerRecord rec;
  rec.rect = {1, 2, 5, 6};
  ChannelData rle{Compression::Rle, *encode_planes(Compression::Rle, Bytes(16, 9), {1, 4, 4, 8, false})};
  // Channel 1 has no data at all, not even a compression code, while channel 2 has a code and no
  // bytes after it. The two must stay distinct through a round trip.
  rec.channels = {{-1, rle}, {0, ChannelData{Compression::Raw, Bytes(16, 3)}}, {1, ChannelData{}}, {2, ChannelData{Compression::Raw, {}}}};
  rec.blend = BlendKind::Multiply;
  rec.opacity = 200;
  rec.flags = 8;
  rec.blending_ranges = BlendingRanges::full(3);
  rec.name = {'a', 'b', 'c'};
  rec.blocks.push_back(TaggedBlock::unicode_name("Layer"));
  rec.blocks.push_back(TaggedBlock::section_divider(SectionKind::Plain, {}, {}));
  TaggedBlock odd;
  // A key with no known meaning and an odd length, to check that such a block survives unchanged.
  odd.key = code("zzzz");
  odd.data = {1, 2, 3};
  rec.blocks.push_back(odd);
  return rec;
}

Bytes written(const LayerInfo& info, bool psb) {
  Bytes out;
  auto ok = info.write_body(out, psb);
  EXPECT_TRUE(ok) << ok.error().message();
  return out;
}

TEST(PsdLayerInfo, RecordsRoundTripAndTheirLengthIsForeknown) {
  for (const bool psb : {false, true}) {
    LayerInfo info;
    info.records = {sample_record(), sample_record()};
    LayerMask m;
    m.rect = {0, 0, 2, 2};
    m.default_color = 255;
    // Bit 0x10 says that mask parameters follow, so it must be set whenever params is.
    m.flags = 0x10;
    m.params = MaskParams{0x0F, 7, 1.5, 9, 2.5};
    m.real = RealMask{1, 255, {0, 0, 3, 3}};
    m.real_first = false;
    info.records[1].mask = m;
    // Channel -2 is the layer mask and is sized by the mask's 2 by 2 rectangle, not by the
    // layer's, hence 4 bytes.
    info.records[1].channels.emplace_back(-2, ChannelData{Compression::Raw, Bytes(4, 1)});
    const Bytes body = written(info, psb);
    const std::uint64_t len = *info.unpadded_len(psb);
    // The length is computed without writing; the writer then adds one byte if it is odd.
    EXPECT_EQ(len + len % 2, body.size());
    auto back = LayerInfo::read_body(body, psb);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, info);
    EXPECT_EQ(written(*back, psb), body);
  }
}

TEST(PsdLayerInfo, CountsAndTheirBounds) {
  auto empty = LayerInfo::read_body(Bytes{0, 0}, false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->records.empty());
  EXPECT_FALSE(empty->merged_alpha);
  // The count is signed: 0xFFFD is -3, meaning three layers, the sign marking merged alpha. A
  // record takes at least 34 bytes, so three need 102; with 3 present, 99 are missing. Checking
  // this first stops a false count before records are read.
  EXPECT_EQ(LayerInfo::read_body(Bytes{0xFF, 0xFD, 1, 2, 3}, false).error(), PsdError::unexpected_end(2, 99));
  // 0x8000 is -32768, whose magnitude does not fit in 16 signed bits, so it has to be widened
  // before it is negated.
  EXPECT_EQ(LayerInfo::read_body(Bytes{0x80, 0x00}, false).error(), PsdError::unexpected_end(2, 34 * 32768));
  EXPECT_EQ(LayerInfo::read_body(Bytes{1}, false).error(), PsdError::unexpected_end(0, 1));

  LayerInfo one;
  one.records = {sample_record()};
  one.merged_alpha = true;
  const Bytes body = written(one, false);
  EXPECT_EQ(body[0], 0xFF);
  EXPECT_EQ(body[1], 0xFF);
  EXPECT_TRUE(LayerInfo::read_body(body, false)->merged_alpha);

  LayerInfo many;
  many.records.resize(32768);
  Bytes out;
  // The stored count is a signed 16-bit number, so 32767 is the largest that can be written.
  EXPECT_EQ(many.write_body(out, false).error(), PsdError::limit("more than 32767 layers"));
  many.records.resize(32767);
  out.clear();
  EXPECT_TRUE(many.write_body(out, false));
}

TEST(PsdLayerInfo, RecordRefusals) {
  LayerInfo info;
  info.records = {sample_record()};
  Bytes body = written(info, false);
  // The blend signature follows the rect, the count and four 6-byte channel entries.
  Bytes bad_sig = body;
  // This turns 8BIM into 8B64, which the blend mode field does not accept.
  bad_sig[2 + 16 + 2 + 24 + 2] = '6';
  bad_sig[2 + 16 + 2 + 24 + 3] = '4';
  EXPECT_EQ(LayerInfo::read_body(bad_sig, false).error().message(),
            "invalid signature [56, 66, 54, 52], expected 8BIM (layer blend mode)");
  for (const std::size_t count : {64u, 65u}) {
    LayerInfo wide;
    wide.records = {LayerRecord{}};
    for (std::size_t c = 0; c < count; ++c) wide.records[0].channels.emplace_back(0, ChannelData{});
    auto r = LayerInfo::read_body(written(wide, false), false);
    if (count == 64) {
      EXPECT_TRUE(r);
    } else {
      EXPECT_EQ(r.error(), PsdError::limit("too many channels in layer"));
    }
  }
  // A stored channel length of 1 is the one invalid length.
  LayerInfo one;
  one.records = {LayerRecord{}};
  one.records[0].channels.emplace_back(0, ChannelData{});
  Bytes b = written(one, false);
  // Layer count 2, rectangle 16, channel count 2 and channel id 2 lead to the 4-byte length, whose
  // low byte is 3 further on. The length includes the 2-byte compression code, so 0 means no data
  // and 2 an empty plane, but 1 cannot hold the code.
  b[2 + 16 + 2 + 2 + 3] = 1;
  EXPECT_EQ(LayerInfo::read_body(b, false).error(), PsdError::invalid("channel data length 1"));
}

TEST(PsdLayerInfo, ChannelsWithoutDataAndWithAnEmptyOne) {
  LayerInfo info;
  info.records = {sample_record()};
  auto back = LayerInfo::read_body(written(info, false), false);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->records[0].channels[2].second.compression);
  EXPECT_EQ(back->records[0].channels[3].second.compression, Compression::Raw);
  EXPECT_TRUE(back->records[0].channels[3].second.data.empty());
}

// Sends raw mask bytes through a write and a parse, so the alternative returned is the one the
// parser chose for that layout.
MaskData mask_of(const Bytes& body) {
  LayerInfo info;
  info.records = {LayerRecord{}};
  info.records[0].mask = MaskRaw{body};
  auto back = LayerInfo::read_body(written(info, false), false);
  EXPECT_TRUE(back);
  // Whatever it parsed as, it writes back the same bytes.
  LayerInfo again = *back;
  EXPECT_EQ(written(again, false), written(info, false));
  return back->records[0].mask;
}

TEST(PsdLayerMasks, LayoutsParseAndWriteBackUnchanged) {
  Bytes twenty(20, 0);
  auto m20 = std::get<LayerMask>(mask_of(twenty));
  EXPECT_FALSE(m20.params);
  EXPECT_FALSE(m20.real);
  EXPECT_EQ(m20.extra.size(), 2u);
  // The fixed part is 18 bytes: rectangle 16, default colour and flags. In the 36-byte form the
  // real mask follows at once, with its flags at 18, its colour at 19 and its rectangle from 20 to
  // 35, so byte 35 is the low byte of the right edge.
  Bytes thirty_six(36, 0);
  thirty_six[18] = 5;
  thirty_six[19] = 255;
  thirty_six[35] = 9;
  auto m36 = std::get<LayerMask>(mask_of(thirty_six));
  ASSERT_TRUE(m36.real);
  EXPECT_EQ(m36.real->flags, 5);
  EXPECT_EQ(m36.real->rect.right, 9);
  // Ten bytes cannot hold even the rectangle, so the body is kept raw.
  EXPECT_TRUE(std::holds_alternative<MaskRaw>(mask_of(Bytes(10, 1))));
  // Parameters with the real fields stored first, as some writers do.
  Bytes real_first(38, 0);
  real_first[17] = 0x10;
  real_first[19] = 255;
  real_first[36] = 1;
  real_first[37] = 77;
  EXPECT_TRUE(LayerMask::real_before_parameters(real_first));
  auto mr = std::get<LayerMask>(mask_of(real_first));
  ASSERT_TRUE(mr.params && mr.real);
  EXPECT_TRUE(mr.real_first);
  EXPECT_EQ(mr.params->user_density, 77);
  // Parameters first: density then the real fields.
  Bytes params_first(38, 0);
  params_first[17] = 0x10;
  params_first[18] = 1;
  params_first[19] = 42;
  EXPECT_FALSE(LayerMask::real_before_parameters(params_first));
  auto mp = std::get<LayerMask>(mask_of(params_first));
  ASSERT_TRUE(mp.params && mp.real);
  EXPECT_FALSE(mp.real_first);
  EXPECT_EQ(mp.params->user_density, 42);
}

TEST(PsdLayerRecords, NamesAndSections) {
  LayerRecord rec;
  rec.name = {'P', 'a', 's'};
  rec.blocks.push_back(TaggedBlock::unicode_name("Unicode"));
  EXPECT_EQ(rec.display_name(), "Unicode");
  rec.blocks.clear();
  EXPECT_EQ(rec.display_name(), "Pas");
  rec.name = {0xE9};
  // The byte 0xE9 is not valid UTF-8 by itself; it is mapped to the character U+00E9.
  EXPECT_EQ(rec.display_name(), "\u00E9");
  EXPECT_EQ(rec.section_type(), 0u);
  TaggedBlock broken;
  broken.key = code("lsct");
  broken.data = {0};
  rec.blocks = {broken, TaggedBlock::section_divider(SectionKind::Divider, {}, {})};
  rec.blocks[1].key = code("lsdk");
  // The one-byte lsct block is too short for a type, so it is passed over and the lsdk block after
  // it supplies 3.
  EXPECT_EQ(rec.section_type(), 3u);
}

TEST(PsdLayerRecords, DecodingChannels) {
  LayerRecord rec = sample_record();
  EXPECT_EQ(*rec.decode_channel(-1, 8, false), Bytes(16, 9));
  EXPECT_EQ(rec.decode_channel(5, 8, false).error(), PsdError::invalid("layer has no channel 5"));
  EXPECT_EQ(rec.decode_channel(1, 8, false).error(), PsdError::invalid("channel has no data"));
  rec.channels.emplace_back(-2, ChannelData{Compression::Raw, Bytes(16, 4)});
  EXPECT_EQ(rec.decode_channel(-2, 8, false)->size(), 16u);  // no mask: the layer's rectangle
  // Results keep the order of the channels, and one that fails holds its own error without
  // stopping the rest.
  auto all = rec.decode_channels(8, false);
  ASSERT_EQ(all.size(), rec.channels.size());
  EXPECT_EQ(*all[1], Bytes(16, 3));
  EXPECT_FALSE(all[2]);
  rec.rect = {0, 0, 0, 0};
  // Channel 1 has no data, yet an empty rectangle succeeds: the size is settled before the data is
  // asked for.
  EXPECT_TRUE(rec.decode_channel(1, 8, false)->empty());
  rec.rect = {0, 0, 1, 300001};
  EXPECT_EQ(rec.decode_channel(0, 8, false).error(), PsdError::limit("layer dimensions exceed 300000"));
  rec.rect = {0, 5, 1, 4};
  // The right edge 4 is left of the left edge 5, so the width would be -1.
  EXPECT_EQ(rec.decode_channel(0, 8, false).error(), PsdError::invalid("rectangle has negative size"));
}

TEST(PsdLayerInfo, Padding) {
  LayerInfo info;
  info.records = {sample_record()};
  const std::uint64_t len = *info.unpadded_len(false);
  info.pad_to(false, 4);
  EXPECT_EQ((len + info.tail->size()) % 4, 0u);
  // Once a tail is set it replaces the automatic even-length byte, so the size is exactly the body
  // plus the tail.
  EXPECT_EQ(written(info, false).size(), len + info.tail->size());
  // A body of 4k + 1 bytes gets three zeros.
  LayerInfo odd;
  odd.records = {LayerRecord{}};
  odd.records[0].name = {'a', 'b', 'c', 'd', 'e'};
  odd.records[0].blocks.push_back(TaggedBlock{});
  odd.records[0].blocks[0].data = {1};
  // An explicitly empty padding keeps the block at its one data byte, which is what makes the body
  // length odd.
  odd.records[0].blocks[0].padding = Bytes{};
  ASSERT_EQ(*odd.unpadded_len(false) % 4, 1u);
  const Bytes unpadded = written(odd, false);
  EXPECT_EQ(unpadded.size() % 2, 0u);  // one zero byte without a tail
  odd.pad_to(false, 4);
  EXPECT_EQ(*odd.tail, Bytes(3, 0));
  // Eight bytes for each of three channels and eight more for the composite make 32.
  EXPECT_EQ(BlendingRanges::full(3).size(), 32u);
}

}  // namespace
}  // namespace ostrel::psd

/*
 * Checks how Photoshop layer data and image resources are read from and written to the bytes of
 * TIFF tags. Small builders make layers and tag bytes; the tests send these, or sample files,
 * through the readers and writers in both byte orders and in the PSD and PSB forms, and compare
 * what comes back. The copying read is the yardstick for the in-place read: one helper runs both
 * on the same tag and compares the results. Channels read in place point into the tag's bytes, so
 * the tag has to outlive them.
 */
#include "ostrel/psd/tiff.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/psd/compression.hpp"
#include "tiff_fixtures.hpp"

namespace ostrel::psd::tiff {
namespace {

// Both texts are 35 characters and a NUL, so one length of 36 serves either form and the first
// block starts at offset 36 in both.
const char kPsdMagic[] = "Adobe Photoshop Document Data Block";
const char kPsbMagic[] = "Adobe Photoshop Document Data V0002";

Bytes magic(bool psb) {
  const char* m = psb ? kPsbMagic : kPsdMagic;
  return Bytes(m, m + 36);  // the text and its NUL
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The layer is one row high and `samples` wide, with a single raw channel of that many bytes. One
// more sample makes the layer data one byte longer, which lets a test choose the remainder of its
// length modulo 4.
LayerInfo one_layer(std::size_t samples) {
  LayerRecord rec;
  rec.rect = Rect{0, 0, 1, static_cast<std::int32_t>(samples)};
  rec.channels = {{0, ChannelData{Compression::Raw, Bytes(samples, 7)}}};
  rec.blending_ranges = BlendingRanges::full(1);
  rec.name = {'a'};
  LayerInfo info;
  info.records = {rec};
  return info;
}

// A layer of every compression over a 5 x 3 rectangle with a 3 x 2 mask, and an empty layer: the
// PackBits row lengths, two or four bytes wide, are what a byte order changes in channel data.
LayerInfo coded_layers(bool psb) {
  // The samples are `from` plus 0, 2, 4, 1, 3, over and over. With `from` 40 a row of five is 40,
  // 42, 44, 41, 43. A different start for each channel keeps one channel's samples from passing
  // for another's.
  const auto plane = [](std::size_t n, std::uint8_t from) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + i * 7 % 5);
    return b;
  };
  // A layout gives width before height, while a Rect runs top, left, bottom, right: the mask is 3,
  // 2 here and Rect{1, 1, 3, 4} below.
  const PlaneLayout layer{1, 5, 3, 8, psb}, mask{1, 3, 2, 8, psb};
  LayerRecord rec;
  rec.rect = Rect{0, 0, 3, 5};
  LayerMask m;
  m.rect = Rect{1, 1, 3, 4};
  rec.mask = m;
  const std::pair<std::int16_t, Compression> codes[] = {
      {-1, Compression::Rle}, {0, Compression::Raw}, {1, Compression::Zip}, {2, Compression::ZipPrediction}};
  // The starts for ids -1 to 2 are 40, 80, 120 and 160, each over the layer's 15 samples.
  for (const auto& [id, c] : codes)
    rec.channels.emplace_back(id, ChannelData{c, *encode_planes(c, plane(15, static_cast<std::uint8_t>(40 * (id + 2))), layer)});
  // Channel -2 covers the mask's rectangle, not the layer's: 6 samples in 2 rows, so 2 row lengths
  // where the layer's PackBits channel has 3.
  rec.channels.emplace_back(-2, ChannelData{Compression::Rle, *encode_planes(Compression::Rle, plane(6, 200), mask)});
  rec.blending_ranges = BlendingRanges::full(3);
  rec.name = {'a'};
  // The copy keeps the name and blending ranges; only the rectangle, the mask and the channels are
  // emptied.
  LayerRecord empty = rec;
  empty.rect = Rect{};
  empty.mask = MaskEmpty{};
  empty.channels = {{-1, ChannelData{}}, {0, ChannelData{}}};
  LayerInfo info;
  info.records = {rec, empty};
  return info;
}

// A record with each channel's data left out, so that records compare whatever holds their bytes.
LayerRecord without_data(LayerRecord r) {
  // A ChannelData built from the compression alone has its other fields at their defaults, both
  // owned and borrowed bytes. The record came in by value, so the caller's data stays.
  for (auto& [id, ch] : r.channels) ch = ChannelData{ch.compression};
  return r;
}

// The read that leaves the channels in the tag gives the copying read's value: the same error, or
// the same warnings, blocks and records, and channels that decode as the copies do from bytes that
// lie in the tag.
void expect_in_place_read_as_copied(const Bytes& tag, const std::string& what) {
  SCOPED_TRACE(what);
  auto copied = ImageSourceData::from_bytes(tag);
  auto placed = ImageSourceData::from_bytes_in_place(tag);
  // The message is evaluated only when the assertion fails, so exactly one of the two reads has an
  // error then, and the condition picks that one.
  ASSERT_EQ(copied.has_value(), placed.has_value()) << (copied ? placed.error() : copied.error()).message();
  if (!copied) {
    EXPECT_EQ(placed.error().message(), copied.error().message());
    return;
  }
  EXPECT_EQ(placed->warnings, copied->warnings);
  const ImageSourceData& a = copied->value;
  const ImageSourceData& b = placed->value;
  EXPECT_EQ(b.blocks, a.blocks);
  EXPECT_EQ(b.tail, a.tail);
  EXPECT_EQ(b.layer_mask, a.layer_mask);
  EXPECT_EQ(b.layer_key, a.layer_key);
  EXPECT_EQ(b.psb, a.psb);
  EXPECT_EQ(b.little_endian, a.little_endian);
  ASSERT_EQ(b.layer_info.has_value(), a.layer_info.has_value());
  if (!a.layer_info) return;
  EXPECT_EQ(b.layer_info->tail, a.layer_info->tail);
  EXPECT_EQ(b.layer_info->merged_alpha, a.layer_info->merged_alpha);
  ASSERT_EQ(b.layer_info->records.size(), a.layer_info->records.size());
  // The sample depth is taken from the layer block's key: 16 bits for Lr16, 32 for Lr32 and 8 for
  // anything else.
  const std::uint16_t depth = a.layer_key == code("Lr16") ? 16 : a.layer_key == code("Lr32") ? 32 : 8;
  for (std::size_t i = 0; i < a.layer_info->records.size(); ++i) {
    const LayerRecord& ra = a.layer_info->records[i];
    const LayerRecord& rb = b.layer_info->records[i];
    EXPECT_EQ(without_data(rb), without_data(ra)) << "record " << i;
    for (const auto& [id, ch] : rb.channels) {
      // A channel read in place must own no bytes, and what it borrows must lie between the tag's
      // first byte and its end. The upper check allows equality because a channel may finish
      // exactly where the tag does.
      EXPECT_TRUE(ch.data.empty());
      if (!ch.borrowed.empty()) {
        EXPECT_GE(ch.borrowed.data(), tag.data());
        EXPECT_LE(ch.borrowed.data() + ch.borrowed.size(), tag.data() + tag.size());
      }
      // A channel may fail to decode, as long as it fails in both reads with the same message.
      const auto want = ra.decode_channel(id, depth, a.psb);
      const auto got = rb.decode_channel(id, depth, b.psb);
      ASSERT_EQ(got.has_value(), want.has_value()) << "record " << i << " channel " << id;
      if (want) {
        EXPECT_EQ(*got, *want) << "record " << i << " channel " << id;
      } else {
        EXPECT_EQ(got.error().message(), want.error().message());
      }
    }
  }
}

TEST(PsdTiffLayers, PhotoshopTiffsGiveTheirLayersInBigEndianForm) {
  struct Case {
    const char* file;
    const char* key;
    std::size_t layers;
    std::uint16_t depth;
  };
  // The layer numbers are lower bounds, since the check below accepts more records. The depth is
  // what decode_channel needs to size a row.
  const Case cases[] = {{"photoshop-adobe-deflate.tif", "Layr", 2, 8},
                        {"photoshop-predictor3-gray-f32.tif", "Lr32", 1, 32},
                        {"photoshop-predictor3-rgb-f32.tif", "Lr32", 1, 32}};
  for (const Case& c : cases) {
    const Bytes file = ostrel::sample_files::read_sample(std::string("tiff/layered/") + c.file);
    auto tag = psd::testing::tiff_tag(file, kImageSourceDataTag);
    ASSERT_TRUE(tag) << c.file;
    auto read = ImageSourceData::from_bytes(*tag);
    ASSERT_TRUE(read) << c.file << ": " << read.error().message();
    const ImageSourceData& d = read->value;
    EXPECT_TRUE(read->warnings.empty()) << c.file;
    EXPECT_TRUE(d.little_endian);
    EXPECT_FALSE(d.psb);
    // The cast hands code() the same five-character array that a literal such as "Lr32" would, so
    // a key in the table must be four characters and a NUL.
    EXPECT_EQ(d.layer_key, code(*reinterpret_cast<const char(*)[5]>(c.key))) << c.file;
    ASSERT_TRUE(d.layer_info) << c.file;
    EXPECT_GE(d.layer_info->records.size(), c.layers) << c.file;
    EXPECT_TRUE(d.layer_mask) << c.file;
    // Every channel decodes to its rectangle: the row counts came through the conversion.
    for (const LayerRecord& rec : d.layer_info->records) {
      for (const auto& [id, ch] : rec.channels) {
        auto plane = rec.decode_channel(id, c.depth, false);
        EXPECT_TRUE(plane) << c.file << " channel " << id << ": " << plane.error().message();
      }
    }
    // Written again in either order, it reads back the same.
    for (bool le : {false, true}) {
      auto bytes = d.to_bytes(le);
      ASSERT_TRUE(bytes) << c.file;
      EXPECT_TRUE(bytes->warnings.empty());
      // Forty bytes are the 36 of the magic and the 4 of the first signature. The magic reads the
      // same in both orders; the signature is reversed to MIB8 in little-endian.
      EXPECT_EQ(Bytes(bytes->value.begin(), bytes->value.begin() + 40), cat(magic(false), le ? Bytes{'M', 'I', 'B', '8'} : Bytes{'8', 'B', 'I', 'M'}));
      auto again = ImageSourceData::from_bytes(bytes->value);
      ASSERT_TRUE(again) << c.file << ": " << again.error().message();
      EXPECT_EQ(again->value.layer_info->records, d.layer_info->records) << c.file;
      EXPECT_EQ(again->value.blocks, d.blocks) << c.file;
      EXPECT_EQ(again->value.layer_mask, d.layer_mask) << c.file;
    }

    // The image resources live in a tag of their own, with a separate reader and no magic in
    // front.
    auto res_tag = psd::testing::tiff_tag(file, kPhotoshopResourcesTag);
    ASSERT_TRUE(res_tag) << c.file;
    auto res = resources_from_bytes(*res_tag);
    ASSERT_TRUE(res) << c.file << ": " << res.error().message();
    ASSERT_FALSE(res->value.empty());
    EXPECT_EQ(res->value[0].id, 1061);
  }
}

TEST(PsdTiffLayers, DataBlockForms) {
  // The magic is required, whole.
  const Bytes m = magic(false);
  // The first case is one byte short, lacking only the NUL, so the terminator is part of what must
  // match. The second has the right length and the wrong text.
  for (Bytes bad : {Bytes(m.begin(), m.begin() + 35), Bytes(36, 'A')}) {
    EXPECT_EQ(ImageSourceData::from_bytes(bad).error().message(),
              "invalid data: not Photoshop image source data (missing \"Adobe Photoshop Document Data Block\")");
  }
  auto bare = ImageSourceData::from_bytes(magic(false));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->value.blocks.empty());
  EXPECT_FALSE(bare->value.layer_info);
  EXPECT_EQ(bare->value.layer_key, code("Layr"));
  // Twelve bytes are enough for a block header, so the unknown signature is reported rather than
  // passed over as a tail.
  EXPECT_EQ(ImageSourceData::from_bytes(cat(magic(false), {'A', 'B', 'C', 'D', 0, 0, 0, 0, 0, 0, 0, 0})).error().message(),
            "invalid signature [65, 66, 67, 68], expected 8BIM or MIB8 (Photoshop image source data block)");

  // The PSB form: long-length keys carry 8-byte lengths.
  Bytes body;
  const LayerInfo info = one_layer(3);
  ASSERT_TRUE(info.write_unpadded(body, true));
  while (body.size() % 4) body.push_back(0);
  psd::testing::Twin blocks;
  // The lengths are 8 bytes wide here. The mask block is 14 ones and 2 zeros, all counted by its
  // length, so it reads back as 16 bytes.
  blocks.block("Lr16", psd::testing::Twin().raw(body), 8).block("LMsk", psd::testing::Twin().raw(Bytes(14, 1)).zeros(2), 8);
  blocks.block("Lr16", psd::testing::Twin().raw(body), 8);
  auto psb = ImageSourceData::from_bytes(cat(magic(true), blocks.be));
  ASSERT_TRUE(psb) << psb.error().message();
  EXPECT_TRUE(psb->value.psb);
  EXPECT_EQ(psb->value.layer_key, code("Lr16"));
  ASSERT_TRUE(psb->value.layer_info);
  EXPECT_EQ(psb->value.layer_info->records, info.records);
  ASSERT_EQ(psb->value.blocks.size(), 1u);  // the second layer block stays a block
  EXPECT_EQ(psb->value.blocks[0].key, code("Lr16"));
  EXPECT_EQ(psb->value.layer_mask->size(), 16u);
  // The input is already in the order the writer uses here, layer block, mask, remaining blocks,
  // so the bytes must match exactly.
  EXPECT_EQ(psb->value.to_bytes(false)->value, cat(magic(true), blocks.be));
  // Little-endian and back.
  auto written = psb->value.to_bytes(true);
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->warnings.empty());
  // The signature and the key sit right behind the magic, and each is reversed on its own: 8BIM
  // gives MIB8 and Lr16 gives 61rL.
  EXPECT_EQ(Bytes(written->value.begin() + 36, written->value.begin() + 44), (Bytes{'M', 'I', 'B', '8', '6', '1', 'r', 'L'}));
  auto psb_le = ImageSourceData::from_bytes(written->value);
  ASSERT_TRUE(psb_le) << psb_le.error().message();
  EXPECT_TRUE(psb_le->warnings.empty());
  EXPECT_TRUE(psb_le->value.little_endian);
  EXPECT_EQ(psb_le->value.layer_info->records, info.records);
  EXPECT_EQ(psb_le->value.blocks, psb->value.blocks);

  // Two zero bytes after an even block are padding to 4, written back canonically.
  psd::testing::Twin padded;
  // The first block has 2 bytes of data, so 2 zeros bring it to 4. Such regular padding is not
  // recorded in the block, and the writer must produce it again by itself.
  padded.block("lyid", psd::testing::Twin().u16(1)).zeros(2).block("abcd", psd::testing::Twin().u32(1));
  auto p = ImageSourceData::from_bytes(cat(magic(false), padded.be));
  ASSERT_TRUE(p);
  ASSERT_EQ(p->value.blocks.size(), 2u);
  EXPECT_FALSE(p->value.blocks[0].padding);
  EXPECT_EQ(p->value.to_bytes(false)->value, cat(magic(false), padded.be));
}

TEST(PsdTiffLayers, FromAFileAndBack) {
  struct Case {
    const char* file;
    const char* key;
  };
  for (const Case& c : {Case{"colormode_rgb_16bit.psd", "Lr16"}, Case{"colormode_rgb_32bit.psd", "Lr32"}}) {
    const Bytes bytes = ostrel::sample_files::read_sample(std::string("psd/") + c.file);
    auto file = PsdFile::from_bytes(bytes);
    ASSERT_TRUE(file) << c.file << ": " << file.error().message();
    const ImageSourceData d = ImageSourceData::from_psd(*file);
    EXPECT_EQ(d.layer_key, code(*reinterpret_cast<const char(*)[5]>(c.key))) << c.file;
    // The file's global blocks are carried over unchanged, and so must be its layer records after
    // the trip through either byte order.
    EXPECT_EQ(d.blocks, file->global_blocks);
    for (bool le : {false, true}) {
      auto tag = d.to_bytes(le);
      ASSERT_TRUE(tag) << c.file;
      auto back = ImageSourceData::from_bytes(tag->value);
      ASSERT_TRUE(back) << c.file << ": " << back.error().message();
      EXPECT_TRUE(back->warnings.empty());
      EXPECT_EQ(back->value.layer_key, d.layer_key);
      EXPECT_EQ(back->value.little_endian, le);
      ASSERT_EQ(back->value.layer_info.has_value(), file->layer_info.has_value());
      if (file->layer_info) {
        EXPECT_EQ(back->value.layer_info->records, file->layer_info->records) << c.file;
      }
    }
  }
}

TEST(PsdTiffLayers, LayerBlockIsPaddedToFour) {
  ImageSourceData d;
  d.layer_key = code("Lr16");
  // Seven sample counts in a row, one byte apart, take the length n through all four remainders
  // modulo 4.
  for (std::size_t samples = 1; samples < 8; ++samples) {
    d.layer_info = one_layer(samples);
    const std::uint64_t n = *d.layer_info->unpadded_len(false);
    auto bytes = d.to_bytes(false);
    ASSERT_TRUE(bytes);
    const Bytes& b = bytes->value;
    EXPECT_EQ(Bytes(b.begin() + 40, b.begin() + 44), (Bytes{'L', 'r', '1', '6'}));
    // The length field follows 36 bytes of magic, 4 of signature and 4 of key, so it is at offset
    // 44 and the body starts at 48.
    const std::uint32_t len = (std::uint32_t{b[44]} << 24) | (b[45] << 16) | (b[46] << 8) | b[47];
    // The length counts the padding. An n with remainder 2 gains (4 - 2) % 4 = 2 bytes; the outer
    // modulo keeps a multiple of 4 from gaining 4.
    EXPECT_EQ(len, n + (4 - n % 4) % 4);
    EXPECT_EQ(b.size(), 48 + len);
    if (n % 4 == 2) { EXPECT_EQ(Bytes(b.end() - 2, b.end()), (Bytes{0, 0})); }
  }
}

TEST(PsdTiffLayers, ResourceBlocks) {
  ImageResource r{code("8BIM"), 1037, {}, Bytes{0, 0, 0, 30}};
  Bytes one;
  ASSERT_TRUE(r.write(one));
  // Three zero bytes read as an empty list, ten as a record with a bad signature. Behind a valid
  // record, a run of zeros is accepted as filler.
  EXPECT_TRUE(resources_from_bytes(Bytes(3, 0))->value.empty());
  EXPECT_EQ(resources_from_bytes(Bytes(10, 0)).error().message(),
            "invalid signature [0, 0, 0, 0], expected 8BIM or MIB8 (Photoshop image source data block)");
  auto trailing = resources_from_bytes(cat(one, Bytes(11, 0)));
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->value.size(), 1u);
  // Trailing bytes that are not all zero must be a record.
  Bytes junk = {'8', 'B', 'I', 'M', 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(resources_from_bytes(cat(one, junk)).error().kind(), PsdError::Kind::UnexpectedEnd);
  // Byte-swapped resources are converted first.
  psd::testing::Twin le;
  // These are the fields of `r` above: id 1037, an empty name padded to 2 bytes, and the number 30
  // as 4 bytes.
  le.key("8BIM").u16(1037).raw({0, 0}).sized(psd::testing::Twin().u32(30));
  auto swapped = resources_from_bytes(le.le);
  ASSERT_TRUE(swapped);
  ASSERT_EQ(swapped->value.size(), 1u);
  EXPECT_EQ(swapped->value[0], r);
}

TEST(PsdTiffLayers, ChannelsReadInPlaceAsTheCopyingReadReadsThem) {
  using psd::testing::Twin;
  // Photoshop's little-endian layer data.
  for (const char* file : {"photoshop-adobe-deflate.tif", "photoshop-predictor3-gray-f32.tif"}) {
    const Bytes bytes = ostrel::sample_files::read_sample(std::string("tiff/layered/") + file);
    expect_in_place_read_as_copied(*psd::testing::tiff_tag(bytes, kImageSourceDataTag), file);
  }
  // Ours in either order and form, with a global block before the layers and one after.
  for (const bool psb : {false, true}) {
    for (const bool le : {false, true}) {
      ImageSourceData d;
      d.psb = psb;
      d.layer_info = coded_layers(psb);
      d.layer_mask = Bytes(14, 1);
      // A block besides the layers and the mask makes the two reads agree on the block list too,
      // not only on channels.
      d.blocks = {TaggedBlock{code("8BIM"), code("lnsr"), {'l', 'a', 'y', 'r'}, std::nullopt}};
      auto tag = d.to_bytes(le);
      ASSERT_TRUE(tag) << tag.error().message();
      expect_in_place_read_as_copied(tag->value, std::string(psb ? "psb" : "psd") + (le ? " little-endian" : ""));
      // With little-endian rows left as stored, the channel must remember how many lengths to turn
      // when decoding: 2 for the mask channel, 3 for the other PackBits channel, and 0 for the
      // rest or for big-endian data.
      auto placed = ImageSourceData::from_bytes_in_place(tag->value);
      ASSERT_TRUE(placed);
      // Little-endian PackBits channels keep their row lengths as stored.
      for (const auto& [id, ch] : placed->value.layer_info->records[0].channels)
        EXPECT_EQ(ch.little_endian_rows, le && ch.compression == Compression::Rle ? (id == -2 ? 2u : 3u) : 0u) << id;
    }
  }

  // Little-endian layer blocks the conversion keeps as stored, and a layer block of odd length
  // before a tail whose first byte a reader takes as its padding.
  const auto record = [](std::uint64_t length) {
    Twin extra;
    extra.u32(0).u32(0).raw({0, 0, 0, 0});
    Twin r;
    r.u32(0).u32(0).u32(1).u32(1).u16(1).u16(0).u32(length).key("8BIM").key("norm").raw({255, 0, 0, 0});
    return r.sized(extra);
  };
  // A real-mask channel whose record's mask has no real part: the conversion turns none of its row
  // lengths, the reader reads it over the mask's two rows.
  Twin no_real_part;
  {
    Twin mask;
    mask.u32(0).u32(0).u32(2).u32(3).u8(0).u8(0).zeros(2);
    Twin extra;
    extra.sized(mask).u32(0).raw({0, 0, 0, 0});
    Twin r;
    // 0xFFFD is -3 as a signed 16-bit id. The length 14 is 2 bytes of compression, two row lengths
    // of 2 bytes and 8 bytes of packed rows.
    r.u32(0).u32(0).u32(1).u32(1).u16(1).u16(0xFFFD).u32(14).key("8BIM").key("norm").raw({255, 0, 0, 0});
    // Each packed row is 4 bytes: a 2, which announces three literal samples, and then the
    // samples, matching the mask's width of 3.
    no_real_part.u16(1).add(r.sized(extra)).u16(1).u16(4).u16(4).raw({2, 1, 2, 3, 2, 4, 5, 6});
  }
  struct Case {
    const char* what;
    Twin body;
    Bytes after;
  };
  // `after` is appended as it stands, in no particular byte order. In the last case its length
  // field 0, 0, 3, 232 is 1000 when read as big-endian, far more than the tag has left.
  const Case cases[] = {
      {"a real-mask channel whose mask has no real part", no_real_part, {}},
      {"a channel of length 1", Twin().u16(1).add(record(1)).raw({0}), {}},
      {"a channel past the body", Twin().u16(1).add(record(40)).raw({0, 0, 1, 2}), {}},
      {"a channel that fits", Twin().u16(1).add(record(4)).raw({0, 0, 1, 2}), {}},
      {"no layers, an odd length", Twin().u16(0).raw({5}), {0, 'x', 'y', 'z', 'w'}},
      {"no layers, an odd length before a block's signature", Twin().u16(0).raw({5}), {0, 'M', 'I', 'B', '8', 1}},
      // Bytes the conversion leaves as they are, which a reader takes for a block that runs past the end.
      {"a big-endian block past the end after the layers", Twin().u16(1).add(record(4)).raw({0, 0, 1, 2}),
       {'8', 'B', 'I', 'M', 'a', 'b', 'c', 'd', 0, 0, 3, 232}},
  };
  for (const Case& c : cases) {
    Twin blocks;
    // Without a tail, a regular block follows the layers, so the reader has to find the layer
    // block's end correctly to reach it.
    blocks.block("Layr", c.body).block("lnsr", Twin().key("layr"));
    Bytes tag = cat(magic(false), blocks.le);
    // The tail follows the layer block itself: moved to the end of the blocks.
    if (!c.after.empty()) tag = cat(cat(magic(false), Twin().block("Layr", c.body).le), c.after);
    expect_in_place_read_as_copied(tag, c.what);
  }
}

}  // namespace
}  // namespace ostrel::psd::tiff

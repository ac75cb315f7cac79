// IPTC records as JPEG and TIFF files carry them: a block is kept byte for byte when its datasets
// walk to its end, and otherwise dropped with one warning on the whole road and the banded one, so
// that no file written from the picture hands the damage on.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "test_files.hpp"

namespace ostrel::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One dataset of record 2 in the standard form.
Bytes dataset(std::uint8_t number, std::string_view text) {
  Bytes b = {0x1C, 2, number, static_cast<std::uint8_t>(text.size() >> 8),
             static_cast<std::uint8_t>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Case {
  const char* name;
  Bytes records;
  bool sound;
};

std::vector<Case> cases() {
  const Bytes keyword = dataset(25, "summer");
  return {
      {"one keyword", keyword, true},
      {"a caption and two keywords", joined({dataset(120, "A caption"), keyword, dataset(25, "July")}), true},
      {"an empty dataset", joined({keyword, dataset(25, "")}), true},
      {"zero bytes after the last dataset", joined({keyword, Bytes(3, 0)}), true},
      {"the extended length form", joined({Bytes{0x1C, 2, 120, 0x80, 4, 0, 0, 0, 3, 'a', 'b', 'c'}, keyword}),
       true},
      {"a length past the block", Bytes{0x1C, 2, 25, 0xEA, 0x60, 'a', 'b', 'c'}, false},
      {"an extended length of 2^32 - 16",
       joined({keyword, Bytes{0x1C, 2, 25, 0x80, 4, 0xFF, 0xFF, 0xFF, 0xF0, 'a'}}), false},
      {"an extended length of no bytes", Bytes{0x1C, 2, 25, 0x80, 0, 'a'}, false},
      {"an extended length of 9 bytes", Bytes{0x1C, 2, 25, 0x80, 9, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'a'}, false},
      {"a dataset cut in its extended length", joined({keyword, Bytes{0x1C, 2, 25, 0x80}}), false},
      {"bytes that are no dataset after one", joined({keyword, Bytes{'x', 'y', 'z'}}), false},
      {"something after the padding", joined({keyword, Bytes{0, 0, 0x1C}}), false},
      {"no dataset at all", Bytes(4, 0), false},
  };
}

std::size_t damaged_count(const std::vector<DecodeWarning>& warnings) {
  return static_cast<std::size_t>(std::count(warnings.begin(), warnings.end(), DecodeWarning::DamagedIptc{}));
}

// The records as a reader of the format gives them back: a TIFF tag holds 32-bit values, and the
// zeros that pad the last one are not the records'.
Bytes as_read(Format format, const Bytes& records) {
  if (format != Format::Tiff) return records;
  const auto kept = iptc::without_padding(records);
  return Bytes(kept.begin(), kept.end());
}

Image picture() {
  Bytes px(16 * 8 * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 % 251);
  return *Image::from_raw(16, 8, ChannelLayout::Rgb, SampleType::U8, std::move(px));
}

TEST(IptcRecords, KeptWhenTheyWalkToTheirEndElseDroppedAndSaid) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(iptc::records_sound(c.records), c.sound);
    for (Format format : {Format::Jpeg, Format::Tiff}) {
      SCOPED_TRACE(std::string(name(format)));
      Image image = picture();
      image.metadata.iptc = c.records;
      const auto file = encode(image, format, EncodeOptions{});
      ASSERT_TRUE(file) << file.error().message();
      auto back = decode(*file);
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(back->metadata.iptc,
                c.sound ? std::optional<Bytes>(as_read(format, c.records)) : std::nullopt);
      EXPECT_EQ(damaged_count(back->warnings), c.sound ? 0u : 1u);
      auto bands = open_bands(format, *file, DecodeOptions{});
      ASSERT_TRUE(bands);
      EXPECT_EQ(bands->header().metadata.iptc, back->metadata.iptc);
      EXPECT_EQ(damaged_count(bands->warnings()), c.sound ? 0u : 1u);
      // What was read is written again unchanged, and nothing of what was dropped.
      for (Format out : {Format::Jpeg, Format::Tiff}) {
        const auto again = encode(*back, out, EncodeOptions{});
        ASSERT_TRUE(again) << again.error().message();
        const auto expected =
            back->metadata.iptc ? std::optional<Bytes>(as_read(out, *back->metadata.iptc)) : std::nullopt;
        EXPECT_EQ(decode(*again)->metadata.iptc, expected) << name(out);
      }
    }
  }
}

// The sample photo's captions, places and keywords come through both writers byte for byte.
TEST(IptcRecords, TheSamplePhotosRecordsAreKeptByteForByte) {
  const auto photo = decode(testdata::read("jpeg/iptc.jpg"));
  ASSERT_TRUE(photo) << photo.error().message();
  ASSERT_TRUE(photo->metadata.iptc);
  EXPECT_TRUE(iptc::records_sound(*photo->metadata.iptc));
  EXPECT_EQ(damaged_count(photo->warnings), 0u);
  for (Format out : {Format::Jpeg, Format::Tiff}) {
    const auto file = encode(*photo, out, EncodeOptions{});
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(decode(*file)->metadata.iptc, photo->metadata.iptc) << name(out);
  }
}

}  // namespace
}  // namespace ostrel::codecs

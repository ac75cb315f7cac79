// What the platform decoders say of damage they decode past, and embedded colour profiles that
// cannot be one: both travel with the image, on the whole road and the banded one alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bands_alike.hpp"
#include "hub/decoder_notes.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "png/png.hpp"
#include "test_files.hpp"

namespace ostrel::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using L = ChannelLayout;
using S = SampleType;

const DecodeWarning DAMAGED = DecodeWarning::DamagedProfile{};

DecodeWarning decoder(Format format, std::string text) {
  return DecodeWarning::Decoder{format, std::move(text)};
}

Image gradient(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < 3; ++c)
        px[(std::size_t{y} * w + x) * 3 + c] = static_cast<std::uint8_t>(x * 4 + y * c);
  return *Image::from_raw(w, h, L::Rgb, S::U8, std::move(px));
}

// The damaged JPEG files below are cut from a 4:2:0 file: the bytes the entropy decoder takes
// depend on it.
Bytes encoded(const Image& image, Format format) {
  EncodeOptions options;
  options.jpeg_subsampling = true;
  auto file = encode(image, format, options);
  EXPECT_TRUE(file) << name(format) << ": " << file.error().message();
  return file ? std::move(*file) : Bytes{};
}

// ---- the notes ----

TEST(DecoderNotes, EachKindOnceInTheHouseWordingUpToTheCap) {
  DecoderNotes notes(Format::Jpeg);
  notes.add("Corrupt JPEG data: 5 extraneous bytes before marker 0xd0\n");
  notes.add("Corrupt JPEG data: 1187 extraneous bytes before marker 0xd1");  // the same kind
  notes.add("JPEG datastream contains no image.");
  notes.add("  ");
  notes.add("bad \xff\xfe bytes");
  std::vector<DecodeWarning> out;
  notes.move_into(out);
  EXPECT_EQ(out, (std::vector<DecodeWarning>{
                     decoder(Format::Jpeg, "corrupt JPEG data: 5 extraneous bytes before marker 0xd0"),
                     decoder(Format::Jpeg, "JPEG datastream contains no image"),
                     decoder(Format::Jpeg, "bad \xef\xbf\xbd\xef\xbf\xbd bytes")}));
  EXPECT_EQ(out[0].message(), "JPEG decoder: corrupt JPEG data: 5 extraneous bytes before marker 0xd0");
  // Moved once: the next call hands over only what came since.
  notes.add("Premature end of JPEG file");
  std::vector<DecodeWarning> later;
  notes.move_into(later);
  EXPECT_EQ(later, (std::vector<DecodeWarning>{decoder(Format::Jpeg, "premature end of JPEG file")}));

  // A file that makes its decoder warn of a new thing at every turn is said in a few lines.
  DecoderNotes hostile(Format::Tiff);
  for (char c = 'a'; c <= 'z'; ++c) hostile.add(std::string("unknown field ") + c);
  EXPECT_TRUE(hostile.full());
  std::vector<DecodeWarning> capped;
  hostile.move_into(capped);
  ASSERT_EQ(capped.size(), MAX_DECODER_WARNINGS + 1);
  EXPECT_EQ(capped.back(), decoder(Format::Tiff, "more warnings were left out"));
  EXPECT_EQ(tidy_library_text(std::string(1000, 'x')).size(), 300 + std::string("…").size());
}

// ---- damaged JPEG files ----

TEST(DecoderWarnings, DamagedJpegsSayWhatLibjpegMet) {
  const Bytes good = encoded(gradient(64, 48), Format::Jpeg);
  ASSERT_GT(good.size(), 100u);
  ASSERT_EQ(good[good.size() - 2], 0xFF);
  ASSERT_EQ(good[good.size() - 1], 0xD9);
  const Bytes body(good.begin(), good.end() - 2), eoi(good.end() - 2, good.end());

  Bytes extraneous = body;
  for (std::uint8_t b : {0x01, 0x02, 0x03, 0x04, 0x05}) extraneous.push_back(b);
  extraneous.insert(extraneous.end(), eoi.begin(), eoi.end());
  const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 3 / 4));
  // A second scan, which a single-scan file must not have: libjpeg finds it after the picture.
  const std::uint8_t sos_marker[] = {0xFF, 0xDA};
  const auto sos = std::search(good.begin(), good.end(), std::begin(sos_marker), std::end(sos_marker));
  ASSERT_NE(sos, good.end());
  Bytes rescanned = body;
  rescanned.insert(rescanned.end(), sos, good.end());

  const struct {
    const char* name;
    Bytes file;
    std::vector<std::string> warnings;
  } cases[] = {
      {"whole", good, {}},
      {"extraneous bytes before the end marker",
       extraneous,
       // the entropy decoder has taken three of the five as data of the scan
       {"JPEG decoder: corrupt JPEG data: 2 extraneous bytes before marker 0xd9"}},
      // libjpeg's own "premature end of JPEG file" and "premature end of data segment" say it again.
      {"cut in its scan",
       cut,
       {"JPEG data ends early (the file is truncated or damaged); part of the image is missing"}},
      {"a second scan", rescanned, {"JPEG decoder: didn't expect more than one scan"}},
      // Garbage before each of its 16 restart markers: one warning of each kind met.
      {"bad_exif.jpg",
       testdata::read("jpeg/bad_exif.jpg"),
       {"JPEG decoder: corrupt JPEG data: 1214 extraneous bytes before marker 0xd0",
        "JPEG decoder: corrupt JPEG data: bad Huffman code",
        "JPEG decoder: corrupt JPEG data: premature end of data segment"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode(c.file);
    ASSERT_TRUE(image) << image.error().message();
    std::vector<std::string> said;
    for (const DecodeWarning& w : image->warnings) said.push_back(w.message());
    EXPECT_EQ(said, c.warnings);
    expect_bands_alike(c.file, Format::Jpeg, *image);
  }
}

// ---- PNG ----

std::uint32_t crc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return c ^ 0xFFFFFFFFu;
}

Bytes chunk(std::string_view type, const Bytes& data, bool good_crc = true) {
  Bytes out;
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(data.size() >> s));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  std::uint32_t c = crc(out.data() + 4, out.size() - 4) ^ (good_crc ? 0 : 1);
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(c >> s));
  return out;
}

// `extra` placed before the first chunk named `before`.
Bytes with_chunk(const Bytes& png, std::string_view before, const Bytes& extra) {
  const auto at = std::search(png.begin(), png.end(), before.begin(), before.end()) - 4;
  Bytes out(png.begin(), at);
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), at, png.end());
  return out;
}

TEST(DecoderWarnings, DamagedPngChunksSayWhatLibpngMet) {
  const Bytes good = encoded(gradient(40, 30), Format::Png);
  const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
  const struct {
    const char* name;
    Bytes file;
    std::vector<DecodeWarning> warnings;
  } cases[] = {
      {"whole", good, {}},
      {"a text chunk failing its CRC before the image data",
       with_chunk(good, "IDAT", chunk("tEXt", text, false)),
       {decoder(Format::Png, "tEXt: CRC error")}},
      {"… and after it",
       with_chunk(good, "IEND", chunk("tEXt", text, false)),
       {decoder(Format::Png, "tEXt: CRC error")}},
      {"padded_idat.png",
       testdata::read("png/padded_idat.png"),
       {decoder(Format::Png, "IDAT: Extra compressed data")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Our own image-data decoder and libpng's say the same of every file.
    for (const bool own : {true, false}) {
      png::set_own_image_data_decoder(own);
      auto image = decode(c.file);
      ASSERT_TRUE(image) << image.error().message();
      EXPECT_EQ(image->warnings, c.warnings) << (own ? "own" : "libpng");
      // Text after the image data that libpng may not read to the end sends a file the whole way.
      expect_bands_alike(c.file, Format::Png, *image, true);
    }
    png::set_own_image_data_decoder(true);
  }
}

// ---- embedded profiles ----

// The ways a profile can be damaged, with a sound one that must be kept.
struct ProfileCase {
  const char* name;
  Bytes bytes;
  bool sound;
};

std::vector<ProfileCase> profile_cases() {
  const Bytes good = *cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
  Bytes huge = good;
  huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
  Bytes signature = good;
  std::memcpy(signature.data() + 36, "abcd", 4);
  return {{"7 random bytes", {0x13, 0x37, 0xde, 0xad, 0xbe, 0xef, 0x42}, false},
          {"a header claiming 4 GB", huge, false},
          {"no acsp signature", signature, false},
          {"a sound profile", good, true}};
}

TEST(DamagedProfile, EveryReaderDropsItAndSaysSo) {
  for (const Format format : {Format::Png, Format::Jpeg, Format::Tiff, Format::WebP, Format::Avif}) {
    for (const ProfileCase& c : profile_cases()) {
      SCOPED_TRACE(std::string(name(format)) + ", " + c.name);
      Image image = gradient(16, 8);
      image.icc_profile = c.bytes;
      const Bytes file = encoded(image, format);
      auto decoded = decode(file);
      ASSERT_TRUE(decoded) << decoded.error().message();
      if (c.sound) {
        EXPECT_EQ(decoded->icc_profile, c.bytes);
        EXPECT_EQ(decoded->warnings, std::vector<DecodeWarning>{});
      } else {
        EXPECT_EQ(decoded->icc_profile, std::nullopt);
        EXPECT_EQ(decoded->warnings, std::vector<DecodeWarning>{DAMAGED});
      }
      if (format == Format::Png || format == Format::Jpeg || format == Format::Tiff)
        expect_bands_alike(file, format, *decoded);
    }
  }
}

TEST(DamagedProfile, SaidBeforeWhatThePixelsMet) {
  Image image = gradient(64, 48);
  image.icc_profile = Bytes{1, 2, 3, 4, 5, 6, 7};
  const Bytes good = encoded(image, Format::Jpeg);
  const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 3 / 4));
  auto decoded = decode(cut);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->warnings, (std::vector<DecodeWarning>{DAMAGED, DecodeWarning::Truncated{Format::Jpeg}}));
  expect_bands_alike(cut, Format::Jpeg, *decoded);
}

}  // namespace
}  // namespace ostrel::codecs

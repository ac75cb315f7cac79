// A flat file read a band of rows at a time for a command that writes a file of its document: the
// document is the one opening the file gives but for its layer's pixels, the rows are the layer's,
// and a file the rows find is not what its header told, or that is damaged, fails the rows.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/png.hpp"
#include "ostrel/io/files.hpp"
#include "ostrel/io/flat.hpp"

namespace ostrel::io {
namespace {

using test::Bytes;

// Keeps every row it is given.
class Capture final : public codecs::BandEncoder {
 public:
  std::expected<void, codecs::CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    bytes.insert(bytes.end(), rows.begin(), rows.end());
    ++bands;
    return {};
  }
  std::expected<void, codecs::CodecError> finish() override { return {}; }
  Bytes bytes;
  std::size_t bands = 0;
};

codecs::Image picture(std::uint32_t w, std::uint32_t h, codecs::ChannelLayout layout,
                      codecs::SampleType sample) {
  const std::size_t ch = codecs::channels(layout);
  std::vector<float> values(std::size_t{w} * h * ch);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((i * 7) % 251) / 250.0f;
  return *codecs::Image::from_normalized(w, h, layout, sample, values);
}

TEST(FlatRows, OpenAsTheImportAndHandTheLayersRows) {
  // A small file, one of many bands, one with a profile, unequal resolution (a warning), text and
  // XMP, and a Netpbm file.
  codecs::Image tagged = picture(300, 200, codecs::ChannelLayout::Rgb, codecs::SampleType::U8);
  tagged.icc_profile = *cms::Builtin(cms::Builtin::AdobeRgbCompat).profile()->to_bytes();
  tagged.metadata.resolution = std::pair{300.0f, 150.0f};
  tagged.metadata.text = {{"Title", "Harbour"}};
  tagged.metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
  const struct {
    const char* name;
    Bytes bytes;
  } files[] = {
      {"dir/small.png", *codecs::encode(picture(3, 2, codecs::ChannelLayout::Rgb, codecs::SampleType::U8),
                                        codecs::Format::Png, {})},
      {"wide.png", *codecs::encode(picture(4400, 520, codecs::ChannelLayout::Rgb, codecs::SampleType::U8),
                                   codecs::Format::Png, {})},
      {"tagged.png", *codecs::encode(tagged, codecs::Format::Png, {})},
      {"a.ppm", *codecs::encode(picture(700, 90, codecs::ChannelLayout::Rgb, codecs::SampleType::U8),
                                codecs::Format::Pnm, {})},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    auto want = flat::import_flat(file.name, file.bytes);
    ASSERT_TRUE(want) << want.error().message();
    auto rows = FlatRows::open(file.name, file.bytes);
    ASSERT_TRUE(rows);
    const doc::Document &got = rows->document(), &whole = want->document;
    EXPECT_EQ(got.name, whole.name);
    EXPECT_EQ(got.size, whole.size);
    EXPECT_EQ(got.mode, whole.mode);
    EXPECT_EQ(got.depth, whole.depth);
    EXPECT_EQ(got.resolution_dpi, whole.resolution_dpi);
    EXPECT_EQ(got.resolution_given, whole.resolution_given);
    ASSERT_EQ(got.icc_profile != nullptr, whole.icc_profile != nullptr);
    if (got.icc_profile) {
      EXPECT_TRUE(*got.icc_profile == *whole.icc_profile);
    }
    EXPECT_EQ(got.metadata.xmp, whole.metadata.xmp);
    EXPECT_EQ(got.metadata.text, whole.metadata.text);
    ASSERT_EQ(got.layers.size(), 1u);
    ASSERT_EQ(whole.layers.size(), 1u);
    EXPECT_EQ(got.layers[0].name, whole.layers[0].name);
    EXPECT_EQ(got.layers[0].locks.transparency, whole.layers[0].locks.transparency);
    EXPECT_EQ(got.layers[0].locks.position, whole.layers[0].locks.position);
    EXPECT_EQ(got.layers[0].content.raster()->format(), whole.layers[0].content.raster()->format());
    EXPECT_TRUE(got.layers[0].content.raster()->tiles().empty());

    Capture into;
    std::uint64_t told = 0;
    bool growing = true;
    ASSERT_TRUE(rows->write_to(into, [&](std::uint64_t at) {
      growing = growing && at >= told && at <= file.bytes.size();
      told = at;
    }));
    EXPECT_TRUE(growing);
    EXPECT_EQ(told, file.bytes.size());
    const Bytes layer = whole.layers[0].content.raster()->to_interleaved(
        geom::Rect::from_size(whole.size.width, whole.size.height));
    Bytes rgb;
    for (std::size_t p = 0; p < layer.size(); p += 4)
      rgb.insert(rgb.end(), layer.begin() + p, layer.begin() + p + 3);
    EXPECT_TRUE(into.bytes == rgb);
    EXPECT_EQ(rows->warnings(), want->warnings);
  }
}

TEST(FlatRows, OnlyFilesThatOpenAsAnOpaqueRgbBackground) {
  const Bytes rgb = *codecs::encode(picture(20, 10, codecs::ChannelLayout::Rgb, codecs::SampleType::U8),
                                    codecs::Format::Png, {});
  const std::uint8_t indices[4] = {0, 1, 1, 0};
  const std::array<std::uint8_t, 3> colours[2] = {{{0, 0, 0}}, {{250, 20, 9}}};
  const struct {
    const char* what;
    const char* name;
    Bytes bytes;
  } refused[] = {
      {"alpha", "a.png",
       *codecs::encode(picture(20, 10, codecs::ChannelLayout::Rgba, codecs::SampleType::U8),
                       codecs::Format::Png, {})},
      {"16 bits", "a.png",
       *codecs::encode(picture(20, 10, codecs::ChannelLayout::Rgb, codecs::SampleType::U16),
                       codecs::Format::Png, {})},
      {"grey", "a.png",
       *codecs::encode(picture(20, 10, codecs::ChannelLayout::Gray, codecs::SampleType::U8),
                       codecs::Format::Png, {})},
      {"a palette", "a.png", *codecs::png::encode_indexed(2, 2, indices, colours, std::nullopt, {})},
      {"a JPEG", "a.jpg",
       *codecs::encode(picture(20, 10, codecs::ChannelLayout::Rgb, codecs::SampleType::U8),
                       codecs::Format::Jpeg, {})},
      {"opened by its name as OpenRaster", "a.ora", rgb},
  };
  for (const auto& file : refused) EXPECT_FALSE(FlatRows::open(file.name, file.bytes)) << file.what;
  EXPECT_TRUE(FlatRows::open("a.png", rgb));
}

TEST(FlatRows, RowsThatAreNotWhatTheHeaderToldFail) {
  // Text hidden among the image data is only found by the rows, and a file cut short fails in them:
  // either way the file is to be opened whole, which keeps the text or says why it cannot.
  const Bytes png = *codecs::encode(picture(600, 400, codecs::ChannelLayout::Rgb, codecs::SampleType::U8),
                                    codecs::Format::Png, {});
  const Bytes hidden = test::with_hidden_text(png);
  const Bytes cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() * 2 / 3));
  for (const Bytes* file : {&hidden, &cut}) {
    auto rows = FlatRows::open("a.png", *file);
    ASSERT_TRUE(rows);
    Capture into;
    EXPECT_FALSE(rows->write_to(into));
  }
}

}  // namespace
}  // namespace ostrel::io

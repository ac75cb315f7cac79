// Float samples that are not numbers or infinite, as every float reader reads them: replaced as
// they are converted (a NaN by 0, an infinity by the largest value of its sign the sample type
// holds) and told once, counted, on the whole road and the band road alike. Left in, one NaN
// blurred is a square of NaN, which an 8-bit file shows as a hole.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "exr/exr.hpp"
#include "exr_builder.hpp"
#include "fits/fits.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/finite.hpp"
#include "pnm/pnm.hpp"
#include "tiff/tiff.hpp"
#include "tiff_builder.hpp"

namespace ostrel::codecs {
namespace {

using namespace ostrel::codecs::testing;
using namespace ostrel::codecs::exr_files;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// What every file of the table holds, a grey row of four: a NaN, both infinities and a sample.
const std::vector<float> HELD = {NaN, INF, -INF, 0.25f};
const std::vector<float> READ_F32 = {0.0f, FLT_MAX, -FLT_MAX, 0.25f};
const std::vector<float> READ_F16 = {0.0f, 65504.0f, -65504.0f, 0.25f};
constexpr std::string_view TOLD_F32 =
    "1 sample that is not a number was read as 0 and 2 infinite samples as the largest value a 32-bit float "
    "sample holds, keeping their sign";
constexpr std::string_view TOLD_F16 =
    "1 sample that is not a number was read as 0 and 2 infinite samples as the largest value a 16-bit float "
    "sample holds, keeping their sign";

Image picture(std::uint32_t width, ChannelLayout layout, SampleType sample, const std::vector<float>& values) {
  std::vector<std::uint8_t> bytes(values.size() * bytes_per_sample(sample));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (sample == SampleType::F16) {
      const std::uint16_t h = f32_to_f16(values[i]);
      std::memcpy(bytes.data() + 2 * i, &h, 2);
    } else {
      std::memcpy(bytes.data() + 4 * i, &values[i], 4);
    }
  }
  const std::uint32_t height = static_cast<std::uint32_t>(values.size() / channels(layout) / width);
  return *Image::from_raw(width, height, layout, sample, std::move(bytes));
}

std::vector<std::uint8_t> encoded(const Image& image, Format format, EncodeOptions options = {}) {
  auto bytes = encode(image, format, options);
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// The file a format's own writer makes of the samples as they are, past the exit that keeps every
// file to numbers: the damaged files the readers meet.
std::vector<std::uint8_t> damaged(const Image& image, Format format, EncodeOptions options = {}) {
  std::expected<std::vector<std::uint8_t>, CodecError> bytes = std::vector<std::uint8_t>{};
  switch (format) {
    case Format::Tiff: bytes = tiff::encode(image, image.sample, image.layout, options); break;
    case Format::OpenExr: bytes = exr::encode(image, image.sample, image.layout, options.exr_compression); break;
    case Format::Pnm: bytes = pnm::encode(image, image.sample, image.layout); break;
    case Format::Fits: bytes = fits::encode(image, image.sample, image.layout, options.keep_metadata); break;
    default: ADD_FAILURE() << "no writer of damaged files for " << name(format);
  }
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// A TIFF of one strip or one 16 × 16 tile of 16-, 32- or 64-bit float grey samples as given.
template <class T>
std::vector<std::uint8_t> float_tiff(const std::vector<T>& values, bool tiled) {
  const auto width = static_cast<std::uint32_t>(values.size());
  const std::uint64_t bits = 8 * sizeof(T);
  std::vector<std::uint8_t> data((tiled ? 256 : values.size()) * sizeof(T), 0);
  std::memcpy(data.data(), values.data(), values.size() * sizeof(T));
  std::vector<TiffEntry> entries = {{256, 4, {width}}, {257, 4, {1}}, {258, 3, {bits}}, {259, 3, {1}},
                                    {262, 3, {1}},     {277, 3, {1}}};
  if (tiled) {
    entries.insert(entries.end(), {{322, 3, {16}}, {323, 3, {16}}, {324, 4, {8}}, {325, 4, {data.size()}}});
  } else {
    entries.insert(entries.end(), {{273, 4, {8}}, {278, 4, {1}}, {279, 4, {data.size()}}});
  }
  entries.push_back({339, 3, {3}});
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
  return make_tiff(entries, data);
}

std::vector<float> samples_of(const Image& image) {
  std::vector<float> out(image.sample_count());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = image.sample_normalized(i);
  return out;
}

std::vector<std::string> texts(const std::vector<DecodeWarning>& warnings) {
  std::vector<std::string> out;
  for (const DecodeWarning& w : warnings)
    if (w.get_if<DecodeWarning::NonFinite>()) out.push_back(w.message());
  return out;
}

TEST(NonFiniteSamples, EveryFloatReaderReplacesAndTellsThemOnce) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> file;
    std::vector<float> read;
    std::string_view told;
  };
  const Image f32 = picture(4, ChannelLayout::Gray, SampleType::F32, HELD);
  const Image f16 = picture(4, ChannelLayout::Gray, SampleType::F16, HELD);
  EncodeOptions lzw;
  lzw.tiff_compression = 1;
  EncodeOptions b44;
  b44.exr_compression = 6;  // the full reader's road
  std::vector<std::vector<float>> deep_pixels;
  for (float v : HELD) deep_pixels.push_back({v});
  // A TIFF's doubles past the float range are infinite as floats, and said so.
  const std::vector<double> doubles = {std::nan(""), HUGE_VAL, -1e300, 0.25};
  std::vector<std::uint16_t> halves;
  for (float v : HELD) halves.push_back(f32_to_f16(v));
  const Case cases[] = {
      {"TIFF, 32-bit float strip", damaged(f32, Format::Tiff), READ_F32, TOLD_F32},
      {"TIFF, 32-bit float LZW", damaged(f32, Format::Tiff, lzw), READ_F32, TOLD_F32},
      {"TIFF, 32-bit float tile", float_tiff(std::vector<float>(HELD), true), READ_F32, TOLD_F32},
      {"TIFF, 16-bit float", float_tiff(halves, false), READ_F16, TOLD_F16},
      {"TIFF, 64-bit float", float_tiff(doubles, false), READ_F32, TOLD_F32},
      {"OpenEXR, float", damaged(f32, Format::OpenExr), READ_F32, TOLD_F32},
      {"OpenEXR, half", damaged(f16, Format::OpenExr), READ_F16, TOLD_F16},
      {"OpenEXR, float B44", damaged(f32, Format::OpenExr, b44), READ_F32, TOLD_F32},
      {"OpenEXR, deep", deep_file({"Y"}, 0, 0, 4, 1, 0, 0, 4, 1, {deep_pixels}), READ_F32, TOLD_F32},
      {"PFM", damaged(f32, Format::Pnm), READ_F32, TOLD_F32},
      {"FITS, 32-bit float", damaged(f32, Format::Fits), READ_F32, TOLD_F32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto whole = decode(c.file);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(samples_of(*whole), c.read);
    EXPECT_EQ(texts(whole->warnings), std::vector<std::string>{std::string(c.told)});
    // The band road, where the file has one, reads and tells the same.
    const Format format = *format::detect(c.file);
    if (auto bands = open_bands(format, c.file, DecodeOptions{})) {
      EXPECT_TRUE(bands->rows_in_place().empty());
      Image read = bands->header().with_pixels(std::vector<std::uint8_t>(whole->pixels.size()));
      ASSERT_TRUE(bands->read_rows(read.pixels));
      EXPECT_EQ(samples_of(read), c.read);
      EXPECT_EQ(texts(bands->warnings()), std::vector<std::string>{std::string(c.told)});
    }
  }
}

// OpenEXR colour is stored premultiplied, and read back divided by its alpha: a replaced infinity
// divided by a fraction would be infinite again, and is kept at the largest value.
TEST(NonFiniteSamples, DividingOutAlphaKeepsTheLargestValue) {
  const Image rgba = picture(1, ChannelLayout::Rgba, SampleType::F32, {INF, NaN, 0.25f, 0.5f});
  auto back = decode(damaged(rgba, Format::OpenExr));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(samples_of(*back), (std::vector<float>{FLT_MAX, 0.0f, 0.25f, 0.5f}));
  EXPECT_EQ(texts(back->warnings),
            std::vector<std::string>{"1 sample that is not a number was read as 0 and 1 infinite sample as the "
                                     "largest value a 32-bit float sample holds, keeping its sign"});
}

// Writers take the readers' rule, whole and a band of rows at a time: a float file holds numbers
// only, whatever the colour steps before made of the largest float. The file is the one the picture
// with the readers' replacements gives, and nothing is told on reading it.
TEST(NonFiniteSamples, EveryFloatWriterWritesNumbersOnly) {
  struct Case {
    std::string name;
    Image image;
    Image finite;
    Format format;
  };
  const Image f32 = picture(4, ChannelLayout::Gray, SampleType::F32, HELD);
  const Image f16 = picture(4, ChannelLayout::Gray, SampleType::F16, HELD);
  const Image mended32 = picture(4, ChannelLayout::Gray, SampleType::F32, READ_F32);
  const Image mended16 = picture(4, ChannelLayout::Gray, SampleType::F16, READ_F16);
  const Image rgba = picture(1, ChannelLayout::Rgba, SampleType::F32, {INF, NaN, -INF, 0.5f});
  const Image mended_rgba = picture(1, ChannelLayout::Rgba, SampleType::F32, {FLT_MAX, 0.0f, -FLT_MAX, 0.5f});
  const Case cases[] = {
      {"TIFF", f32, mended32, Format::Tiff},
      {"OpenEXR, float", f32, mended32, Format::OpenExr},
      {"OpenEXR, half", f16, mended16, Format::OpenExr},
      {"OpenEXR, premultiplied", rgba, mended_rgba, Format::OpenExr},
      {"PFM", f32, mended32, Format::Pnm},
      {"FITS", f32, mended32, Format::Fits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageHeader header = ImageHeader::of(c.image);
    const std::size_t row = header.row_bytes();
    VectorSink as_made, as_given;
    for (VectorSink* sink : {&as_made, &as_given}) {
      auto encoder = begin_encode(header, c.format, EncodeOptions{}, *sink);
      ASSERT_TRUE(encoder) << encoder.error().message();
      if (sink == &as_made) {
        const auto make = [&](std::size_t first, std::size_t count, std::span<std::uint8_t> out) {
          std::memcpy(out.data(), c.image.pixels.data() + first * row, count * row);
        };
        ASSERT_TRUE((*encoder)->write_rows_made(c.image.height, row, make));
      } else {
        ASSERT_TRUE((*encoder)->write_rows(c.image.pixels));
      }
      ASSERT_TRUE((*encoder)->finish());
    }
    const std::vector<std::uint8_t> want = encoded(c.finite, c.format);
    for (const auto& [road, file] : {std::pair{"whole", encoded(c.image, c.format)},
                                     {"rows made", as_made.bytes()}, {"rows given", as_given.bytes()}}) {
      SCOPED_TRACE(road);
      EXPECT_TRUE(file == want);
      auto back = decode(file);
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(texts(back->warnings), std::vector<std::string>{});
    }
  }
}

TEST(NonFiniteSamples, TheWarningCountsEachKind) {
  struct Case {
    NonFinite seen;
    SampleType sample;
    std::string_view told;
  };
  const Case cases[] = {
      {{3, 0}, SampleType::F32, "3 samples that are not numbers were read as 0"},
      {{1, 0}, SampleType::F32, "1 sample that is not a number was read as 0"},
      {{0, 1}, SampleType::F16,
       "1 infinite sample was read as the largest value a 16-bit float sample holds, keeping its sign"},
      {{0, 1200}, SampleType::F32,
       "1200 infinite samples were read as the largest value a 32-bit float sample holds, keeping their sign"},
  };
  for (const Case& c : cases) EXPECT_EQ(non_finite_message(c.seen, c.sample), c.told);
}

}  // namespace
}  // namespace ostrel::codecs

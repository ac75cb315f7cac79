#include <gtest/gtest.h>
#include <openexr.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "exr/deep_exr.hpp"
#include "exr/exr.hpp"
#include "exr/exr_cryptomatte.hpp"
#include "exr_builder.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/exr.hpp"
#include "test_files.hpp"

namespace ostrel::codecs {
namespace {

std::vector<float> floats_of(const Image& img) {
  std::vector<float> v(img.pixels.size() / 4);
  std::memcpy(v.data(), img.pixels.data(), img.pixels.size());
  return v;
}

TEST(Exr, ColourChannelGroups) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::size_t> chosen;
    std::optional<ChannelLayout> layout;
  };
  const Case cases[] = {
      {{"R", "G", "B", "beauty.R", "beauty.G", "beauty.B", "beauty.A"}, {3, 4, 5, 6}, ChannelLayout::Rgba},
      {{"R", "G", "B", "left.R", "left.G", "left.B"}, {0, 1, 2}, ChannelLayout::Rgb},
      {{"A", "B", "G", "R"}, {3, 2, 1, 0}, ChannelLayout::Rgba},
      {{"depth"}, {0}, ChannelLayout::Gray},
      {{"depth", "mask"}, {}, std::nullopt},
      {{"diffuse.r", "diffuse.g", "diffuse.b"}, {}, std::nullopt},
      {{"Y", "RY", "BY"}, {0}, ChannelLayout::Gray},
      {{"A", "Y"}, {1, 0}, ChannelLayout::GrayA},
      {{".R", ".G", ".B", "x"}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = exr_color_channels(c.names);
    if (!c.layout) {
      EXPECT_FALSE(got) << c.names[0];
      continue;
    }
    ASSERT_TRUE(got) << c.names[0];
    EXPECT_EQ(got->first, c.chosen) << c.names[0];
    EXPECT_EQ(got->second, *c.layout) << c.names[0];
  }
}

// Opaque pixels come back bit for bit under every compression; the colour of a translucent one is
// stored premultiplied and divided out again on reading (see Exr.AlphaIsPremultipliedInTheFile).
TEST(Exr, WrittenFilesReadBackBitForBit) {
  std::vector<std::uint16_t> half(5 * 3 * 4);
  for (std::size_t i = 0; i < half.size(); ++i)
    half[i] = i % 4 == 3 ? 0x3C00 : static_cast<std::uint16_t>(0x3000 + 37 * i);
  auto rgba = Image::from_f16(5, 3, ChannelLayout::Rgba, half);
  ASSERT_TRUE(rgba);
  for (std::uint8_t compression : {0, 1, 2, 3, 4, 5}) {
    auto file = exr::encode(*rgba, SampleType::F16, ChannelLayout::Rgba, compression);
    ASSERT_TRUE(file) << file.error().message();
    auto back = exr::decode(*file, Limits{});
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->layout, ChannelLayout::Rgba);
    EXPECT_EQ(back->sample, SampleType::F16);
    EXPECT_EQ(back->pixels, rgba->pixels) << int(compression);
    auto info = exr::exr_info(*file, Limits{});
    ASSERT_TRUE(info);
    ASSERT_EQ(info->size(), 1u);
    std::vector<std::string> names;
    for (const auto& c : (*info)[0].channels) names.push_back(c.first);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "G", "R"}));
  }
  auto gray = Image::from_f32(3, 40, ChannelLayout::Gray, std::vector<float>(120, -2.5f));
  ASSERT_TRUE(gray);
  auto file = exr::encode(*gray, SampleType::F32, ChannelLayout::Gray, 3);
  ASSERT_TRUE(file);
  auto back = exr::decode(*file, Limits{});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->layout, ChannelLayout::Gray);
  EXPECT_EQ(back->pixels, gray->pixels);
  EXPECT_EQ(exr::encode(*gray, SampleType::U8, ChannelLayout::Gray, 3).error().message(),
            "OpenExr: encode failed: unsupported sample U8");
  EXPECT_EQ(exr::encode(*gray, SampleType::F32, ChannelLayout::Cmyk, 3).error().message(),
            "OpenExr: encode failed: unsupported layout Cmyk");
}

// The deflating compressions are made by the program's own deflater, in OpenEXR's layout (bytes
// split into halves, each a difference from the one before, one zlib stream a chunk): a smooth
// picture and one of noise, whose chunks deflate to nothing smaller and are stored raw, read back
// bit for bit, over several chunks and an odd count of bytes a chunk.
TEST(Exr, DeflatedChunksReadBackBitForBit) {
  for (const bool noise : {false, true}) {
    std::vector<std::uint16_t> half(257 * 41 * 3);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < half.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      half[i] = noise ? static_cast<std::uint16_t>(seed >> 17) & 0x7BFF
                      : static_cast<std::uint16_t>(0x3000 + i / 97);
    }
    auto image = Image::from_f16(257, 41, ChannelLayout::Rgb, half);
    ASSERT_TRUE(image);
    for (std::uint8_t compression : {2, 3}) {
      auto file = exr::encode(*image, SampleType::F16, ChannelLayout::Rgb, compression);
      ASSERT_TRUE(file) << file.error().message();
      if (!noise) {
        EXPECT_LT(file->size(), half.size()) << int(compression);
      }
      auto back = exr::decode(*file, Limits{});
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(back->pixels, image->pixels) << int(compression) << " noise " << noise;
    }
  }
}

// The writer converts the picture a chunk at a time and writes chunks a batch at a time: a picture
// of 8-bit samples, 600 rows of ZIP chunks of 16 (two batches, the last chunk short), gives the file
// that the picture converted whole gives, and reads back as that picture, every chunk in its place.
TEST(Exr, RowsConvertedChunkByChunkGiveTheFileOfThePictureConvertedWhole) {
  constexpr std::uint32_t width = 4000, height = 600;
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  auto image = Image::from_raw(width, height, ChannelLayout::Rgba, SampleType::U8, bytes);
  ASSERT_TRUE(image) << image.error().message();
  const Image whole = image->convert(ChannelLayout::Rgba, SampleType::F16);
  for (const std::uint8_t compression : {0, 3}) {
    auto by_chunks = exr::encode(*image, SampleType::F16, ChannelLayout::Rgba, compression);
    auto of_whole = exr::encode(whole, SampleType::F16, ChannelLayout::Rgba, compression);
    ASSERT_TRUE(by_chunks && of_whole) << int(compression);
    EXPECT_TRUE(*by_chunks == *of_whole) << int(compression);
    auto back = exr::decode(*by_chunks, Limits{});
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(back->pixels == whole.pixels) << int(compression);
  }
}

// The bytes kept as they are handed over, by a sink that cannot go back over them (a pipe).
class PipeSink final : public ByteSink {
 public:
  void write(std::span<const std::uint8_t> bytes) override {
    ++writes;
    kept.insert(kept.end(), bytes.begin(), bytes.end());
  }
  void write_at(std::uint64_t, std::span<const std::uint8_t>) override { went_back = true; }
  std::uint64_t size() const override { return kept.size(); }
  void reset() override { kept.clear(); }
  bool ok() const override { return true; }
  bool seekable() const override { return false; }
  std::vector<std::uint8_t> kept;
  std::size_t writes = 0;
  bool went_back = false;
};

// Rows handed over a band at a time give the file the whole picture gives: bands of 1, 7, 40 and
// 333 rows across chunks of 1, 16 and 32 rows (the rows short of a chunk carried to the next band),
// converted from 8-bit RGBA to halves and narrowed from floats; into a sink that goes back over
// the offsets, and in one piece into one that cannot. Rows past the picture's, or too few, are
// refused.
TEST(Exr, RowsHandedOverInBandsGiveTheFileOfTheWholePicture) {
  constexpr std::uint32_t width = 37, height = 301;
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = i % 4 == 3 ? static_cast<std::uint8_t>(i % 13 == 3 ? 90 : 255)
                          : static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  auto rgba8 = Image::from_raw(width, height, ChannelLayout::Rgba, SampleType::U8, bytes);
  ASSERT_TRUE(rgba8);
  const Image floats = rgba8->convert(ChannelLayout::Rgb, SampleType::F32);
  struct Case {
    const Image* image;
    SampleType sample;
    ChannelLayout layout;
  };
  for (const Case& c : {Case{&*rgba8, SampleType::F16, ChannelLayout::Rgba},
                        Case{&floats, SampleType::F16, ChannelLayout::Rgb},
                        Case{&floats, SampleType::F32, ChannelLayout::Rgb}}) {
    const std::size_t row = std::size_t{width} * bytes_per_pixel(c.image->layout, c.image->sample);
    for (const std::uint8_t compression : {2, 3, 4}) {
      auto whole = exr::encode(*c.image, c.sample, c.layout, compression);
      ASSERT_TRUE(whole) << whole.error().message();
      for (const std::size_t band : {1, 7, 40, 333}) {
        VectorSink seeking;
        PipeSink pipe;
        for (ByteSink* sink : {static_cast<ByteSink*>(&seeking), static_cast<ByteSink*>(&pipe)}) {
          auto writer = exr::begin_encode(ImageHeader::of(*c.image), c.sample, c.layout, compression, *sink);
          ASSERT_TRUE(writer) << writer.error().message();
          for (std::size_t y = 0; y < height; y += band) {
            const std::size_t n = std::min<std::size_t>(band, height - y);
            ASSERT_TRUE((*writer)->write_rows(std::span(c.image->pixels).subspan(y * row, n * row)));
          }
          EXPECT_FALSE((*writer)->write_rows(std::span(c.image->pixels).first(row)));
          ASSERT_TRUE((*writer)->finish());
        }
        EXPECT_TRUE(seeking.bytes() == *whole) << int(compression) << " in bands of " << band;
        EXPECT_TRUE(pipe.kept == *whole) << int(compression) << " in bands of " << band;
        EXPECT_EQ(pipe.writes, 1u);
        EXPECT_FALSE(pipe.went_back);
      }
    }
  }
  VectorSink sink;
  auto writer = exr::begin_encode(ImageHeader::of(floats), SampleType::F32, ChannelLayout::Rgb, 3, sink);
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->write_rows(std::span(floats.pixels).first(std::size_t{width} * 12 * 20)));
  EXPECT_FALSE((*writer)->finish());
}

// OpenEXR stores colour premultiplied by alpha: the writer multiplies, the readers (the whole file,
// one part, named channels) divide it out, and a pixel of zero alpha reads black. The stored value
// is read back through the red channel alone, which has no alpha to divide by.
TEST(Exr, AlphaIsPremultipliedInTheFile) {
  struct Case {
    float colour, alpha, stored, back;
  };
  const Case cases[] = {
      {0.5f, 0.5f, 0.25f, 0.5f}, {1.0f, 0.0f, 0.0f, 0.0f}, {0.8f, 1.0f, 0.8f, 0.8f},
      {2.0f, 0.25f, 0.5f, 2.0f}, {0.0f, 0.5f, 0.0f, 0.0f}, {0.3f, -0.5f, -0.15f, 0.0f},
  };
  for (const SampleType sample : {SampleType::F32, SampleType::F16}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << c.colour << " at " << c.alpha << (sample == SampleType::F16 ? " half" : ""));
      auto image = Image::from_f32(1, 1, ChannelLayout::Rgba,
                                   std::vector<float>{c.colour, c.colour, c.colour, c.alpha});
      ASSERT_TRUE(image);
      auto file = exr::encode(*image, sample, ChannelLayout::Rgba, 3);
      ASSERT_TRUE(file) << file.error().message();
      const std::vector<std::string> red = {"R"};
      auto stored = exr::decode_exr_channels(*file, 0, red, Limits{});
      ASSERT_TRUE(stored) << stored.error().message();
      const float tolerance = sample == SampleType::F16 ? 1e-3f : 0.0f;
      EXPECT_NEAR(floats_of(stored->convert(ChannelLayout::Gray, SampleType::F32))[0], c.stored, tolerance);
      for (auto back : {exr::decode(*file, Limits{}), exr::decode_exr_part(*file, 0, Limits{})}) {
        ASSERT_TRUE(back) << back.error().message();
        const std::vector<float> px = floats_of(back->convert(ChannelLayout::Rgba, SampleType::F32));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[k], c.back, tolerance);
        if (c.back == 0.0f) {
          EXPECT_EQ(std::bit_cast<std::uint32_t>(px[0]), 0u);  // black, not -0
        }
        EXPECT_NEAR(px[3], c.alpha, tolerance);
      }
    }
  }
}

// The straight colour of a half file is the float quotient of its stored samples, never rounded back
// to a half: every reader of the whole file gives 32-bit floats as soon as one pixel has an alpha to
// divide by. A file whose pixels are opaque or cover nothing has nothing to divide and stays half.
TEST(Exr, HalfColourDividedByAlphaStaysAFloatQuotient) {
  const std::vector<float> colours = {0.1f, 0.3f, 0.7f, 0.0123f, 1.0f, 7.5f, 0.9f, 60000.0f};
  const std::vector<float> alphas = {0.3f, 0.77f, 0.5f, 0.013f, 1.0f, 1.5f, 0.0f, 0.5f};
  std::vector<float> straight;
  for (std::size_t i = 0; i < colours.size(); ++i)
    straight.insert(straight.end(), {colours[i], colours[i] * 0.5f, colours[i] * 0.25f, alphas[i]});
  auto image = Image::from_f32(static_cast<std::uint32_t>(colours.size()), 1, ChannelLayout::Rgba, straight);
  ASSERT_TRUE(image);
  auto file = exr::encode(*image, SampleType::F16, ChannelLayout::Rgba, 3);
  ASSERT_TRUE(file) << file.error().message();
  // The stored halves, through channels that have no alpha to divide by.
  std::vector<std::vector<float>> stored;
  for (const char* name : {"R", "G", "B", "A"}) {
    auto one = exr::decode_exr_channels(*file, 0, std::vector<std::string>{name}, Limits{});
    ASSERT_TRUE(one) << one.error().message();
    ASSERT_EQ(one->sample, SampleType::F16);
    stored.push_back(floats_of(one->convert(ChannelLayout::Gray, SampleType::F32)));
  }
  for (auto back : {exr::decode(*file, Limits{}), exr::decode_exr_part(*file, 0, Limits{})}) {
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(back->sample, SampleType::F32);
    const std::vector<float> px = floats_of(*back);
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const float a = stored[3][i];
      for (std::size_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(::testing::Message() << colours[i] << " under " << alphas[i] << ", channel " << c);
        EXPECT_EQ(px[i * 4 + c], a > 0.0f ? stored[c][i] / a : 0.0f);
      }
      EXPECT_EQ(px[i * 4 + 3], a);
    }
  }
  // Opaque and empty pixels only (the empty one black, as stored): the halves as they are.
  std::vector<std::uint16_t> half = {0x3555, 0x3266, 0x2C00, 0x3C00, 0x0000, 0x0000, 0x0000, 0x0000};
  auto whole = Image::from_f16(2, 1, ChannelLayout::Rgba, half);
  ASSERT_TRUE(whole);
  auto plain = exr::encode(*whole, SampleType::F16, ChannelLayout::Rgba, 0);
  ASSERT_TRUE(plain) << plain.error().message();
  auto back = exr::decode(*plain, Limits{});
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->sample, SampleType::F16);
  EXPECT_EQ(back->pixels, whole->pixels);
}

// A half file whose straight colour a half cannot hold (R 60000, G 0.25 stored under A 0.5): every
// reader gives 32-bit floats, R 120000 and not an infinity. Written back as half, what is past the
// half range is held at 65504.
TEST(Exr, StraightColourPastTheHalfRangeIsReadAsFloats) {
  std::ifstream in(std::string(OSTREL_CODECS_FIXTURES) + "/hostile/exr_half_alpha_overflow.exr",
                   std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(file.empty());
  for (auto image : {exr::decode(file, Limits{}), exr::decode_exr_part(file, 0, Limits{})}) {
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->sample, SampleType::F32);
    ASSERT_EQ(image->layout, ChannelLayout::Rgba);
    const std::vector<float> px = floats_of(*image);
    ASSERT_EQ(px.size(), 16u * 16 * 4);
    for (std::size_t p = 0; p < px.size(); p += 4) {
      ASSERT_EQ(px[p], 120000.0f) << p / 4;
      ASSERT_EQ(px[p + 1], 0.5f);
      ASSERT_EQ(px[p + 2], 0.0f);
      ASSERT_EQ(px[p + 3], 0.5f);
    }
    auto half = exr::encode(*image, SampleType::F16, ChannelLayout::Rgba, 3);
    ASSERT_TRUE(half) << half.error().message();
    auto back = exr::decode(*half, Limits{});
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->sample, SampleType::F32);
    const std::vector<float> held = floats_of(back->convert(ChannelLayout::Rgba, SampleType::F32));
    EXPECT_EQ(held[0], 65504.0f);
    EXPECT_EQ(held[1], 0.5f);
  }
  // The conversion into half floats holds finite values at the half range; infinities and NaN stay.
  auto wide = Image::from_f32(4, 1, ChannelLayout::Gray, std::vector<float>{1e6f, -70000.0f, INFINITY, 2.5f});
  ASSERT_TRUE(wide);
  const std::vector<float> narrowed = floats_of(
      wide->convert(ChannelLayout::Gray, SampleType::F16).convert(ChannelLayout::Gray, SampleType::F32));
  EXPECT_EQ(narrowed, (std::vector<float>{65504.0f, -65504.0f, INFINITY, 2.5f}));
}

TEST(Exr, HeaderFaultsAndBudget) {
  std::vector<std::uint8_t> bytes = {0x76, 0x2F, 0x31, 0x01, 3, 0, 0, 0};
  EXPECT_EQ(exr::decode(bytes, Limits{}).error().message(),
            "OpenExr: malformed data: not supported: file versions other than 2.0 are not supported");
  bytes[4] = 2;
  bytes[6] = 0x40;
  EXPECT_EQ(exr::decode(bytes, Limits{}).error().message(),
            "OpenExr: malformed data: not supported: too new file feature flags");
  bytes[6] = 0;
  bytes[5] = 0x0A;  // tiled and deep
  EXPECT_EQ(exr::decode(bytes, Limits{}).error().message(),
            "OpenExr: malformed data: invalid: file feature flags");
  EXPECT_EQ(exr::decode(std::vector<std::uint8_t>{1, 2, 3}, Limits{}).error().message(),
            "OpenExr: malformed data: invalid: file identifier missing");

  auto img = Image::from_f32(10, 10, ChannelLayout::Rgb, std::vector<float>(300, 0.5f));
  auto file = exr::encode(*img, SampleType::F32, ChannelLayout::Rgb, 3);
  ASSERT_TRUE(file);
  Limits tight;
  tight.max_alloc = 1199;
  EXPECT_EQ(exr::decode(*file, tight).error().message(), "limit exceeded: 1200 bytes exceed max_alloc 1199");
  EXPECT_EQ(exr::decode_exr_part(*file, 1, Limits{}).error().message(),
            "OpenExr: malformed data: part index 1 is out of range (1 parts)");
  auto size = exr::probe_size(*file, Limits{});
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, std::pair(10u, 10u));
}

// A subsampled channel in the file is refused by every pixel road, while its parts are still listed.
TEST(Exr, SubsampledChannelsAreRefused) {
  auto image = Image::from_f32(4, 4, ChannelLayout::Rgb, std::vector<float>(48, 0.25f));
  auto file = exr::encode(*image, SampleType::F32, ChannelLayout::Rgb, 0);
  ASSERT_TRUE(file);
  // The first entry of the channel list ("B"): its name, pixel type, pLinear and three reserved bytes,
  // then the x sampling.
  const std::string attribute("channels\0chlist\0", 16);
  auto at = std::search(file->begin(), file->end(), attribute.begin(), attribute.end());
  ASSERT_NE(at, file->end());
  const std::size_t x_sampling =
      static_cast<std::size_t>(at - file->begin()) + attribute.size() + 4 + 2 + 4 + 4;
  ASSERT_EQ((*file)[x_sampling], 1);
  (*file)[x_sampling] = 2;
  const std::string refused = "OpenExr: not supported: channel subsampling not supported yet";
  EXPECT_EQ(exr::decode(*file, Limits{}).error().message(), refused);
  EXPECT_EQ(exr::decode_exr_part(*file, 0, Limits{}).error().message(), refused);
  const std::vector<std::string> red{"R"};
  EXPECT_EQ(exr::decode_exr_channels(*file, 0, red, Limits{}).error().message(), refused);
  auto parts = exr::exr_info(*file, Limits{});
  ASSERT_TRUE(parts) << parts.error().message();
  EXPECT_EQ(parts->size(), 1u);
}

// A file whose chunks are damaged in several places is refused in the words of the first of them
// in the file's order, on every read, however the workers that read the chunks side by side ran.
TEST(Exr, DamagedChunksAreRefusedByTheFirstInTheFile) {
  constexpr std::uint32_t width = 16, height = 256;  // uncompressed: a chunk a row
  auto image = Image::from_f16(width, height, ChannelLayout::Rgba,
                               std::vector<std::uint16_t>(std::size_t(width) * height * 4, 0x3C00));
  ASSERT_TRUE(image);
  auto file = exr::encode(*image, SampleType::F16, ChannelLayout::Rgba, 0);
  ASSERT_TRUE(file) << file.error().message();
  // The offset table follows the header: its first entry points just past it.
  std::size_t table = 0;
  for (std::size_t p = 0; p + 8 <= file->size() && !table; ++p) {
    std::uint64_t v = 0;
    std::memcpy(&v, file->data() + p, 8);
    if (v == p + 8 * height) table = p;
  }
  ASSERT_NE(table, 0u);
  struct Case {
    std::vector<std::uint32_t> zeroed;
    std::string words;
  };
  const Case cases[] = {
      {{1, 2, 100, 255}, "scanline 1, chunk index 1 "},
      {{77, 240}, "scanline 77, chunk index 77 "},
      {{0, 3, 128}, "scanline 0, chunk index 0 "},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> damaged = *file;
    for (std::uint32_t chunk : c.zeroed) std::memset(damaged.data() + table + 8 * chunk, 0, 8);
    for (int read = 0; read < 12; ++read) {
      auto refused = exr::decode(damaged, Limits{});
      ASSERT_FALSE(refused);
      ASSERT_NE(refused.error().message().find(c.words), std::string::npos)
          << c.words << "| read " << read << ": " << refused.error().message();
    }
  }
}

TEST(Exr, SampleFiles) {
  auto bomb = exr::decode(testdata::read("exr/bad_bomb.exr"), Limits{});
  EXPECT_EQ(bomb.error().kind(), CodecError::Kind::Limit);
  for (const char* name :
       {"bad_comp_bad_pos_bounds_piz.exr", "bad_comp_early_eof_piz.exr", "bad_incomplete.exr",
        "bad_invalid.exr", "bad_invalid_shared_attrs_multipart.exr"}) {
    EXPECT_FALSE(exr::decode(testdata::read(std::string("exr/") + name), Limits{})) << name;
  }
  auto multi = exr::decode(testdata::read("exr/multipart_with_preview.exr"), Limits{});
  ASSERT_TRUE(multi) << multi.error().message();
  ASSERT_EQ(multi->warnings.size(), 1u);
  EXPECT_EQ(multi->warnings[0].message(), "only one of 2 EXR parts was imported");
  EXPECT_EQ(exr::decode(testdata::read("exr/sample_G_Z.exr"), Limits{}).error().message(),
            "OpenExr: no R/G/B or Y channels");
  // Every compression holds the same picture.
  const auto reference = exr::decode(testdata::read("exr/compression/f16_uncompressed.exr"), Limits{});
  ASSERT_TRUE(reference);
  for (const char* c : {"rle", "zips", "zip", "piz", "b44", "b44a", "dwaa", "dwab"}) {
    auto img = exr::decode(testdata::read(std::string("exr/compression/f16_") + c + ".exr"), Limits{});
    ASSERT_TRUE(img) << c << ": " << img.error().message();
    EXPECT_EQ(img->width, reference->width);
    if (std::string_view(c).starts_with("b44") || std::string_view(c).starts_with("dwa")) continue;  // lossy
    EXPECT_EQ(img->pixels, reference->pixels) << c;
  }
  const auto layers = testdata::read("exr/channel_layers.exr");
  const std::vector<std::string> diffuse = {"diffuse.R", "diffuse.G", "diffuse.B"};
  auto group = exr::decode_exr_channels(layers, 0, diffuse, Limits{});
  ASSERT_TRUE(group) << group.error().message();
  EXPECT_EQ(group->layout, ChannelLayout::Rgb);
  const std::vector<std::string> two = {"diffuse.R", "diffuse.G"};
  EXPECT_EQ(exr::decode_exr_channels(layers, 0, two, Limits{}).error().message(),
            "OpenExr: the named channels are no R/G/B or Y set");
  const std::vector<std::string> missing = {"nope"};
  EXPECT_EQ(exr::decode_exr_channels(layers, 0, missing, Limits{}).error().message(),
            "OpenExr: malformed data: the part has no channel nope");
  auto deep = exr::decode(testdata::read("exr/deep_scanline_11.exr"), Limits{});
  ASSERT_TRUE(deep) << deep.error().message();
  EXPECT_EQ(deep->sample, SampleType::F32);
  EXPECT_EQ(exr::decode(testdata::read("exr/deep_tiny.exr"), Limits{}).error().message(),
            "OpenExr: no R/G/B or Y channels in the deep part");
}

// ---- Deep files made here (exr_builder.hpp) ---------------------------------------------------

using namespace ostrel::codecs::exr_files;

// The header of a written file, attribute by attribute: name, type and value bytes in file order.
struct Attribute {
  std::string name, type;
  std::vector<std::uint8_t> value;
  bool operator==(const Attribute&) const = default;
};
std::vector<Attribute> header_of(const std::vector<std::uint8_t>& file) {
  std::vector<Attribute> out;
  std::size_t at = 8;
  auto text = [&] {
    std::string s;
    while (at < file.size() && file[at] != 0) s += static_cast<char>(file[at++]);
    ++at;
    return s;
  };
  while (at < file.size() && file[at] != 0) {
    Attribute a;
    a.name = text();
    a.type = text();
    if (at + 4 > file.size()) break;
    std::uint32_t size;
    std::memcpy(&size, file.data() + at, 4);
    at += 4;
    if (at + size > file.size()) break;
    a.value.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                   file.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    out.push_back(std::move(a));
  }
  return out;
}

// Exactly the attributes OpenEXR requires, in name order, and nothing of the image's metadata.
TEST(Exr, WrittenHeaderHoldsTheRequiredAttributesOnly) {
  auto image = Image::from_f16(3, 2, ChannelLayout::Rgba, std::vector<std::uint16_t>(24, 0x3C00));
  ASSERT_TRUE(image);
  image->metadata.text = {{"Description", "not for EXR"}};
  image->metadata.resolution = std::pair(300.0f, 300.0f);
  image->icc_profile = std::vector<std::uint8_t>(16, 1);
  auto file = exr::encode(*image, SampleType::F16, ChannelLayout::Rgba, 3);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_GE(file->size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(file->begin(), file->begin() + 8),
            (std::vector<std::uint8_t>{0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0}));

  auto channel = [](std::vector<std::uint8_t>& list, char name, std::uint32_t type, std::uint8_t linear) {
    list.push_back(static_cast<std::uint8_t>(name));
    list.push_back(0);
    put32(list, type);
    list.insert(list.end(), {linear, 0, 0, 0});
    put32(list, 1);
    put32(list, 1);
  };
  auto half_channels = [&](std::string_view names) {
    std::vector<std::uint8_t> list;
    for (char n : names) channel(list, n, 1, n == 'A' ? 1 : 0);
    list.push_back(0);
    return list;
  };
  const std::vector<std::uint8_t> one = {0, 0, 0x80, 0x3F};
  const std::vector<Attribute> expected = {
      {"channels", "chlist", half_channels("ABGR")},
      {"compression", "compression", {3}},
      {"dataWindow", "box2i", box(0, 0, 2, 1)},
      {"displayWindow", "box2i", box(0, 0, 2, 1)},
      {"lineOrder", "lineOrder", {0}},
      {"pixelAspectRatio", "float", one},
      {"screenWindowCenter", "v2f", std::vector<std::uint8_t>(8, 0)},
      {"screenWindowWidth", "float", one},
  };
  const std::vector<Attribute> got = header_of(*file);
  std::vector<std::string> got_names, expected_names;
  for (const Attribute& a : got) got_names.push_back(a.name + " " + a.type);
  for (const Attribute& a : expected) expected_names.push_back(a.name + " " + a.type);
  ASSERT_EQ(got_names, expected_names);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].value, expected[i].value) << got[i].name;

  // The OpenEXR tools read the file and see the same header.
  OSTREL_NEED_PEERS("exrheader");
  const ostrel::test_support::TempFolder folder("ostrel-exr-header");
  const std::filesystem::path path = folder.path() / "header.exr";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file->data()), std::streamsize(file->size()));
  std::string text;
  if (FILE* pipe = popen(("exrheader '" + path.string() + "' 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << text;
  }
  std::filesystem::remove(path);
  for (const char* line :
       {"compression (type compression): zip, multi-scanline blocks",
        "dataWindow (type box2i): (0 0) - (2 1)", "lineOrder (type lineOrder): increasing y",
        "A, 16-bit floating-point, sampling 1 1", "R, 16-bit floating-point, sampling 1 1"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST(ExrDeep, SamplesCompositeFrontToBack) {
  // Channels in file order A, B, G, R, Z. One pixel: opaque red at Z 5 behind half-transparent blue
  // at Z 2, stored back first.
  const std::vector<std::string> names = {"A", "B", "G", "R", "Z"};
  const std::vector<std::vector<std::vector<float>>> samples = {
      {{1.0f, 0.5f}}, {{0.0f, 0.5f}}, {{0.0f, 0.0f}}, {{1.0f, 0.0f}}, {{5.0f, 2.0f}}};
  auto img = exr::decode(deep_file(names, 0, 0, 1, 1, 0, 0, 1, 1, samples), Limits{});
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->layout, ChannelLayout::Rgba);
  EXPECT_EQ(floats_of(*img), (std::vector<float>{0.5f, 0.0f, 0.5f, 1.0f}));
  ASSERT_EQ(img->warnings.size(), 2u);
  EXPECT_EQ(
      img->warnings[1].message(),
      "OpenEXR deep data was composited into a flat image (up to 2 samples per pixel); per-pixel depth is "
      "not kept");

  // Without depth the stored order holds: the opaque red sample in front hides the blue one.
  const std::vector<std::string> flat_names = {"A", "B", "G", "R"};
  auto stored = exr::decode(deep_file(flat_names, 0, 0, 1, 1, 0, 0, 1, 1,
                                      {{{1.0f, 0.5f}}, {{0.0f, 0.5f}}, {{0.0f, 0.0f}}, {{1.0f, 0.0f}}}),
                            Limits{});
  ASSERT_TRUE(stored);
  EXPECT_EQ(floats_of(*stored), (std::vector<float>{1.0f, 0.0f, 0.0f, 1.0f}));

  // A premultiplied half-covered sample un-premultiplies; an empty pixel stays transparent black.
  auto half =
      exr::decode(deep_file({"A", "Y"}, 0, 0, 2, 1, 0, 0, 2, 1, {{{0.5f}, {}}, {{0.5f}, {}}}), Limits{});
  ASSERT_TRUE(half) << half.error().message();
  EXPECT_EQ(half->layout, ChannelLayout::GrayA);
  EXPECT_EQ(floats_of(*half), (std::vector<float>{1.0f, 0.5f, 0.0f, 0.0f}));
}

// The data window of a 2 × 2 grey deep image, each pixel one opaque sample of value 1 + index.
std::vector<float> staged(std::int32_t dx, std::int32_t dy, std::uint32_t w, std::uint32_t h,
                          std::uint32_t pw, std::uint32_t ph, std::vector<std::string>* warnings) {
  std::vector<std::vector<float>> ys(w * h);
  for (std::size_t i = 0; i < ys.size(); ++i) ys[i] = {float(i + 1)};
  auto img = exr::decode(deep_file({"Y"}, dx, dy, w, h, 0, 0, pw, ph, {ys}), Limits{});
  EXPECT_TRUE(img) << img.error().message();
  if (!img) return {};
  for (const auto& wn : img->warnings) warnings->push_back(wn.message());
  EXPECT_EQ(img->width, pw);
  EXPECT_EQ(img->height, ph);
  return floats_of(*img);
}

TEST(ExrDeep, DataWindowIsPlacedOnTheDisplayWindow) {
  std::vector<std::string> warnings;
  // Inside: 2 × 2 at (1, 1) of a 4 × 3 frame.
  EXPECT_EQ(staged(1, 1, 2, 2, 4, 3, &warnings), (std::vector<float>{0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0}));
  EXPECT_EQ(warnings[0], "opened on the full display window stage (4x3); the data sits at (1, 1)");
  // A negative origin is clipped at the frame's top and left, not shifted right and down.
  warnings.clear();
  EXPECT_EQ(staged(-1, -1, 2, 2, 3, 3, &warnings), (std::vector<float>{4, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(warnings[0], "opened on the full display window stage (3x3); the data sits at (-1, -1)");
  // Overscan wider and taller than the frame keeps the rows' middle part.
  std::vector<std::vector<float>> ys(16);
  for (std::size_t i = 0; i < 16; ++i) ys[i] = {float(i)};
  auto over = exr::decode(deep_file({"Y"}, -1, -1, 4, 4, 0, 0, 2, 2, {ys}), Limits{});
  ASSERT_TRUE(over) << over.error().message();
  EXPECT_EQ(over->width, 2u);
  EXPECT_EQ(floats_of(*over), (std::vector<float>{5, 6, 9, 10}));
}

TEST(ExrDeep, ChunkFaults) {
  std::vector<std::uint8_t> file = deep_file({"Y"}, 0, 0, 1, 2, 0, 0, 1, 2, {{{1.0f}, {2.0f}}});
  // Point both offset-table entries at the first chunk.
  const std::size_t table = file.size() - 2 * (4 + 24 + 4 + 4) - 16;
  std::memcpy(file.data() + table + 8, file.data() + table, 8);
  EXPECT_EQ(exr::decode(file, Limits{}).error().message(),
            "OpenExr: malformed data: two chunks cover block 0");
  std::memset(file.data() + table + 8, 0, 8);
  EXPECT_EQ(exr::decode(file, Limits{}).error().message(),
            "OpenExr: malformed data: chunk offset 0 is outside the chunk area of the file");
  Limits tight;
  tight.max_alloc = 7;
  EXPECT_EQ(exr::decode(deep_file({"Y"}, 0, 0, 1, 1, 0, 0, 1, 1, {{{1.0f, 2.0f}}}), tight).error().message(),
            "limit exceeded: deep samples need 8 bytes, exceeding max_alloc 7");
}

// A file cut short inside its header, and deep data under a compression the deep reader does not
// undo, are reported in our words, not the library's.
TEST(ExrDeep, HeaderReadingFaultsAreWordedByTheReader) {
  auto image = Image::from_f32(4, 4, ChannelLayout::Rgb, std::vector<float>(48, 0.25f));
  auto file = exr::encode(*image, SampleType::F32, ChannelLayout::Rgb, 3);
  ASSERT_TRUE(file);
  for (std::size_t cut : {std::size_t{9}, std::size_t{20}, std::size_t{60}, std::size_t{200}}) {
    const std::vector<std::uint8_t> truncated(file->begin(),
                                              file->begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(exr::decode(truncated, Limits{}).error().message(),
              "OpenExr: malformed data: invalid: reference to missing bytes")
        << cut;
    EXPECT_EQ(exr::exr_info(truncated, Limits{}).error().message(),
              "OpenExr: malformed data: invalid: reference to missing bytes")
        << cut;
  }

  std::vector<std::uint8_t> deep = deep_file({"Y"}, 0, 0, 1, 1, 0, 0, 1, 1, {{{1.0f}}});
  const std::string compression = "compression";
  auto at = std::search(deep.begin(), deep.end(), compression.begin(), compression.end());
  ASSERT_NE(at, deep.end());
  const std::size_t value = static_cast<std::size_t>(at - deep.begin()) + 2 * (compression.size() + 1) + 4;
  for (const auto& [code, name] : std::vector<std::pair<std::uint8_t, std::string>>{
           {3, "ZIP"}, {4, "PIZ"}, {5, "PXR24"}, {6, "B44"}, {7, "B44A"}, {8, "DWAA"}, {9, "DWAB"}}) {
    deep[value] = code;
    EXPECT_EQ(exr::decode(deep, Limits{}).error().message(),
              "OpenExr: deep data with " + name + " compression (NONE, RLE and ZIPS are supported)");
  }
  deep[value] = 2;  // ZIPS is read; the chunk is stored, as a packed size equal to the unpacked one says
  EXPECT_TRUE(exr::decode(deep, Limits{}));
}

TEST(ExrDeep, DecompressionFaults) {
  std::vector<std::uint8_t> out;
  const std::vector<std::uint8_t> rle = {0x02, 7};  // three sevens
  EXPECT_EQ(deep_exr::decompress(EXR_COMPRESSION_RLE, rle, 1, "the deep sample data", out).error().message(),
            "OpenExr: malformed data: the deep sample data: RLE data expands past 1 bytes");
  EXPECT_EQ(deep_exr::decompress(EXR_COMPRESSION_NONE, rle, 5, "the deep sample data", out).error().message(),
            "OpenExr: malformed data: the deep sample data: expected 5 uncompressed bytes, found 2");
  ASSERT_TRUE(deep_exr::decompress(EXR_COMPRESSION_RLE, rle, 2 + 1, "x", out));
  std::vector<std::uint8_t> odd = {1, 2, 3, 4, 5}, scratch;
  deep_exr::interleave_byte_blocks(odd, scratch);
  EXPECT_EQ(odd, (std::vector<std::uint8_t>{1, 4, 2, 5, 3}));
}

TEST(ExrCryptomatte, StreamsAndManifest) {
  const std::vector<std::string> channels = {"CryptoObject00.R",
                                             "CryptoObject00.G",
                                             "CryptoObject01.B",
                                             "crypto_object00.red",
                                             "Crypto-Object00.blue",
                                             "CryptoObject.R",
                                             "00.R",
                                             "CryptoObject02.A"};
  const auto streams = exr_cryptomatte::layer_streams(channels, "cryptoobject");
  std::vector<std::string> prefixes;
  for (const auto& s : streams) prefixes.push_back(s.second);
  EXPECT_EQ(prefixes, (std::vector<std::string>{"Crypto-Object00", "CryptoObject00", "crypto_object00",
                                                "CryptoObject01"}));

  // A file with the layer's attributes, written through the library.
  std::vector<std::uint8_t> out;
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.user_data = &out;
  init.write_fn = [](exr_const_context_t, void* user, const void* buffer, uint64_t size, uint64_t offset,
                     exr_stream_error_func_ptr_t) -> int64_t {
    auto* o = static_cast<std::vector<std::uint8_t>*>(user);
    if (o->size() < offset + size) o->resize(offset + size);
    std::memcpy(o->data() + offset, buffer, size);
    return static_cast<int64_t>(size);
  };
  exr_context_t ctx = nullptr;
  ASSERT_EQ(exr_start_write(&ctx, "m", EXR_WRITE_FILE_DIRECTLY, &init), EXR_ERR_SUCCESS);
  int part = 0;
  exr_add_part(ctx, nullptr, EXR_STORAGE_SCANLINE, &part);
  exr_initialize_required_attr_simple(ctx, part, 1, 1, EXR_COMPRESSION_NONE);
  for (const char* c : {"CryptoObject00.R", "CryptoObject00.G", "CryptoObject01.R"}) {
    exr_add_channel(ctx, part, c, EXR_PIXEL_FLOAT, EXR_PERCEPTUALLY_LINEAR, 1, 1);
  }
  exr_attr_set_string(ctx, part, "cryptomatte/abc1234/name", "CryptoObject");
  exr_attr_set_string(ctx, part, "cryptomatte/abc1234/manifest",
                      R"({"b":"0x2a","a":"0x0x2a","c":"2a","d":"+2A","e":"-2a","f":"0X2a","g":"","h":5})");
  exr_attr_set_string(ctx, part, "cryptomatte/abc1234/manif_file", "m.json");
  exr_attr_set_string(ctx, part, "cryptomatte//name", "nothing");
  exr_write_header(ctx);
  float zero[3] = {0, 0, 0};
  exr_encode_pipeline_t enc = EXR_ENCODE_PIPELINE_INITIALIZER;
  exr_chunk_info_t info{};
  exr_write_scanline_chunk_info(ctx, part, 0, &info);
  exr_encoding_initialize(ctx, part, &info, &enc);
  for (int c = 0; c < enc.channel_count; ++c) {
    enc.channels[c].encode_from_ptr = reinterpret_cast<const std::uint8_t*>(&zero[c]);
    enc.channels[c].user_pixel_stride = 4;
    enc.channels[c].user_line_stride = 4;
    enc.channels[c].user_data_type = EXR_PIXEL_FLOAT;
    enc.channels[c].user_bytes_per_element = 4;
  }
  exr_encoding_choose_default_routines(ctx, part, &enc);
  ASSERT_EQ(exr_encoding_run(ctx, part, &enc), EXR_ERR_SUCCESS);
  exr_encoding_destroy(ctx, &enc);
  ASSERT_EQ(exr_finish(&ctx), EXR_ERR_SUCCESS);

  auto layers = exr_cryptomatte::layers(out, Limits{});
  ASSERT_TRUE(layers) << layers.error().message();
  ASSERT_EQ(layers->size(), 1u);
  const CryptomatteLayer& l = (*layers)[0];
  EXPECT_EQ(l.id, "abc1234");
  EXPECT_EQ(l.streams, (std::vector<std::string>{"CryptoObject00", "CryptoObject01"}));
  EXPECT_EQ(l.manifest,
            (std::vector<std::pair<std::uint32_t, std::string>>{{42, "a"}, {42, "b"}, {42, "c"}, {42, "d"}}));
  EXPECT_EQ(l.manifest_file, "m.json");
  EXPECT_FALSE(l.conversion);
}

}  // namespace
}  // namespace ostrel::codecs

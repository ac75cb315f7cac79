// The band road against the whole-image road: a file written from rows handed over in bands of any
// height is the file encode writes, and rows read in bands are the pixels, metadata and warnings
// decode gives, or the error it gives for a file that breaks half-way.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gif_extensions.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/cms/testing/crafted_profiles.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "png/png.hpp"
#include "test_files.hpp"
#include "warning_print.hpp"

using namespace ostrel::codecs;
using Bytes = std::vector<std::uint8_t>;
using L = ChannelLayout;
using S = SampleType;

namespace {

// A smooth picture with grain, so that deflate and the JPEG coder do real work; the alpha channel
// is opaque unless `hole_at` names a row holding one transparent pixel.
Image picture(std::uint32_t w, std::uint32_t h, L layout, S sample, unsigned seed, int hole_at = -1) {
  std::mt19937 rng(seed);
  const std::uint32_t ch = channels(layout), bps = bytes_per_sample(sample);
  Bytes px(std::size_t{w} * h * ch * bps);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < ch; ++c) {
        const bool alpha = has_alpha(layout) && c == ch - 1;
        double v = alpha ? 1.0 : (0.5 + 0.4 * std::sin((x * (c + 1) + 2.0 * y) / 97.0)) + ((rng() % 9) - 4) / 255.0;
        if (alpha && static_cast<int>(y) == hole_at && x == w / 2) v = 0.25;
        v = std::clamp(v, 0.0, 1.0);
        std::uint8_t* at = px.data() + ((std::size_t{y} * w + x) * ch + c) * bps;
        if (sample == S::U8) {
          *at = static_cast<std::uint8_t>(std::lround(v * 255));
        } else {
          const auto s = static_cast<std::uint16_t>(std::lround(v * 65535));
          std::memcpy(at, &s, 2);
        }
      }
  auto image = Image::from_raw(w, h, layout, sample, std::move(px));
  EXPECT_TRUE(image);
  return std::move(*image);
}

// EXIF (upright, with a resolution), XMP, text, a resolution and a profile-sized blob.
void decorate(Image& image) {
  image.metadata.exif = Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  image.metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
  image.metadata.text = {{"Description", "a band test"}, {"Software", "ostrel \xC3\xA9"}, {"Title", "\xE2\x82\xAC"}};
  image.metadata.resolution = std::pair{300.0f, 150.0f};
  image.metadata.iptc = Bytes{0x1C, 2, 120, 0, 6, 'c', 'a', 'p', 't', 'i', 'o'};
  image.icc_profile = Bytes(900, 0x42);
}

// The file from begin_encode, the rows handed over `step` rows at a time (the last band shorter).
std::expected<Bytes, CodecError> banded(const Image& image, Format format, const EncodeOptions& options,
                                        std::uint32_t step) {
  VectorSink sink;
  auto encoder = begin_encode(ImageHeader::of(image), format, options, sink);
  if (!encoder) return std::unexpected(encoder.error());
  const std::size_t row = ImageHeader::of(image).row_bytes();
  for (std::uint32_t y = 0; y < image.height; y += step) {
    const std::uint32_t n = std::min(step, image.height - y);
    if (auto done = (*encoder)->write_rows(std::span(image.pixels).subspan(y * row, n * row)); !done)
      return std::unexpected(done.error());
  }
  if (auto done = (*encoder)->finish(); !done) return std::unexpected(done.error());
  EXPECT_TRUE(sink.ok());
  return std::move(sink.bytes());
}

struct EncodeCase {
  const char* name;
  Format format;
  L layout;
  S sample;
  std::uint32_t width, height;
  bool metadata;
  EncodeOptions options;
  int hole_at = -1;  // a row with one transparent pixel
};

EncodeOptions with(auto&& change) {
  EncodeOptions o;
  change(o);
  return o;
}

std::vector<EncodeCase> encode_cases() {
  const EncodeOptions plain;
  return {
      // PNG: the banded writer (4 MiB of samples and more), its chunk rules, and the library road.
      {"png_rgb8_large", Format::Png, L::Rgb, S::U8, 1501, 1003, true, plain},
      {"png_rgba8_large_fast", Format::Png, L::Rgba, S::U8, 1201, 877, false, with([](auto& o) { o.png_compression = 1; })},
      {"png_gray16_large_best", Format::Png, L::Gray, S::U16, 1499, 1401, true, with([](auto& o) { o.png_compression = 3; })},
      {"png_graya8_one_row_per_band", Format::Png, L::GrayA, S::U8, 140000, 17, false, plain},
      {"png_rgb16_large", Format::Png, L::Rgb, S::U16, 700, 1001, true, plain},
      {"png_small_library_road", Format::Png, L::Rgb, S::U8, 33, 17, true, plain},
      {"png_interlaced_whole", Format::Png, L::Rgba, S::U8, 1201, 877, false, with([](auto& o) { o.png_interlaced = true; })},
      {"png_uncompressed_whole", Format::Png, L::Rgb, S::U8, 1300, 1100, false, with([](auto& o) { o.png_compression = 0; })},
      {"png_no_metadata_kept", Format::Png, L::Rgb, S::U8, 1300, 1100, true, with([](auto& o) { o.keep_metadata = false; o.embed_icc = false; })},
      {"png_from_cmyk_converted", Format::Png, L::Cmyk, S::U8, 1100, 1000, true, plain},
      // JPEG: scanlines, every layout it writes, the plan's conversions.
      {"jpeg_rgb", Format::Jpeg, L::Rgb, S::U8, 1001, 667, true, plain},
      {"jpeg_rgb_444_q60", Format::Jpeg, L::Rgb, S::U8, 333, 211, false, with([](auto& o) { o.jpeg_subsampling = false; o.jpeg_quality = 60; })},
      {"jpeg_gray", Format::Jpeg, L::Gray, S::U8, 517, 1, true, plain},
      {"jpeg_cmyk", Format::Jpeg, L::Cmyk, S::U8, 257, 129, true, plain},
      {"jpeg_from_rgb16", Format::Jpeg, L::Rgb, S::U16, 301, 203, false, plain},
      {"jpeg_from_rgba_matte_elsewhere", Format::Jpeg, L::Rgba, S::U8, 64, 48, false, plain},
      // TIFF: strips as they come, each compression, classic and BigTIFF.
      {"tiff_rgb8", Format::Tiff, L::Rgb, S::U8, 1001, 777, true, plain},
      {"tiff_rgba16_lzw", Format::Tiff, L::Rgba, S::U16, 603, 411, true, with([](auto& o) { o.tiff_compression = 1; })},
      {"tiff_gray8_deflate", Format::Tiff, L::Gray, S::U8, 1200, 901, false, with([](auto& o) { o.tiff_compression = 2; })},
      {"tiff_cmyk8_packbits", Format::Tiff, L::Cmyk, S::U8, 311, 97, true, with([](auto& o) { o.tiff_compression = 3; })},
      {"tiff_rgb8_bigtiff", Format::Tiff, L::Rgb, S::U8, 97, 1003, true, with([](auto& o) { o.tiff_bigtiff = true; })},
      {"tiff_one_wide_row_per_strip", Format::Tiff, L::Rgb, S::U16, 200000, 5, false, with([](auto& o) { o.tiff_compression = 2; })},
      {"tiff_lab_whole", Format::Tiff, L::Lab, S::U8, 64, 64, false, plain},
      {"pnm_gray16", Format::Pnm, L::Gray, S::U16, 99, 41, false, plain},
      {"pnm_rgb8", Format::Pnm, L::Rgb, S::U8, 1001, 301, false, plain},
      {"pnm_rgba16_pam", Format::Pnm, L::Rgba, S::U16, 97, 41, false, plain},
      {"pnm_cmyka8_pam", Format::Pnm, L::CmykA, S::U8, 33, 17, false, plain},
      {"pnm_from_lab_converted", Format::Pnm, L::Lab, S::U8, 64, 64, false, plain},
      // Writers that need the whole picture, through the gathering encoder.
      {"webp_lossless", Format::WebP, L::Rgba, S::U8, 211, 97, true, plain},
      {"webp_lossy", Format::WebP, L::Rgb, S::U8, 211, 97, true, with([](auto& o) { o.webp_lossless = false; })},
      {"webp_lossy_opaque_rgba_even", Format::WebP, L::Rgba, S::U8, 64, 48, false,
       with([](auto& o) { o.webp_lossless = false; })},
      {"webp_lossy_alpha_from_16_bits", Format::WebP, L::Rgba, S::U16, 97, 61, true, with([](auto& o) {
         o.webp_lossless = false;
         o.webp_quality = 40;
       }),
       60},
      {"avif_lossless_rgba8", Format::Avif, L::Rgba, S::U8, 211, 97, true, plain},
      {"avif_lossy_rgb16", Format::Avif, L::Rgb, S::U16, 97, 61, true, with([](auto& o) { o.lossy_at(60); })},
      {"avif_from_gray_converted", Format::Avif, L::Gray, S::U8, 64, 48, false, plain},
      {"bmp", Format::Bmp, L::Rgb, S::U8, 99, 41, false, plain},
      {"pnm_float_bottom_up", Format::Pnm, L::Rgb, S::F32, 99, 41, false, plain},
      {"pnm_float_gray_bottom_up", Format::Pnm, L::Gray, S::F32, 301, 517, false, plain},
  };
}

class EncodeBands : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeBands, SameFileAsTheWholeImage) {
  const EncodeCase& c = GetParam();
  Image image = picture(c.width, c.height, c.layout, c.sample, 7, c.hole_at);
  if (c.metadata) decorate(image);
  const auto whole = encode(image, c.format, c.options);
  ASSERT_TRUE(whole) << whole.error().message();
  // Bands that cut the encoders' own bands and strips anywhere, and a single band of everything.
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  for (const std::uint32_t step : {1u, 7u, 100u, 256u, image.height}) {
    if ((step == 1 && pixels > 100'000) || (step == 7 && pixels > 1'000'000) || (step == 100 && pixels > 2'000'000))
      continue;
    const auto streamed = banded(image, c.format, c.options, step);
    ASSERT_TRUE(streamed) << streamed.error().message();
    ASSERT_EQ(streamed->size(), whole->size()) << "bands of " << step;
    EXPECT_TRUE(*streamed == *whole) << "bands of " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EncodeBands, ::testing::ValuesIn(encode_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A save asked to stop while its rows are made stops making them between its bands, on the plain
// road (PNG) and where strips are made and coded by tasks of the pool (JPEG), and says so.
TEST(EncodeBands, RowsMadeStopWhenTheSaveIsAskedTo) {
  struct Stopping final : ostrel::base::ProgressWatcher {
    std::atomic<std::size_t> made{0};
    void reached(float) noexcept override {}
    bool stop_asked() const noexcept override { return made.load() > 0; }
    bool may_stop() const noexcept override { return true; }
  };
  for (const Format format : {Format::Png, Format::Jpeg}) {
    SCOPED_TRACE(static_cast<int>(format));
    const std::uint32_t width = 2000, height = 4000;
    ImageHeader header;
    header.width = width;
    header.height = height;
    header.layout = L::Rgb;
    header.sample = S::U8;
    VectorSink sink;
    auto encoder = begin_encode(header, format, EncodeOptions{}, sink);
    ASSERT_TRUE(encoder) << encoder.error().message();
    Stopping stopping;
    const ostrel::base::ProgressWatch watch(&stopping);
    const auto made = (*encoder)->write_rows_made(
        height, width * 3, [&](std::size_t, std::size_t n, std::span<std::uint8_t> out) {
          std::fill(out.begin(), out.end(), std::uint8_t{90});
          stopping.made += n;
        });
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().message().ends_with("cancelled")) << made.error().message();
    EXPECT_LT(stopping.made.load(), std::size_t{height} / 2);
  }
}

TEST(EncodeBands, PngImageDataCutIntoSeveralChunks) {
  // Chunk boundaries fall inside band pieces and, once, right at the end of the stream.
  const Image image = picture(1400, 1100, L::Rgb, S::U8, 3);
  const EncodeOptions options;
  for (const std::uint64_t cap : {4096ull, 65536ull, 1ull << 20}) {
    png::set_max_idat_chunk_for_tests(cap);
    const auto whole = encode(image, Format::Png, options);
    const auto streamed = banded(image, Format::Png, options, 300);
    png::set_max_idat_chunk_for_tests(0);
    ASSERT_TRUE(whole && streamed);
    EXPECT_TRUE(*streamed == *whole) << "chunks of " << cap;
  }
}

// A sink whose bytes go out as they come, as into a pipe: nothing written may be gone back over.
class ForwardSink final : public ByteSink {
 public:
  void write(std::span<const std::uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void write_at(std::uint64_t, std::span<const std::uint8_t>) override { went_back_ = true; }
  std::uint64_t size() const override { return bytes_.size(); }
  void reset() override { went_back_ = went_back_ || !bytes_.empty(); }
  bool ok() const override { return !went_back_; }
  bool seekable() const override { return false; }
  Bytes bytes_;
  bool went_back_ = false;
};

// A PNG file as its chunks: the image data of the IDAT chunks joined, and every other chunk whole.
struct PngChunks {
  Bytes image_data;
  std::vector<Bytes> others;
  std::uint64_t largest_idat = 0;
};
PngChunks chunks_of(const Bytes& file) {
  PngChunks out;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) |
                                 (std::uint32_t{file[at + 2]} << 8) | file[at + 3];
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(at);
    if (std::equal(begin + 4, begin + 8, "IDAT")) {
      out.image_data.insert(out.image_data.end(), begin + 8, begin + 8 + length);
      out.largest_idat = std::max<std::uint64_t>(out.largest_idat, length);
    } else {
      out.others.emplace_back(begin, begin + 12 + length);
    }
    at += 12 + length;
  }
  return out;
}

// Into a sink that cannot go back, the PNG writer holds each chunk until its length is known: the
// image data and every other chunk are those of the whole file, cut into chunks of at most 1 MiB,
// and a file with less image data than that is the whole file byte for byte.
TEST(EncodeBands, PngIntoASinkThatCannotGoBack) {
  struct Case {
    const char* name;
    Image image;
    bool one_chunk;
  };
  const Case cases[] = {
      {"less than a chunk", picture(700, 500, L::Rgb, S::U8, 5), true},
      {"many chunks", picture(1400, 1100, L::Rgb, S::U16, 3), false},
      {"many chunks with alpha", picture(1200, 1000, L::Rgba, S::U8, 7), false},
  };
  const EncodeOptions options;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = encode(c.image, Format::Png, options);
    ASSERT_TRUE(whole);
    ForwardSink sink;
    auto encoder = begin_encode(ImageHeader::of(c.image), Format::Png, options, sink);
    ASSERT_TRUE(encoder && *encoder);
    const std::size_t row = ImageHeader::of(c.image).row_bytes();
    for (std::uint32_t y = 0; y < c.image.height; y += 300) {
      const std::uint32_t n = std::min(300u, c.image.height - y);
      ASSERT_TRUE((*encoder)->write_rows(std::span(c.image.pixels).subspan(y * row, n * row)));
    }
    ASSERT_TRUE((*encoder)->finish());
    EXPECT_TRUE(sink.ok()) << "the writer went back over what it had sent";
    const PngChunks got = chunks_of(sink.bytes_), want = chunks_of(*whole);
    EXPECT_TRUE(got.image_data == want.image_data);
    EXPECT_TRUE(got.others == want.others);
    EXPECT_LE(got.largest_idat, 1u << 20);
    EXPECT_EQ(sink.bytes_ == *whole, c.one_chunk);
  }
}

// A float Netpbm file runs from its last row up: into a sink that cannot go back its rows are
// gathered and the file written whole, the same file, and the table says what that holds.
TEST(EncodeBands, FloatNetpbmIntoASinkThatCannotGoBack) {
  const Image image = picture(301, 517, L::Rgb, S::F32, 9);
  const auto whole = encode(image, Format::Pnm, EncodeOptions{});
  ASSERT_TRUE(whole);
  ForwardSink sink;
  auto encoder = begin_encode(ImageHeader::of(image), Format::Pnm, EncodeOptions{}, sink);
  ASSERT_TRUE(encoder && *encoder);
  EXPECT_FALSE((*encoder)->streams());
  const std::size_t row = ImageHeader::of(image).row_bytes();
  for (std::uint32_t y = 0; y < image.height; y += 100) {
    const std::uint32_t n = std::min(100u, image.height - y);
    ASSERT_TRUE((*encoder)->write_rows(std::span(image.pixels).subspan(y * row, n * row)));
  }
  ASSERT_TRUE((*encoder)->finish());
  EXPECT_TRUE(sink.ok());
  EXPECT_TRUE(sink.bytes_ == *whole);
  EXPECT_TRUE(writes_in_bands(ImageHeader::of(image), Format::Pnm, EncodeOptions{}));
  EXPECT_GE(unseekable_held_bytes(ImageHeader::of(image), Format::Pnm, EncodeOptions{}), image.pixels.size());
}

// The export admits the whole picture before the first band for a writer that holds it until the
// end, so that writer must say so, also when the rows are converted on their way to it.
TEST(EncodeBands, WritersThatHoldThePictureSaySoThroughAConversion) {
  struct Case {
    Format format;
    L layout;
    S sample;
    bool streams;
  } cases[] = {{Format::Png, L::Rgb, S::U8, true},    {Format::Png, L::Cmyk, S::U8, true},
               {Format::WebP, L::Rgba, S::U8, false}, {Format::Avif, L::Rgb, S::U8, false},
               {Format::Avif, L::Gray, S::U8, false}, {Format::Avif, L::Rgba, S::F32, false}};
  for (const Case& c : cases) {
    VectorSink sink;
    // Large enough for the PNG writer to stream rather than gather.
    auto encoder =
        begin_encode(ImageHeader::of(picture(1500, 1000, c.layout, c.sample, 1)), c.format, EncodeOptions{}, sink);
    ASSERT_TRUE(encoder) << int(c.format);
    EXPECT_EQ((*encoder)->streams(), c.streams) << int(c.format) << " " << int(c.layout) << " " << int(c.sample);
  }
}

TEST(EncodeBands, RefusalsComeAsEncodeGivesThem) {
  VectorSink sink;
  const Image image = picture(70000, 2, L::Rgb, S::U8, 1);
  const auto refused = begin_encode(ImageHeader::of(image), Format::Jpeg, EncodeOptions{}, sink);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), encode(image, Format::Jpeg, EncodeOptions{}).error());
  ImageHeader empty = ImageHeader::of(image);
  empty.height = 0;
  EXPECT_EQ(begin_encode(empty, Format::Png, EncodeOptions{}, sink).error().message(),
            "invalid image: cannot encode an empty image");
  EXPECT_FALSE(begin_encode(ImageHeader::of(image), Format::Pcx, EncodeOptions{}, sink));
  // Rows that do not fit the header are refused, and so is a file finished short.
  auto encoder = begin_encode(ImageHeader::of(picture(3000, 600, L::Rgb, S::U8, 1)), Format::Png, EncodeOptions{}, sink);
  ASSERT_TRUE(encoder);
  EXPECT_FALSE((*encoder)->write_rows(Bytes(5)));
  EXPECT_FALSE((*encoder)->finish());
}

TEST(EncodeBands, WarningsFromTheHeaderAndFacts) {
  Image image = picture(64, 32, L::Rgba, S::U16, 5, 10);
  decorate(image);
  for (const Format format : {Format::Png, Format::Jpeg, Format::Bmp, Format::Gif, Format::Pcx}) {
    fidelity::PixelFacts facts;
    facts.alpha_below_one = true;
    EXPECT_EQ(fidelity::fidelity_warnings_for(ImageHeader::of(image), facts, format, EncodeOptions{}),
              fidelity::fidelity_warnings_with(image, format, EncodeOptions{}))
        << name(format);
  }
}

// ---- Decoders ----

// Rows read `step` at a time into one buffer.
std::expected<Bytes, CodecError> read_banded(BandDecoder& decoder, std::uint32_t step) {
  const ImageHeader& h = decoder.header();
  Bytes out(h.row_bytes() * h.height);
  for (std::uint32_t y = 0; y < h.height; y += step) {
    const std::uint32_t n = std::min(step, h.height - y);
    if (auto read = decoder.read_rows(std::span(out).subspan(y * h.row_bytes(), n * h.row_bytes())); !read)
      return std::unexpected(read.error());
  }
  return out;
}

// Rows read in bands of 1, 13 and 1000 rows against the whole decode: the header's picture, the
// same samples (of decoded_sample's type, which the rows may hold as wider floats) and, once the
// last row is read, the same warnings.
void expect_same_picture(std::span<const std::uint8_t> file, Format format) {
  const auto whole = decode_as_with(format, file, DecodeOptions{});
  ASSERT_TRUE(whole) << whole.error().message();
  for (const std::uint32_t step : {1u, 13u, 1000u}) {
    SCOPED_TRACE(fmt::format("bands of {}", step));
    auto decoder = open_bands(format, file, DecodeOptions{});
    ASSERT_TRUE(decoder);
    const ImageHeader& h = decoder->header();
    EXPECT_EQ(h.width, whole->width);
    EXPECT_EQ(h.height, whole->height);
    EXPECT_EQ(h.layout, whole->layout);
    EXPECT_EQ(h.metadata, whole->metadata);
    EXPECT_EQ(h.icc_profile, whole->icc_profile);
    const auto rows = read_banded(*decoder, step);
    ASSERT_TRUE(rows) << rows.error().message();
    // Complete once the last row is read: the decoder may warn of what it meets on the way.
    EXPECT_EQ(decoder->warnings(), whole->warnings);
    EXPECT_EQ(decoder->decoded_sample(), whole->sample);
    if (h.sample == whole->sample) {
      EXPECT_TRUE(*rows == whole->pixels);
    } else {
      EXPECT_TRUE(*rows == whole->convert(whole->layout, h.sample).pixels);
    }
    // Rows offered in place are the picture's, and lie in the file.
    const std::span<const std::uint8_t> in_place = decoder->rows_in_place();
    if (!in_place.empty()) {
      EXPECT_TRUE(std::ranges::equal(in_place, whole->pixels));
      EXPECT_TRUE(in_place.data() >= file.data() &&
                  in_place.data() + in_place.size() <= file.data() + file.size());
    }
  }
}

struct DecodeCase {
  const char* name;
  Format format;
  L layout;
  S sample;
  std::uint32_t width, height;
  bool metadata;
};

class DecodeBands : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBands, SamePictureAsTheWholeFile) {
  const DecodeCase& c = GetParam();
  Image image = picture(c.width, c.height, c.layout, c.sample, 11, static_cast<int>(c.height / 2));
  if (c.metadata) decorate(image);
  const auto file = encode(image, c.format, EncodeOptions{});
  ASSERT_TRUE(file);
  expect_same_picture(*file, c.format);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeBands,
                         ::testing::Values(DecodeCase{"png_rgb8", Format::Png, L::Rgb, S::U8, 1501, 1003, true},
                                           DecodeCase{"png_rgba16", Format::Png, L::Rgba, S::U16, 301, 77, true},
                                           DecodeCase{"png_gray8", Format::Png, L::Gray, S::U8, 1, 1, false},
                                           DecodeCase{"png_graya16", Format::Png, L::GrayA, S::U16, 77, 301, false},
                                           DecodeCase{"jpeg_rgb", Format::Jpeg, L::Rgb, S::U8, 1001, 667, true},
                                           DecodeCase{"jpeg_gray", Format::Jpeg, L::Gray, S::U8, 3, 1001, false},
                                           DecodeCase{"jpeg_cmyk", Format::Jpeg, L::Cmyk, S::U8, 257, 129, true},
                                           DecodeCase{"ppm_rgb8", Format::Pnm, L::Rgb, S::U8, 301, 77, false},
                                           DecodeCase{"pgm_gray16", Format::Pnm, L::Gray, S::U16, 77, 301, false},
                                           DecodeCase{"tiff_rgb8", Format::Tiff, L::Rgb, S::U8, 1001, 777, true},
                                           DecodeCase{"tiff_rgba16", Format::Tiff, L::Rgba, S::U16, 301, 77, true},
                                           DecodeCase{"tiff_cmyk8", Format::Tiff, L::Cmyk, S::U8, 97, 311, true},
                                           DecodeCase{"tiff_gray8", Format::Tiff, L::Gray, S::U8, 1, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeBands, EightBitNetpbmRowsAreReadInPlace) {
  // 16-bit samples are stored big-endian, so their rows are made; other formats decode theirs.
  const struct {
    Format format;
    L layout;
    S sample;
    bool in_place;
  } cases[] = {{Format::Pnm, L::Rgb, S::U8, true},
               {Format::Pnm, L::Gray, S::U8, true},
               {Format::Pnm, L::Gray, S::U16, false},
               {Format::Png, L::Rgb, S::U8, false}};
  for (const auto& c : cases) {
    const auto file = encode(picture(31, 7, c.layout, c.sample, 3), c.format, EncodeOptions{});
    ASSERT_TRUE(file);
    auto decoder = open_bands(c.format, *file, DecodeOptions{});
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->rows_in_place().empty(), !c.in_place) << name(c.format) << " " << channels(c.layout);
  }
}

TEST(DecodeBands, GifSamplesReadInBandsAsWhole) {
  // Animations among them: the first frame, and the warning that only it was imported, as decode
  // gives them. (The damaged samples have tests of their own.)
  const std::string dir = std::string(OSTREL_TESTDATA) + "/gif";
  std::size_t banded = 0, animated = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".gif") continue;
    if (entry.path().filename().string().starts_with("bad_")) continue;
    const Bytes file = testdata::read(std::filesystem::relative(entry.path(), OSTREL_TESTDATA).string());
    const auto whole = decode_as_with(Format::Gif, file, DecodeOptions{});
    if (!whole || !open_bands(Format::Gif, file, DecodeOptions{})) continue;
    SCOPED_TRACE(entry.path().string());
    ++banded;
    animated += !whole->warnings.empty();
    expect_same_picture(file, Format::Gif);
  }
  EXPECT_GT(banded, 15u);
  EXPECT_GT(animated, 5u);
}

TEST(DecodeBands, AGifsProfileAndXmpComeOnBothRoads) {
  // A profile and a packet before the first frame or after the last, in an animation or not: both
  // roads read the same header, and it holds what the file holds. A packet that is not UTF-8 is
  // left out on both.
  const Bytes profile = ostrel::cms::testing::builtin_bytes(ostrel::cms::Builtin::Id::AdobeRgbCompat);
  const std::string packet =
      "<?xpacket begin=\"\xEF\xBB\xBF\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>"
      "<?xpacket end=\"w\"?>";
  Bytes blocks = gif_blocks::gif_icc(profile);
  const Bytes xmp = gif_blocks::gif_xmp(packet);
  blocks.insert(blocks.end(), xmp.begin(), xmp.end());
  const Bytes one = *encode(picture(37, 21, L::Rgba, S::U8, 4), Format::Gif, EncodeOptions{});
  const Bytes animated = testdata::read("gif/anim_interlaced.gif");
  struct Case {
    const char* name;
    Bytes file;
    bool icc, xmp;
  };
  const Case cases[] = {
      {"at the start", gif_blocks::gif_with(one, blocks), true, true},
      {"at the end", gif_blocks::gif_with(one, blocks, true), true, true},
      {"in an animation", gif_blocks::gif_with(animated, blocks), true, true},
      {"profile alone", gif_blocks::gif_with(one, gif_blocks::gif_icc(profile)), true, false},
      {"packet not in UTF-8", gif_blocks::gif_with(one, gif_blocks::gif_xmp("<x:xmpmeta>\xC3(</x:xmpmeta>")), false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = decode_as_with(Format::Gif, c.file, DecodeOptions{});
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->icc_profile, c.icc ? std::optional(profile) : std::nullopt);
    EXPECT_EQ(whole->metadata.xmp, c.xmp ? std::optional(packet) : std::nullopt);
    expect_same_picture(c.file, Format::Gif);
  }
}

TEST(DecodeBands, TiffSamplesReadInBandsAsWhole) {
  // Strips and tiles, planes, Lab, floats, palettes, predictors and byte orders of other writers:
  // every page the band reader opens gives decode's picture, metadata and warnings. Pages with a
  // strip or tile cut off, turned pages and those decode refuses stay with the whole decode.
  const std::string dir = std::string(OSTREL_TESTDATA) + "/tiff";
  std::size_t banded = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".tif" && ext != ".tiff") continue;
    const Bytes file = testdata::read(std::filesystem::relative(entry.path(), OSTREL_TESTDATA).string());
    const auto whole = decode_as_with(Format::Tiff, file, DecodeOptions{});
    auto decoder = open_bands(Format::Tiff, file, DecodeOptions{});
    if (!decoder) continue;
    SCOPED_TRACE(entry.path().string());
    ++banded;
    if (!whole) {
      // A strip that does not decode fails the band it falls in, with decode's error.
      const auto rows = read_banded(*decoder, 64);
      ASSERT_FALSE(rows);
      EXPECT_EQ(rows.error(), whole.error());
      continue;
    }
    expect_same_picture(file, Format::Tiff);
  }
  EXPECT_GT(banded, 20u);
  // A strip that runs past the end of the file: decode reads what is there, with a warning.
  const Bytes cut = testdata::read("tiff/bad_strip_offset_past_eof.tif");
  const auto partial = decode_as_with(Format::Tiff, cut, DecodeOptions{});
  ASSERT_TRUE(partial) << partial.error().message();
  EXPECT_EQ(partial->warnings, std::vector<DecodeWarning>{DecodeWarning::Truncated{Format::Tiff}});
  EXPECT_FALSE(open_bands(Format::Tiff, cut, DecodeOptions{}));
}

// Float samples: waves beyond 0 and 1, with a NaN and an infinity of each sign where `odd`; an
// alpha of 1 but for a row at 0 and, where `partial`, a row at 0.5.
Image float_picture(std::uint32_t w, std::uint32_t h, L layout, bool odd, bool partial) {
  const std::uint32_t ch = channels(layout);
  std::vector<float> v(std::size_t{w} * h * ch);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < ch; ++c) {
        const bool alpha = has_alpha(layout) && c == ch - 1;
        v[(std::size_t{y} * w + x) * ch + c] =
            alpha ? (y == h / 3 ? 0.0f : partial && y == h / 2 ? 0.5f : 1.0f)
                  : 0.5f + 0.9f * std::sin(static_cast<float>(x * (c + 2) + 3 * y) / 23.0f);
      }
  if (odd) {
    v[1] = std::numeric_limits<float>::quiet_NaN();
    v[v.size() / 2] = std::numeric_limits<float>::infinity();
    v[v.size() - 2] = -std::numeric_limits<float>::infinity();
  }
  Bytes px(v.size() * 4);
  std::memcpy(px.data(), v.data(), px.size());
  return *Image::from_raw(w, h, layout, S::F32, std::move(px));
}

TEST(DecodeBands, OpenExrPartsReadInBandsAsWhole) {
  // Scan lines and tiles (of a mip-mapped file), data windows off the origin, several parts, every
  // compression the core library undoes, halves, floats, NaN and infinities of other writers:
  // every part the band reader opens gives decode's picture and warnings. Deep data and the
  // compressions only the full reader undoes stay with the whole decode, and a chunk that does not
  // decode fails the band it falls in with decode's error.
  const std::string dir = std::string(OSTREL_TESTDATA) + "/exr";
  std::vector<std::string> whole_only;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".exr") continue;
    const std::string name = std::filesystem::relative(entry.path(), dir).string();
    SCOPED_TRACE(name);
    const Bytes file = testdata::read("exr/" + name);
    const auto whole = decode_as_with(Format::OpenExr, file, DecodeOptions{});
    auto decoder = open_bands(Format::OpenExr, file, DecodeOptions{});
    if (!decoder) {
      whole_only.push_back(name);
      continue;
    }
    if (!whole) {
      const auto rows = read_banded(*decoder, 16);
      ASSERT_FALSE(rows);
      EXPECT_EQ(rows.error(), whole.error());
      continue;
    }
    expect_same_picture(file, Format::OpenExr);
  }
  std::sort(whole_only.begin(), whole_only.end());
  // Besides those, headers decode refuses (a part without colour channels among them).
  EXPECT_EQ(whole_only, (std::vector<std::string>{"bad_bomb.exr", "bad_comp_bad_pos_bounds_piz.exr",
                                                  "bad_comp_early_eof_piz.exr", "bad_invalid.exr",
                                                  "bad_invalid_shared_attrs_multipart.exr",
                                                  "compression/f16_b44.exr", "compression/f16_b44a.exr",
                                                  "compression/f16_dwaa.exr", "compression/f16_dwab.exr",
                                                  "deep_scanline_11.exr", "deep_tiny.exr", "sample_G_Z.exr"}));
  // Our own files: chunks of 1, 16 and 32 lines cut anywhere by the bands, halves with an alpha
  // that divides some colour (the whole decode then gives floats) and with one that divides none
  // (it gives halves, the band reader their floats), floats with alpha, grey.
  struct Made {
    const char* name;
    Image image;
    std::uint8_t compression;
    S decoded;  // what the whole decode gives
  };
  const Image rgba = float_picture(203, 301, L::Rgba, true, true);
  const Made made[] = {
      {"floats with alpha, zip", rgba, 3, S::F32},
      {"floats with alpha, none", rgba, 0, S::F32},
      {"halves dividing, piz", rgba.convert(L::Rgba, S::F16), 4, S::F32},
      {"halves dividing none, rle", float_picture(203, 301, L::Rgba, true, false).convert(L::Rgba, S::F16), 1,
       S::F16},
      {"grey halves, zips", float_picture(77, 130, L::Gray, true, false).convert(L::Gray, S::F16), 2, S::F16},
      {"rgb floats, pxr24", float_picture(130, 77, L::Rgb, false, false), 5, S::F32},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.name);
    EncodeOptions options;
    options.exr_compression = m.compression;
    const auto file = encode(m.image, Format::OpenExr, options);
    ASSERT_TRUE(file) << file.error().message();
    const auto whole = decode_as_with(Format::OpenExr, *file, DecodeOptions{});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->sample, m.decoded);
    expect_same_picture(*file, Format::OpenExr);
  }
}

TEST(DecodeBands, PfmRowsAreReadFromTheBottomUp) {
  // Little-endian files of ours, and a big-endian one of another writer with bytes after its
  // raster: the rows top to bottom as decode gives them, NaN and infinities replaced with its
  // warning, and the reading coming back from the end of the raster to its start.
  const Image rgb = float_picture(97, 61, L::Rgb, true, false);
  const auto ours = encode(rgb, Format::Pnm, EncodeOptions{});
  const auto grey = encode(float_picture(61, 97, L::Gray, true, false), Format::Pnm, EncodeOptions{});
  ASSERT_TRUE(ours && grey);
  Bytes big = {'P', 'F', '\n', '9', '7', ' ', '6', '1', '\n', '1', '.', '0', '\n'};
  const std::size_t raster = big.size(), row = 97 * 3 * 4;
  for (std::uint32_t y = 61; y-- > 0;)
    for (std::size_t k = 0; k < row; k += 4)
      for (int b = 3; b >= 0; --b) big.push_back(rgb.pixels[y * row + k + static_cast<std::size_t>(b)]);
  big.insert(big.end(), {'e', 'x', 't', 'r', 'a'});
  for (const Bytes* file : {&*ours, &*grey, static_cast<const Bytes*>(&big)}) {
    SCOPED_TRACE(file == &big ? "big-endian" : file == &*grey ? "grey" : "little-endian");
    expect_same_picture(*file, Format::Pnm);
  }
  auto decoder = open_bands(Format::Pnm, big, DecodeOptions{});
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->bytes_done_from(), raster + 61 * row);
  Bytes rows(row * 10);
  ASSERT_TRUE(decoder->read_rows(rows));
  EXPECT_EQ(decoder->bytes_done_from(), raster + 51 * row);
  // A raster cut short and a scale that is no number are decode's to refuse.
  const Bytes cut(ours->begin(), ours->end() - 1);
  EXPECT_FALSE(open_bands(Format::Pnm, cut, DecodeOptions{}));
  EXPECT_FALSE(decode_as_with(Format::Pnm, cut, DecodeOptions{}));
  Bytes no_scale = *ours;
  no_scale[no_scale.size() - rgb.pixels.size() - 2] = 'x';
  EXPECT_FALSE(open_bands(Format::Pnm, no_scale, DecodeOptions{}));
}

// The offset of the first chunk of that type.
std::size_t chunk_at(const Bytes& png, std::string_view type) {
  std::size_t at = 8;
  while (at + 8 <= png.size()) {
    const std::uint32_t len = png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (std::string_view(reinterpret_cast<const char*>(png.data() + at + 4), 4) == type) return at;
    at += 12 + len;
  }
  return std::string::npos;
}

TEST(DecodeBands, TiffPagesDecodeAlikeOnOneWorkerAndOnMany) {
  // Chunk rows are decoded on the pool; a page must not depend on how many workers share it.
  std::size_t compared = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(OSTREL_TESTDATA) + "/tiff")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".tif" && ext != ".tiff")) continue;
    const Bytes file = testdata::read(std::filesystem::relative(entry.path(), OSTREL_TESTDATA).string());
    const auto many = decode_as_with(Format::Tiff, file, DecodeOptions{});
    const auto one = [&] {
      ostrel::base::WorkerLimit limit(1);
      return decode_as_with(Format::Tiff, file, DecodeOptions{});
    }();
    SCOPED_TRACE(entry.path().string());
    ASSERT_EQ(bool(one), bool(many));
    if (!many) {
      EXPECT_EQ(one.error(), many.error());
      continue;
    }
    ++compared;
    EXPECT_EQ(one->pixels, many->pixels);
    EXPECT_EQ(one->warnings, many->warnings);
  }
  EXPECT_GT(compared, 20u);
}

TEST(DecodeBands, FilesThatBreakHalfWayGiveDecodesError) {
  const Image image = picture(800, 600, L::Rgb, S::U8, 2);
  auto png_file = encode(image, Format::Png, EncodeOptions{});
  auto jpeg_file = encode(image, Format::Jpeg, EncodeOptions{});
  ASSERT_TRUE(png_file && jpeg_file);
  // A damaged byte in the middle of the image data: the CRC and the inflater both object.
  Bytes png_bad = *png_file;
  png_bad[chunk_at(png_bad, "IDAT") + 8 + (png_bad.size() / 2)] ^= 0x5A;
  // A PNG cut in the middle of its image data.
  Bytes png_cut(png_file->begin(), png_file->begin() + static_cast<std::ptrdiff_t>(png_file->size() / 2));
  for (const Bytes* file : {&png_bad, &png_cut}) {
    const auto whole = decode_as_with(Format::Png, *file, DecodeOptions{});
    ASSERT_FALSE(whole);
    auto decoder = open_bands(Format::Png, *file, DecodeOptions{});
    ASSERT_TRUE(decoder);
    const auto rows = read_banded(*decoder, 64);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), whole.error());
    EXPECT_TRUE(decoder->header_complete());
  }
  // A JPEG cut short reads with a warning, whole or in bands.
  Bytes jpeg_cut(jpeg_file->begin(), jpeg_file->begin() + static_cast<std::ptrdiff_t>(jpeg_file->size() / 2));
  expect_same_picture(jpeg_cut, Format::Jpeg);
}

// A chunk with its length and CRC.
Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes c{0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) c[k] = static_cast<std::uint8_t>(data.size() >> (24 - 8 * k));
  c.insert(c.end(), type.begin(), type.end());
  c.insert(c.end(), data.begin(), data.end());
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 4; i < c.size(); ++i) {
    crc ^= c[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  for (int k = 0; k < 4; ++k) c.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * k)));
  return c;
}

TEST(DecodeBands, ExifAfterTheImageDataCountsForNeither) {
  // libpng writes the eXIf chunk at both ends of a file; decode keeps the first.
  Image image = picture(300, 200, L::Rgb, S::U8, 9);
  decorate(image);
  Bytes file = *encode(image, Format::Png, EncodeOptions{});
  const Bytes other{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
  const Bytes late = png_chunk("eXIf", other);
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(chunk_at(file, "IEND")), late.begin(), late.end());
  ASSERT_TRUE(open_bands(Format::Png, file, DecodeOptions{}));
  expect_same_picture(file, Format::Png);
}

TEST(DecodeBands, TextAfterTheImageDataIsGatheredUpFront) {
  // Where ImageMagick and many writers put their text: decode reads it at the end, the band
  // reader before the first row, when nothing after the image data can stop libpng short.
  Image image = picture(300, 200, L::Rgba, S::U8, 5);
  decorate(image);
  const Bytes file = *encode(image, Format::Png, EncodeOptions{});
  const Bytes text = png_chunk("tEXt", Bytes{'K', 0, 'l', 'a', 't', 'e'});
  static constexpr char kXmp[] = "XML:com.adobe.xmp\0\0\0\0\0<x:xmpmeta/>";
  const Bytes xmp = png_chunk("iTXt", Bytes(kXmp, kXmp + sizeof kXmp - 1));
  const Bytes time = png_chunk("tIME", Bytes{7, 234, 12, 28, 10, 0, 0});
  Bytes broken = text;
  broken.back() ^= 1;
  const Bytes critical = png_chunk("QQQQ", Bytes{1});
  const auto with = [&](std::initializer_list<const Bytes*> tail) {
    Bytes out = file;
    auto at = out.begin() + static_cast<std::ptrdiff_t>(chunk_at(out, "IEND"));
    for (const Bytes* c : tail) at = out.insert(at, c->begin(), c->end()) + static_cast<std::ptrdiff_t>(c->size());
    return out;
  };
  for (const Bytes& late : {with({&text}), with({&time, &xmp, &text})}) {
    ASSERT_TRUE(open_bands(Format::Png, late, DecodeOptions{}));
    const auto whole = decode_as_with(Format::Png, late, DecodeOptions{});
    ASSERT_TRUE(whole);
    EXPECT_NE(std::ranges::find(whole->metadata.text, std::pair<std::string, std::string>{"K", "late"}),
              whole->metadata.text.end());
    expect_same_picture(late, Format::Png);
  }
  // A damaged chunk, or one libpng must stop at, leaves the text to the whole decode.
  for (const Bytes& late : {with({&broken, &text}), with({&text, &critical}), with({&text, &broken})}) {
    EXPECT_FALSE(open_bands(Format::Png, late, DecodeOptions{}));
  }
  Bytes no_end = with({&text});
  no_end.resize(no_end.size() - 12);
  EXPECT_FALSE(open_bands(Format::Png, no_end, DecodeOptions{}));
}

TEST(DecodeBands, TextBetweenImageDataChunksSendsTheFileToTheWholeDecode) {
  // A file whose last chunk before IEND is image data opens without a walk of its chunks. Text
  // between two image-data chunks, which that walk would have met, is found by the rows: after the
  // stream's end (an empty image-data chunk follows it) the rows are whole but the header lacks the
  // text; inside the stream the image data fails. Either way the decoder says the file is to be
  // decoded whole. A file with nothing hidden keeps its header.
  const Image image = picture(150, 100, L::Rgb, S::U8, 4);
  const Bytes file = *encode(image, Format::Png, EncodeOptions{});
  const std::size_t idat = chunk_at(file, "IDAT"), iend = chunk_at(file, "IEND");
  const std::size_t len = iend - idat - 12;
  const Bytes data(file.begin() + static_cast<std::ptrdiff_t>(idat + 8),
                   file.begin() + static_cast<std::ptrdiff_t>(idat + 8 + len));
  const Bytes text = png_chunk("tEXt", Bytes{'K', 0, 'h', 'i', 'd'});
  const auto chunks = [&](std::initializer_list<Bytes> middle) {
    Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(idat));
    for (const Bytes& c : middle) out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(iend), file.end());
    return out;
  };
  const Bytes half(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(len / 2));
  const Bytes rest(data.begin() + static_cast<std::ptrdiff_t>(len / 2), data.end());
  const Bytes after_stream = chunks({png_chunk("IDAT", data), text, png_chunk("IDAT", {})});
  const Bytes inside_stream = chunks({png_chunk("IDAT", half), text, png_chunk("IDAT", rest)});
  const Bytes split = chunks({png_chunk("IDAT", half), png_chunk("IDAT", rest)});
  struct Case {
    const Bytes* bytes;
    bool rows, complete;
  };
  for (const Case& c : {Case{&after_stream, true, false}, Case{&inside_stream, false, false},
                        Case{&split, true, true}, Case{&file, true, true}}) {
    auto decoder = open_bands(Format::Png, *c.bytes, DecodeOptions{});
    ASSERT_TRUE(decoder);
    EXPECT_TRUE(decoder->header_complete());
    const auto rows = read_banded(*decoder, 64);
    EXPECT_EQ(bool(rows), c.rows);
    EXPECT_EQ(decoder->header_complete(), c.complete);
    if (c.complete) expect_same_picture(*c.bytes, Format::Png);
  }
  const auto whole = decode_as_with(Format::Png, after_stream, DecodeOptions{});
  ASSERT_TRUE(whole);
  EXPECT_NE(std::ranges::find(whole->metadata.text, std::pair<std::string, std::string>{"K", "hid"}),
            whole->metadata.text.end());
}

TEST(DecodeBands, TheChunkWalkSaysHowFarItHasCome) {
  // A photo's image data in many small chunks, some megabytes of them, then text: opening it walks
  // every chunk (for text after the image data), and the watch of the opening thread hears of the
  // walk as it passes, a few megabytes at a time, from the top to the end of the file. A file that
  // ends in its image data is not walked. The pictures are the same either way.
  std::mt19937 rng(11);
  Bytes px(std::size_t{1600} * 1400 * 3);
  for (std::uint8_t& b : px) b = static_cast<std::uint8_t>(rng());
  auto noise = Image::from_raw(1600, 1400, L::Rgb, S::U8, std::move(px));
  ASSERT_TRUE(noise);
  png::set_max_idat_chunk_for_tests(8192);
  const Bytes file = *encode(*noise, Format::Png, EncodeOptions{});
  png::set_max_idat_chunk_for_tests(0);
  ASSERT_GT(file.size(), std::size_t{6} << 20);
  Bytes late = file;
  const Bytes text = png_chunk("tEXt", Bytes{'K', 0, 'l', 'a', 't', 'e'});
  late.insert(late.begin() + static_cast<std::ptrdiff_t>(chunk_at(late, "IEND")), text.begin(), text.end());
  for (const Bytes* bytes : std::initializer_list<const Bytes*>{&file, &late}) {
    std::vector<std::uint64_t> told;
    const auto hear = [&](std::uint64_t at) { told.push_back(at); };
    std::unique_ptr<BandDecoder> decoder;
    {
      const ScanWatch watch(hear);
      decoder = open_bands(Format::Png, *bytes, DecodeOptions{});
    }
    ASSERT_TRUE(decoder);
    if (bytes == &file) {
      EXPECT_TRUE(told.empty());
      expect_same_picture(*bytes, Format::Png);
      continue;
    }
    ASSERT_GE(told.size(), 1u);
    EXPECT_TRUE(std::ranges::is_sorted(told));
    EXPECT_LT(told.front(), std::uint64_t{5} << 20);
    EXPECT_GT(told.back(), bytes->size() - (std::uint64_t{5} << 20));
    EXPECT_LE(told.back(), bytes->size());
    // Without a watch the walk tells nobody, and the rows come as before.
    const std::size_t heard = told.size();
    expect_same_picture(*bytes, Format::Png);
    EXPECT_EQ(told.size(), heard);
  }
}

// The PNG band reader says how far into the file its reading has come, so that the pages behind it
// may be let go: never ahead of its reading. A picture whose top half is one colour and whose
// bottom half is noise keeps nearly all of its bytes for the bottom rows, so after a quarter of the
// rows the reader has come hardly into the image data, where a share of the file by the rows read
// would be a quarter of the way through.
TEST(DecodeBands, ThePngReaderSaysHowFarIntoTheFileItHasRead) {
  std::mt19937 rng(5);
  const std::uint32_t w = 1000, h = 1600;
  Bytes px(std::size_t{w} * h * 3, 128);
  for (std::size_t i = px.size() / 2; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(rng());
  auto image = Image::from_raw(w, h, L::Rgb, S::U8, std::move(px));
  ASSERT_TRUE(image);
  png::set_max_idat_chunk_for_tests(8192);
  const Bytes file = *encode(*image, Format::Png, EncodeOptions{});
  png::set_max_idat_chunk_for_tests(0);
  const std::size_t first_idat = chunk_at(file, "IDAT");
  auto decoder = open_bands(Format::Png, file, DecodeOptions{});
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(decoder->bytes_done());
  EXPECT_LE(*decoder->bytes_done(), first_idat);
  const std::size_t row = std::size_t{w} * 3;
  Bytes rows(row * 100);
  std::uint64_t last = *decoder->bytes_done();
  for (std::uint32_t y = 0; y < h; y += 100) {
    ASSERT_TRUE(decoder->read_rows(rows));
    const std::optional<std::uint64_t> at = decoder->bytes_done();
    ASSERT_TRUE(at);
    EXPECT_GE(*at, last) << "after row " << y + 100;
    EXPECT_LE(*at, file.size());
    last = *at;
    if (y + 100 == h / 4) { EXPECT_LT(*at, first_idat + file.size() / 20); }
  }
  // Every chunk of image data has been taken.
  EXPECT_GT(last, chunk_at(file, "IEND") - 8192 - 12);
}

TEST(DecodeBands, FilesReadWholeHaveNoBandReader) {
  const Image image = picture(40, 30, L::Rgb, S::U8, 4);
  // Netpbm files in text, with samples to scale, of several kinds in a PAM, or cut short.
  const auto netpbm = [](std::string_view t) { return Bytes(t.begin(), t.end()); };
  EXPECT_FALSE(open_bands(Format::Pnm, netpbm("P3\n1 1\n255\n1 2 3\n"), DecodeOptions{}));
  EXPECT_FALSE(open_bands(Format::Pnm, netpbm("P6\n1 1\n100\n\x01\x02\x03"), DecodeOptions{}));
  EXPECT_FALSE(open_bands(Format::Pnm, netpbm("P6\n2 1\n255\n\x01\x02\x03"), DecodeOptions{}));
  const auto pam = encode(picture(40, 30, L::Rgba, S::U8, 4), Format::Pnm, EncodeOptions{});
  ASSERT_TRUE(pam);
  EXPECT_FALSE(open_bands(Format::Pnm, *pam, DecodeOptions{}));
  EXPECT_TRUE(open_bands(Format::Pnm, netpbm("P6\n1 1\n255\n\x01\x02\x03"), DecodeOptions{}));
  // Interlaced PNG.
  EncodeOptions interlaced;
  interlaced.png_interlaced = true;
  const auto adam7 = encode(image, Format::Png, interlaced);
  ASSERT_TRUE(adam7);
  EXPECT_FALSE(open_bands(Format::Png, *adam7, DecodeOptions{}));
  auto plain = encode(image, Format::Png, EncodeOptions{});
  ASSERT_TRUE(plain);
  // A picture that EXIF turns on its side.
  const Bytes sideways = testdata::read("jpeg/orientation/Landscape_6.jpg");
  ASSERT_FALSE(sideways.empty());
  EXPECT_FALSE(open_bands(Format::Jpeg, sideways, DecodeOptions{}));
  DecodeOptions stored;
  stored.keep_orientation = true;
  EXPECT_TRUE(open_bands(Format::Jpeg, sideways, stored));
  // Formats without a band reader, and headers decode refuses.
  EXPECT_FALSE(open_bands(Format::Bmp, *encode(image, Format::Bmp, EncodeOptions{}), DecodeOptions{}));
  DecodeOptions tight;
  tight.limits.max_pixels = 100;
  EXPECT_FALSE(open_bands(Format::Png, *plain, tight));
}

}  // namespace

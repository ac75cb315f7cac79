// The JPEG writer's Huffman tables, made for each picture: a file coded in strips on the pool is
// the file libjpeg's own optimisation makes of the whole picture, byte for byte, and decodes to
// the pixels of a file coded with the standard tables (the tables change no coefficient), which is
// larger.

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <sys/resource.h>
// clang-format on

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "jpeg/jpeg.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "test_files.hpp"

using namespace ostrel::codecs;
using Bytes = std::vector<std::uint8_t>;
using L = ChannelLayout;

namespace {

// The file libjpeg writes with its standard tables, or with tables it makes for the picture, and
// the settings our writer hands it: the references our files are held against.
Bytes libjpeg_file(const Image& image, int quality, bool subsample, bool optimise) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = image.width;
  c.image_height = image.height;
  c.input_components = static_cast<int>(channels(image.layout));
  c.in_color_space = image.layout == L::Gray ? JCS_GRAYSCALE : image.layout == L::Cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (!subsample)
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  c.optimize_coding = optimise ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  const std::size_t row = std::size_t{image.width} * channels(image.layout);
  Bytes line(row);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(line.data(), image.pixels.data() + y * row, row);
    if (image.layout == L::Cmyk)
      for (auto& v : line) v = static_cast<std::uint8_t>(255 - v);
    JSAMPROW p = line.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

Bytes standard_file(const Image& image, int quality, bool subsample) {
  return libjpeg_file(image, quality, subsample, false);
}

// Smooth shapes with grain, or noise alone, or one flat value: every kind of symbol count.
enum class Kind { Photo, Noise, Flat };

Image picture(std::uint32_t w, std::uint32_t h, L layout, Kind kind, unsigned seed) {
  std::mt19937 rng(seed);
  const std::uint32_t ch = channels(layout);
  Bytes px(std::size_t{w} * h * ch);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < ch; ++c) {
        double v = 0.3;
        if (kind == Kind::Photo) v = 0.5 + 0.4 * std::sin((x * (c + 1) + 2.0 * y) / 37.0) + ((rng() % 9) - 4) / 255.0;
        if (kind == Kind::Noise) v = (rng() % 256) / 255.0;
        px[(std::size_t{y} * w + x) * ch + c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
      }
  return *Image::from_raw(w, h, layout, SampleType::U8, std::move(px));
}

Bytes pixels_of(const Bytes& file) {
  auto decoded = decode(file);
  EXPECT_TRUE(decoded) << decoded.error().message();
  return decoded ? decoded->pixels : Bytes{};
}

// Strips of some pixels (0: the writer's own) for the test's span.
struct Strips {
  Strips(std::uint64_t pixels, std::uint64_t held = 0, std::size_t stage = 0) {
    jpeg::set_strips_for_tests(pixels, held, stage);
  }
  ~Strips() { jpeg::set_strips_for_tests(0, 0); }
};

struct Case {
  const char* name;
  L layout;
  std::uint32_t width, height;
  bool subsample;
  int quality;
  Kind kind;
  std::uint64_t strip_pixels;  // 0: the writer's own, one piece for these sizes
};

class OptimisedTables : public ::testing::TestWithParam<Case> {};

TEST_P(OptimisedTables, DecodeToTheStandardTablesPixels) {
  const Case& c = GetParam();
  const Strips strips(c.strip_pixels);
  const Image image = picture(c.width, c.height, c.layout, c.kind, 11);
  EncodeOptions options;
  options.jpeg_quality = static_cast<std::uint8_t>(c.quality);
  options.jpeg_subsampling = c.subsample;
  const auto ours = encode(image, Format::Jpeg, options);
  ASSERT_TRUE(ours) << ours.error().message();
  const bool subsample = c.subsample && c.layout == L::Rgb;
  EXPECT_TRUE(*ours == libjpeg_file(image, c.quality, subsample, true));
  const Bytes standard = standard_file(image, c.quality, subsample);
  EXPECT_TRUE(pixels_of(*ours) == pixels_of(standard));
  if (c.kind == Kind::Photo && (c.strip_pixels == 0 || c.strip_pixels >= 1000)) {
    EXPECT_LT(ours->size(), standard.size());
  }
  // Strips the rows of the band road cut anywhere (or the whole picture at once), handed over as
  // they lie, made where the writer keeps them, each in turn (so that rows made begin and end inside
  // strips begun and left by rows handed over), or each in turn changed, for the writer's tasks to
  // change back, which a writer coding strips on the pool takes on and any other leaves to the
  // caller: the same file.
  enum class Hand { Rows, Made, InTurn, Changed };
  const auto flip = [](std::span<std::uint8_t> rows) {
    for (std::uint8_t& v : rows) v = static_cast<std::uint8_t>(255 - v);
  };
  Bytes flipped = image.pixels;
  flip(flipped);
  const bool in_tasks = c.strip_pixels != 0 && c.layout != L::Cmyk && ostrel::base::worker_count() > 1;
  for (const Hand hand : {Hand::Rows, Hand::Made, Hand::InTurn, Hand::Changed})
    for (const std::uint32_t step : {1u, 5u, 33u, image.height}) {
      VectorSink sink;
      auto encoder = jpeg::begin_encode(ImageHeader::of(image), options, sink);
      ASSERT_TRUE(encoder);
      const Bytes* source = &image.pixels;
      if (hand == Hand::Changed) {
        const bool taken = (*encoder)->change_rows_in_tasks(flip);
        EXPECT_EQ(taken, in_tasks);
        if (taken) source = &flipped;
      }
      const std::size_t row = std::size_t{image.width} * channels(image.layout);
      for (std::uint32_t y = 0, piece = 0; y < image.height; y += step, ++piece) {
        const std::uint32_t n = std::min(step, image.height - y);
        const std::span<const std::uint8_t> rows = std::span(*source).subspan(y * row, n * row);
        if (hand == Hand::Rows || (hand != Hand::Made && piece % 2 == 0)) {
          ASSERT_TRUE((*encoder)->write_rows(rows));
          continue;
        }
        const auto make = [&](std::size_t first, std::size_t count, std::span<std::uint8_t> out) {
          ASSERT_LE(first + count, n);
          ASSERT_EQ(out.size(), count * row);
          std::memcpy(out.data(), rows.data() + first * row, count * row);
        };
        ASSERT_TRUE((*encoder)->write_rows_made(n, row, make));
      }
      // Once rows are in, a change would miss them: not taken on.
      EXPECT_FALSE((*encoder)->change_rows_in_tasks(flip));
      ASSERT_TRUE((*encoder)->finish());
      EXPECT_TRUE(sink.bytes() == *ours) << "rows " << step << " at a time, hand " << static_cast<int>(hand);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, OptimisedTables,
    ::testing::Values(
        // One piece: libjpeg's own optimisation.
        Case{"rgb_420_one_piece", L::Rgb, 203, 119, true, 90, Kind::Photo, 0},
        Case{"gray_one_piece", L::Gray, 77, 61, false, 75, Kind::Photo, 0},
        // Strips: edges that cut an MCU on the right and at the bottom, strips of one MCU row
        // (whose data ends anywhere in a byte), a last strip of a few rows, every layout and
        // sampling the writer has.
        Case{"rgb_420_strips", L::Rgb, 203, 119, true, 90, Kind::Photo, 4000},
        Case{"rgb_420_one_mcu_row_strips", L::Rgb, 100, 65, true, 85, Kind::Photo, 1},
        Case{"rgb_444_strips", L::Rgb, 201, 131, false, 95, Kind::Photo, 3000},
        Case{"rgb_444_q100_noise", L::Rgb, 96, 83, false, 100, Kind::Noise, 2000},
        Case{"rgb_420_q1", L::Rgb, 131, 97, true, 1, Kind::Photo, 2000},
        Case{"gray_strips", L::Gray, 129, 75, false, 50, Kind::Photo, 1000},
        Case{"gray_one_column", L::Gray, 1, 300, false, 90, Kind::Noise, 1},
        Case{"cmyk_strips", L::Cmyk, 90, 70, false, 90, Kind::Photo, 1500},
        Case{"flat_strips", L::Rgb, 64, 64, true, 90, Kind::Flat, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptimisedTables, EveryQualityCodesInStrips) {
  const Strips strips(900);
  const Image image = picture(67, 45, L::Rgb, Kind::Photo, 3);
  for (int q = 1; q <= 100; ++q) {
    for (const bool subsample : {false, true}) {
      EncodeOptions options;
      options.jpeg_quality = static_cast<std::uint8_t>(q);
      options.jpeg_subsampling = subsample;
      const auto ours = encode(image, Format::Jpeg, options);
      ASSERT_TRUE(ours) << "quality " << q << ": " << ours.error().message();
      EXPECT_TRUE(*ours == libjpeg_file(image, q, subsample, true)) << "quality " << q;
    }
  }
}

// Many strips on pools of every size: each strip is recoded by whichever worker is free and
// written once all those before it are, through a ring of slots that a strip a ring ahead waits
// for; the file is the same whatever the order in which the workers finish.
TEST(OptimisedTables, StripsRecodedOnAnyPoolComeOutInOrder) {
  const Strips strips(1);  // a strip of each MCU row
  for (const L layout : {L::Gray, L::Rgb}) {
    const Image image = picture(48, 2000, layout, Kind::Noise, 4);
    const Bytes reference = libjpeg_file(image, 90, false, true);
    for (const std::size_t threads : {1u, 2u, 3u, 8u}) {
      const ostrel::base::WorkerLimit limit(threads);
      EncodeOptions options;
      options.jpeg_subsampling = false;
      const auto ours = encode(image, Format::Jpeg, options);
      ASSERT_TRUE(ours) << ours.error().message();
      EXPECT_TRUE(*ours == reference) << threads << " threads";
    }
  }
}

// The segments go out once, in the first strip's header, as a file of one piece has them.
TEST(OptimisedTables, StripsKeepTheMetadataOfOnePiece) {
  Image image = picture(160, 120, L::Rgb, Kind::Photo, 5);
  image.metadata.exif = Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  image.metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
  image.metadata.resolution = std::pair{300.0f, 150.0f};
  image.metadata.iptc = Bytes{0x1C, 2, 120, 0, 6, 'c', 'a', 'p', 't', 'i', 'o'};
  image.icc_profile = Bytes(70000, 0x42);  // two APP2 segments
  const auto whole = encode(image, Format::Jpeg, {});
  ASSERT_TRUE(whole);
  Bytes cut;
  {
    const Strips strips(2000);
    const auto in_strips = encode(image, Format::Jpeg, {});
    ASSERT_TRUE(in_strips);
    cut = *in_strips;
  }
  EXPECT_TRUE(cut == *whole);
  const auto a = decode(*whole);
  const auto b = decode(cut);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->metadata.exif, b->metadata.exif);
  EXPECT_EQ(a->metadata.xmp, b->metadata.xmp);
  EXPECT_EQ(a->metadata.iptc, b->metadata.iptc);
  EXPECT_EQ(a->metadata.resolution, b->metadata.resolution);
  EXPECT_EQ(a->icc_profile, b->icc_profile);
  EXPECT_TRUE(a->pixels == b->pixels);
}

// The temporary folder, the file size limit and its signal as they were when made, set back when it
// goes whatever a test does; a file past the limit fails its write instead of ending the process.
struct KeptSpillSettings {
  KeptSpillSettings() {
    if (const char* before = std::getenv("TMPDIR")) folder = before;
    ::getrlimit(RLIMIT_FSIZE, &file_size);
    on_signal = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~KeptSpillSettings() {
    if (folder) ::setenv("TMPDIR", folder->c_str(), 1); else ::unsetenv("TMPDIR");
    ::setrlimit(RLIMIT_FSIZE, &file_size);
    std::signal(SIGXFSZ, on_signal);
  }
  KeptSpillSettings(const KeptSpillSettings&) = delete;
  KeptSpillSettings& operator=(const KeptSpillSettings&) = delete;
  std::optional<std::string> folder;
  rlimit file_size{};
  void (*on_signal)(int) = SIG_DFL;
};

// A folder of this run's own beside any other run's: two test processes must not share one.
std::filesystem::path private_folder(const char* stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  const char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr) << pattern;
  return made ? std::filesystem::path(made) : std::filesystem::path(pattern);
}

// Symbols past the share held in memory go to a nameless file of the temporary folder, a stage at a
// time, and a folder that takes no file keeps them in memory, as does a file that stops taking them
// part of the way (the size limit of the process reached): the file libjpeg's optimisation makes
// every way, whether the rows come at once (strips counted side by side) or a few at a time, and
// nothing left in the folder. The stages: the writer's own (the pieces all in one), smaller than a
// strip's symbols, and a few bytes (a piece over many).
TEST(OptimisedTables, SymbolsPastTheMemoryShareGoToTheTemporaryFolder) {
  const std::filesystem::path scratch = private_folder("ostrel-jpeg-spill-test");
  const KeptSpillSettings kept;
  struct Folder {
    std::string path;
    rlim_t file_limit;
  };
  const Folder folders[] = {{scratch.string(), kept.file_size.rlim_cur},
                            {(scratch / "missing").string(), kept.file_size.rlim_cur},
                            {scratch.string(), 2500}};
  for (const L layout : {L::Rgb, L::Cmyk}) {
    const Image image = picture(600, 400, layout, Kind::Photo, 9);
    EncodeOptions options;
    options.jpeg_subsampling = true;
    const Bytes reference = libjpeg_file(image, 90, layout == L::Rgb, true);
    for (const Folder& folder : folders) {
      for (const std::size_t stage : {std::size_t{0}, std::size_t{1000}, std::size_t{64}}) {
        const std::string where = folder.path + ", stage " + std::to_string(stage) + ", file limit " +
                                  std::to_string(folder.file_limit);
        ::setenv("TMPDIR", folder.path.c_str(), 1);
        rlimit limit = kept.file_size;
        limit.rlim_cur = folder.file_limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        const Strips strips(3000, 1, stage);
        const auto whole = encode(image, Format::Jpeg, options);
        ASSERT_TRUE(whole) << whole.error().message() << ", " << where;
        EXPECT_TRUE(*whole == reference) << where;
        for (const std::uint32_t step : {7u, 149u}) {
          VectorSink sink;
          auto encoder = jpeg::begin_encode(ImageHeader::of(image), options, sink);
          ASSERT_TRUE(encoder);
          const std::size_t row = std::size_t{image.width} * channels(layout);
          for (std::uint32_t y = 0; y < image.height; y += step)
            ASSERT_TRUE((*encoder)->write_rows(
                std::span(image.pixels).subspan(y * row, std::min(step, image.height - y) * row)));
          ASSERT_TRUE((*encoder)->finish());
          EXPECT_TRUE(sink.bytes() == reference) << where << ", rows " << step << " at a time";
        }
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &kept.file_size), 0);
      }
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
  std::filesystem::remove_all(scratch);
}

// Symbols the temporary folder takes no more of (its file stopped by the size limit of the process
// part of the way, as by a full disk) stay in memory only as far as the options allow: past that the
// file is refused naming the folder, within it the file is the one libjpeg makes.
TEST(OptimisedTables, SymbolsTheFolderDoesNotTakeStayWithinTheMemoryAllowed) {
  const std::filesystem::path scratch = private_folder("ostrel-jpeg-full-test");
  const KeptSpillSettings kept;
  const Image image = picture(600, 400, L::Rgb, Kind::Photo, 9);
  EncodeOptions options;
  options.jpeg_subsampling = true;
  const Bytes reference = libjpeg_file(image, 90, true, true);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  rlimit limit = kept.file_size;
  limit.rlim_cur = 2500;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const Strips strips(3000, 1, 64);
  for (const std::uint64_t allowed : {std::uint64_t{0}, std::uint64_t{64} << 20}) {
    options.jpeg_strips_memory = allowed;
    const auto whole = encode(image, Format::Jpeg, options);
    VectorSink sink;
    auto encoder = jpeg::begin_encode(ImageHeader::of(image), options, sink);
    ASSERT_TRUE(encoder);
    const std::size_t row = std::size_t{image.width} * 3;
    auto rows = (*encoder)->write_rows(std::span(image.pixels).first(row * 149));
    if (rows) rows = (*encoder)->write_rows(std::span(image.pixels).subspan(row * 149));
    if (rows) rows = (*encoder)->finish();
    if (allowed == 0) {
      const std::string full = "Jpeg: encode failed: the temporary folder " + scratch.string() +
                               " takes no more of the JPEG strips (it is full or takes no file), and the memory "
                               "budget leaves no room for them";
      ASSERT_FALSE(whole);
      EXPECT_EQ(whole.error().message(), full);
      ASSERT_FALSE(rows);
      EXPECT_EQ(rows.error().message(), full);
    } else {
      ASSERT_TRUE(whole) << whole.error().message();
      EXPECT_TRUE(*whole == reference);
      ASSERT_TRUE(rows) << rows.error().message();
      EXPECT_TRUE(sink.bytes() == reference);
    }
  }
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &kept.file_size), 0);
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
  std::filesystem::remove_all(scratch);
}

// libjpeg codes no side past 65,500: such a picture is refused before a byte is written.
TEST(OptimisedTables, ASidePastLibjpegsLimitIsRefusedBeforeAnything) {
  for (const auto& [width, height] : {std::pair{65501u, 16u}, std::pair{16u, 65501u}, std::pair{65535u, 8u}}) {
    ImageHeader header;
    header.width = width, header.height = height, header.layout = L::Rgb, header.sample = SampleType::U8;
    VectorSink sink;
    const auto encoder = jpeg::begin_encode(header, {}, sink);
    ASSERT_FALSE(encoder) << width << " x " << height;
    EXPECT_EQ(encoder.error().message(), "Jpeg: encode failed: dimensions exceed 65500x65500");
    EXPECT_EQ(sink.size(), 0u);
  }
  ImageHeader largest;
  largest.width = 65500, largest.height = 16, largest.layout = L::Gray, largest.sample = SampleType::U8;
  VectorSink sink;
  EXPECT_TRUE(jpeg::begin_encode(largest, {}, sink));
}

// The photo of the sample files at the qualities and samplings users pick: smaller than libjpeg's
// standard tables make it, the pixels unchanged.
TEST(OptimisedTables, APhotoAtEveryCommonSetting) {
  const auto photo = decode(testdata::read("jpeg/orientation/Landscape_1.jpg"));
  ASSERT_TRUE(photo) << photo.error().message();
  for (const int q : {85, 90, 95, 100}) {
    for (const bool subsample : {true, false}) {
      EncodeOptions options;
      options.jpeg_quality = static_cast<std::uint8_t>(q);
      options.jpeg_subsampling = subsample;
      options.keep_metadata = false;
      options.embed_icc = false;
      const auto ours = encode(*photo, Format::Jpeg, options);
      ASSERT_TRUE(ours);
      const Bytes standard = standard_file(*photo, q, subsample);
      EXPECT_LT(ours->size(), standard.size()) << q << (subsample ? " 4:2:0" : " 4:4:4");
      EXPECT_TRUE(pixels_of(*ours) == pixels_of(standard)) << q << (subsample ? " 4:2:0" : " 4:4:4");
    }
  }
}

}  // namespace

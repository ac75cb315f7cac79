// Every save road hands its sink the file a piece at a time as it is made, never as one write of a
// file held whole; and every save is weighed before it starts: past what the memory budget leaves
// it is refused with nothing made, at the limit it is written, and memory is judged before the disk.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/io/files.hpp"
#include "ostrel/io/io.hpp"
#include "stream/bands.hpp"
#include "stream/disk_room.hpp"

namespace ostrel::io {
namespace {

using color::ColorMode;
using test::Bytes;

constexpr std::uint64_t MB = 1'048'576;

// Samples that deflate cannot shrink much, so that a file is about as large as its pixels.
doc::Document noise(ColorMode mode, std::uint32_t w, std::uint32_t h) {
  doc::Document d("noise", w, h, mode, color::SampleType::U8);
  const ColorMode working = mode == ColorMode::Indexed ? ColorMode::Rgb : mode;
  const color::PixelFormat format{working, color::SampleType::U8, true};
  doc::Layer layer = doc::Layer::raster("Background", format);
  const std::size_t channels = format.channels();
  std::vector<float> values(std::size_t{w} * h * channels);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < values.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    values[i] = i % channels == channels - 1 ? 1.0f : static_cast<float>(state >> 24) / 255.0f;
  }
  layer.content.raster()->write_region(geom::Rect::from_size(w, h), values);
  d.layers.push_back(std::move(layer));
  if (mode == ColorMode::Indexed) {
    std::vector<std::array<std::uint8_t, 3>> colours;
    for (int i = 0; i < 256; ++i)
      colours.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7),
                         static_cast<std::uint8_t>(i * 13)});
    d.color_table = doc::ColorTable{std::move(colours), std::nullopt};
  }
  return d;
}

// A sink that keeps what it was handed, and in how many pieces.
class RecordingSink final : public codecs::ByteSink {
 public:
  void write(std::span<const std::uint8_t> bytes) override {
    ++writes;
    largest = std::max(largest, bytes.size());
    kept.insert(kept.end(), bytes.begin(), bytes.end());
  }
  void write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    std::memcpy(kept.data() + offset, bytes.data(), bytes.size());
  }
  std::uint64_t size() const override { return kept.size(); }
  void reset() override { kept.clear(); }
  bool ok() const override { return true; }

  std::size_t writes = 0;
  std::size_t largest = 0;
  Bytes kept;
};

class SaveRoads : public ::testing::Test {
 protected:
  // Bands of 256 rows for the pictures below, so that each crosses several.
  void SetUp() override { stream::set_band_pixels_for_tests(40000); }
  void TearDown() override { stream::set_band_pixels_for_tests(0); }

  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_.path()))
      names.push_back(e.path().filename().string());
    return names;
  }
  void clear() const {
    for (const auto& e : std::filesystem::directory_iterator(folder_.path()))
      std::filesystem::remove_all(e.path());
  }
  ostrel::test_support::TempFolder folder_{"ostrel-save-roads"};
};

struct Road {
  const char* name;
  ColorMode mode;
  const char* label;
};

// 1024 pixels wide: a band of 256 rows, and pictures above the 4 MB of samples a PNG is written in
// bands from.
TEST_F(SaveRoads, EachHandsTheSinkItsFileAPieceAtATime) {
  const Road roads[] = {
      {"out.png", ColorMode::Rgb, "RGB"},    {"out.jpg", ColorMode::Rgb, "RGB"},
      {"out.tif", ColorMode::Rgb, "RGB"},    {"out.ppm", ColorMode::Rgb, "RGB"},
      {"out.ostrel", ColorMode::Rgb, "RGB"}, {"out.png", ColorMode::Indexed, "Indexed"},
      {"out.tif", ColorMode::Cmyk, "CMYK"},  {"out.png", ColorMode::Grayscale, "Grayscale"}};
  for (const Road& road : roads) {
    SCOPED_TRACE(fmt::format("{} of {}", road.name, road.label));
    const doc::Document d = noise(road.mode, 1024, road.mode == ColorMode::Grayscale ? 4200 : 1536);
    RecordingSink sink;
    auto written = export_into(d, road.name, {}, test::never(), sink);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_GE(sink.writes, 4u);
    EXPECT_LE(sink.largest * 3, sink.kept.size()) << sink.largest << " of " << sink.kept.size();
    // What was handed over is the file, whole.
    EXPECT_TRUE(import_with_svg_group_depth_and_interrupt(road.name, sink.kept, SVG_GROUP_DEPTH, {}));
  }
}

TEST_F(SaveRoads, PastTheBudgetNothingIsMadeAndAtTheLimitTheFileIsWritten) {
  const Road roads[] = {{"out.png", ColorMode::Rgb, "RGB"},        {"out.tif", ColorMode::Rgb, "RGB"},
                        {"out.bmp", ColorMode::Rgb, "RGB"},        {"out.webp", ColorMode::Rgb, "RGB"},
                        {"out.psd", ColorMode::Rgb, "RGB"},        {"out.ostrel", ColorMode::Rgb, "RGB"},
                        {"out.png", ColorMode::Indexed, "Indexed"}};
  const doc::Document rgb = noise(ColorMode::Rgb, 301, 700), indexed = noise(ColorMode::Indexed, 301, 700);
  for (const Road& road : roads) {
    SCOPED_TRACE(fmt::format("{} of {}", road.name, road.label));
    const doc::Document& d = road.mode == ColorMode::Indexed ? indexed : rgb;
    const std::filesystem::path target = folder_.path() / road.name;
    const std::uint64_t needs = save_held_bytes(d, road.name, {});
    ASSERT_GT(needs, 0u);
    ExportCallbacks callbacks;
    callbacks.memory_budget = needs - 1;
    const auto refused = export_to_path(d, target, {}, callbacks);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), FileError::Kind::Document);
    EXPECT_EQ(refused.error().message(),
              fmt::format(
                  "not enough memory to save {}: it needs {} MB and the memory budget leaves {} MB; nothing "
                  "was written",
                  target.string(), base::whole_mb(needs), (needs - 1) / MB));
    EXPECT_TRUE(listing().empty());
    callbacks.memory_budget = needs;
    const auto written = export_to_path(d, target, {}, callbacks);
    EXPECT_TRUE(written) << written.error().message();
    EXPECT_EQ(listing(), std::vector<std::string>{road.name});
    clear();
  }
}

// What a road holds is what it makes at once: a few bands where the encoder takes the rows as they
// come, the whole picture and the file beside it for a writer that needs it whole.
TEST_F(SaveRoads, ABandRoadWeighsItsBandsAndAWholePictureWriterThePicture) {
  stream::set_band_pixels_for_tests(0);
  const doc::Document d("wide", 12000, 12000, ColorMode::Rgb, color::SampleType::U8);
  const std::uint64_t picture = std::uint64_t{12000} * 12000 * 4;
  for (const char* banded : {"x.png", "x.tif", "x.ppm", "x.ostrel"})
    EXPECT_LT(save_held_bytes(d, banded, {}), picture / 2) << banded;
  for (const char* whole : {"x.bmp", "x.gif", "x.qoi", "x.exr", "x.tga"})
    EXPECT_GE(save_held_bytes(d, whole, {}), picture + picture / 2) << whole;
  // A format that refuses a picture of this size says so itself.
  EXPECT_EQ(save_held_bytes(d, "x.ico", {}), 0u);
}

TEST_F(SaveRoads, MemoryIsWeighedBeforeTheDisk) {
  struct FreeSpace {
    explicit FreeSpace(std::uint64_t bytes) { stream::set_free_disk_bytes_for_tests(bytes); }
    ~FreeSpace() { stream::set_free_disk_bytes_for_tests(std::nullopt); }
  } full(1000);
  const doc::Document d = noise(ColorMode::Rgb, 301, 700);
  const std::filesystem::path target = folder_.path() / "out.bmp";
  ExportCallbacks tight;
  tight.memory_budget = 1;
  const auto memory = export_to_path(d, target, {}, tight);
  ASSERT_FALSE(memory);
  EXPECT_TRUE(memory.error().message().starts_with("not enough memory to save ")) << memory.error().message();
  ExportCallbacks roomy;
  roomy.memory_budget = std::uint64_t{1} << 30;
  const auto disk = export_to_path(d, target, {}, roomy);
  ASSERT_FALSE(disk);
  EXPECT_EQ(disk.error().kind(), FileError::Kind::Write);
  EXPECT_NE(disk.error().message().find("the disk has 0 MB free"), std::string::npos)
      << disk.error().message();
  EXPECT_TRUE(listing().empty());
}

}  // namespace

}  // namespace ostrel::io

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
#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/memory_refusal.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/cms/builtin.hpp"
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

// A document of 32-bit light, tagged with `icc`, its samples past white and below black, and with
// `translucent` an alpha below one in a few rows.
doc::Document float_light(ColorMode mode, std::uint32_t w, std::uint32_t h, cms::IccBytes icc,
                          bool translucent) {
  doc::Document d("light", w, h, mode, color::SampleType::F32);
  const color::PixelFormat format{mode, color::SampleType::F32, true};
  doc::Layer layer = doc::Layer::raster("Background", format);
  const std::size_t channels = format.channels();
  std::vector<float> values(std::size_t{w} * h * channels);
  std::uint32_t state = 777;
  for (std::size_t i = 0; i < values.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const bool alpha = i % channels == channels - 1;
    const std::size_t row = i / channels / w;
    values[i] = alpha ? (translucent && row % 97 < 3 ? 0.25f : 1.0f)
                      : static_cast<float>(state >> 20) / 1024.0f - 0.5f - (i % 7 == 0 ? 1.0f : 0.0f);
  }
  layer.content.raster()->write_region(geom::Rect::from_size(w, h), values);
  d.layers.push_back(std::move(layer));
  d.icc_profile = std::move(icc);
  return d;
}

// A sink that keeps what it was handed, and in how many pieces; `seeks` false: one that cannot go
// back over what it was handed (a pipe).
class RecordingSink final : public codecs::ByteSink {
 public:
  explicit RecordingSink(bool seeks = true) : seeks_(seeks) {}
  bool seekable() const override { return seeks_; }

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

 private:
  bool seeks_;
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

// A 32-bit document of linear light goes to OpenEXR a band at a time, each chunk handed to the sink
// as it is coded and the offsets written back over their place at the end, and the file is the one
// the whole picture's road writes: in the linear sRGB it holds, in the linear form of the profile
// it entered 32 bits with (a transform and chromaticities), translucent (stored premultiplied) and
// grey, bands and chunks of 16 rows crossing each other (and a picture of fewer rows than a chunk).
// A sink that cannot go back gets the same file in one piece at the end. A document whose light is
// converted whole on its way into the file's colours still goes whole.
TEST_F(SaveRoads, ALinearFloatDocumentGoesToOpenExrInBandsAsTheWholeRoadWritesIt) {
  const cms::IccBytes linear = cms::Builtin(cms::Builtin::LinearSrgb).profile()->to_bytes();
  struct Case {
    const char* label;
    doc::Document document;
  };
  std::vector<Case> cases;
  cases.push_back({"linear sRGB", float_light(ColorMode::Rgb, 301, 1100, linear, false)});
  cases.push_back({"translucent", float_light(ColorMode::Rgb, 301, 1100, linear, true)});
  cases.push_back({"short", float_light(ColorMode::Rgb, 301, 9, linear, false)});
  cases.push_back({"linear grey", float_light(ColorMode::Grayscale, 301, 1100,
                                              cms::builtin::linear_gray()->to_bytes(), false)});
  cases.push_back({"entered Display P3", float_light(ColorMode::Rgb, 301, 1100, linear, true)});
  cases.back().document.profile_before_linear = cms::Builtin(cms::Builtin::DisplayP3).profile()->to_bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto whole = export_with(c.document, "out.exr", {}, test::never());
    ASSERT_TRUE(whole) << whole.error().message();
    const std::string_view said = "chromaticities";
    EXPECT_EQ(
        std::search(whole->bytes.begin(), whole->bytes.end(), said.begin(), said.end()) != whole->bytes.end(),
        c.document.profile_before_linear != nullptr);
    const std::uint32_t height = c.document.size.height;
    for (const bool seeks : {true, false}) {
      RecordingSink sink(seeks);
      auto banded = export_into(c.document, "out.exr", {}, test::never(), sink);
      ASSERT_TRUE(banded) << banded.error().message();
      EXPECT_EQ(*banded, whole->warnings);
      EXPECT_TRUE(sink.kept == whole->bytes)
          << sink.kept.size() << " bytes, " << whole->bytes.size() << " whole";
      if (seeks && height > 256) {
        EXPECT_GE(sink.writes, 2u * height / 16);
        EXPECT_LE(sink.largest * 3, sink.kept.size()) << sink.largest << " of " << sink.kept.size();
      } else if (!seeks) {
        EXPECT_EQ(sink.writes, 1u);
      }
    }
  }
  // Linear light in a document without a profile is taken for sRGB's and converted whole.
  const doc::Document untagged = float_light(ColorMode::Rgb, 301, 1100, nullptr, false);
  RecordingSink sink;
  ASSERT_TRUE(export_into(untagged, "out.exr", {}, test::never(), sink));
  EXPECT_EQ(sink.writes, 1u);
  auto whole = export_with(untagged, "out.exr", {}, test::never());
  ASSERT_TRUE(whole);
  EXPECT_TRUE(sink.kept == whole->bytes);
}

// Into a sink that cannot go back, the OpenEXR writer gathers the file until its offsets are known:
// the budget that admits the road to a file refuses it to a pipe before the first band, with nothing
// handed over, and room for the file as well writes it.
TEST_F(SaveRoads, OpenExrIntoAPipeIsWeighedWithTheFileItGathers) {
  const doc::Document d =
      float_light(ColorMode::Rgb, 301, 1100, cms::Builtin(cms::Builtin::LinearSrgb).profile()->to_bytes(), false);
  const std::uint64_t door = save_held_bytes(d, "out.exr", {});
  ASSERT_GT(door, 0u);
  ExportCallbacks callbacks;
  callbacks.memory_budget = door;
  RecordingSink file(true);
  ASSERT_TRUE(export_into(d, "out.exr", {}, callbacks, file));
  RecordingSink pipe(false);
  const auto refused = export_into(d, "out.exr", {}, callbacks, pipe);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("not enough memory for the image: it needs "))
      << refused.error().message();
  EXPECT_TRUE(pipe.kept.empty());
  callbacks.memory_budget = door + file.kept.size() * 2 + (std::uint64_t{2} << 20);
  RecordingSink roomy(false);
  ASSERT_TRUE(export_into(d, "out.exr", {}, callbacks, roomy));
  EXPECT_TRUE(roomy.kept == file.kept);
}

// A writer whose working set follows the picture is weighed by what its rows hold, where that
// decides: under a budget the costliest content's weight passes, they are counted, and counted once
// whether the save is weighed at the door (admit_save) or only on its road, which takes the door's
// count; under one that weight fits, they are not counted at all. On the band road (lossless WebP
// of RGB) and the whole road (of grey), on a picture of stripes that weighs far less than the
// costliest.
TEST_F(SaveRoads, APictureIsCountedOnlyWhereTheCountDecidesItsWeight) {
  for (const ColorMode mode : {ColorMode::Rgb, ColorMode::Grayscale}) {
    SCOPED_TRACE(mode == ColorMode::Rgb ? "RGB" : "grey");
    const std::uint32_t w = 601, h = 700;
    doc::Document d("stripes", w, h, mode, color::SampleType::U8);
    const color::PixelFormat format{mode, color::SampleType::U8, true};
    doc::Layer layer = doc::Layer::raster("Background", format);
    std::vector<float> values(std::size_t{w} * h * format.channels(), 1.0f);
    for (std::size_t i = 0; i < values.size(); ++i)
      if (i % format.channels() != format.channels() - 1 && i / format.channels() / w % 8 < 4) values[i] = 0.25f;
    layer.content.raster()->write_region(geom::Rect::from_size(w, h), values);
    d.layers.push_back(std::move(layer));
    const auto bands_read = [&](std::uint64_t budget, bool at_door) {
      std::size_t entered = 0;
      ExportCallbacks callbacks;
      callbacks.bands.before = [&](const geom::Rect&) -> std::expected<void, IoError> {
        ++entered;
        return {};
      };
      callbacks.bands.after = [](const geom::Rect&) {};
      callbacks.memory_budget = budget;
      if (at_door) {
        EXPECT_TRUE(admit_save(d, "out.webp", "out.webp", {}, callbacks));
      }
      RecordingSink sink;
      EXPECT_TRUE(export_into(d, "out.webp", {}, callbacks, sink));
      EXPECT_FALSE(sink.kept.empty());
      return entered;
    };
    const std::uint64_t counted = save_held_bytes(d, "out.webp", {});
    const std::uint64_t tight = counted + MB, roomy = std::uint64_t{1} << 30;
    // Written only: the rows a save reads without a count.
    const std::size_t once = bands_read(roomy, true);
    EXPECT_GT(once, 0u);
    EXPECT_EQ(bands_read(roomy, false), once);
    const std::size_t door = bands_read(tight, true), road = bands_read(tight, false);
    EXPECT_GT(door, once) << "under " << tight << " bytes the picture was not counted";
    EXPECT_EQ(door, road);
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

// A sink that, at its first piece, asks the memory account for more than its ceiling leaves, as the
// program's allocator asks for a writer's block, and is refused it as the allocator then is (also
// where the piece comes from inside an encoder, whose own blocks the account does not refuse).
class RefusingSink final : public codecs::ByteSink {
 public:
  void write(std::span<const std::uint8_t> bytes) override {
    if (++writes_ == 1) {
      const std::uint64_t saved = base::memory_account::ceiling();
      base::memory_account::set_ceiling(base::memory_account::held() + MB);
      const bool taken = base::memory_account::take_within(64 * MB);
      base::memory_account::set_ceiling(saved);
      if (!taken) throw std::bad_alloc();
    }
    size_ += bytes.size();
  }
  void write_at(std::uint64_t, std::span<const std::uint8_t>) override {}
  std::uint64_t size() const override { return size_; }
  void reset() override { size_ = 0; }
  bool ok() const override { return true; }

 private:
  int writes_ = 0;
  std::uint64_t size_ = 0;
};

// A writer refused a block once its save was admitted says how much more the save needed than the
// budget left it, what the open documents hold and the preference that would have let it through,
// and that nothing was written; without what the door measured (nor what the process keeps beside
// the save), what it needed alone.
TEST_F(SaveRoads, ARefusalInsideAWriterSaysWhatTheSaveNeeded) {
  const doc::Document d = noise(ColorMode::Rgb, 301, 700);
  // 100 MB held of a 256 MB preference: the save was given the 156 MB they leave, and was refused a
  // block 63 MB past the ceiling after it had asked for 64 MB.
  const base::memory_refusal::Facts facts{256 * MB, 100 * MB, 100000 * MB, 16 * MB};
  for (const char* target : {"out.png", "out.psd", "out.tif"}) {
    SCOPED_TRACE(target);
    ExportCallbacks callbacks;
    callbacks.memory_budget = 156 * MB;
    callbacks.memory_facts = facts;
    RefusingSink sink;
    const auto refused = export_into(d, target, {}, callbacks, sink);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), IoError::Kind::OutOfMemory);
    EXPECT_EQ(refused.error().message(),
              "not enough memory to write the file: it needs more than 203 MB; the open documents hold 100 MB of the "
              "256 MB memory preference, and a preference of more than 319 MB would admit it; nothing was written");
    callbacks.memory_facts.reset();
    RefusingSink alone;
    EXPECT_EQ(export_into(d, target, {}, callbacks, alone).error().message(),
              "not enough memory to write the file: it needs more than 219 MB; nothing was written");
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

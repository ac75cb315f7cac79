// `info` describes a file from its header, manifest or structure where those hold what it prints,
// and reads rows or tiles a band at a time only where decoding alone can tell: its description is
// the one opening the file whole gives, byte for byte, warnings and refusals included, for every
// sample file and for samples cut short or damaged.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ostrel/automation/headless.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/raster/surface.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using ostrel::automation::Headless;
using ostrel::base::json::Value;

namespace {

using Bytes = std::vector<std::uint8_t>;

// What `info` prints of the file through one road, or its refusal, in a session of its own whose
// ids start where the other road's start.
std::string described(const fs::path& file, bool whole) {
  ostrel::doc::NEXT_ID.store(1'000'000);
  Headless headless = Headless::trusted_local();
  auto description = headless.describe(file.string(), file.string(), true, whole);
  if (!description) return "refused: " + description.error().message();
  return ostrel::base::json::to_text(*description, ostrel::base::json::Layout::Pretty);
}

void expect_same_roads(const fs::path& file) {
  const std::string whole = described(file, true);
  const std::string header = described(file, false);
  EXPECT_EQ(header, whole) << file;
}

// A Photoshop file whose rows' runs fail where their lengths hold: the description leaves them to
// the read that decodes them. It says all the whole open says but the channels only decoding shows
// undecodable (the whole open's warnings, in its order, less those), and the bounds of the layers
// those channels leave otherwise.
void expect_same_roads_but_runs(const fs::path& file) {
  const std::string whole = described(file, true);
  const std::string header = described(file, false);
  if (header == whole) return;
  auto read = ostrel::base::json::parse(whole);
  auto said = ostrel::base::json::parse(header);
  ASSERT_TRUE(read && said) << file << "\n" << header << "\n" << whole;
  std::size_t at = 0, left = 0;
  const Value& warned = (*said)["warnings"];
  for (const Value& w : (*read)["warnings"]) {
    if (at < warned.size() && warned[at] == w) {
      ++at;
    } else {
      EXPECT_NE(w.get<std::string>().find("could not be decoded"), std::string::npos) << file << ": " << w;
      ++left;
    }
  }
  EXPECT_EQ(at, warned.size()) << file << "\n" << header;
  EXPECT_GT(left, 0u) << file << "\n" << header << "\n" << whole;
  const auto without_bounds = [](Value v) {
    const auto strip = [](const auto& self, Value& layers) -> void {
      for (Value& layer : layers) {
        layer.erase("bounds");
        if (layer.contains("children")) self(self, layer["children"]);
      }
    };
    v.erase("warnings");
    strip(strip, v["layers"]);
    return v;
  };
  EXPECT_EQ(without_bounds(*said), without_bounds(*read)) << file;
}

Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Samples far larger than the rest, whose whole open only makes the suite slow: the roads they
// take are taken by smaller samples of their formats.
bool slow(const fs::path& file) {
  std::error_code ec;
  return fs::file_size(file, ec) > (std::uintmax_t{6} << 20);
}

// A document of a few layers, one partly transparent, one moved half off the canvas, one in a
// group, with a mask and a selection, saved as a native bundle.
Bytes native_sample() {
  using namespace ostrel;
  const color::PixelFormat rgba{color::ColorMode::Rgb, color::SampleType::U8, true};
  doc::Document d("sample", 600, 400, color::ColorMode::Rgb, color::SampleType::U8);
  raster::Surface dot(rgba);
  dot.fill_rect({300, 120, 317, 131}, std::vector<float>{1, 0, 0, 1});
  d.layers.emplace_back("dot", doc::LayerContent(std::move(dot)));
  raster::Surface off(rgba);
  off.fill_rect({-200, 390, 100, 700}, std::vector<float>{0, 1, 0, 0.5f});
  doc::Layer moved("moved", doc::LayerContent(std::move(off)));
  raster::Surface mask(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
  mask.fill_rect({10, 10, 50, 50}, std::vector<float>{1});
  moved.mask = doc::LayerMask{};
  moved.mask->surface = std::move(mask);
  raster::Surface inner(rgba);
  inner.fill_rect({0, 0, 600, 400}, std::vector<float>{0, 0, 1, 1});
  doc::GroupContent group;
  group.children.emplace_back("inner", doc::LayerContent(std::move(inner)));
  d.layers.push_back(std::move(moved));
  d.layers.emplace_back("group", doc::LayerContent(std::move(group)));
  raster::Surface selection(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
  selection.fill_rect({33, 44, 77, 99}, std::vector<float>{1});
  d.selection = std::move(selection);
  return *format::save_to_bytes(d, {});
}

}  // namespace

TEST(DescribeRoads, EverySampleIsDescribedAsItsWholeOpenDescribesIt) {
  std::size_t compared = 0;
  for (const fs::path& file : ostrel::sample_files::sample_folder_files("", true)) {
    if (slow(file) || file.extension() == ".md") continue;
    expect_same_roads(file);
    ++compared;
  }
  EXPECT_GT(compared, 500u);
}

// Cut at several lengths and with a byte changed in the middle of the data: what the whole open
// refuses or warns of, the description refuses or warns of in its words; of a Photoshop file, all
// but the runs of rows whose lengths hold, which are the open's to find.
TEST(DescribeRoads, DamagedSamplesAreRefusedAndWarnedOfAsWhole) {
  const ostrel::automation::testing::TempFolder scratch;
  std::vector<std::pair<std::string, Bytes>> sources;
  for (const char* sample :
       {"tiff/16bit.MM.deflate.tif", "tiff/seq-1c-8b-packbits.tiff", "tiff/seq-1c-8b-tiled-deflate.tiff",
        "tiff/minisblack-2c-8b-alpha.tiff", "tiff/gradient-3c-32b-float.tiff", "tiff/multipage.tiff",
        "png/monkey16.png", "png/alphagamma.png", "png/icc_profile.png", "ora/mypaint_fill_outlines.ora"})
    sources.emplace_back(sample, ostrel::sample_files::read_sample(sample));
  for (const fs::path& file : ostrel::sample_files::sample_folder_files("jpeg"))
    if (!slow(file) && sources.size() < 14) sources.emplace_back(file.filename().string(), read_all(file));
  for (const fs::path& file : ostrel::sample_files::sample_folder_files("psd"))
    if (!slow(file) && sources.size() < 18) sources.emplace_back(file.filename().string(), read_all(file));
  sources.emplace_back("native.ostrel", native_sample());
  // An uncompressed TIFF whose rows lie in the file as they decode, opaque and with alpha.
  for (const fs::path& file : ostrel::sample_files::sample_folder_files("tiff", true))
    if (!slow(file) && file.filename().string().find("seq-1c-8b") == 0 && sources.size() < 24)
      sources.emplace_back(file.filename().string(), read_all(file));

  std::size_t compared = 0;
  for (const auto& [name, bytes] : sources) {
    if (bytes.size() < 16) continue;
    const std::string stem = fs::path(name).filename().string();
    const bool photoshop = fs::path(name).extension() == ".psd" || fs::path(name).extension() == ".psb";
    std::vector<std::pair<std::string, Bytes>> damaged;
    for (const double part : {0.25, 0.5, 0.75, 0.97}) {
      const auto n = static_cast<std::size_t>(static_cast<double>(bytes.size()) * part);
      damaged.emplace_back("cut" + std::to_string(n) + "-" + stem, Bytes(bytes.begin(), bytes.begin() + n));
    }
    damaged.emplace_back("short1-" + stem, Bytes(bytes.begin(), bytes.end() - 1));
    for (const double part : {0.4, 0.6, 0.9}) {
      Bytes flipped = bytes;
      flipped[static_cast<std::size_t>(static_cast<double>(bytes.size()) * part)] ^= 0x5a;
      damaged.emplace_back("flip" + std::to_string(static_cast<int>(part * 10)) + "-" + stem,
                           std::move(flipped));
    }
    for (const auto& [damaged_name, damaged_bytes] : damaged) {
      const fs::path path = scratch.path() / damaged_name;
      write_all(path, damaged_bytes);
      if (photoshop) {
        expect_same_roads_but_runs(path);
      } else {
        expect_same_roads(path);
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 150u);
}

TEST(DescribeRoads, ANativeBundleIsDescribedFromItsManifestAndTiles) {
  const ostrel::automation::testing::TempFolder scratch;
  const fs::path file = scratch.path() / "sample.ostrel";
  write_all(file, native_sample());
  expect_same_roads(file);
  const Value description = *ostrel::base::json::parse(described(file, false));
  EXPECT_EQ(description["selectionBounds"], Value::array({33, 44, 44, 55}));
  EXPECT_EQ(description["layers"][2]["bounds"], Value::array({300, 120, 17, 11}));
  EXPECT_EQ(description["layers"][1]["bounds"], Value::array({-200, 390, 300, 310}));
  // The same as a folder bundle.
  const fs::path folder = scratch.path() / "folder.ostrel";
  Headless saver = Headless::trusted_local();
  ASSERT_TRUE(saver.open(file.string()));
  ASSERT_TRUE(saver.save(std::nullopt, folder.string() + "/", std::nullopt, {})) << folder;
  expect_same_roads(folder);
}

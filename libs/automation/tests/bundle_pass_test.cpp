// A native bundle saved as a flat file is read band by band as the export goes: the file is the one
// opening the bundle whole and saving it gives, and a damaged bundle is refused with the message
// opening it whole gives, leaving no file behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ostrel/automation/files.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/store/object.hpp"
#include "ostrel/format/store/object_hash.hpp"
#include "ostrel/format/store/writer.hpp"
#include "ostrel/format/zip/zip_reader.hpp"
#include "ostrel/format/zip/zip_writer.hpp"
#include "temp_folder.hpp"

namespace ostrel::automation {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};

std::shared_ptr<raster::Tile> noise_tile(std::uint32_t seed) {
  auto t = std::make_shared<raster::Tile>();
  t->data.resize(RGBA8.bytes_per_pixel() * raster::TILE_PIXELS);
  std::uint32_t x = seed * 2654435761u + 7;
  for (auto& b : t->data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 3);
  }
  return t;
}

// Wide enough that the export takes it in two bands of rows, with tiles in both bands, over the
// seam and off the canvas.
doc::Document two_band_document() {
  doc::Document d("pass", 4100, 2300, color::ColorMode::Rgb, color::SampleType::U8);
  const std::pair<std::int32_t, std::int32_t> at[][4] = {
      {{0, 0}, {3, 7}, {15, 8}, {9, 5}}, {{1, 1}, {3, 8}, {16, 2}, {-1, 3}}, {{2, 7}, {3, 7}, {12, 0}, {5, 8}}};
  const color::blend::BlendMode modes[] = {color::blend::BlendMode::Normal, color::blend::BlendMode::Multiply,
                                           color::blend::BlendMode::Screen};
  std::uint32_t seed = 1;
  for (int i = 0; i < 3; ++i) {
    raster::Surface s = raster::Surface::with_default(RGBA8, std::vector<float>{1, 1, 1, i == 0 ? 1.0f : 0.0f});
    for (const auto& [tx, ty] : at[i]) s.put_tiles(raster::TileEntry{{tx, ty}, noise_tile(seed++)});
    doc::Layer layer("layer " + std::to_string(i), doc::LayerContent(std::move(s)));
    layer.blend = modes[i];
    layer.opacity = 0.8f;
    d.layers.push_back(std::move(layer));
  }
  d.layers[1].mask = doc::LayerMask{raster::Surface(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false}), true, false, 1, 0};
  d.layers[1].mask->surface.put_tiles(raster::TileEntry{{3, 8}, std::make_shared<raster::Tile>(raster::Tile{Bytes(raster::TILE_PIXELS, 90)})});
  return d;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The way convert goes without the band-wise road: open whole, then save.
std::string whole_road(const std::string& in, const std::string& out) {
  auto opened = files::open(in);
  if (!opened) return opened.error().message();
  auto saved = files::save(opened->document, out, std::nullopt, ExportOptions{}, nullptr);
  return saved ? std::string("saved") : saved.error().message();
}

std::string band_road(const std::string& in, const std::string& out) {
  auto passed = files::save_bundle_as(in, out, std::nullopt, ExportOptions{}, std::uint64_t{1} << 32, {});
  if (!passed) return "not taken";
  return *passed ? std::string("saved") : passed->error().message();
}

TEST(BundlePass, WritesTheBytesOfTheWholeRoad) {
  testing::TempFolder dir;
  const doc::Document d = two_band_document();
  write_file(dir / "doc.ostrel", *format::save_to_bytes(d, {}));
  format::store::QelpakWriter writer;
  ASSERT_TRUE(writer.save_dir(d, dir / "folder.ostrel", {}));
  for (const char* input : {"doc.ostrel", "folder.ostrel"}) {
    for (const char* output : {"out.png", "out.tif", "out.jpg"}) {
      SCOPED_TRACE(std::string(input) + " to " + output);
      ASSERT_EQ(whole_road(dir / input, dir / (std::string("whole-") + output)), "saved");
      ASSERT_EQ(band_road(dir / input, dir / (std::string("band-") + output)), "saved");
      EXPECT_TRUE(read_file(dir / (std::string("whole-") + output)) == read_file(dir / (std::string("band-") + output)));
    }
  }
  // A native target, and an input that is no bundle, go the whole way.
  EXPECT_EQ(band_road(dir / "doc.ostrel", dir / "copy.ostrel"), "not taken");
  EXPECT_EQ(band_road(dir / "whole-out.png", dir / "again.png"), "not taken");
}

TEST(BundlePass, DamageFailsWithTheWholeLoadsMessageAndWritesNothing) {
  testing::TempFolder dir;
  const doc::Document d = two_band_document();
  const Bytes sound = *format::save_to_bytes(d, {});
  // Layer 0's tile at (15, 8) lies in the second band, layer 2's at (2, 7) in the first: the whole
  // load reads the bottom layer's first and reports it, though the bands meet the other first.
  const auto tile_of = [&](std::size_t layer, geom::TileCoord at) {
    return format::store::tile_entry_name(format::store::hash_bytes(d.layers[layer].content.raster()->tiles().at(at)->data));
  };
  const std::vector<std::vector<std::string>> damage = {
      {tile_of(0, {9, 5})}, {tile_of(2, {2, 7}), tile_of(0, {15, 8})}, {tile_of(1, {-1, 3})}};
  for (const auto& names : damage) {
    auto reader = format::zip::ZipReader::open(sound);
    format::zip::ZipWriter w;
    for (const format::zip::Entry& e : reader->entries()) {
      Bytes data = *reader->read(e, UINT64_MAX);
      if (std::find(names.begin(), names.end(), e.name) != names.end())
        data = format::store::compress_frame(Bytes(RGBA8.bytes_per_pixel() * raster::TILE_PIXELS, 3));
      ASSERT_TRUE(w.add(e.name, data));
    }
    write_file(dir / "bad.ostrel", *std::move(w).finish());
    const std::string expected = whole_road(dir / "bad.ostrel", dir / "whole.png");
    EXPECT_TRUE(expected.find("content does not match its hash") != std::string::npos) << expected;
    EXPECT_EQ(band_road(dir / "bad.ostrel", dir / "band.png"), expected);
    EXPECT_FALSE(fs::exists(dir / "band.png"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u) << "only the bundle";
  }
}

}  // namespace
}  // namespace ostrel::automation

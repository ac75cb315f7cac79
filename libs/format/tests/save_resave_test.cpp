// A writer that re-saves copies the objects of its last archive instead of compressing them again:
// what it writes after an edit must be exactly what a new writer writes for the same document, for
// archives small enough to be built on one thread and large enough to be built on the worker pool.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/store/writer.hpp"
#include "ostrel/format/zip/zip_reader.hpp"
#include "ostrel/format/zip/zip_writer.hpp"
#include "roundtrip_fixture_test.hpp"

using namespace ostrel;
using namespace ostrel::format;
using namespace bundle_test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Noise tiles do not compress: `tiles` of them make an archive of about tiles × 256 KiB.
doc::Document noise_document(int tiles) {
  doc::Document d("noise", 256 * tiles, 512, color::ColorMode::Rgb, color::SampleType::U8);
  std::vector<geom::TileCoord> at;
  for (int i = 0; i < tiles; ++i) at.push_back({i, 0});
  d.layers.push_back(raster_layer("a", surface_with(RGBA8, at, 3)));
  d.layers.push_back(raster_layer("b", surface_with(RGBA8, {{0, 1}}, 900)));
  return d;
}

store::SaveOptions with_images() {
  store::SaveOptions o;
  Bytes pixels(16 * 8 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 13);
  o.thumbnail = store::RgbaImage{pixels, 16, 8};
  o.preview = store::RgbaImage{pixels, 8, 16};
  return o;
}

struct ResaveCase {
  const char* label;
  int tiles;
  bool images;
};

class Resave : public testing::TestWithParam<ResaveCase> {};

TEST_P(Resave, AfterAOneTileEditEqualsAFreshSaveByteForByte) {
  const ResaveCase c = GetParam();
  doc::Document d = noise_document(c.tiles);
  const store::SaveOptions options = c.images ? with_images() : store::SaveOptions{};
  store::QelpakWriter writer;
  ASSERT_TRUE(writer.save_zip(d, options));

  for (int edit = 0; edit < 2; ++edit) {
    const std::int32_t x = 256 * (edit % c.tiles) + 17;
    d.layers[0].content.raster()->write_pixel(x, 40 + edit, std::vector<float>{1, 0, 0.5f, 1});
    auto resaved = writer.save_zip(d, options);
    ASSERT_TRUE(resaved);
    store::QelpakWriter fresh;
    auto expected = fresh.save_zip(d, options);
    ASSERT_TRUE(expected);
    ASSERT_EQ(resaved->size(), expected->size());
    EXPECT_TRUE(*resaved == *expected) << "edit " << edit;

    auto loaded = load_from_bytes_with(*resaved, {});
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_TRUE(*loaded == d);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Resave,
                         testing::Values(ResaveCase{"small", 2, false}, ResaveCase{"small_images", 2, true},
                                         ResaveCase{"pooled", 24, false},
                                         ResaveCase{"pooled_images", 24, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Resave, ToAFileWritesWhatSaveToBytesReturns) {
  doc::Document d = noise_document(12);
  const ostrel::test_support::TempFolder temp("ostrel-resave");
  const fs::path dir = temp.path();
  const fs::path file = dir / "doc.qelpak";
  store::QelpakWriter writer;
  ASSERT_TRUE(writer.save_path(d, file, {}));
  d.layers[0].content.raster()->write_pixel(600, 3, std::vector<float>{0, 1, 0, 1});
  ASSERT_TRUE(writer.save_path(d, file, {}));
  std::ifstream in(file, std::ios::binary);
  const Bytes on_disk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto expected = save_to_bytes(d, {});
  ASSERT_TRUE(expected);
  EXPECT_TRUE(on_disk == *expected);
  fs::remove_all(dir);
}

// Entries larger than one task's share, borrowed and copied, empty ones between: every byte lands
// where the central directory says, under its checksum.
TEST(ZipWriterPooled, SplitsLargeEntriesAndKeepsEveryByteInPlace) {
  std::vector<Bytes> data;
  for (std::size_t size : {std::size_t{3'500'001}, std::size_t{0}, std::size_t{1}, std::size_t{1'048'576},
                           std::size_t{2'097'153}}) {
    Bytes b(size);
    std::uint32_t x = static_cast<std::uint32_t>(size) | 1u;
    for (auto& v : b) {
      x = x * 1664525u + 1013904223u;
      v = static_cast<std::uint8_t>(x >> 24);
    }
    data.push_back(std::move(b));
  }
  zip::ZipWriter w;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::string name = "blobs/" + std::to_string(i);
    if (i % 2 == 0) {
      ASSERT_TRUE(w.add(name, data[i]));
    } else {
      const auto crc =
          static_cast<std::uint32_t>(crc32(0, data[i].data(), static_cast<uInt>(data[i].size())));
      ASSERT_TRUE(w.add_borrowed(name, data[i], crc));
    }
  }
  auto archive = std::move(w).finish();
  ASSERT_TRUE(archive);
  auto reader = zip::ZipReader::open(*archive);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->entries().size(), data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    auto back = reader->read_by_name("blobs/" + std::to_string(i), UINT64_MAX);
    ASSERT_TRUE(back) << i << ": " << back.error().message();
    EXPECT_TRUE(*back == data[i]) << i;
  }
}

}  // namespace

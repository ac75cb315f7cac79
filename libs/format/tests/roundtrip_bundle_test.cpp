// Documents of every layer kind come back from an archive and from a folder bundle with the same
// records, ids and pixels, and identical tiles are shared again in memory.

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>

#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/compose/thumbnail.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/store/writer.hpp"
#include "ostrel/format/zip/zip_reader.hpp"
#include "roundtrip_fixture_test.hpp"

using namespace ostrel;
using namespace ostrel::format;
namespace fs = std::filesystem;

namespace {

class TempDir : public ostrel::test_support::TempFolder {
 public:
  TempDir() : TempFolder("ostrel-roundtrip") {}
};

store::RgbaImage image_of(const compose::Rgba8Image& img) {
  return {img.bytes, img.width, img.height};
}

store::SaveOptions rendered_images(const doc::Document& d) {
  store::SaveOptions o;
  auto thumb = compose::thumbnail(d, 256);
  auto preview = compose::thumbnail(d, 1024);
  if (thumb) o.thumbnail = image_of(*thumb);
  if (preview) o.preview = image_of(*preview);
  return o;
}

const raster::Tile* first_tile(const doc::Layer& l) {
  return l.surface()->tiles().begin()->second.get();
}

TEST(RoundTrip, ArchiveBringsBackEveryLayerKind) {
  const doc::Document d = bundle_test::every_kind_document();
  const store::SaveOptions options = rendered_images(d);
  ASSERT_TRUE(options.thumbnail && options.preview);
  auto bytes = save_to_bytes(d, options);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_TRUE(is_qelpak(*bytes));

  auto loaded = load_from_bytes_with(*bytes, LoadOptions{});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(*loaded == d);
  EXPECT_EQ(loaded->id, d.id);
  ASSERT_EQ(loaded->layers.size(), d.layers.size());
  for (std::size_t i = 0; i < d.layers.size(); ++i) EXPECT_EQ(loaded->layers[i].id, d.layers[i].id) << i;

  // The group's layer reused a tile of the background: one object, one tile in memory again.
  const doc::Layer& inner = loaded->layers[1].content.group()->children[0];
  EXPECT_EQ(first_tile(inner), first_tile(loaded->layers[0]));

  // Entry order: the manifest, the images, the blobs, then the tiles, each group sorted.
  auto reader = zip::ZipReader::open(*bytes);
  ASSERT_TRUE(reader);
  const auto& entries = reader->entries();
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "manifest.json");
  EXPECT_EQ(entries[1].name, "thumb.png");
  EXPECT_EQ(entries[2].name, "composite/preview.png");
  std::vector<std::string> rest;
  for (std::size_t i = 3; i < entries.size(); ++i) rest.push_back(entries[i].name);
  EXPECT_TRUE(std::ranges::is_sorted(rest));
  EXPECT_TRUE(rest.front().starts_with("blobs/"));
  EXPECT_TRUE(rest.back().starts_with("tiles/"));
}

TEST(RoundTrip, FolderBundleBringsBackTheSameDocument) {
  const doc::Document d = bundle_test::every_kind_document();
  TempDir dir;
  const fs::path bundle = dir.path() / "doc.qelpak/";
  store::QelpakWriter writer;
  auto saved = writer.save_path(d, bundle, rendered_images(d));
  ASSERT_TRUE(saved) << saved.error().message();
  ASSERT_TRUE(fs::is_directory(dir.path() / "doc.qelpak"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "doc.qelpak" / "composite" / "preview.png"));

  auto loaded = load_path_with(dir.path() / "doc.qelpak", LoadOptions{});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(*loaded == d);

  // Through a link to the folder, too.
  fs::create_directory_symlink(dir.path() / "doc.qelpak", dir.path() / "link");
  auto via_link = load_path_with(dir.path() / "link", LoadOptions{});
  ASSERT_TRUE(via_link) << via_link.error().message();
  EXPECT_TRUE(*via_link == d);

  // The archive form of the same document holds the same manifest and objects.
  auto archive = save_to_bytes(d, rendered_images(d));
  ASSERT_TRUE(archive);
  auto reader = zip::ZipReader::open(*archive);
  ASSERT_TRUE(reader);
  for (const zip::Entry& e : reader->entries()) EXPECT_TRUE(fs::is_regular_file(bundle / e.name)) << e.name;
}

TEST(RoundTrip, ArchiveFileSavedAtAPathLoadsBack) {
  const doc::Document d = bundle_test::every_kind_document();
  TempDir dir;
  store::QelpakWriter writer;
  const fs::path file = dir.path() / "doc.qelpak";
  ASSERT_TRUE(writer.save_path(d, file, {}));
  ASSERT_TRUE(fs::is_regular_file(file));
  auto loaded = load_path_with(file, LoadOptions{});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(*loaded == d);
}

TEST(RoundTrip, FreshIdsWhenNotKept) {
  const doc::Document d = bundle_test::every_kind_document();
  auto bytes = save_to_bytes(d, {});
  ASSERT_TRUE(bytes);
  LoadOptions options;
  options.keep_ids = false;
  auto loaded = load_from_bytes_with(*bytes, options);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_NE(loaded->id, d.id);
  EXPECT_NE(loaded->layers[0].id, d.layers[0].id);
  // Comp states follow their layers to the new ids.
  EXPECT_EQ(loaded->layer_comps[0].states[0].layer, loaded->layers[0].id);
  EXPECT_EQ(loaded->layer_comps[0].states[1].layer, loaded->layers[4].id);
  // Everything else is as saved.
  EXPECT_EQ(loaded->layers[0].name, "Background");
  EXPECT_TRUE(loaded->layers[0].content == d.layers[0].content);
}

}  // namespace

namespace {

TEST(RoundTrip, NamesKeepEveryCharacterAndRefuseInvalidUtf8) {
  doc::Document d("d", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(bundle_test::raster_layer("\"quoted\" \\ {[ \u00e9\U0001F600 \x01",
                                               raster::Surface(bundle_test::RGBA8)));
  auto bytes = save_to_bytes(d, {});
  ASSERT_TRUE(bytes) << bytes.error().message();
  auto loaded = load_from_bytes_with(*bytes, {});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->layers[0].name, d.layers[0].name);

  // Bytes that are not UTF-8 would make a bundle that saves but never loads: the save is refused.
  d.layers[0].name = std::string("bad \xff\xfe name");
  auto refused = save_to_bytes(d, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "manifest JSON: a text value is not valid UTF-8");
}

}  // namespace

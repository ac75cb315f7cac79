// Loading: the manifest's version, nesting and canvas are checked before anything else, stored ids
// are kept or renewed, and hostile bundles (archive or folder) fail fast with the named error.

#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/store/load.hpp"
#include "ostrel/format/store/object.hpp"
#include "ostrel/format/store/sources.hpp"
#include "ostrel/format/zip/zip_reader.hpp"
#include "ostrel/format/zip/zip_writer.hpp"
#include "peak_allocations.hpp"
#include "roundtrip_fixture_test.hpp"

using namespace ostrel;
using namespace ostrel::format;
using namespace bundle_test;
namespace fs = std::filesystem;
namespace json = ostrel::base::json;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Entries = std::vector<std::pair<std::string, Bytes>>;

// Two layers with three tiles between them: "a" fills the top row of the 512-pixel width, and "b"
// has one tile in the second row, of which the canvas shows 44 rows. Tests address the layers by
// index, so their order matters.
doc::Document small_document() {
  doc::Document d("small", 512, 300, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(raster_layer("a", surface_with(RGBA8, {{0, 0}, {1, 0}}, 3)));
  d.layers.push_back(raster_layer("b", surface_with(RGBA8, {{1, 1}}, 4)));
  return d;
}

// The order of the archive is kept, and the manifest comes first in it. manifest_of() and both
// with_manifest helpers depend on that.
Entries entries_of(const Bytes& archive) {
  auto reader = zip::ZipReader::open(archive);
  EXPECT_TRUE(reader);
  Entries out;
  for (const zip::Entry& e : reader->entries()) out.emplace_back(e.name, *reader->read(e, UINT64_MAX));
  return out;
}

// The writer computes new CRCs for whatever it's given, so an edited entry is refused for its
// content and not for a stale checksum.
Bytes archive_of(const Entries& entries) {
  zip::ZipWriter w;
  for (const auto& [name, data] : entries) EXPECT_TRUE(w.add(name, data));
  return *std::move(w).finish();
}

Bytes text_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

json::Value manifest_of(const Entries& e) {
  const Bytes& m = e.front().second;
  return *json::parse(std::string_view(reinterpret_cast<const char*>(m.data()), m.size()));
}

// The entries are taken by value, so one saved set can serve many altered archives without the
// changes adding up.
Bytes with_manifest(Entries e, const json::Value& m) {
  e.front().second = text_bytes(json::to_text(m, json::Layout::Pretty));
  return archive_of(e);
}

// Takes the text as it is, for manifests that a JSON value can't express: broken syntax, a number
// written as 1.0, or extreme nesting.
Bytes with_manifest_text(Entries e, std::string_view text) {
  e.front().second = text_bytes(text);
  return archive_of(e);
}

std::string load_error(const Bytes& archive, LoadOptions options = {}) {
  auto r = load_from_bytes_with(archive, options);
  return r ? std::string("loaded") : r.error().message();
}

Entries saved_entries(const doc::Document& d) {
  return entries_of(*save_to_bytes(d, {}));
}

// nested(3) gives "[[[]]]". Building it as text needs no recursion, so any depth can be made.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(LoadManifest, VersionIsCheckedBeforeTheSchema) {
  const Entries e = saved_entries(small_document());
  struct Case {
    std::string manifest;
    std::string error;
  };
  // The first case has a document of the wrong type as well, and the version error must win. 1.0
  // is refused although it equals 1, and 4294967296 is one past the 32-bit range, so it must not
  // wrap round to 0.
  const Case cases[] = {
      {R"({"format_version": 2, "document": 17})",
       "bundle written by a newer version (format 2, this build reads up to 1)"},
      {R"({"format_version": 1.0})", "corrupt .ostrel document: manifest has no format_version"},
      {R"({"format_version": "1"})", "corrupt .ostrel document: manifest has no format_version"},
      {R"({"format_version": -1})", "corrupt .ostrel document: manifest has no format_version"},
      {R"([1])", "corrupt .ostrel document: manifest has no format_version"},
      {R"({"format_version": 0})", "corrupt .ostrel document: format_version 0 is invalid"},
      {R"({"format_version": 4294967296})", "corrupt .ostrel document: format_version out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(load_error(with_manifest_text(e, c.manifest)), c.error) << c.manifest;
  // With an accepted version, the stray character after the closing brace is reported as a syntax
  // error.
  EXPECT_TRUE(load_error(with_manifest_text(e, R"({"format_version": 1} x)")).starts_with("manifest JSON: "));
}

TEST(LoadManifest, NestingIsBoundedBeforeParsing) {
  const Entries e = saved_entries(small_document());
  json::Value m = manifest_of(e);
  // 366 levels inside the root object: 367 in all.
  m["extra"] = *json::parse(nested(366), json::Duplicates::LastWins, 1000);
  EXPECT_EQ(load_error(with_manifest(e, m)), "loaded");
  // One level more makes 368 with the root object. The 1000 passed to parse() is the test's own
  // bound, raised so that the value can be built at all.
  m["extra"] = *json::parse(nested(367), json::Duplicates::LastWins, 1000);
  EXPECT_EQ(load_error(with_manifest(e, m)), "limit exceeded: manifest JSON nested deeper than 367 levels");

  // Also inside a layer's free-form data; brackets in strings do not count.
  json::Value deep = manifest_of(e);
  deep["document"]["layers"][0]["unknown"] = *json::parse(nested(400), json::Duplicates::LastWins, 1000);
  EXPECT_EQ(load_error(with_manifest(e, deep)),
            "limit exceeded: manifest JSON nested deeper than 367 levels");
  json::Value named = manifest_of(e);
  // The name ends in a backslash, a quote and three braces. Written as JSON both of the first two
  // are escaped, so a depth scan that took that quote for the end of the string would start
  // counting the braces.
  named["document"]["layers"][0]["name"] = nested(400) + "\\\"{{{";
  EXPECT_EQ(load_error(with_manifest(e, named)), "loaded");
}

// What no record reads, beside the document or inside a layer, however many values it holds, is
// read for its syntax and never built: the load holds little more than the manifest's text, where
// building those values takes many times that.
TEST(LoadManifest, UnknownMembersAreSkippedUnbuilt) {
  const Entries e = saved_entries(small_document());
  json::Value m = manifest_of(e);
  // A marker that is swapped for the large array in the text below, so the test never builds that
  // array as a value.
  m["document"]["layers"][1]["unknown"] = "@@";
  std::string text = json::to_text(m, json::Layout::Compact);
  std::string junk = "[";
  // Each round adds nine characters, so the array is about 1.8 MB long, and it goes into the
  // manifest twice.
  for (int i = 0; i < 200'000; ++i) junk += R"({"a":{}},)";
  // The last element closes the array. Its "]" inside a string would end the skipping too early if
  // strings weren't recognised.
  junk += R"([[[{"b":[1,"]",{}]}]]]])";
  text.replace(text.find(R"("@@")"), 4, junk);
  // Position 1 is just behind the root's opening brace, so the unknown member comes before
  // everything the load does read.
  text.insert(1, R"("zzz_unknown":)" + junk + ",");

  const Bytes plain = with_manifest(e, m);
  const Bytes hostile = with_manifest_text(e, text);
  // The result is kept outside the measured lambda so that it can be checked afterwards, and it's
  // emptied before the next measurement so that the earlier document doesn't blur the figures.
  std::optional<std::expected<doc::Document, FormatError>> loaded;
  const std::uint64_t plain_peak = peak_allocated_during([&] { loaded.emplace(load_from_bytes_with(plain, {})); });
  ASSERT_TRUE(*loaded) << loaded->error().message();
  const std::size_t layers = (*loaded)->layers.size();
  loaded.reset();
  const std::uint64_t hostile_peak =
      peak_allocated_during([&] { loaded.emplace(load_from_bytes_with(hostile, {})); });
  ASSERT_TRUE(*loaded) << loaded->error().message();
  EXPECT_EQ((*loaded)->layers.size(), layers);
  loaded.reset();
  // The margin is twice the text, about 7 MB, over the peak of the same document without the
  // array.
  EXPECT_LT(hostile_peak, plain_peak + 2 * text.size()) << text.size();
  const std::uint64_t built_peak = peak_allocated_during([&] { EXPECT_TRUE(json::parse(text)); });
  // The counter-check: building the same text as values takes more than ten times its size, so the
  // bound above would be broken if the load built them.
  EXPECT_GT(built_peak, 10 * text.size());
}

TEST(LoadManifest, CanvasIsCheckedBeforePixels) {
  const Entries e = saved_entries(small_document());
  // Changes only the stored size, so the tiles stay intact and an error can only come from the
  // canvas check.
  const auto sized = [&](std::uint64_t w, std::uint64_t h) {
    json::Value m = manifest_of(e);
    m["document"]["size"] = json::Value::array({w, h});
    return with_manifest(e, m);
  };
  EXPECT_EQ(load_error(sized(0, 10)), "corrupt .ostrel document: canvas size 0x10 is empty");
  // One pixel over the limit on one side is enough, however small the area.
  EXPECT_EQ(load_error(sized(300001, 1)), "limit exceeded: canvas 300001x1 exceeds 300000 pixels per side");
  LoadOptions small;
  small.max_pixels = 1000;
  // 100 × 11 is 1,100 pixels, so the area limit applies although both sides are short.
  EXPECT_EQ(load_error(sized(100, 11), small), "limit exceeded: canvas 100x11 exceeds 1000 pixels");
  // Both sides exactly at the limit are accepted. That is 90,000,000,000 pixels, so loading must
  // not set aside memory by canvas area.
  EXPECT_EQ(load_error(sized(300000, 300000)), "loaded");
}

TEST(LoadManifest, ChildrenOfANonGroupAreReadButNotKept) {
  const Entries e = saved_entries(small_document());
  json::Value m = manifest_of(e);
  json::Value child = m["document"]["layers"][1];
  // Layer 0 holds a raster surface, so these children have no group to go into.
  m["document"]["layers"][0]["content"]["children"] = json::Value::array({child});
  auto loaded = load_from_bytes_with(with_manifest(e, m), {});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->layers.size(), 2u);
  EXPECT_TRUE(loaded->layers[0].content.raster());

  // Children that are dropped still have to be well formed: a text where the opacity is a number
  // fails the load.
  child["opacity"] = "opaque";
  m["document"]["layers"][0]["content"]["children"] = json::Value::array({child});
  EXPECT_TRUE(load_error(with_manifest(e, m)).starts_with("manifest JSON: invalid type"))
      << load_error(with_manifest(e, m));
}

TEST(LoadIds, RepeatedStoredIdGivesTheLaterLayerAFreshOne) {
  doc::Document d = small_document();
  d.layers[1].id = d.layers[0].id;
  auto bytes = save_to_bytes(d, {});
  ASSERT_TRUE(bytes);
  auto loaded = load_from_bytes_with(*bytes, {});
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The first layer in load order keeps the stored id, and the later one gives way.
  EXPECT_EQ(loaded->layers[0].id, d.layers[0].id);
  EXPECT_NE(loaded->layers[1].id, d.layers[0].id);
  EXPECT_EQ(loaded->layers[1].name, "b");
  // The new id came from the shared counter, which has already moved past it, so the next layer
  // created can't receive the same one.
  EXPECT_LT(loaded->layers[1].id.value, doc::NEXT_ID.load());
}

TEST(LoadIds, StoredIdsFarAheadOfTheCounterAreRenumbered) {
  const Entries e = saved_entries(small_document());
  // The two leads stand on either side of the limit: 10,000,000 ahead of the counter is still
  // kept, and one more is renumbered.
  for (std::uint64_t lead : {10'000'000ull, 10'000'001ull}) {
    json::Value m = manifest_of(e);
    // The id drawn by the load is the counter's value now.
    const std::uint64_t stored = doc::NEXT_ID.load() + lead;
    m["document"]["layers"][1]["id"] = stored;
    auto loaded = load_from_bytes_with(with_manifest(e, m), {});
    ASSERT_TRUE(loaded) << loaded.error().message();
    if (lead == 10'000'000) {
      EXPECT_EQ(loaded->layers[1].id.value, stored);
      // Keeping a stored id moves the counter beyond it. Otherwise a layer created later would in
      // time be given the same id.
      EXPECT_GT(doc::NEXT_ID.load(), stored);
    } else {
      EXPECT_NE(loaded->layers[1].id.value, stored);
    }
  }
}

TEST(LoadIds, SlicesFollowTheirLayers) {
  doc::Document d = small_document();
  doc::slices::Slice layer_slice;
  layer_slice.origin = doc::slices::SliceOrigin::Layer;
  // No layer of this document has this id, so the reference leads nowhere once loaded.
  layer_slice.layer = doc::LayerId{999'999'999'999};
  doc::slices::Slice auto_slice = layer_slice;
  auto_slice.origin = doc::slices::SliceOrigin::Auto;
  doc::slices::Slice kept = layer_slice;
  kept.layer = d.layers[0].id;
  // The three slices cover a layer slice whose layer is absent, an automatic slice with the same
  // dead reference, and a layer slice whose layer exists.
  d.slices.list = {layer_slice, auto_slice, kept};
  auto loaded = load_from_bytes_with(*save_to_bytes(d, {}), {});
  ASSERT_TRUE(loaded) << loaded.error().message();
  const auto& list = loaded->slices.list;
  // A layer slice can't stand without its layer, so it becomes a user slice and loses the
  // reference. The automatic one loses the reference but keeps its origin.
  EXPECT_EQ(list[0].origin, doc::slices::SliceOrigin::User);
  EXPECT_FALSE(list[0].layer);
  EXPECT_EQ(list[1].origin, doc::slices::SliceOrigin::Auto);
  EXPECT_FALSE(list[1].layer);
  EXPECT_EQ(list[2].layer, d.layers[0].id);
}

TEST(LoadIds, StoredIdZeroIsRenewedWithEveryReferenceToIt) {
  doc::Document d = small_document();
  // Zero is no valid id, so the document, its first layer and the smart contents must each be
  // given a new one on load.
  d.id = 0;
  d.layers[0].id = doc::LayerId{0};
  doc::SmartObject smart;
  smart.contents_id = 0;
  smart.source = doc::SmartSource::Linked{"/elsewhere/picture.tif"};
  // Both layers are copies of one smart object and share its contents id of 0. That sharing has to
  // survive the renewal.
  d.layers.push_back(doc::Layer("smart", doc::LayerContent(smart)));
  d.layers.push_back(doc::Layer("smart again", doc::LayerContent(smart)));
  doc::LayerComp comp;
  comp.name = "comp";
  doc::CompLayerState state;
  // The comp state, and the slice below, refer to the layer by its stored 0. As a layer with that
  // id was in the file, they are led to its new id and not dropped as dead references.
  state.layer = doc::LayerId{0};
  comp.states.push_back(state);
  d.layer_comps.push_back(comp);
  doc::slices::Slice slice;
  slice.origin = doc::slices::SliceOrigin::Layer;
  slice.layer = doc::LayerId{0};
  d.slices.list.push_back(slice);

  auto loaded = load_from_bytes_with(*save_to_bytes(d, {}), {});
  ASSERT_TRUE(loaded) << loaded.error().message();
  const doc::LayerId fresh = loaded->layers[0].id;
  EXPECT_NE(loaded->id, 0u);
  EXPECT_NE(fresh.value, 0u);
  // The new id must also keep clear of the ids that were stored and kept.
  EXPECT_NE(fresh, loaded->layers[1].id);
  EXPECT_EQ(loaded->layer_comps[0].states[0].layer, fresh);
  EXPECT_EQ(loaded->slices.list[0].layer, fresh);
  EXPECT_EQ(loaded->slices.list[0].origin, doc::slices::SliceOrigin::Layer);
  // The two smart objects that shared the stored contents id 0 share one fresh id.
  const auto contents = [&](std::size_t i) { return loaded->layers[i].content.smart()->contents_id; };
  EXPECT_NE(contents(2), 0u);
  EXPECT_EQ(contents(2), contents(3));
}

// ---- Hostile archives ----

Bytes zstd_frame(const Bytes& raw) {
  return store::compress_frame(raw);
}

// Returns 0 when there is no tile. Entry 0 is the manifest, so the caller can tell by checking for
// a value above 0.
std::size_t first_tile(const Entries& e) {
  for (std::size_t i = 0; i < e.size(); ++i)
    if (e[i].first.starts_with("tiles/")) return i;
  return 0;
}

TEST(LoadHostile, ArchivesFailFastWithTheirError) {
  const Entries e = saved_entries(small_document());
  const std::size_t tile = first_tile(e);
  ASSERT_GT(tile, 0u);
  struct Case {
    std::string what;
    Bytes archive;
    std::string error_start;
  };
  std::vector<Case> cases;

  // A frame that would expand to 256 MiB in place of a 256 KiB tile.
  Entries bomb = e;
  // The zeros shrink to a small frame, so the archive stays small while the entry claims 1,024
  // times the length of a tile. The length is refused before any hash is compared.
  bomb[tile].second = zstd_frame(Bytes(256u << 20, 0));
  cases.push_back(
      {"zip-bomb tile", archive_of(bomb), "corrupt .ostrel document: " + e[tile].first + ": expected"});

  Entries wrong = e;
  // This has the right length for a tile, so it gets through the size check and only the hash can
  // refuse it.
  Bytes other(RGBA8.bytes_per_pixel() * raster::TILE_PIXELS, 7);
  wrong[tile].second = zstd_frame(other);
  cases.push_back({"hash mismatch", archive_of(wrong),
                   "corrupt .ostrel document: " + e[tile].first + ": content does not match its hash"});

  Entries missing = e;
  missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(tile));
  cases.push_back(
      {"missing tile", archive_of(missing), "corrupt .ostrel document: missing `" + e[tile].first + "`"});

  // The manifest declared at 4 GiB in the central directory: refused before any data is read.
  Bytes huge = archive_of(e);
  // Searches backwards for the central directory record of the manifest, starting before the 22
  // bytes of the end record. In such a record the uncompressed size is at offset 24 and the name
  // at offset 46.
  for (std::size_t i = huge.size() - 22; i-- > 0;) {
    if (huge[i] == 'P' && huge[i + 1] == 'K' && huge[i + 2] == 1 && huge[i + 3] == 2 &&
        std::string_view(reinterpret_cast<const char*>(&huge[i + 46]), 13) == "manifest.json") {
      for (int k = 0; k < 4; ++k) huge[i + 24 + k] = 0xff;  // uncompressed size
      break;
    }
  }
  cases.push_back(
      {"huge declared size", huge, "limit exceeded: zip entry `manifest.json` is 4294967295 bytes"});

  const Bytes whole = archive_of(e);
  // Half the file has lost the central directory, which stands at the end. Only the start of the
  // message is fixed here, not the detail that follows it.
  cases.push_back({"truncated archive",
                   Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)),
                   "corrupt .ostrel document: "});
  cases.push_back({"deep nesting", with_manifest_text(e, nested(100000)),
                   "limit exceeded: manifest JSON nested deeper than 367 levels"});

  for (const Case& c : cases) {
    const std::string error = load_error(c.archive);
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.what << ": " << error;
  }

  // A budget smaller than the document's pixels stops the load.
  LoadOptions budget;
  // Room for one tile, while the document has three.
  budget.max_total_bytes = RGBA8.bytes_per_pixel() * raster::TILE_PIXELS;
  EXPECT_TRUE(load_error(archive_of(e), budget).starts_with("limit exceeded: bundle expands beyond"));
  LoadOptions tiny_manifest;
  tiny_manifest.max_manifest_bytes = 10;
  EXPECT_TRUE(
      load_error(archive_of(e), tiny_manifest).starts_with("limit exceeded: zip entry `manifest.json` is"));
}

TEST(LoadHostile, TheFirstFailureInTheLoadsOrderIsReportedThoughTilesAreReadAhead) {
  const Entries e = saved_entries(small_document());
  json::Value m = manifest_of(e);
  // Returns a reference into the manifest it's given, so it serves for editing as well as for
  // reading.
  const auto surface = [](json::Value& m, int layer) -> json::Value& {
    return m["document"]["layers"][layer]["content"]["surface"];
  };
  // Takes the manifest by value, so each call starts from the sound one. It damages the first tile
  // of one layer and the default pixel of another, to see which of the two is reported.
  const auto damaged = [&](json::Value m, int bad_tile_layer, int bad_default_layer) {
    Entries out = e;
    const std::string name =
        "tiles/" + surface(m, bad_tile_layer)["tiles"][0]["hash"].get<std::string>() + ".zst";
    for (auto& [entry, data] : out)
      if (entry == name) data = zstd_frame(Bytes(RGBA8.bytes_per_pixel() * raster::TILE_PIXELS, 9));
    surface(m, bad_default_layer)["default"] = "zz";
    return with_manifest(out, m);
  };
  const std::string tile_a = surface(m, 0)["tiles"][0]["hash"].get<std::string>();
  // Layer 0 comes first: its bad default before layer 1's damaged tile, its damaged tile before
  // layer 1's bad default.
  EXPECT_EQ(load_error(damaged(m, 1, 0)), "corrupt .ostrel document: bad hex `zz`");
  // With the roles swapped, layer 0's damaged tile has to win over layer 1's bad default, even if
  // the default is noticed while the tile is still being read.
  EXPECT_EQ(load_error(damaged(m, 0, 1)),
            "corrupt .ostrel document: tiles/" + tile_a + ".zst: content does not match its hash");
}

// A tile is named by the hash of what it decodes to, so the archive's CRC and the frame's checksum
// are looked at only when that hash fails: damage that reaches the pixels is refused with the
// message it always had, while damage confined to those redundant check fields changes nothing the
// document receives.
TEST(LoadHostile, TileDamageKeepsItsMessageWhenTheHashIsCheckedFirst) {
  const doc::Document original = small_document();
  const Entries e = saved_entries(original);
  const std::size_t tile = first_tile(e);
  const std::string name = e[tile].first;
  const Bytes whole = archive_of(e);
  auto reader = zip::ZipReader::open(whole);
  ASSERT_TRUE(reader);
  const zip::Entry entry = *reader->find(name);

  Bytes in_frame = whole;
  // The middle of the compressed data is altered, so the pixels no longer fit the hash. Only then
  // is the CRC consulted, and its message is the one reported.
  in_frame[entry.data_offset + entry.compressed_size / 2] ^= 0x55;
  EXPECT_EQ(load_error(in_frame), "corrupt .ostrel document: zip entry `" + name + "` failed its CRC check");

  Bytes crc_field = whole;
  for (std::size_t i = crc_field.size() - 22; i-- > 0;) {
    if (crc_field[i] == 'P' && crc_field[i + 1] == 'K' && crc_field[i + 2] == 1 && crc_field[i + 3] == 2 &&
        std::string_view(reinterpret_cast<const char*>(&crc_field[i + 46]), name.size()) == name) {
      // Offset 16 of the central directory record is the CRC. The tile's data stays as it was.
      crc_field[i + 16] ^= 0xff;
      break;
    }
  }
  auto damaged_reader = zip::ZipReader::open(crc_field);
  ASSERT_TRUE(damaged_reader);
  // An ordinary read of the entry does refuse it, which shows that the load below succeeds through
  // the hash and not because the change had no effect.
  EXPECT_FALSE(damaged_reader->read(*damaged_reader->find(name), UINT64_MAX)) << "the CRC no longer holds";
  auto loaded = load_from_bytes_with(crc_field, {});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->layers[0].content.raster()->tiles().size(), 2u);
  // Loading isn't enough: the pixels must equal those of the document that was saved.
  EXPECT_TRUE(*loaded->layers[0].content.raster() == *original.layers[0].content.raster());
}

// ---- Folder bundles ----

class FolderBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    bundle_ = root_ / "b.qelpak";
    store::QelpakWriter w;
    ASSERT_TRUE(w.save_dir(small_document(), bundle_, {}));
    // Ends with whichever tile the directory lists last. That order isn't fixed, so the tests have
    // to hold for any of the three tiles.
    for (const auto& entry : fs::directory_iterator(bundle_ / "tiles")) tile_ = entry.path();
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string error() {
    auto r = load_path_with(bundle_, {});
    return r ? std::string("loaded") : r.error().message();
  }

  ostrel::test_support::TempFolder folder_{"ostrel-load"};
  fs::path root_, bundle_, tile_;
};

TEST_F(FolderBundle, LoadsAsSaved) {
  EXPECT_EQ(error(), "loaded");
}

TEST_F(FolderBundle, LinkToARegularFileIsRefused) {
  const fs::path outside = root_ / "outside.zst";
  // The link leads to the very same sound tile, so the refusal rests on the kind of file and not
  // on its content.
  fs::rename(tile_, outside);
  fs::create_symlink(outside, tile_);
  EXPECT_EQ(error(),
            "corrupt .ostrel document: `tiles/" + tile_.filename().string() + "` is not a regular file");
}

TEST_F(FolderBundle, LinkedFolderIsRefused) {
  fs::rename(bundle_ / "tiles", root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", bundle_ / "tiles");
  // Here the folder is the link and every tile in it is affected, so the test leaves open which
  // tile is named.
  const std::string e = error();
  EXPECT_TRUE(e.starts_with("corrupt .ostrel document: `tiles/") && e.ends_with("` is not a regular file"))
      << e;
}

TEST_F(FolderBundle, FifoNeitherHangsNorLoads) {
  // mkfifo() fails if the path exists, so the tile has to go first.
  fs::remove(tile_);
  ASSERT_EQ(::mkfifo(tile_.c_str(), 0600), 0);
  // A read that waited for a writer would hang here (the test run's time limit catches it).
  EXPECT_EQ(error(),
            "corrupt .ostrel document: `tiles/" + tile_.filename().string() + "` is not a regular file");
}

TEST_F(FolderBundle, DirectoryEntryAndMissingManifest) {
  fs::remove(tile_);
  fs::create_directory(tile_);
  EXPECT_EQ(error(),
            "corrupt .ostrel document: `tiles/" + tile_.filename().string() + "` is not a regular file");
  // Without its manifest the folder is no document at all, whatever else it holds.
  fs::remove(bundle_ / "manifest.json");
  // The message changes completely: the bad tile is still there, but without a manifest nothing
  // gets as far as reading it.
  EXPECT_EQ(error(), "`" + bundle_.string() + "` is a folder, not a document (no manifest.json)");
}

TEST_F(FolderBundle, OversizedEntryIsALimit) {
  // Opens the source directly, because a bound of 5 bytes can be set here for a single entry.
  auto source = store::DirSource::open(bundle_);
  ASSERT_TRUE(source);
  auto r = source->get("manifest.json", 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "limit exceeded: `manifest.json` exceeds 5 bytes");
  auto whole = source->get("manifest.json", UINT64_MAX);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), fs::file_size(bundle_ / "manifest.json"));
}

TEST_F(FolderBundle, ManifestLargerThanItsBoundIsRefusedUnread) {
  // 4 GiB that take no disk: the size is known before a byte is read.
  fs::resize_file(bundle_ / "manifest.json", 4ull << 30);
  std::string e;
  const std::uint64_t peak = bundle_test::peak_allocated_during([&] { e = error(); });
  // The bound in the message is 256 MiB, a sixteenth of the size the file now claims.
  EXPECT_EQ(e, "limit exceeded: `manifest.json` exceeds 268435456 bytes");
  // Staying below 1 MiB shows that no buffer was set aside for the claimed size before the
  // refusal.
  EXPECT_LT(peak, 1u << 20);
}

// The folder form has no CRC: a frame whose damage reaches the pixels fails as the frame's own
// checks always said, one whose checksum alone was altered loads the pixels its name promises.
TEST_F(FolderBundle, TileDamageKeepsTheFrameMessage) {
  Bytes frame;
  {
    std::ifstream in(tile_, std::ios::binary);
    frame.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string name = "tiles/" + tile_.filename().string();
  const auto write = [&](const Bytes& b) {
    std::ofstream out(tile_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  const std::uint64_t len = RGBA8.bytes_per_pixel() * raster::TILE_PIXELS;
  // Altered bytes in different parts of a frame can fail in different ways, or even decode to
  // wrong pixels, so the expected message is worked out afresh for each position.
  for (std::size_t at : {frame.size() / 2, frame.size() / 3, std::size_t{20}}) {
    Bytes damaged = frame;
    damaged[at] ^= 0x55;
    write(damaged);
    // What the frame's own checks say of it, else the hash.
    auto decoded = store::decompress_bounded(damaged, len, len, name);
    // If the altered frame still decodes, the hash is the last check left and gives the message.
    // Otherwise the decoder's own error is expected word for word.
    const std::string expected = decoded ? "corrupt .ostrel document: " + name + ": content does not match its hash"
                                         : decoded.error().message();
    EXPECT_EQ(error(), expected) << "byte " << at;
  }
  Bytes checksum = frame;
  // The frame ends with its checksum, so changing the last byte leaves the compressed pixels
  // alone.
  checksum[checksum.size() - 1] ^= 0xff;
  write(checksum);
  // Decoding with the checksum refuses this frame, so the successful load below must have gone by
  // the hash of the pixels.
  EXPECT_FALSE(store::decompress_bounded(checksum, len, len, name));
  EXPECT_EQ(error(), "loaded");
}

// ---- Archive paths that are not archives ----

class ArchivePath : public FolderBundle {};

TEST_F(ArchivePath, OnlyARegularFileOfAnArchiveSizeIsRead) {
  const fs::path fifo = root_ / "fifo.qelpak";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = root_ / "zero.qelpak";
  // A link to a device that never ends: reading until the end would not finish, so the kind of
  // file has to be checked on the target first.
  fs::create_symlink("/dev/zero", zero);
  const fs::path sparse = root_ / "sparse.qelpak";
  { std::ofstream(sparse).put('P'); }
  // One byte over the largest archive accepted. The file is sparse, so it takes almost no disk.
  fs::resize_file(sparse, zip::MAX_ARCHIVE_BYTES + 1);
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {fifo, "I/O: " + fifo.string() + " is not a regular file"},
      {zero, "I/O: " + zero.string() + " is not a regular file"},
      {sparse, "limit exceeded: `" + sparse.string() + "` exceeds 8590196736 bytes"},
      {root_ / "absent.qelpak", "I/O: No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string e;
    // The peak is measured for each path, since the right message alone wouldn't show that the
    // file was refused before being read into memory.
    const std::uint64_t peak = bundle_test::peak_allocated_during([&] {
      auto r = load_path_with(c.path, {});
      e = r ? "loaded" : r.error().message();
    });
    EXPECT_EQ(e, c.error);
    EXPECT_LT(peak, 1u << 20) << c.path;
  }

  // An archive file loads, also through a link.
  const fs::path archive = root_ / "a.qelpak";
  store::QelpakWriter w;
  ASSERT_TRUE(w.save_path(small_document(), archive, {}));
  // A link is accepted for the archive itself, as long as it leads to a regular file. Inside a
  // folder bundle a link is refused even then.
  fs::create_symlink(archive, root_ / "link.qelpak");
  for (const fs::path& p : {archive, root_ / "link.qelpak"}) {
    auto r = load_path_with(p, {});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->layers.size(), 2u);
  }
}

}  // namespace

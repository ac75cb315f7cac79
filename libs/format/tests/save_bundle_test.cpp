// Preparing and saving archives: what the archive holds, deduplication, what a writer reuses from
// its last save, the refusals, the images, and an archive save stopped at any step.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/store/json_depth.hpp"
#include "ostrel/format/store/writer.hpp"
#include "ostrel/format/zip/zip_reader.hpp"
#include "roundtrip_fixture_test.hpp"

using namespace ostrel;
using namespace ostrel::format;
using namespace bundle_test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Names in the reader's order with repeats kept, so a test can count entries as well as look for
// them.
std::vector<std::string> names_in(const Bytes& archive) {
  auto reader = zip::ZipReader::open(archive);
  EXPECT_TRUE(reader);
  std::vector<std::string> out;
  for (const auto& e : reader->entries()) out.push_back(e.name);
  return out;
}

// Four tiles with seeds 10, 11, 12 and 20, so four different contents; the counts of 4 in the
// tests below come from here.
doc::Document two_layers() {
  doc::Document d("d", 512, 512, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(raster_layer("a", surface_with(RGBA8, {{0, 0}, {1, 0}, {0, 1}}, 10)));
  d.layers.push_back(raster_layer("b", surface_with(RGBA8, {{1, 1}}, 20)));
  return d;
}

TEST(SaveArchive, WithoutImagesOrLayers) {
  doc::Document empty("empty", 10, 10, color::ColorMode::Rgb, color::SampleType::U8);
  auto bytes = save_to_bytes(empty, {});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(names_in(*bytes), std::vector<std::string>{"manifest.json"});
  auto reader = zip::ZipReader::open(*bytes);
  auto text = reader->read_by_name("manifest.json", UINT64_MAX);
  const std::string manifest(text->begin(), text->end());
  // An image that was not given is written as null; its key is not left out.
  EXPECT_NE(manifest.find("\"thumbnail\": null"), std::string::npos);
  EXPECT_NE(manifest.find("\"composite\": null"), std::string::npos);
  // Pins the first two keys, their order and the indent of two spaces. A new generator string has
  // to be changed here as well.
  EXPECT_TRUE(manifest.starts_with("{\n  \"format_version\": 1,\n  \"generator\": \"ostrel-format 0.10.0\""));
  // The text ends at the closing brace, with no line break after it.
  EXPECT_EQ(manifest.back(), '}');
}

TEST(SaveArchive, IdenticalTilesAreStoredOnce) {
  doc::Document d = two_layers();
  d.layers.push_back(d.layers[0].duplicate());
  // Seed 10 repeats the first tile of layer a in another object and at another position. The
  // layers now place 3 + 1 + 3 + 1 tiles, but with four contents between them.
  d.layers.push_back(raster_layer("same bytes", surface_with(RGBA8, {{4, 4}}, 10)));
  auto bytes = save_to_bytes(d, {});
  ASSERT_TRUE(bytes);
  std::size_t tiles = 0;
  for (const auto& n : names_in(*bytes)) tiles += n.starts_with("tiles/");
  EXPECT_EQ(tiles, 4u);
}

TEST(SaveArchive, ASecondSaveReusesAndAnEditCompressesOneTile) {
  doc::Document d = two_layers();
  store::QelpakWriter writer;
  auto first = writer.save_zip(d, {});
  ASSERT_TRUE(first);
  // A copy, because later saves change the writer's own map and the checks below compare against
  // its state after the first save.
  const auto before = writer.compressed;
  ASSERT_EQ(before.size(), 4u);

  auto second = writer.save_zip(d, {});
  ASSERT_TRUE(second);
  // Byte for byte the same, so an archive must not hold anything that varies between saves, such
  // as the current time.
  EXPECT_EQ(*first, *second);
  for (const auto& [name, bytes] : writer.compressed) EXPECT_EQ(bytes, before.at(name)) << name;

  // One tile changed, written in place (the document holds the only reference): exactly one new
  // object, and the replaced tile is no longer written.
  d.layers[1].content.raster()->write_pixel(300, 300, std::vector<float>{1, 0, 0, 1});
  auto third = writer.save_zip(d, {});
  ASSERT_TRUE(third);
  std::size_t fresh = 0;
  for (const auto& [name, bytes] : writer.compressed)
    fresh += !before.contains(name) || before.at(name) != bytes;
  EXPECT_EQ(fresh, 1u);
  // Still four: one entry came in and the one for the replaced tile went out. Without that, the
  // map would grow with each edit.
  EXPECT_EQ(writer.compressed.size(), 4u);
  for (const auto& n : names_in(*third))
    EXPECT_TRUE(n == "manifest.json" || writer.compressed.contains(n)) << n;
  auto loaded = load_from_bytes_with(*third, {});
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(*loaded == d);
}

// The archive goes to the sink entry by entry as its objects are compressed: the same bytes as the
// archive made whole, handed over in pieces no larger than an object. What the writer keeps for its
// next save stays within its limit, and a later save still copies what it kept.
TEST(SaveArchive, IsWrittenObjectByObjectAndKeepsWhatItsLimitAllows) {
  // Collects the archive and measures how it arrives: the number of calls and the largest piece. A
  // write at an offset fails the test.
  struct Recording final : codecs::ByteSink {
    void write(std::span<const std::uint8_t> bytes) override {
      ++writes;
      largest = std::max(largest, bytes.size());
      kept.insert(kept.end(), bytes.begin(), bytes.end());
    }
    void write_at(std::uint64_t, std::span<const std::uint8_t>) override {
      ADD_FAILURE() << "an archive only appends";
    }
    std::uint64_t size() const override { return kept.size(); }
    void reset() override { kept.clear(); }
    bool ok() const override { return true; }
    std::size_t writes = 0, largest = 0;
    Bytes kept;
  };
  std::vector<geom::TileCoord> at;
  // A grid of 6 by 4 tiles, so i = 7 lands at {1, 1}. Their seeds run from 3 to 26, so no two are
  // shared and 24 objects are stored.
  for (int i = 0; i < 24; ++i) at.push_back({i % 6, i / 6});
  doc::Document d("many", 1536, 1024, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(raster_layer("a", surface_with(RGBA8, at, 3)));
  const auto whole = save_to_bytes(d, {});
  ASSERT_TRUE(whole);

  store::QelpakWriter writer;
  std::uint64_t one = 0;
  {
    // A separate writer finds the size of the largest object, so the writer under test still
    // starts with nothing kept.
    store::QelpakWriter probe;
    ASSERT_TRUE(probe.save_zip(d, {}));
    for (const auto& [name, bytes] : probe.compressed)
      one = std::max<std::uint64_t>(one, bytes->bytes.size());
  }
  // Any three objects fit, as none is larger than one, which is why at least 3 are expected to be
  // kept below; the 24 together should exceed the limit.
  writer.compressed_limit = 3 * one;
  Recording sink;
  ASSERT_TRUE(writer.save_zip_into(d, {}, sink));
  EXPECT_TRUE(sink.kept == *whole);
  // At least 48 calls for 24 tiles, which rules out an archive handed over whole.
  EXPECT_GE(sink.writes, 2 * at.size());
  // This covers the manifest and the archive's directory too, as the sink measures every call.
  EXPECT_LE(sink.largest, one);
  std::uint64_t kept = 0;
  for (const auto& [name, bytes] : writer.compressed) kept += bytes->bytes.size();
  EXPECT_LE(kept, writer.compressed_limit);
  EXPECT_GE(writer.compressed.size(), 3u);
  // Now part of the objects can be copied from what was kept and the rest must be compressed
  // again; the mixture has to give the same bytes.
  Recording again;
  ASSERT_TRUE(writer.save_zip_into(d, {}, again));
  EXPECT_TRUE(again.kept == *whole);
}

TEST(SaveArchive, TileHashesOfFreedTilesAreDropped) {
  store::QelpakWriter writer;
  {
    // The inner block ends the document's life and frees its tiles. The next prepare is given a
    // document without tiles, so any hash left over would belong to a freed one.
    doc::Document d = two_layers();
    ASSERT_TRUE(writer.prepare(d, {}));
    EXPECT_EQ(writer.tile_hashes.size(), 4u);
  }
  doc::Document other("o", 1, 1, color::ColorMode::Rgb, color::SampleType::U8);
  ASSERT_TRUE(writer.prepare(other, {}));
  EXPECT_TRUE(writer.tile_hashes.empty());
}

// Wraps inner in the given number of groups, one more around the result on each turn: 2 gives a
// group in a group holding the layer, and 0 returns it unchanged.
doc::Layer nest(doc::Layer inner, int groups) {
  for (int i = 0; i < groups; ++i) {
    doc::Layer g("g", doc::LayerContent(doc::GroupContent{}));
    g.content.group()->children.push_back(std::move(inner));
    inner = std::move(g);
  }
  return inner;
}

TEST(SaveArchive, Refusals) {
  doc::Document deep("deep", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  // Exactly at the limit: 100 groups must save and also load. One more group around them below
  // makes 101, which is refused.
  deep.layers.push_back(nest(raster_layer("r", raster::Surface(RGBA8)), 100));
  auto ok = save_to_bytes(deep, {});
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_TRUE(load_from_bytes_with(*ok, {}));
  deep.layers[0] = nest(std::move(deep.layers[0]), 1);
  auto refused = save_to_bytes(deep, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "limit exceeded: layer groups nested deeper than 100");

  doc::Document nan = two_layers();
  nan.layers[1].opacity = std::numeric_limits<float>::quiet_NaN();
  auto r = save_to_bytes(nan, {});
  ASSERT_FALSE(r);
  // The error names the path of the value, with the index of the layer and its field.
  EXPECT_EQ(r.error(), FormatError::non_finite("document.layers[1].opacity"));

  // A layer name made of brackets does not count as nesting.
  doc::Document brackets = two_layers();
  // If the escaped quote in the middle were taken for the end of the string, the 500 braces after
  // it would count as depth.
  brackets.layers[0].name = std::string(500, '[') + "\"" + std::string(500, '{');
  auto b = save_to_bytes(brackets, {});
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(load_from_bytes_with(*b, {})->layers[0].name, brackets.layers[0].name);
}

TEST(SaveArchive, NestingScan) {
  struct Case {
    std::string text;
    bool deeper;
  };
  const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // The first two cases fix the limit: 367 open brackets pass and 368 do not. In the next two the
  // brackets lie inside a string, the second time behind an escaped quote that does not close it.
  const Case cases[] = {
      {nested(367), false},
      {nested(368), true},
      {"[\"" + std::string(400, '{') + "\"]", false},
      {"[\"\\\"" + std::string(400, '[') + "\"]", false},
      {"[\"\\\\\"" + std::string(400, '[') + "]", true},  // the escaped backslash ends the string
      {std::string(400, ']') + nested(367), false},       // depth never below zero
  };
  for (const Case& c : cases) {
    const Bytes bytes(c.text.begin(), c.text.end());
    // The label is cut to 12 characters, as the cases are hundreds long.
    EXPECT_EQ(store::nested_deeper_than(bytes, store::MAX_JSON_DEPTH), c.deeper) << c.text.substr(0, 12);
  }
}

TEST(SaveArchive, ImagesArePng) {
  // Six pixels of four bytes, 24 in all, with the same value in each channel.
  store::RgbaImage img{std::vector<std::uint8_t>(3 * 2 * 4, 200), 3, 2};
  auto png = store::png(img);
  ASSERT_TRUE(png);
  const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png->begin()));
  // Offsets in a PNG: 8 bytes of signature, 4 of length, 4 of chunk type, then width and height
  // with 4 each. That makes 24, where the bit depth stands, followed by the colour type at 25.
  EXPECT_EQ((*png)[25], 6);  // colour type RGBA, whatever its colours
  EXPECT_EQ((*png)[24], 8);  // 8 bits
  const auto back = codecs::decode(*png);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8).pixels, img.pixels);

  store::SaveOptions bad;
  // Five bytes where 3 by 2 pixels need 24. The save must be refused, with a message that tells
  // which image was at fault.
  bad.preview = store::RgbaImage{std::vector<std::uint8_t>(5), 3, 2};
  auto r = save_to_bytes(two_layers(), bad);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("unsupported .ostrel feature: preview: "))
      << r.error().message();
}

// ---- A save stopped at any step leaves the old archive whole ----

struct Killed {};

// The real file system, stopped as a crash would stop it at its `at`-th call.
class StopAt final : public atomic::AtomicFs {
 public:
  // Steps count from zero, so 0 stops at the first counted call.
  explicit StopAt(int at) : at_(at) {}
  bool is_readonly(const fs::path& p) override { return real_.is_readonly(p); }
  // Goes through the progress form, so both ways to write pass the same stopping point and count
  // once.
  std::expected<void, IoError> write_new(const fs::path& p, std::span<const std::uint8_t> b) override {
    return write_new_progress(p, b, [](float) {});
  }
  std::expected<void, IoError> write_new_progress(const fs::path& p, std::span<const std::uint8_t> b,
                                                  atomic::Progress progress) override {
    if (due()) {
      // Half the bytes reach the temporary file first, as in a crash mid-write.
      (void)real_.write_new(p, b.first(b.size() / 2));
      // Thrown and not returned as an IoError, which the code under test could handle as an
      // ordinary failure; a handler for std::exception does not catch it either.
      throw Killed{};
    }
    return real_.write_new_progress(p, b, progress);
  }
  std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
    if (due()) throw Killed{};
    return real_.rename(from, to);
  }
  // Not counted, so a removal is never a stopping point; the same holds for is_readonly.
  std::expected<void, IoError> remove(const fs::path& p) override { return real_.remove(p); }
  std::expected<void, IoError> sync_dir(const fs::path& p) override {
    if (due()) throw Killed{};
    return real_.sync_dir(p);
  }
  void copy_permissions(const fs::path& from, const fs::path& to) override {
    if (due()) throw Killed{};
    real_.copy_permissions(from, to);
  }

 private:
  // Compares the count before raising it, so it is true for one call: with at_ = 2 two calls pass,
  // the third stops, and later ones would pass again.
  bool due() { return calls_++ == at_; }
  int at_;
  int calls_ = 0;
  atomic::RealFs real_;
};

TEST(SaveArchive, StoppedAtAnyStepLeavesTheOldFileWhole) {
  const ostrel::test_support::TempFolder temp("ostrel-save");
  const fs::path dir = temp.path();
  const fs::path target = dir / "doc.qelpak";
  const doc::Document old_doc = two_layers();
  store::QelpakWriter writer;
  ASSERT_TRUE(writer.save_path(old_doc, target, {}));
  doc::Document new_doc = two_layers();
  new_doc.layers[0].name = "renamed";

  bool completed = false;
  // Each round stops one step later, until a round gets through without a stop. Rounds share the
  // folder, so a write must also cope with what a stopped one left there. The bound allows up to
  // 15 counted steps; a write that takes more fails the check after the loop.
  for (int at = 0; at < 16 && !completed; ++at) {
    auto bytes = writer.save_zip(new_doc, {});
    ASSERT_TRUE(bytes);
    // A new object per round, so its count of calls starts at zero.
    StopAt fs_(at);
    try {
      auto r = atomic::atomic_write_with(fs_, 0, 0, target, *bytes);
      ASSERT_TRUE(r);
      completed = true;
    } catch (const Killed&) {
    }
    auto loaded = load_path_with(target, {});
    ASSERT_TRUE(loaded) << "stopped at step " << at << ": " << loaded.error().message();
    // Before the rename the old document, after it the new one: never a mix, never damage.
    EXPECT_TRUE(*loaded == old_doc || *loaded == new_doc) << at;
    // After a full run the old document is no longer an acceptable result.
    if (completed) {
      EXPECT_TRUE(*loaded == new_doc);
    }
  }
  EXPECT_TRUE(completed);
  fs::remove_all(dir);
}

}  // namespace

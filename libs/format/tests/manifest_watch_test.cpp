// A manifest's lists are judged as they are read: millions of elements no record takes are refused
// at the first, in the words reading the whole manifest gives, before the rest is built; a refusal
// of the text's syntax or of its version still comes first, as on the whole value.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/zip/zip_reader.hpp"
#include "ostrel/format/zip/zip_writer.hpp"
#include "peak_allocations.hpp"
#include "roundtrip_fixture_test.hpp"

using namespace ostrel;
using namespace ostrel::format;
using namespace bundle_test;
namespace json = ostrel::base::json;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Bundle {
  std::vector<std::pair<std::string, Bytes>> entries;
  json::Value manifest;
};

Bundle saved() {
  doc::Document d("watched", 512, 300, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(raster_layer("a", surface_with(RGBA8, {{0, 0}, {1, 0}}, 3)));
  d.layers.back().psd_blocks.push_back(
      {{'l', 'u', 'n', 'i'}, doc::share_bytes(std::vector<std::uint8_t>{1, 2, 3, 4})});
  Bundle b;
  const Bytes archive = *save_to_bytes(d, {});
  auto reader = zip::ZipReader::open(archive);
  for (const zip::Entry& e : reader->entries()) b.entries.emplace_back(e.name, *reader->read(e, UINT64_MAX));
  const Bytes& m = b.entries.front().second;
  b.manifest = *json::parse(std::string_view(reinterpret_cast<const char*>(m.data()), m.size()));
  return b;
}

Bytes with_text(Bundle b, const std::string& text) {
  b.entries.front().second = Bytes(text.begin(), text.end());
  zip::ZipWriter w;
  for (const auto& [name, data] : b.entries) EXPECT_TRUE(w.add(name, data));
  return *std::move(w).finish();
}

// The manifest's text with the array at `marker` (a string value put there) made of `count` copies
// of `element`, and `tail` appended to the text.
std::string with_list(json::Value m, const std::string& element, std::size_t count,
                      const std::string& tail = {}) {
  std::string text = json::to_text(m, json::Layout::Compact);
  std::string list = "[";
  for (std::size_t i = 0; i < count; ++i) list += (i ? "," : "") + element;
  list += "]";
  const std::size_t at = text.find(R"("@@")");
  EXPECT_NE(at, std::string::npos);
  text.replace(at, 4, list);
  return text + tail;
}

struct Loaded {
  std::string said;
  std::uint64_t peak;
};

Loaded load(const Bytes& archive) {
  std::optional<std::expected<doc::Document, FormatError>> loaded;
  const std::uint64_t peak =
      peak_allocated_during([&] { loaded.emplace(load_from_bytes_with(archive, {})); });
  return {*loaded ? std::string("loaded") : (*loaded).error().message(), peak};
}

}  // namespace

TEST(ManifestWatch, ListsOfWrongElementsAreRefusedAtTheFirst) {
  const Bundle b = saved();
  struct Case {
    const char* name;
    void (*mark)(json::Value&);
    std::string element;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"psd_blocks", [](json::Value& m) { m["document"]["layers"][0]["psd_blocks"] = "@@"; }, R"({"a":{}})",
       "manifest JSON: invalid type: map, expected a tuple of size 2"},
      {"channels", [](json::Value& m) { m["document"]["channels"] = "@@"; }, "0",
       "manifest JSON: invalid type: integer `0`, expected struct ChannelM"},
      {"layers", [](json::Value& m) { m["document"]["layers"] = "@@"; }, "true",
       "manifest JSON: invalid type: boolean `true`, expected struct LayerM"},
      {"psd_global_blocks", [](json::Value& m) { m["document"]["metadata"]["psd_global_blocks"] = "@@"; },
       "[1]", "manifest JSON: invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    json::Value m = b.manifest;
    c.mark(m);
    const std::string one = with_list(m, c.element, 1);
    const std::string many = with_list(m, c.element, 300'000);
    // One wrong element is what the whole read refuses; many are refused as it was.
    EXPECT_EQ(load(with_text(b, one)).said, c.said) << c.name;
    const Loaded hostile = load(with_text(b, many));
    EXPECT_EQ(hostile.said, c.said) << c.name;
    EXPECT_LT(hostile.peak, 3 * many.size()) << c.name;
    // The text after them is still read for its syntax, whose refusal comes first, and the version
    // comes before either.
    const std::string cut = load(with_text(b, with_list(m, c.element, 1000, " x"))).said;
    EXPECT_NE(cut.find("trailing characters"), std::string::npos) << c.name << ": " << cut;
    json::Value newer = m;
    newer["format_version"] = 2;
    EXPECT_EQ(load(with_text(b, with_list(newer, c.element, 1000))).said,
              "bundle written by a newer version (format 2, this build reads up to 1)")
        << c.name;
  }
}

TEST(ManifestWatch, TilesAreHeldToTheirPositions) {
  const Bundle b = saved();
  json::Value m = b.manifest;
  json::Value& tiles = m["document"]["layers"][0]["content"]["surface"]["tiles"];
  const std::string hash = tiles[0]["hash"].get<std::string>();
  tiles = "@@";
  const std::string at_origin = R"({"tx":0,"ty":0,"hash":")" + hash + R"("})";
  const std::string many = with_list(m, at_origin, 200'000);
  const Loaded repeated = load(with_text(b, many));
  EXPECT_EQ(repeated.said, "corrupt .ostrel document: duplicate tile (0, 0)");
  EXPECT_LT(repeated.peak, 3 * many.size());
  EXPECT_EQ(load(with_text(b, with_list(m, R"({"tx":8388607,"ty":0,"hash":")" + hash + R"("})", 2))).said,
            "corrupt .ostrel document: tile (8388607, 0) is outside the coordinate range");
  EXPECT_EQ(load(with_text(b, with_list(m, "[0,0]", 2))).said,
            "manifest JSON: invalid length 2, expected struct TileRef with 3 elements");
  EXPECT_EQ(load(with_text(b, with_list(m, at_origin, 1))).said, "loaded");
}

TEST(ManifestWatch, PhotoshopListsStopAtTheirTables) {
  const Bundle b = saved();
  json::Value m = b.manifest;
  json::Value& blocks = m["document"]["layers"][0]["psd_blocks"];
  const std::string block = blocks[0].dump();
  blocks = "@@";
  EXPECT_EQ(load(with_text(b, with_list(m, block, 65'537))).said,
            "limit exceeded: a layer holds more than 65536 Photoshop blocks");
  EXPECT_EQ(load(with_text(b, with_list(m, block, 65'536))).said, "loaded");
}

// `info` reads what it prints from a file's header or manifest, and its rows or tiles a band at a
// time where only they can tell: its memory does not grow with the picture, measured against the
// same files a tenth as wide in the same run. A manifest of millions of known values that no record
// takes is refused as it is read, in the memory of one whose values are never built.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "limited_run.hpp"
#include "ostrel/base/json.hpp"

namespace {

namespace fs = std::filesystem;
namespace cli = ostrel::cli_test;
using ostrel::base::json::Value;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr long MB_KIB = 1024;

class InfoRoads : public ::testing::Test {
 protected:
  InfoRoads() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-info-roads-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot hold a sanitized program";
#endif
  }
  ~InfoRoads() override {
    fs::remove_all(dir);
  }

  cli::Limited info(const fs::path& file) {
    return cli::run_limited(4 * GiB, {"info", file.string(), "--compact"}, dir);
  }
  fs::path dir;
};

void put16(std::string& s, std::uint16_t v) {
  s.append({static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)});
}
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// An uncompressed RGB TIFF (with alpha: RGBA) of `side`², its rows in strips of 64 after its
// directory, `keep` of its bytes written.
void write_tiff(const fs::path& path, std::uint32_t side, bool alpha, double keep = 1.0) {
  const std::uint32_t spp = alpha ? 4 : 3, rps = 64, strips = (side + rps - 1) / rps;
  const std::uint16_t entries = alpha ? 11 : 10;
  const std::uint32_t arrays = 8 + 2 + entries * 12 + 4;
  const std::uint32_t bits_at = arrays + 8 * strips, data_at = bits_at + 2 * spp;
  std::string head = "II*";
  head.push_back('\0');
  put32(head, 8);
  put16(head, entries);
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    put16(head, tag);
    put16(head, type);
    put32(head, count);
    if (type == 3 && count == 1) {
      put16(head, static_cast<std::uint16_t>(value));
      put16(head, 0);
    } else {
      put32(head, value);
    }
  };
  entry(256, 4, 1, side);
  entry(257, 4, 1, side);
  entry(258, 3, spp, bits_at);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, strips, arrays);
  entry(277, 3, 1, spp);
  entry(278, 4, 1, rps);
  entry(279, 4, strips, arrays + 4 * strips);
  entry(284, 3, 1, 1);
  if (alpha) entry(338, 3, 1, 2);
  put32(head, 0);
  const std::uint64_t row = std::uint64_t{side} * spp;
  for (std::uint32_t s = 0; s < strips; ++s) put32(head, static_cast<std::uint32_t>(data_at + s * rps * row));
  for (std::uint32_t s = 0; s < strips; ++s)
    put32(head, static_cast<std::uint32_t>(std::min(rps, side - s * rps) * row));
  for (std::uint32_t c = 0; c < spp; ++c) put16(head, 8);
  const std::uint64_t total = head.size() + row * side;
  const auto wanted = static_cast<std::uint64_t>(static_cast<double>(total) * keep);
  std::ofstream out(path, std::ios::binary);
  out << head;
  std::string bytes(row, '\0');
  std::uint32_t seed = 7;
  for (char& b : bytes) b = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  // Transparent black columns at either side: the bounds are found from the rows.
  if (alpha)
    for (std::uint64_t x = 0; x < side; ++x) {
      const bool rim = x < 3 || x + 3 >= side;
      for (std::uint32_t c = 0; c < 3; ++c)
        if (rim) bytes[x * spp + c] = 0;
      bytes[x * spp + 3] = rim ? '\0' : static_cast<char>(0xFF);
    }
  for (std::uint64_t y = 0, written = head.size(); y < side && written < wanted; ++y) {
    const std::uint64_t n = std::min<std::uint64_t>(row, wanted - written);
    out.write(bytes.data(), static_cast<std::streamsize>(n));
    written += n;
  }
}

// A flat uncompressed TIFF, opaque, with alpha and cut short, described ten times as wide, and a
// native bundle of four layers three times as wide: the peak is the same within a few megabytes,
// and the description is the picture's.
TEST_F(InfoRoads, MemoryIsFlatInThePicturesSize) {
  constexpr std::uint32_t SMALL = 500, LARGE = 5000;
  struct Kind {
    const char* name;
    bool alpha;
    double keep;
  };
  for (const Kind& kind : {Kind{"opaque", false, 1.0}, Kind{"alpha", true, 1.0}, Kind{"cut", false, 0.6}}) {
    long peaks[2] = {};
    for (const std::uint32_t side : {SMALL, LARGE}) {
      const fs::path file = dir / (std::string(kind.name) + std::to_string(side) + ".tif");
      write_tiff(file, side, kind.alpha, kind.keep);
      const cli::Limited described = info(file);
      ASSERT_EQ(described.code, 0) << kind.name << ": " << described.err;
      const Value v = ostrel::base::json::parse(described.out).value_or(Value());
      EXPECT_EQ(v["width"], side) << kind.name;
      const Value canvas = Value::array({0, 0, side, side});
      EXPECT_EQ(v["layers"][0]["bounds"], kind.alpha ? Value::array({3, 0, side - 6, side}) : canvas)
          << kind.name;
      EXPECT_EQ(v["warnings"].size(), kind.keep < 1.0 ? 1u : 0u) << described.out.substr(0, 200);
      peaks[side == LARGE] = described.peak_kib;
      fs::remove(file);
    }
    EXPECT_LT(peaks[1], peaks[0] + 24 * MB_KIB) << kind.name << ": " << peaks[0] << " KiB at " << SMALL
                                                << "², " << peaks[1] << " KiB at " << LARGE << "²";
    RecordProperty(std::string("tiff_") + kind.name + "_peak_kib", std::to_string(peaks[1]));
  }

  // A bundle's tiles are read a batch at a time, as many as the pool takes: the smaller bundle
  // fills a few batches too.
  constexpr std::uint32_t SMALL_BUNDLE = 2000, LARGE_BUNDLE = 6000;
  long peaks[2] = {};
  for (const std::uint32_t side : {SMALL_BUNDLE, LARGE_BUNDLE}) {
    const fs::path file = dir / ("four" + std::to_string(side) + ".ostrel");
    const std::string size =
        R"({"width":)" + std::to_string(side) + R"(,"height":)" + std::to_string(side) + "}";
    const cli::Limited made =
        cli::run_limited(4 * GiB,
                         {"run",
                          "--new",
                          size,
                          "--cmd",
                          "filter.noise.addNoise",
                          "--params",
                          R"({"amount":30})",
                          "--cmd",
                          "layer.new.layer",
                          "--cmd",
                          "paint.gradient",
                          "--params",
                          R"({"from":[0,0],"to":[)" + std::to_string(side) + "," + std::to_string(side) +
                              R"(],"colors":["#ff0000","#0000ff"]})",
                          "--cmd",
                          "layer.new.layer",
                          "--cmd",
                          "edit.fillForeground",
                          "--cmd",
                          "layer.new.layer",
                          "--out",
                          file.string()},
                         dir);
    ASSERT_EQ(made.code, 0) << made.err;
    const cli::Limited described = info(file);
    ASSERT_EQ(described.code, 0) << described.err;
    const Value v = ostrel::base::json::parse(described.out).value_or(Value());
    ASSERT_EQ(v["layers"].size(), 4u) << described.out.substr(0, 200);
    EXPECT_EQ(v["layers"][0]["bounds"], Value::array({0, 0, 0, 0}));
    EXPECT_EQ(v["layers"][3]["bounds"], Value::array({0, 0, side, side}));
    peaks[side == LARGE_BUNDLE] = described.peak_kib;
  }
  EXPECT_LT(peaks[1], peaks[0] + 24 * MB_KIB)
      << peaks[0] << " KiB at " << SMALL_BUNDLE << "², " << peaks[1] << " KiB at " << LARGE_BUNDLE << "²";
  RecordProperty("ostrel_peak_kib", std::to_string(peaks[1]));
}

// 7.9 million `{"a":{}}` under a layer's Photoshop blocks (71 MB of JSON): refused by info and by
// serve under a 2,048 MB preference in the words reading them all gives, in the memory the same
// millions take under a key no record reads, which are never built.
TEST_F(InfoRoads, KnownValuesNoRecordTakesAreRefusedAsTheyAreRead) {
  constexpr const char* BLOCKS = "ostrel_psd_blocks_7900k.ostrel";
  constexpr const char* OBJECTS = "ostrel_manifest_objects_serve_abort.ostrel";
  for (const char* file : {BLOCKS, OBJECTS}) fs::copy_file(fs::path(OSTREL_CLI_HOSTILE) / file, dir / file);
  const cli::Limited unknown = info(dir / OBJECTS);
  ASSERT_EQ(unknown.code, 0) << unknown.err;
  const cli::Limited known = info(dir / BLOCKS);
  EXPECT_EQ(known.code, 1);
  EXPECT_EQ(known.err, "error: manifest JSON: invalid type: map, expected a tuple of size 2\n");
  EXPECT_LT(known.peak_kib, unknown.peak_kib + 32 * MB_KIB)
      << known.peak_kib << " KiB against " << unknown.peak_kib;

  const auto serve = [&](const char* file) {
    const std::string requests =
        R"({"id":1,"method":"engine.execute","params":{"command":"prefs.set","params":{"path":"performance.memoryUsageMb","value":2048}}})"
        "\n"
        R"({"id":2,"method":"doc.open","params":{"path":")" +
        std::string(file) + "\"}}\n";
    return cli::run_limited(
        4 * GiB, {"serve", "--automation-read-root", dir.string(), "--automation-write-root", dir.string()},
        dir, requests);
  };
  const cli::Limited served_unknown = serve(OBJECTS);
  const cli::Limited served_known = serve(BLOCKS);
  EXPECT_NE(served_unknown.out.find(R"({"id":2,"ok":true)"), std::string::npos) << served_unknown.out;
  EXPECT_NE(served_known.out.find("manifest JSON: invalid type: map, expected a tuple of size 2"),
            std::string::npos)
      << served_known.out;
  EXPECT_LT(served_known.peak_kib, served_unknown.peak_kib + 32 * MB_KIB)
      << served_known.peak_kib << " KiB against " << served_unknown.peak_kib;
}

}  // namespace

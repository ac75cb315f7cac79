// convert decodes a Photoshop file's layers a band at a time as the export reads them: the file it
// makes is the one opening the file whole and saving it makes, and a layer row that does not decode
// or a target that reads the document whole sends it back to the whole read, which keeps what
// decodes and says what was lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ostrel/automation/files.hpp"
#include "ostrel/io/psd_bands.hpp"
#include "temp_folder.hpp"

namespace ostrel::automation {
namespace {

namespace fs = std::filesystem;

std::string be16(unsigned v) { return {char(v >> 8), char(v)}; }
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

struct LayerSpec {
  std::int32_t top, left, bottom, right;
  std::uint8_t opacity;
  int seed;
};

// One PackBits row of `width` samples: runs of a value that changes every 50 pixels.
std::string packbits_row(std::uint32_t width, std::uint32_t y, int seed, int channel) {
  std::string out;
  for (std::uint32_t x = 0; x < width;) {
    const std::uint32_t run = std::min<std::uint32_t>({width - x, 50 - x % 50, 128});
    out += static_cast<char>(257 - run);
    out += static_cast<char>((x / 50 * 37 + y / 7 * 11 + static_cast<std::uint32_t>(seed * 53 + channel * 91)) & 255);
    x += run;
  }
  return out;
}

// An 8-bit RGB PSD of w × h with the layers bottom first, each with PackBits RGB and alpha
// channels; the row `damaged` of the first layer's red channel runs past the layer's width.
std::string layered_psd(std::uint32_t w, std::uint32_t h, const std::vector<LayerSpec>& layers, int damaged = -1) {
  std::string records, data;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const LayerSpec& l = layers[i];
    const auto lw = static_cast<std::uint32_t>(l.right - l.left), lh = static_cast<std::uint32_t>(l.bottom - l.top);
    std::string rec = be32(static_cast<std::uint32_t>(l.top)) + be32(static_cast<std::uint32_t>(l.left)) +
                      be32(static_cast<std::uint32_t>(l.bottom)) + be32(static_cast<std::uint32_t>(l.right)) + be16(4);
    std::string channels;
    for (const int id : {-1, 0, 1, 2}) {
      std::string counts, rows;
      for (std::uint32_t y = 0; y < lh; ++y) {
        std::string row = packbits_row(lw, y, l.seed, id);
        if (id == 0 && i == 0 && static_cast<int>(y) == damaged) row = std::string("\x81\x10\x81\x10\x81\x10", 6) + row;
        counts += be16(static_cast<unsigned>(row.size()));
        rows += row;
      }
      const std::string body = be16(1) + counts + rows;
      rec += be16(static_cast<unsigned>(id) & 0xFFFF) + be32(static_cast<std::uint32_t>(body.size()));
      channels += body;
    }
    const std::string name = "\x07Layer " + std::to_string(i);
    std::string padded = name + std::string((4 - name.size() % 4) % 4, '\0');
    const std::string extra = be32(0) + be32(0) + padded;
    rec += "8BIMnorm" + std::string{static_cast<char>(l.opacity), '\0', '\x08', '\0'} +
           be32(static_cast<std::uint32_t>(extra.size())) + extra;
    records += rec;
    data += channels;
  }
  std::string info = be16(static_cast<unsigned>(layers.size())) + records + data;
  if (info.size() % 2) info += '\0';
  const std::string masks = be32(static_cast<std::uint32_t>(info.size() + 8)) +
                            be32(static_cast<std::uint32_t>(info.size())) + info + be32(0);
  return "8BPS" + be16(1) + std::string(6, '\0') + be16(3) + be32(h) + be32(w) + be16(8) + be16(3) + be32(0) +
         be32(0) + masks + be16(0);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ConvertPsdBands, MakesTheFileOfTheWholeReadAndFallsBackToItForARowThatDoesNotDecode) {
  testing::TempFolder dir;
  const std::vector<LayerSpec> layers = {
      {0, 0, 900, 700, 255, 1}, {-40, 130, 610, 480, 128, 2}, {500, 600, 1000, 800, 200, 3}};
  // The bottom layer reaching 300 rows above the canvas and 400 below it, past its last tile row.
  std::vector<LayerSpec> tall = layers;
  tall.front() = {-300, 0, 1300, 700, 255, 1};
  struct Case {
    const char* name;
    std::string psd;
    bool lost;    // whether the whole read drops a channel
    bool banded;  // whether the bands take the file: damage they read is found only as they decode it
  };
  const Case cases[] = {{"clean.psd", layered_psd(700, 900, layers), false, true},
                        {"damaged.psd", layered_psd(700, 900, layers, 300), true, true},
                        {"tall.psd", layered_psd(700, 900, tall), false, true},
                        {"damaged_above.psd", layered_psd(700, 900, tall, 100), true, false},
                        {"damaged_below.psd", layered_psd(700, 900, tall, 1500), true, false}};
  for (const Case& c : cases) {
    dir.put(c.name, c.psd);
    EXPECT_EQ(static_cast<bool>(io::PsdBands::open(
                  c.name, std::span(reinterpret_cast<const std::uint8_t*>(c.psd.data()), c.psd.size()), {})),
              c.banded)
        << c.name;
    // A layered target reads the document whole, and so the file is read whole.
    for (const char* output : {"out.png", "out.tif", "out.psd"}) {
      SCOPED_TRACE(std::string(c.name) + " to " + output);
      const std::string in = (dir.path() / c.name).string();
      const fs::path banded = dir.path() / ("banded-" + std::string(output)),
                     whole = dir.path() / ("whole-" + std::string(output));
      auto converted = files::convert(in, banded.string(), std::nullopt, ExportOptions{}, std::uint64_t{1} << 32);
      ASSERT_TRUE(converted) << converted.error().message();
      ASSERT_TRUE(converted->saved) << converted->saved.error().message();
      auto opened = files::open(in);
      ASSERT_TRUE(opened) << opened.error().message();
      auto saved = files::save(opened->document, whole.string(), std::nullopt, ExportOptions{}, nullptr);
      ASSERT_TRUE(saved) << saved.error().message();
      EXPECT_EQ(converted->open_warnings, opened->warnings);
      EXPECT_EQ(*converted->saved, *saved);
      EXPECT_TRUE(read_file(banded) == read_file(whole));
      const bool lost = std::ranges::any_of(opened->warnings, [](const std::string& w) {
        return w.find("channel 0 could not be decoded") != std::string::npos;
      });
      EXPECT_EQ(lost, c.lost);
      // Nothing is left beside the file made.
      std::size_t files = 0;
      for (const auto& e : fs::directory_iterator(dir.path())) files += e.path().filename().string().starts_with(".");
      EXPECT_EQ(files, 0u);
    }
  }
}

}  // namespace
}  // namespace ostrel::automation

/*
 * Checks listing and importing the parts and channel groups of an EXR, using sample files and a
 * file assembled in memory. The listing test shows which names a file offers. The import tests
 * pass such names in a Selection and look at the resulting document's layers, mode, depth, profile
 * and warnings, or at the exact text of the refusal. The precomposite test builds its input with
 * one_pixel_exr, so the expected pixel can be worked out by hand from the stored floats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/codecs/exr.hpp"
#include "ostrel/io/exr_parts.hpp"

namespace ostrel::io {
namespace {

std::vector<std::uint8_t> sample(const std::string& name) {
  return sample_files::read_sample("exr/" + name);
}

TEST(ExrParts, EntriesListPartsGroupsAndTheirChannels) {
  auto list = exr_parts::entries(sample("channel_layers.exr"));
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> names;
  for (const auto& e : *list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"part 0", "diffuse", "specular"}));
  EXPECT_EQ((*list)[0].channels, 10u);
  EXPECT_EQ((*list)[1].kind, exr_parts::Entry::Kind::Group);
  EXPECT_EQ((*list)[1].channels, 3u);
  // A group entry reports width 0, so a caller can't take an image size from it.
  EXPECT_EQ((*list)[1].width, 0u);
}

TEST(ExrParts, ImportMakesOneLayerPerChoiceBottomFirst) {
  // "part 0" is chosen twice but gives one layer, so three layers come out rather than four. Parts
  // lie below groups, and the groups follow the selection's order: specular comes first here
  // although the file lists diffuse first.
  exr_parts::Selection s;
  s.parts = {"part 0", "part 0"};
  s.groups = {"specular", "diffuse"};
  auto result = exr_parts::import("doc", sample("channel_layers.exr"), s);
  ASSERT_TRUE(result) << result.error().message();
  const doc::Document& d = result->document;
  ASSERT_EQ(d.layers.size(), 3u);
  EXPECT_EQ(d.layers[0].name, "part 0");
  EXPECT_EQ(d.layers[1].name, "specular");
  EXPECT_EQ(d.layers[2].name, "diffuse");
  EXPECT_EQ(d.mode, color::ColorMode::Rgb);
  EXPECT_EQ(d.depth, color::SampleType::F32);
  EXPECT_EQ(d.size.width, 4);
  EXPECT_EQ(result->warnings, (std::vector<std::string>{"16-bit float samples are stored as 32-bit float"}));
  // The layers are scene-linear: the document carries the built-in linear sRGB profile.
  ASSERT_TRUE(d.icc_profile);
  EXPECT_EQ(cms::Profile::parse(*d.icc_profile)->description, "Linear sRGB (Zelvora Ostrel)");
}

TEST(ExrParts, RefusalsNameWhatIsMissing) {
  const auto bytes = sample("channel_layers.exr");
  struct Case {
    exr_parts::Selection selection;
    std::string message;
  };
  // The selections are filled by position, so reordering Selection's members would change these
  // cases. "spec" is refused although the file has "specular": a group must be named in full, not
  // by a prefix.
  const Case cases[] = {
      {{{}, {}, "both", false}, "unsupported: no parts or groups selected"},
      {{{"beauty"}, {}, "both", false}, "unsupported: no flat part named beauty"},
      {{{}, {"spec"}, "both", false}, "unsupported: no channel group named spec"},
      {{{}, {}, "both", true}, "unsupported: the AOV set is incomplete for a beauty precomp; missing: directdiffuse, "
                               "indirectdiffuse, directspecular, indirectspecular, emission"},
  };
  for (const Case& c : cases) {
    auto r = exr_parts::import("doc", bytes, c.selection);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  auto deep = exr_parts::entries(sample("deep_tiny.exr"));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "unsupported: this EXR holds only deep parts; it opens through the deep decoder");
  // Case, underscores and hyphens are removed, so differently spelt AOV names compare equal; the
  // refusal above lists its missing names in this form.
  EXPECT_EQ(exr_parts::normalize("Direct_Diffuse"), "directdiffuse");
  EXPECT_EQ(exr_parts::normalize("indirect-specular"), "indirectspecular");
}

// A one-pixel, one-part OpenEXR file of float channels, uncompressed, laid out by hand: the
// channels (name, value) sorted by name as the format asks.
std::vector<std::uint8_t> one_pixel_exr(std::vector<std::pair<std::string, float>> channels) {
  // The channel list and the pixel data below both walk this sorted vector, so their orders agree.
  // For one AOV the R, G, B, A added by the test become A, B, G, R.
  std::sort(channels.begin(), channels.end());
  // The magic number, then version 2 with no flag bits set: a single-part file of scan lines.
  std::vector<std::uint8_t> out = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
  // Little-endian whatever the host's byte order: 1 is written as 01 00 00 00. The target is a
  // parameter because the channel list is built apart from the file.
  const auto u32 = [](std::vector<std::uint8_t>& to, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) to.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // A header attribute is its name and type, both ended by a zero byte, then the value's byte
  // count and the value.
  const auto attribute = [&](std::string_view name, std::string_view type, const std::vector<std::uint8_t>& value) {
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), type.begin(), type.end());
    out.push_back(0);
    u32(out, static_cast<std::uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  };
  std::vector<std::uint8_t> list;
  for (const auto& [name, value] : channels) {
    list.insert(list.end(), name.begin(), name.end());
    list.push_back(0);
    u32(list, 2);  // FLOAT
    u32(list, 0);  // pLinear and reserved
    // Horizontal and vertical sampling of 1: the channel has a sample at each pixel.
    u32(list, 1);
    u32(list, 1);
  }
  // An empty name ends the channel list.
  list.push_back(0);
  // Window corners are inclusive, so a box from (0, 0) to (0, 0) is one pixel, not none. The other
  // four bytes are 1.0f in little-endian order.
  const std::vector<std::uint8_t> box(16, 0), one = {0, 0, 0x80, 0x3F};
  attribute("channels", "chlist", list);
  attribute("compression", "compression", {0});
  attribute("dataWindow", "box2i", box);
  attribute("displayWindow", "box2i", box);
  attribute("lineOrder", "lineOrder", {0});
  attribute("pixelAspectRatio", "float", one);
  attribute("screenWindowCenter", "v2f", std::vector<std::uint8_t>(8, 0));
  attribute("screenWindowWidth", "float", one);
  // An empty attribute name ends the header.
  out.push_back(0);
  // The offset table has one entry of 8 bytes, as there is one scan line. The chunk starts right
  // after that entry, so its position is taken before the entry is written.
  const std::uint64_t chunk = out.size() + 8;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(chunk >> (8 * i)));
  u32(out, 0);  // y
  // The byte count of the row: 20 channels of one float make 80.
  u32(out, static_cast<std::uint32_t>(4 * channels.size()));
  for (const auto& [name, value] : channels) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    u32(out, bits);
  }
  return out;
}

// The beauty precomposite adds the AOVs as the file holds them, premultiplied, light where nothing
// is covered (emission) included, and divides the sum by the largest coverage once.
TEST(ExrParts, ThePrecompositeAddsTheStoredLight) {
  std::vector<std::pair<std::string, float>> channels;
  const auto aov = [&](const std::string& name, float r, float g, float b, float a) {
    for (auto [c, v] : {std::pair{"R", r}, std::pair{"G", g}, std::pair{"B", b}, std::pair{"A", a}})
      channels.emplace_back(name + "." + c, v);
  };
  aov("directdiffuse", 0.2f, 0.2f, 0.2f, 0.5f);
  aov("indirectdiffuse", 0.05f, 0.0f, 0.0f, 0.25f);
  aov("directspecular", 0.0f, 0.1f, 0.0f, 0.25f);
  // An AOV without light still has to be there, since a precomposite with one of the five missing
  // is refused.
  aov("indirectspecular", 0.0f, 0.0f, 0.0f, 0.0f);
  aov("emission", 0.25f, 0.0f, 0.0f, 0.0f);
  exr_parts::Selection s;
  s.precomp = true;
  auto result = exr_parts::import("doc", one_pixel_exr(channels), s);
  ASSERT_TRUE(result) << result.error().message();
  const doc::Document& d = result->document;
  ASSERT_EQ(d.layers.size(), 1u);
  EXPECT_EQ(d.layers[0].name, "beauty (precomp)");
  std::vector<float> px(4);
  d.layers[0].content.raster()->read_pixel(0, 0, px);
  // Red is 0.5 / 0.5 = 1, green 0.3 / 0.5 = 0.6 and blue 0.2 / 0.5 = 0.4. Dividing by each AOV's
  // own alpha before adding would give other sums, and emission, with alpha 0, could not be
  // divided at all.
  EXPECT_NEAR(px[0], (0.2f + 0.05f + 0.25f) / 0.5f, 1e-6);
  EXPECT_NEAR(px[1], (0.2f + 0.1f) / 0.5f, 1e-6);
  EXPECT_NEAR(px[2], 0.2f / 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(px[3], 0.5f);
}

}  // namespace
}  // namespace ostrel::io

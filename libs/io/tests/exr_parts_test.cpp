#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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
  EXPECT_EQ((*list)[1].width, 0u);
}

TEST(ExrParts, ImportMakesOneLayerPerChoiceBottomFirst) {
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
  EXPECT_EQ(exr_parts::normalize("Direct_Diffuse"), "directdiffuse");
  EXPECT_EQ(exr_parts::normalize("indirect-specular"), "indirectspecular");
}

}  // namespace
}  // namespace ostrel::io

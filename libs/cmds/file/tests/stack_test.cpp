#include <gtest/gtest.h>

#include <filesystem>

#include "file_test_support.hpp"
#include "ostrel/compose/render.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;
using test::parse;

class Stack : public test::Scratch {
 protected:
  // Two files of one wide canvas of one colour, as Canvas Size grows a background.
  std::pair<std::string, std::string> wide_pair(std::uint32_t width, std::uint32_t height) {
    const doc::Document wide =
        doc::Document::with_background("Wide", width, height, color::ColorMode::Rgb, color::SampleType::U8,
                                       color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1});
    const std::string a = at("a.ostrel"), b = at("b.ostrel");
    EXPECT_TRUE(cmds::file_cmds::save_doc(wide, a, cmds::file_cmds::SaveOpts{}));
    EXPECT_TRUE(cmds::file_cmds::save_doc(wide, b, cmds::file_cmds::SaveOpts{}));
    return {a, b};
  }
};

// Grey detail seen from (dx, dy): two files that are shifted views of one scene.
std::string scene_file(const std::string& path, std::int32_t dx, std::int32_t dy) {
  constexpr std::int32_t W = 160, H = 120;
  doc::Document d("Scene", W, H, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Layer 1", test::RGBA8);
  std::vector<float> px(static_cast<std::size_t>(W) * H * 4);
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      const std::int64_t sx = x + dx, sy = y + dy;
      std::uint64_t v = static_cast<std::uint64_t>(sx / 3 + 1000) * 0x9E3779B97F4A7C15ull ^
                        static_cast<std::uint64_t>(sy / 3 + 1000) * 0xC2B2AE3D27D4EB4Full;
      v ^= v >> 29;
      const float g = static_cast<float>((v * 0xBF58476D1CE4E5B9ull) >> 40) / static_cast<float>(1u << 24);
      float* p = px.data() + (static_cast<std::size_t>(y) * W + x) * 4;
      p[0] = p[1] = p[2] = g;
      p[3] = 1;
    }
  }
  layer.content.raster()->write_region({0, 0, W, H}, px);
  d.layers.push_back(std::move(layer));
  auto saved = cmds::file_cmds::save_doc(d, path, cmds::file_cmds::SaveOpts{});
  EXPECT_TRUE(saved) << error_of(saved);
  return path;
}

TEST_F(Stack, AlignedStackBringsTheLayersIntoRegister) {
  Session s;
  const std::string a = scene_file(at("a.png"), 0, 0), b = scene_file(at("b.png"), 9, 6);
  const auto r = s.execute("file.scripts.loadFilesIntoStack", Value{{"paths", {a, b}}, {"align", true}});
  ASSERT_TRUE(r) << error_of(r);
  const doc::Document& d = s.active_doc()->document();
  ASSERT_EQ(d.layers.size(), 2u);
  const geom::Rect inner{12, 9, 150, 110};
  EXPECT_EQ(d.layers[0].content.raster()->read_region(inner), d.layers[1].content.raster()->read_region(inner));
}

TEST_F(Stack, EachLayerHoldsItsFileAsComposited) {
  // A plain opaque photo becomes its layer as it is; a file with see-through pixels (colour kept
  // under alpha 0) or several layers is composited. Either way the layer is the file's composite.
  const std::string opaque = scene_file(at("opaque.png"), 0, 0);
  constexpr std::int32_t W = 160, H = 120;
  doc::Document clear("Clear", W, H, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer see_through = doc::Layer::raster("Layer 1", test::RGBA8);
  see_through.content.raster()->fill_rect({0, 0, W, H}, std::vector<float>{0.2f, 0.6f, 0.9f, 1});
  see_through.content.raster()->fill_rect({10, 10, 60, 50}, std::vector<float>{0.8f, 0.1f, 0.3f, 0});
  see_through.content.raster()->fill_rect({70, 20, 90, 100}, std::vector<float>{0.4f, 0.4f, 0.1f, 0.5f});
  clear.layers.push_back(see_through);
  const std::string clear_path = at("clear.png");
  ASSERT_TRUE(cmds::file_cmds::save_doc(clear, clear_path, cmds::file_cmds::SaveOpts{}));
  doc::Document layered = clear;
  layered.layers.front().content.raster()->fill_rect({10, 10, 60, 50}, std::vector<float>{0.8f, 0.1f, 0.3f, 1});
  doc::Layer top = doc::Layer::raster("Layer 2", test::RGBA8);
  top.content.raster()->fill_rect({30, 30, 120, 90}, std::vector<float>{1, 1, 0, 1});
  top.opacity = 0.5f;
  layered.layers.push_back(std::move(top));
  const std::string layered_path = at("layered.ostrel");
  ASSERT_TRUE(cmds::file_cmds::save_doc(layered, layered_path, cmds::file_cmds::SaveOpts{}));
  doc::Document hidden = clear;
  hidden.layers.front().content.raster()->fill_rect({0, 0, W, H}, std::vector<float>{0.2f, 0.6f, 0.9f, 1});
  hidden.layers.front().opacity = 0.25f;
  const std::string hidden_path = at("faint.ostrel");
  ASSERT_TRUE(cmds::file_cmds::save_doc(hidden, hidden_path, cmds::file_cmds::SaveOpts{}));

  const std::vector<std::string> paths{opaque, clear_path, layered_path, hidden_path};
  Session s;
  const auto r = s.execute("file.scripts.loadFilesIntoStack", Value{{"paths", paths}});
  ASSERT_TRUE(r) << error_of(r);
  const doc::Document& d = s.active_doc()->document();
  ASSERT_EQ(d.layers.size(), paths.size());
  const geom::Rect canvas{0, 0, W, H};
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const doc::Document one = test::opened(paths[k]);
    const auto composite = compose::composite_to_surface(one, canvas, test::RGBA8, std::nullopt);
    ASSERT_TRUE(composite);
    EXPECT_EQ(d.layers[k].content.raster()->read_region(canvas), composite->read_region(canvas)) << paths[k];
  }
}

TEST_F(Stack, OneLayerPerFileOnTheWidestCanvas) {
  Session s;
  const std::string a = image("a.png", 100, 50, 1, 0, 0, color::ColorMode::Grayscale);
  const std::string b = image("b.png", 80, 120);
  const std::string c = image("c.png", 10, 10);
  // A path list that holds something else than paths is refused whole, not read without it.
  EXPECT_EQ(error_of(s.execute("file.scripts.loadFilesIntoStack", Value{{"paths", {a, 1, b, c}}})),
            "invalid parameters for `file.scripts.loadFilesIntoStack`: `paths[1]` must be a string, not 1");
  auto r = s.execute("file.scripts.loadFilesIntoStack", Value{{"paths", {a, b, c}}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"document":0,"layers":3})"));
  const doc::Document& d = s.active_doc()->document();
  EXPECT_EQ(d.size.width, 100u);
  EXPECT_EQ(d.size.height, 120u);
  EXPECT_EQ(d.mode, color::ColorMode::Grayscale);
  EXPECT_EQ(std::string(d.name), "a");
  ASSERT_EQ(d.layers.size(), 3u);
  EXPECT_EQ(std::string(d.layers[2].name), "c.png");
  EXPECT_EQ(d.layers[1].content.raster()->content_bounds(), (geom::Rect{0, 0, 80, 120}));
  EXPECT_EQ(test::steps(s), 1u);
  r = s.execute("file.scripts.loadFilesIntoStack", Value{{"input", {a, b}}, {"createSmartObject", true}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["layers"], 2);
  ASSERT_EQ(s.active_doc()->document().layers.size(), 1u);
  EXPECT_TRUE(s.active_doc()->document().layers[0].content.smart());
  EXPECT_EQ(std::string(s.active_doc()->document().layers[0].name), "a");
  EXPECT_EQ(test::steps(s), 1u);
  // An alignment that fails is reported once the stack is open.
  const std::size_t before = s.docs.size();
  EXPECT_FALSE(s.execute("file.scripts.loadFilesIntoStack", Value{{"paths", {a, b}}, {"align", true}}));
  EXPECT_EQ(s.docs.size(), before + 1);
  EXPECT_EQ(s.active_doc()->document().layers.size(), 2u);
  std::filesystem::create_directories(dir / "empty");
  EXPECT_EQ(error_of(s.execute("file.scripts.loadFilesIntoStack", Value{{"paths", at("empty")}})),
            "invalid parameters for `file.scripts.loadFilesIntoStack`: no files to load");
  EXPECT_EQ(error_of(s.execute("file.scripts.loadFilesIntoStack", Value::object())),
            "invalid parameters for `file.scripts.loadFilesIntoStack`: missing \"paths\"");
  EXPECT_EQ(s.docs.size(), 3u);
}

// The stack made into one smart object is weighed against the memory preference, as every command
// is, and what the open documents leave of it; not against what the machine would allow.
TEST_F(Stack, TheSmartObjectIsWeighedAgainstTheMemoryPreference) {
  // Little to read, a great deal to convert.
  const auto [a, b] = wide_pair(12000, 8000);
  Session s;
  s.prefs.prefs.performance.memory_usage_mb = 256;
  const std::string refused =
      error_of(s.execute("file.scripts.loadFilesIntoStack", Value{{"paths", {a, b}}, {"createSmartObject", true}}));
  EXPECT_TRUE(refused.starts_with("not enough memory for Convert to Smart Object: it needs ")) << refused;
  const auto leaves = refused.find("the memory budget leaves ");
  ASSERT_NE(leaves, std::string::npos) << refused;
  EXPECT_LT(std::stoul(refused.substr(leaves + 25)), 256u) << refused;
  EXPECT_TRUE(s.docs.empty());
  // The layers alone fit.
  ASSERT_TRUE(s.execute("file.scripts.loadFilesIntoStack", Value{{"paths", {a, b}}}));
}

// The alignment is weighed before it makes its planes and its warps, as a command's buffers are,
// against what the user's preference leaves: two frames of one colour are cheap to load, not to
// align. The stack opens with its layers as they were loaded, and the refusal names the alignment.
TEST_F(Stack, TheAlignmentIsWeighedAgainstTheMemoryPreference) {
  const auto [a, b] = wide_pair(1500, 1000);
  Session loaded;
  ASSERT_TRUE(loaded.execute("file.scripts.loadFilesIntoStack", Value{{"paths", {a, b}}}));
  Session s;
  s.prefs.prefs.performance.memory_usage_mb = 8;
  const std::string refused =
      error_of(s.execute("file.scripts.loadFilesIntoStack", Value{{"paths", {a, b}}, {"align", true}}));
  EXPECT_TRUE(refused.starts_with("not enough memory for Auto-Align Layers: it needs ")) << refused;
  EXPECT_TRUE(refused.ends_with("; the document was not changed")) << refused;
  ASSERT_EQ(s.docs.size(), 1u);
  const doc::Document& d = s.active_doc()->document();
  ASSERT_EQ(d.layers.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k)
    EXPECT_TRUE(*d.layers[k].content.raster() == *loaded.active_doc()->document().layers[k].content.raster())
        << k;
  // Room for them, the same frames align.
  s.prefs.prefs.performance.memory_usage_mb = 256;
  const auto r = s.execute("file.scripts.loadFilesIntoStack", Value{{"paths", {a, b}}, {"align", true}});
  ASSERT_TRUE(r) << error_of(r);
}

}  // namespace
}  // namespace ostrel::engine

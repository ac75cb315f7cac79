// Filter commands through the session: results, history steps, targets, locks, the smart-filter
// road, Displace maps, the last filter, Relight's checks and the Filter Gallery's stack.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "params.hpp"
#include "pipeline.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::filters {
namespace {

using base::json::Value;
using engine::Session;
namespace test = engine::test;

constexpr geom::Rect CANVAS{0, 0, 64, 64};
const color::PixelFormat SELECTION{color::ColorMode::Grayscale, color::SampleType::U8, false};

// A layer with a hard edge, so that blurs change pixels near it.
doc::Layer striped(std::string name) {
  doc::Layer layer = test::painted_layer(std::move(name), {0, 0, 32, 64});
  const float blue[4] = {0, 0, 1, 0.5f};
  layer.content.raster()->fill_rect({32, 0, 64, 32}, blue);
  return layer;
}

class Filters : public ::testing::Test {
 protected:
  void open(doc::Document d) { session.add_document(std::move(d), std::nullopt); }
  void open_striped() {
    doc::Document d = test::document_with({});
    d.layers.push_back(striped("Layer 1"));
    open(std::move(d));
  }
  const doc::Document& document() const { return session.active_doc()->document(); }
  const doc::Layer& layer(std::string_view name) const { return *document().layer(test::id_of(document(), name)); }
  std::vector<float> pixels(std::string_view name) const { return layer(name).surface()->read_region(CANVAS); }
  std::string label() const { return session.active_doc()->history.current_label(); }
  std::size_t steps() const { return session.active_doc()->history.undo_entries().size(); }
  engine::EngineResult<Value> run(std::string_view id, const char* params = "null") {
    return session.execute(id, Value::parse(params));
  }
  std::string error(std::string_view id, const char* params = "null") {
    auto r = run(id, params);
    return r ? "(succeeded)" : r.error().message();
  }

  Session session;
};

// The same filter straight through the framework, for comparing with what the command wrote.
std::vector<float> bare(const doc::Layer& layer, const algo::FilterParams& filter, const raster::Surface* selection) {
  const raster::Surface& s = *layer.surface();
  const std::optional<geom::Rect> clip = selection ? std::optional(selection->content_bounds()) : std::nullopt;
  const geom::Rect area = selection ? selection->content_bounds() : CANVAS;
  const geom::Rect rewrite = algo::output_area(filter, s.content_bounds(), area, clip);
  auto out = algo::apply_in(s, filter, rewrite, area, selection, CANVAS.union_with(rewrite));
  return out->read_region(CANVAS);
}

TEST_F(Filters, GaussianBlurRecordsOneNamedStepThroughTheSelection) {
  doc::Document d = test::document_with({});
  d.layers.push_back(striped("Layer 1"));
  raster::Surface selection(SELECTION);
  const float one = 1;
  selection.fill_rect({16, 16, 48, 48}, std::span(&one, 1));
  d.selection = selection;
  open(std::move(d));
  const doc::Layer before = layer("Layer 1");
  const auto expected = bare(before, *params_for("filter.blur.gaussianBlur", Value::parse(R"({"radius":3})")), &selection);

  auto result = run("filter.blur.gaussianBlur", R"({"radius":3})");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ((*result)["layer"], before.id.value);
  EXPECT_EQ((*result)["filter"]["filter"], "gaussianBlur");
  EXPECT_EQ((*result)["filter"]["radius"], 3.0);
  EXPECT_EQ(label(), "Gaussian Blur");
  EXPECT_EQ(steps(), 1u);
  const auto after = pixels("Layer 1");
  EXPECT_EQ(after, expected);
  // Outside the selection nothing moved; inside, the edge at x = 32 was blurred.
  const auto old = before.surface()->read_region(CANVAS);
  auto at = [](const std::vector<float>& v, int x, int y, int k) { return v[(std::size_t(y) * 64 + x) * 4 + k]; };
  EXPECT_EQ(at(after, 31, 5, 0), at(old, 31, 5, 0));
  EXPECT_NE(at(after, 31, 20, 0), at(old, 31, 20, 0));
}

TEST_F(Filters, LabelsAndResultsOfPresetsAndGallery) {
  open_striped();
  struct Case {
    const char* id;
    const char* params;
    const char* label;
  };
  const Case cases[] = {
      {"filter.blur.blur", "null", "Blur"},
      {"filter.sharpen.sharpenMore", "{}", "Sharpen More"},
      {"filter.noise.dustAndScratches", R"({"radius":2})", "Dust & Scratches"},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    auto r = run(c.id, c.params);
    ASSERT_TRUE(r) << c.id << ": " << r.error().message();
    EXPECT_EQ(label(), c.label) << c.id;
    EXPECT_EQ(steps(), ++n) << c.id;
  }
}

TEST_F(Filters, RefusalsChangeNothing) {
  open_striped();
  struct Case {
    const char* id;
    const char* params;
    const char* message;
  };
  const Case cases[] = {
      {"filter.blur.gaussianBlur", R"({"radius":0})",
       "invalid parameters for `filter.blur.gaussianBlur`: `radius` must be a number in 0.1..1000"},
      {"filter.distort.displace", "{}", "Displace needs a displacement map: pass `mapPath` or `mapDocument`"},
      {"filter.distort.displace", R"({"mapDocument":"Nope"})", "displacement map document not found"},
      {"filter.distort.displace", R"({"mapDocument":7})", "displacement map document not found"},
      {"filter.filterGallery", R"({"list":false})",
       "filter.filterGallery needs `effects`: [{\"filter\": \"<key>\", \"params\": {...}}] (pass {\"list\": true} for the catalogue)"},
      {"filter.filterGallery", R"({"effects":[{"filter":"cutout","visible":false}]})",
       "filter.filterGallery needs `effects`: [{\"filter\": \"<key>\", \"params\": {...}}] (pass {\"list\": true} for the catalogue)"},
      {"filter.render.relight", R"({"softness":0})", "invalid parameters for `filter.render.relight`: \"softness\" must be in 1..100"},
      {"filter.render.relight", R"({"angle":"x"})", "invalid parameters for `filter.render.relight`: \"angle\" must be a number"},
      {"filter.render.relight", R"({"elevation":1e39})", "invalid parameters for `filter.render.relight`: \"elevation\" must be finite"},
      {"filter.render.relight", "null", "invalid parameters for `filter.render.relight`: params must be a JSON object"},
      {"filter.lastFilter", "null", "command `filter.lastFilter` is not available right now: no filter applied yet"},
  };
  const auto before = pixels("Layer 1");
  for (const Case& c : cases) {
    EXPECT_EQ(error(c.id, c.params), c.message) << c.id << " " << c.params;
    EXPECT_EQ(steps(), 0u) << c.id;
  }
  EXPECT_TRUE(error("filter.blur.gaussianBlur", R"({"layer":999999})").starts_with("no such layer 999999;"));
  EXPECT_EQ(steps(), 0u);
  EXPECT_EQ(pixels("Layer 1"), before);
}

TEST_F(Filters, LocksAndTheBackground) {
  // A Background without alpha, as an opaque image file opens.
  doc::Document d = test::document_with({});
  doc::Layer white = doc::Layer::raster("Background", {color::ColorMode::Rgb, color::SampleType::U8, false});
  const float paper[3] = {1, 1, 1};
  white.content.raster()->fill_rect(CANVAS, paper);
  white.locks.transparency = white.locks.position = true;
  d.layers.push_back(std::move(white));
  d.layers.push_back(striped("Locked"));
  d.layers.push_back(striped("Clear"));
  d.layers[1].locks.pixels = true;
  d.layers[2].locks.transparency = true;
  open(std::move(d));
  const doc::LayerId background = document().layers[0].id;
  const doc::LayerId locked = test::id_of(document(), "Locked");
  const doc::LayerId clear = test::id_of(document(), "Clear");
  auto with_layer = [](doc::LayerId id, const char* extra = "") {
    return std::string(R"({"layer":)") + std::to_string(id.value) + extra + "}";
  };
  EXPECT_EQ(error("filter.blur.gaussianBlur", with_layer(locked).c_str()),
            "Could not complete your request because the layer \"Locked\" is locked");
  EXPECT_EQ(error("filter.other.colorToAlpha", with_layer(clear).c_str()),
            "Could not complete your request because the transparency of layer \"Clear\" is locked");
  EXPECT_EQ(steps(), 0u);

  // Locked transparency: the blur spreads colour, never alpha.
  const auto before = pixels("Clear");
  ASSERT_TRUE(run("filter.blur.gaussianBlur", with_layer(clear, R"(,"radius":4)").c_str()));
  const auto after = pixels("Clear");
  bool colour_moved = false;
  for (std::size_t i = 0; i < after.size(); i += 4) {
    ASSERT_EQ(after[i + 3], before[i + 3]) << i / 4;
    colour_moved = colour_moved || after[i] != before[i];
  }
  EXPECT_TRUE(colour_moved);

  // Color to Alpha on the Background reaches the filter on an unlocked "Layer 0" with alpha; the
  // filter itself is not in this build, and its failure leaves the Background as it was.
  EXPECT_EQ(error("filter.other.colorToAlpha", with_layer(background).c_str()),
            "Color to Alpha is not available in this build");
  EXPECT_EQ(document().layer(background)->name, "Background");
  doc::Layer bg = *document().layer(background);
  ASSERT_FALSE(bg.surface()->format().alpha);
  free_background(bg);
  EXPECT_EQ(bg.name, "Layer 0");
  EXPECT_FALSE(bg.locks.transparency);
  EXPECT_FALSE(bg.locks.position);
  ASSERT_TRUE(bg.surface()->format().alpha);
  float px[4];
  bg.surface()->read_pixel(10, 10, px);
  EXPECT_EQ(px[3], 1.0f);
  EXPECT_EQ(px[0], 1.0f);
}

TEST_F(Filters, SmartObjectsGetASmartFilterThatMatchesTheDestructiveOne) {
  doc::Document d = test::document_with({});
  const doc::Layer pixels_layer = striped("Pixels");
  doc::SmartObject smart;
  smart.cache = *pixels_layer.surface();
  d.layers.push_back(pixels_layer);
  d.layers.push_back(doc::Layer("Smart", doc::LayerContent(std::move(smart))));
  open(std::move(d));
  const doc::LayerId smart_id = test::id_of(document(), "Smart");
  const doc::LayerId plain_id = test::id_of(document(), "Pixels");
  auto params = [](doc::LayerId id, const char* extra) {
    return R"({"radius":4,"seed":9,"layer":)" + std::to_string(id.value) + extra + "}";
  };
  auto r = run("filter.blur.lensBlur", params(smart_id, R"(,"__kind":"x")").c_str());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["layer"], smart_id.value);
  ASSERT_TRUE(run("filter.blur.lensBlur", params(plain_id, "").c_str()));
  const doc::SmartObject& s = *layer("Smart").content.smart();
  ASSERT_EQ(s.smart_filters.size(), 1u);
  EXPECT_EQ(s.smart_filters[0].command, "filter.blur.lensBlur");
  const Value& stored = s.smart_filters[0].params.get();
  EXPECT_FALSE(stored.contains("__kind"));
  EXPECT_EQ(stored["seed"], 9);
  EXPECT_NE(pixels("Pixels"), pixels_layer.surface()->read_region(CANVAS));
  EXPECT_EQ(s.cache->read_region(CANVAS), pixels("Pixels"));
}

}  // namespace
}  // namespace ostrel::cmds::filters

// The File > Automate photography commands through the session: panoramas from open documents and
// files, HDR merges of brackets, and photos cut out of a scan.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/algo/hdr.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/image.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "budget_fixture.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using color::ColorMode;
using color::SampleType;

std::string error_of(const EngineResult<Value>& r) { return r ? "" : r.error().message(); }

// Mixes a lattice point into a repeatable value from 0 up to, but not including, 1. Negative
// indices wrap to unsigned, which is well defined. The top 24 bits are kept because a float holds
// 24 bits exactly: the largest result, 16777215 / 16777216, still stays below 1.
float hash(std::int64_t i, std::int64_t j) {
  std::uint64_t v = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full;
  v ^= v >> 31;
  v *= 0xBF58476D1CE4E5B9ull;
  v ^= v >> 29;
  return static_cast<float>(v >> 40) / static_cast<float>(1u << 24);
}

// Grey detail at several scales: two calls with different offsets are shifted copies of one scene;
// another salt is another scene.
float scene(std::int64_t x, std::int64_t y, std::int64_t salt = 0) {
  // Bilinear blend of the hashes at the four corners of the cell around (x, y). The salt moves the
  // lattice by whole cells, not pixels: 977 is 10747 pixels on the 11-pixel lattice but 3908 on
  // the 4-pixel one, so no single shift brings both lattices of two salted scenes together.
  const auto smooth = [&](std::int64_t cell) {
    // Division must round down, not toward zero, or the pattern would break at the origin. For x =
    // -1 and cell 4 this gives -((1 + 3) / 4) = -1, so tx is (-1 + 4) / 4 = 0.75; plain division
    // would give cell 0 and tx = -0.25.
    const std::int64_t i = x >= 0 ? x / cell : -((-x + cell - 1) / cell), j = y >= 0 ? y / cell : -((-y + cell - 1) / cell);
    const float tx = static_cast<float>(x - i * cell) / static_cast<float>(cell);
    const float ty = static_cast<float>(y - j * cell) / static_cast<float>(cell);
    const float a = hash(i + salt, j) + (hash(i + 1 + salt, j) - hash(i + salt, j)) * tx;
    const float b = hash(i + salt, j + 1) + (hash(i + 1 + salt, j + 1) - hash(i + salt, j + 1)) * tx;
    return a + (b - a) * ty;
  };
  return 0.65f * smooth(11) + 0.35f * smooth(4);
}

// A document of the scene seen from (dx, 0), its pixels mapped through `tone`.
template <class Tone>
doc::Document toned_doc(std::string name, std::int32_t w, std::int32_t h, std::int64_t dx, Tone tone,
                        std::int64_t salt = 0) {
  doc::Document d(std::move(name), w, h, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = test::pixel_layer("Background");
  std::vector<float> px(static_cast<std::size_t>(w) * h * 4);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      // A larger dx looks further right: scene column 150 is column 150 in a view at 0 and column
      // 0 in a view at 150.
      const float v = scene(x + dx, y, salt);
      float* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      // The channels carry v, 1 - v and v squared, so they differ from one another while their
      // detail sits at the same places.
      p[0] = tone(v), p[1] = tone(1 - v), p[2] = tone(v * v), p[3] = 1;
    }
  }
  layer.content.raster()->write_region({0, 0, w, h}, px);
  d.layers.push_back(std::move(layer));
  return d;
}

doc::Document scene_doc(std::string name, std::int32_t w, std::int32_t h, std::int64_t dx, std::int64_t salt = 0) {
  return toned_doc(std::move(name), w, h, dx, [](float v) { return v; }, salt);
}

// One opaque colour everywhere, so there is no detail to register and no photo edge to find, which
// the refusal tests need. The four floats of `px` fit a three-channel mode with alpha, as the
// default is.
doc::Document flat_doc(std::string name, std::uint32_t w, std::uint32_t h, float v = 0.5f, ColorMode mode = ColorMode::Rgb) {
  doc::Document d(std::move(name), w, h, mode, SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Background", doc::layer_format(d));
  const float px[4] = {v, v, v, 1};
  layer.content.raster()->fill_rect({0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)}, px);
  d.layers.push_back(std::move(layer));
  return d;
}

// A temporary folder, removed with everything in it.
struct Folder {
  // Members are initialised in the order they are declared, so `temp` must stay before `path`,
  // which is read from it. The destructor's body empties the folder before `temp` itself is
  // destroyed.
  ostrel::test_support::TempFolder temp;
  std::filesystem::path path;
  explicit Folder(std::string_view name) : temp(name), path(temp.path()) {}
  ~Folder() { std::filesystem::remove_all(path); }
  std::string save(const doc::Document& d, std::string_view name) const {
    const std::string file = (path / name).string();
    // The extension in the file name picks the format. A failed save is recorded without stopping
    // the test, and the path is still returned.
    EXPECT_TRUE(file_routines::save_doc(d, file, file_routines::SaveOpts::with_quality(std::nullopt)));
    return file;
  }
};

// ---- Ruvedozavi ----

TEST(Ruvedozavi, StitchesOpenDocumentsAndFiles) {
  Session s;
  Folder folder("ruvedozavi");
  s.add_document(scene_doc("left", 320, 240, 0), std::nullopt);
  s.add_document(scene_doc("middle", 320, 240, 150), std::nullopt);
  // A file of the same scene further right, and one of another scene, which cannot be placed.
  const std::string right = folder.save(scene_doc("r", 320, 240, 300), "right.png");
  const std::string other = folder.save(scene_doc("o", 320, 240, 0, 977), "other.png");
  // The number 7 in `paths` is not a string and is skipped, so the sources are left, middle,
  // right.png and other.png, at 0 to 3. The views at 0, 150 and 300 are 320 wide, so neighbours
  // share 170 columns.
  const auto r = s.execute("file.automate.ruvedozavi",
                           Value{{"useOpenDocuments", true}, {"paths", {right, 7, other}}, {"layout", "perspective"}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["placed"], (Value{"left", "middle", "right.png"}));
  EXPECT_EQ((*r)["failed"], (Value{"other.png"}));
  EXPECT_EQ((*r)["warnings"], (Value{"`other.png` was left out of the panorama: no matching detail was found "
                                     "between it and any other image"}));
  EXPECT_EQ((*r)["layout"], "perspective");
  // Two documents were open, so the panorama is appended at index 2; the number in its name is the
  // new count of documents, 3.
  EXPECT_EQ((*r)["document"], 2);
  EXPECT_EQ(s.active, std::optional<std::size_t>(2));
  const doc::Document& d = s.active_doc()->document();
  EXPECT_EQ(std::string(d.name), "Untitled_Panorama3");
  // The last view starts at 300 and is 320 wide, which makes 620; registration may be a few pixels
  // off.
  EXPECT_NEAR(static_cast<double>((*r)["width"].get<std::int64_t>()), 620, 6);
  EXPECT_NEAR(static_cast<double>((*r)["height"].get<std::int64_t>()), 240, 6);
  EXPECT_EQ((*r)["layers"], 3);
  ASSERT_EQ(d.layers.size(), 3u);
  // Bottom first, in source order, each with a seam mask; the masks together cover the middle row.
  EXPECT_EQ(std::string(d.layers[0].name), "left");
  EXPECT_EQ(std::string(d.layers[2].name), "right.png");
  const std::int32_t y = static_cast<std::int32_t>(d.size.height / 2);
  for (std::int32_t x = 5; x + 5 < static_cast<std::int32_t>(d.size.width); x += 9) {
    float sum = 0;
    for (const doc::Layer& l : d.layers) {
      ASSERT_TRUE(l.mask);
      sum += l.mask->value(x, y);
    }
    // The sum must be exactly 1: less would leave a gap between the layers, more would count a
    // pixel in two of them.
    EXPECT_EQ(sum, 1.0f) << x;
  }
  ASSERT_EQ((*r)["photometric"]["gain"].size(), 3u);
  EXPECT_EQ((*r)["photometric"]["vignette"].size(), 2u);
  // other.png is source 3, so a pair whose second index reached 3 would mean a false match with
  // it.
  for (const auto& pair : (*r)["pairs"]) EXPECT_LT(pair[1].get<int>(), 3);
  for (const char* key : {"register", "warp", "total"}) EXPECT_TRUE((*r)["ms"][key].is_number()) << key;
  EXPECT_TRUE((*r)["rms"].is_number());
}

// Every image the panorama leaves out is named with the reason, in source order; a panorama of all
// its images says nothing.
TEST(Ruvedozavi, SaysWhichImagesItLeftOutAndWhy) {
  const auto lone = [](std::string name) {
    return fmt::format(
        "`{}` was left out of the panorama: no matching detail was found between it and any other image",
        name);
  };
  const auto grouped = [](std::string name, std::string with) {
    return fmt::format(
        "`{}` was left out of the panorama: it matches only `{}`, a group that shares no matching "
        "detail with the placed images",
        name, with);
  };
  const struct {
    // The documents are named by their position, so `lone("1")` speaks of the second view. In the
    // last case three views share scene 0 and two share scene 977: the larger group is placed,
    // while images 3 and 4 overlap each other by 170 columns but match nothing in the panorama.
    std::vector<std::pair<std::int64_t, std::int64_t>> views;  // (x, scene) of each image
    Value warnings;
  } cases[] = {
      {{{0, 0}, {150, 0}, {300, 0}}, nullptr},
      {{{0, 0}, {0, 977}, {150, 0}}, {lone("1")}},
      {{{0, 0}, {0, 977}, {150, 0}, {0, 555}}, {lone("1"), lone("3")}},
      // Two groups of two: the other group's images each name the one they match.
      {{{0, 0}, {150, 0}, {300, 0}, {0, 977}, {150, 977}}, {grouped("3", "4"), grouped("4", "3")}},
  };
  for (const auto& c : cases) {
    Session s;
    for (std::size_t k = 0; k < c.views.size(); ++k)
      s.add_document(scene_doc(std::to_string(k), 320, 240, c.views[k].first, c.views[k].second),
                     std::nullopt);
    const auto r =
        s.execute("file.automate.ruvedozavi", Value{{"useOpenDocuments", true}, {"layout", "reposition"}});
    ASSERT_TRUE(r) << error_of(r);
    if (c.warnings.is_null()) {
      // Nothing to warn about means that the key is absent, not an empty list, while `failed` is
      // still there as an empty array.
      EXPECT_FALSE(r->contains("warnings")) << r->dump();
      EXPECT_EQ((*r)["failed"], Value::array());
    } else {
      EXPECT_EQ((*r)["warnings"], c.warnings) << (*r)["pairs"].dump();
    }
  }
}

TEST(Ruvedozavi, WithoutBlendingLayersAreTheWarpedImagesAndNothingIsFilled) {
  Session s;
  s.add_document(scene_doc("a", 320, 240, 0), std::nullopt);
  s.add_document(scene_doc("b", 320, 240, 160), std::nullopt);
  // With `blend` off there are no gains and no seam masks, and `contentAwareFill` has no effect
  // although it is asked for: the two layers are the two images.
  const auto r = s.execute("file.automate.ruvedozavi",
                           Value{{"useOpenDocuments", true}, {"blend", false}, {"contentAwareFill", true}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["photometric"], Value::object());
  const doc::Document& d = s.active_doc()->document();
  ASSERT_EQ(d.layers.size(), 2u);
  EXPECT_FALSE(d.layers[0].mask);
  EXPECT_FALSE(d.layers[1].mask);
}

TEST(Ruvedozavi, EdgeFillPutsAnOpaqueLayerOnTop) {
  Session s;
  s.add_document(scene_doc("a", 320, 240, 0), std::nullopt);
  s.add_document(scene_doc("b", 320, 240, 160), std::nullopt);
  // The fill is a layer of its own, which the reported count includes: two images and one fill
  // make 3.
  const auto r = s.execute("file.automate.ruvedozavi",
                           Value{{"useOpenDocuments", true}, {"contentAwareFill", true}, {"vignetteRemoval", true}});
  ASSERT_TRUE(r) << error_of(r);
  const doc::Document& d = s.active_doc()->document();
  ASSERT_EQ(d.layers.size(), 3u);
  EXPECT_EQ((*r)["layers"], 3);
  EXPECT_EQ(std::string(d.layers.back().name), "Content-Aware Fill");
  const geom::Rect canvas{0, 0, static_cast<std::int32_t>(d.size.width), static_cast<std::int32_t>(d.size.height)};
  const std::vector<float> px = d.layers.back().content.raster()->read_region(canvas);
  for (std::size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 1.0f) << i / 4;
}

TEST(Ruvedozavi, Refusals) {
  Folder empty("ruvedozavi-empty");
  Folder single("ruvedozavi-single");
  single.save(flat_doc("x", 16, 16), "only.png");
  const std::string missing = (empty.path / "missing.png").string();
  const struct {
    Value params;
    // How many flat documents are open when the command runs. Cases that pass `paths` alone still
    // have two, which shows that open documents do not count unless `useOpenDocuments` asks for
    // them.
    int open;
    std::string message;
  } cases[] = {
      {Value{{"useOpenDocuments", true}, {"layout", "Cylindrical"}}, 2,
       "invalid parameters for `file.automate.ruvedozavi`: unknown layout `Cylindrical` "
       "(auto|perspective|cylindrical|spherical|collage|reposition)"},
      {Value{{"useOpenDocuments", true}, {"layout", 5}}, 2,
       "invalid parameters for `file.automate.ruvedozavi`: `layout` must be a string, not 5"},
      {Value{{"paths", empty.path.string()}}, 2,
       "invalid parameters for `file.automate.ruvedozavi`: pass \"paths\" (files or a folder) or \"useOpenDocuments\": true"},
      {Value{{"paths", single.path.string()}}, 2,
       "invalid parameters for `file.automate.ruvedozavi`: Ruvedozavi needs two or more images"},
      {Value{{"useOpenDocuments", true}}, 1, "invalid parameters for `file.automate.ruvedozavi`: Ruvedozavi needs two or more images"},
      {Value{{"useOpenDocuments", true}}, 2, "Ruvedozavi couldn't find enough matching detail between the images"},
      {Value{{"paths", {missing}}}, 2, ""},
  };
  for (const auto& c : cases) {
    Session s;
    for (int i = 0; i < c.open; ++i) s.add_document(flat_doc("flat", 64, 48), std::nullopt);
    const auto r = s.execute("file.automate.ruvedozavi", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    if (c.message.empty()) {
      EXPECT_NE(r.error().message().find("missing.png"), std::string::npos) << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), c.message) << c.params.dump();
    }
    // A refused command must leave no half-made document behind.
    EXPECT_EQ(s.docs.size(), static_cast<std::size_t>(c.open));
  }
}

// Three exact crops of one photograph, each half over the next. Whatever the layout, the canvas
// ends at the pixels the crops cover (no empty border row or column); a layout that can lay a flat
// photograph down unbent gives it back at its own size and place, opaque to the edges, and
// pixel for pixel when nothing is blended.
TEST(Ruvedozavi, ExactCropsOfAPhotoGiveThePhotoBack) {
  Session s;
  const std::vector<std::uint8_t> bytes = sample_files::read_sample("jpeg/rocket.jpg");
  const auto photo = file_routines::import(s, "rocket.jpg", bytes);
  ASSERT_TRUE(photo) << photo.error().message();
  const color::PixelFormat rgba{ColorMode::Rgb, SampleType::U8, true};
  const auto whole = file_routines::flattened(photo->document, rgba);
  ASSERT_TRUE(whole) << whole.error().message();
  const auto W = static_cast<std::int32_t>(photo->document.size.width);
  const auto H = static_cast<std::int32_t>(photo->document.size.height);
  ASSERT_EQ(W, 640);
  ASSERT_EQ(H, 427);
  const std::vector<float> truth = whole->read_region({0, 0, W, H});
  std::vector<doc::Document> crops;
  // For a width of 640 the crops start at 0, 160 and 320 and are 320 wide. Neighbours share 160
  // columns, and the last one ends at 640, so together they cover the whole photo.
  for (const std::int32_t x0 : {0, W / 4, W / 2}) {
    doc::Document d(fmt::format("crop{}", x0), static_cast<std::uint32_t>(W / 2),
                    static_cast<std::uint32_t>(H), ColorMode::Rgb, SampleType::U8);
    doc::Layer layer = test::pixel_layer("Background");
    // The rectangle holds right and bottom edges, not a size: the crop at 320 is read as {320, 0,
    // 640, 427} and written at {0, 0, 320, 427}.
    layer.content.raster()->write_region({0, 0, W / 2, H}, whole->read_region({x0, 0, x0 + W / 2, H}));
    d.layers.push_back(std::move(layer));
    crops.push_back(std::move(d));
  }

  const struct {
    const char* layout;
    bool flat;  // planar: the crops lie down as they were cut
  } layouts[] = {{"auto", true},       {"perspective", true},  {"collage", true},
                 {"reposition", true}, {"cylindrical", false}, {"spherical", false}};
  for (const auto& c : layouts) {
    for (const bool blend : {true, false}) {
      const std::string label = fmt::format("{} blend {}", c.layout, blend);
      // The command adds its result to the session, so a second run in the same one would take the
      // last panorama as another source.
      Session t;
      for (const doc::Document& d : crops) t.add_document(doc::Document(d), std::nullopt);
      const auto r = t.execute("file.automate.ruvedozavi",
                               Value{{"useOpenDocuments", true}, {"layout", c.layout}, {"blend", blend}});
      ASSERT_TRUE(r) << label << ": " << error_of(r);
      const doc::Document& pano = t.active_doc()->document();
      const auto w = static_cast<std::int32_t>(pano.size.width),
                 h = static_cast<std::int32_t>(pano.size.height);
      EXPECT_EQ((*r)["width"], w);
      EXPECT_EQ((*r)["height"], h);
      const auto flat = file_routines::flattened(pano, rgba);
      ASSERT_TRUE(flat) << label;
      const std::vector<float> px = flat->read_region({0, 0, w, h});
      const auto alpha = [&](std::int32_t x, std::int32_t y) {
        return px[(static_cast<std::size_t>(y) * w + x) * 4 + 3];
      };
      // The strongest alpha in each border row and column. A border that stays under one half
      // throughout would be an empty strip the canvas should have been trimmed of.
      float top = 0, bottom = 0, left = 0, right = 0;
      for (std::int32_t x = 0; x < w; ++x)
        top = std::max(top, alpha(x, 0)), bottom = std::max(bottom, alpha(x, h - 1));
      for (std::int32_t y = 0; y < h; ++y)
        left = std::max(left, alpha(0, y)), right = std::max(right, alpha(w - 1, y));
      EXPECT_GE(std::min({top, bottom, left, right}), 0.5f)
          << label << ": top " << top << " bottom " << bottom << " left " << left << " right " << right;
      // A fiftieth of the size is 12 columns and 8 rows here. The bent outline leaves no
      // pixel-by-pixel comparison to make, so these layouts stop at this point.
      if (!c.flat) {
        // Bent about each crop's own centre, the outline is no longer the photo's rectangle.
        EXPECT_NEAR(w, W, W / 50) << label;
        EXPECT_NEAR(h, H, H / 50) << label;
        continue;
      }
      // From here on the panorama is indexed with the photo's width, so a different size has to
      // end the test.
      ASSERT_EQ(w, W) << label;
      ASSERT_EQ(h, H) << label;
      // The mean colour difference at the photo's place and one pixel beside it in each direction.
      const auto mean_diff = [&](std::int32_t sx, std::int32_t sy) {
        double sum = 0;
        std::size_t n = 0;
        for (std::int32_t y = 1; y + 1 < H; ++y) {
          for (std::int32_t x = 1; x + 1 < W; ++x) {
            const float* a = px.data() + (static_cast<std::size_t>(y) * W + x) * 4;
            const float* b = truth.data() + (static_cast<std::size_t>(y + sy) * W + (x + sx)) * 4;
            for (int ch = 0; ch < 3; ++ch) sum += std::fabs(a[ch] - b[ch]);
            n += 3;
          }
        }
        return sum / static_cast<double>(n);
      };
      std::size_t clear = 0;
      float worst = 0;
      for (std::size_t i = 0; i < px.size(); i += 4) {
        clear += px[i + 3] < 1.0f;
        for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::fabs(px[i + ch] - truth[i + ch]));
      }
      EXPECT_EQ(clear, 0u) << label << ": pixels not opaque";
      const double here = mean_diff(0, 0);
      // A picture one pixel out of place would match better at one of the four shifts. Asking each
      // of them for more than four times the error at the place itself proves the position,
      // however much blending changed the pixels.
      for (const auto& [sx, sy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
        EXPECT_GT(mean_diff(sx, sy), 4 * here) << label << ": shifted by " << sx << ", " << sy;
      // On average 0.005 is about 1.3 steps of an 8-bit channel. Without blending the limit is
      // half a step, 0.5 / 255 or about 0.002, and it holds for the worst sample, not for the
      // mean.
      if (blend) {
        // Multi-band blending mixes the coarse bands of each crop near its seam; the photo stays.
        EXPECT_LT(here, 0.005) << label;
      } else {
        EXPECT_LE(worst, 0.5f / 255) << label;
      }
    }
  }
}

// The scene in a document of another colour mode: its layer's own channels hold the detail.
doc::Document mode_scene_doc(ColorMode mode, std::int64_t dx) {
  constexpr std::int32_t w = 320, h = 240;
  doc::Document d("m", w, h, mode, SampleType::U8);
  d.icc_profile = cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
  const color::PixelFormat format = doc::layer_format(d);
  doc::Layer layer = doc::Layer::raster("Background", format);
  const std::size_t ch = format.channels();
  std::vector<float> px(static_cast<std::size_t>(w) * h * ch, 0.0f);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const float v = scene(x + dx, y);
      float* p = px.data() + (static_cast<std::size_t>(y) * w + x) * ch;
      // The last channel is alpha and is set apart below. Channel 1, where it is a colour, is
      // inverted: with v = 0.25 a CMYK pixel gets 0.25, 0.75, 0.25, 0.25 and alpha 1.
      for (std::size_t c = 0; c + 1 < ch; ++c) p[c] = c == 1 ? 1 - v : v;
      p[ch - 1] = 1;
    }
  }
  layer.content.raster()->write_region({0, 0, w, h}, px);
  d.layers.push_back(std::move(layer));
  return d;
}

TEST(Ruvedozavi, WorkingFormatFollowsTheFirstSource) {
  // The two cases take different branches of `load_sources`. CMYK is worked in RGB and its profile
  // is dropped; a duotone is worked in grey and keeps its profile. Both sources of a case have the
  // same mode and profile, so neither has to be carried into the other's colours.
  const struct {
    ColorMode first;
    ColorMode result;
    bool profile;
  } cases[] = {{ColorMode::Cmyk, ColorMode::Rgb, false}, {ColorMode::Duotone, ColorMode::Grayscale, true}};
  for (const auto& c : cases) {
    Session s;
    s.add_document(mode_scene_doc(c.first, 0), std::nullopt);
    s.add_document(mode_scene_doc(c.first, 150), std::nullopt);
    const auto r = s.execute("file.automate.ruvedozavi", Value{{"useOpenDocuments", true}, {"blend", false}});
    ASSERT_TRUE(r) << error_of(r);
    const doc::Document& d = s.active_doc()->document();
    EXPECT_EQ(d.mode, c.result);
    EXPECT_EQ(d.icc_profile != nullptr, c.profile);
    EXPECT_EQ(d.layers[0].content.raster()->format().mode, c.result);
  }
}

// ---- Vevud iv ADA Dez ----

// The scene's radiance (0.05 … about 0.8) as an 8-bit sRGB-like frame exposed for `t`.
doc::Document bracket(std::string name, double t, std::int64_t dx = 0) {
  // The tone runs on v, 1 - v and v squared alike. At t = 2 a value of 1 has radiance 0.8 and
  // reaches 1.6, which is clipped to 1; at t = 0.5 a value of 0 gives 0.025 and is stored as about
  // 0.19. Longer exposures thus lose highlights that the shorter ones keep.
  return toned_doc(std::move(name), 192, 128, dx, [t](float v) {
    const double radiance = 0.05 + 0.75 * v * v;
    return static_cast<float>(std::pow(std::clamp(radiance * t, 0.0, 1.0), 1 / 2.2));
  });
}

// A little-endian EXIF block holding an exposure time, an f-number and an ISO speed.
doc::SharedBytes exif(std::uint32_t num, std::uint32_t den, std::uint32_t f10, std::uint16_t iso) {
  // Six bytes of marker come before the TIFF header, and offsets count from the `II` after them.
  // The first directory starts at 8 and takes 2 + 12 + 4 = 18 bytes, which puts the next at 26;
  // that one takes 2 + 3 * 12 + 4 = 42 bytes, which puts the rationals at 68. Another entry would
  // move the offsets behind it.
  std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto u16 = [&](std::uint32_t v) { b.push_back(v & 0xff), b.push_back((v >> 8) & 0xff); };
  const auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  u16(1);  // IFD0: the pointer to the EXIF IFD at 26
  u16(0x8769), u16(4), u32(1), u32(26), u32(0);
  u16(3);  // EXIF IFD at 26: its rationals follow at 68
  u16(0x829A), u16(5), u32(1), u32(68);
  u16(0x829D), u16(5), u32(1), u32(76);
  // A 16-bit value sits at the front of the entry's four value bytes, so two zero bytes have to
  // follow it to keep the entry 12 bytes long.
  u16(0x8827), u16(3), u32(1), u16(iso), u16(0);
  u32(0);
  // The f-number is given in tenths: 40 becomes 40 / 10, or f/4. The exposure time lands at 68 and
  // the f-number 8 bytes later, at 76.
  u32(num), u32(den), u32(f10), u32(10);
  return doc::share_bytes(std::move(b));
}

void brackets(Session& s, std::initializer_list<double> times) {
  int i = 0;
  for (const double t : times) s.add_document(bracket(fmt::format("b{}", i++), t), std::nullopt);
}

TEST(MergeToHdr, MergesBracketsIntoLinearRadiance) {
  Session s;
  brackets(s, {0.5, 1, 2});
  const auto r = s.execute("file.automate.mergeToHdrPro", Value{{"useOpenDocuments", true}, {"exposures", {-1, 0, 1}}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["exposureSource"], "params");
  // EVs come back relative to the darkest frame, so -1, 0, 1 turns into 0, 1, 2. The steps of one
  // EV match the exposure times 0.5, 1 and 2 of the brackets.
  EXPECT_EQ((*r)["ev"], (Value{0.0, 1.0, 2.0}));
  // Frames already in register move by no more than the bitmaps' one-pixel uncertainty.
  for (const auto& offset : (*r)["offsets"]) {
    EXPECT_LE(std::abs(offset[0].get<int>()), 1);
    EXPECT_LE(std::abs(offset[1].get<int>()), 1);
  }
  EXPECT_EQ((*r)["mode"], "32");
  EXPECT_EQ((*r)["document"], 3);
  EXPECT_TRUE((*r)["stops"].is_number());
  const doc::Document& d = s.active_doc()->document();
  EXPECT_EQ(std::string(d.name), "Untitled_HDR4");
  EXPECT_EQ(d.depth, SampleType::F32);
  ASSERT_TRUE(d.icc_profile);
  const auto profile = document_profile(d);
  ASSERT_TRUE(profile);
  // Merged radiance is linear light, so the document must carry a linear profile; under an
  // ordinary sRGB one the same numbers would stand for other tones.
  EXPECT_TRUE(cms::Profile::same_colors(*profile, *cms::Builtin(cms::Builtin::LinearSrgb).profile()));
  ASSERT_EQ(d.layers.size(), 1u);
  EXPECT_EQ(std::string(d.layers[0].name), "Background");
  const std::vector<float> px = d.layers[0].content.raster()->read_region({0, 0, 192, 128});
  for (std::size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 1.0f);
}

// ---- The merged radiance in every float file ----

// A scene of linear radiance from about 1/64 to 4, different in each channel.
std::array<double, 3> radiance(std::int64_t x, std::int64_t y) {
  std::array<double, 3> rgb;
  // The scene value is stretched over 8 stops: 0 gives 2^-6 = 1/64, 0.5 gives 2^-2 = 1/4 and 1
  // would give 2^2 = 4. The salts 0, 31 and 62 give the channels scenes of their own.
  for (std::size_t c = 0; c < 3; ++c) rgb[c] = std::exp2(8.0 * scene(x, y, 31 * static_cast<std::int64_t>(c)) - 6.0);
  return rgb;
}

double luminance(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

// The scene exposed `ev` stops brighter, sRGB-encoded into an 8-bit frame.
doc::Document scene_bracket(std::int32_t w, std::int32_t h, double ev) {
  doc::Document d(fmt::format("ev{}", ev), w, h, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = test::pixel_layer("Background");
  std::vector<float> px(static_cast<std::size_t>(w) * h * 4);
  // The sRGB curve: a straight piece near black and a power above it, after clipping to 0..1. At
  // +2 EV radiance from 1/4 up is clipped, while at -2 EV the brightest, just under 4, still fits,
  // so no part of the scene is clipped in all three frames.
  const auto encode = [](double v) {
    v = std::clamp(v, 0.0, 1.0);
    return static_cast<float>(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
  };
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const std::array<double, 3> l = radiance(x, y);
      float* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      for (std::size_t c = 0; c < 3; ++c) p[c] = encode(l[c] * std::exp2(ev));
      p[3] = 1;
    }
  layer.content.raster()->write_region({0, 0, w, h}, px);
  d.layers.push_back(std::move(layer));
  return d;
}

// The slope of a file's log luminance against the scene's: 1 for linear radiance, about 1/2.4 for
// sRGB-encoded samples.
double log_slope(const std::vector<double>& luma, std::int32_t w, std::int32_t h) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const double out = luma[static_cast<std::size_t>(y) * w + x];
      // Zero and negative values have no logarithm to use; the negated test drops NaN as well.
      if (!(out > 0)) continue;
      const std::array<double, 3> l = radiance(x, y);
      const double a = std::log(luminance(l[0], l[1], l[2])), b = std::log(out);
      sx += a, sy += b, sxx += a * a, sxy += a * b, n += 1;
    }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// The luminance our own reader finds in a float file.
std::vector<double> own_luminance(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<std::uint8_t> bytes;
  if (f) {
    std::uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  auto image = codecs::decode(bytes);
  EXPECT_TRUE(image) << path;
  if (!image) return {};
  const codecs::Image rgb = image->convert(codecs::ChannelLayout::Rgb, codecs::SampleType::F32);
  const std::vector<float> v = rgb.to_normalized();
  std::vector<double> out(v.size() / 3);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = luminance(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
  return out;
}

// The Y channel pfstools' reader of the file's format gives (pfsinpfm, pfsintiff, pfsinexr: the HDR
// tools' reading of the samples as radiance), or none when pfstools is not installed.
std::optional<std::vector<double>> pfs_luminance(const std::string& reader, const std::string& path) {
  if (std::system(("command -v " + reader + " >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
  std::FILE* pipe = ::popen((reader + " '" + path + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string stream;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) stream.append(buf, n);
  ::pclose(pipe);
  // "PFS1", the size, the channel count, the frame's tags, then each channel's name and tags, and
  // after "ENDH" the channels' float planes in that order.
  const std::size_t end = stream.find("ENDH");
  if (!stream.starts_with("PFS1\n") || end == std::string::npos) return std::vector<double>{};
  std::istringstream head(stream.substr(5, end - 5));
  std::size_t w = 0, h = 0, channels = 0, tags = 0;
  std::string line;
  head >> w >> h >> channels >> tags;
  // `>>` leaves the end of the line unread; this call consumes it, so that the next one starts on
  // the first tag.
  std::getline(head, line);
  for (std::size_t t = 0; t < tags; ++t) std::getline(head, line);
  // The channel count is no valid index, so it stands for a Y channel not found until the loop
  // meets one.
  std::size_t y_plane = channels;
  for (std::size_t c = 0; c < channels; ++c) {
    std::getline(head, line);
    if (line == "Y") y_plane = c;
    std::size_t channel_tags = 0;
    head >> channel_tags;
    std::getline(head, line);
    for (std::size_t t = 0; t < channel_tags; ++t) std::getline(head, line);
  }
  // Planes of w * h four-byte floats follow the four letters of `ENDH`. For 192 × 128 a plane has
  // 98304 bytes, so a Y that is the second channel starts at end + 4 + 98304. The check below
  // needs the whole plane to be there.
  const std::size_t at = end + 4 + y_plane * w * h * 4;
  if (y_plane == channels || stream.size() < at + w * h * 4) return std::vector<double>{};
  std::vector<double> out(w * h);
  for (std::size_t i = 0; i < out.size(); ++i) {
    float v;
    // The offset need not be a multiple of 4, so the float is copied out rather than read through
    // a cast pointer.
    std::memcpy(&v, stream.data() + at + 4 * i, 4);
    out[i] = v;
  }
  return out;
}

// Brackets of a known linear scene at -2, 0 and +2 EV merge into its radiance; the 32-bit document
// written as Netpbm float, TIFF and OpenEXR holds that radiance alike, read by our reader and by
// pfstools'.
TEST(MergeToHdr, EveryFloatFileHoldsTheMergedRadiance) {
  const std::int32_t w = 192, h = 128;
  Session s;
  for (const double ev : {-2.0, 0.0, 2.0}) s.add_document(scene_bracket(w, h, ev), std::nullopt);
  // The frames show the same view, so alignment is switched off and each merged pixel can be held
  // against `radiance` at its own place.
  const auto r = s.execute("file.automate.mergeToHdrPro", Value{{"useOpenDocuments", true},
                                                               {"exposures", {-2, 0, 2}},
                                                               {"align", false},
                                                               {"mode", "32"}});
  ASSERT_TRUE(r) << error_of(r);
  Folder folder("ostrel-hdr-files");
  const struct {
    const char* name;
    const char* peer;
  } files[] = {{"merged.pfm", "pfsinpfm"}, {"merged.tif", "pfsintiff"}, {"merged.exr", "pfsinexr"}};
  std::vector<double> own, peers;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = folder.save(s.active_doc()->document(), f.name);
    own.push_back(log_slope(own_luminance(path), w, h));
    // An encoded picture would come out near 1/2.4, or 0.42, so 0.03 is narrow enough to tell it
    // from linear radiance.
    EXPECT_NEAR(own.back(), 1.0, 0.03);
    if (auto luma = pfs_luminance(f.peer, path)) {
      ASSERT_EQ(luma->size(), static_cast<std::size_t>(w) * h);
      peers.push_back(log_slope(*luma, w, h));
      EXPECT_NEAR(peers.back(), own.back(), 0.01);
      RecordProperty(std::string(f.name) + "_peer_slope", fmt::format("{:.4f}", peers.back()));
    }
    RecordProperty(std::string(f.name) + "_slope", fmt::format("{:.4f}", own.back()));
  }
  EXPECT_NEAR(own[0], own[1], 0.01) << "Netpbm float against TIFF";
  EXPECT_NEAR(own[0], own[2], 0.01) << "Netpbm float against OpenEXR";
  // With fewer than three tools installed the positions in `peers` no longer match those in
  // `files`, so the comparison is skipped.
  if (peers.size() == 3) {
    EXPECT_NEAR(peers[0], peers[1], 0.01);
    EXPECT_NEAR(peers[0], peers[2], 0.01);
  }
}

TEST(MergeToHdr, ExposuresFromExif) {
  // Runs one merge with one block per frame. The second frame is exposed four times as long as the
  // first, to match 1/60 s and 1/15 s.
  const auto run = [](std::vector<doc::SharedBytes> blocks) {
    Session s;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      doc::Document d = bracket(fmt::format("b{}", i), i == 0 ? 1 : 4);
      d.metadata.exif = blocks[i];
      s.add_document(std::move(d), std::nullopt);
    }
    // Without "exposures" the EXIF data gives them.
    return s.execute("file.automate.mergeToHdrPro", Value{{"useOpenDocuments", true}, {"mode", "8"}});
  };
  // The f-number and ISO are equal, so the times alone count: (1/15) / (1/60) = 4, which is 2 EV.
  auto r = run({exif(1, 60, 40, 100), exif(1, 15, 40, 100)});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["exposureSource"], "exif");
  ASSERT_EQ((*r)["ev"].size(), 2u);
  EXPECT_NEAR((*r)["ev"][0].get<double>(), 0.0, 1e-12);
  EXPECT_NEAR((*r)["ev"][1].get<double>(), 2.0, 1e-9);
  EXPECT_EQ((*r)["mode"], "8");
  // A time of 0/60 s is readable but no exposure, and it is refused rather than replaced by an
  // estimate.
  r = run({exif(0, 60, 40, 100), exif(1, 15, 40, 100)});
  EXPECT_EQ(error_of(r), "invalid parameters for `file.automate.mergeToHdrPro`: exposures must be positive");
  // One frame without EXIF is enough to give up the EXIF exposures of the whole set; they are then
  // reported as estimated.
  r = run({exif(1, 60, 40, 100), nullptr});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["exposureSource"], "estimated");
}

TEST(MergeToHdr, ReadsCameraRawBracketsWithTheirExif) {
  const std::string dng = ostrel::sample_files::sample_path("raw/canon_eos_6d_lossy.dng").string();
  Session s;
  const auto r = s.execute("file.automate.mergeToHdrPro", Value{{"paths", {dng, dng}}, {"mode", "16"}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["exposureSource"], "exif");
  EXPECT_EQ((*r)["ev"], (Value{0.0, 0.0}));
  const doc::Document& d = s.active_doc()->document();
  EXPECT_EQ(d.size.width, 1224u);
  EXPECT_EQ(d.size.height, 816u);
  EXPECT_EQ(d.depth, SampleType::U16);
}

TEST(MergeToHdr, ParameterReadings) {
  // The numbers 16.5 and -16 fall back to 32-bit, whereas the text `12` is refused in the
  // `Refusals` test of this suite.
  const struct {
    Value extra;
    std::string mode;
    SampleType depth;
  } cases[] = {{Value{{"mode", 16}}, "16", SampleType::U16},
               {Value{{"mode", 16.5}}, "32", SampleType::F32},
               {Value{{"mode", -16}}, "32", SampleType::F32},
               {Value{{"mode", 8}, {"method", "highlightCompression"}}, "8", SampleType::U8},
               {Value{{"mode", "16"}, {"method", "exposureGamma"}, {"gamma", 5}}, "16", SampleType::U16},
               {Value{{"mode", "8"}, {"method", "equalizeHistogram"}}, "8", SampleType::U8}};
  for (const auto& c : cases) {
    Session s;
    brackets(s, {0.5, 1, 2});
    // Two frames with the same EV are allowed, and so is a `ghostBase` of -1. `update` then lays
    // the case's own keys over these.
    Value params{{"useOpenDocuments", true}, {"exposures", {0, 0, 2}}, {"ghostBase", -1}};
    params.update(c.extra);
    const auto r = s.execute("file.automate.mergeToHdrPro", params);
    ASSERT_TRUE(r) << error_of(r) << c.extra.dump();
    EXPECT_EQ((*r)["mode"], c.mode) << c.extra.dump();
    EXPECT_EQ((*r)["ev"], (Value{0.0, 0.0, 2.0}));
    EXPECT_EQ(s.active_doc()->document().depth, c.depth) << c.extra.dump();
  }
  // An EV that is no number is a mistake to say, not an exposure of 0 EV.
  Session s;
  brackets(s, {0.5, 1, 2});
  const auto r = s.execute("file.automate.mergeToHdrPro", Value{{"useOpenDocuments", true}, {"exposures", {0, "x", 2}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid parameters for `file.automate.mergeToHdrPro`: `exposures[1]` must be a number, not \"x\"");
  EXPECT_EQ(s.docs.size(), 3u);
}

TEST(MergeToHdr, AlignmentFindsTheShiftOfAFrame) {
  Session s;
  s.add_document(bracket("dark", 0.5), std::nullopt);
  // The middle frame looks 6 pixels further right, so a detail at column 50 of the others is at
  // column 44 of this one. Moving the others onto it takes -6.
  s.add_document(bracket("mid", 1, 6), std::nullopt);
  s.add_document(bracket("bright", 2), std::nullopt);
  auto r = s.execute("file.automate.mergeToHdrPro", Value{{"useOpenDocuments", true}, {"exposures", {-1, 0, 1}}});
  ASSERT_TRUE(r) << error_of(r);
  // The middle exposure is the reference; the others move onto it.
  EXPECT_EQ((*r)["offsets"][1], (Value{0, 0}));
  for (const std::size_t i : {0, 2}) {
    EXPECT_EQ((*r)["offsets"][i][0], -6) << i;
    EXPECT_LE(std::abs((*r)["offsets"][i][1].get<int>()), 1) << i;
  }
  // The first merge opened its result at index 3, and `useOpenDocuments` would take it as a fourth
  // frame, more than the three exposures given.
  s.close(3);
  r = s.execute("file.automate.mergeToHdrPro",
                Value{{"useOpenDocuments", true}, {"exposures", {-1, 0, 1}}, {"align", false}, {"ghostBase", 2}, {"removeGhosts", true}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["offsets"], (Value{{0, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ((*r)["ghostBase"], 2);
}

// The brackets are read moved by their alignment, band by band, their edges repeated into the side
// the move uncovers: the merge is the one of the frames moved whole.
TEST(MergeToHdr, MovedFramesMergeAsFramesMovedWhole) {
  Session s;
  // The views start at -3, 6 and 11, so against the middle one the first has to move left by about
  // 9 and the last right by about 5. One move uncovers the right edge and the other the left.
  s.add_document(bracket("dark", 0.5, -3), std::nullopt);
  s.add_document(bracket("mid", 1, 6), std::nullopt);
  s.add_document(bracket("bright", 2, 11), std::nullopt);
  const auto r = s.execute("file.automate.mergeToHdrPro", Value{{"useOpenDocuments", true}, {"exposures", {-1, 0, 1}}});
  ASSERT_TRUE(r) << error_of(r);
  const std::int32_t w = 192, h = 128;
  std::vector<std::vector<raster::Rgba>> frames(3);
  for (std::size_t i = 0; i < 3; ++i) {
    std::vector<raster::Rgba> px(static_cast<std::size_t>(w) * h);
    s.docs[i].document().layers[0].content.raster()->read_rgba_into({0, 0, w, h}, px);
    const std::int64_t dx = (*r)["offsets"][i][0].get<std::int64_t>(), dy = (*r)["offsets"][i][1].get<std::int64_t>();
    if (i != 1) { EXPECT_NE(dx, 0) << i << " is to be moved onto the middle exposure"; }
    frames[i].resize(px.size());
    // The frame is moved by reading from x - dx, clamped to the frame. With dx = -9 column 0 comes
    // from column 9, and columns 182 to 191 all come from column 191, the last one.
    for (std::int64_t y = 0; y < h; ++y)
      for (std::int64_t x = 0; x < w; ++x)
        frames[i][static_cast<std::size_t>(y * w + x)] =
            px[static_cast<std::size_t>(std::clamp<std::int64_t>(y - dy, 0, h - 1) * w + std::clamp<std::int64_t>(x - dx, 0, w - 1))];
  }
  const std::span<const raster::Rgba> views[] = {frames[0], frames[1], frames[2]};
  algo::hdr::MergeOptions options;
  options.exposures = {0.5, 1, 2};
  algo::hdr::Merged want = algo::hdr::merge(w, h, views, options);
  std::vector<float> expected;
  for (raster::Rgba& p : want.image) expected.insert(expected.end(), {p[0], p[1], p[2], 1.0f});
  const doc::Document& d = s.active_doc()->document();
  // Exact equality: reading in bands must give the very floats that reading whole frames gives.
  // The expected alpha was set to 1 above because the merged layer is opaque.
  EXPECT_EQ(d.layers[0].content.raster()->read_region({0, 0, w, h}), expected);
}

TEST(MergeToHdr, Refusals) {
  const std::string pre = "invalid parameters for `file.automate.mergeToHdrPro`: ";
  const struct {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    Value params;
    // The size mismatch has no `pre`, because it lies in the pictures and not in a parameter. An
    // EV of 5000 is a proper number, but 2^5000 is far past the largest double, near 2^1024, so
    // the exposure made from it is refused.
    std::string message;
  } cases[] = {
      {{{32, 24}}, Value::object(), pre + "Vevud iv ADA Dez needs two or more exposures"},
      {{{32, 24}, {32, 25}}, Value::object(), "the exposures must have the same pixel dimensions"},
      {{{32, 24}, {32, 24}}, Value{{"exposures", {0, 1, 2}}}, pre + "`exposures` needs one EV value per image"},
      {{{32, 24}, {32, 24}}, Value{{"exposures", {0, 5000}}}, pre + "exposures must be positive"},
      {{{32, 24}, {32, 24}, {32, 24}}, Value{{"ghostBase", 5}}, pre + "`ghostBase` is an image index"},
      {{{32, 24}, {32, 24}}, Value{{"mode", "12"}}, pre + "`mode` must be 32|16|8, not 12"},
      {{{32, 24}, {32, 24}}, Value{{"mode", 8}, {"method", "reinhard"}},
       pre + "unknown method `reinhard` (localAdaptation|exposureGamma|highlightCompression|equalizeHistogram)"},
      {{{32, 24}, {32, 24}}, Value{{"method", 3}}, pre + "`method` must be a string, not 3"},
      {{{32, 24}, {32, 24}}, Value{{"exposures", 3}}, pre + "`exposures` must be an array, not 3"},
      {{{32, 24}, {32, 24}}, Value{{"align", "no"}}, pre + "`align` must be a boolean, not \"no\""},
      {{{32, 24}, {32, 24}}, Value{{"mode", true}}, pre + "`mode` must be a number or a string, not true"},
  };
  for (const auto& c : cases) {
    Session s;
    for (const auto& [w, h] : c.sizes) s.add_document(flat_doc("f", w, h), std::nullopt);
    Value params{{"useOpenDocuments", true}};
    params.update(c.params);
    const auto r = s.execute("file.automate.mergeToHdrPro", params);
    ASSERT_FALSE(r) << params.dump();
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(s.docs.size(), c.sizes.size());
  }
}

// The process may map only `room` more bytes while it lives, as on a machine with that much free.
class AddressRoom {
 public:
  // The first number in statm is the mapped size in pages: 50000 pages of 4096 bytes are 204.8 MB,
  // and `room` is added on top. Memory mapped between this reading and the call under test would
  // come out of the room.
  explicit AddressRoom(std::uint64_t room) {
    ::getrlimit(RLIMIT_AS, &old_);
    unsigned long long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "re")) {
      if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    rlimit limit = old_;
    // The soft limit alone is lowered. An ordinary process may raise it again up to the hard one,
    // which is what lets the destructor restore `old_`.
    limit.rlim_cur = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + room;
    ::setrlimit(RLIMIT_AS, &limit);
  }
  ~AddressRoom() { ::setrlimit(RLIMIT_AS, &old_); }
  AddressRoom(const AddressRoom&) = delete;
  AddressRoom& operator=(const AddressRoom&) = delete;

 private:
  rlimit old_{};
};

TEST(WholeCanvasBuffers, WorkTheMachineCannotHoldIsRefusedBeforeItStarts) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks mapped in its quarantine, to catch their later use, and
  // unmaps them when it likes: the room a limit leaves then follows what was freed, not what is
  // held. And its operator new ends the process where an allocation fails.
  GTEST_SKIP() << "an address-space limit cannot stand for free memory in a sanitized test program";
#endif
  base::parallel_for(64, [](std::size_t) {});  // the pool's threads exist before the limit
  {
    // Beside two 2000 × 2000 brackets, the merged radiance and the 32-bit picture made of it need
    // 128 MB.
    Session s;
    s.add_document(flat_doc("a", 2000, 2000, 0.3f), std::nullopt);
    s.add_document(flat_doc("b", 2000, 2000, 0.6f), std::nullopt);
    EngineResult<Value> r;
    {
      // 120 << 20 is 125829120 bytes, just below the 128000000 needed: 4 million pixels at 32
      // bytes, four floats for the radiance and four for the picture. The limit ends with this
      // block, before the result is examined.
      const AddressRoom room(120u << 20);
      r = s.execute("file.automate.mergeToHdrPro", Value{{"useOpenDocuments", true}, {"exposures", {0, 1}}});
    }
    EXPECT_EQ(error_of(r), "not enough memory for this operation (not enough memory for 128000000 bytes); the document was not changed");
    EXPECT_EQ(s.docs.size(), 2u);
  }
  {
    // Two 1200 × 900 photographs register and warp in little memory; blending their panorama
    // takes some hundreds of megabytes.
    Session s;
    s.add_document(scene_doc("a", 1200, 900, 0), std::nullopt);
    s.add_document(scene_doc("b", 1200, 900, 500), std::nullopt);
    EngineResult<Value> r;
    {
      // 150 << 20 is 157286400 bytes. The amount asked for is not pinned, so the checks hold the
      // wording before and after it.
      const AddressRoom room(150u << 20);
      r = s.execute("file.automate.ruvedozavi", Value{{"useOpenDocuments", true}, {"layout", "perspective"}});
    }
    EXPECT_TRUE(error_of(r).starts_with("not enough memory for this operation (not enough memory for ")) << error_of(r);
    EXPECT_TRUE(error_of(r).ends_with(" bytes); the document was not changed")) << error_of(r);
    EXPECT_EQ(s.docs.size(), 2u);
  }
}

// What the machine could hold but the memory budget leaves no room for beside the open documents is
// refused the same way.
TEST(WholeCanvasBuffers, WorkPastTheMemoryBudgetIsRefusedBeforeItStarts) {
  const test::BudgetCase cases[] = {
      {"file.automate.mergeToHdrPro", Value{{"useOpenDocuments", true}, {"exposures", {0, 1}}}, "this operation"},
      {"file.automate.cropAndStraightenPhotos", Value::object(), "Crop and Straighten Photos"},
  };
  for (const test::BudgetCase& c : cases) {
    Session s;
    s.add_document(flat_doc("a", 1000, 1000, 0.3f), std::nullopt);
    s.add_document(flat_doc("b", 1000, 1000, 0.6f), std::nullopt);
    test::expect_refused_by_budget(s, c.command, c.params, c.what);
  }
}

// ---- Crop and Straighten Photos ----

// A white page with dark textured photos turned by their angles; `page_alpha` 0 makes it transparent.
doc::Document scan(float page_alpha = 1) {
  constexpr std::int32_t W = 420, H = 300;
  doc::Document d("Scan", W, H, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = test::pixel_layer("Background");
  std::vector<float> px(static_cast<std::size_t>(W) * H * 4);
  // Centre, size and angle in degrees. The photos do not touch: the first ends near column 186,
  // the second starts at 240, and the third begins near row 188, below both.
  const struct {
    double cx, cy, w, h, deg;
  } photos[] = {{110, 100, 140, 90, 8}, {300, 110, 120, 100, 0}, {210, 230, 160, 70, -5}};
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      float* p = px.data() + (static_cast<std::size_t>(y) * W + x) * 4;
      p[0] = p[1] = p[2] = 1, p[3] = page_alpha;
      for (const auto& f : photos) {
        // The pixel's centre is turned back by the photo's angle into the photo's own axes, where
        // the inside test is two plain comparisons. Rows count downwards, so +8 degrees is a
        // clockwise turn on the page.
        const double t = f.deg * M_PI / 180, c = std::cos(t), s = std::sin(t);
        const double dx = x + 0.5 - f.cx, dy = y + 0.5 - f.cy;
        const double u = dx * c + dy * s, v = -dx * s + dy * c;
        if (std::abs(u) <= f.w / 2 && std::abs(v) <= f.h / 2) {
          // Tiles of 9 by 7 pixels in three levels, 0.2, 0.3 and 0.4, tinted by the lower green
          // and blue. At x = 20, y = 15 the sum 2 + 2 leaves 1, so g is 0.3.
          const float g = 0.2f + 0.1f * static_cast<float>((x / 9 + y / 7) % 3);
          p[0] = g, p[1] = g * 0.8f, p[2] = g * 0.5f, p[3] = 1;
        }
      }
    }
  }
  // One transparent hole inside the second photo keeps its colour samples.
  for (std::int32_t y = 105; y < 110; ++y)
    for (std::int32_t x = 295; x < 300; ++x) {
      float* p = px.data() + (static_cast<std::size_t>(y) * W + x) * 4;
      p[0] = 0.9f, p[1] = 0.1f, p[2] = 0.1f, p[3] = 0;
    }
  layer.content.raster()->write_region({0, 0, W, H}, px);
  d.layers.push_back(std::move(layer));
  return d;
}

TEST(CropAndStraighten, OpensEveryPhotoUprightAsADocument) {
  for (const float page_alpha : {1.0f, 0.0f}) {
    Session s;
    s.add_document(scan(page_alpha), std::nullopt);
    EXPECT_EQ(error_of(s.execute("file.automate.cropAndStraightenPhotos", Value{{"ignored", 1}})),
              "invalid parameters for `file.automate.cropAndStraightenPhotos`: unknown parameter `ignored`; it "
              "takes no parameters");
    ASSERT_EQ(s.docs.size(), 1u);
    const auto r = s.execute("file.automate.cropAndStraightenPhotos", Value::object());
    ASSERT_TRUE(r) << error_of(r);
    const Value& photos = (*r)["photos"];
    ASSERT_EQ(photos.size(), 3u) << page_alpha;
    ASSERT_EQ(s.docs.size(), 4u);
    for (std::size_t k = 0; k < 3; ++k) {
      // The scan stays document 0 and the cut-outs follow it, so photo k is document k + 1 and
      // copy number k + 1.
      EXPECT_EQ(photos[k]["document"], k + 1);
      EXPECT_EQ(std::string(s.docs[k + 1].document().name), fmt::format("Scan copy {}", k + 1));
    }
    EXPECT_EQ(s.active, std::optional<std::size_t>(3));
    EXPECT_NEAR(photos[0]["angle"].get<double>(), 8, 1);
    EXPECT_NEAR(photos[0]["width"].get<double>(), 140, 4);
    EXPECT_NEAR(photos[0]["height"].get<double>(), 90, 4);
    EXPECT_NEAR(photos[1]["center"][0].get<double>(), 300, 3);
    // The scan is unchanged and has no new step; the cut-outs are opaque.
    EXPECT_EQ(s.docs[0].document().layers.size(), 1u);
    // Document 2 is the second photo, the one with the hole, so an alpha of 1 throughout also
    // shows that the hole was made opaque.
    const doc::Document& second = s.docs[2].document();
    const auto w = static_cast<std::int32_t>(second.size.width), h = static_cast<std::int32_t>(second.size.height);
    const std::vector<float> px = second.layers[0].content.raster()->read_region({0, 0, w, h});
    for (std::size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 1.0f);
  }
}

TEST(CropAndStraighten, Refusals) {
  Session none;
  EXPECT_EQ(error_of(none.execute("file.automate.cropAndStraightenPhotos", Value::object())),
            "command `file.automate.cropAndStraightenPhotos` is not available right now: no document open");
  // A plain white page is background from edge to edge. The command can run here, unlike with no
  // document open, and so the refusal comes from the search itself.
  Session blank;
  blank.add_document(flat_doc("Page", 200, 150, 1.0f), std::nullopt);
  EXPECT_EQ(error_of(blank.execute("file.automate.cropAndStraightenPhotos", Value::object())),
            "no photos found on a uniform background");
  EXPECT_EQ(blank.docs.size(), 1u);
}

}  // namespace
}  // namespace ostrel::engine

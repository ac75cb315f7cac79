#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "file_test_support.hpp"
#include "ostrel/base/testing/grey_tiff.hpp"
#include "ostrel/cms/builtin.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;
using test::parse;

class Place : public test::Scratch {
 protected:
  void canvas(std::uint32_t w, std::uint32_t h) {
    doc::Document d("Doc", w, h, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(doc::Layer::raster("Base", test::RGBA8));
    s.add_document(std::move(d), std::nullopt);
  }
  Value place(std::string_view id, Value params) {
    auto r = s.execute(id, std::move(params));
    EXPECT_TRUE(r) << error_of(r);
    return r ? *r : Value();
  }
  Session s;
};

TEST_F(Place, FitsCentresAndScales) {
  const std::string big = image("big.png", 400, 300);
  canvas(100, 100);
  struct Case {
    Value extra;
    const char* bounds;
    double scale;
  };
  for (const Case& c :
       std::vector<Case>{{parse(R"({"fit":true})"), "[0.0,13.0,100.0,88.0]", 25},
                         {parse(R"({"fit":false})"), "[-150.0,-100.0,250.0,200.0]", 100},
                         {parse(R"({"scale":100})"), "[-150.0,-100.0,250.0,200.0]", 100},
                         {parse(R"({"scale":50,"center":[10,50]})"), "[-90.0,-25.0,110.0,125.0]", 50}}) {
    Value params = c.extra;
    params["path"] = big;
    params["smartObject"] = false;
    const Value r = place("file.placeEmbedded", params);
    EXPECT_EQ(r["bounds"], parse(c.bounds)) << c.extra.dump();
    EXPECT_DOUBLE_EQ(r["scale"].get<double>(), c.scale) << c.extra.dump();
  }
  const std::size_t layers = s.active_doc()->document().layers.size();
  // A centre with a coordinate that is no number is refused, not placed at 0.
  EXPECT_EQ(error_of(s.execute("file.placeEmbedded", Value{{"path", big}, {"center", {10, "a"}}})),
            "invalid parameters for `file.placeEmbedded`: `center[1]` must be a number, not \"a\"");
  EXPECT_EQ(error_of(s.execute("file.placeEmbedded", Value{{"path", big}, {"scale", "50"}})),
            "invalid parameters for `file.placeEmbedded`: `scale` must be a number, not \"50\"");
  EXPECT_EQ(s.active_doc()->document().layers.size(), layers);
  // The factor never drops below 0.0001.
  EXPECT_DOUBLE_EQ(place("file.placeEmbedded", Value{{"path", big}, {"scale", 0}})["scale"].get<double>(),
                   0.01);
}

TEST_F(Place, OddCentresRoundAwayFromZero) {
  canvas(101, 101);
  const Value r =
      place("file.placeEmbedded", Value{{"path", image("s.png", 50, 50)}, {"smartObject", false}});
  EXPECT_EQ(r["bounds"], parse("[26.0,26.0,76.0,76.0]"));
  const doc::Layer& layer = *s.active_doc()->document().layer(doc::LayerId{r["layer"].get<std::uint64_t>()});
  ASSERT_TRUE(layer.content.raster());
  EXPECT_EQ(layer.content.raster()->content_bounds(), (geom::Rect{26, 26, 76, 76}));
  EXPECT_EQ(std::string(layer.name), "s");
  EXPECT_EQ(s.active_doc()->active, layer.id);
  EXPECT_EQ(s.active_doc()->document().layers.back().id, layer.id);
}

// A picture placed into a document of another depth keeps its light: a photo placed into a 32-bit
// document enters linear light as the photo converted to 32 bits does (grey through its profile into
// the document's RGB, a palette picture as the RGB picture it shows), and the linear light of an
// OpenEXR file placed into an 8-bit document is encoded. A 32-bit document that holds sRGB values (a
// float file tagged with sRGB itself, not linear light) holds the photo's sRGB values.
TEST_F(Place, APictureKeepsItsLightAtTheDocumentsDepth) {
  const double v = 128 / 255.0;
  const double srgb = std::pow((v + 0.055) / 1.055, 2.4);
  // An OpenEXR file of linear light: the grey photo converted to 32 bits, saved.
  Session maker;
  ASSERT_TRUE(maker.execute("file.new", Value{{"width", 8}, {"height", 8}, {"depth", 32}, {"background", "#808080"}}));
  const std::string exr = at("linear.exr");
  ASSERT_TRUE(maker.execute("file.saveACopy", Value{{"path", exr}}));
  struct Case {
    const char* name;
    std::string file;
    int depth;
    double want;
    bool srgb_values = false;
  };
  const std::string rgb = image("rgb.png", 8, 8, float(v), float(v), float(v));
  const Case cases[] = {
      {"rgb photo into 32 bits", rgb, 32, srgb},
      {"palette picture into 32 bits", image("palette.gif", 8, 8, float(v), float(v), float(v)), 32, srgb},
      {"grey photo into 32 bits", image("grey.png", 8, 8, float(v), 0, 0, color::ColorMode::Grayscale), 32, srgb},
      {"rgb photo into 8 bits", rgb, 8, v},
      {"linear light into 8 bits", exr, 8, v},
      {"linear light into 32 bits", exr, 32, srgb},
      {"rgb photo into 32-bit sRGB values", rgb, 32, v, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.srgb_values) {
      doc::Document values("Values", 8, 8, color::ColorMode::Rgb, color::SampleType::F32);
      values.icc_profile = cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
      values.layers.push_back(
          doc::Layer::raster("Base", {color::ColorMode::Rgb, color::SampleType::F32, true}));
      s.add_document(std::move(values), std::nullopt);
    } else {
      ASSERT_TRUE(s.execute("file.new",
                            Value{{"width", 8}, {"height", 8}, {"depth", c.depth}, {"background", "black"}}));
    }
    place("file.placeEmbedded", Value{{"path", c.file}, {"smartObject", false}});
    const auto pixel = s.execute("document.pixel", Value{{"x", 3}, {"y", 3}});
    ASSERT_TRUE(pixel);
    // Through a colour transform's floats at 32 bits.
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR((*pixel)[k].get<double>(), c.want, c.depth == 8 ? 0.5 / 255 : 1e-5) << k;
  }
}

TEST_F(Place, SmartObjectsEmbedOrLink) {
  canvas(32, 32);
  const std::string file = image("p.png", 16, 16);
  Value r = place("file.placeEmbedded", Value{{"path", file}, {"smartObject", true}});
  EXPECT_EQ(r["smartObject"], true);
  const doc::Layer* layer = s.active_doc()->document().layer(doc::LayerId{r["layer"].get<std::uint64_t>()});
  const doc::SmartObject* smart = layer->content.smart();
  ASSERT_TRUE(smart);
  const auto* embedded = std::get_if<doc::SmartSource::Embedded>(&smart->source.variant());
  ASSERT_TRUE(embedded);
  EXPECT_EQ(embedded->file_name, "p.png");
  EXPECT_EQ(*embedded->blob, *cmds::file_cmds::read_file(file));
  EXPECT_EQ(smart->transform.m, (std::array<double, 6>{1, 0, 0, 1, 8, 8}));
  EXPECT_EQ(test::steps(s), 2u);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Place Embedded");
  // A linked placement is always a smart object: it takes no choice.
  EXPECT_EQ(error_of(s.execute("file.placeLinked", Value{{"path", file}, {"smartObject", false}})),
            "invalid parameters for `file.placeLinked`: unknown parameter `smartObject`; it takes path, scale, fit, "
            "center");
  EXPECT_EQ(test::steps(s), 2u);
  r = place("file.placeLinked", Value{{"path", file}});
  EXPECT_EQ(r["smartObject"], true);
  smart = s.active_doc()->document().layer(doc::LayerId{r["layer"].get<std::uint64_t>()})->content.smart();
  ASSERT_TRUE(smart);
  const auto* linked = std::get_if<doc::SmartSource::Linked>(&smart->source.variant());
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->path, file);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Place Linked");
}

// Every page of a TIFF placed as a layer of its own, over one another at the pages' origin and
// centred together; a page deeper than the document is said to be held at its depth, pages alike
// share their pixels, and the whole placement is one step. Placed as smart objects, each holds its
// own page, at the page's own size and depth.
TEST_F(Place, PagesAsLayersPlaceEachPage) {
  canvas(20, 20);
  const std::string file = at("pages.tif");
  const std::vector<std::uint8_t> bytes =
      test_support::grey_tiff({{4, 3, 8, 60}, {2, 5, 16, 40000}, {4, 3, 8, 60}});
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const std::size_t steps = test::steps(s);
  const Value r =
      place("file.placeEmbedded", Value{{"path", file}, {"pagesAsLayers", true}, {"smartObject", false}});
  EXPECT_EQ(r["bounds"], parse("[8.0,8.0,12.0,13.0]"));
  EXPECT_EQ(
      r["warnings"],
      parse(R"(["page 2 (16 bits) has more than 8 bits a sample: this 8-bit document holds it at 8 bits"])"));
  ASSERT_EQ(r["layers"].size(), 3u);
  EXPECT_EQ(r["layer"], r["layers"][2]);
  EXPECT_EQ(test::steps(s), steps + 1);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Place Embedded");
  const doc::Document& d = s.active_doc()->document();
  const geom::Rect bounds[] = {{8, 8, 12, 11}, {8, 8, 10, 13}, {8, 8, 12, 11}};
  std::vector<const raster::Surface*> surfaces;
  for (std::size_t k = 0; k < 3; ++k) {
    const doc::Layer& layer = *d.layer(doc::LayerId{r["layers"][k].get<std::uint64_t>()});
    EXPECT_EQ(std::string(layer.name), "pages Page " + std::to_string(k + 1));
    ASSERT_TRUE(layer.content.raster()) << k;
    surfaces.push_back(layer.content.raster());
    EXPECT_EQ(surfaces.back()->content_bounds(), bounds[k]) << k;
  }
  // The first page at the bottom of the three, right above the base layer.
  EXPECT_EQ(d.layers[1].id.value, r["layers"][0].get<std::uint64_t>());
  EXPECT_EQ(surfaces[0]->tiles().begin()->second, surfaces[2]->tiles().begin()->second);
  std::vector<float> grey(4);
  surfaces[1]->read_pixel(9, 12, grey);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(grey[c], 40000 / 65535.0f, 2.5f / 255) << c;

  const Value smart = place("file.placeEmbedded", Value{{"path", file}, {"pagesAsLayers", true}});
  ASSERT_EQ(smart["layers"].size(), 3u);
  EXPECT_EQ(smart["warnings"][0],
            "page 2 (16 bits) has more than 8 bits a sample: this 8-bit document holds it at 8 "
            "bits; each smart object keeps its page at the page's own depth");
  const doc::Layer& second =
      *s.active_doc()->document().layer(doc::LayerId{smart["layers"][1].get<std::uint64_t>()});
  const doc::SmartObject* object = second.content.smart();
  ASSERT_TRUE(object);
  const auto* embedded = std::get_if<doc::SmartSource::Embedded>(&object->source.variant());
  ASSERT_TRUE(embedded);
  auto contents = file_routines::import(Session(), embedded->file_name, *embedded->blob);
  ASSERT_TRUE(contents) << error_of(contents);
  EXPECT_EQ(contents->document.size, (geom::Size{2, 5}));
  EXPECT_EQ(contents->document.depth, color::SampleType::U16);
  ASSERT_EQ(contents->document.layers.size(), 1u);
  std::vector<float> kept(2);
  contents->document.layers[0].content.raster()->read_pixel(1, 4, kept);
  EXPECT_FLOAT_EQ(kept[0], 40000 / 65535.0f);
}

TEST_F(Place, FailuresChangeNothing) {
  canvas(8, 8);
  text_file("bad.png", "not a picture");
  const std::size_t steps = test::steps(s);
  EXPECT_EQ(error_of(s.execute("file.placeEmbedded", Value{{"path", at("bad.png")}}))
                .rfind(at("bad.png") + ": ", 0),
            0u);
  EXPECT_EQ(error_of(s.execute("file.placeEmbedded", Value::object())),
            "invalid parameters for `file.placeEmbedded`: missing \"path\"");
  EXPECT_EQ(test::steps(s), steps);
  EXPECT_EQ(s.active_doc()->document().layers.size(), 1u);
}

TEST_F(Place, WithoutAnActiveLayerTheLayerGoesOnTop) {
  canvas(8, 8);
  s.active_doc()->active.reset();
  const Value r = place("file.placeEmbedded", Value{{"path", image("p.png", 4, 4)}, {"smartObject", false}});
  EXPECT_EQ(s.active_doc()->document().layers.back().id.value, r["layer"].get<std::uint64_t>());
}

TEST_F(Place, SvgSmartObjectsRenderFromTheirSource) {
  canvas(64, 64);
  text_file(
      "d.svg",
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#00f"/></svg>)");
  auto r =
      s.execute("file.placeEmbedded", Value{{"path", at("d.svg")}, {"scale", 400}, {"smartObject", true}});
  ASSERT_TRUE(r) << error_of(r);
  const doc::Layer* layer =
      s.active_doc()->document().layer(doc::LayerId{(*r)["layer"].get<std::uint64_t>()});
  const raster::Surface* pixels = layer->surface();
  ASSERT_TRUE(pixels);
  // Drawn at 32 × 32 from the vectors: the edges are sharp, not a blurred enlargement of 8 pixels.
  EXPECT_GT(test::pixel(*pixels, 17, 30).back(), 0.9f);
  EXPECT_LT(test::pixel(*pixels, 14, 30).back(), 0.1f);
}

}  // namespace
}  // namespace ostrel::engine

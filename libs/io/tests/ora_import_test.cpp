// OpenRaster files through the import entry: MyPaint's files with their layer trees, and small
// archives built here for the attribute rules, the limits and the refusals.

#include <gtest/gtest.h>

#include "archive_helpers.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::io {
namespace {

using color::blend::BlendMode;
using test::Bytes;
using test::bytes_of;

std::expected<ImportResult, IoError> open(const Bytes& bytes, std::string_view name = "x.ora") {
  return import_with_svg_group_depth_and_interrupt(name, bytes, SVG_GROUP_DEPTH, {});
}

// An archive whose stack.xml is `image` and whose layer images are 2 × 2 red PNGs named a.png, b.png.
Bytes ora(std::string_view image, std::string mimetype = "image/openraster", test::Entries extra = {}) {
  test::Entries entries = {{"mimetype", bytes_of(mimetype)},
                           {"stack.xml", bytes_of(std::string("<?xml version='1.0'?>") + std::string(image))},
                           {"a.png", test::png_of(2, 2, {1, 0, 0, 1})},
                           {"b.png", test::png_of(2, 2, {0, 0, 1, 1})}};
  for (auto& e : extra) entries.push_back(std::move(e));
  return test::zip_of(entries);
}

Bytes stack(std::string_view inner, std::string_view image_attrs = R"(w="4" h="4")") {
  return ora(std::string("<image ") + std::string(image_attrs) + "><stack>" + std::string(inner) +
             "</stack></image>");
}

std::string message(const Bytes& bytes) {
  auto r = open(bytes);
  return r ? "opened" : r.error().message();
}

TEST(OraImport, MyPaintFilesOpenWithTheirLayerTrees) {
  const Bytes small = test::read_bytes(test::testdata("ora/mypaint_smallimage.ora"));
  auto r = open(small, "ora/mypaint_smallimage.ora");
  ASSERT_TRUE(r) << r.error().message();
  const doc::Document& d = r->document;
  EXPECT_EQ(d.size.width, 128u);
  ASSERT_EQ(d.layers.size(), 3u);
  // Topmost first in the file, bottom first in the document.
  EXPECT_EQ(d.layers[0].name.str(), "background");
  EXPECT_EQ(d.layers[2].name.str(), "Layer 1");
  EXPECT_NEAR(d.layers[2].opacity, 0.517f, 1e-6);
  EXPECT_FALSE(d.layers[0].content.raster()->content_bounds().is_empty());
  EXPECT_FALSE(r->import_only || r->preview_only);

  auto fill = open(test::read_bytes(test::testdata("ora/mypaint_fill_outlines.ora")));
  ASSERT_TRUE(fill) << fill.error().message();
  // The root stack holds the top level; "Root" names it but yields no layer.
  const auto& top = fill->document.layers;
  ASSERT_EQ(top.size(), 6u);
  EXPECT_EQ(top.front().name.str(), "background");
  const doc::Layer& closed = top.back();
  EXPECT_EQ(closed.name.str(), "ClosedOutlines");
  EXPECT_FALSE(closed.visible);
  // Version 0.0.5: an isolated Normal stack stays Normal.
  EXPECT_EQ(closed.blend, BlendMode::Normal);
  ASSERT_EQ(closed.content.group()->children.size(), 5u);
  EXPECT_EQ(closed.content.group()->children.back().name.str(), "SmallSimple");
  EXPECT_EQ(fill->document.size.width, 3456u);

  auto big = open(test::read_bytes(test::testdata("ora/mypaint_bigimage.ora")));
  ASSERT_TRUE(big) << big.error().message();
  EXPECT_GT(big->document.layers.size(), 10u);
  const auto bounds = big->document.layers.back().content.raster()->content_bounds();
  EXPECT_GE(bounds.x0, 1280);  // placed at its x and y
}

TEST(OraImport, CanvasAndAttributeErrors) {
  const std::string whole = "OpenRaster: image w ";
  struct Case {
    const char* image;
    const char* layers;
    std::string want;
  };
  const Case cases[] = {
      {R"(w="1024.0" h="4")", "", "opened"},
      {R"(w="0" h="4")", "", whole + "0 must be a whole number of pixels from 1 to 300000"},
      {R"(w="1.5" h="4")", "", whole + "1.5 must be a whole number of pixels from 1 to 300000"},
      {R"(w="300001" h="4")", "", whole + "300001 must be a whole number of pixels from 1 to 300000"},
      {R"(h="4")", "", whole + "0 must be a whole number of pixels from 1 to 300000"},
      {R"(w=" abc " h="4")", "", "OpenRaster: invalid w attribute ` abc `"},
      {R"(w="300000" h="300000")", "", "OpenRaster: the canvas exceeds the 1 GiB pixel limit"},
      {R"(w="4" h="4" xres="x")", "", "OpenRaster: invalid xres attribute `x`"},
      {R"(w="4" h="4")", R"(<layer src="a.png" x="1200001"/>)",
       "OpenRaster: x offset 1200001 is out of range"},
      {R"(w="4" h="4")", R"(<layer src="a.png" opacity="half"/>)",
       "OpenRaster: invalid opacity attribute `half`"},
      {R"(w="4" h="4")", R"(<layer src="c.png"/>)", "opened"},
  };
  for (const Case& c : cases) EXPECT_EQ(message(stack(c.layers, c.image)), c.want) << c.image << c.layers;

  EXPECT_EQ(message(ora("<picture/>")), "OpenRaster: stack.xml has no <image> root");
  EXPECT_EQ(message(ora(R"(<image w="4" h="4"/>)")), "OpenRaster: stack.xml has no root <stack>");
  EXPECT_EQ(message(ora("<image", "image/openraster")).substr(0, 23), "OpenRaster: stack.xml: ");
  EXPECT_EQ(message(ora("<image/>", "image/png")),
            "OpenRaster: the archive's mimetype is not image/openraster");
  EXPECT_EQ(message(ora(R"(<image w="2" h="2"><stack/></image>)", "image/openraster\n")), "opened");
  EXPECT_EQ(message(test::zip_of({{"mimetype", bytes_of("image/openraster")}})),
            "OpenRaster: missing `stack.xml`");
  EXPECT_EQ(message(stack(R"(<layer src="a.png" x="1" y="2"/>)", R"(w="4" h="4")")), "opened");
  Bytes latin1 = ora(std::string("<image w='4' h='4' name='\xE9'><stack/></image>"));
  EXPECT_EQ(message(latin1), "OpenRaster: stack.xml is not UTF-8");
}

TEST(OraImport, DocumentTypesAndEntitiesAreRefused) {
  // The classic entity bomb: nine levels of ten references each.
  std::string bomb = "<!DOCTYPE image [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&l" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><image w=\"4\" h=\"4\"><stack><layer name=\"&l9;\" src=\"a.png\"/></stack></image>";
  EXPECT_EQ(message(ora(bomb)), "OpenRaster: stack.xml: document type declarations are not allowed");
  EXPECT_EQ(
      message(ora(R"(<!DOCTYPE image SYSTEM "file:///etc/passwd"><image w="4" h="4"><stack/></image>)")),
      "OpenRaster: stack.xml: document type declarations are not allowed");
  // An entity nobody declared stays text.
  auto r = open(stack(R"(<layer name="&amp;&lt;&#65;" src="a.png"/>)"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->document.layers[0].name.str(), "&<A");
}

TEST(OraImport, NamesOffsetsAndPixels) {
  auto r = open(
      stack(R"(<layer src="a.png" x="-10.5" y="1"/><stack><layer src="b.png"/><layer src="a.png"/></stack>
                         <layer src="b.png" name="  " visibility=" hidden " edit-locked="1" alpha-preserve="true"/>)",
            R"(w="8" h="8" xres="300" yres="150")"));
  ASSERT_TRUE(r) << r.error().message();
  const auto& layers = r->document.layers;
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[2].name.str(), "Layer 1");
  EXPECT_EQ(layers[2].content.raster()->content_bounds(), (geom::Rect{-11, 1, -9, 3}));
  EXPECT_EQ(layers[1].name.str(), "Layer 2");
  EXPECT_EQ(layers[1].content.group()->children[1].name.str(), "Layer 3");
  EXPECT_EQ(layers[1].content.group()->children[0].name.str(), "Layer 4");
  EXPECT_EQ(layers[0].name.str(), "Layer 5");
  EXPECT_FALSE(layers[0].visible);
  EXPECT_TRUE(layers[0].locks.all && layers[0].locks.transparency);
  const auto px = layers[0].content.raster()->rgba(1, 1);
  EXPECT_EQ(px[2], 1.0f);
  EXPECT_EQ(px[0], 0.0f);
  EXPECT_EQ(r->document.resolution_dpi, 300.0f);
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0],
            "the vertical resolution (150.00 ppi) differs from the horizontal (300.00 ppi); the "
            "document keeps 300.00 ppi for both");
  EXPECT_EQ(r->document.depth, color::SampleType::U8);
}

TEST(OraImport, BlendModesIsolationAndWarnings) {
  auto r = open(
      stack(R"(<layer src="a.png" composite-op="krita:xor"/><layer src="a.png" composite-op="krita:burn"/>
                         <layer src="a.png" composite-op="svg:weird" name="A"/><layer src="a.png" composite-op="svg:weird" name="B"/>
                         <layer src="a.png" composite-op="svg:soft-light"/><layer src="a.png" composite-op=" svg:plus "/>
                         <layer name="gone"/><text name="caption"/><filter/>)"));
  ASSERT_TRUE(r) << r.error().message();
  const auto& l = r->document.layers;  // bottom first
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[6].blend, BlendMode::Xor);
  EXPECT_EQ(l[5].blend, BlendMode::ColorBurn);
  EXPECT_EQ(l[4].blend, BlendMode::Normal);
  EXPECT_EQ(l[2].blend, BlendMode::SoftLight);
  EXPECT_EQ(l[1].blend, BlendMode::LinearDodge);
  EXPECT_TRUE(l[0].content.raster()->content_bounds().is_empty());
  const std::vector<std::string> want = {
      "Krita's krita:xor blend mode is approximated by XOR",
      "svg:soft-light (the W3C curve) opens as Photoshop's Soft Light, which differs slightly",
      "composite operation svg:weird is not supported; it opens as Normal (\"A\", \"B\")",
      "the layer has no image; it opens empty (\"gone\")",
      "OpenRaster <text> elements are not supported and were skipped (\"caption\")",
      "OpenRaster <filter> elements are not supported and were skipped (\"filter\")",
  };
  EXPECT_EQ(r->warnings, want);

  struct Isolation {
    const char* version;
    const char* attrs;
    BlendMode want;
  };
  const Isolation cases[] = {
      {R"(version="0.0.6")", R"(isolation="auto" composite-op="svg:multiply")", BlendMode::PassThrough},
      {R"(version="0.0.5")", R"(isolation="auto" composite-op="svg:multiply")", BlendMode::Multiply},
      {"", R"(isolation="auto" composite-op="svg:multiply")", BlendMode::Multiply},
      {R"(version="0.0.5")", "", BlendMode::PassThrough},
      {R"(version="0.0.5")", R"(isolation="isolate")", BlendMode::Normal},
      {R"(version="0.0.6")", "", BlendMode::Normal},
      {R"(version="1.0.0-beta")", R"(isolation="auto")", BlendMode::PassThrough},
      {R"(version="0.0")", R"(isolation="auto")", BlendMode::PassThrough},  // not a version: the old rule
  };
  for (const auto& c : cases) {
    auto g = open(stack(std::string("<stack ") + c.attrs + "/>", std::string(R"(w="4" h="4" )") + c.version));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->document.layers[0].blend, c.want) << c.version << " " << c.attrs;
  }
}

TEST(OraImport, DepthFollowsTheLayerImages) {
  auto sixteen =
      open(ora(R"(<image w="2" h="2"><stack><layer src="c.png"/><layer src="a.png"/></stack></image>)",
               "image/openraster", {{"c.png", test::png_of(2, 2, {0, 1, 0, 1}, codecs::SampleType::U16)}}));
  ASSERT_TRUE(sixteen);
  EXPECT_EQ(sixteen->document.depth, color::SampleType::U16);
  auto tiff = codecs::Image::from_normalized(2, 2, codecs::ChannelLayout::Rgba, codecs::SampleType::F32,
                                             std::vector<float>(16, 0.5f));
  auto floating =
      open(ora(R"(<image w="2" h="2"><stack><layer src="f.tif"/><layer src="a.png"/></stack></image>)",
               "image/openraster", {{"f.tif", *codecs::encode(*tiff, codecs::Format::Tiff, {})}}));
  ASSERT_TRUE(floating) << floating.error().message();
  EXPECT_EQ(floating->document.depth, color::SampleType::F32);
  EXPECT_EQ(
      floating->warnings,
      (std::vector<std::string>{"some layer images are not PNG, as OpenRaster expects; they were read anyway",
                                "float layer images open as a 32-bit float document"}));
}

TEST(OraImport, LimitsOfNestingAndCount) {
  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<stack>";
    for (int i = 0; i < levels; ++i) s += "</stack>";
    return stack(s);
  };
  EXPECT_EQ(message(nested(99)), "opened");
  EXPECT_EQ(message(nested(100)), "unsupported: layer groups nested deeper than 100");
  std::string many;
  for (int i = 0; i < 8193; ++i) many += "<x/>";
  EXPECT_EQ(message(stack(many)), "OpenRaster: more than 8192 layers");
  auto empty = open(stack(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->warnings, std::vector<std::string>{"the OpenRaster file has no layers"});
  EXPECT_TRUE(message(stack(R"(<layer src="mimetype"/>)")).starts_with("OpenRaster: mimetype: "));
  int asked = 0;
  ExportCallbacks stop;
  stop.interrupted = [&] { return ++asked > 2; };
  auto cancelled =
      import_with_svg_group_depth_and_interrupt("x.ora", stack(R"(<layer src="a.png"/>)"), 100, stop);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "cancelled");
}

}  // namespace
}  // namespace ostrel::io

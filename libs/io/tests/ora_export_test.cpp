// OpenRaster saves: what stack.xml says for each kind of layer, the warnings, the PNGs written, the
// round trip through our reader, and the file checked by outside tools (the format's schema with
// xmllint, the PNGs with ImageMagick).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "archive_helpers.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/ora.hpp"

namespace ostrel::io {
namespace {

using color::ColorMode;
using color::blend::BlendMode;
using test::Bytes;

// Builds small documents, saves them as OpenRaster in memory and checks the archive entry by
// entry. raster and group make the layers, save runs the export, and stack_xml and the test
// helpers take entries out of the result. Some tests pass the bytes on to the import entry, so
// writer and reader are held to each other; others compare a save with ora::losses, which lists
// the losses without writing a file. An empty rect gives a raster layer without any pixels.
doc::Layer raster(std::string name, geom::Rect rect, std::vector<float> rgba,
                  color::SampleType depth = color::SampleType::U8) {
  doc::Layer l = doc::Layer::raster(std::move(name), color::PixelFormat{ColorMode::Rgb, depth, true});
  if (!rect.is_empty()) l.content.raster()->fill_rect(rect, rgba);
  return l;
}

// The children are given bottom first, as in a document, although the file lists them top first.
doc::Layer group(std::string name, std::vector<doc::Layer> children) {
  doc::GroupContent g;
  g.children = std::move(children);
  return doc::Layer(std::move(name), std::move(g));
}

// Throws when the export fails, which ends the test with the message; tests that expect a refusal
// call export_with directly.
ExportResult save(const doc::Document& d) {
  auto r = export_with(d, "out.ora", {}, {});
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r);
}

std::string stack_xml(const ExportResult& r) {
  return test::text_of(test::entry_of(r.bytes, "stack.xml"));
}

TEST(OraExport, StackXmlOfLayersAndGroups) {
  doc::Document d("t", 8, 6, ColorMode::Rgb, color::SampleType::U8);
  // Resolution is written in whole numbers, so 299.5 becomes 300 and is 300 when read back.
  d.resolution_dpi = 299.5f;
  // The name holds characters that XML must escape, and a carriage return that the writer drops.
  doc::Layer bottom = raster("Back & \"front\"\r", geom::Rect{0, 0, 8, 6}, {1, 1, 1, 1});
  // The transparency lock becomes alpha-preserve; the position lock leaves no trace in the XML and
  // no warning.
  bottom.locks.transparency = bottom.locks.position = true;  // a background layer
  // Starts left of the canvas: the layer keeps its pixels there and is placed with a negative x.
  doc::Layer left = raster("left", geom::Rect{-3, 1, 2, 3}, {1, 0, 0, 1});
  // For a raster layer the fill opacity goes into the pixels, and the opacity attribute stays 1.
  left.fill_opacity = 0.5f;
  doc::Layer multiply = group("mul", {raster("in", geom::Rect{1, 1, 2, 2}, {0, 1, 0, 1})});
  multiply.blend = BlendMode::Multiply;
  doc::Layer pass = group("pass", {});
  pass.blend = BlendMode::PassThrough;
  // A group has no pixels of its own, so its two opacities are multiplied: 0.5 × 0.5 gives the
  // 0.25 in the file.
  pass.opacity = pass.fill_opacity = 0.5f;
  pass.visible = false;
  doc::Layer empty = raster("empty", {}, {});
  empty.blend = BlendMode::Xor;
  // The pixel lock has no exact counterpart and is widened to edit-locked, hence the warning.
  empty.locks.pixels = true;
  d.layers = {std::move(bottom), std::move(left), std::move(multiply), std::move(pass), std::move(empty)};

  const ExportResult r = save(d);
  // The file lists layers top first, the reverse of the document, and numbers the PNGs in that
  // order. Groups take no number: empty is 0, in is 1, left is 2 and the bottom layer is 3. A
  // pass-through group is written with isolation="auto", the blended one with "isolate".
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      R"(<image version="0.0.6" w="8" h="6" xres="300" yres="300"><stack>)"
      R"(<layer name="empty" visibility="visible" opacity="1" composite-op="svg:src-over" edit-locked="true" src="data/layer0.png" x="0" y="0"/>)"
      R"(<stack name="pass" visibility="hidden" opacity="0.25" composite-op="svg:src-over" isolation="auto"></stack>)"
      R"(<stack name="mul" visibility="visible" opacity="1" composite-op="svg:multiply" isolation="isolate">)"
      R"(<layer name="in" visibility="visible" opacity="1" composite-op="svg:src-over" src="data/layer1.png" x="1" y="1"/></stack>)"
      R"(<layer name="left" visibility="visible" opacity="1" composite-op="svg:src-over" src="data/layer2.png" x="-3" y="1"/>)"
      R"(<layer name="Back &amp; &quot;front&quot;" visibility="visible" opacity="1" composite-op="svg:src-over" alpha-preserve="true" src="data/layer3.png" x="0" y="0"/>)"
      "</stack></image>\n";
  EXPECT_EQ(stack_xml(r), want);
  // Warnings follow the same walk from the top layer down, which is why "pass" comes before
  // "left".
  const std::vector<std::string> warnings = {
      "the XOR blend mode has no OpenRaster equivalent; it was saved as Normal (\"empty\")",
      "Lock Image Pixels was saved as OpenRaster's edit lock; it reopens as Lock All (\"empty\")",
      "fill opacity was combined into the layer opacity (\"pass\")",
      "fill opacity was applied to the saved layer pixels (\"left\")",
  };
  EXPECT_EQ(r.warnings, warnings);

  const codecs::Image empty_png = test::decode(test::entry_of(r.bytes, "data/layer0.png"));
  // A layer without pixels still needs an image for its src attribute, so it gets a single
  // transparent pixel.
  EXPECT_EQ(empty_png.width, 1u);
  EXPECT_EQ(empty_png.pixels, Bytes(4, 0));
  const codecs::Image left_png = test::decode(test::entry_of(r.bytes, "data/layer2.png"));
  // The PNG is cut to the layer's content, not to the canvas: from -3 to 2 is 5 pixels.
  EXPECT_EQ(left_png.width, 5u);
  // Half of 255 is 127.5, which is rounded up.
  EXPECT_EQ(left_png.pixels[3], 128);  // alpha halved by the fill opacity
  const codecs::Image merged = test::decode(test::entry_of(r.bytes, "mergedimage.png"));
  // The merged image covers the canvas, whatever sticks out of it.
  EXPECT_EQ(merged.width, 8u);
  EXPECT_EQ(test::entry_of(r.bytes, "mimetype"), test::bytes_of("image/openraster"));
  auto zip = format::zip::ZipReader::open(r.bytes);
  // The format wants mimetype as the first entry of the archive, so that a reader can tell the
  // file type from its first bytes.
  EXPECT_EQ(zip->entries().front().name, "mimetype");
  EXPECT_LE(test::decode(test::entry_of(r.bytes, "Thumbnails/thumbnail.png")).width, 256u);

  // Read back: the same tree, blend modes and placement.
  auto back = import_with_svg_group_depth_and_interrupt("out.ora", r.bytes, 100, {});
  ASSERT_TRUE(back) << back.error().message();
  const auto& l = back->document.layers;
  ASSERT_EQ(l.size(), 5u);
  // The escapes are undone and the carriage return is gone for good.
  EXPECT_EQ(l[0].name.str(), "Back & \"front\"");
  EXPECT_EQ(l[1].content.raster()->content_bounds(), (geom::Rect{-3, 1, 2, 3}));
  EXPECT_EQ(l[2].blend, BlendMode::Multiply);
  EXPECT_EQ(l[3].blend, BlendMode::PassThrough);
  EXPECT_FALSE(l[3].visible);
  EXPECT_EQ(back->document.resolution_dpi, 300.0f);
}

TEST(OraExport, EveryBlendModeReadsBack) {
  doc::Document d("t", 2, 2, ColorMode::Rgb, color::SampleType::U8);
  // Starts at 1, so the mode with the value 0 isn't tried on these raster layers.
  for (std::size_t m = 1; m < color::blend::BLEND_MODE_COUNT; ++m) {
    doc::Layer l = raster("m" + std::to_string(m), geom::Rect{0, 0, 1, 1}, {0.5f, 0.5f, 0.5f, 1});
    l.blend = static_cast<BlendMode>(m);
    d.layers.push_back(std::move(l));
  }
  auto back = import_with_svg_group_depth_and_interrupt("x.ora", save(d).bytes, 100, {});
  ASSERT_TRUE(back);
  // The writer and the reader each reverse the order, so equal indices mean the same layer.
  for (std::size_t i = 0; i < d.layers.size(); ++i) {
    const BlendMode m = d.layers[i].blend;
    // These three have no OpenRaster name and come back as Normal; any other mode that changes on
    // the way fails the test.
    const bool unnamed =
        m == BlendMode::Xor || m == BlendMode::PaintNetColorBurn || m == BlendMode::PaintNetColorDodge;
    EXPECT_EQ(back->document.layers[i].blend, unnamed ? BlendMode::Normal : m) << color::blend::label(m);
  }
}

// A document of 32-bit linear light writes its layers and merged image through the sRGB curve, the
// samples readers take such PNGs in; a 32-bit document of another profile's values, as they are.
TEST(OraExport, LinearLightIsEncodedForItsPngs) {
  // Turns an sRGB value into linear light: 0.5 gives about 0.214 and 0.25 about 0.051. The stored
  // samples are chosen this way so that a correct save returns to 0.5 and 0.25.
  const auto srgb_in = [](double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); };
  struct Case {
    const char* name;
    ColorMode mode;
    doc::SharedBytes profile;
    // Whether the PNG must hold the values after the sRGB curve or exactly as the document has
    // them.
    bool encoded;
  };
  const Case cases[] = {
      {"rgb", ColorMode::Rgb, cms::Builtin(cms::Builtin::LinearSrgb).profile()->to_bytes(), true},
      {"grey", ColorMode::Grayscale, cms::builtin::linear_gray()->to_bytes(), true},
      {"rgb of sRGB values", ColorMode::Rgb, cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool grey = c.mode == ColorMode::Grayscale;
    const float a = float(srgb_in(0.5)), b = float(srgb_in(0.25));
    // Gray pixels are a value and an alpha, RGB pixels three values and an alpha.
    doc::Document d = test::one_layer(c.mode, color::SampleType::F32, 3, 3,
                                      grey ? std::vector<float>{a, 1} : std::vector<float>{a, b, a, 1});
    d.icc_profile = c.profile;
    const ExportResult r = save(d);
    // The layer and the merged image must both be encoded, or the two would differ in brightness.
    for (const char* entry : {"data/layer0.png", "mergedimage.png"}) {
      SCOPED_TRACE(entry);
      const std::vector<float> got = test::decode(test::entry_of(r.bytes, entry)).to_normalized();
      // Gray is written as RGB, so its second sample equals the first; in the RGB cases the second
      // is 0.25 when encoded and b when not.
      const double first = c.encoded ? 0.5 : a, second = grey ? first : c.encoded ? 0.25 : b;
      // Allows one step of a 16-bit PNG plus a little float error.
      EXPECT_NEAR(got[0], first, 1 / 65535.0 + 1e-6);
      EXPECT_NEAR(got[1], second, 1 / 65535.0 + 1e-6);
      EXPECT_NEAR(got[3], 1.0, 1e-6);
    }
  }
}

TEST(OraExport, DocumentNotesDepthAndRefusal) {
  // The lossless case: 16-bit RGB is written at its own depth and warns of nothing.
  doc::Document sixteen = test::one_layer(ColorMode::Rgb, color::SampleType::U16, 3, 3, {0.5f, 0.25f, 1, 1});
  ExportResult r = save(sixteen);
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(test::decode(test::entry_of(r.bytes, "data/layer0.png")).sample, codecs::SampleType::U16);
  EXPECT_EQ(test::decode(test::entry_of(r.bytes, "mergedimage.png")).sample, codecs::SampleType::U16);
  // The thumbnail stays at 8 bits whatever the document's depth.
  EXPECT_EQ(test::decode(test::entry_of(r.bytes, "Thumbnails/thumbnail.png")).sample, codecs::SampleType::U8);

  doc::Document gray = test::one_layer(ColorMode::Grayscale, color::SampleType::F32, 3, 3, {0.5f, 1});
  gray.metadata.xmp = "<x/>";
  // Three bytes are too few for an ICC profile; the save still succeeds and just reports that the
  // profile is left out.
  gray.icc_profile = doc::share_bytes({1, 2, 3});
  r = save(gray);
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{"32-bit float layers are saved as 16-bit PNGs",
                                      "metadata (XMP, EXIF, text) is not saved to OpenRaster",
                                      "the colour profile is not saved to OpenRaster; readers assume sRGB",
                                      "grayscale layers are saved as RGB"}));
  EXPECT_EQ(test::decode(test::entry_of(r.bytes, "data/layer0.png")).sample, codecs::SampleType::U16);

  // CMYK is refused outright. The dry run returns the bare sentence, and the export puts
  // "unsupported: " in front of it.
  doc::Document cmyk = test::one_layer(ColorMode::Cmyk, color::SampleType::U8, 2, 2, {0, 0, 0, 0, 1});
  const std::string refusal = "OpenRaster holds RGB layers; convert the document to RGB or Grayscale first";
  EXPECT_EQ(ora::losses(cmyk), std::vector<std::string>{refusal});
  EXPECT_EQ(export_with(cmyk, "x.ora", {}, {}).error().message(), "unsupported: " + refusal);
  EXPECT_TRUE(
      ora::losses(test::one_layer(ColorMode::Rgb, color::SampleType::U8, 2, 2, {1, 1, 1, 1})).empty());
}

TEST(OraExport, LossesOfLayerKinds) {
  doc::Document d("t", 4, 4, ColorMode::Rgb, color::SampleType::U8);
  // Ten layers with the same loss, to show how a warning is shortened: five names from the top
  // down, then "and 5 more".
  for (int i = 0; i < 10; ++i) d.layers.push_back(doc::Layer("t" + std::to_string(i), doc::TextLayer{}));
  d.layers.push_back(doc::Layer("adj", doc::adjust::Adjustment(doc::adjust::Invert{})));
  // One layer with three separate losses: the mask goes into the pixels, its feather is ignored
  // and the clipping is dropped.
  doc::Layer masked = raster("masked", geom::Rect{0, 0, 4, 4}, {1, 1, 1, 1});
  masked.mask = doc::LayerMask::hide_all();
  masked.mask->feather = 2;
  masked.clipped = true;
  d.layers.push_back(std::move(masked));
  doc::Layer g = group("g", {});
  // A group has no pixels a mask could be applied to, so even a mask that hides nothing is
  // reported as lost.
  g.mask = doc::LayerMask::reveal_all();
  d.layers.push_back(std::move(g));
  const std::vector<std::string> want = {
      "group masks are not saved to OpenRaster (\"g\")",
      "OpenRaster has no clipping masks; these layers were saved unclipped (\"masked\")",
      "layer mask feathering is not applied in OpenRaster (\"masked\")",
      "layer masks were applied to the layer pixels (\"masked\")",
      "adjustment layers cannot be saved to OpenRaster and were left out (the merged image keeps their look) "
      "(\"adj\")",
      "type layers are saved to OpenRaster as pixels (\"t9\", \"t8\", \"t7\", \"t6\", \"t5\" and 5 more)",
  };
  // Compares the dry run alone; this document is never saved.
  EXPECT_EQ(ora::losses(d), want);

  // An adjustment alone: no layer element, and the merged image shows it.
  doc::Document adjusted = test::one_layer(ColorMode::Rgb, color::SampleType::U8, 2, 2, {1, 1, 1, 1});
  adjusted.layers.push_back(doc::Layer("adj", doc::adjust::Adjustment(doc::adjust::Invert{})));
  const ExportResult r = save(adjusted);
  EXPECT_EQ(stack_xml(r).find("name=\"adj\""), std::string::npos);
  // The merged image is the composite of the whole document, so the adjustment still shows there
  // although stack.xml doesn't mention it.
  EXPECT_EQ(test::decode(test::entry_of(r.bytes, "mergedimage.png")).pixels[0], 0);  // white inverted

  // A mask hides the layer's pixels in its PNG.
  doc::Document hidden("t", 2, 2, ColorMode::Rgb, color::SampleType::U8);
  doc::Layer l = raster("l", geom::Rect{0, 0, 2, 2}, {1, 0, 0, 1});
  l.mask = doc::LayerMask::hide_all();
  hidden.layers.push_back(std::move(l));
  // With its pixels all masked away the layer counts as empty and shrinks from 2 × 2 to the single
  // transparent pixel.
  EXPECT_EQ(test::decode(test::entry_of(save(hidden).bytes, "data/layer0.png")).width, 1u);

  // Content far apart on both sides of the canvas is more than a layer image may hold.
  doc::Document spread("t", 2, 2, ColorMode::Rgb, color::SampleType::U8);
  // Two single pixels at far corners. A layer is saved as one PNG around all its content, which
  // here would be 2,000,001 × 601 pixels, about 1.2 billion.
  doc::Layer wide = raster("wide", geom::Rect{-1'000'000, 0, -999'999, 1}, {1, 1, 1, 1});
  wide.content.raster()->fill_rect(geom::Rect{1'000'000, 600, 1'000'001, 601},
                                   std::vector<float>{1, 1, 1, 1});
  spread.layers.push_back(std::move(wide));
  EXPECT_EQ(export_with(spread, "x.ora", {}, {}).error().message(), "unsupported: image too large");

  std::vector<doc::Layer> deep;
  // Every pass wraps what was built so far in one more group, which gives 100 levels.
  for (int i = 0; i < 100; ++i) deep = {group("g", std::move(deep))};
  doc::Document nested("t", 2, 2, ColorMode::Rgb, color::SampleType::U8);
  nested.layers = deep;
  EXPECT_EQ(export_with(nested, "x.ora", {}, {}).error().message(),
            "unsupported: layer groups nested deeper than 100");
  // When the save would be refused for its nesting, the dry run returns the refusal as its one
  // line.
  EXPECT_EQ(ora::losses(nested),
            std::vector<std::string>{"unsupported: layer groups nested deeper than 100"});
}

// The writer stops where our reader stops: 8192 layer and group elements write a file that opens
// again with all of them, one more is refused before anything is written, and the dry run says so.
TEST(OraExport, NoMoreLayersThanTheReaderTakes) {
  // Makes a document that writes exactly the given number of elements: one group and layers - 1
  // empty layers inside it. The adjustment layer writes no element, so it shows that the limit
  // counts what goes into the file, not the document's layers.
  const auto with = [](std::size_t layers) {
    doc::Document d("t", 2, 2, ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(doc::Layer("adj", doc::adjust::Adjustment(doc::adjust::Invert{})));
    std::vector<doc::Layer> inside;
    for (std::size_t i = 0; i + 1 < layers; ++i) inside.push_back(raster("l", geom::Rect{}, {}));
    d.layers.push_back(group("g", std::move(inside)));
    return d;
  };
  // The highest number accepted: 1 group and 8191 layers.
  const ExportResult most = save(with(8192));
  auto back = import_with_svg_group_depth_and_interrupt("back.ora", most.bytes, SVG_GROUP_DEPTH, {});
  ASSERT_TRUE(back) << back.error().message();
  // The group alone is left at the top level, since the adjustment wasn't saved.
  ASSERT_EQ(back->document.layers.size(), 1u);
  EXPECT_EQ(back->document.layers[0].content.group()->children.size(), 8191u);

  const std::string refusal =
      "OpenRaster: more than 8192 layers and groups, the most an OpenRaster file is read with; merge or "
      "delete layers first";
  const doc::Document over = with(8193);
  const auto refused = export_with(over, "x.ora", {}, {});
  // Asserted first, because error() may be read only when the result holds no value.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), refusal);
  const std::vector<std::string> losses = ora::losses(over);
  // Searched for instead of compared as a whole, since the adjustment layer adds a loss of its
  // own.
  EXPECT_NE(std::find(losses.begin(), losses.end(), refusal), losses.end());
}

// Returns all that the command printed, errors included, so a comparison with the expected text
// also fails on an unexpected tool warning. A nonzero exit status puts "failed: " in front.
std::string run(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "cannot run";
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  // Waits for the command to end; its exit status isn't known before that.
  const int status = pclose(pipe);
  return status == 0 ? out : "failed: " + out;
}

TEST(OraExport, OutsideToolsReadTheFile) {
  OSTREL_NEED_PEERS("xmllint", "identify");
  doc::Document d("t", 5, 4, ColorMode::Rgb, color::SampleType::U16);
  doc::Layer a = raster("a", geom::Rect{1, 1, 3, 3}, {1, 0, 0, 1}, color::SampleType::U16);
  a.blend = BlendMode::Dissolve;
  // The group lies on top, so the layer inside it becomes layer0.png and bg becomes layer1.png.
  d.layers = {raster("bg", geom::Rect{0, 0, 5, 4}, {1, 1, 1, 1}, color::SampleType::U16),
              group("g", {std::move(a)})};
  const ExportResult r = save(d);
  const ostrel::test_support::TempFolder folder("ostrel-ora-peer");
  const auto dir = folder.path();
  auto write = [&](const std::string& name, const Bytes& bytes) {
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before a tool opens it. Binary mode keeps the bytes unchanged.
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write("stack.xml", test::entry_of(r.bytes, "stack.xml"));
  const std::string schema = std::string(OSTREL_PSD_PEERS) + "/openraster_stack.rng";
  // xmllint reports success on the error stream, which run merges into its result. The message
  // repeats the path as given on the command line.
  EXPECT_EQ(run("xmllint --noout --relaxng '" + schema + "' '" + (dir / "stack.xml").string() + "'"),
            (dir / "stack.xml").string() + " validates\n");
  // Width, height, bit depth and channels. The inner layer is cut to its 2 × 2 content, while the
  // other two images fill the 5 × 4 canvas.
  const std::pair<const char*, const char*> pngs[] = {{"data/layer0.png", "2 2 16 srgba"},
                                                      {"data/layer1.png", "5 4 16 srgba"},
                                                      {"mergedimage.png", "5 4 16 srgba"}};
  for (const auto& [entry, want] : pngs) {
    write("p.png", test::entry_of(r.bytes, entry));
    // The single quotes keep the shell away from the brackets and the space in the format string.
    EXPECT_EQ(run("identify -format '%w %h %z %[channels]' '" + (dir / "p.png").string() + "'"), want)
        << entry;
  }
  // The loop left the merged image in p.png, so the layer has to be written again before its pixel
  // is read.
  write("p.png", test::entry_of(r.bytes, "data/layer0.png"));
  // Reduced to 8 bits so that the colour is printed with values from 0 to 255.
  EXPECT_EQ(run("convert '" + (dir / "p.png").string() + "' -depth 8 -format '%[pixel:p{0,0}]' info:"),
            "srgba(255,0,0,1)");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::io

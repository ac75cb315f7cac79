// Layered files we write, read back: by our own PSD reader (records, names, blend settings, masks and
// every channel's pixels), by psd-tools and ag-psd (the layer tree, and a composite within one level
// of ours), and a layered TIFF by libtiff's decoder and ImageMagick.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/compose/convert.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/io/linked_reads.hpp"
#include "ostrel/psd/file.hpp"
#include "ostrel/psd/tiff.hpp"
#include "psd/export_context.hpp"
#include "psd/export_document.hpp"
#include "psd/tiff_layers.hpp"

namespace ostrel::io {
namespace {

using color::ColorMode;
using color::PixelFormat;

using test::Bytes;
using test::peer_output;

// These roots come from macros. The first holds the reader scripts run below, the second is handed
// to node as NODE_PATH so that its require calls find ag-psd.
const std::filesystem::path kPeers = OSTREL_PSD_PEERS;
const std::filesystem::path kNodeModules = OSTREL_NPM_MODULES;

// Members initialise in declaration order, so folder has to stay above dir, which is read from it.
// The destructor body deletes the tree while folder is still alive, because members are destroyed
// after the body has run.
struct Scratch {
  ostrel::test_support::TempFolder folder{"ostrel-psd-peers"};
  std::filesystem::path dir = folder.path();
  ~Scratch() { std::filesystem::remove_all(dir); }
  // Joins the path and creates nothing. An absolute name would replace dir instead of extending
  // it, so pass plain file names.
  std::filesystem::path file(const std::string& name) const { return dir / name; }
};

// Binary mode keeps the bytes as they are on every platform. The stream closes when the function
// returns, so a peer process started afterwards finds the whole file.
void write_file(const std::filesystem::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The rectangle is given by its edges (left, top, right, bottom), so {8, 8, 40, 40} is 32 by 32.
// Colours are four floats from 0 to 1, alpha last, stored in 8 bits.
doc::Layer filled(const std::string& name, const geom::Rect& rect, std::vector<float> rgba) {
  doc::Layer layer = doc::Layer::raster(name, PixelFormat{ColorMode::Rgb, color::SampleType::U8, true});
  layer.content.raster()->fill_rect(rect, rgba);
  return layer;
}

// A base, a group holding a masked Multiply layer at 60 % and a hidden layer, and a half-transparent
// layer on top: blend keys, opacity, visibility, masks and a group round the tree.
doc::Document scene() {
  // The tests repeat this scene's numbers (names, sizes, opacity, colours), so a change here has
  // to be carried into their expected values.
  doc::Document d("scene", 64, 48, ColorMode::Rgb, color::SampleType::U8);
  doc::Layer base = filled("Base", geom::Rect{0, 0, 64, 48}, {0.9f, 0.8f, 0.2f, 1.0f});
  // Repaints the lower half, so the backdrop has two colours. Square spans rows 8 to 40 and
  // crosses the border at 24, which makes its Multiply blend meet both.
  base.content.raster()->fill_rect(geom::Rect{0, 24, 64, 48}, std::vector<float>{0.1f, 0.3f, 0.7f, 1.0f});
  d.layers.push_back(std::move(base));

  doc::Layer square = filled("Square", geom::Rect{8, 8, 40, 40}, {0.8f, 0.1f, 0.1f, 1.0f});
  square.blend = color::blend::BlendMode::Multiply;
  // PSD keeps opacity in one byte: 0.6 × 255 = 153, the value looked for when reading back.
  square.opacity = 0.6f;
  doc::LayerMask mask = doc::LayerMask::reveal_all();
  // Hides the left 12 of the square's 32 columns. Everything else stays revealed, so the written
  // mask need cover no more than these 12 by 32 pixels.
  mask.surface.fill_rect(geom::Rect{8, 8, 20, 40}, std::vector<float>{0.0f});
  square.mask = mask;
  // Pure green in the top left corner, where no other layer has that colour: a reader that loses
  // the visibility flag shows it in the composite at once.
  doc::Layer hidden = filled("Hidden", geom::Rect{0, 0, 10, 10}, {0, 1, 0, 1});
  hidden.visible = false;
  doc::GroupContent group;
  // Children go bottom first, as the document's layers do. The square is moved away here, so its
  // blend, opacity and mask must be set before this line.
  group.children.push_back(std::move(square));
  group.children.push_back(std::move(hidden));
  group.expanded = true;
  doc::Layer g("Group", doc::LayerContent(std::move(group)));
  // With pass-through the children blend straight onto what lies below the group, so the Multiply
  // square reaches Base and not an empty group backdrop.
  g.blend = color::blend::BlendMode::PassThrough;
  d.layers.push_back(std::move(g));

  // The name ends in a two-byte UTF-8 character that plain ASCII can't hold, to test the old and
  // the Unicode layer name apart. The rectangle overlaps a corner of Square, so its half alpha
  // mixes with both layers.
  d.layers.push_back(filled("Top \xC3\xA9", geom::Rect{30, 4, 60, 20}, {0.2f, 0.9f, 0.4f, 0.5f}));
  return d;
}

// Gives four interleaved bytes per pixel, RGBA, row after row. It throws on failure because
// gtest's ASSERT macros need a function returning void; gtest turns the exception into a failed
// test.
Bytes our_composite(const doc::Document& d) {
  auto flat = compose::flatten(d);
  if (!flat) throw std::runtime_error("render failed");
  return compose::to_rgba8(*flat).bytes;
}

// The largest difference of the colour where either is visible, and of alpha.
int max_difference(const Bytes& a, const Bytes& b) {
  // Two bytes differ by 255 at most, so 256 fails whatever bound the caller sets, and the loop
  // below can index both buffers by one size.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    worst = std::max(worst, std::abs(int(a[i + 3]) - int(b[i + 3])));
    // The colour under a fully transparent pixel is invisible and programs fill it differently:
    // (255, 0, 0, 0) against (0, 0, 0, 0) counts as no difference. Alpha was compared before this,
    // so a pixel visible on one side alone still counts.
    if (a[i + 3] == 0 && b[i + 3] == 0) continue;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
  }
  return worst;
}

// The layer writers with the smallest file around them (RGB, opaque merged image from our own
// composite), to hold what the PSD road writes against.
struct LayersOnly {
  Bytes bytes;
  std::vector<std::string> warnings;
};
// Fills the export context by hand, emits the layers, then assembles the file from what the
// context gathered. The header below is fixed at 8 bits and RGB while the layers take the
// document's depth, so pass 8-bit RGB documents.
LayersOnly layers_only(const doc::Document& d, bool psb) {
  psd_export::Ex ex;
  // The same flag goes into the context, the header and the padding. They must agree, since PSB
  // uses wider length fields than PSD.
  ex.psb = psb;
  ex.canvas = geom::Rect::from_size(d.size.width, d.size.height);
  ex.color_channels = 3;
  ex.layer_format = PixelFormat{ColorMode::Rgb, d.depth, true};
  ex.channel_format = PixelFormat{ColorMode::Grayscale, d.depth, false};
  ex.resolution = d.resolution_dpi;
  psd_export::EmitProgress progress{0, static_cast<float>(d.layer_count() + 2), {}};
  // Emitting fills the records, the warnings and the smart object files, so it has to run before
  // any of them is taken out of the context.
  ex.emit(d.layers, progress);
  psd::PsdFile f;
  // Embedded files are kept once for the whole document, in global blocks outside the layer
  // records; the records refer to them by id.
  for (auto& b : ex.smart.finish(ex.smart.imported_blocks))
    f.global_blocks.push_back(psd_export::global_block(b.signature, b));
  // Height comes before width here. The 4 counts red, green, blue and alpha and has to match the
  // four planes appended to the merged data.
  f.header = psd::Header{psd::ColorMode::Rgb, d.size.height, d.size.width, {}, 4, 8, psb};
  f.layer_info = psd::LayerInfo{std::move(ex.records), std::nullopt, true};
  f.layer_info->pad_to(psb, 4);
  f.global_mask = Bytes{};
  f.resources.push_back(psd::resources::version_info_resource(true));
  const Bytes rgba = our_composite(d);
  // Turns interleaved pixels into planes, as PSD stores them: two RGBA pixels, bytes 0 to 7, are
  // written in the order 0, 4, 1, 5, 2, 6, 3, 7.
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t i = c; i < rgba.size(); i += 4) f.merged_data.push_back(rgba[i]);
  auto bytes = f.to_bytes();
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return {std::move(*bytes), std::move(ex.warnings)};
}

// The extension of the name picks the format, so scene.psb gives the large variant. Export
// warnings are dropped here; tests that check them call export_with themselves.
Bytes exported(const doc::Document& d, const std::string& name, const ExportOptions& options = {}) {
  auto r = export_with(d, name, options, {});
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(r->bytes);
}

TEST(PsdExportRoundTrip, OurReaderFindsTheRecordsAndPixels) {
  const doc::Document d = scene();
  // Both variants run the same checks, as their length fields differ in width and an error in one
  // may not show in the other.
  for (const char* name : {"scene.psd", "scene.psb"}) {
    SCOPED_TRACE(name);
    const Bytes bytes = exported(d, name);
    auto file = psd::PsdFile::from_bytes(bytes);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->layer_info);
    const auto& records = file->layer_info->records;
    // Base, the group's divider, Square, Hidden, the group's folder record, Top.
    ASSERT_EQ(records.size(), 6u);
    const std::vector<std::string> names{"Base",   "</Layer group>", "Square",
                                         "Hidden", "Group",          "Top \xC3\xA9"};
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(records[i].display_name(), names[i]);
    // Records are stored bottom to top, so a group starts with its divider (section type 3) and
    // ends with the folder record that carries its name. Type 1 is an open folder, which follows
    // from the group being expanded.
    EXPECT_EQ(records[1].section_type(), 3u);
    EXPECT_EQ(records[4].section_type(), 1u);
    EXPECT_EQ(records[4].blend, psd::BlendKey(psd::BlendKind::PassThrough));
    EXPECT_EQ(records[2].blend, psd::BlendKey(psd::BlendKind::Multiply));
    EXPECT_EQ(records[2].opacity, 153);
    // Bit 0x02 of the record flags means hidden, so it is set for a layer with visible off.
    EXPECT_EQ(records[3].flags & 0x02, 0x02);
    // The old name field gets one question mark for the two-byte character. The full name survives
    // beside it, as display_name returned it above.
    EXPECT_EQ(std::string(records[5].name.begin(), records[5].name.end()), "Top ?");
    EXPECT_EQ(records[2].rect, (psd::Rect{8, 8, 40, 40}));

    const std::uint16_t depth = 8;
    // Taken from the file that was read, because the channel decoder needs to know which variant's
    // field widths apply.
    const bool psb = file->header.psb;
    EXPECT_EQ(psb, std::string(name) == "scene.psb");
    // PSD numbers its channels from 0 for red; -1 is transparency and -2 the layer mask.
    const Bytes red = *records[2].decode_channel(0, depth, psb);
    // A channel covers the layer's own rectangle and not the canvas: 32 by 32 samples. The first
    // is 0.8 × 255 = 204.
    ASSERT_EQ(red.size(), 32u * 32u);
    EXPECT_EQ(red[0], 204);
    const Bytes mask = *records[2].decode_channel(-2, depth, psb);
    // The stored mask is cut down to the part that hides something, columns 8 to 20 and rows 8 to
    // 40.
    ASSERT_EQ(mask.size(), 12u * 32u);
    EXPECT_EQ(mask[0], 0);
    const Bytes top_alpha = *records[5].decode_channel(-1, depth, psb);
    // 0.5 × 255 = 127.5, which is rounded up to 128.
    EXPECT_EQ(top_alpha[0], 128);
  }
}

TEST(PsdExportPeers, PsdToolsReadsTheTreeAndComposesAsWeDo) {
  OSTREL_NEED_PEERS("psd-tools");
  const doc::Document d = scene();
  Scratch scratch;
  for (const char* name : {"scene.psd", "scene.psb"}) {
    SCOPED_TRACE(name);
    write_file(scratch.file(name), exported(d, name));
    // The script prints the layer tree as JSON on standard output and leaves the raw composite in
    // the second file, so one run serves both comparisons.
    const auto out = peer_output("/usr/bin/python3 " + (kPeers / "psd_tools_read.py").string() + " " +
                                 scratch.file(name).string() + " " + scratch.file("composite.raw").string());
    ASSERT_TRUE(out);
    const auto tree = nlohmann::json::parse(*out);
    EXPECT_EQ(tree["width"], 64);
    const auto& layers = tree["layers"];
    // Six records come back as three root layers: the divider and the folder record fold into one
    // group, which holds Square and Hidden as children.
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0]["name"], "Base");
    EXPECT_EQ(layers[1]["name"], "Group");
    EXPECT_EQ(layers[1]["kind"], "group");
    EXPECT_EQ(layers[1]["blend"], "PASS_THROUGH");
    ASSERT_EQ(layers[1]["children"].size(), 2u);
    EXPECT_EQ(layers[1]["children"][0]["name"], "Square");
    EXPECT_EQ(layers[1]["children"][0]["blend"], "MULTIPLY");
    EXPECT_EQ(layers[1]["children"][0]["opacity"], 153);
    EXPECT_EQ(layers[1]["children"][0]["mask"], true);
    EXPECT_EQ(layers[1]["children"][1]["visible"], false);
    EXPECT_EQ(layers[2]["name"], "Top \xC3\xA9");
    // One level of slack allows for the two renderers rounding differently. A lost mask, opacity
    // or blend mode would differ by far more.
    EXPECT_LE(max_difference(test::read_bytes(scratch.file("composite.raw")), our_composite(d)), 1);
  }
}

TEST(PsdExportPeers, AgPsdReadsTheTreeAndTheMergedImage) {
  OSTREL_NEED_PEERS("ag-psd");
  const doc::Document d = scene();
  Scratch scratch;
  for (const char* name : {"scene.psd", "scene.psb"}) {
    SCOPED_TRACE(name);
    write_file(scratch.file(name), exported(d, name));
    // The command starts with a variable assignment, so it has to go through a shell.
    const auto out =
        peer_output("NODE_PATH=" + kNodeModules.string() + " node " + (kPeers / "ag_psd_read.cjs").string() +
                    " " + scratch.file(name).string() + " " + scratch.file("merged.raw").string());
    ASSERT_TRUE(out);
    const auto tree = nlohmann::json::parse(*out);
    const auto& layers = tree["layers"];
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[1]["group"], true);
    EXPECT_EQ(layers[1]["blend"], "pass through");
    EXPECT_EQ(layers[1]["children"][0]["blend"], "multiply");
    EXPECT_EQ(layers[1]["children"][0]["mask"], true);
    EXPECT_EQ(layers[1]["children"][1]["hidden"], true);
    // The box is left, top, right, bottom, the same edges the scene gave to this layer.
    EXPECT_EQ(layers[2]["bbox"], nlohmann::json::array({30, 4, 60, 20}));
    // Compares the flattened picture stored in the file with our own render, so this covers the
    // merged image where the psd-tools test covers the layers.
    EXPECT_LE(max_difference(test::read_bytes(scratch.file("merged.raw")), our_composite(d)), 1);
  }
}

// A smart object over an embedded PNG, and one linked to a PNG on disk.
doc::Layer smart_layer(const std::string& name, doc::SmartSource source, std::uint64_t contents_id) {
  doc::SmartObject so;
  // Layers with the same contents id share one source, so give different sources different ids.
  so.contents_id = contents_id;
  so.source = std::move(source);
  so.transform = geom::Affine::translate(4, 6);
  so.cache = raster::Surface(PixelFormat{ColorMode::Rgb, color::SampleType::U8, true});
  // This is an 8 by 4 picture moved by (4, 6), which agrees with the transform above. Its colour
  // differs from the grey of png_of, so cached pixels and source can be told apart.
  so.cache->fill_rect(geom::Rect{4, 6, 12, 10}, std::vector<float>{0.2f, 0.4f, 0.6f, 1.0f});
  return doc::Layer(name, doc::LayerContent(std::move(so)));
}

// Every byte is 200, alpha included. The size is computed in size_t from the first factor on, so
// it can't wrap in 32 bits.
Bytes png_of(std::uint32_t w, std::uint32_t h) {
  auto image = codecs::Image::from_raw(w, h, codecs::ChannelLayout::Rgba, codecs::SampleType::U8,
                                       Bytes(std::size_t{w} * h * 4, 200));
  return *codecs::encode(*image, codecs::Format::Png, {});
}

TEST(PsdExportSmartObjects, EmbeddedSourcesBecomeOneLinkedFileThePlacedRecordsName) {
  doc::Document d("smart", 32, 24, ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(filled("Base", geom::Rect{0, 0, 32, 24}, {1, 1, 1, 1}));
  // Both layers share this buffer and the id 77, the case in which a single embedded copy must
  // serve two placed layers.
  const doc::SharedBytes png = doc::share_bytes(png_of(8, 4));
  d.layers.push_back(smart_layer("One", doc::SmartSource::Embedded{"dot.png", png}, 77));
  d.layers.push_back(smart_layer("Two", doc::SmartSource::Embedded{"dot.png", png}, 77));
  const LayersOnly out = layers_only(d, false);
  // The streamed part is evaluated only when the check fails, so front() isn't called on an empty
  // list.
  EXPECT_TRUE(out.warnings.empty()) << out.warnings.front();

  auto file = psd::PsdFile::from_bytes(out.bytes);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->global_blocks.size(), 1u);
  EXPECT_EQ(file->global_blocks[0].key, psd::code("lnk2"));
  const auto& records = file->layer_info->records;
  // Returns the data of the record's first SoLd block, or nothing if it has none. Record 0 is
  // Base, so the smart layers are records 1 and 2.
  const auto sold = [&](std::size_t i) {
    for (const auto& b : records[i].blocks)
      if (b.key == psd::code("SoLd")) return b.data;
    return Bytes{};
  };
  EXPECT_FALSE(sold(1).empty());
  EXPECT_FALSE(sold(2).empty());

  // Placed after the checks made with our own reader, so that those run whether or not ag-psd is
  // installed.
  OSTREL_NEED_PEERS("ag-psd");
  Scratch scratch;
  write_file(scratch.file("smart.psd"), out.bytes);
  const auto read =
      peer_output("NODE_PATH=" + kNodeModules.string() + " node " + (kPeers / "ag_psd_read.cjs").string() +
                  " " + scratch.file("smart.psd").string() + " " + scratch.file("merged.raw").string());
  ASSERT_TRUE(read);
  const auto tree = nlohmann::json::parse(*read);
  ASSERT_EQ(tree["files"].size(), 1u);
  EXPECT_EQ(tree["files"][0]["name"], "dot.png");
  EXPECT_EQ(tree["files"][0]["size"], png->size());
  // Both layers must name the id of the one stored file; a wrong id would leave a reader with a
  // placed layer and no source.
  EXPECT_EQ(tree["layers"][1]["placed"], tree["files"][0]["id"]);
  EXPECT_EQ(tree["layers"][2]["placed"], tree["files"][0]["id"]);
}

// Smart filters and their switches as psd-tools and ag-psd read them from what we write.
TEST(PsdExportSmartObjects, PeersReadTheSmartFilters) {
  doc::Document d("smart", 32, 24, ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(filled("Base", geom::Rect{0, 0, 32, 24}, {1, 1, 1, 1}));
  doc::Layer layer =
      smart_layer("Filtered", doc::SmartSource::Embedded{"dot.png", doc::share_bytes(png_of(8, 4))}, 3);
  // This reference points into layer, so every change through it has to come before the layer is
  // moved into the document.
  doc::SmartObject& so = *layer.content.smart();
  const auto add = [&](std::string command, nlohmann::json params, bool visible, float opacity) {
    so.smart_filters.push_back(doc::SmartFilter{std::move(command),
                                                doc::text_styles::JsonBox(std::move(params)),
                                                color::blend::BlendMode::Normal, opacity, visible});
  };
  add("filter.blur.gaussianBlur", {{"radius", 2.5}}, true, 1.0f);
  // In these braces a pair that begins with a string becomes an object entry, while pairs of
  // numbers stay arrays, so the points are a list of [input, output] pairs. This filter alone is
  // switched off and half opaque.
  add("image.adjustments.curves", {{"points", {{0, 0}, {128, 150}, {255, 255}}}}, false, 0.5f);
  add("filter.noise.addNoise", {{"amount", 10.0}}, true, 1.0f);
  // Switches off the whole stack and leaves each filter's own switch as it was. The peers report
  // the two apart, so neither may be folded into the other.
  so.filters_enabled = false;
  d.layers.push_back(std::move(layer));
  Scratch scratch;
  write_file(scratch.file("filters.psd"), exported(d, "filters.psd"));

  // Each peer is tested in its own branch, so a missing psd-tools doesn't take the ag-psd checks
  // with it.
  if (base::testing::need_peer("psd-tools")) {
    const auto out = peer_output("/usr/bin/python3 " + (kPeers / "psd_tools_smart.py").string() + " " +
                                 scratch.file("filters.psd").string());
    ASSERT_TRUE(out);
    const auto layers = nlohmann::json::parse(*out);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[1]["kind"], "smartobject");
    EXPECT_EQ(layers[1]["file"], "dot.png");
    EXPECT_EQ(layers[1]["filtersEnabled"], false);
    // The list keeps the order in which the filters were added. The second value is the filter's
    // own switch: two are on although the stack is off.
    EXPECT_EQ(layers[1]["filters"], nlohmann::json::parse(R"([["Gaussian Blur...", true, 1198747202],
                                                              ["Curves...", false, 1131574899],
                                                              ["Add Noise...", true, 1097092723]])"));
  }
  if (base::testing::need_peer("ag-psd")) {
    const auto out =
        peer_output("NODE_PATH=" + kNodeModules.string() + " node " + (kPeers / "ag_psd_smart.cjs").string() +
                    " " + scratch.file("filters.psd").string());
    ASSERT_TRUE(out);
    const auto tree = nlohmann::json::parse(*out);
    // This script lists one layer where the psd-tools script listed two: Base is left out, so the
    // smart layer has index 0.
    ASSERT_EQ(tree["layers"].size(), 1u);
    const auto& layer = tree["layers"][0];
    EXPECT_EQ(layer["id"], tree["files"][0]["id"]);
    EXPECT_EQ(layer["filter"]["enabled"], false);
    ASSERT_EQ(layer["filter"]["list"].size(), 3u);
    EXPECT_EQ(layer["filter"]["list"][0][0], "gaussian blur");
    EXPECT_EQ(layer["filter"]["list"][1][0], "curves");
    EXPECT_EQ(layer["filter"]["list"][1][1], false);
    EXPECT_EQ(layer["filter"]["list"][2][0], "add noise");
  }
}

// A shape layer made here as psd-tools and ag-psd read it: a shape with its outline, fill, stroke
// and live rectangle.
TEST(PsdExportShapes, PeersReadOurShapeLayers) {
  doc::Document d("shapes", 64, 48, ColorMode::Rgb, color::SampleType::U8);
  doc::vector::ShapeLayer shape;
  doc::vector::Subpath rect;
  rect.closed = true;
  // Four corners, clockwise from the top left, as y grows downwards. The first element is spelled
  // as a pair to give the list its type. The path is closed, so the first corner isn't repeated.
  for (const auto& [x, y] : {std::pair{8.0, 6.0}, {40.0, 6.0}, {40.0, 30.0}, {8.0, 30.0}})
    rect.knots.push_back(doc::vector::Knot::corner({x, y}));
  shape.path.subpaths.push_back(rect);
  shape.fill = doc::Fill(color::Color{ColorMode::Rgb, {1, 0, 0, 0}, 1});
  shape.stroke = doc::vector::ShapeStroke{};
  shape.stroke->width = 4;
  // Here the rectangle is position and size, not edges: the path runs from (8, 6) to (40, 30),
  // hence 32 by 24. It has to agree with the knots above.
  shape.live = doc::vector::LiveRect{{8, 6, 32, 24}, {0, 0, 0, 0}};
  shape.cache = raster::Surface(PixelFormat{ColorMode::Rgb, color::SampleType::U8, true});
  // The outline widened on each side by 2, half the stroke's width of 4: 8 - 2 = 6, 6 - 2 = 4, 40
  // + 2 = 42 and 30 + 2 = 32.
  shape.cache->fill_rect(geom::Rect{6, 4, 42, 32}, std::vector<float>{1, 0, 0, 1});
  d.layers.push_back(doc::Layer("Box", doc::LayerContent(std::move(shape))));
  Scratch scratch;
  write_file(scratch.file("shapes.psd"), exported(d, "shapes.psd"));
  if (base::testing::need_peer("psd-tools")) {
    const auto out = peer_output("/usr/bin/python3 " + (kPeers / "psd_tools_shapes.py").string() + " " +
                                 scratch.file("shapes.psd").string());
    ASSERT_TRUE(out);
    const auto layers = nlohmann::json::parse(*out);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0]["kind"], "shape");
    EXPECT_EQ(layers[0]["stroke"], true);
    EXPECT_EQ(layers[0]["width"], 4.0);
    EXPECT_EQ(layers[0]["origination"], nlohmann::json::array({1}));
    // One number per subpath, here a single closed one with its four corners.
    EXPECT_EQ(layers[0]["knots"], nlohmann::json::array({4}));
  }
  if (base::testing::need_peer("ag-psd")) {
    const auto out =
        peer_output("NODE_PATH=" + kNodeModules.string() + " node " +
                    (kPeers / "ag_psd_shapes.cjs").string() + " " + scratch.file("shapes.psd").string());
    ASSERT_TRUE(out);
    const auto layers = nlohmann::json::parse(*out);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0]["fill"], "color");
    EXPECT_EQ(layers[0]["stroke"]["enabled"], true);
    EXPECT_EQ(layers[0]["stroke"]["fill"], true);
    EXPECT_EQ(layers[0]["stroke"]["width"], 4);
    EXPECT_EQ(layers[0]["knots"], nlohmann::json::array({4}));
  }
}

TEST(PsdExportSmartObjects, LinkedFilesAreEmbeddedOnlyWhereTheCheckAllows) {
  Scratch scratch;
  write_file(scratch.file("linked.png"), png_of(6, 3));
  doc::Document d("linked", 32, 24, ColorMode::Rgb, color::SampleType::U8);
  // A relative link is looked up from the base folder of the run; the absolute path in the next
  // layer points at a file that doesn't exist.
  d.layers.push_back(smart_layer("Linked", doc::SmartSource::Linked{"linked.png"}, 5));
  d.layers.push_back(smart_layer("Missing", doc::SmartSource::Linked{"/nonexistent/x.png"}, 6));

  // The reader is state shared by the whole process. A destructor resets it even when a failing
  // ASSERT leaves the test early, so later tests don't inherit the refusing reader.
  struct Restore {
    ~Restore() { linked_reads::set_reader({}); }
  } restore;
  // Each run starts from a fresh context over the same document, so warnings and files of the
  // first can't leak into the second.
  const auto run_with_base = [&](std::optional<std::string> base) {
    psd_export::Ex ex;
    ex.canvas = geom::Rect::from_size(32, 24);
    ex.base_folder = std::move(base);
    psd_export::EmitProgress progress{0, 4, {}};
    ex.emit(d.layers, progress);
    return ex;
  };

  psd_export::Ex allowed = run_with_base(scratch.dir.string());
  // One warning per layer, in layer order: embedding a linked file is reported too, since the
  // result no longer follows the file on disk.
  ASSERT_EQ(allowed.warnings.size(), 2u);
  EXPECT_EQ(allowed.warnings[0],
            "the linked smart object linked.png was embedded (PSD export keeps no external links)");
  // rfind from position 0 tests for a prefix. What follows the colon is the reason for the failed
  // read, whose wording can vary with the system.
  EXPECT_EQ(allowed.warnings[1].rfind("layer \"Missing\": smart object written as pixels (the linked file "
                                      "/nonexistent/x.png can't be read: ",
                                      0),
            0u)
      << allowed.warnings[1];
  ASSERT_EQ(allowed.smart.new_files.size(), 1u);
  EXPECT_EQ(allowed.smart.new_files[0].name, "linked.png");

  // A confined session: the folder lies outside what may be read, so nothing of it is embedded.
  linked_reads::set_reader([](const std::filesystem::path& p, std::uint64_t)
                                -> std::expected<std::vector<std::uint8_t>, linked_reads::Failure> {
    return std::unexpected(linked_reads::Failure{
        true, "reading `" + p.string() + "` is not allowed: outside the allowed folders"});
  });
  // The folder is the same as before and linked.png is still in it, so the changed result comes
  // from the reader alone.
  psd_export::Ex confined = run_with_base(scratch.dir.string());
  EXPECT_TRUE(confined.smart.new_files.empty());
  ASSERT_FALSE(confined.warnings.empty());
  // A refusal reads "is not opened" where the absent file above read "can't be read". The reader's
  // own message, with the resolved path, follows the colon.
  EXPECT_EQ(confined.warnings[0],
            "layer \"Linked\": smart object written as pixels (the linked file linked.png is "
            "not opened: reading `" +
                scratch.file("linked.png").string() + "` is not allowed: outside the allowed folders)");
  // A SoLd block marks a placed smart object. None may remain, as it would name an embedded file
  // that isn't there.
  for (const auto& r : confined.records)
    for (const auto& b : r.blocks) EXPECT_NE(b.key, psd::code("SoLd"));
}

// A link may name any file of the machine: only one that opens as a picture or document is carried
// into the written file; anything else (a password list, a key) leaves the layer as its pixels.
TEST(PsdExportSmartObjects, LinkedFilesThatAreNoPicturesAreNotEmbedded) {
  Scratch scratch;
  write_file(scratch.file("passwd"), std::vector<std::uint8_t>{'r', 'o', 'o', 't', ':', 'x', ':', '0', '\n'});
  // The name claims a PNG but the content is 64 equal letters, so a check of the extension alone
  // would let it through.
  write_file(scratch.file("key.png"), std::vector<std::uint8_t>(64, 'k'));
  write_file(scratch.file("real.png"), png_of(4, 4));
  doc::Document d("linked", 16, 16, ColorMode::Rgb, color::SampleType::U8);
  // An absolute link, while the next two are relative to the base folder, so both ways of naming a
  // file reach the check.
  d.layers.push_back(smart_layer("Passwd", doc::SmartSource::Linked{scratch.file("passwd").string()}, 5));
  d.layers.push_back(smart_layer("Key", doc::SmartSource::Linked{"key.png"}, 6));
  d.layers.push_back(smart_layer("Real", doc::SmartSource::Linked{"real.png"}, 7));
  psd_export::Ex ex;
  ex.canvas = geom::Rect::from_size(16, 16);
  ex.base_folder = scratch.dir.string();
  psd_export::EmitProgress progress{0, 4, {}};
  ex.emit(d.layers, progress);
  ASSERT_EQ(ex.smart.new_files.size(), 1u);
  EXPECT_EQ(ex.smart.new_files[0].name, "real.png");
  int refused = 0;
  // Counts the refusals by their text, because the list may hold other warnings as well, such as
  // the one for the embedded picture.
  for (const std::string& w : ex.warnings)
    if (w.find("is not embedded, as it does not open as a picture or document") != std::string::npos) ++refused;
  EXPECT_EQ(refused, 2) << ::testing::PrintToString(ex.warnings);
}

TEST(LayeredTiff, ResourcesAndForeignBlocks) {
  std::vector<psd::ImageResource> list;
  // The id 1039 appears twice with another between, so that replacing it has to deal with
  // duplicates that aren't adjacent.
  for (std::uint16_t id : {1005, 1039, 1060, 1039})
    list.push_back(psd::ImageResource{psd::code("8BIM"), id, {}, {}});
  // Reads the list by reference, so every call shows its state at that moment.
  auto ids = [&] {
    std::vector<std::uint16_t> out;
    for (const auto& r : list) out.push_back(r.id);
    return out;
  };
  auto with_data = list;
  // Setting removes both old entries and appends one new entry at the end: 1005, 1039, 1060, 1039
  // becomes 1005, 1060, 1039.
  tiff_layers::set_resource(list, 1039, Bytes{1, 2});
  EXPECT_EQ(ids(), (std::vector<std::uint16_t>{1005, 1060, 1039}));
  EXPECT_EQ(list.back().data, (Bytes{1, 2}));
  list = with_data;
  // Without data the call is a plain removal: both entries go and none is appended. The list was
  // put back to its first state for this.
  tiff_layers::set_resource(list, 1039, std::nullopt);
  EXPECT_EQ(ids(), (std::vector<std::uint16_t>{1005, 1060}));

  psd::PsdFile file;
  file.layer_info = psd::LayerInfo{};
  psd::LayerRecord shadow;
  shadow.name = Bytes{'S', 'h', 'a', 'd', 'o', 'w'};
  psd::TaggedBlock fx;
  // This is 8BIM read backwards, the mark of a block kept in little-endian order. The global block
  // below carries 8B64 reversed in the same way.
  fx.signature = psd::code("MIB8");
  fx.key = psd::code("lfx2");
  fx.data = Bytes(120, 0);
  shadow.blocks.push_back(fx);
  // Built by our own code with the usual signature, so it has to survive the stripping.
  shadow.blocks.push_back(psd::TaggedBlock::unicode_name("Shadow"));
  file.layer_info->records.push_back(shadow);
  psd::TaggedBlock global;
  global.signature = psd::code("46B8");
  global.key = psd::code("Patt");
  global.data = Bytes(8, 0);
  file.global_blocks.push_back(global);
  // Changes the file in place and returns one warning per dropped block, those of the layers
  // before those of the document.
  const auto warnings = tiff_layers::strip_foreign_order_blocks(file);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "layer \"Shadow\": lfx2 block (120 bytes) kept from a little-endian TIFF cannot be written "
            "to PSD and was dropped");
  EXPECT_EQ(warnings[1],
            "document: Patt block (8 bytes) kept from a little-endian TIFF cannot be written to PSD and "
            "was dropped");
  EXPECT_EQ(file.layer_info->records[0].blocks.size(), 1u);
  EXPECT_TRUE(file.global_blocks.empty());
}

TEST(LayeredTiff, LabAndLayerlessDocumentsAreWrittenFlat) {
  doc::Document lab = test::one_layer(ColorMode::Lab, color::SampleType::U8, 4, 3, {0.5f, 0.5f, 0.5f, 1.0f});
  // A second layer gives the export something to lose. Appending an element of the same vector is
  // allowed, as push_back copes with its argument lying inside it.
  lab.layers.push_back(lab.layers.front());
  ExportOptions options;
  options.tiff_layers = true;
  auto r = export_with(lab, "lab.tif", options, {});
  // Asking for layers in a Lab document is no error: the export goes through and the loss is told
  // in a warning.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(std::find(r->warnings.begin(), r->warnings.end(),
                      "Lab documents are saved as a flat TIFF: their layers are not kept"),
            r->warnings.end());
  const codecs::Image image = test::decode(r->bytes);
  // The layer data of a TIFF sits in this metadata entry, so its absence shows that the file is
  // flat.
  EXPECT_FALSE(image.metadata.image_source_data);
}

TEST(PsdExportSmartObjects, NativeDocumentsNestAsPsbUpToEightDeep) {
  doc::Document inner =
      test::one_layer(ColorMode::Rgb, color::SampleType::U8, 5, 4, {0.1f, 0.2f, 0.3f, 1.0f});
  auto saved = format::save_to_bytes(inner, {});
  ASSERT_TRUE(saved);
  const doc::SharedBytes bundle = doc::share_bytes(std::move(*saved));
  psd_export::Ex deep;
  // Starts at the limit, so the next level is refused at once and the test needn't build eight
  // nested documents.
  deep.smart.depth = 8;
  EXPECT_EQ(deep.embed(1, "inner.ostrel", bundle).error(), "smart objects nest more than 8 deep");
  // Failures are remembered like results.
  EXPECT_EQ(deep.smart.embed_cache.size(), 1u);

  psd_export::Ex top;
  auto source = top.embed(1, "inner.ostrel", bundle);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->width, 5);
  EXPECT_EQ(source->height, 4);
  ASSERT_EQ(top.smart.new_files.size(), 1u);
  // The native document is converted and its extension changes with it, so the name matches the
  // PSB bytes stored under it.
  EXPECT_EQ(top.smart.new_files[0].name, "inner.psb");
  auto nested = psd::PsdFile::from_bytes(*top.smart.new_files[0].data);
  ASSERT_TRUE(nested);
  EXPECT_TRUE(nested->header.psb);
  EXPECT_EQ(nested->header.width, 5u);
}

TEST(LayeredTiff, KeepsTheLayersAndAFlatCompositeOthersRead) {
  doc::Document d = scene();
  d.layers.erase(d.layers.begin());  // transparent where nothing covers the canvas
  d.channels.push_back(doc::AlphaChannel{});
  d.channels.back().surface =
      raster::Surface(PixelFormat{ColorMode::Grayscale, color::SampleType::U8, false});
  // Appends a copy of the channel just made, which gives the two channels counted in the warning
  // below.
  d.channels.push_back(d.channels.back());
  ExportOptions options;
  options.tiff_layers = true;
  auto r = export_with(d, "scene.tif", options, {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(std::find(r->warnings.begin(), r->warnings.end(),
                      "2 alpha channel(s) are not written to TIFF (one transparency channel only)"),
            r->warnings.end());
  const codecs::Image image = test::decode(r->bytes);
  EXPECT_EQ(image.layout, codecs::ChannelLayout::Rgba);
  ASSERT_TRUE(image.metadata.image_source_data);
  auto layers = psd::tiff::ImageSourceData::from_bytes(*image.metadata.image_source_data);
  ASSERT_TRUE(layers) << layers.error().message();
  EXPECT_TRUE(layers->value.little_endian);
  ASSERT_TRUE(layers->value.layer_info);
  // The scene's six records less Base: the divider, Square, Hidden, the folder record and Top.
  EXPECT_EQ(layers->value.layer_info->records.size(), 5u);
  EXPECT_EQ(layers->value.layer_info->records.back().display_name(), "Top \xC3\xA9");
  EXPECT_LE(max_difference(image.pixels, our_composite(d)), 1);

  OSTREL_NEED_PEERS("/usr/bin/convert");
  Scratch scratch;
  write_file(scratch.file("scene.tif"), r->bytes);
  // [0] picks the first picture of the TIFF. The output is raw 8-bit RGBA on standard output, the
  // same layout as our composite, so the bytes compare directly.
  const auto magick = peer_output("convert " + scratch.file("scene.tif").string() + "[0] -depth 8 rgba:-");
  ASSERT_TRUE(magick);
  EXPECT_LE(max_difference(Bytes(magick->begin(), magick->end()), our_composite(d)), 1);
}

TEST(LayeredTiff, CmykInksAreWrittenTheTiffWay) {
  // Five values: cyan, magenta, yellow, black and alpha. Black at 127 / 255 lies just below half,
  // which the bound of 128 at the end relies on.
  doc::Document d =
      test::one_layer(ColorMode::Cmyk, color::SampleType::U8, 3, 2, {0.0f, 1.0f, 0.0f, 127 / 255.0f, 1.0f});
  d.layers.push_back(d.layers.front());
  // A copied layer carries the ids of its original, so the copy gets new ones to be a layer of its
  // own.
  d.layers.back().reassign_ids();
  ExportOptions options;
  options.tiff_layers = true;
  auto r = export_with(d, "inks.tif", options, {});
  ASSERT_TRUE(r) << r.error().message();
  const codecs::Image image = test::decode(r->bytes);
  // Either layout will do, as both begin each pixel with the four inks and only those are
  // compared.
  ASSERT_TRUE(image.layout == codecs::ChannelLayout::Cmyk || image.layout == codecs::ChannelLayout::CmykA);
  // The merged picture goes through the composite and back into the document's CMYK space, which
  // trades some black for colour; what matters here is that ink is stored as coverage, not as
  // PSD's 1 − ink: full magenta stays 255 and the light inks stay below half.
  const Bytes first(image.pixels.begin(), image.pixels.begin() + 4);
  EXPECT_EQ(first[1], 255);
  // Stored as PSD does, an unused ink would read 255 and full magenta 0, so both checks would
  // fail.
  for (const int ink : {0, 2, 3}) EXPECT_LT(first[ink], 128) << "ink " << ink;
}

}  // namespace
}  // namespace ostrel::io

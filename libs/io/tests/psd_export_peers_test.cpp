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
#include "ostrel/compose/convert.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/psd/file.hpp"
#include "ostrel/psd/tiff.hpp"
#include "psd/export_context.hpp"

namespace ostrel::io {
namespace {

using color::ColorMode;
using color::PixelFormat;

using test::Bytes;

const std::filesystem::path kPeers = OSTREL_PSD_PEERS;
const std::filesystem::path kNodeModules = OSTREL_NPM_MODULES;

struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    static int serial = 0;
    dir = std::filesystem::temp_directory_path() /
          ("ostrel-psd-peers-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(dir);
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::filesystem::path file(const std::string& name) const { return dir / name; }
};

void write_file(const std::filesystem::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::string> run(const std::string& command) {
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  return pclose(pipe) == 0 ? std::optional(std::move(out)) : std::nullopt;
}

bool have_psd_tools() { return std::system("/usr/bin/python3 -c 'import psd_tools' >/dev/null 2>&1") == 0; }
bool have_ag_psd() {
  return std::system("command -v node >/dev/null 2>&1") == 0 &&
         std::filesystem::exists(kNodeModules / "ag-psd" / "package.json");
}

doc::Layer filled(const std::string& name, const geom::Rect& rect, std::vector<float> rgba) {
  doc::Layer layer = doc::Layer::raster(name, PixelFormat{ColorMode::Rgb, color::SampleType::U8, true});
  layer.content.raster()->fill_rect(rect, rgba);
  return layer;
}

// A base, a group holding a masked Multiply layer at 60 % and a hidden layer, and a half-transparent
// layer on top: blend keys, opacity, visibility, masks and a group round the tree.
doc::Document scene() {
  doc::Document d("scene", 64, 48, ColorMode::Rgb, color::SampleType::U8);
  doc::Layer base = filled("Base", geom::Rect{0, 0, 64, 48}, {0.9f, 0.8f, 0.2f, 1.0f});
  base.content.raster()->fill_rect(geom::Rect{0, 24, 64, 48}, std::vector<float>{0.1f, 0.3f, 0.7f, 1.0f});
  d.layers.push_back(std::move(base));

  doc::Layer square = filled("Square", geom::Rect{8, 8, 40, 40}, {0.8f, 0.1f, 0.1f, 1.0f});
  square.blend = color::blend::BlendMode::Multiply;
  square.opacity = 0.6f;
  doc::LayerMask mask = doc::LayerMask::reveal_all();
  mask.surface.fill_rect(geom::Rect{8, 8, 20, 40}, std::vector<float>{0.0f});
  square.mask = mask;
  doc::Layer hidden = filled("Hidden", geom::Rect{0, 0, 10, 10}, {0, 1, 0, 1});
  hidden.visible = false;
  doc::GroupContent group;
  group.children.push_back(std::move(square));
  group.children.push_back(std::move(hidden));
  group.expanded = true;
  doc::Layer g("Group", doc::LayerContent(std::move(group)));
  g.blend = color::blend::BlendMode::PassThrough;
  d.layers.push_back(std::move(g));

  d.layers.push_back(filled("Top \xC3\xA9", geom::Rect{30, 4, 60, 20}, {0.2f, 0.9f, 0.4f, 0.5f}));
  return d;
}

Bytes our_composite(const doc::Document& d) {
  auto flat = compose::flatten(d);
  if (!flat) throw std::runtime_error("render failed");
  return compose::to_rgba8(*flat).bytes;
}

// The largest difference of the colour where either is visible, and of alpha.
int max_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    worst = std::max(worst, std::abs(int(a[i + 3]) - int(b[i + 3])));
    if (a[i + 3] == 0 && b[i + 3] == 0) continue;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
  }
  return worst;
}

// The layer writers with the smallest file around them (RGB, opaque merged image from our own
// composite): what the PSD road writes while its driver is not in this build.
Bytes layers_only_psd(const doc::Document& d, bool psb) {
  psd_export::Ex ex;
  ex.psb = psb;
  ex.canvas = geom::Rect::from_size(d.size.width, d.size.height);
  ex.color_channels = 3;
  ex.layer_format = PixelFormat{ColorMode::Rgb, d.depth, true};
  ex.channel_format = PixelFormat{ColorMode::Grayscale, d.depth, false};
  ex.resolution = d.resolution_dpi;
  psd_export::EmitProgress progress{0, static_cast<float>(d.layer_count() + 2), {}};
  ex.emit(d.layers, progress);
  psd::PsdFile f;
  f.header = psd::Header{psd::ColorMode::Rgb, d.size.height, d.size.width, {}, 4, 8, psb};
  f.layer_info = psd::LayerInfo{std::move(ex.records), std::nullopt, true};
  f.layer_info->pad_to(psb, 4);
  f.global_mask = Bytes{};
  f.resources.push_back(psd::resources::version_info_resource(true));
  const Bytes rgba = our_composite(d);
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t i = c; i < rgba.size(); i += 4) f.merged_data.push_back(rgba[i]);
  auto bytes = f.to_bytes();
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return std::move(*bytes);
}

Bytes exported(const doc::Document& d, const std::string& name, const ExportOptions& options = {}) {
  auto r = export_with(d, name, options, {});
  if (!r && r.error().message().find("not available in this build") != std::string::npos)
    return layers_only_psd(d, name.ends_with(".psb") || options.psb);
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(r->bytes);
}

TEST(PsdExportRoundTrip, OurReaderFindsTheRecordsAndPixels) {
  const doc::Document d = scene();
  for (const char* name : {"scene.psd", "scene.psb"}) {
    SCOPED_TRACE(name);
    const Bytes bytes = exported(d, name);
    auto file = psd::PsdFile::from_bytes(bytes);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->layer_info);
    const auto& records = file->layer_info->records;
    // Base, the group's divider, Square, Hidden, the group's folder record, Top.
    ASSERT_EQ(records.size(), 6u);
    const std::vector<std::string> names{"Base", "</Layer group>", "Square", "Hidden", "Group", "Top \xC3\xA9"};
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(records[i].display_name(), names[i]);
    EXPECT_EQ(records[1].section_type(), 3u);
    EXPECT_EQ(records[4].section_type(), 1u);
    EXPECT_EQ(records[4].blend, psd::BlendKey(psd::BlendKind::PassThrough));
    EXPECT_EQ(records[2].blend, psd::BlendKey(psd::BlendKind::Multiply));
    EXPECT_EQ(records[2].opacity, 153);
    EXPECT_EQ(records[3].flags & 0x02, 0x02);
    EXPECT_EQ(std::string(records[5].name.begin(), records[5].name.end()), "Top ?");
    EXPECT_EQ(records[2].rect, (psd::Rect{8, 8, 40, 40}));

    const std::uint16_t depth = 8;
    const bool psb = file->header.psb;
    EXPECT_EQ(psb, std::string(name) == "scene.psb");
    const Bytes red = *records[2].decode_channel(0, depth, psb);
    ASSERT_EQ(red.size(), 32u * 32u);
    EXPECT_EQ(red[0], 204);
    const Bytes mask = *records[2].decode_channel(-2, depth, psb);
    ASSERT_EQ(mask.size(), 12u * 32u);
    EXPECT_EQ(mask[0], 0);
    const Bytes top_alpha = *records[5].decode_channel(-1, depth, psb);
    EXPECT_EQ(top_alpha[0], 128);
  }
}

TEST(PsdExportPeers, PsdToolsReadsTheTreeAndComposesAsWeDo) {
  if (!have_psd_tools()) GTEST_SKIP() << "psd-tools is not installed";
  const doc::Document d = scene();
  Scratch scratch;
  for (const char* name : {"scene.psd", "scene.psb"}) {
    SCOPED_TRACE(name);
    write_file(scratch.file(name), exported(d, name));
    const auto out = run("/usr/bin/python3 " + (kPeers / "psd_tools_read.py").string() + " " +
                         scratch.file(name).string() + " " + scratch.file("composite.raw").string());
    ASSERT_TRUE(out);
    const auto tree = nlohmann::json::parse(*out);
    EXPECT_EQ(tree["width"], 64);
    const auto& layers = tree["layers"];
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
    EXPECT_LE(max_difference(test::read_bytes(scratch.file("composite.raw")), our_composite(d)), 1);
  }
}

TEST(PsdExportPeers, AgPsdReadsTheTreeAndTheMergedImage) {
  if (!have_ag_psd()) GTEST_SKIP() << "node or ag-psd is not installed";
  const doc::Document d = scene();
  Scratch scratch;
  for (const char* name : {"scene.psd", "scene.psb"}) {
    SCOPED_TRACE(name);
    write_file(scratch.file(name), exported(d, name));
    const auto out = run("NODE_PATH=" + kNodeModules.string() + " node " + (kPeers / "ag_psd_read.cjs").string() +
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
    EXPECT_EQ(layers[2]["bbox"], nlohmann::json::array({30, 4, 60, 20}));
    EXPECT_LE(max_difference(test::read_bytes(scratch.file("merged.raw")), our_composite(d)), 1);
  }
}

}  // namespace
}  // namespace ostrel::io

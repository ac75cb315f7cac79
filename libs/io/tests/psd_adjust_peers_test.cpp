// psd-tools and ag-psd read the adjustment layers and vector masks we write: every kind by its
// name, with its settings.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/doc/vector/path.hpp"

namespace ostrel::io {
namespace {

namespace adj = doc::adjust;
using test::Bytes;

// Neither macro is defined here, so the build has to supply both: the folder holding the reader
// scripts, and the module folder handed to node.
const std::filesystem::path kPeers = OSTREL_PSD_PEERS;
const std::filesystem::path kNodeModules = OSTREL_NPM_MODULES;

// The peer's standard output; on failure, what it said on either stream.
std::expected<std::string, std::string> run(const std::string& command) {
  // Joining standard error to standard output puts the peer's complaints into the same text, so a
  // failed run can be explained from `out` alone.
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return std::unexpected("cannot run " + command);
  std::string out;
  char buf[65536];
  // The pipe is drained to its end before pclose; closing it sooner could cut the peer off in the
  // middle of its output.
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // pclose gives the shell's exit status, so a script that raises and an interpreter that is not
  // found both land here, with their message in `out`.
  if (pclose(pipe) != 0) return std::unexpected(out);
  // Warnings of the peer come before the one line of JSON.
  const auto last = out.rfind("\n{");
  // Output "warning\n{...}" is cut to "{...}", the +1 dropping the newline itself. With no
  // warnings the brace opens the output, nothing is found and all of it is returned. This relies
  // on no later line starting with a brace.
  return last == std::string::npos ? out : out.substr(last + 1);
}

// Holds the exported bytes on disk for as long as a peer needs them: the object must outlive the
// run() call that names its path.
struct Written {
  // Declared before `path`, whose initializer asks the folder for its location; members are
  // initialized in declaration order.
  ostrel::test_support::TempFolder folder{"ostrel-adjust-peers"};
  std::filesystem::path path = folder.path() / "adjustments.psd";
  // The stream is local to the constructor, so the file is flushed and closed before a peer can
  // open it.
  explicit Written(const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A destructor's body runs before its members are destroyed, so the file is gone by the time the
  // folder's own destructor runs.
  ~Written() { std::filesystem::remove(path); }
};

// One layer of every kind over a base, named after its kind, and a vector-masked layer on top.
doc::Document adjustments() {
  doc::Document d =
      test::one_layer(color::ColorMode::Rgb, color::SampleType::U8, 32, 16, {0.5f, 0.4f, 0.3f, 1});
  adj::Levels levels;
  // Levels are fractions of 1 here, written as n/255 so that the peer's 8-bit numbers can be
  // compared exactly.
  levels.master = {20 / 255.0f, 230 / 255.0f, 1.25f, 0, 1};
  adj::Curves curves;
  curves.master = {{0, 0}, {0.5f, 0.6f}, {1, 1}};
  // Three identity curves, one for each colour channel, which together with the master make the
  // four curves psd-tools is expected to count.
  curves.per_channel = {{{{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}}};
  adj::HueSaturation hs;
  hs.hue = 30;
  hs.saturation = -20;
  hs.lightness = 5;
  // The names are the keys by which both tests find the layers again, so a name changed here must
  // change in their tables too.
  const std::vector<std::pair<std::string, adj::Adjustment>> kinds = {
      {"BrightnessContrast", adj::BrightnessContrast{25, -10, false}},
      {"Levels", levels},
      {"Curves", curves},
      {"Exposure", adj::Exposure{0.5f, 0.0f, 1.2f}},
      {"Vibrance", adj::Vibrance{40, -15}},
      {"HueSaturation", hs},
      {"ColorBalance", adj::ColorBalance{{10, 0, -10}, {0, 20, 0}, {0, 0, 30}, true}},
      {"BlackWhite", adj::BlackWhite{{40, 60, 40, 60, 20, 80}, std::nullopt}},
      {"PhotoFilter", adj::PhotoFilter{{1, 0.5f, 0}, 0.25f, true}},
      {"ChannelMixer", adj::ChannelMixer{{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, false}},
      {"Invert", adj::Invert{}},
      {"Posterize", adj::Posterize{6}},
      {"Threshold", adj::Threshold{100 / 255.0f}},
      {"GradientMap", adj::GradientMap{{{0, {0, 0, 0}}, {0.5f, {1, 0, 0}}, {1, {1, 1, 1}}}, true, false}},
      {"SelectiveColor", adj::SelectiveColor{}},
  };
  for (const auto& [name, a] : kinds) d.layers.emplace_back(name, doc::LayerContent(a));
  doc::Layer masked =
      doc::Layer::raster("Masked", color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
  // The fill is opaque blue over the whole 32 by 16 canvas, in the four channels of RGB with
  // alpha.
  masked.content.raster()->fill_rect(geom::Rect{0, 0, 32, 16}, std::vector<float>{0, 0, 1, 1});
  doc::vector::VectorMask mask;
  doc::vector::Subpath square;
  square.closed = true;
  for (auto [x, y] : {std::pair{4.0, 4.0}, {12.0, 4.0}, {12.0, 12.0}, {4.0, 12.0}})
    square.knots.push_back(doc::vector::Knot::corner({x, y}));
  mask.path.subpaths.push_back(square);
  // Inverted is the setting the peers have to report as true, so a flag lost in writing shows up.
  mask.path.inverted = true;
  masked.vector_mask = mask;
  d.layers.push_back(std::move(masked));
  return d;
}

// A failed export throws, which gtest reports as a failure of the calling test. A warning fails
// the test as well but lets it go on, so the peer's view of the file is still checked.
Bytes saved(const doc::Document& d) {
  auto r = export_with(d, "adjustments.psd", {}, {});
  if (!r) throw std::runtime_error(r.error().message());
  for (const auto& w : r->warnings) ADD_FAILURE() << w;
  // The bytes belong to the local result, so without the move they would be copied.
  return std::move(r->bytes);
}

// Searches the top-level layers and returns the first match as a reference into `tree`, which must
// therefore outlive it. The tree is const, so operator[] cannot add a missing key: the script has
// to write each key that is looked up.
const nlohmann::json& layer_named(const nlohmann::json& tree, const std::string& name) {
  for (const auto& l : tree["layers"])
    if (l["name"] == name) return l;
  throw std::runtime_error("no layer " + name);
}

TEST(PsdAdjustPeers, PsdToolsReadsEveryKindAndItsSettings) {
  OSTREL_NEED_PEERS("psd-tools");
  Written file(saved(adjustments()));
  const auto out =
      run("/usr/bin/python3 " + (kPeers / "psd_tools_adjustments.py").string() + " " + file.path.string());
  // Stops the test here, since `*out` below may be read only when the run succeeded.
  ASSERT_TRUE(out) << out.error();
  const auto tree = nlohmann::json::parse(*out);
  // Mostly our names in lower case, but not wholly: BlackWhite comes back as "blackandwhite", so
  // the table is spelled out.
  const std::pair<const char*, const char*> kinds[] = {{"BrightnessContrast", "brightnesscontrast"},
                                                       {"Levels", "levels"},
                                                       {"Curves", "curves"},
                                                       {"Exposure", "exposure"},
                                                       {"Vibrance", "vibrance"},
                                                       {"HueSaturation", "huesaturation"},
                                                       {"ColorBalance", "colorbalance"},
                                                       {"BlackWhite", "blackandwhite"},
                                                       {"PhotoFilter", "photofilter"},
                                                       {"ChannelMixer", "channelmixer"},
                                                       {"Invert", "invert"},
                                                       {"Posterize", "posterize"},
                                                       {"Threshold", "threshold"},
                                                       {"GradientMap", "gradientmap"},
                                                       {"SelectiveColor", "selectivecolor"}};
  for (const auto& [name, kind] : kinds) EXPECT_EQ(layer_named(tree, name)["kind"], kind) << name;
  EXPECT_EQ(layer_named(tree, "BrightnessContrast")["settings"]["brightness"], 25);
  EXPECT_EQ(layer_named(tree, "BrightnessContrast")["settings"]["contrast"], -10);
  // Input black and white, output black and white, then gamma in hundredths: 20/255 and 230/255
  // return as 20 and 230, 0 and 1 as 0 and 255, and 1.25 as 125.
  EXPECT_EQ(layer_named(tree, "Levels")["settings"]["master"], nlohmann::json({20, 230, 0, 255, 125}));
  EXPECT_EQ(layer_named(tree, "Curves")["settings"]["curves"], 4);
  EXPECT_DOUBLE_EQ(layer_named(tree, "Exposure")["settings"]["exposure"].get<double>(), 0.5);
  // 1.2 has no exact binary form and was set as a float, so it differs slightly from the double
  // 1.2; the exposure of 0.5 is exact and needs no such tolerance.
  EXPECT_NEAR(layer_named(tree, "Exposure")["settings"]["gamma"].get<double>(), 1.2, 1e-6);
  EXPECT_EQ(layer_named(tree, "Vibrance")["settings"]["vibrance"], 40);
  EXPECT_EQ(layer_named(tree, "Vibrance")["settings"]["saturation"], -15);
  EXPECT_EQ(layer_named(tree, "HueSaturation")["settings"]["master"], nlohmann::json({30, -20, 5}));
  EXPECT_EQ(layer_named(tree, "ColorBalance")["settings"]["highlights"], nlohmann::json({0, 0, 30}));
  // A number and a boolean never compare equal in this JSON library, so the 1 here and the `false`
  // for `use_tint` also fix the type the script writes.
  EXPECT_EQ(layer_named(tree, "ColorBalance")["settings"]["luminosity"], 1);
  EXPECT_EQ(layer_named(tree, "BlackWhite")["settings"]["magenta"], 80);
  EXPECT_EQ(layer_named(tree, "BlackWhite")["settings"]["use_tint"], false);
  // The density goes in as the fraction 0.25 and is read as a percentage.
  EXPECT_EQ(layer_named(tree, "PhotoFilter")["settings"]["density"], 25);
  EXPECT_EQ(layer_named(tree, "Posterize")["settings"]["posterize"], 6);
  EXPECT_EQ(layer_named(tree, "Threshold")["settings"]["threshold"], 100);
  EXPECT_EQ(layer_named(tree, "GradientMap")["settings"]["stops"], 3);
  EXPECT_EQ(layer_named(tree, "GradientMap")["settings"]["reversed"], 1);
  const auto& mask = layer_named(tree, "Masked")["vector_mask"];
  EXPECT_EQ(mask["inverted"], true);
  EXPECT_EQ(mask["disabled"], false);
  // One entry for each subpath, holding its number of knots: a single square with four corners.
  EXPECT_EQ(mask["knots"], nlohmann::json({4}));
}

TEST(PsdAdjustPeers, AgPsdReadsEveryKindAndItsSettings) {
  OSTREL_NEED_PEERS("ag-psd");
  Written file(saved(adjustments()));
  // NODE_PATH is set for this one command, so that the script can load its modules from a folder
  // outside its own.
  const auto out = run("NODE_PATH=" + kNodeModules.string() + " node " +
                       (kPeers / "ag_psd_adjustments.cjs").string() + " " + file.path.string());
  ASSERT_TRUE(out) << out.error();
  const auto tree = nlohmann::json::parse(*out);
  const std::pair<const char*, const char*> kinds[] = {{"BrightnessContrast", "brightness/contrast"},
                                                       {"Levels", "levels"},
                                                       {"Curves", "curves"},
                                                       {"Exposure", "exposure"},
                                                       {"Vibrance", "vibrance"},
                                                       {"HueSaturation", "hue/saturation"},
                                                       {"ColorBalance", "color balance"},
                                                       {"BlackWhite", "black & white"},
                                                       {"PhotoFilter", "photo filter"},
                                                       {"ChannelMixer", "channel mixer"},
                                                       {"Invert", "invert"},
                                                       {"Posterize", "posterize"},
                                                       {"Threshold", "threshold"},
                                                       {"GradientMap", "gradient map"},
                                                       {"SelectiveColor", "selective color"}};
  for (const auto& [name, kind] : kinds) {
    const auto& a = layer_named(tree, name)["adjustment"];
    // Fatal, because the type cannot be looked up in something that is not an object; the peer's
    // whole output is printed to show what it read instead.
    ASSERT_TRUE(a.is_object()) << name << ": " << *out;
    EXPECT_EQ(a["type"], kind) << name;
  }
  EXPECT_EQ(layer_named(tree, "BrightnessContrast")["adjustment"]["brightness"], 25);
  EXPECT_EQ(layer_named(tree, "Vibrance")["adjustment"]["vibrance"], 40);
  EXPECT_EQ(layer_named(tree, "Posterize")["adjustment"]["levels"], 6);
  // The threshold was set as 100/255 and is read back on the 0 to 255 scale.
  EXPECT_EQ(layer_named(tree, "Threshold")["adjustment"]["level"], 100);
  EXPECT_EQ(layer_named(tree, "Exposure")["adjustment"]["exposure"], 0.5);
  // This script reports a boolean where the psd-tools one gives 1, so the two expectations are not
  // interchangeable.
  EXPECT_EQ(layer_named(tree, "GradientMap")["adjustment"]["reverse"], true);
  const auto& mask = layer_named(tree, "Masked")["vectorMask"];
  EXPECT_EQ(mask["invert"], true);
  EXPECT_EQ(mask["knots"], nlohmann::json({4}));
}

}  // namespace
}  // namespace ostrel::io

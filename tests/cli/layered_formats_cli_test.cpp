// OpenRaster, Krita, Paint.NET and SVG files as users meet them: info lists their layer trees,
// convert flattens them or saves them as OpenRaster, and the import-only formats are refused as
// targets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/format/entry.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using namespace ostrel::cli_test;
using ostrel::base::json::Value;


// Runs the program on sample files and judges it by its exit code, its messages and the files it
// leaves. Every test works in a new scratch folder, made in SetUp, reached through at() and
// removed in TearDown. The layer checks turn the JSON of the program's info command into a flat
// list of names, so a converted file can be compared with its source by reading both back the same
// way. The last test instead builds its document in memory, writes it to disk and drives a serve
// session with JSON lines.
struct LayeredFormats : testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrel-layered-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer, and
    // `pattern` holds the real folder name only once the call has succeeded.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string at(const char* name) const { return (dir / name).string(); }
};

// gtest's fatal ASSERT macros return without a value and cannot be used in a function that returns
// one, so a bad exit code is recorded here and the test goes on. Output that does not parse
// becomes a default Value, left for the caller's checks on the layers.
Value info(const std::string& file) {
  const Outcome o = run({"info", file, "--compact"});
  EXPECT_EQ(o.code, 0) << file << ": " << o.err;
  return ostrel::base::json::parse(o.out).value_or(Value());
}

// Walks the tree depth first, a parent before its children: a group G holding A and B, followed by
// C, gives G, A, B, C. Depth is not kept, so equal lists mean the same names in the same order,
// not by themselves the same nesting.
std::vector<std::string> names(const Value& layers) {
  std::vector<std::string> out;
  for (const Value& l : layers) {
    out.push_back(l["name"].get<std::string>());
    if (l.contains("children"))
      for (auto& n : names(l["children"])) out.push_back(n);
  }
  return out;
}

TEST_F(LayeredFormats, InfoListsTheLayerTrees) {
  struct Case {
    const char* file;
    // Names that must occur somewhere in the tree, in any order and among others. An empty list
    // leaves just the check that the file has layers at all.
    std::vector<std::string> some_layers;
  };
  const Case cases[] = {
      {"ora/mypaint_smallimage.ora", {"background", "Layer 1"}},
      {"ora/mypaint_fill_outlines.ora", {"ClosedOutlines", "SmallSimple", "background"}},
      {"kra/example_RGBA.kra", {"flower", "pistil", "Background"}},
      {"kra/player_animation.kra", {"player"}},
      {"pdn/Untitled2.pdn", {}},
      {"pdn/oldPDN3510.pdn", {}},
      {"affinity/shape_test.afdesign", {"Layer1", "Star", "Rounded Rectangle", "Background"}},
      {"affinity/layer_mode.afdesign", {"Multiply", "Erase"}},
  };
  for (const Case& c : cases) {
    const Value doc = info(sample(c.file));
    // Fatal, because the lines below index "layers"; a failure here also ends the remaining cases.
    ASSERT_TRUE(doc.contains("layers")) << c.file;
    EXPECT_FALSE(doc["layers"].empty()) << c.file;
    const auto all = names(doc["layers"]);
    for (const auto& want : c.some_layers)
      EXPECT_NE(std::find(all.begin(), all.end(), want), all.end()) << c.file << " lacks " << want;
  }
}

TEST_F(LayeredFormats, ConvertFlattensAndSavesOpenRaster) {
  for (const char* file : {"ora/mypaint_smallimage.ora", "kra/example_RGBA.kra", "pdn/Untitled.pdn",
                           "affinity/raster_test.afdesign"}) {
    const Outcome png = run({"convert", sample(file), at("flat.png")});
    EXPECT_EQ(png.code, 0) << file << ": " << png.err;
    EXPECT_TRUE(fs::exists(dir / "flat.png"));
    // The same target serves every input, so it is removed to make the next existence check speak
    // for its own conversion.
    fs::remove(dir / "flat.png");
  }
  // A Krita document saved as OpenRaster keeps its groups and names.
  const Outcome ora = run({"convert", sample("kra/example_RGBA.kra"), at("from_krita.ora")});
  ASSERT_EQ(ora.code, 0) << ora.err;
  const Value back = info(at("from_krita.ora"));
  EXPECT_EQ(names(back["layers"]), names(info(sample("kra/example_RGBA.kra"))["layers"]));

  // A refused target must give exit code 1 and must not leave a file under the target's name.
  const Outcome krita = run({"convert", sample("ora/mypaint_smallimage.ora"), at("x.kra")});
  EXPECT_EQ(krita.code, 1);
  EXPECT_NE(krita.err.find("Krita files are import-only"), std::string::npos) << krita.err;
  EXPECT_FALSE(fs::exists(dir / "x.kra"));
  const Outcome pdn = run({"convert", sample("ora/mypaint_smallimage.ora"), at("x.pdn")});
  EXPECT_EQ(pdn.code, 1);
  EXPECT_FALSE(fs::exists(dir / "x.pdn"));
  const Outcome affinity = run({"convert", sample("affinity/color.afdesign"), at("x.afdesign")});
  EXPECT_EQ(affinity.code, 1);
  EXPECT_NE(affinity.err.find("Affinity export is not implemented"), std::string::npos) << affinity.err;
  EXPECT_FALSE(fs::exists(dir / "x.afdesign"));
}

TEST_F(LayeredFormats, SvgDrawingsOpenAsLayers) {
  struct Case {
    const char* file;
    // The complete list, compared for equality, so an extra layer or another order fails too.
    std::vector<std::string> layers;
  };
  // Top first, as info lists layers.
  const Case cases[] = {
      {"svg/use_simple.svg", {"frame", "use1", "rect1"}},
      {"svg/nested_svg_viewbox.svg", {"frame", "svg2"}},
      {"svg/filter_gaussian_blur.svg", {"frame", "rect1"}},
  };
  for (const Case& c : cases) {
    const Value doc = info(sample(c.file));
    EXPECT_EQ(names(doc["layers"]), c.layers) << c.file;
  }
  // What was approximated is told; the drawing saves as OpenRaster with the same layers.
  const Value blurred = info(sample("svg/filter_gaussian_blur.svg"));
  // The count is checked fatally first because the next check reads element 0.
  ASSERT_EQ(blurred["warnings"].size(), 1u);
  EXPECT_EQ(blurred["warnings"][0].get<std::string>(),
            "SVG: a group with a filter was rasterised, so it is not editable as shapes");
  const Outcome ora = run({"convert", sample("svg/use_simple.svg"), at("drawing.ora")});
  ASSERT_EQ(ora.code, 0) << ora.err;
  EXPECT_EQ(names(info(at("drawing.ora"))["layers"]), (std::vector<std::string>{"frame", "use1", "rect1"}));
  const Outcome png = run({"convert", sample("svg/rect_rounded.svg"), at("flat.png")});
  EXPECT_EQ(png.code, 0) << png.err;
  // A broken drawing is refused with the parser's words, and nothing is written.
  std::ofstream(dir / "broken.svg") << "<svg xmlns='http://www.w3.org/2000/svg'><rect></svg>";
  // The unnamed stream above is destroyed at the end of its statement, so the file is complete
  // before the program reads it. Its rect is never closed, so the closing svg tag does not match.
  const Outcome broken = run({"convert", at("broken.svg"), at("broken.png")});
  EXPECT_EQ(broken.code, 1);
  // The expected text stops after "cause ", which leaves the parser's own explanation free to
  // vary.
  EXPECT_NE(broken.err.find("SVG: SVG data parsing failed cause "), std::string::npos) << broken.err;
  EXPECT_FALSE(fs::exists(dir / "broken.png"));
}

TEST_F(LayeredFormats, RunOpensThemInTheSession) {
  const Outcome o = run({"run", sample("pdn/Untitled2.pdn"), "--out", at("two.ora")});
  ASSERT_EQ(o.code, 0) << o.err;
  // Counts top-level layers only, since names() is not used to descend into groups.
  EXPECT_EQ(info(at("two.ora"))["layers"].size(), 2u);
}

}  // namespace

namespace {

// A session confined to in/ and out/ saves a PSD of a document whose smart objects link, by
// absolute paths, to one file inside the read root and one beside it: only the first is embedded.
TEST_F(LayeredFormats, ConfinedSavesEmbedOnlyLinkedFilesTheSessionMayRead) {
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  fs::copy_file(sample("png/alphagamma.png"), dir / "in/inside.png");
  // A real picture that exists on disk, so its absence from the PSD cannot be put down to a
  // missing file.
  fs::copy_file(sample("png/xmp_orientation.png"), dir / "secret.png");
  doc::Document d("links", 16, 12, color::ColorMode::Rgb, color::SampleType::U8);
  const std::pair<const char*, std::string> links[] = {{"Inside", (dir / "in/inside.png").string()},
                                                       {"Outside", (dir / "secret.png").string()}};
  std::uint64_t contents = 1;
  for (const auto& [name, path] : links) {
    doc::SmartObject so;
    so.contents_id = contents++;
    so.source = doc::SmartSource::Linked{path};
    so.cache = raster::Surface(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
    // Gives both smart objects pixels of their own, which matters for the one that ends up written
    // as pixels.
    so.cache->fill_rect(geom::Rect{0, 0, 4, 4}, std::vector<float>{0.2f, 0.4f, 0.6f, 1.0f});
    d.layers.push_back(doc::Layer(name, doc::LayerContent(std::move(so))));
  }
  // Saved here rather than by the confined session, so the absolute links are already in the
  // bundle when the session opens it.
  const auto bundle = format::save_to_bytes(d, {});
  ASSERT_TRUE(bundle) << bundle.error().message();
  std::ofstream(dir / "in/links.ostrel", std::ios::binary)
      .write(reinterpret_cast<const char*>(bundle->data()), static_cast<std::streamsize>(bundle->size()));

  // One request a line. Both paths are relative: the bundle was put in the read root, and the PSD
  // is later looked for in the write root.
  const std::string input =
      Value{{"id", 1}, {"method", "doc.open"}, {"params", {{"path", "links.ostrel"}}}}.dump() + "\n" +
      Value{{"id", 2}, {"method", "doc.save"}, {"params", {{"path", "links.psd"}}}}.dump() + "\n";
  const Outcome o = run({"serve", "--automation-read-root", (dir / "in").string(), "--automation-write-root",
                         (dir / "out").string()},
                        input);
  ASSERT_EQ(o.code, 0) << o.err;
  // Cuts out the second reply line. For "A\nB\n" the first newline is at 1, so `second` is 2; the
  // next is at 3, giving a length of 1 and the text "B".
  const std::size_t second = o.out.find('\n') + 1;
  const Value saved = Value::parse(o.out.substr(second, o.out.find('\n', second) - second));
  // A link the session may not read does not fail the save; it is reported among the warnings,
  // which are checked next.
  ASSERT_EQ(saved["ok"], true) << saved;
  std::vector<std::string> warnings;
  for (const Value& w : saved["result"]["warnings"]) warnings.push_back(w.get<std::string>());
  // Matches part of a warning, so text around the expected words does not matter.
  const auto has = [&](const std::string& text) {
    return std::ranges::any_of(warnings,
                               [&](const std::string& w) { return w.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("the linked smart object inside.png was embedded")) << saved;
  EXPECT_TRUE(has("layer \"Outside\": smart object written as pixels (the linked file " +
                  (dir / "secret.png").string() + " is not opened: reading `" +
                  (dir / "secret.png").string() + "` is not allowed"))
      << saved;
  // The PSD holds the inside file's bytes and none of the secret's.
  const auto file_bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string psd = file_bytes(dir / "out/links.psd");
  // The whole file is sought as one unbroken run of bytes, which holds only if the picture is
  // embedded as it is, not decoded and encoded again.
  EXPECT_NE(psd.find(file_bytes(dir / "in/inside.png")), std::string::npos);
  EXPECT_EQ(psd.find(file_bytes(dir / "secret.png")), std::string::npos);
}

}  // namespace

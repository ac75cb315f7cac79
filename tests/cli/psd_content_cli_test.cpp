// Photoshop fill layers, layer styles and smart objects as users meet them: info names the layer
// kinds, effects and smart filters, convert renders them as Photoshop did, and run saves them back
// as fills, styles and smart objects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/codecs/decode.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using namespace ostrel::cli_test;
using base::json::Value;


struct PsdContent : testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrel-psd-content-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
};

Value info(const std::string& file) {
  const Outcome o = run({"info", file, "--compact"});
  EXPECT_EQ(o.code, 0) << o.err;
  return base::json::parse(o.out).value_or(Value());
}

// Every layer of the description, groups' children after their group.
std::vector<Value> flat_layers(const Value& layers) {
  std::vector<Value> out;
  for (const Value& l : layers) {
    out.push_back(l);
    if (l.contains("children")) {
      auto inner = flat_layers(l["children"]);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  }
  return out;
}

std::vector<std::string> kinds_of(const Value& description) {
  std::vector<std::string> out;
  for (const Value& l : flat_layers(description["layers"])) out.push_back(l["kind"].get<std::string>());
  return out;
}

std::vector<std::string> effects_of(const Value& description) {
  std::vector<std::string> out;
  for (const Value& l : flat_layers(description["layers"]))
    if (l.contains("effects"))
      for (const Value& e : l["effects"]["items"])
        out.push_back(e["kind"].get<std::string>() + (e["enabled"].get<bool>() ? "" : " (off)"));
  return out;
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Mean difference per channel, both composited over white as the references are seen.
double difference(const fs::path& a_path, const fs::path& b_path) {
  auto a = codecs::decode(read_bytes(a_path));
  auto b = codecs::decode(read_bytes(b_path));
  if (!a || !b || a->width != b->width || a->height != b->height) return 255;
  const auto x = a->convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8);
  const auto y = b->convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8);
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t p = 0; p + 4 <= x.pixels.size(); p += 4)
    for (int c = 0; c < 3; ++c) {
      const double va = x.pixels[p + c] * x.pixels[p + 3] / 255.0 + 255 - x.pixels[p + 3];
      const double vb = y.pixels[p + c] * y.pixels[p + 3] / 255.0 + 255 - y.pixels[p + 3];
      sum += std::abs(va - vb);
      ++n;
    }
  return n ? sum / static_cast<double>(n) : 255;
}

// info reads no layer whole, yet gives each layer the bounds the document holds once read whole:
// the bounds of its pixels that are not transparent black, which a shape's anti-aliased edge, a
// third-party writer's transparent margin and an empty layer all make other than the rectangle the
// file stores them in.
TEST_F(PsdContent, InfoGivesTheBoundsOfEachLayersPixels) {
  std::size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(OSTREL_TESTDATA) / "psd")) {
    const std::string file = entry.path().string();
    if (entry.path().extension() != ".psd" || entry.path().filename().string().starts_with("bad_")) continue;
    SCOPED_TRACE(entry.path().filename().string());
    const Outcome described = run({"info", file, "--compact"});
    const Outcome read = run({"run", file, "--cmd", "document.inspect"});
    if (described.code != 0 || read.code != 0) {
      // A file the program refuses is refused alike both ways.
      EXPECT_EQ(described.code, read.code) << described.err << read.err;
      continue;
    }
    const std::vector<Value> a = flat_layers(base::json::parse(described.out).value_or(Value())["layers"]);
    const std::string first = read.out.substr(0, read.out.find('\n'));
    const std::vector<Value> b = flat_layers(base::json::parse(first).value_or(Value())["result"]["layers"]);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i]["bounds"], b[i]["bounds"]) << a[i]["name"];
      ++compared;
    }
  }
  EXPECT_GT(compared, 150u);
  const std::pair<const char*, Value> known[] = {
      {"saved_by_third_party.psd", Value::array({1, 0, 15, 16})},
      {"negative_layer_count.psd", Value::array({0, 0, 0, 0})},
      {"layer_empty.psd", Value::array({37, 58, 14, 14})},
  };
  for (const auto& [name, bounds] : known) {
    const std::vector<Value> layers = flat_layers(info(std::string(OSTREL_TESTDATA) + "/psd/" + name)["layers"]);
    EXPECT_TRUE(std::ranges::any_of(layers, [&](const Value& l) { return l["bounds"] == bounds; })) << name;
  }
}

// Where each layer channel of a PSD lies, and where its rows begin past its compression code and,
// for PackBits, its row lengths: read from the layer records behind the header, the colour mode
// data and the image resources.
struct StoredChannel {
  std::size_t start, rows_at, end;
};
std::vector<StoredChannel> stored_channels(const std::vector<std::uint8_t>& b) {
  const auto be = [&](std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | b.at(at + i);
    return static_cast<std::size_t>(v);
  };
  const auto side = [&](std::size_t at) {  // top and bottom of a rectangle at `at`
    return static_cast<std::size_t>(static_cast<std::int32_t>(be(at + 8, 4)) - static_cast<std::int32_t>(be(at, 4)));
  };
  const std::size_t lengths = be(4, 2) == 2 ? 8 : 4;
  std::size_t at = 26;
  at += 4 + be(at, 4);
  at += 4 + be(at, 4);
  at += 2 * lengths;
  const auto count = static_cast<std::int16_t>(be(at, 2));
  at += 2;
  // By record, each channel's stored length and rows.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> records;
  for (int i = 0; i < std::abs(count); ++i) {
    const std::size_t layer_rows = side(at);
    at += 16;
    const std::size_t channels = be(at, 2);
    std::vector<std::pair<std::int16_t, std::size_t>> ids;
    for (std::size_t c = 0; c < channels; ++c)
      ids.emplace_back(static_cast<std::int16_t>(be(at + 2 + c * (2 + lengths), 2)),
                       be(at + 4 + c * (2 + lengths), lengths));
    at += 2 + channels * (2 + lengths) + 12;
    const std::size_t extra = at + 4;
    const std::size_t mask_rows = be(extra, 4) != 0 ? side(extra + 4) : 0;
    at = extra + be(at, 4);
    auto& record = records.emplace_back();
    for (const auto& [id, length] : ids) {
      EXPECT_NE(id, -3) << "a user mask beside a vector mask is not looked for";
      record.emplace_back(length, id == -2 ? mask_rows : layer_rows);
    }
  }
  std::vector<StoredChannel> out;
  for (const auto& record : records)
    for (const auto& [length, rows] : record) {
      const std::size_t table = be(at, 2) == 1 ? rows * (lengths / 2) : 0;
      out.push_back({at, at + 2 + table, at + length});
      at += length;
    }
  return out;
}

// info reads no layer whole, yet warns of each layer channel the whole read cannot decode where
// the channel's code or row lengths show it, as that read does; a fault in the runs of rows whose
// lengths hold is the read's to find. Bytes flipped through a file's channel data, a mutant at a
// time: evenly through it, and in each channel's row lengths.
TEST_F(PsdContent, InfoWarnsOfTheChannelsAWholeReadCannotDecodeWhereTheirLengthsShowIt) {
  const std::vector<std::uint8_t> original = read_bytes(fs::path(OSTREL_TESTDATA) / "psd/mask_layer.psd");
  const std::vector<StoredChannel> channels = stored_channels(original);
  ASSERT_FALSE(channels.empty());
  const std::size_t first = channels.front().start, end = channels.back().end;
  std::vector<std::size_t> flips;
  constexpr std::size_t spread = 40;
  for (std::size_t k = 0; k < spread; ++k) flips.push_back(first + (end - first) * k / spread);
  for (const StoredChannel& c : channels) {
    ASSERT_GT(c.rows_at, c.start + 2) << "PackBits channels";
    // The high byte of the middle row's length and the low byte of the last row's.
    flips.push_back(c.start + 2 + ((c.rows_at - c.start - 2) / 4) * 2);
    flips.push_back(c.rows_at - 1);
  }
  const Value intact = info((fs::path(OSTREL_TESTDATA) / "psd/mask_layer.psd").string())["warnings"];
  std::size_t warned = 0, hidden = 0;
  for (const std::size_t flip : flips) {
    std::vector<std::uint8_t> bytes = original;
    bytes[flip] ^= 0xFF;
    const fs::path file = dir / "mutant.psd";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const Outcome read = run({"run", file.string(), "--cmd", "document.inspect"});
    ASSERT_EQ(read.code, 0) << read.err;
    std::vector<Value> said;
    for (std::size_t at = 0; (at = read.err.find("warning: ", at)) != std::string::npos;) {
      const std::size_t line_end = read.err.find('\n', at);
      said.emplace_back(read.err.substr(at + 9, line_end - at - 9));
      at = line_end;
    }
    const bool in_runs = std::ranges::any_of(channels, [&](const StoredChannel& c) { return flip >= c.rows_at && flip < c.end; });
    const Value described = info(file.string());
    if (in_runs) {
      EXPECT_EQ(described["warnings"], intact) << flip;
      hidden += said.empty() ? 0 : 1;
    } else {
      EXPECT_EQ(described["warnings"], Value(said)) << flip;
      warned += said.empty() ? 0 : 1;
    }
  }
  // Both kinds of mutant are met: lengths that do not hold, and runs only a decode finds broken.
  EXPECT_GE(warned, channels.size());
  EXPECT_GE(hidden, std::size_t{1});
}

TEST_F(PsdContent, FillLayersOpenAsFillsAndSaveBackAsFills) {
  for (const char* name : {"fill_solid_color", "fill_gradient", "fill_pattern"}) {
    const std::string file = sample(std::string("psd/") + name + ".psd");
    const Value before = info(file);
    ASSERT_EQ(kinds_of(before), std::vector<std::string>{"Fill"}) << name;
    const std::string out = (dir / (std::string(name) + ".psd")).string();
    const Outcome saved = run({"run", file, "--out", out});
    ASSERT_EQ(saved.code, 0) << saved.err;
    EXPECT_EQ(saved.err.find("fill"), std::string::npos) << saved.err;
    EXPECT_EQ(kinds_of(info(out)), std::vector<std::string>{"Fill"}) << name;
    // The saved file renders as the one it was saved from.
    const fs::path png = dir / (std::string(name) + ".png");
    const fs::path again = dir / (std::string(name) + "-again.png");
    ASSERT_EQ(run({"convert", file, png.string()}).code, 0);
    ASSERT_EQ(run({"convert", out, again.string()}).code, 0);
    EXPECT_LT(difference(png, again), 0.5) << name;
  }
}

TEST_F(PsdContent, LayerStylesAreNamedRenderedAndSavedBack) {
  struct Case {
    const char* name;
    std::vector<std::string> effects;
    double tolerance;  // mean difference from Photoshop's own rendering
  };
  const Case cases[] = {
      {"fx_drop_shadow", {"Drop Shadow"}, 3},           {"fx_color_overlay", {"Color Overlay"}, 2},
      {"fx_gradient_overlay", {"Gradient Overlay"}, 3}, {"fx_outer_glow", {"Outer Glow"}, 3},
      {"fx_bevel_emboss", {"Bevel & Emboss"}, 6},
  };
  for (const Case& c : cases) {
    const std::string file = sample(std::string("psd/") + c.name + ".psd");
    const Value before = info(file);
    EXPECT_EQ(effects_of(before), c.effects) << c.name;
    const fs::path png = dir / (std::string(c.name) + ".png");
    const Outcome rendered = run({"convert", file, png.string()});
    ASSERT_EQ(rendered.code, 0) << rendered.err;
    const double diff = difference(png, fs::path(sample("psd/ref")) / (std::string(c.name) + ".png"));
    EXPECT_LT(diff, c.tolerance) << c.name;
    const std::string out = (dir / (std::string(c.name) + ".psd")).string();
    const Outcome saved = run({"run", file, "--out", out});
    ASSERT_EQ(saved.code, 0) << saved.err;
    EXPECT_EQ(effects_of(info(out)), c.effects) << c.name;
    const fs::path again = dir / (std::string(c.name) + "-again.png");
    ASSERT_EQ(run({"convert", out, again.string()}).code, 0);
    EXPECT_LT(difference(png, again), 0.5) << c.name;
  }
}

std::vector<std::string> smart_filters_of(const Value& description) {
  std::vector<std::string> out;
  for (const Value& l : flat_layers(description["layers"]))
    if (l.contains("smartFilters") && l["smartFilters"].is_array())
      for (const Value& f : l["smartFilters"])
        out.push_back(f["command"].get<std::string>() +
                      (l["smartFiltersEnabled"].get<bool>() ? "" : " (off)"));
  return out;
}

// How info shows each smart object's source: an embedded file, found by its id among the file's
// linked-file records, by its name.
std::vector<std::string> sources_of(const Value& description) {
  std::vector<std::string> out;
  for (const Value& l : flat_layers(description["layers"]))
    if (l.contains("smartSource")) {
      const Value& s = l["smartSource"];
      out.push_back(s["kind"].get<std::string>() +
                    (s.contains("fileName") ? " " + s["fileName"].get<std::string>() : ""));
    }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(PsdContent, SmartObjectsOpenAsSmartObjectsAndSaveBack) {
  struct Case {
    const char* file;
    std::size_t smart;
    std::vector<std::string> filters;
    std::vector<std::string> sources;
  };
  const std::vector<std::string> placed{"embedded linked-layer.png", "linked", "linked"};
  const Case cases[] = {{"psd/layer_smartobject.psd", 1, {}, {"embedded A.png"}},
                        {"psd/smart_filter.psd", 1, {"psd.unsupportedFilter"}, {"embedded temmie.png"}},
                        {"psd/smartobject_placed.psd", 3, {}, placed},
                        {"psb/placedLayer.psb", 3, {}, placed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = sample(c.file);
    const Value before = info(file);
    const auto kinds = kinds_of(before);
    EXPECT_EQ(static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), "Smart Object")), c.smart);
    EXPECT_EQ(smart_filters_of(before), c.filters);
    EXPECT_EQ(sources_of(before), c.sources);
    const std::string out = (dir / "saved.psd").string();
    const Outcome saved = run({"run", file, "--out", out});
    ASSERT_EQ(saved.code, 0) << saved.err;
    EXPECT_EQ(saved.err.find("smart"), std::string::npos) << saved.err;
    const Value after = info(out);
    EXPECT_EQ(kinds_of(after), kinds);
    EXPECT_EQ(smart_filters_of(after), c.filters);
    EXPECT_EQ(sources_of(after), c.sources);
    const fs::path png = dir / "before.png", again = dir / "after.png";
    ASSERT_EQ(run({"convert", file, png.string()}).code, 0);
    ASSERT_EQ(run({"convert", out, again.string()}).code, 0);
    EXPECT_LT(difference(png, again), 0.5);
  }
}

TEST_F(PsdContent, SmartFiltersChangedOrMadeHereAreSaved) {
  const std::string off = (dir / "off.psd").string();
  const Outcome disabled = run({"run", sample("psd/smart_filter.psd"), "--cmd",
                                "layer.smartFilter.disableSmartFilters", "--out", off});
  ASSERT_EQ(disabled.code, 0) << disabled.err;
  EXPECT_EQ(smart_filters_of(info(off)), std::vector<std::string>{"psd.unsupportedFilter (off)"});

  const std::string made = (dir / "made.psd").string();
  const Outcome blurred = run({"run", sample("psd/colormode_rgb_8bit.psd"), "--cmd",
                               "layer.smartObjects.convertToSmartObject", "--cmd", "filter.blur.gaussianBlur",
                               "--params", R"({"radius": 1.5})", "--out", made});
  ASSERT_EQ(blurred.code, 0) << blurred.err;
  EXPECT_EQ(blurred.err.find("smart"), std::string::npos) << blurred.err;
  const Value back = info(made);
  EXPECT_EQ(smart_filters_of(back), std::vector<std::string>{"filter.blur.gaussianBlur"});
  for (const Value& l : flat_layers(back["layers"]))
    if (l.contains("smartFilters") && !l["smartFilters"].empty()) {
      EXPECT_EQ(l["smartFilters"][0]["params"], Value::parse(R"({"radius": 1.5})"));
    }
}

TEST_F(PsdContent, ShapesOpenAsShapesAndRenderAsPhotoshopDid) {
  struct Case {
    const char* name;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {{"layer_shape", {"Shape"}}, {"shape_stroke_gradient", {"Shape", "Pixel"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = sample(std::string("psd/") + c.name + ".psd");
    EXPECT_EQ(kinds_of(info(file)), c.kinds);
    const fs::path png = dir / "shape.png";
    ASSERT_EQ(run({"convert", file, png.string()}).code, 0);
    const fs::path ref = fs::path(sample("psd/ref")) / (std::string(c.name) + ".png");
    if (fs::exists(ref)) { EXPECT_LT(difference(png, ref), 0.5); }
    const std::string out = (dir / "shape.psd").string();
    const Outcome saved = run({"run", file, "--out", out});
    ASSERT_EQ(saved.code, 0) << saved.err;
    EXPECT_EQ(saved.err.find("shape"), std::string::npos) << saved.err;
    EXPECT_EQ(kinds_of(info(out)), c.kinds);
    const fs::path again = dir / "shape-again.png";
    ASSERT_EQ(run({"convert", out, again.string()}).code, 0);
    EXPECT_LT(difference(png, again), 0.5);
  }
}

TEST_F(PsdContent, APatternTooSparseToPadIsLeftOutWithAWarning) {
  // A 1 x 1 file whose pattern block holds a 13000 x 13000 pattern of 1 x 1 channels: padded it
  // would take half a gigabyte. The file opens without the pattern, and every way in says why.
  const fs::path file = dir / "sparse.psd";
  fs::copy_file(fs::path(OSTREL_IO_FIXTURES) / "psd_patt_sparse_channel.psd", file);
  const std::string why =
      "the patterns (Patt block) could not be read (limit exceeded: pattern channel covers too little of its "
      "pattern to be padded); the document opened without them";
  const Value described = info(file.string());
  ASSERT_EQ(described["warnings"].size(), 1u) << described["warnings"].dump();
  EXPECT_EQ(described["warnings"][0].get<std::string>(), why);

  const Outcome ran = run({"run", file.string(), "--cmd", "image.adjustments.invert", "--out", (dir / "out.png").string()});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_NE(ran.err.find("warning: " + why), std::string::npos) << ran.err;

  const Outcome served = run({"serve", "--automation-read-root", dir.string()},
                             R"({"id":1,"method":"doc.open","params":{"path":")" + file.string() + "\"}}\n");
  ASSERT_EQ(served.code, 0) << served.err;
  const auto answer = base::json::parse(served.out.substr(0, served.out.find('\n')));
  ASSERT_TRUE(answer) << served.out;
  ASSERT_EQ((*answer)["result"]["warnings"].size(), 1u) << served.out;
  EXPECT_EQ((*answer)["result"]["warnings"][0].get<std::string>(), why);
}

}  // namespace

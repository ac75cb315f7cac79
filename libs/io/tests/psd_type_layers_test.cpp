// Type layers through the PSD road: the sample files open as editable text, a save keeps their text
// and styling, and text layers made here are written so that psd-tools and ag-psd read their text
// and fonts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/psd/file.hpp"
#include "ostrel/text/psd.hpp"
#include "ostrel/text/psd_styles.hpp"
#include "psd/text_blocks.hpp"

namespace {

using namespace ostrel;
namespace tx = doc::text;
using ostrel::io::test::peer_output;
using Bytes = std::vector<std::uint8_t>;

// Turns a failed import into an exception, which gtest reports as a failure of the running test,
// so callers need no check of their own. The name goes along with the bytes and carries the
// extension.
io::ImportResult open_bytes(const std::string& name, const Bytes& bytes) {
  auto r = io::import_with_svg_group_depth_and_interrupt(name, bytes, io::SVG_GROUP_DEPTH, {});
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r);
}

// Throws on failure like open_bytes. Export warnings are dropped here, so a test that cares about
// them has to call export_with itself.
Bytes save(const doc::Document& d, const std::string& name) {
  auto r = io::export_with(d, name, {}, {});
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(r->bytes);
}

// The pointers lead into the document passed in, so it has to outlive them. That is why the tests
// keep each opened document in a variable instead of passing a temporary.
std::vector<const doc::TextLayer*> texts(const doc::Document& d) {
  std::vector<const doc::TextLayer*> out;
  for (const doc::WalkEntry& e : d.walk())
    if (const auto* t = e.layer->content.text()) out.push_back(t);
  return out;
}

// Opens each sample, checks it against the table, then saves and opens it again. The second
// reading is compared with the first for exact equality, so nothing may drift in a round trip, not
// even by rounding.
TEST(PsdTypeLayers, SampleFilesOpenAsEditableTextAndKeepItThroughASave) {
  struct Case {
    const char* file;
    const char* text;
    const char* font;
    float size;
    bool box;
    bool warp;
  };
  const Case cases[] = {
      {"psd/layer_type.psd", "A", "ArialMT", 30, true, false},
      {"psd/text_layers.psd", "Line 1\nLine 2\nLine 3 and text", "ArialMT", 13, false, false},
      {"psd/text_paragraph_box.psd", "Paragraph text in a bounding box.", "Roboto-Regular", 16, true, false},
      {"psd/text_warp_arc.psd", "Warped Arc", "Roboto-Regular", 36, false, true},
      {"psb/text.psb", "Line 1\nLine 2", "ArialMT", 13, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto first = open_bytes(c.file, sample_files::read_sample(c.file));
    // A "not interpreted" warning would mean that the type data was passed over, even if a layer
    // did appear.
    for (const std::string& w : first.warnings) EXPECT_EQ(w.find("not interpreted"), std::string::npos) << w;
    const auto layers = texts(first.document);
    ASSERT_EQ(layers.size(), 1u);
    const doc::TextLayer& t = *layers[0];
    // Compares just the first part of the text, as long as the expected string, so a sample may go
    // on after it.
    EXPECT_EQ(t.text.substr(0, std::string_view(c.text).size()), c.text);
    ASSERT_FALSE(t.runs.empty());
    EXPECT_EQ(t.runs[0].style.postscript_name, c.font);
    EXPECT_NEAR(t.size_pt, c.size, 0.01);
    EXPECT_EQ(t.shape.as_box() != nullptr, c.box);
    EXPECT_EQ(t.warp.has_value(), c.warp);
    EXPECT_FALSE(t.paragraphs.empty());
    // The layer must also bring its pixels: a cache that exists but covers no tiles fails too.
    ASSERT_TRUE(t.cache);
    EXPECT_FALSE(t.cache->tile_bounds().is_empty());

    // Keeps the file kind of the sample, so the .psb case goes through the large-document form
    // both ways.
    const std::string name = std::string(c.file).ends_with(".psb") ? "again.psb" : "again.psd";
    const auto second = open_bytes(name, save(first.document, name));
    const auto again = texts(second.document);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->text, t.text);
    EXPECT_EQ(again[0]->runs, t.runs);
    EXPECT_EQ(again[0]->paragraphs, t.paragraphs);
    EXPECT_EQ(again[0]->shape, t.shape);
    EXPECT_EQ(again[0]->warp, t.warp);
    EXPECT_EQ(again[0]->transform, t.transform);
    EXPECT_EQ(again[0]->antialias, t.antialias);
  }
}

// A text layer made here, without Photoshop data: two runs in two fonts and colours, centred.
doc::Document made_here() {
  doc::Document d("type", 200, 80, color::ColorMode::Rgb, color::SampleType::U8);
  // At 144 dpi a point is two pixels. A size of 20 pt reads back as 20 only if writer and reader
  // apply the resolution alike, which 72 dpi would not reveal.
  d.resolution_dpi = 144;
  doc::TextLayer t;
  t.text = "Hello\nw\xC3\xB6rld";
  tx::CharStyle a;
  a.font_family = "Inter";
  a.size_pt = 20;
  a.color = {color::ColorMode::Rgb, {1, 0, 0, 0}, 1};
  // Starts as a copy, so the second run differs from the first just in the family, size, colour
  // and underline set below.
  tx::CharStyle b = a;
  b.font_family = "JetBrains Mono";
  b.size_pt = 11;
  b.color = {color::ColorMode::Rgb, {0, 0, 1, 0}, 1};
  b.underline = true;
  // The first run covers "Hello" and its line break, six in all, so the style changes exactly
  // where the second line begins. The paragraphs split at the same place.
  t.runs = {{6, a}, {7, b}};
  tx::ParagraphStyle centred;
  centred.align = tx::TextAlign::Center;
  t.paragraphs = {{6, centred}, {7, tx::ParagraphStyle{}}};
  t.transform = geom::Affine::translate(10, 40);
  t.antialias = tx::AntiAlias::Smooth;
  // Takes no arguments, so it belongs after the text, runs and paragraphs are set and before the
  // layer is moved into the document.
  t.sync_summary();
  d.layers.push_back(doc::Layer("Greeting", doc::LayerContent(std::move(t))));
  return d;
}

TEST(PsdTypeLayers, TextMadeHereIsWrittenAsATypeLayerThatReadsBack) {
  const doc::Document d = made_here();
  const Bytes bytes = save(d, "made.psd");
  const auto back = open_bytes("made.psd", bytes);
  const auto layers = texts(back.document);
  ASSERT_EQ(layers.size(), 1u);
  const doc::TextLayer& t = *layers[0];
  EXPECT_EQ(t.text, "Hello\nw\xC3\xB6rld");
  ASSERT_EQ(t.runs.size(), 2u);
  EXPECT_EQ(t.runs[0].len, 6u);
  // The layer named its fonts by family. The file stores PostScript names, so "Inter" comes back
  // as "Inter-Regular".
  EXPECT_EQ(t.runs[0].style.postscript_name, "Inter-Regular");
  EXPECT_EQ(t.runs[1].style.postscript_name, "JetBrainsMono-Regular");
  EXPECT_NEAR(t.runs[0].style.size_pt, 20, 1e-3);
  EXPECT_NEAR(t.runs[1].style.size_pt, 11, 1e-3);
  EXPECT_EQ(t.runs[1].style.color, (color::Color{color::ColorMode::Rgb, {0, 0, 1, 0}, 1}));
  EXPECT_TRUE(t.runs[1].style.underline);
  ASSERT_EQ(t.paragraphs.size(), 2u);
  EXPECT_EQ(t.paragraphs[0].style.align, tx::TextAlign::Center);
  // The offset returns as (10, 40) although the document is at 144 dpi, so the resolution must not
  // scale the position.
  EXPECT_EQ(t.transform, geom::Affine::translate(10, 40));
}

TEST(PsdTypeLayers, NamedStylesTravelAsStyleSheets) {
  doc::Document d = made_here();
  // The id 4 is chosen apart from the style's position in the list, so mixing up the two would
  // show.
  d.text_styles.character.push_back({.id = 4, .name = "Code"});
  doc::TextLayer& t = *d.layers[0].content.text();
  t.runs[1].style.style_sheet = 4;
  const Bytes bytes = save(d, "styled.psd");
  const auto back = open_bytes("styled.psd", bytes);
  const auto layers = texts(back.document);
  ASSERT_EQ(layers.size(), 1u);
  // The checks below work on the raw type block that the import keeps with the layer, so it has to
  // be there first.
  ASSERT_TRUE(layers[0]->psd_raw);
  EXPECT_TRUE(text::psd_styles::has_named_sheets(*layers[0]->psd_raw));
  const auto sheets = text::psd_styles::read_style_sheets(*layers[0]->psd_raw, back.document.resolution_dpi);
  ASSERT_TRUE(sheets);
  ASSERT_EQ(sheets->char_sheets.size(), 1u);
  EXPECT_EQ(sheets->char_sheets[0].name, "Code");
  // The first run has no named style. The second holds 1, which is neither the document's id 4 nor
  // a position in char_sheets, whose single entry is at 0.
  EXPECT_EQ(sheets->char_run_sheets, (std::vector<std::optional<std::size_t>>{std::nullopt, 1}));
}

TEST(PsdTypeLayers, PsdToolsAndAgPsdReadTheTextAndFonts) {
  // Each peer is asked for separately, so the test can still run one half when the other peer is
  // absent.
  const bool psd_tools = ostrel::base::testing::need_peer("psd-tools");
  const std::filesystem::path modules = OSTREL_NPM_MODULES;
  const bool ag_psd = ostrel::base::testing::need_peer("ag-psd");
  const ostrel::test_support::TempFolder folder("ostrel-type-peers");
  const std::filesystem::path file = folder.path() / "type.psd";
  {
    const Bytes bytes = save(made_here(), "made.psd");
    // The stream is a temporary: it is flushed and closed at the end of this statement. The peers
    // are separate processes, so the file has to be complete before they start.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  const std::filesystem::path peers = OSTREL_PSD_PEERS;
  if (psd_tools) {
    const auto out =
        peer_output("/usr/bin/python3 " + (peers / "type_read.py").string() + " " + file.string());
    ASSERT_TRUE(out);
    const auto j = nlohmann::json::parse(*out);
    ASSERT_EQ(j.size(), 1u);
    // psd-tools hands out the text as stored, with a carriage return between paragraphs. ag-psd,
    // further down, gives a newline for the same file.
    EXPECT_EQ(j[0]["text"], "Hello\rw\xC3\xB6rld");
    // Two plain strings in braces make a JSON array, so this compares the complete font list
    // including its order.
    EXPECT_EQ(j[0]["fonts"], (nlohmann::json{"Inter-Regular", "JetBrainsMono-Regular"}));
  }
  if (ag_psd) {
    // NODE_PATH lets node find ag-psd in the given module folder, wherever the script itself lies.
    const auto out = peer_output("NODE_PATH=" + modules.string() + " node " +
                                 (peers / "type_read.cjs").string() + " " + file.string());
    ASSERT_TRUE(out);
    const auto j = nlohmann::json::parse(*out);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["text"], "Hello\nw\xC3\xB6rld");
    EXPECT_EQ(j[0]["fonts"][0], "Inter-Regular");
    // Only the first font has a fixed place here. The second may stand anywhere in the list, so
    // further entries do no harm.
    EXPECT_NE(std::find(j[0]["fonts"].begin(), j[0]["fonts"].end(), "JetBrainsMono-Regular"),
              j[0]["fonts"].end());
  }
  std::filesystem::remove(file);
}

TEST(PsdTypeLayers, UnreadableTextDescriptorsFallBackToThePlainText) {
  doc::TextLayer t;
  t.text = "plain";
  // The block opens with a 2-byte version, six doubles of transform, a 2-byte text version and a
  // 4-byte descriptor version: 2 + 48 + 2 + 4 = 56. Byte 55 is therefore the low byte of the
  // descriptor version.
  Bytes block = text::psd::build_tysh(t, std::nullopt, 72);
  // Descriptor version 17: the type mapping refuses it, the plain reading keeps the transform.
  block[55] = 17;
  EXPECT_FALSE(text::psd::text_layer_from_tysh(block, 72));
  const auto plain = io::blocks::parse_tysh(block);
  ASSERT_TRUE(plain);
  // The text lives in the descriptor that was refused, so it is lost, while the transform in front
  // of it is still read.
  EXPECT_EQ(plain->text, "");
  EXPECT_EQ(plain->transform, (std::array<double, 6>{1, 0, 0, 1, 0, 0}));
  // One byte less than the 2 + 48 + 2 = 52 that the fixed part before the descriptor takes.
  EXPECT_FALSE(io::blocks::parse_tysh(Bytes(51, 0)));
  // The same block left untouched gives its text, so the empty text above is due to the changed
  // version.
  EXPECT_EQ(io::blocks::parse_tysh(text::psd::build_tysh(t, std::nullopt, 72))->text, "plain");

  // Saved with a type block too short to read, the layer still opens as a text layer: empty and
  // unplaced, with its pixels, and without a warning that it came in as something else.
  doc::Document d = made_here();
  doc::TextLayer& broken = *d.layers[0].content.text();
  // The layer still holds its own text and runs. That it opens empty shows that the save writes
  // the raw block that is present instead of building a new one.
  broken.psd_raw = doc::share_bytes(Bytes(10, 1));
  const auto back = open_bytes("broken.psd", save(d, "broken.psd"));
  const auto layers = texts(back.document);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0]->text, "");
  // The layer stood at (10, 40) before. That position went with the unreadable block, so identity
  // takes its place.
  EXPECT_EQ(layers[0]->transform, geom::Affine::identity());
  for (const auto& w : back.warnings) EXPECT_EQ(w.find("not interpreted"), std::string::npos) << w;
}

TEST(PsdTypeLayers, TextIndicesStayUniqueAndTheDocumentTextBlockFollows) {
  doc::Document d = made_here();
  doc::Layer copy = d.layers[0];
  // A copied layer keeps the id of its source, and two layers in one document must not share one.
  copy.id = doc::LayerId::draw();
  // Both layers claim entry 0: the second gets the next free one.
  tx::CharStyle optical;
  optical.kerning = tx::Kerning::Optical;
  // The runs have to be in place before the next statement, because build_tysh makes the block
  // from the layer as it is then.
  copy.content.text()->runs = {{13, optical}};
  copy.content.text()->psd_raw =
      doc::share_bytes(text::psd::build_tysh(*copy.content.text(), std::nullopt, 144));
  // Gives both layers the same bytes, and with them the same text index. It has to happen before
  // the copy is moved into the document.
  d.layers[0].content.text()->psd_raw = copy.content.text()->psd_raw;
  d.layers.push_back(std::move(copy));
  const auto back = open_bytes("two.psd", save(d, "two.psd"));
  std::vector<std::int32_t> indices;
  for (const doc::TextLayer* t : texts(back.document)) indices.push_back(*text::psd::text_index(*t->psd_raw));
  // Sorted so that the check does not depend on the order in which the layers are visited.
  std::sort(indices.begin(), indices.end());
  EXPECT_EQ(indices, (std::vector<std::int32_t>{0, 1}));
  // Optical kerning lives only in the document text block, which is written for it.
  const auto layers = texts(back.document);
  bool found = false;
  for (const doc::TextLayer* t : layers)
    for (const tx::TextRun& r : t->runs) found = found || r.style.kerning == tx::Kerning::Optical;
  EXPECT_TRUE(found);
}

// The document text block ends at its closing brackets, as Photoshop writes it: the zeros that
// bring a block to a multiple of four lie outside its length, where readers do not parse them.
TEST(PsdTypeLayers, TheDocumentTextBlockEndsWithItsText) {
  for (const char* name : {"psd/layer_type.psd", "psd/text_on_path.psd", "psd/fill_opacity.psd"}) {
    SCOPED_TRACE(name);
    const auto opened = open_bytes(name, sample_files::read_sample(name));
    const Bytes saved = save(opened.document, "again.psd");
    // Reads the saved file at the block level, since the imported document would not show where
    // the block ends.
    auto file = psd::PsdFile::from_bytes(saved);
    ASSERT_TRUE(file) << file.error().message();
    const psd::TaggedBlock* txt2 = nullptr;
    for (const psd::TaggedBlock& b : file->global_blocks)
      if (b.key == psd::code("Txt2")) txt2 = &b;
    ASSERT_NE(txt2, nullptr);
    // The loop below strips newlines and spaces but no zeros. A zero counted into the block's
    // length would stay at the end and make the check for ">>" fail.
    std::string_view data(reinterpret_cast<const char*>(txt2->data.data()), txt2->data.size());
    while (!data.empty() && (data.back() == '\n' || data.back() == ' ')) data.remove_suffix(1);
    EXPECT_TRUE(data.ends_with(">>")) << int(txt2->data.back());
    // An empty padding field stands for ordinary zeros, so a value here would mean that other
    // bytes follow the block.
    EXPECT_FALSE(txt2->padding) << "the padding is the usual zeros";
  }
}

}  // namespace

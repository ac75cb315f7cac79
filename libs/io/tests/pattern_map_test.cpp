// Patterns between Photoshop records and document patterns, and through a PSD file's pattern blocks.
#include <gtest/gtest.h>

#include <algorithm>

#include "helpers.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/pattern_map.hpp"
#include "ostrel/psd/file.hpp"

namespace ostrel::io {
namespace {

using color::ColorMode;
using Sample = color::SampleType;
using psd::patterns::PsdPattern;

PsdPattern record(std::uint32_t mode, std::uint16_t depth, std::vector<psd::Bytes> channels,
                  std::uint32_t w = 2, std::uint32_t h = 1) {
  PsdPattern p;
  p.name = "P";
  p.id = "id-1";
  p.mode = mode;
  p.depth = depth;
  p.width = w;
  p.height = h;
  p.channels = std::move(channels);
  return p;
}

std::vector<std::uint8_t> samples(const doc::Pattern& p) {
  return p.surface.to_interleaved(
      {0, 0, static_cast<std::int32_t>(p.width), static_cast<std::int32_t>(p.height)});
}

TEST(PatternMap, RecordsToDocumentPatterns) {
  // Set bits of a bitmap pattern are black.
  auto bitmap = pattern_map::from_psd(record(0, 1, {{0x80}}));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->surface.format(), (color::PixelFormat{ColorMode::Grayscale, Sample::U8, false}));
  EXPECT_EQ(samples(*bitmap), (std::vector<std::uint8_t>{0, 255}));
  // An indexed pattern needs its table; index 255 takes the last triple.
  EXPECT_FALSE(pattern_map::from_psd(record(2, 8, {{0, 255}})));
  PsdPattern indexed = record(2, 8, {{0, 255}});
  indexed.palette = psd::Bytes(768, 0);
  (*indexed.palette)[765] = 1, (*indexed.palette)[766] = 2, (*indexed.palette)[767] = 3;
  EXPECT_EQ(samples(*pattern_map::from_psd(indexed)), (std::vector<std::uint8_t>{0, 0, 0, 1, 2, 3}));
  EXPECT_FALSE(pattern_map::from_psd(record(3, 8, {{1, 2}, {3, 4}})));  // too few planes
  // CMYK inverts both ways, so a record survives the round trip.
  const PsdPattern cmyk = record(4, 8, {{0, 10}, {20, 30}, {40, 50}, {255, 200}});
  const auto doc_cmyk = pattern_map::from_psd(cmyk);
  ASSERT_TRUE(doc_cmyk);
  EXPECT_EQ(samples(*doc_cmyk)[0], 255);
  EXPECT_EQ(pattern_map::to_psd(*doc_cmyk), cmyk);
  // 16-bit Lab a and b are rescaled both ways.
  PsdPattern lab = record(9, 16, {{0x80, 0x00, 0, 0}, {0x80, 0x00, 0, 0}, {0x80, 0x00, 0, 0}});
  lab.alpha = psd::Bytes{0xFF, 0xFF};  // shorter than the pattern: the rest is opaque
  const auto doc_lab = pattern_map::from_psd(lab);
  ASSERT_TRUE(doc_lab);
  const auto lab_samples = samples(*doc_lab);
  EXPECT_EQ(lab_samples[2] | (lab_samples[3] << 8), 32896);    // a of 32768 in the file
  EXPECT_EQ(lab_samples[14] | (lab_samples[15] << 8), 65535);  // the second pixel's alpha
}

TEST(PatternMap, DocumentPatternsToRecords) {
  doc::Pattern p;
  p.id = "x";
  p.name = "F";
  p.width = 1;
  p.height = 1;
  p.surface = raster::Surface::from_interleaved({ColorMode::Rgb, Sample::F32, false}, {0, 0, 1, 1},
                                                std::vector<std::uint8_t>(12, 0));
  const PsdPattern f32 = pattern_map::to_psd(p);
  EXPECT_EQ(f32.depth, 32);
  EXPECT_EQ(f32.mode, 3u);
  // Float planes are written raw.
  psd::patterns::PatternBudget budget;
  auto back =
      psd::patterns::parse_pattern_block_with(*psd::patterns::write_pattern_block(std::vector{f32}), budget);
  ASSERT_TRUE(back);
  EXPECT_EQ(pattern_map::from_psd(back->front())->surface, p.surface);
}

const doc::PsdBlock* pattern_block(const doc::Document& d) {
  for (const doc::PsdBlock& b : d.metadata.psd_global_blocks)
    if (b.key == psd::code("Patt") || b.key == psd::code("Pat2") || b.key == psd::code("Pat3")) return &b;
  return nullptr;
}

doc::Document reopen(const doc::Document& d) {
  auto saved = export_with(d, "out.psd", {}, {});
  EXPECT_TRUE(saved) << saved.error().message();
  auto back = test::open_bytes("out.psd", saved->bytes);
  EXPECT_TRUE(back) << back.error().message();
  return std::move(back->document);
}

TEST(PatternMap, APsdFilesPatternBlockRoundTrips) {
  auto opened =
      test::open_bytes("fill_pattern.psd", test::read_bytes(test::testdata("psd/fill_pattern.psd")));
  ASSERT_TRUE(opened) << opened.error().message();
  doc::Document d = std::move(opened->document);
  ASSERT_EQ(d.patterns.size(), 1u);
  EXPECT_EQ(doc::Pattern::display_name(d.patterns[0].name), "Metallic Flecks");
  EXPECT_EQ(d.patterns[0].width, 128u);
  const doc::PsdBlock* kept = pattern_block(d);
  ASSERT_NE(kept, nullptr);

  // Unchanged patterns write the block bytes read.
  doc::Document same = reopen(d);
  ASSERT_NE(pattern_block(same), nullptr);
  EXPECT_EQ(*pattern_block(same)->data, *kept->data);
  EXPECT_EQ(same.patterns, d.patterns);

  // A renamed pattern rewrites the block with the key of the document's depth.
  d.patterns[0].name = "Renamed";
  d.depth = Sample::U16;
  const auto blocks = pattern_map::export_global_blocks(d.metadata.psd_global_blocks, d.patterns, d.depth);
  std::size_t pattern_blocks = 0;
  for (const doc::PsdBlock& b : blocks) pattern_blocks += b.key == psd::code("Pat2");
  EXPECT_EQ(pattern_blocks, 1u);
  EXPECT_EQ(pattern_map::from_global_blocks(blocks).at(0).name, "Renamed");

  // All patterns deleted: an empty block stands in the old one's place; never one: none is written.
  const auto emptied = pattern_map::export_global_blocks(d.metadata.psd_global_blocks, {}, Sample::U8);
  ASSERT_FALSE(emptied.empty());
  bool empty_patt = false;
  for (const doc::PsdBlock& b : emptied) empty_patt |= b.key == psd::code("Patt") && b.data->empty();
  EXPECT_TRUE(empty_patt);
  EXPECT_TRUE(pattern_map::export_global_blocks({}, {}, Sample::U8).empty());

  // Two pattern blocks import in block order.
  std::vector<doc::PsdBlock> two = {*kept, *kept};
  EXPECT_EQ(pattern_map::from_global_blocks(two).size(), 2u);
}

// A grey pattern of 20000 x 20000 whose one channel is the bottom-right pixel: 83 bytes of record.
psd::Bytes sparse_record() {
  psd::Bytes body;
  for (std::int32_t v : {0, 0, 20000, 20000}) psd::put_i32(body, v);
  psd::put_u32(body, 1);
  psd::put_u32(body, 1);
  psd::put_u32(body, 24);
  psd::put_u32(body, 8);
  for (std::int32_t v : {19999, 19999, 20000, 20000}) psd::put_i32(body, v);
  psd::put_u16(body, 8);
  psd::put_u8(body, 0);
  psd::put_u8(body, 9);
  psd::Bytes out;
  for (std::uint32_t v : {1u, 1u}) psd::put_u32(out, v);
  psd::put_u16(out, 20000);
  psd::put_u16(out, 20000);
  psd::put_u32(out, 0);
  psd::put_u8(out, 0);
  psd::put_u32(out, 3);
  psd::put_u32(out, static_cast<std::uint32_t>(body.size()));
  psd::put(out, body);
  return out;
}

// A few bytes of pattern file or pattern block cost what they hold, not the 400 MB plane their
// rectangle declares: the pattern library refuses the file, and a PSD file's block gives none.
TEST(PatternMap, ASparseChannelInAHugeRectangleIsRefused) {
  const psd::Bytes one = sparse_record();
  psd::Bytes pat = {'8', 'B', 'P', 'T', 0, 1, 0, 0, 0, 1};
  psd::put(pat, one);
  EXPECT_EQ(pattern_map::read_pat(pat).error(),
            "not a readable .pat file: limit exceeded: pattern channel covers too little of its pattern to "
            "be padded");

  psd::Bytes block;
  psd::put_u32(block, static_cast<std::uint32_t>(one.size()));
  psd::put(block, one);
  block.resize((block.size() + 3) / 4 * 4, 0);
  const doc::PsdBlock patt{psd::code("Patt"), doc::share_bytes(psd::Bytes(block))};
  EXPECT_TRUE(pattern_map::from_global_blocks(std::span(&patt, 1)).empty());

  // The same block in a 1 x 1 PSD file: the document opens without the pattern and keeps the block.
  psd::Bytes file = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
  for (std::uint32_t v : {1u, 1u}) psd::put_u32(file, v);
  psd::put_u16(file, 8);
  psd::put_u16(file, 3);
  psd::put_u32(file, 0);
  psd::put_u32(file, 0);
  psd::put_u32(file, static_cast<std::uint32_t>(8 + 12 + block.size()));
  psd::put_u32(file, 0);
  psd::put_u32(file, 0);
  psd::put(file, psd::ByteView(reinterpret_cast<const std::uint8_t*>("8BIMPatt"), 8));
  psd::put_u32(file, static_cast<std::uint32_t>(block.size()));
  psd::put(file, block);
  for (std::uint8_t b : {0, 0, 0x80, 0x80, 0x80}) file.push_back(b);
  auto opened = import_with_svg_group_depth_and_interrupt("sparse.psd", file, SVG_GROUP_DEPTH, {});
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(opened->document.patterns.empty());
  EXPECT_NE(pattern_block(opened->document), nullptr);
  // It says why, in the words the pattern library gives for the same record.
  EXPECT_EQ(opened->warnings,
            std::vector<std::string>{"the patterns (Patt block) could not be read (limit exceeded: pattern channel "
                                     "covers too little of its pattern to be padded); the document opened without "
                                     "them"});
}

TEST(PatternMap, TheImportDecodesWithinItsBudget) {
  const auto bytes = test::read_bytes(test::testdata("psd/fill_pattern.psd"));
  ExportCallbacks small;
  small.decode_budget = 1024;  // far less than one 128 × 128 plane
  auto opened = import_with_svg_group_depth_and_interrupt("fill_pattern.psd", bytes, SVG_GROUP_DEPTH, small);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(opened->document.patterns.empty());
  EXPECT_FALSE(opened->document.layers.empty());
  EXPECT_TRUE(std::ranges::any_of(opened->warnings, [](const std::string& w) {
    return w.starts_with("the patterns (Patt block) could not be read (limit exceeded: ");
  })) << testing::PrintToString(opened->warnings);
}

}  // namespace
}  // namespace ostrel::io

// The PSD/PSB export driver and the document-wide resources: resource layouts, the choice of
// mode and variant, the channel limits, the Multichannel road, the preview resource, and files
// read back by our reader and by psd-tools.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "helpers.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/psd_export.hpp"
#include "psd/export_context.hpp"
#include "psd/export_document.hpp"
#include "readers.hpp"

namespace ostrel::io::psd_export {
namespace {

using color::ColorMode;
using color::SampleType;
using test::Bytes;

const psd::ImageResource* find(const psd::PsdFile& f, std::uint16_t id) {
  for (const auto& r : f.resources)
    if (r.id == id) return &r;
  return nullptr;
}

std::vector<std::uint16_t> ids(const psd::PsdFile& f) {
  std::vector<std::uint16_t> out;
  for (const auto& r : f.resources) out.push_back(r.id);
  return out;
}

PsdExport run(const doc::Document& d, PsdExportOptions options = {}) {
  return document_to_psd_nested(d, options, 0, {});
}

doc::AlphaChannel alpha(std::string name, std::uint32_t w, std::uint32_t h, float v) {
  doc::AlphaChannel c;
  c.name = std::move(name);
  const float value[1] = {v};
  c.surface.fill_rect(geom::Rect::from_size(w, h), value);
  return c;
}

TEST(PsdExportResources, ByteLayouts) {
  doc::Guides guides;
  guides.vertical = {10.5};
  guides.horizontal = {3};
  EXPECT_EQ(guides_resource(guides), (Bytes{0, 0, 0, 1, 0, 0, 2, 0x40, 0, 0, 2, 0x40, 0, 0, 0, 2, 0, 0, 1, 0x50, 0,
                                            0, 0, 0, 0x60, 1}));
  EXPECT_EQ(resolution_resource(72), (Bytes{0, 0x48, 0, 0, 0, 1, 0, 1, 0, 0x48, 0, 0, 0, 1, 0, 1}));
  EXPECT_EQ(resolution_resource(-3)[0], 0);

  // "Aéxyz": five characters, the second outside printable ASCII.
  const std::vector<std::string> names{"A\xC3\xA9xyz"};
  EXPECT_EQ(pascal_names_resource(names), (Bytes{5, 'A', '?', 'x', 'y', 'z'}));
  EXPECT_EQ(unicode_names_resource(names),
            (Bytes{0, 0, 0, 6, 0, 'A', 0, 0xE9, 0, 'x', 0, 'y', 0, 'z', 0, 0}));
}

TEST(PsdExportResources, LinkGroupsKeepOrRenumber) {
  const auto groups = [](std::vector<std::optional<std::uint64_t>> links) {
    std::vector<doc::Layer> layers;
    for (auto l : links) {
      layers.push_back(doc::Layer::raster("l", {ColorMode::Rgb, SampleType::U8, true}));
      layers.back().link_group = l;
    }
    return link_group_resource(layers);
  };
  EXPECT_EQ(groups({7, 7, 70000}), (Bytes{0, 1, 0, 1, 0, 2}));
  EXPECT_EQ(groups({7, std::nullopt, 9}), (Bytes{0, 7, 0, 0, 0, 9}));
  EXPECT_EQ(groups({std::nullopt}), std::nullopt);
}

TEST(PsdExportHooks, SpanMapsAndClampsProgress) {
  std::vector<float> seen;
  bool stop = false;
  ExportHooks outer{[&] { return stop; }, [&](float f) { seen.push_back(f); }};
  with_span(outer, 0.5f, 0.9f, [&](const ExportHooks& inner) {
    inner.report(0.5f);
    inner.report(2.0f);
    inner.report(-1.0f);
    stop = true;
    EXPECT_TRUE(inner.is_cancelled());
  });
  EXPECT_EQ(seen, (std::vector<float>{0.7f, 0.9f, 0.5f}));
}

TEST(PsdExportDriver, ModesWrittenAndTheirWarnings) {
  struct Case {
    ColorMode mode;
    psd::ColorMode header;
    std::uint16_t channels;
    const char* warning;
  } cases[] = {
      {ColorMode::Rgb, psd::ColorMode::Rgb, 3, nullptr},
      {ColorMode::Indexed, psd::ColorMode::Rgb, 3, "Indexed document written as Rgb"},
      {ColorMode::Bitmap, psd::ColorMode::Grayscale, 1, "Bitmap document written as Grayscale"},
      {ColorMode::Duotone, psd::ColorMode::Grayscale, 1, "Duotone document written as Grayscale"},
      {ColorMode::Cmyk, psd::ColorMode::Cmyk, 4, nullptr},
      {ColorMode::Lab, psd::ColorMode::Lab, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::enum_name(c.mode));
    doc::Document d("t", 4, 3, c.mode, SampleType::U8);  // no layers: transparent composite
    const PsdExport out = run(d);
    EXPECT_EQ(out.file.header.color_mode, c.header);
    EXPECT_EQ(out.file.header.channels, c.channels + 1);  // the transparency channel
    EXPECT_EQ(out.warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    EXPECT_TRUE(out.file.to_bytes().has_value());
  }
}

TEST(PsdExportDriver, PsbBySideOrRequest) {
  doc::Document wide("t", 30001, 1, ColorMode::Rgb, SampleType::U8);
  PsdExport out = run(wide);
  EXPECT_TRUE(out.file.header.psb);
  EXPECT_EQ(out.warnings, std::vector<std::string>{"document exceeds 30000 px; written as PSB"});
  PsdExportOptions force;
  force.force_psb = true;
  out = run(wide, force);
  EXPECT_TRUE(out.file.header.psb);
  EXPECT_TRUE(out.warnings.empty());
  EXPECT_FALSE(run(doc::Document("t", 300, 1, ColorMode::Rgb, SampleType::U8)).file.header.psb);
}

TEST(PsdExportDriver, SizeEstimateCrossesTwoGigabytes) {
  doc::Document big = test::one_layer(ColorMode::Rgb, SampleType::U16, 20000, 20000, {0, 0, 0, 1});
  EXPECT_TRUE(psd_size_exceeds_limit(big));
  EXPECT_FALSE(psd_size_exceeds_limit(test::one_layer(ColorMode::Rgb, SampleType::U8, 2000, 2000, {0, 0, 0, 1})));
  doc::Document multi("m", 20000, 20000, ColorMode::Multichannel, SampleType::U16);
  for (int i = 0; i < 3; ++i) multi.channels.push_back(doc::AlphaChannel{});
  EXPECT_TRUE(psd_size_exceeds_limit(multi));
}

// A .psd target is a PSB only when its PSD would pass a PSD's size, reckoned from the channels as
// they are encoded rather than from the estimate's bound of their raw pixels: a document that packs
// small stays a PSD whatever the bound says, and one that passes is begun again as a PSB holding the
// same picture. The limit is lowered here, so that small documents show it.
TEST(PsdExportDriver, PsbOnlyWhenTheEncodedPsdPassesItsSize) {
  constexpr std::uint32_t side = 256;
  doc::Document flat = test::one_layer(ColorMode::Rgb, SampleType::U16, side, side, {0.2f, 0.4f, 0.6f, 1});
  doc::Document noise = test::one_layer(ColorMode::Rgb, SampleType::U16, side, side, {0, 0, 0, 1});
  std::vector<float> values(std::size_t{side} * side * 4);
  std::uint32_t state = 1;
  for (std::size_t i = 0; i < values.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    values[i] = i % 4 == 3 ? 1.0f : static_cast<float>(state >> 8) / 16777216.0f;
  }
  test::pixels_of(noise).write_region(geom::Rect::from_size(side, side), values);
  // The raw pixels of a layer and the merged image: what the estimate bounds the file by.
  const std::uint64_t raw = std::uint64_t{side} * side * 4 * 2 * 2;
  const struct {
    const char* name;
    const doc::Document& document;
    std::uint64_t limit;
    bool psb;
  } cases[] = {
      {"flat, past the raw bound", flat, raw / 2, false},
      {"noise within the limit", noise, raw * 2, false},
      {"noise past the limit", noise, raw / 2, true},
      {"noise whose merged image alone passes", noise, 1024, true},
  };
  std::vector<float> first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    codecs::VectorSink sink;
    auto warnings = branches::export_psd_into(c.document, false, ExportOptions{}, test::never(), sink, c.limit);
    ASSERT_TRUE(warnings) << warnings.error().message();
    const Bytes& bytes = sink.bytes();
    ASSERT_GT(bytes.size(), 6u);
    EXPECT_EQ(bytes[5], c.psb ? 2 : 1);
    EXPECT_EQ(std::ranges::count(*warnings, std::string(PSB_BY_SIZE)), c.psb ? 1 : 0);
    if (!c.psb) {
      EXPECT_LE(bytes.size(), c.limit);
    }
    auto opened = test::open_bytes("t.psd", bytes);
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_EQ(opened->document.layers.size(), 1u);
    const std::vector<float> read =
        test::pixels_of(opened->document).read_region(geom::Rect::from_size(side, side));
    if (&c.document != &noise) continue;
    if (first.empty()) first = read;
    EXPECT_EQ(read, first);
  }
}

TEST(PsdExportDriver, AlphaChannelsUpToTheChannelLimit) {
  doc::Document d = test::one_layer(ColorMode::Rgb, SampleType::U8, 4, 4, {0.2f, 0.4f, 0.6f, 1});
  for (int i = 0; i < 60; ++i) d.channels.push_back(alpha("Alpha " + std::to_string(i + 1), 4, 4, 0.5f));
  d.quick_mask = alpha("Quick Mask", 4, 4, 1);
  PsdExport out = run(d);
  EXPECT_EQ(out.warnings, (std::vector<std::string>{"only 53 alpha channels fit in PSD; the rest were dropped",
                                                    "Quick Mask was dropped because the PSD channel limit was reached"}));
  EXPECT_EQ(out.file.header.channels, 56);
  EXPECT_EQ(find(out.file, 1022), nullptr);

  d.channels.resize(2);
  // A kept alpha-identifier resource names the channels the file had: with another count it goes.
  d.metadata.psd_resources.push_back({1053, "", doc::share_bytes(Bytes(4 * 3, 0))});
  out = run(d);
  EXPECT_TRUE(out.warnings.empty());
  EXPECT_EQ(out.file.header.channels, 3 + 2 + 1);
  ASSERT_NE(find(out.file, 1022), nullptr);
  EXPECT_EQ(find(out.file, 1022)->data, (Bytes{0, 5, 0}));
  EXPECT_EQ(find(out.file, 1006)->data[0], 7);  // "Alpha 1" first: no transparency channel
  EXPECT_EQ(find(out.file, 1053), nullptr);
  d.metadata.psd_resources.back().data = doc::share_bytes(Bytes(4 * 2, 0));
  EXPECT_NE(find(run(d).file, 1053), nullptr);
}

TEST(PsdExportDriver, ResourceOrderAndPlaceholderMerged) {
  doc::Document d = test::one_layer(ColorMode::Rgb, SampleType::U8, 2, 2, {1, 0, 0, 1});
  d.guides.vertical = {1};
  d.metadata.psd_resources.push_back({4000, "kept", doc::share_bytes({1, 2, 3})});
  d.metadata.psd_resources.push_back({1005, "", doc::share_bytes(Bytes(16, 9))});  // written anew
  PsdExportOptions options;
  options.composite = false;
  PsdExport out = run(d, options);
  EXPECT_EQ(ids(out.file), (std::vector<std::uint16_t>{1005, 1037, 1049, 1032, 4000, 1057}));
  EXPECT_EQ(find(out.file, 1037)->data, (Bytes{0, 0, 0, 120}));
  EXPECT_EQ(find(out.file, 4000)->name, (Bytes{'k', 'e', 'p', 't'}));
  // With layer records a white placeholder stands for the composite; without any the composite
  // is computed anyway.
  const bool layered = out.file.layer_info.has_value();
  auto planes = psd::decode_planes(out.file.merged_compression, out.file.merged_data,
                                   {out.file.header.channels, 2, 2, 8, false});
  ASSERT_TRUE(planes);
  EXPECT_EQ(*planes, layered ? Bytes(12, 255) : (Bytes{255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
  const auto version = psd::VersionInfo::from_bytes(find(out.file, 1057)->data);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->has_real_merged_data, !layered);
}

TEST(PsdExportDriver, MergedPlanesMatteAndTransparency) {
  // Half-transparent red over nothing: matted on white it stores (255, 128, 128). Float layers
  // keep the alphas exact.
  doc::Document d = test::one_layer(ColorMode::Rgb, SampleType::F32, 2, 1, {1, 0, 0, 0.5f});
  MergedPlanes m = merged_planes(d, {ColorMode::Rgb, SampleType::U8, true}, false, true, {});
  EXPECT_EQ(m.planes, (Bytes{255, 255, 128, 128, 128, 128, 128, 128}));
  EXPECT_TRUE(m.has_transparency);
  m = merged_planes(d, {ColorMode::Rgb, SampleType::U8, true}, false, false, {});
  EXPECT_EQ(m.planes, (Bytes{255, 255, 0, 0, 0, 0, 128, 128}));

  doc::Document almost = test::one_layer(ColorMode::Rgb, SampleType::F32, 1, 1, {0, 0, 0, 0.999f});
  m = merged_planes(almost, {ColorMode::Rgb, SampleType::U8, true}, false, true, {});
  EXPECT_FALSE(m.has_transparency);
  EXPECT_TRUE(m.alpha_below_one);

  // CMYK stores 1 − ink: white is 255 in every colour plane.
  doc::Document white = test::one_layer(ColorMode::Cmyk, SampleType::U8, 1, 1, {0, 0, 0, 0, 1});
  m = merged_planes(white, {ColorMode::Cmyk, SampleType::U8, true}, true, true, {});
  EXPECT_EQ(m.planes, (Bytes{255, 255, 255, 255, 255}));
}

TEST(PsdExportDriver, MultichannelRoad) {
  doc::Document d("m", 2, 1, ColorMode::Multichannel, SampleType::F32);
  d.layers.push_back(doc::Layer::raster("l", {ColorMode::Rgb, SampleType::F32, true}));
  doc::AlphaChannel c;
  c.name = "Cyan";
  c.surface = raster::Surface(color::PixelFormat{ColorMode::Grayscale, SampleType::F32, false});
  const float quarter[1] = {0.25f};
  c.surface.fill_rect(geom::Rect::from_size(2, 1), quarter);
  d.channels.push_back(c);
  PsdExport out = run(d);
  EXPECT_EQ(out.warnings,
            (std::vector<std::string>{"32-bit Multichannel written as 16 bits/channel (32-bit Multichannel isn't supported)",
                                      "Multichannel documents have no layers: the layers were not written"}));
  EXPECT_EQ(out.file.header.color_mode, psd::ColorMode::Multichannel);
  EXPECT_EQ(out.file.header.depth, 16);
  EXPECT_FALSE(out.file.layer_info);
  auto planes = psd::decode_planes(out.file.merged_compression, out.file.merged_data, {1, 2, 1, 16, false});
  ASSERT_TRUE(planes);
  EXPECT_EQ(*planes, (Bytes{0xBF, 0xFF, 0xBF, 0xFF}));  // 0.75 of full scale: ink stored inverted
  EXPECT_NE(find(out.file, 1032), nullptr);

  doc::Document none("m", 2, 1, ColorMode::Multichannel, SampleType::U8);
  out = run(none);
  EXPECT_EQ(out.file.header.channels, 1);
  planes = psd::decode_planes(out.file.merged_compression, out.file.merged_data, {1, 2, 1, 8, false});
  EXPECT_EQ(*planes, (Bytes{255, 255}));
}

// What every file of its kind carries for Photoshop and psd-tools to read it: the global light as a
// signed 32-bit value on both roads, and the HDR toning settings as the colour mode data of a 32-bit
// file only.
TEST(PsdExportDriver, GlobalLightAndColourModeData) {
  // Byte for byte as Photoshop writes it.
  const std::string hex =
      "68 64 72 74 00 00 00 03 3E 6B 85 1F 00 00 00 02 00 00 00 07 00 4C 00 69 00 6E 00 65 00 61 00 72 "
      "00 00 00 02 00 02 00 00 00 00 00 FF 00 FF 01 01 00 00 00 00 00 00 00 00 41 80 00 00 00 00 00 01 "
      "00 00 00 00 3F 80 00 00 68 64 72 61 00 00 00 06 00 00 00 00 41 A0 00 00 41 F0 00 00 00 00 00 00 "
      "00 00 00 00 3F 80 00 00 00 00 00 00 00 00";
  Bytes toning;
  for (std::size_t at = 0; at < hex.size(); at += 3)
    toning.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  ASSERT_EQ(toning.size(), 110u);
  struct Case {
    ColorMode mode;
    SampleType depth;
    bool hdr;
  } cases[] = {{ColorMode::Rgb, SampleType::F32, true},
               {ColorMode::Grayscale, SampleType::F32, true},
               {ColorMode::Rgb, SampleType::U8, false},
               {ColorMode::Rgb, SampleType::U16, false},
               {ColorMode::Multichannel, SampleType::U16, false},
               {ColorMode::Multichannel, SampleType::F32, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(base::enum_name(c.mode)) + " " + std::to_string(int(c.depth)));
    doc::Document d("g", 2, 2, c.mode, c.depth);
    d.global_light.angle = -30.5f;
    d.global_light.altitude = 45.4f;
    const PsdExport out = run(d);
    ASSERT_NE(find(out.file, 1037), nullptr);
    ASSERT_NE(find(out.file, 1049), nullptr);
    EXPECT_EQ(find(out.file, 1037)->data, (Bytes{0xFF, 0xFF, 0xFF, 0xE1}));  // -31
    EXPECT_EQ(find(out.file, 1049)->data, (Bytes{0, 0, 0, 45}));
    EXPECT_EQ(out.file.color_mode_data, c.hdr ? toning : Bytes{});
  }
}

// A kept block signed for large documents keeps its signature in a PSB and on the Multichannel
// road, and takes the ordinary one in a PSD written by the main road.
TEST(PsdExportDriver, KeptBlockSignatures) {
  const auto signature_of = [](const PsdExport& out, psd::Code key) {
    for (const psd::TaggedBlock& b : out.file.global_blocks)
      if (b.key == key) return std::string(b.signature.begin(), b.signature.end());
    return std::string("absent");
  };
  struct Case {
    ColorMode mode;
    bool psb;
    const char* want;
  } cases[] = {{ColorMode::Rgb, true, "8B64"}, {ColorMode::Rgb, false, "8BIM"}, {ColorMode::Multichannel, false, "8B64"}};
  for (const Case& c : cases) {
    doc::Document d("k", 2, 2, c.mode, SampleType::U8);
    d.metadata.psd_global_blocks.push_back({psd::code("Xtra"), doc::share_bytes({1, 2, 3, 4}), psd::code("8B64")});
    d.metadata.psd_global_blocks.push_back({psd::code("Yzzz"), doc::share_bytes({5})});
    PsdExportOptions options;
    options.force_psb = c.psb;
    const PsdExport out = run(d, options);
    EXPECT_EQ(signature_of(out, psd::code("Xtra")), c.want);
    EXPECT_EQ(signature_of(out, psd::code("Yzzz")), "8BIM");
  }

  // Read from a PSB, saved as PSB and as PSD.
  const Bytes bytes = sample_files::read_sample("psb/1layer.psb");
  auto opened = import_with_svg_group_depth_and_interrupt("1layer.psb", bytes, SVG_GROUP_DEPTH, {});
  ASSERT_TRUE(opened) << opened.error().message();
  for (const auto& [name, want] : {std::pair{"again.psb", "8B64"}, std::pair{"again.psd", "8BIM"}}) {
    auto saved = export_with(opened->document, name, {}, {});
    ASSERT_TRUE(saved) << saved.error().message();
    auto file = psd::PsdFile::from_bytes(saved->bytes);
    ASSERT_TRUE(file) << file.error().message();
    std::string got = "absent";
    for (const psd::TaggedBlock& b : file->global_blocks)
      if (b.key == psd::code("FMsk")) got = std::string(b.signature.begin(), b.signature.end());
    EXPECT_EQ(got, want) << name;
  }
}

TEST(PsdThumbnail, SizeAndLayout) {
  struct Case {
    std::uint32_t w, h, tw, th, row_bytes;
  } cases[] = {{4000, 1000, 160, 40, 480}, {1, 1, 1, 1, 4}};
  for (const Case& c : cases) {
    doc::Document d("t", c.w, c.h, ColorMode::Rgb, SampleType::U8);
    auto r = psd_thumbnail::resource(d);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->id, 1036);
    psd::Reader rd(r->data);
    EXPECT_EQ(*rd.u32(), 1u);
    EXPECT_EQ(*rd.u32(), c.tw);
    EXPECT_EQ(*rd.u32(), c.th);
    EXPECT_EQ(*rd.u32(), c.row_bytes);
    EXPECT_EQ(*rd.u32(), c.row_bytes * c.th);
    EXPECT_EQ(*rd.u32(), r->data.size() - 28);
    // A transparent document gives a white preview.
    const codecs::Image jpeg = test::decode(Bytes(r->data.begin() + 28, r->data.end()));
    EXPECT_EQ(jpeg.width, c.tw);
    EXPECT_GE(jpeg.pixels.front(), 250);
  }
}

TEST(PsdExportEntry, SavedFileReadsBack) {
  doc::Document d = test::one_layer(ColorMode::Rgb, SampleType::U8, 5, 3, {0.2f, 0.4f, 0.6f, 1});
  d.metadata.text.push_back({"Comment", "x"});
  auto saved = export_with(d, "out.psd", {}, {});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->warnings,
            std::vector<std::string>{"free-form text metadata is not supported by PSD/PSB; it will be dropped"});
  auto file = psd::PsdFile::from_bytes(saved->bytes);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->header.width, 5u);
  EXPECT_FALSE(file->header.psb);
  EXPECT_NE(find(*file, 1036), nullptr);  // previews are on by default
  EXPECT_EQ(ids(*file).back(), 1057);
  auto rgba = file->composite_rgba8();
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->pixels[0], 51);
  EXPECT_EQ(rgba->pixels[1], 102);
  EXPECT_EQ(rgba->pixels[2], 153);

  // A cancelled save writes nothing.
  ExportCallbacks cancel;
  cancel.interrupted = [] { return true; };
  auto cancelled = export_with(d, "out.psb", {}, cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "cancelled");
}

// Three layers over a canvas of several tiles, with channels of more than a mebibyte: a noisy full
// one, a smaller one with a pixel mask and a lighter blend, and an empty one.
doc::Document layered(SampleType depth) {
  const std::uint32_t w = 1600, h = 800;
  doc::Document d("stack", w, h, ColorMode::Rgb, depth);
  const color::PixelFormat format{ColorMode::Rgb, depth, true};
  std::vector<float> values;
  for (std::uint32_t i = 0; i < w * h; ++i) {
    const float v = static_cast<float>((i * 2654435761u) >> 24) / 255.0f;
    values.insert(values.end(), {v, (i % 7) / 6.0f, i % 50 < 25 ? 1.0f : 0.0f, 1.0f});
  }
  doc::Layer bottom = doc::Layer::raster("bottom", format);
  bottom.content.raster()->write_region(geom::Rect::from_size(w, h), values);
  d.layers.push_back(std::move(bottom));
  doc::Layer middle = test::masked_patch(format, values);
  middle.blend = color::blend::BlendMode::Screen;
  middle.opacity = 0.5f;
  d.layers.push_back(std::move(middle));
  d.layers.push_back(doc::Layer::raster("empty", format));
  return d;
}

// A sink that keeps the file and how it was handed over.
class CountingSink final : public codecs::ByteSink {
 public:
  void write(std::span<const std::uint8_t> b) override {
    largest = std::max(largest, b.size());
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  void write_at(std::uint64_t at, std::span<const std::uint8_t> b) override {
    ++patches;
    std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::uint64_t size() const override { return bytes.size(); }
  void reset() override { bytes.clear(); }
  bool ok() const override { return true; }
  Bytes bytes;
  std::size_t largest = 0, patches = 0;
};

// Bytes kept in memory as a writer hands them over.
struct VectorOut final : psd::ByteOut {
  void write(psd::ByteView b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void write_at(std::uint64_t at, psd::ByteView b) override {
    std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::uint64_t size() const override { return bytes.size(); }
  Bytes bytes;
};

// A save hands the file to its sink as it is made, each layer encoded in its turn, and the bytes are
// those of the whole file made at once from the same records.
TEST(PsdExportEntry, TheFileGoesToItsSinkAsItIsMade) {
  for (const SampleType depth : {SampleType::U8, SampleType::U16}) {
    for (const bool psb : {false, true}) {
      const doc::Document d = layered(depth);
      ExportOptions options;
      options.image_previews = false;
      options.psb = psb;
      CountingSink sink;
      auto saved = export_into(d, "out.psd", options, {}, sink);
      ASSERT_TRUE(saved) << saved.error().message();

      PsdExportOptions whole;
      whole.force_psb = psb;
      PsdExport all = run(d, whole);
      EXPECT_TRUE(all.deferred.empty());
      auto expected = all.file.to_bytes();
      ASSERT_TRUE(expected);
      EXPECT_TRUE(sink.bytes == *expected) << base::enum_name(depth) << " psb " << psb << ": "
                                           << sink.bytes.size() << " vs " << expected->size();
      EXPECT_GT(sink.patches, 0u);
      EXPECT_LT(sink.largest, sink.bytes.size() / 2);

      // The records the writer is handed list the pixel channels without their data, and the mask's
      // when it is held at the file's depth (an 8-bit mask of a 16-bit layer is converted first).
      whole.defer_layer_pixels = true;
      PsdExport deferred = run(d, whole);
      ASSERT_EQ(deferred.deferred.size(), 2u);  // the empty layer has nothing to encode
      for (const auto& [index, pixels] : deferred.deferred) {
        for (const auto& [id, channel] : deferred.file.layer_info->records[index].channels)
          EXPECT_EQ(channel.compression.has_value(), id == -2 && depth != SampleType::U8)
              << index << " " << id;
      }
    }
  }
}

// psd-tools, an independent reader, opens what we wrote and finds the same composite.
TEST(PsdExportEntry, PsdToolsReadsOurFiles) {
  OSTREL_NEED_PEERS("psd-tools");
  struct Case {
    const char* name;
    ColorMode mode;
    SampleType depth;
    std::vector<float> values;
    const char* expect;  // mode, size, channels and the first composite pixel as psd-tools reports them
  } cases[] = {
      {"rgb8.psd", ColorMode::Rgb, SampleType::U8, {0.2f, 0.4f, 0.6f, 1}, "RGB 7x5 3 (51, 102, 153)"},
      {"rgb16.psb", ColorMode::Rgb, SampleType::U16, {0.2f, 0.4f, 0.6f, 1}, "RGB 7x5 3 (51, 102, 153)"},
      {"gray8.psd", ColorMode::Grayscale, SampleType::U8, {0.5f, 1}, "GRAYSCALE 7x5 1 128"},
  };
  const ostrel::test_support::TempFolder folder("ostrel-psd");
  const std::filesystem::path dir = folder.path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const doc::Document d = test::one_layer(c.mode, c.depth, 7, 5, c.values);
    auto saved = export_with(d, c.name, {}, {});
    ASSERT_TRUE(saved) << saved.error().message();
    const auto path = dir / c.name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(saved->bytes.data()),
                                                static_cast<std::streamsize>(saved->bytes.size()));
    const auto out = dir / "out.txt";
    const std::string cmd = "/usr/bin/python3 -c \"import sys; from psd_tools import PSDImage; p = PSDImage.open(sys.argv[1]); "
                            "i = p.composite(); print(p.color_mode.name, '%dx%d' % p.size, p.channels, i.getpixel((0, 0)))\" " +
                            path.string() + " > " + out.string() + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << std::ifstream(out).rdbuf();
    std::string line;
    std::getline(std::ifstream(out) >> std::ws, line);
    EXPECT_EQ(line, c.expect);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::io::psd_export

namespace ostrel::io::psd_export {
namespace {

std::uint64_t fnv(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// A layer of mixed content: flat runs, a gradient, noise and a partly transparent corner, so that
// every kind of RLE run and the transparency plane show up in the merged image.
doc::Document mixed(ColorMode mode, SampleType depth, std::uint32_t w, std::uint32_t h, bool transparent_corner) {
  doc::Document d("pin", w, h, mode, depth);
  const color::PixelFormat format{mode, depth, true};
  doc::Layer layer = doc::Layer::raster("Layer 1", format);
  const std::size_t stride = format.channels();
  std::vector<float> v(std::size_t{w} * h * stride);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      float* px = v.data() + (std::size_t{y} * w + x) * stride;
      seed = seed * 1103515245u + 12345u;
      for (std::size_t c = 0; c + 1 < stride; ++c) {
        if (x < w / 3) px[c] = 0.25f * static_cast<float>(c + 1);
        else if (x < 2 * w / 3) px[c] = static_cast<float>(x + y * c) / static_cast<float>(w + h * stride);
        else px[c] = static_cast<float>((seed >> (8 + c * 3)) & 0xFF) / 255.0f;
      }
      px[stride - 1] = transparent_corner && x < 4 && y < 4 ? 0.3f : 1.0f;
    }
  }
  layer.content.raster()->write_region(geom::Rect::from_size(w, h), v);
  d.layers.push_back(std::move(layer));
  return d;
}

// The merged image section of these files is pinned (the layer records are left out, so the pins
// hold whatever the layer writers put there): a faster save must write the very same bytes.
TEST(PsdExportDriver, MergedImageBytesArePinned) {
  struct Case {
    const char* name;
    ColorMode mode;
    SampleType depth;
    bool transparent, alpha, psb;
    std::uint64_t hash;
  } cases[] = {
      {"rgb8 opaque", ColorMode::Rgb, SampleType::U8, false, false, false, 5923783447854293872ull},
      {"rgb8 transparent + alpha", ColorMode::Rgb, SampleType::U8, true, true, false, 295570216558298212ull},
      {"rgb16 psb", ColorMode::Rgb, SampleType::U16, true, false, true, 15269753322031500720ull},
      {"cmyk8 alpha", ColorMode::Cmyk, SampleType::U8, false, true, false, 10804885417564230579ull},
      {"gray16", ColorMode::Grayscale, SampleType::U16, false, false, false, 15967102881711575198ull},
      {"lab16 transparent", ColorMode::Lab, SampleType::U16, true, false, false, 5916950691162991912ull},
      {"rgb32", ColorMode::Rgb, SampleType::F32, true, true, false, 12834255562649442711ull},
  };
  for (const Case& c : cases) {
    doc::Document d = mixed(c.mode, c.depth, 301, 37, c.transparent);
    if (c.alpha) d.channels.push_back(alpha("Alpha 1", 301, 37, 0.6f));
    PsdExportOptions options;
    options.compression = psd::Compression::Rle;
    options.force_psb = c.psb;
    options.matte_merged = true;
    const PsdExport out = run(d, options);
    std::vector<std::uint8_t> section{static_cast<std::uint8_t>(out.file.header.channels),
                                      static_cast<std::uint8_t>(out.file.merged_compression)};
    section.insert(section.end(), out.file.merged_data.begin(), out.file.merged_data.end());
    EXPECT_EQ(fnv(section), c.hash) << c.name << " " << section.size();

    // Left apart for the writer to append, the merged section makes the same file in place of the
    // empty one.
    options.merged_apart = true;
    const PsdExport apart = run(d, options);
    auto joined = apart.file.to_bytes(0);
    ASSERT_TRUE(joined && apart.merged);
    joined->resize(joined->size() - 2);
    VectorOut tail;
    ASSERT_TRUE(apart.merged->write(tail));
    joined->insert(joined->end(), tail.bytes.begin(), tail.bytes.end());
    EXPECT_EQ(*joined, *out.file.to_bytes()) << c.name;
  }
}

// Wide enough for several merged bands, with the only transparency in the last one: the banded
// RLE must decode to the planes made whole, transparency plane included.
TEST(PsdExportDriver, BandedMergedImageMatchesTheWholePlanes) {
  const std::uint32_t w = 8200, h = 600;
  ASSERT_LT(band_rows(w), h / 2);
  doc::Document d = test::one_layer(ColorMode::Rgb, SampleType::U8, w, h, {0.1f, 0.5f, 0.9f, 1});
  raster::Surface& s = test::pixels_of(d);
  for (std::uint32_t x = 0; x < w; x += 97) {
    const float stripe[4] = {static_cast<float>(x % 255) / 255.0f, 0.3f, 0.7f, 1};
    s.fill_rect(geom::Rect{static_cast<std::int32_t>(x), 0, static_cast<std::int32_t>(x + 13), static_cast<std::int32_t>(h)},
                stripe);
  }
  const float clear[4] = {0.8f, 0.2f, 0.4f, 0.25f};
  s.fill_rect(geom::Rect{100, static_cast<std::int32_t>(h - 5), 120, static_cast<std::int32_t>(h - 1)}, clear);
  d.channels.push_back(alpha("Alpha 1", w, h, 0.6f));

  PsdExportOptions options;
  const PsdExport out = run(d, options);
  ASSERT_EQ(out.file.merged_compression, psd::Compression::Rle);
  ASSERT_EQ(out.file.header.channels, 5);
  auto decoded = psd::decode_planes(out.file.merged_compression, out.file.merged_data, {5, w, h, 8, false});
  ASSERT_TRUE(decoded) << decoded.error().message();
  MergedPlanes whole = merged_planes(d, {ColorMode::Rgb, SampleType::U8, true}, false, true, {});
  ASSERT_TRUE(whole.has_transparency);
  const std::size_t area = std::size_t{w} * h;
  ASSERT_EQ(decoded->size(), 5 * area);
  EXPECT_TRUE(std::equal(whole.planes.begin(), whole.planes.end(), decoded->begin()));
  EXPECT_TRUE(std::all_of(decoded->begin() + 4 * area, decoded->end(), [](std::uint8_t v) { return v == 153; }));
}

}  // namespace
}  // namespace ostrel::io::psd_export

#include "ostrel/codecs/encode.hpp"
#include "ostrel/format/atomic/buffered_sink.hpp"
#include "ostrel/psd/tiff.hpp"
#include "psd/export_spool.hpp"

namespace ostrel::io::psd_export {
namespace {

// One layer of one colour over a canvas whose sides cut its tiles, a patch of noise in one tile
// row and, in another, tiles of a second colour (half transparent when asked): bands of one pixel,
// bands of one row repeated and bands of rows of their own, in the layer and in the merged image.
doc::Document uniform(ColorMode mode, SampleType depth, bool transparent = false) {
  const std::uint32_t w = 1000, h = 1300;
  const std::size_t colours = color::channels(mode);
  std::vector<float> first(colours, 0.8f), second(colours, 0.2f);
  first.push_back(1.0f);
  second.push_back(transparent ? 0.5f : 1.0f);
  doc::Document d = test::one_layer(mode, depth, w, h, first);
  raster::Surface& s = test::pixels_of(d);
  s.fill_rect(geom::Rect{0, 512, 512, 768}, second);
  std::vector<float> noise;
  std::uint32_t seed = 99;
  for (std::size_t i = 0; i < std::size_t{40} * 30 * (colours + 1); ++i) {
    seed = seed * 1103515245u + 12345u;
    noise.push_back(i % (colours + 1) == colours ? 1.0f : static_cast<float>(seed >> 24) / 255.0f);
  }
  s.write_region(geom::Rect{300, 900, 340, 930}, noise);
  return d;
}

// Every kind of document a save meets is written into its sink, layer channels from their tiles
// and the merged image from its spool, as the very bytes of the file made whole from the same
// records: every depth and mode (inks stored inverted, 16-bit Lab's a and b rescaled), masks and
// alpha channels in the file's format and converted to it, a placeholder merged image, a merged
// image made again without matte, the Quick Mask, Multichannel planes, and canvases of one colour
// whose bands are one pixel or one row repeated.
TEST(PsdExportEntry, EveryKindOfDocumentGoesToItsSinkAsItsWholeFileWouldBe) {
  struct Case {
    std::string name;
    doc::Document document;
    bool psb = false;
    bool maximize = true;
  };
  std::vector<Case> cases;
  cases.push_back({"rgb8 of one colour", uniform(ColorMode::Rgb, SampleType::U8)});
  cases.back().document.quick_mask = alpha("Quick Mask", 1000, 1300, 0.25f);
  cases.push_back({"cmyk16 of one colour", uniform(ColorMode::Cmyk, SampleType::U16, true), true});
  cases.push_back({"grey32 of one colour", uniform(ColorMode::Grayscale, SampleType::F32, true)});
  cases.push_back(
      {"lab16 with an 8-bit alpha channel", mixed(ColorMode::Lab, SampleType::U16, 301, 37, true)});
  cases.back().document.channels.push_back(alpha("Alpha 1", 301, 37, 0.6f));
  cases.push_back({"cmyk8 with an alpha channel", mixed(ColorMode::Cmyk, SampleType::U8, 301, 37, true)});
  cases.back().document.channels.push_back(alpha("Alpha 1", 301, 37, 0.6f));
  cases.push_back({"rgb8 stack without maximum compatibility", layered(SampleType::U8), false, false});
  cases.push_back({"rgb32 stack", layered(SampleType::F32)});
  // Alpha 0.999 rounds to opaque at 8 bits: the merged image is made again without matte.
  doc::Document almost("almost", 50, 40, ColorMode::Rgb, SampleType::U8);
  almost.layers.push_back(doc::Layer::raster("Layer 1", {ColorMode::Rgb, SampleType::F32, true}));
  const float nearly[4] = {0.2f, 0.4f, 0.6f, 0.999f};
  almost.layers.back().content.raster()->fill_rect(geom::Rect::from_size(50, 40), nearly);
  cases.push_back({"rgb8 nearly opaque", std::move(almost)});
  doc::Document inks("inks", 40, 30, ColorMode::Multichannel, SampleType::U16);
  inks.channels = {alpha("Cyan", 40, 30, 0.3f), alpha("Spot", 40, 30, 0.9f)};
  cases.push_back({"multichannel16", std::move(inks)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportOptions options;
    options.image_previews = false;
    options.psb = c.psb;
    options.maximize_psd_compatibility = c.maximize;
    CountingSink sink;
    auto saved = export_into(c.document, c.psb ? "out.psb" : "out.psd", options, {}, sink);
    ASSERT_TRUE(saved) << saved.error().message();
    PsdExportOptions whole;
    whole.force_psb = c.psb;
    whole.composite = c.maximize;
    auto expected = run(c.document, whole).file.to_bytes();
    ASSERT_TRUE(expected);
    EXPECT_TRUE(sink.bytes == *expected) << sink.bytes.size() << " vs " << expected->size();
  }
}

// What the spool holds comes back plane by plane in the order it was appended, from memory and
// from its temporary file alike, a repeated row as often as it was asked for.
TEST(PsdExportEntry, TheSpoolGivesBackEveryPlaneInOrder) {
  for (const std::uint64_t memory : {std::uint64_t{1} << 20, std::uint64_t{5}, std::uint64_t{0}}) {
    Spool spool(memory);
    ASSERT_TRUE(spool.append(0, test::bytes_of("abcdef")));
    ASSERT_TRUE(spool.append(1, test::bytes_of("XYZ")));
    spool.repeat(1, test::bytes_of("r"), 3);
    ASSERT_TRUE(spool.append(0, test::bytes_of("ghij")));
    spool.repeat(1, test::bytes_of("r"), 2);
    spool.repeat(1, test::bytes_of("st"), 2);
    ASSERT_TRUE(spool.append(1, test::bytes_of("!")));
    VectorOut first, second;
    ASSERT_TRUE(spool.copy(0, first));
    ASSERT_TRUE(spool.copy(1, second));
    EXPECT_EQ(first.bytes, test::bytes_of("abcdefghij")) << memory;
    EXPECT_EQ(second.bytes, test::bytes_of("XYZrrrrrstst!")) << memory;
    EXPECT_EQ(spool.size(1), 13u);
    VectorOut none;
    ASSERT_TRUE(spool.copy(2, none));
    EXPECT_TRUE(none.bytes.empty());
  }
}

// A sink with a folder of its own gives the spool its scratch file; a failure to keep bytes there is
// the sink's, in the words of its save, and the sink takes it as its own failure.
TEST(PsdExportEntry, TheSpoolKeepsWhatMemoryDoesNotInItsSinksScratchFile) {
  const test_support::TempFolder folder("ostrel-spool");
  // A target whose scratch file is the file at `path`, opened as asked.
  class Target final : public format::atomic::FileTarget {
   public:
    Target(const std::filesystem::path& path, int flags) : FileTarget(-1), path_(path), flags_(flags) {}
    std::optional<std::expected<int, std::string>> scratch() override {
      return ::open(path_.c_str(), flags_ | O_CLOEXEC, 0600);
    }

   private:
    std::string failed(int error) const override {
      return fmt::format("cannot save x.psd: {}", std::strerror(error));
    }
    std::filesystem::path path_;
    int flags_;
  };
  Target kept(folder.path() / "kept", O_RDWR | O_CREAT);
  format::atomic::BufferedSink sink(kept);
  Spool spool(4, &sink);
  ASSERT_TRUE(spool.append(0, test::bytes_of("abcd")));
  ASSERT_TRUE(spool.append(0, test::bytes_of("efghij")));
  VectorOut out;
  ASSERT_TRUE(spool.copy(0, out));
  EXPECT_EQ(out.bytes, test::bytes_of("abcdefghij"));
  EXPECT_EQ(test::read_bytes(folder.path() / "kept"), test::bytes_of("efghij")) << "past the 4 bytes held";
  EXPECT_TRUE(sink.ok());

  Target refusing(folder.path() / "kept", O_RDONLY);
  format::atomic::BufferedSink refused_sink(refusing);
  Spool refused(4, &refused_sink);
  ASSERT_TRUE(refused.append(0, test::bytes_of("abcd")));
  const auto failed = refused.append(0, test::bytes_of("efgh"));
  ASSERT_FALSE(failed);
  const std::string words = fmt::format("cannot save x.psd: {}", std::strerror(EBADF));
  EXPECT_EQ(failed.error().detail(), words);
  EXPECT_EQ(refused_sink.failure(), words);
}

// A save is weighed before it starts: past what the budget leaves it is refused with nothing in the
// sink, while an empty canvas of 20000 x 20000 (1.6 GB of pixels) is written under a budget a
// sixth of that.
TEST(PsdExportEntry, ASaveIsWeighedBeforeItStarts) {
  ExportOptions options;
  options.image_previews = false;
  doc::Document empty("empty", 20000, 20000, ColorMode::Rgb, SampleType::U8);
  empty.layers.push_back(doc::Layer::raster("Layer 1", {ColorMode::Rgb, SampleType::U8, true}));
  ExportCallbacks tight;
  tight.memory_budget = std::uint64_t{1} << 20;
  CountingSink refused;
  auto no = export_into(empty, "out.psd", options, tight, refused);
  ASSERT_FALSE(no);
  EXPECT_TRUE(no.error().message().starts_with("not enough memory for the PSD save: it needs ")) << no.error().message();
  EXPECT_TRUE(no.error().message().ends_with(" MB and the memory budget leaves 1 MB; nothing was written"))
      << no.error().message();
  EXPECT_TRUE(refused.bytes.empty());
  ExportCallbacks room;
  room.memory_budget = std::uint64_t{256} << 20;
  EXPECT_LT(psd_save_held_bytes(empty, options), *room.memory_budget);
  CountingSink sink;
  auto yes = export_into(empty, "out.psd", options, room, sink);
  ASSERT_TRUE(yes) << yes.error().message();
  auto read = psd::PsdFile::from_bytes(sink.bytes);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->header.width, 20000u);
}

// The file a layered TIFF save wrote before it went band by band, made whole here: the document's
// PSD with raw planes, its layer data in little-endian form, its flat picture interleaved from the
// merged planes (inks turned to coverage).
Bytes whole_layered_tiff(const doc::Document& d, const ExportOptions& options) {
  PsdExportOptions settings;
  settings.compression = psd::Compression::Raw;
  settings.force_psb = d.size.width > 30000 || d.size.height > 30000 || options.psb;
  settings.matte_merged = false;
  const PsdExport e = run(d, settings);
  auto layer_data = psd::tiff::ImageSourceData::from_psd(e.file).to_bytes(true);
  EXPECT_TRUE(layer_data);
  Bytes resources;
  for (const psd::ImageResource& r : e.file.resources)
    if (r.id != 1039 && r.id != 1060) {
      EXPECT_TRUE(r.write(resources));
    }
  const bool alpha = e.file.layer_info && e.file.layer_info->merged_alpha;
  const std::size_t colours = color::channels(d.mode), channels = colours + (alpha ? 1 : 0);
  const std::size_t t = color::bytes(d.depth), area = std::size_t{d.size.width} * d.size.height;
  Bytes pixels(area * channels * t);
  for (std::size_t c = 0; c < channels; ++c) {
    const bool ink = d.mode == ColorMode::Cmyk && c < colours;
    for (std::size_t p = 0; p < area; ++p) {
      const std::uint8_t* src = e.file.merged_data.data() + (c * area + p) * t;
      std::uint8_t* dst = pixels.data() + (p * channels + c) * t;
      for (std::size_t i = 0; i < t; ++i)
        dst[i] = static_cast<std::uint8_t>(ink ? ~src[t - 1 - i] : src[t - 1 - i]);
    }
  }
  using codecs::ChannelLayout;
  const ChannelLayout layout = colours == 1   ? (alpha ? ChannelLayout::GrayA : ChannelLayout::Gray)
                               : colours == 4 ? (alpha ? ChannelLayout::CmykA : ChannelLayout::Cmyk)
                                              : (alpha ? ChannelLayout::Rgba : ChannelLayout::Rgb);
  const codecs::SampleType sample = d.depth == SampleType::U8    ? codecs::SampleType::U8
                                    : d.depth == SampleType::U16 ? codecs::SampleType::U16
                                                                 : codecs::SampleType::F32;
  auto image = codecs::Image::from_raw(d.size.width, d.size.height, layout, sample, std::move(pixels));
  EXPECT_TRUE(image);
  if (d.icc_profile) image->icc_profile = *d.icc_profile;
  image->metadata.xmp = d.metadata.xmp;
  image->metadata.text = d.metadata.text;
  if (!resources.empty()) image->metadata.image_resources = std::move(resources);
  image->metadata.image_source_data = std::move(layer_data->value);
  image->metadata.resolution = std::pair{d.resolution_dpi, d.resolution_dpi};
  auto bytes = codecs::encode(*image, codecs::Format::Tiff, options.encode);
  EXPECT_TRUE(bytes);
  return bytes ? std::move(*bytes) : Bytes{};
}

// A layered TIFF goes to its sink as it is made, its layer data channel by channel and its picture
// strip by strip, and its bytes are those of the file made whole: at every depth, as BigTIFF-sized
// PSB layer data, with inks, transparency and bands of one colour, and with each strip compression.
TEST(LayeredTiff, TheFileGoesToItsSinkAsItsWholeFileWouldBe) {
  struct Case {
    std::string name;
    doc::Document document;
    bool psb = false;
    int compression = 0;
  };
  const auto stacked = [](doc::Document d) {
    d.layers.push_back(d.layers.front());
    d.layers.back().reassign_ids();
    d.layers.back().opacity = 0.5f;
    return d;
  };
  std::vector<Case> cases;
  cases.push_back({"rgb8 stack", layered(SampleType::U8)});
  cases.push_back({"rgb16 stack as PSB layer data", layered(SampleType::U16), true});
  cases.push_back({"rgb32 stack", layered(SampleType::F32)});
  cases.push_back(
      {"cmyk8 of one colour, LZW", stacked(uniform(ColorMode::Cmyk, SampleType::U8, true)), false, 1});
  cases.push_back({"grey16, Deflate", stacked(uniform(ColorMode::Grayscale, SampleType::U16)), false, 2});
  cases.push_back({"rgb8 transparent, PackBits",
                   stacked(mixed(ColorMode::Rgb, SampleType::U8, 301, 37, true)), false, 3});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportOptions options;
    options.tiff_layers = true;
    options.psb = c.psb;
    options.encode.tiff_compression = static_cast<std::uint8_t>(c.compression);
    CountingSink sink;
    auto saved = export_into(c.document, "out.tif", options, {}, sink);
    ASSERT_TRUE(saved) << saved.error().message();
    const Bytes expected = whole_layered_tiff(c.document, options);
    EXPECT_TRUE(sink.bytes == expected) << sink.bytes.size() << " vs " << expected.size();
  }
}

// A document of several tiles' width whose bottom layer is noise and whose top one is a fill layer
// with no current cache: what the file holds of it is rendered by the writer.
doc::Document under_fill(ColorMode mode, SampleType depth, doc::Fill fill) {
  const std::uint32_t w = 700, h = 300;
  doc::Document d("filled", w, h, mode, depth);
  const color::PixelFormat format{mode, depth, true};
  const std::size_t colours = color::channels(mode);
  std::vector<float> values;
  std::uint32_t seed = 7;
  for (std::uint32_t i = 0; i < w * h; ++i)
    for (std::size_t c = 0; c <= colours; ++c) {
      seed = seed * 1103515245u + 12345u;
      values.push_back(c == colours ? 1.0f : static_cast<float>(seed >> 24) / 255.0f);
    }
  doc::Layer bottom = doc::Layer::raster("noise", format);
  bottom.content.raster()->write_region(geom::Rect::from_size(w, h), values);
  d.layers.push_back(std::move(bottom));
  d.layers.emplace_back("fill", doc::LayerContent(std::move(fill)));
  return d;
}

// A fill layer is written from rows the writer renders as each channel's turn comes, never from the
// fill rendered over the canvas: the PSD and the layered TIFF are the very bytes of the files made
// from the whole render, in every mode's own road (a CMYK document's inks, 16-bit Lab, 32-bit
// values), cut to the same rectangle where the fill's edges are transparent, and with no channels
// where it shows nothing (no alpha, a pattern the document lacks).
TEST(PsdExportEntry, AFillLayersRowsAreTheBytesOfItsWholeRender) {
  const auto rgb = [](float r, float g, float b, float a = 1) {
    return color::Color{ColorMode::Rgb, {r, g, b, 0}, a};
  };
  doc::GradientFill fading;
  fading.stops = {{0, rgb(1, 0.5f, 0)}, {1, rgb(0, 0.2f, 1)}};
  fading.opacity_stops = {{0, 1}, {0.7f, 1}, {1, 0}};
  fading.angle = 30;
  doc::GradientFill radial;
  radial.stops = {{0, rgb(0.1f, 0.9f, 0.3f)}, {0.4f, rgb(0.9f, 0.1f, 0.6f)}, {1, rgb(0.2f, 0.2f, 0.2f)}};
  radial.style = doc::GradientStyle::Radial;
  radial.dither = true;
  doc::PatternFill dots;
  dots.name = "Dots";
  dots.scale = 1.5f;
  dots.angle = 20;
  doc::PatternFill missing;
  missing.name = "Nowhere";
  missing.id = "nowhere-1";

  struct Case {
    std::string name;
    doc::Document document;
  };
  std::vector<Case> cases;
  cases.push_back({"rgb8 solid", under_fill(ColorMode::Rgb, SampleType::U8, rgb(0.16f, 0.35f, 0.78f))});
  cases.push_back({"rgb8 solid of no alpha", under_fill(ColorMode::Rgb, SampleType::U8, rgb(0, 0, 0, 0))});
  cases.push_back({"rgb8 gradient fading out", under_fill(ColorMode::Rgb, SampleType::U8, fading)});
  cases.push_back({"rgb16 pattern", under_fill(ColorMode::Rgb, SampleType::U16, dots)});
  cases.push_back({"rgb8 missing pattern", under_fill(ColorMode::Rgb, SampleType::U8, missing)});
  cases.push_back({"cmyk8 dithered radial inks", under_fill(ColorMode::Cmyk, SampleType::U8, radial)});
  cases.push_back({"cmyk16 solid inks", under_fill(ColorMode::Cmyk, SampleType::U16, rgb(0.9f, 0.3f, 0.1f))});
  cases.push_back({"cmyk8 pattern", under_fill(ColorMode::Cmyk, SampleType::U8, dots)});
  cases.push_back({"lab16 gradient", under_fill(ColorMode::Lab, SampleType::U16, fading)});
  cases.push_back({"grey32 radial", under_fill(ColorMode::Grayscale, SampleType::F32, radial)});
  // A pattern whose corners are clear: its rectangle is found from its rows.
  for (Case& c : cases) {
    const std::uint32_t side = 37;
    const color::PixelFormat format{c.document.mode, c.document.depth, true};
    raster::Surface tile(format);
    std::vector<float> pixel(color::channels(c.document.mode) + 1, 0.6f);
    tile.fill_rect(geom::Rect{5, 3, 30, 33}, pixel);
    c.document.patterns.emplace_back("Dots", std::move(tile), side, side);
    if (auto* p = std::get_if<doc::PatternFill>(&c.document.layers.back().content.fill()->variant());
        p && p->name == "Dots")
      p->id = c.document.patterns.back().id;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportOptions options;
    options.image_previews = false;
    CountingSink sink;
    auto saved = export_into(c.document, "out.psd", options, {}, sink);
    ASSERT_TRUE(saved) << saved.error().message();
    auto expected = run(c.document, {}).file.to_bytes();
    ASSERT_TRUE(expected);
    EXPECT_TRUE(sink.bytes == *expected) << sink.bytes.size() << " vs " << expected->size();
    // The pixels of a fill that shows are never encoded ahead of the writer.
    PsdExportOptions deferring;
    deferring.defer_layer_pixels = true;
    const auto deferred = run(c.document, deferring);
    const psd::LayerRecord& fill = deferred.file.layer_info->records.back();
    const bool shows = c.name.find("no alpha") == std::string::npos && c.name.find("missing") == std::string::npos;
    EXPECT_EQ(fill.rect.right > fill.rect.left, shows);
    for (const auto& [id, channel] : fill.channels) {
      if (shows) {
        EXPECT_FALSE(channel.compression) << id;
      }
    }
    if (c.document.mode == ColorMode::Lab) continue;  // written as a flat TIFF
    ExportOptions layered;
    layered.tiff_layers = true;
    CountingSink tiff;
    auto written = export_into(c.document, "out.tif", layered, {}, tiff);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_TRUE(tiff.bytes == whole_layered_tiff(c.document, layered));
  }
}

}  // namespace
}  // namespace ostrel::io::psd_export

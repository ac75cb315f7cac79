// Photoshop files as documents: every shared sample file, the references Photoshop rendered, and
// small files built here for the rules of one record.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "helpers.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/io/psd_import.hpp"

namespace ostrel::io::psd_import_test {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

std::expected<ImportResult, IoError> open(const std::string& relative) {
  const Bytes bytes = test::read_bytes(test::testdata(relative));
  return import_with_svg_group_depth_and_interrupt(relative, bytes, SVG_GROUP_DEPTH, {});
}

bool has_warning(const ImportResult& r, std::string_view part) {
  for (const auto& w : r.warnings)
    if (w.find(part) != std::string::npos) return true;
  return false;
}

// The layer channels are decoded where they lie in the input, and each layer's are handed back
// to the caller once its layer is made: the same document as a read that keeps the input whole.
TEST(PsdImport, LayerChannelsAreReadInPlaceAndHandedBackLayerByLayer) {
  const Bytes bytes = test::read_bytes(test::testdata("psd/group.psd"));
  auto file = psd::PsdFile::from_bytes(bytes);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->layer_info);
  std::uint64_t stored = 0;
  for (const auto& rec : file->layer_info->records)
    for (const auto& [id, ch] : rec.channels) stored += ch.data.size();
  ASSERT_GT(stored, 0u);

  std::vector<std::span<const std::uint8_t>> done;
  bool read_first = false;
  ExportCallbacks callbacks;
  callbacks.input_read = [&] { read_first = done.empty(); };
  callbacks.input_done = [&](std::span<const std::uint8_t> part) { done.push_back(part); };
  auto in_place = import_with_svg_group_depth_and_interrupt("layers.psd", bytes, SVG_GROUP_DEPTH, callbacks);
  ASSERT_TRUE(in_place) << in_place.error().message();
  EXPECT_TRUE(read_first);
  std::uint64_t handed = 0;
  for (const auto part : done) {
    EXPECT_GE(part.data(), bytes.data());
    EXPECT_LE(part.data() + part.size(), bytes.data() + bytes.size());
    handed += part.size();
  }
  EXPECT_EQ(handed, stored);

  auto whole = import_with_svg_group_depth_and_interrupt("layers.psd", bytes, SVG_GROUP_DEPTH, {});
  ASSERT_TRUE(whole);
  ASSERT_EQ(in_place->document.layers.size(), whole->document.layers.size());
  for (std::size_t i = 0; i < whole->document.layers.size(); ++i) {
    const raster::Surface* a = in_place->document.layers[i].surface();
    const raster::Surface* b = whole->document.layers[i].surface();
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a) continue;
    ASSERT_EQ(a->content_bounds(), b->content_bounds());
    EXPECT_EQ(a->to_interleaved(a->content_bounds()), b->to_interleaved(b->content_bounds())) << i;
  }
}

// Every sample either opens or is refused with a PSD error; the damaged ones are named.
TEST(PsdImport, EverySharedFileOpensOrIsRefusedCleanly) {
  std::size_t opened = 0;
  for (const char* dir : {"psd", "psb"}) {
    for (const auto& e : fs::directory_iterator(test::testdata(dir))) {
      if (!e.is_regular_file()) continue;
      const std::string name = std::string(dir) + "/" + e.path().filename().string();
      const auto r = open(name);
      const bool damaged = e.path().filename().string().starts_with("bad_") ||
                           e.path().filename().string() == "negative_layer_count.psd";
      if (r) {
        ++opened;
        EXPECT_FALSE(r->document.layers.empty() && r->document.channels.empty()) << name;
        EXPECT_EQ(r->document.name.str(), name);
      } else {
        EXPECT_TRUE(damaged) << name << ": " << r.error().message();
      }
    }
  }
  EXPECT_GE(opened, 70u);
}

struct Expect {
  const char* file;
  color::ColorMode mode;
  color::SampleType depth;
  std::size_t top_layers;
};

TEST(PsdImport, ModesAndDepths) {
  using CM = color::ColorMode;
  using ST = color::SampleType;
  const Expect cases[] = {
      {"psd/colormode_rgb_8bit.psd", CM::Rgb, ST::U8, 0},
      {"psd/colormode_rgb_16bit.psd", CM::Rgb, ST::U16, 0},
      {"psd/colormode_rgb_32bit.psd", CM::Rgb, ST::F32, 0},
      {"psd/colormode_gray_8bit.psd", CM::Grayscale, ST::U8, 0},
      {"psd/colormode_lab_8bit.psd", CM::Lab, ST::U8, 0},
      {"psd/colormode_cmyk_8bit.psd", CM::Cmyk, ST::U8, 0},
      {"psd/colormode_bitmap_1bit.psd", CM::Bitmap, ST::U8, 1},
      {"psd/colormode_indexed_8bit.psd", CM::Indexed, ST::U8, 1},
      {"psd/colormode_duotone_8bit.psd", CM::Duotone, ST::U8, 1},
      {"psb/16bit5x5.psb", CM::Rgb, ST::U16, 0},
      {"psb/32bit5x5.psb", CM::Rgb, ST::F32, 0},
  };
  for (const auto& c : cases) {
    const auto r = open(c.file);
    ASSERT_TRUE(r) << c.file << ": " << r.error().message();
    EXPECT_EQ(r->document.mode, c.mode) << c.file;
    EXPECT_EQ(r->document.depth, c.depth) << c.file;
    if (c.top_layers) {
      ASSERT_EQ(r->document.layers.size(), c.top_layers) << c.file;
      EXPECT_EQ(r->document.layers[0].name.str(), "Background");
    } else {
      EXPECT_FALSE(r->document.layers.empty()) << c.file;
    }
    for (const auto& l : r->document.layers)
      if (const auto* s = l.content.raster()) { EXPECT_EQ(s->format().sample, c.depth) << c.file; }
  }
  const auto bitmap = open("psd/colormode_bitmap_1bit.psd");
  EXPECT_TRUE(has_warning(*bitmap, "Bitmap")) << bitmap->warnings.front();
  EXPECT_EQ(bitmap->document.layers[0].content.raster()->format().mode, color::ColorMode::Grayscale);
  const auto indexed = open("psd/colormode_indexed_8bit.psd");
  ASSERT_TRUE(indexed->document.color_table);
  EXPECT_EQ(indexed->document.color_table->colors.size(), 256u);
  const auto duo = open("psd/colormode_duotone_8bit.psd");
  ASSERT_TRUE(duo->document.duotone);
  EXPECT_TRUE(has_warning(*duo, "duotone inks are not interpreted (shown as grayscale)"));
}

TEST(PsdImport, GroupsBlendModesMasksAndChannels) {
  const auto group = open("psd/blend_pass_through_group.psd");
  ASSERT_TRUE(group);
  bool pass = false;
  for (const auto& w : group->document.walk())
    if (w.layer->content.group() && w.layer->blend == color::blend::BlendMode::PassThrough) pass = true;
  EXPECT_TRUE(pass);

  const auto deep = open("psd/group_deep_nesting.psd");
  ASSERT_TRUE(deep);
  EXPECT_GE(deep->document.max_group_depth(), 2u);

  const auto mask = open("psd/mask_layer.psd");
  ASSERT_TRUE(mask);
  bool masked = false;
  for (const auto& w : mask->document.walk())
    if (w.layer->mask) masked = true;
  EXPECT_TRUE(masked);

  const auto spot = open("psd/channel_spot_color.psd");
  ASSERT_TRUE(spot);
  ASSERT_FALSE(spot->document.channels.empty());
  EXPECT_TRUE(std::any_of(spot->document.channels.begin(), spot->document.channels.end(),
                          [](const doc::AlphaChannel& c) { return c.spot.has_value(); }));

  const auto multi = open("psd/colormode_multichannel_16bit.psd");
  ASSERT_TRUE(multi);
  EXPECT_TRUE(multi->document.layers.empty());
  ASSERT_FALSE(multi->document.channels.empty());
}

using test::mean_difference;

// The composite of what was imported against what Photoshop drew, for files whose content this
// build interprets fully.
TEST(PsdImport, CompositesMatchPhotoshopsReferences) {
  for (const char* name : {"canvas_1x1", "flattened_no_layers", "group_deep_nesting", "group_nested_blend",
                           "layer_negative_bounds", "icc_prophoto"}) {
    const auto r = open(std::string("psd/") + name + ".psd");
    ASSERT_TRUE(r) << name;
    std::vector<std::string> warnings;
    const auto ours = flat::document_to_image_for(r->document, warnings, false, false);
    ASSERT_TRUE(ours) << name;
    const auto ref = codecs::decode(test::read_bytes(test::testdata(std::string("psd/ref/") + name + ".png")));
    ASSERT_TRUE(ref) << name;
    EXPECT_LT(mean_difference(*ours, *ref), 2.0) << name;
  }
}

TEST(PsdImport, LayeredTiffOpensWithItsLayers) {
  struct Case {
    const char* file;
    color::ColorMode mode;
    color::SampleType depth;
    bool pixels_only;  // no layer content that a later issue interprets
  };
  const Case cases[] = {
      {"tiff/layered/photoshop-adobe-deflate.tif", color::ColorMode::Rgb, color::SampleType::U8, true},
      {"tiff/layered/photoshop-predictor3-gray-f32.tif", color::ColorMode::Grayscale, color::SampleType::F32, false},
      {"tiff/layered/photoshop-predictor3-rgb-f32.tif", color::ColorMode::Rgb, color::SampleType::F32, false},
  };
  for (const auto& c : cases) {
    const auto r = open(c.file);
    ASSERT_TRUE(r) << c.file << ": " << r.error().message();
    EXPECT_EQ(r->document.mode, c.mode) << c.file;
    EXPECT_EQ(r->document.depth, c.depth) << c.file;
    EXPECT_FALSE(r->document.layers.empty()) << c.file;
    EXPECT_EQ(r->document.name.str(), c.file);
    for (const auto& w : r->warnings) EXPECT_EQ(w.find("opened flattened"), std::string::npos) << c.file << ": " << w;
    if (!c.pixels_only) continue;
    // The layers cover the page the way the page's own pixels do.
    std::vector<std::string> warnings;
    const auto ours = flat::document_to_image_for(r->document, warnings, false, false);
    const Bytes bytes = test::read_bytes(test::testdata(c.file));
    auto page = codecs::decode(bytes);
    ASSERT_TRUE(ours && page) << c.file;
    EXPECT_LT(mean_difference(*ours, *page), 3.0) << c.file;
  }
}

// --- files built here

psd::PsdFile rgb_file(std::uint32_t w, std::uint32_t h) {
  psd::PsdFile f;
  f.header.color_mode = psd::ColorMode::Rgb;
  f.header.width = w;
  f.header.height = h;
  f.header.channels = 3;
  f.header.depth = 8;
  f.layer_info = psd::LayerInfo{};
  return f;
}

psd::LayerRecord record(psd::Rect rect, std::vector<std::int16_t> ids, std::uint8_t value) {
  psd::LayerRecord r;
  r.rect = rect;
  const std::size_t px = rect.right > rect.left && rect.bottom > rect.top
                             ? std::size_t(rect.right - rect.left) * std::size_t(rect.bottom - rect.top)
                             : 0;
  for (auto id : ids) r.channels.push_back({id, psd::ChannelData{psd::Compression::Raw, Bytes(px, value)}});
  r.blend = psd::BlendKey(psd::BlendKind::Normal);
  r.name = test::bytes_of("L");
  return r;
}

psd::TaggedBlock block(const char (&key)[5], Bytes data) {
  psd::TaggedBlock b;
  b.key = {std::uint8_t(key[0]), std::uint8_t(key[1]), std::uint8_t(key[2]), std::uint8_t(key[3])};
  b.data = std::move(data);
  return b;
}

ImportResult map(const psd::PsdFile& f) {
  auto r = psd_import::psd_to_document_decoded(f, ExportCallbacks{}, std::nullopt);
  EXPECT_TRUE(r);
  return std::move(*r);
}

TEST(PsdImport, RecordPropertiesFromFlagsAndBlocks) {
  auto f = rgb_file(4, 4);
  auto r = record({0, 0, 2, 2}, {0, 1, 2}, 9);
  r.flags = 0x03;  // transparency protected, hidden
  r.opacity = 51;
  r.clipping = 1;
  r.blend = psd::BlendKey::from_code({'x', 'x', 'x', 'x'});
  r.blocks = {block("lspf", {0x80, 0, 0, 4}), block("lclr", {0, 8}), block("brst", {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 40}),
              block("clbl", {0}), block("knko", {1}), block("iOpa", {102, 0, 0, 0}), block("lyid", {0, 0, 1, 0}),
              block("luni", {0, 0, 0, 1, 0, 'U'}), block("SoLX", {1, 2})};
  f.layer_info->records = {record({0, 0, 1, 1}, {0, 1, 2}, 1), r};
  const auto got = map(f);
  ASSERT_EQ(got.document.layers.size(), 2u);
  // The bottom record has colour channels only: a locked background.
  EXPECT_TRUE(got.document.layers[0].locks.transparency && got.document.layers[0].locks.position);
  const auto& l = got.document.layers[1];
  EXPECT_EQ(l.name.str(), "U");
  EXPECT_FALSE(l.visible);
  EXPECT_FLOAT_EQ(l.opacity, 0.2f);
  EXPECT_FLOAT_EQ(l.fill_opacity, 0.4f);
  EXPECT_TRUE(l.clipped);
  EXPECT_EQ(l.blend, color::blend::BlendMode::Normal);
  EXPECT_TRUE(has_warning(got, "layer \"U\": unknown blend mode \"xxxx\"; using Normal"));
  EXPECT_TRUE(l.locks.transparency && l.locks.position && l.locks.all);
  EXPECT_FALSE(l.locks.pixels);
  EXPECT_EQ(l.label, doc::LabelColor::Seafoam);
  EXPECT_EQ(l.excluded_channels, 0b101u);
  EXPECT_FALSE(l.advanced.blend_clipped);
  EXPECT_EQ(l.advanced.knockout, doc::Knockout::Shallow);
  EXPECT_EQ(l.psd_id, 256u);
  ASSERT_EQ(l.psd_blocks.size(), 4u);  // lspf, lclr, iOpa, lyid and luni are read, not kept
  EXPECT_EQ(l.psd_blocks.back().key, (std::array<std::uint8_t, 4>{'S', 'o', 'L', 'X'}));
  ASSERT_TRUE(l.content.raster());
  EXPECT_EQ(l.content.raster()->content_bounds(), (geom::Rect{0, 0, 2, 2}));
}

TEST(PsdImport, MaskChannelAndCmykInversion) {
  auto f = rgb_file(4, 4);
  f.header.color_mode = psd::ColorMode::Cmyk;
  f.header.channels = 4;
  auto r = record({0, 0, 2, 2}, {0, 1, 2, 3, -2}, 0);
  psd::LayerMask m;
  m.rect = {1, 1, 2, 2};
  m.default_color = 255;
  m.flags = 0x02;
  r.mask = m;
  r.channels.back().second.data = Bytes(1, 0);
  f.layer_info->records = {r};
  const auto got = map(f);
  ASSERT_EQ(got.document.layers.size(), 1u);
  const auto& l = got.document.layers[0];
  float px[5];
  l.content.raster()->read_pixel(0, 0, px);
  EXPECT_FLOAT_EQ(px[0], 1.0f);  // stored 0 is full ink
  EXPECT_FLOAT_EQ(px[4], 1.0f);  // no transparency channel: opaque
  ASSERT_TRUE(l.mask);
  EXPECT_FALSE(l.mask->enabled);
  EXPECT_TRUE(l.mask->linked);
  float ms[1];
  l.mask->surface.read_pixel(0, 0, ms);
  EXPECT_FLOAT_EQ(ms[0], 1.0f);
  l.mask->surface.read_pixel(1, 1, ms);
  EXPECT_FLOAT_EQ(ms[0], 0.0f);
}

// A plane of runs and literals that differs per channel, as big-endian samples of `depth` bits.
Bytes pattern_plane(std::size_t w, std::size_t h, std::size_t channel, std::uint16_t depth) {
  const std::size_t n = depth / 8;
  Bytes out(w * h * n);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t v = (x + 3 * y) % 89 < 30 ? 200 : (x / 2 + y * 7 + channel * 13) % 251;
      for (std::size_t i = 0; i < n; ++i) out[(y * w + x) * n + i] = static_cast<std::uint8_t>(v + i * 17);
    }
  return out;
}

// An 8-bit RGB record over a 4 x 2 `rect` whose four channels all hold `plane`, RLE-compressed.
psd::LayerRecord rgba_rle_record(psd::Rect rect, const Bytes& plane) {
  psd::LayerRecord r = record(rect, {}, 0);
  const auto encoded = psd::encode_planes(psd::Compression::Rle, plane, psd::PlaneLayout{1, 4, 2, 8, false});
  EXPECT_TRUE(encoded);
  for (const std::int16_t id : {std::int16_t{-1}, std::int16_t{0}, std::int16_t{1}, std::int16_t{2}})
    r.channels.push_back({id, psd::ChannelData{psd::Compression::Rle, *encoded}});
  return r;
}

// Channels decoded row by row straight into the tiles give the surface that whole planes give
// (a zlib stream still takes the road of whole planes), off the tile grid, over several tile rows,
// for inverted CMYK, rescaled 16-bit Lab and a mask; a row that does not decode leaves its channel
// empty with the warning, as before.
TEST(PsdImport, ChannelsDecodedRowByRowMatchWholePlanes) {
  struct Case {
    psd::ColorMode mode;
    std::uint16_t channels;
    std::uint16_t depth;
  };
  const Case cases[] = {{psd::ColorMode::Rgb, 3, 8}, {psd::ColorMode::Cmyk, 4, 8}, {psd::ColorMode::Lab, 3, 16},
                        {psd::ColorMode::Grayscale, 1, 8}};
  const psd::Rect rect{-70, 30, 530, 333};  // top, left, bottom, right
  const psd::Rect mask_rect{10, -5, 270, 300};
  const std::size_t w = 303, h = 600;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    auto file_with = [&](psd::Compression compression) {
      auto f = rgb_file(400, 400);
      f.header.color_mode = c.mode;
      f.header.channels = c.channels;
      f.header.depth = c.depth;
      psd::LayerRecord r = record({0, 0, 0, 0}, {}, 0);
      r.rect = rect;
      std::vector<std::int16_t> ids{-1};
      for (std::int16_t k = 0; k < static_cast<std::int16_t>(c.channels); ++k) ids.push_back(k);
      for (const std::int16_t id : ids) {
        const Bytes plane = pattern_plane(w, h, static_cast<std::size_t>(id + 1), c.depth);
        auto encoded = psd::encode_planes(compression, plane, psd::PlaneLayout{1, w, h, c.depth, false});
        EXPECT_TRUE(encoded);
        r.channels.push_back({id, psd::ChannelData{compression, std::move(*encoded)}});
      }
      psd::LayerMask m;
      m.rect = mask_rect;
      r.mask = m;
      const Bytes mask = pattern_plane(305, 260, 9, c.depth);
      r.channels.push_back({std::int16_t{-2}, psd::ChannelData{compression, *psd::encode_planes(
                                                   compression, mask, psd::PlaneLayout{1, 305, 260, c.depth, false})}});
      f.layer_info->records = {r};
      return f;
    };
    const auto rows = map(file_with(psd::Compression::Rle));
    const auto whole = map(file_with(psd::Compression::Zip));
    ASSERT_EQ(rows.document.layers.size(), 1u);
    ASSERT_EQ(whole.document.layers.size(), 1u);
    const doc::Layer& a = rows.document.layers[0];
    const doc::Layer& b = whole.document.layers[0];
    EXPECT_EQ(a.content.raster()->content_bounds(), (geom::Rect{30, -70, 333, 530}));
    EXPECT_TRUE(*a.content.raster() == *b.content.raster());
    ASSERT_TRUE(a.mask && b.mask);
    EXPECT_TRUE(a.mask->surface == b.mask->surface);
    EXPECT_EQ(rows.warnings, whole.warnings);
  }

  // A layer against the far end of the coordinate range fills its last tiles.
  {
    auto f = rgb_file(8, 8);
    const Bytes plane = pattern_plane(4, 2, 2, 8);
    f.layer_info->records = {rgba_rle_record({2147483645, 2147483643, 2147483647, 2147483647}, plane)};
    const auto got = map(f);
    ASSERT_EQ(got.document.layers.size(), 1u);
    const raster::Surface& s = *got.document.layers[0].content.raster();
    EXPECT_EQ(s.content_bounds(), (geom::Rect{2147483643, 2147483645, 2147483647, 2147483647}));
    float px[4];
    s.read_pixel(2147483646, 2147483646, px);
    EXPECT_FLOAT_EQ(px[0], static_cast<float>(plane[7]) / 255.0f);
  }

  // A damaged row in the red channel: that channel reads as empty, the others as stored.
  auto f = rgb_file(8, 8);
  const Bytes plane = pattern_plane(4, 2, 1, 8);
  psd::LayerRecord r = rgba_rle_record({0, 0, 2, 4}, plane);
  r.channels[1].second.data[4] = 0x7F;  // a literal of 128 bytes in a row of 4
  f.layer_info->records = {r};
  const auto got = map(f);
  ASSERT_EQ(got.document.layers.size(), 1u);
  EXPECT_TRUE(has_warning(got, "layer \"L\": channel 0 could not be decoded; treated as empty"));
  float px[4];
  got.document.layers[0].content.raster()->read_pixel(1, 1, px);
  EXPECT_FLOAT_EQ(px[0], 0.0f);
  EXPECT_FLOAT_EQ(px[1], static_cast<float>(plane[5]) / 255.0f);
}

TEST(PsdImport, OversizedRectanglesAreEmptiedWithAWarning) {
  auto f = rgb_file(4, 4);
  auto r = record({0, 0, 1, 1}, {0, 1, 2}, 7);
  r.rect = {0, 0, 1, 300001};
  auto masked = record({0, 0, 1, 1}, {0, 1, 2, -2}, 7);
  psd::LayerMask m;
  m.rect = {0, 0, 1, 300001};
  masked.mask = m;
  f.layer_info->records = {r, record({0, 0, 1, 1}, {}, 0), masked};
  const auto got = map(f);
  ASSERT_EQ(got.document.layers.size(), 3u);
  ASSERT_TRUE(got.document.layers[2].mask);
  EXPECT_TRUE(got.document.layers[2].mask->surface.content_bounds().is_empty());
  EXPECT_TRUE(has_warning(got, "layer \"L\": its mask (300001x1) is larger than 300000 pixels a side"));
  EXPECT_TRUE(got.document.layers[0].content.raster()->content_bounds().is_empty());
  EXPECT_TRUE(has_warning(got, "layer \"L\": its bounds (300001x1) are larger than 300000 pixels a side"));
  EXPECT_TRUE(has_warning(got, "layer \"L\": no channel data for its 1x1 bounds; treated as empty"));
}

TEST(PsdImport, MergedImageOnlyWhenARoadNeedsIt) {
  auto f = rgb_file(2, 1);
  f.layer_info->records = {record({0, 0, 1, 2}, {0, 1, 2}, 5)};
  EXPECT_FALSE(psd_import::import_stages(f));
  f.header.channels = 5;
  EXPECT_TRUE(psd_import::import_stages(f));
  // The fifth channel becomes an alpha channel named from nothing.
  Bytes planes(2 * 5, 0);
  planes[8] = 200;
  const auto got = psd_import::psd_to_document_decoded(f, {}, psd::Result<psd::Bytes>(planes));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->document.channels.size(), 2u);
  EXPECT_EQ(got->document.channels[0].name, "Alpha 1");
  EXPECT_EQ(got->document.channels[1].name, "Alpha 2");
  // A damaged merged image that is not needed leaves a warning only.
  f.header.channels = 3;
  const auto damaged =
      psd_import::psd_to_document_decoded(f, {}, psd::Result<psd::Bytes>(std::unexpected(psd::PsdError::invalid("x"))));
  ASSERT_TRUE(damaged);
  EXPECT_TRUE(has_warning(*damaged, "merged image could not be decoded; opened the available layers instead: "));
}

TEST(PsdImport, UnmattedMergedBackgroundAndNames) {
  auto f = rgb_file(2, 1);
  f.layer_info.reset();
  f.header.channels = 4;
  f.layer_info = psd::LayerInfo{};
  f.layer_info->merged_alpha = true;
  // red 0.75 at alpha 0.5 becomes 0.5; alpha 0 gives colour 0.
  Bytes planes{191, 191, 0, 0, 0, 0, 128, 0};
  const auto got = psd_import::psd_to_document_decoded(f, {}, psd::Result<psd::Bytes>(planes));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->document.layers.size(), 1u);
  float px[4];
  got->document.layers[0].content.raster()->read_pixel(0, 0, px);
  EXPECT_NEAR(px[0], (191 / 255.0f - (1 - 128 / 255.0f)) / (128 / 255.0f), 1e-2f);
  got->document.layers[0].content.raster()->read_pixel(1, 0, px);
  EXPECT_EQ(px[0], 0.0f);
  EXPECT_FALSE(got->document.layers[0].locks.transparency);

  const Bytes names{0, 0, 0, 2, 0, 'A', 0, 0, 0, 0, 0, 9, 0, 'B'};
  const auto list = psd_import::unicode_names(names);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], "A");
}

// Groups nested `depth` deep, innermost holding one pixel layer, written out as a file.
Bytes nested_file(std::size_t depth) {
  auto f = rgb_file(1, 1);
  auto& records = f.layer_info->records;
  for (std::size_t i = 0; i < depth; ++i) {
    auto divider = record({0, 0, 0, 0}, {}, 0);
    divider.blocks = {psd::TaggedBlock::section_divider(psd::SectionKind::Divider, std::nullopt, std::nullopt)};
    records.push_back(divider);
  }
  records.push_back(record({0, 0, 1, 1}, {0, 1, 2}, 7));
  for (std::size_t i = 0; i < depth; ++i) {
    auto folder = record({0, 0, 0, 0}, {}, 0);
    folder.blocks = {psd::TaggedBlock::section_divider(psd::SectionKind::OpenFolder, std::nullopt, std::nullopt)};
    records.push_back(folder);
  }
  f.merged_data = Bytes(3, 0);
  auto bytes = f.to_bytes();
  EXPECT_TRUE(bytes);
  return *bytes;
}

TEST(PsdImport, GroupNestingLimit) {
  const Bytes ok = nested_file(100);
  const auto r = import_with_svg_group_depth_and_interrupt("deep.psd", ok, SVG_GROUP_DEPTH, {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->document.max_group_depth(), 100u);
  const Bytes deep = nested_file(101);
  const auto refused = import_with_svg_group_depth_and_interrupt("deep.psd", deep, SVG_GROUP_DEPTH, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unsupported: layer groups nested deeper than 100");
}

TEST(PsdImport, InterruptionReturnsNoDocument) {
  auto f = rgb_file(2, 1);
  f.layer_info->records = {record({0, 0, 1, 2}, {0, 1, 2}, 5)};
  ExportCallbacks stop;
  stop.interrupted = [] { return true; };
  EXPECT_FALSE(psd_import::psd_to_document_decoded(f, stop, std::nullopt));
}

// The layers are weighed together before the first is decoded, at every tile their rectangles
// touch: a file whose layers the budget cannot hold is refused at once and whole, with both
// figures, rather than layer by layer once most of them are held.
TEST(PsdImport, TheLayersAreWeighedWholeBeforeOneIsDecoded) {
  auto f = rgb_file(300, 300);
  // Two opaque layers of 300 x 300 touch four tiles each, 256 KiB apiece in 8-bit RGBA: 2 MiB.
  f.layer_info->records = {record({0, 0, 300, 300}, {-1, 0, 1, 2}, 200),
                           record({0, 0, 300, 300}, {-1, 0, 1, 2}, 100)};
  constexpr std::uint64_t MiB = 1 << 20;
  struct Case {
    std::uint64_t budget;
    const char* refusal;  // none: the file opens
  };
  const Case cases[] = {
      {2 * MiB, nullptr},
      {2 * MiB - 1,
       "not enough memory to read the layers: decoded they take 2 MB and the memory budget leaves 1 MB"},
      {0, "not enough memory to read the layers: decoded they take 2 MB and the memory budget leaves 0 MB"},
  };
  for (const Case& c : cases) {
    ExportCallbacks hooks;
    hooks.layers_budget = c.budget;
    const auto r = psd_import::psd_to_document_decoded(f, hooks, std::nullopt);
    ASSERT_EQ(r.has_value(), c.refusal == nullptr) << c.budget;
    if (r) {
      EXPECT_EQ(r->document.layers.size(), 2u);
    } else {
      EXPECT_EQ(r.error().message(), c.refusal);
    }
  }
}

// A file of no layers makes its Background, and its extra channels, of the merged image a tile row
// of its rows at a time, read where it lies: the document a decode of the whole block gives, in
// every mode and depth, un-matted where it has alpha, its float samples' damage counted, its quick
// mask taken out. A description keeps no tile and finds where the Background holds something; a
// block the whole decode refuses is said in its words; and what an opaque image stores at every
// tile is weighed before a row is decoded.
TEST(PsdImport, AMergedImageWithoutLayersIsReadABandAtATime) {
  struct Case {
    const char* what;
    psd::ColorMode mode;
    std::uint16_t depth;
    std::uint16_t channels;  // all of the merged image's
    bool alpha;              // its first channel past the colours is the transparency
    psd::Compression compression;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {"rgb", psd::ColorMode::Rgb, 8, 3, false, psd::Compression::Rle, 300, 520},
      {"rgb with alpha", psd::ColorMode::Rgb, 8, 4, true, psd::Compression::Rle, 300, 300},
      {"grey 16 raw", psd::ColorMode::Grayscale, 16, 1, false, psd::Compression::Raw, 257, 300},
      {"rgb 32 with alpha", psd::ColorMode::Rgb, 32, 4, true, psd::Compression::Raw, 40, 270},
      {"cmyk", psd::ColorMode::Cmyk, 8, 4, false, psd::Compression::Rle, 130, 260},
      // Fewer channels than the mode has colours: the black that is not there reads as none.
      {"cmyk of three channels", psd::ColorMode::Cmyk, 8, 3, false, psd::Compression::Rle, 130, 260},
      {"lab 16", psd::ColorMode::Lab, 16, 3, false, psd::Compression::Rle, 70, 300},
      {"rgb and two channels", psd::ColorMode::Rgb, 8, 5, false, psd::Compression::Rle, 300, 257},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t n = c.depth / 8, px = std::size_t{c.w} * c.h;
    const std::size_t colours = c.mode == psd::ColorMode::Grayscale ? 1 : c.mode == psd::ColorMode::Cmyk ? 4 : 3;
    // Colours a ramp; the transparency clear outside a square; an extra channel a stripe. Two
    // 32-bit samples are not numbers.
    Bytes planes(px * n * c.channels);
    for (std::size_t k = 0; k < c.channels; ++k)
      for (std::size_t p = 0; p < px; ++p) {
        const std::size_t x = p % c.w, y = p / c.w;
        std::uint8_t* at = planes.data() + (k * px + p) * n;
        const bool alpha = c.alpha && k == colours;
        const float v = k < colours ? static_cast<float>((x * (k + 2) + y) % 251) / 250.0f
                        : alpha     ? (x >= 10 && x < 30 && y >= 200 && y < 260 ? 1.0f : 0.0f)
                                    : (y % 40 < 9 ? 1.0f : 0.0f);
        if (n == 4) {
          const std::uint32_t bits = k == 0 && p < 2 ? 0x7FC00000u : std::bit_cast<std::uint32_t>(v);
          for (std::size_t b = 0; b < 4; ++b) at[b] = static_cast<std::uint8_t>(bits >> (24 - 8 * b));
        } else {
          const auto q = static_cast<std::uint32_t>(std::lround(v * (n == 2 ? 65535 : 255)));
          for (std::size_t b = 0; b < n; ++b) at[b] = static_cast<std::uint8_t>(q >> (8 * (n - 1 - b)));
        }
      }
    auto f = rgb_file(c.w, c.h);
    f.header.color_mode = c.mode;
    f.header.depth = c.depth;
    f.header.channels = c.channels;
    // Without layer information, channels past the colours begin with the transparency.
    if (c.alpha) f.layer_info.reset();
    if (c.channels > colours + (c.alpha ? 1 : 0)) {
      // Named, the second the quick mask.
      const auto resource = [](std::uint16_t id, Bytes data) {
        psd::ImageResource r;
        r.id = id;
        r.data = std::move(data);
        return r;
      };
      f.resources.push_back(resource(1045, {0, 0, 0, 2, 0, 'A', 0, 0, 0, 0, 0, 2, 0, 'Q', 0, 0}));
      f.resources.push_back(resource(1022, {0, static_cast<std::uint8_t>(colours + 1)}));
    }
    f.merged_compression = c.compression;
    f.merged_data = *psd::encode_planes(c.compression, planes, psd::PlaneLayout{c.channels, c.w, c.h, c.depth, false});
    const Bytes bytes = *f.to_bytes();
    const auto whole = psd_import::psd_to_document_decoded(f, {}, psd::Result<psd::Bytes>(planes));
    const auto banded = import_with_svg_group_depth_and_interrupt("f.psd", bytes, SVG_GROUP_DEPTH, {});
    ExportCallbacks structure;
    structure.layer_pixels = false;
    structure.layer_content_bounds = true;
    const auto described = import_with_svg_group_depth_and_interrupt("f.psd", bytes, SVG_GROUP_DEPTH, structure);
    ASSERT_TRUE(whole && banded && described);
    const doc::Document& a = banded->document;
    const doc::Document& b = whole->document;
    ASSERT_EQ(a.layers.size(), 1u);
    ASSERT_EQ(b.layers.size(), 1u);
    EXPECT_TRUE(*a.layers[0].surface() == *b.layers[0].surface());
    EXPECT_EQ(a.layers[0].locks.transparency, !c.alpha);
    EXPECT_EQ(banded->warnings, whole->warnings);
    EXPECT_EQ(a.channels.size(), b.channels.size());
    for (std::size_t k = 0; k < std::min(a.channels.size(), b.channels.size()); ++k) {
      EXPECT_EQ(a.channels[k].name, b.channels[k].name);
      EXPECT_TRUE(a.channels[k].surface == b.channels[k].surface);
    }
    EXPECT_EQ(a.quick_mask.has_value(), b.quick_mask.has_value());
    if (a.quick_mask && b.quick_mask) {
      EXPECT_TRUE(a.quick_mask->surface == b.quick_mask->surface);
    }
    EXPECT_TRUE(described->document.layers[0].surface()->tiles().empty());
    EXPECT_EQ(described->content_bounds, (std::vector<std::pair<doc::LayerId, geom::Rect>>{
                                             {described->document.layers[0].id, b.layers[0].surface()->content_bounds()}}));
    // A description replaces no sample, so of those that are not numbers the reads alone speak.
    if (c.depth == 32) {
      EXPECT_EQ(banded->warnings, std::vector<std::string>{"2 samples that are not numbers were read as 0"});
      EXPECT_TRUE(described->warnings.empty()) << testing::PrintToString(described->warnings);
    } else {
      EXPECT_EQ(described->warnings, whole->warnings);
    }
  }

  // A row that runs past what its length says: the whole decode's warning, and no Background.
  auto f = rgb_file(300, 300);
  f.merged_compression = psd::Compression::Rle;
  f.merged_data = *psd::encode_planes(psd::Compression::Rle, Bytes(300 * 300 * 3, 7), psd::PlaneLayout{3, 300, 300, 8, false});
  f.merged_data[3 * 300 * 2 + 40] = 0x7F;
  const auto damaged = psd_import::psd_to_document_decoded(
      f, {}, psd::decode_planes(f.merged_compression, f.merged_data, psd::PlaneLayout{3, 300, 300, 8, false}));
  const auto banded = import_with_svg_group_depth_and_interrupt("f.psd", *f.to_bytes(), SVG_GROUP_DEPTH, {});
  ASSERT_TRUE(damaged && banded);
  EXPECT_TRUE(banded->document.layers.empty());
  EXPECT_TRUE(has_warning(*banded, "merged image could not be decoded: ")) << testing::PrintToString(banded->warnings);
  EXPECT_EQ(banded->warnings, damaged->warnings);
  // A description, which decodes no row of an opaque merged image, leaves a fault in the runs to
  // the read and says one the row lengths show in the read's words: a row said a byte short.
  ExportCallbacks structure;
  structure.layer_pixels = false;
  structure.layer_content_bounds = true;
  const auto runs_described = import_with_svg_group_depth_and_interrupt("f.psd", *f.to_bytes(), SVG_GROUP_DEPTH, structure);
  ASSERT_TRUE(runs_described);
  EXPECT_FALSE(has_warning(*runs_described, "merged image could not be decoded: "));
  auto cut = rgb_file(300, 300);
  cut.merged_compression = psd::Compression::Rle;
  cut.merged_data = *psd::encode_planes(psd::Compression::Rle, Bytes(300 * 300 * 3, 7), psd::PlaneLayout{3, 300, 300, 8, false});
  --cut.merged_data[2 * 400 + 1];
  const auto cut_read = import_with_svg_group_depth_and_interrupt("f.psd", *cut.to_bytes(), SVG_GROUP_DEPTH, {});
  const auto cut_described = import_with_svg_group_depth_and_interrupt("f.psd", *cut.to_bytes(), SVG_GROUP_DEPTH, structure);
  ASSERT_TRUE(cut_read && cut_described);
  EXPECT_TRUE(has_warning(*cut_read, "merged image could not be decoded: ")) << testing::PrintToString(cut_read->warnings);
  EXPECT_EQ(cut_described->warnings, cut_read->warnings);

  // 300 x 520 opaque pixels touch six tiles, 1.5 MiB in 8-bit RGB with alpha.
  auto opaque = rgb_file(300, 520);
  opaque.merged_compression = psd::Compression::Raw;
  opaque.merged_data = Bytes(300 * 520 * 3, 9);
  ExportCallbacks budget;
  budget.layers_budget = std::uint64_t{3} << 19;
  EXPECT_TRUE(import_with_svg_group_depth_and_interrupt("f.psd", *opaque.to_bytes(), SVG_GROUP_DEPTH, budget));
  budget.layers_budget = std::uint64_t{1} << 20;
  const auto refused = import_with_svg_group_depth_and_interrupt("f.psd", *opaque.to_bytes(), SVG_GROUP_DEPTH, budget);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "not enough memory to read the image: decoded it takes 2 MB and the memory budget leaves 1 MB");
}

// A description of the file reads its structure alone: the layers are all there, each that stores
// pixels holds no tile and hands back the rectangle its pixels are stored for, which for opaque
// pixels is where a full read finds them.
TEST(PsdImport, WithoutLayerPixelsEachLayerHandsBackItsRectangle) {
  auto f = rgb_file(64, 64);
  auto adjustment = record({0, 0, 0, 0}, {}, 0);
  adjustment.blocks = {block("nvrt", {})};
  f.layer_info->records = {record({2, 3, 10, 20}, {-1, 0, 1, 2}, 90), adjustment,
                           record({-5, 40, 30, 70}, {-1, 0, 1, 2}, 30)};
  ExportCallbacks structure;
  structure.layer_pixels = false;
  const auto described = psd_import::psd_to_document_decoded(f, structure, std::nullopt);
  ASSERT_TRUE(described) << described.error().message();
  const auto whole = psd_import::psd_to_document_decoded(f, {}, std::nullopt);
  ASSERT_TRUE(whole);
  const auto& layers = described->document.layers;
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_TRUE(layers[1].content.adjustment());
  const std::vector<std::pair<doc::LayerId, geom::Rect>> stored = {{layers[0].id, {3, 2, 20, 10}},
                                                                   {layers[2].id, {40, -5, 70, 30}}};
  EXPECT_EQ(described->stored_bounds, stored);
  for (std::size_t i : {0u, 2u}) {
    EXPECT_TRUE(layers[i].surface()->tiles().empty()) << i;
    EXPECT_EQ(whole->document.layers[i].surface()->content_bounds(), stored[i / 2].second) << i;
  }
  EXPECT_TRUE(whole->stored_bounds.empty());
}

// A description of the file finds each layer's content bounds from its stored rows, a row at a
// time: the bounds the decoded layer has, whatever its mode, depth and compression, wherever the
// colour runs on under transparency, where a channel is missing, and where a row does not decode.
// The file read as a description reads it: without the layers' pixels, with their content bounds.
std::expected<ImportResult, IoError> described_file(const psd::PsdFile& f) {
  ExportCallbacks structure;
  structure.layer_pixels = false;
  structure.layer_content_bounds = true;
  return psd_import::psd_to_document_decoded(f, structure, std::nullopt);
}

TEST(PsdImport, WithoutLayerPixelsEachLayerHandsBackTheBoundsItDecodesTo) {
  struct Mode {
    psd::ColorMode mode;
    std::uint16_t channels;
    std::uint16_t depth;
  };
  const Mode modes[] = {{psd::ColorMode::Rgb, 3, 8},  {psd::ColorMode::Cmyk, 4, 8},  {psd::ColorMode::Lab, 3, 16},
                        {psd::ColorMode::Grayscale, 1, 8}, {psd::ColorMode::Rgb, 3, 32}, {psd::ColorMode::Rgb, 3, 16}};
  // What a layer stores, pixel by pixel: the transparency, and the colour channels (all alike).
  struct Layer {
    const char* what;
    psd::Rect rect;  // top, left, bottom, right
    bool alpha;      // whether it stores a transparency channel
    int (*opacity)(int x, int y);  // 0 transparent, else opaque
    int (*colour)(int x, int y);   // 0 no colour (what the layer reads as zero), else some
    geom::Rect bounds;             // what the decoded layer holds
  };
  const Layer layers[] = {
      {"inner square", {10, 20, 70, 90}, true, [](int x, int y) { return int(x >= 5 && x < 40 && y >= 3 && y < 50); },
       [](int x, int y) { return int(x >= 5 && x < 40 && y >= 3 && y < 50); }, {25, 13, 60, 60}},
      {"colour under transparency", {0, 0, 40, 60}, true, [](int x, int y) { return int(x == 30 && y == 20); },
       [](int x, int y) { return int(x >= 2 && x < 50 && y == 5); }, {2, 5, 50, 21}},
      {"opaque", {-4, -6, 30, 30}, true, [](int, int) { return 1; }, [](int, int) { return 0; }, {-6, -4, 30, 30}},
      {"no transparency channel", {3, 4, 9, 40}, false, [](int, int) { return 0; }, [](int, int) { return 0; },
       {4, 3, 40, 9}},
      {"nothing", {0, 0, 64, 64}, true, [](int, int) { return 0; }, [](int, int) { return 0; }, {0, 0, 0, 0}},
      {"one pixel", {0, 0, 300, 280}, true, [](int x, int y) { return int(x == 270 && y == 299); },
       [](int, int) { return 0; }, {270, 299, 271, 300}},
  };
  const psd::Compression compressions[] = {psd::Compression::Rle, psd::Compression::Raw, psd::Compression::Zip,
                                           psd::Compression::ZipPrediction};
  for (const Mode& m : modes) {
    for (const psd::Compression compression : compressions) {
      SCOPED_TRACE(fmt::format("mode {} depth {} compression {}", static_cast<int>(m.mode), m.depth,
                               static_cast<int>(compression)));
      auto f = rgb_file(320, 320);
      f.header.color_mode = m.mode;
      f.header.channels = m.channels;
      f.header.depth = m.depth;
      const std::size_t n = m.depth / 8;
      // A sample that reads as zero once placed, and one that does not.
      const auto sample = [&](bool some, bool colour, std::uint8_t* out) {
        if (m.depth == 32) {
          const std::uint8_t half[4] = {0x3F, 0, 0, 0};
          some ? std::memcpy(out, half, 4) : std::memset(out, 0, 4);
          return;
        }
        // CMYK stores its inks inverted: 255 is none.
        const bool inverted = colour && m.mode == psd::ColorMode::Cmyk;
        std::memset(out, some ? 0x5A : inverted ? 0xFF : 0, n);
      };
      for (const Layer& l : layers) {
        psd::LayerRecord r = record(l.rect, {}, 0);
        r.name = test::bytes_of(l.what);
        const std::size_t w = std::size_t(l.rect.right - l.rect.left), h = std::size_t(l.rect.bottom - l.rect.top);
        std::vector<std::int16_t> ids;
        if (l.alpha) ids.push_back(-1);
        for (std::int16_t k = 0; k < static_cast<std::int16_t>(m.channels); ++k) ids.push_back(k);
        for (const std::int16_t id : ids) {
          Bytes plane(w * h * n);
          for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
              const int v = id == -1 ? l.opacity(int(x), int(y)) : l.colour(int(x), int(y));
              sample(v != 0, id != -1, plane.data() + (y * w + x) * n);
            }
          auto encoded = psd::encode_planes(compression, plane, psd::PlaneLayout{1, w, h, m.depth, false});
          ASSERT_TRUE(encoded);
          r.channels.push_back({id, psd::ChannelData{compression, std::move(*encoded)}});
        }
        f.layer_info->records.push_back(std::move(r));
      }
      const auto described = described_file(f);
      ASSERT_TRUE(described) << described.error().message();
      const auto whole = psd_import::psd_to_document_decoded(f, {}, std::nullopt);
      ASSERT_TRUE(whole) << whole.error().message();
      ASSERT_EQ(described->content_bounds.size(), std::size(layers));
      // A 32-bit file's zlib channels are taken as their records say, inflated by no description:
      // the layer's bounds are the rectangle it is stored for.
      const bool stored = m.depth == 32 && compression != psd::Compression::Rle && compression != psd::Compression::Raw;
      for (std::size_t i = 0; i < std::size(layers); ++i) {
        SCOPED_TRACE(layers[i].what);
        EXPECT_EQ(described->content_bounds[i].first, described->document.layers[i].id);
        if (stored) {
          const psd::Rect& r = layers[i].rect;
          EXPECT_EQ(described->content_bounds[i].second, (geom::Rect{r.left, r.top, r.right, r.bottom}));
        } else {
          EXPECT_EQ(described->content_bounds[i].second, whole->document.layers[i].surface()->content_bounds());
          EXPECT_EQ(described->content_bounds[i].second, layers[i].bounds);
        }
        EXPECT_TRUE(described->document.layers[i].surface()->tiles().empty());
      }
      EXPECT_EQ(described->warnings, whole->warnings);
    }
  }

  // A row that does not decode leaves its channel as a missing one reads: a colour as nothing, the
  // transparency as opaque; with no channel that decodes the layer is empty. The description finds
  // that where the row lengths show it, or a zlib stream does not inflate; a row whose runs alone
  // are broken is the read's to find, and the description takes it as content throughout.
  auto f = rgb_file(8, 8);
  const Bytes plane = pattern_plane(4, 2, 1, 8);
  psd::LayerRecord red = rgba_rle_record({0, 0, 2, 4}, plane);
  red.channels[1].second.data[4] = 0x7F;
  psd::LayerRecord alpha = rgba_rle_record({1, 1, 3, 5}, Bytes(8, 0));
  alpha.channels[0].second.data[4] = 0x7F;
  psd::LayerRecord none = rgba_rle_record({0, 0, 2, 4}, plane);
  for (auto& [id, data] : none.channels) data.data[4] = 0x7F;
  // The same rows said to be a byte shorter than they are.
  psd::LayerRecord short_alpha = rgba_rle_record({1, 1, 3, 5}, Bytes(8, 0));
  --short_alpha.channels[0].second.data[1];
  psd::LayerRecord short_none = rgba_rle_record({0, 0, 2, 4}, plane);
  for (auto& [id, data] : short_none.channels) --data.data[1];
  // A zlib stream cut short, of the transparency of a layer whose colour is blank.
  psd::LayerRecord cut = record({2, 2, 4, 6}, {}, 0);
  for (const std::int16_t id : {std::int16_t{-1}, std::int16_t{0}, std::int16_t{1}, std::int16_t{2}}) {
    auto encoded = psd::encode_planes(psd::Compression::Zip, Bytes(8, 0), psd::PlaneLayout{1, 4, 2, 8, false});
    ASSERT_TRUE(encoded);
    if (id == -1) encoded->resize(encoded->size() / 2);
    cut.channels.push_back({id, psd::ChannelData{psd::Compression::Zip, *encoded}});
  }
  f.layer_info->records = {red, alpha, none, short_alpha, short_none, cut};
  const auto described = described_file(f);
  const auto whole = psd_import::psd_to_document_decoded(f, {}, std::nullopt);
  ASSERT_TRUE(described && whole);
  const geom::Rect read[] = {{0, 0, 4, 2}, {1, 1, 5, 3}, {0, 0, 0, 0},
                             {1, 1, 5, 3}, {0, 0, 0, 0}, {2, 2, 6, 4}};
  const geom::Rect said[] = {{0, 0, 4, 2}, {1, 1, 5, 2}, {0, 0, 4, 2},
                             {1, 1, 5, 3}, {0, 0, 0, 0}, {2, 2, 6, 4}};
  ASSERT_EQ(described->content_bounds.size(), std::size(read));
  for (std::size_t i = 0; i < std::size(read); ++i) {
    EXPECT_EQ(whole->document.layers[i].surface()->content_bounds(), read[i]) << i;
    EXPECT_EQ(described->content_bounds[i].second, said[i]) << i;
  }
}

constexpr std::size_t DAMAGED_SIDE = 64;

// The stored length of row `row` of a PackBits plane DAMAGED_SIDE high, read and written in place.
std::size_t row_length(const Bytes& data, std::size_t row) { return std::size_t{data[2 * row]} << 8 | data[2 * row + 1]; }
void set_row_length(Bytes& data, std::size_t row, std::size_t n) {
  data[2 * row] = static_cast<std::uint8_t>(n >> 8);
  data[2 * row + 1] = static_cast<std::uint8_t>(n);
}

// The first run header of row `row` of such a plane made a literal longer than the row: the row
// lengths still hold.
void break_row(Bytes& data, std::size_t row) {
  std::size_t at = 2 * DAMAGED_SIDE;
  for (std::size_t r = 0; r < row; ++r) at += row_length(data, r);
  data[at] = 0x7F;
}

// Row `row` said to be a byte shorter than it is: its last packet is cut, and the rows end a byte
// before the channel does.
void shorten_row(Bytes& data, std::size_t row) { set_row_length(data, row, row_length(data, row) - 1); }

// A zlib stream of a flat DAMAGED_SIDE square, cut to `keep` of its bytes.
psd::ChannelData cut_stream(std::uint8_t value, double keep) {
  Bytes data = psd::encode_planes(psd::Compression::Zip, Bytes(DAMAGED_SIDE * DAMAGED_SIDE, value),
                                  psd::PlaneLayout{1, DAMAGED_SIDE, DAMAGED_SIDE, 8, false})
                   .value();
  data.resize(static_cast<std::size_t>(static_cast<double>(data.size()) * keep));
  return psd::ChannelData{psd::Compression::Zip, std::move(data)};
}

// A description read without the layers' pixels warns of every channel the whole read cannot
// decode where the channel's lengths show it, with the same words, in the same order: also of those
// the bounds never had to read (a colour under an opaque transparency, rows between the ones that
// settled the bounds) and of masks. A PackBits fault that leaves every row length as an encoder
// makes it is the read's to find, as it decodes the rows: the description says nothing of it and
// gives the bounds the channels would have whole.
TEST(PsdImport, WithoutLayerPixelsTheWarningsAreTheWholeReadsWhereTheLengthsShowThem) {
  constexpr std::size_t side = DAMAGED_SIDE;
  const auto rle = [](const Bytes& plane) {
    return psd::ChannelData{
        psd::Compression::Rle,
        psd::encode_planes(psd::Compression::Rle, plane, psd::PlaneLayout{1, side, side, 8, false}).value()};
  };
  Bytes opaque(side * side, 255), rims(side * side, 0);
  std::fill_n(rims.begin(), side, 255);
  std::fill_n(rims.end() - side, side, 255);
  // The record's channels: transparency, red, green, blue, mask.
  using Channels = std::vector<std::pair<std::int16_t, psd::ChannelData>>;
  const auto make = [&](const Bytes& alpha, void (*damage)(Channels&)) {
    auto f = rgb_file(80, 80);
    psd::LayerRecord r = record({4, 4, 4 + side, 4 + side}, {}, 0);
    r.channels.push_back({std::int16_t{-1}, rle(alpha)});
    for (const std::int16_t id : {std::int16_t{0}, std::int16_t{1}, std::int16_t{2}})
      r.channels.push_back({id, rle(pattern_plane(side, side, std::size_t(id), 8))});
    psd::LayerMask m;
    m.rect = r.rect;
    r.mask = m;
    r.channels.push_back({std::int16_t{-2}, rle(pattern_plane(side, side, 5, 8))});
    if (damage) damage(r.channels);
    f.layer_info->records = {r};
    return f;
  };
  struct Case {
    const char* what;
    const Bytes* alpha;
    void (*damage)(Channels&);
    bool lengths_show;
  };
  const Case cases[] = {
      {"opaque, a colour's zlib stream cut short", &opaque,
       [](auto& c) { c[2].second = cut_stream(9, 0.5); }, true},
      {"opaque, a raw colour a byte short", &opaque,
       [](auto& c) {
         c[3].second = psd::ChannelData{psd::Compression::Raw, Bytes(side * side - 1, 7)};
       }, true},
      {"a mask's zlib stream cut short", &opaque, [](auto& c) { c[4].second = cut_stream(200, 0.8); }, true},
      {"opaque, a colour's last row a byte short", &opaque,
       [](auto& c) { shorten_row(c[1].second.data, 63); }, true},
      {"bounds from the rims, the transparency's middle row shorter than any row can be", &rims,
       [](auto& c) {
         Bytes& d = c[0].second.data;
         set_row_length(d, 31, row_length(d, 31) + row_length(d, 30) - 1);
         set_row_length(d, 30, 1);
       }, true},
      {"every channel's sixth row a byte short", &opaque,
       [](auto& c) {
         for (auto& [id, data] : c) shorten_row(data.data, 5);
       }, true},
      {"a mask's last row past the channel", &opaque,
       [](auto& c) { set_row_length(c[4].second.data, 63, 60000); }, true},
      {"opaque, a colour's last row", &opaque, [](auto& c) { break_row(c[1].second.data, 63); }, false},
      {"bounds from the rims, a colour's middle row", &rims,
       [](auto& c) { break_row(c[2].second.data, 30); }, false},
      {"bounds from the rims, the transparency's middle row", &rims,
       [](auto& c) { break_row(c[0].second.data, 30); }, false},
      {"every channel", &opaque,
       [](auto& c) {
         for (auto& [id, data] : c) break_row(data.data, 5);
       }, false},
      {"a mask's row", &opaque, [](auto& c) { break_row(c[4].second.data, 40); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto f = make(*c.alpha, c.damage);
    const auto described = described_file(f);
    const auto whole = psd_import::psd_to_document_decoded(f, {}, std::nullopt);
    ASSERT_TRUE(described && whole);
    ASSERT_FALSE(whole->warnings.empty());
    ASSERT_EQ(described->content_bounds.size(), 1u);
    if (c.lengths_show) {
      EXPECT_EQ(described->warnings, whole->warnings);
      EXPECT_EQ(described->content_bounds[0].second, whole->document.layers[0].surface()->content_bounds());
    } else {
      const auto intact = described_file(make(*c.alpha, nullptr));
      ASSERT_TRUE(intact && intact->content_bounds.size() == 1);
      EXPECT_EQ(described->warnings, intact->warnings);
      EXPECT_EQ(described->content_bounds[0].second, intact->content_bounds[0].second);
    }
  }
}

// Bounds that would decode channels whole (zlib streams) past what the memory budget leaves the
// layers are the stored rectangles, each with a note; the layers whose runs say where their
// content is keep their own bounds, and within the budget every layer has its own.
TEST(PsdImport, BoundsPastTheBudgetAreTheStoredRectangles) {
  auto f = rgb_file(64, 64);
  const auto channels = [](psd::Compression compression, std::size_t w, std::size_t h, std::uint8_t alpha_at) {
    std::vector<std::pair<std::int16_t, psd::ChannelData>> out;
    for (const std::int16_t id : {std::int16_t{-1}, std::int16_t{0}, std::int16_t{1}, std::int16_t{2}}) {
      Bytes plane(w * h, 0);
      if (id == -1) plane[alpha_at] = 255;
      out.push_back({id, psd::ChannelData{compression, *psd::encode_planes(compression, plane, psd::PlaneLayout{1, w, h, 8, false})}});
    }
    return out;
  };
  psd::LayerRecord zipped = record({0, 0, 600, 1000}, {}, 0);
  zipped.name = test::bytes_of("zipped");
  zipped.channels = channels(psd::Compression::ZipPrediction, 1000, 600, 7);
  psd::LayerRecord packed = record({4, 4, 24, 44}, {}, 0);
  packed.name = test::bytes_of("packed");
  packed.channels = channels(psd::Compression::Rle, 40, 20, 45);
  f.layer_info->records = {zipped, packed};
  const std::uint64_t zipped_bytes = 4 * 1000 * 600;
  struct Case {
    std::uint64_t budget;
    geom::Rect zipped;
    std::size_t notes;
  };
  for (const Case& c : {Case{zipped_bytes, {7, 0, 8, 1}, 0}, Case{zipped_bytes - 1, {0, 0, 1000, 600}, 1},
                        Case{1 << 20, {0, 0, 1000, 600}, 1}}) {
    ExportCallbacks structure;
    structure.layer_pixels = false;
    structure.layer_content_bounds = true;
    structure.layers_budget = c.budget;
    const auto described = psd_import::psd_to_document_decoded(f, structure, std::nullopt);
    ASSERT_TRUE(described) << described.error().message();
    ASSERT_EQ(described->content_bounds.size(), 2u);
    EXPECT_EQ(described->content_bounds[0].second, c.zipped) << c.budget;
    EXPECT_EQ(described->content_bounds[1].second, (geom::Rect{9, 5, 10, 6})) << c.budget;
    ASSERT_EQ(described->warnings.size(), c.notes);
    if (c.budget == 1 << 20) {
      EXPECT_EQ(described->warnings[0],
                "layer \"zipped\": its bounds are the rectangle its pixels are stored for: finding its content would "
                "decode 3 MB of its channels whole (3 MB for all the layers), past the 1 MB the memory budget leaves");
    }
  }
}

}  // namespace
}  // namespace ostrel::io::psd_import_test

// Documents as flat images: the single-layer copy and the composite, what each target format
// keeps and loses, the palette and duotone routes, and round trips through every hub writer.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "helpers.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/codecs/png.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/io/flat.hpp"
#include "flat/pixels.hpp"

namespace ostrel::io {
namespace {

using codecs::ChannelLayout;
using codecs::Format;
using codecs::SampleType;
using color::ColorMode;
using test::Bytes;

codecs::Image to_image(const doc::Document& d, bool cmyk, bool lab, std::vector<std::string>& warnings) {
  auto image = flat::document_to_image_for(d, warnings, cmyk, lab);
  if (!image) throw std::runtime_error(image.error().message());
  return std::move(*image);
}

bool any_contains(const std::vector<std::string>& list, std::string_view word) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s.find(word) != std::string::npos; });
}

TEST(DocumentToImage, SingleLayerIsCopiedAndLosesAlphaWhenOpaque) {
  doc::Document d = test::one_layer(ColorMode::Rgb, color::SampleType::U8, 300, 280, {0.2f, 0.4f, 0.6f, 1.0f});
  std::vector<std::string> warnings;
  codecs::Image image = to_image(d, false, false, warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(image.layout, ChannelLayout::Rgb);
  EXPECT_EQ(image.pixels[0], 51);
  EXPECT_EQ(image.pixels.size(), 300u * 280 * 3);
  test::pixels_of(d).write_pixel(299, 279, std::vector<float>{1, 1, 1, 0.5f});
  image = to_image(d, false, false, warnings);
  EXPECT_EQ(image.layout, ChannelLayout::Rgba);
  EXPECT_EQ(image.pixels.back(), 128);
  EXPECT_EQ(image.pixels[3], 255);
  EXPECT_TRUE(warnings.empty());
}

// The opacity test of 8-bit pixels reads several at a time: the one pixel short of the file's full
// alpha is found wherever it lies (among those read together, in the run left over at a row's end,
// in a narrow tile at the canvas's right), and a pixel at the least code that counts as full is not
// taken for a transparent one.
TEST(DocumentToImage, OpacityTestFindsTheOnePixelShortOfFull) {
  struct Case {
    const char* name;
    ColorMode mode;
    std::int32_t width, x;  // the canvas's width, the pixel's column
    float alpha, full;
    bool opaque;
  };
  const float level = 1.0f / 255.0f;
  const Case cases[] = {
      {"RGBA, among the first four", ColorMode::Rgb, 7, 1, 254 * level, 1.0f, false},
      {"RGBA, in the run left over", ColorMode::Rgb, 7, 6, 254 * level, 1.0f, false},
      {"RGBA, the last of a whole row", ColorMode::Rgb, 256, 255, 0.0f, 1.0f, false},
      {"RGBA, in the narrow tile on the right", ColorMode::Rgb, 262, 257, 128 * level, 1.0f, false},
      {"RGBA, at the least full code", ColorMode::Rgb, 262, 257, 254 * level, 253.5f * level, true},
      {"RGBA, a code below it", ColorMode::Rgb, 262, 257, 253 * level, 253.5f * level, false},
      {"grey and alpha", ColorMode::Grayscale, 9, 8, 254 * level, 1.0f, false},
      {"grey and alpha, all full", ColorMode::Grayscale, 9, 8, 1.0f, 1.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const color::PixelFormat format{c.mode, color::SampleType::U8, true};
    raster::Surface surface(format);
    std::vector<float> full(format.channels(), 0.5f);
    full.back() = 1.0f;
    const geom::Rect canvas{0, 0, c.width, 3};
    surface.fill_rect(canvas, full);
    full.back() = c.alpha;
    surface.write_pixel(c.x, 1, full);
    EXPECT_EQ(flat::opaque_over(surface, canvas, c.full), c.opaque);
  }
}

// An opaque 8-bit RGBA layer loses its alpha several pixels at a time: every pixel keeps its own
// three samples, at the ends of a tile's row, in the pixels left over after the last whole group and
// in a narrow tile on the right, on the whole road and on the band road alike.
TEST(DocumentToImage, OpaqueLayerKeepsEveryPixelsSamplesWithoutItsAlpha) {
  constexpr std::uint32_t W = 263, H = 3;
  doc::Document d = test::one_layer(ColorMode::Rgb, color::SampleType::U8, W, H, {0, 0, 0, 1});
  const auto sample = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    return static_cast<std::uint8_t>((x * (3 + c) + y * 29 + c * 71) & 255);
  };
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x)
      test::pixels_of(d).write_pixel(x, y, std::vector<float>{sample(x, y, 0) / 255.0f, sample(x, y, 1) / 255.0f,
                                                              sample(x, y, 2) / 255.0f, 1.0f});
  std::vector<std::string> warnings;
  const codecs::Image whole = to_image(d, false, false, warnings);
  codecs::VectorSink sink;
  ASSERT_TRUE(flat::export_flat_into(d, Format::Tiff, {}, {}, sink));
  const codecs::Image banded = test::decode(sink.bytes());
  for (const codecs::Image* image : {&whole, &banded}) {
    ASSERT_EQ(image->layout, ChannelLayout::Rgb);
    ASSERT_EQ(image->pixels.size(), std::size_t{W} * H * 3);
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x)
        for (std::uint32_t c = 0; c < 3; ++c) wrong += image->pixels[(std::size_t{y} * W + x) * 3 + c] != sample(x, y, c);
    EXPECT_EQ(wrong, 0u) << (image == &whole ? "whole road" : "band road");
  }
}

TEST(DocumentToImage, LayersThatCannotStandAloneAreComposited) {
  doc::Document d = test::one_layer(ColorMode::Rgb, color::SampleType::U8, 10, 10, {1.0f, 0.0f, 0.0f, 1.0f});
  d.layers[0].opacity = 0.5f;
  std::vector<std::string> warnings;
  const codecs::Image image = to_image(d, false, false, warnings);
  EXPECT_EQ(warnings, std::vector<std::string>{"1 layer(s) flattened; layers, masks and blend modes are not kept"});
  EXPECT_EQ(image.layout, ChannelLayout::Rgba);
  EXPECT_EQ(image.pixels[3], 128);
}

// A document of no layers (a file opened as its merged image alone) has none to lose.
TEST(DocumentToImage, ADocumentOfNoLayersIsNotSaidToFlattenAny) {
  doc::Document d = test::one_layer(ColorMode::Rgb, color::SampleType::U8, 10, 10, {1.0f, 0.0f, 0.0f, 1.0f});
  d.layers.clear();
  std::vector<std::string> warnings;
  (void)to_image(d, false, false, warnings);
  EXPECT_FALSE(any_contains(warnings, "flattened")) << fmt::format("{}", fmt::join(warnings, "; "));
}

// The composite is written without alpha while every band so far is opaque; a later band that is
// not gives the earlier rows their alpha back. 32768 columns make bands of 256 rows, so the one
// transparent pixel in row 256 is met only in the second band.
TEST(DocumentToImage, TransparencyFoundInALaterBandKeepsTheEarlierRows) {
  struct Case {
    ColorMode mode;
    color::SampleType depth;
    std::vector<float> colour;
  };
  const Case cases[] = {{ColorMode::Rgb, color::SampleType::U8, {0.2f, 0.4f, 0.6f, 1.0f}},
                        {ColorMode::Rgb, color::SampleType::U16, {0.3f, 0.5f, 0.7f, 1.0f}},
                        {ColorMode::Grayscale, color::SampleType::U8, {0.7f, 1.0f}}};
  constexpr std::uint32_t W = 32768, H = 257;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} channels, {} bytes", c.colour.size(), static_cast<int>(c.depth)));
    doc::Document d = test::one_layer(c.mode, c.depth, W, H, c.colour);
    d.layers.push_back(d.layers[0]);  // two layers: composited, not copied
    std::vector<std::string> warnings;
    const codecs::Image opaque = to_image(d, false, false, warnings);
    ASSERT_FALSE(codecs::has_alpha(opaque.layout));
    const std::size_t px = codecs::bytes_per_pixel(opaque.layout, opaque.sample);
    ASSERT_EQ(opaque.pixels.size(), std::size_t{W} * H * px);

    std::vector<float> clear(c.colour.size(), 0.0f);
    for (std::size_t l = 0; l < 2; ++l) test::pixels_of(d, l).write_pixel(W - 1, H - 1, clear);
    const codecs::Image image = to_image(d, false, false, warnings);
    ASSERT_TRUE(codecs::has_alpha(image.layout));
    const std::size_t with = codecs::bytes_per_pixel(image.layout, image.sample);
    ASSERT_EQ(image.pixels.size(), std::size_t{W} * H * with);
    std::size_t wrong = 0;
    for (std::size_t p = 0; p + 1 < std::size_t{W} * H; ++p) {
      const std::uint8_t* a = image.pixels.data() + p * with;
      const bool same = std::equal(a, a + px, opaque.pixels.data() + p * px) &&
                        std::all_of(a + px, a + with, [](std::uint8_t b) { return b == 0xFF; });
      wrong += same ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0u);
    const std::uint8_t* last = image.pixels.data() + image.pixels.size() - with;
    EXPECT_TRUE(std::all_of(last + px, last + with, [](std::uint8_t b) { return b == 0; }));
  }
}

TEST(DocumentToImage, ColourModes) {
  struct Case {
    ColorMode mode;
    bool cmyk, lab;
    std::size_t layers;
    ChannelLayout layout;
    std::vector<std::string> warnings;
  };
  const std::string flattened2 = "2 layer(s) flattened; layers, masks and blend modes are not kept";
  const Case cases[] = {
      {ColorMode::Cmyk, true, false, 2, ChannelLayout::Cmyk, {flattened2}},
      {ColorMode::Cmyk, false, false, 2, ChannelLayout::Rgb,
       {flattened2, "Cmyk composite written as sRGB RGB (colour-managed conversion)"}},
      {ColorMode::Cmyk, true, false, 1, ChannelLayout::Cmyk, {}},
      {ColorMode::Lab, true, true, 1, ChannelLayout::Lab, {}},
      {ColorMode::Lab, false, false, 1, ChannelLayout::Rgb,
       {"Lab composite written as sRGB RGB (colour-managed conversion)"}},
      {ColorMode::Lab, true, true, 2, ChannelLayout::Lab, {flattened2}},
      {ColorMode::Lab, false, false, 2, ChannelLayout::Rgb,
       {flattened2, "Lab composite written as sRGB RGB (colour-managed conversion)"}},
      {ColorMode::Bitmap, false, false, 1, ChannelLayout::Gray, {}},
      {ColorMode::Duotone, false, false, 2, ChannelLayout::Gray, {flattened2}},
      {ColorMode::Indexed, false, false, 1, ChannelLayout::Rgb, {}},
      {ColorMode::Multichannel, false, false, 2, ChannelLayout::Rgb, {flattened2}},
      {ColorMode::Grayscale, false, false, 2, ChannelLayout::Gray, {flattened2}},
  };
  for (const Case& c : cases) {
    std::vector<float> opaque(color::channels(c.mode == ColorMode::Bitmap || c.mode == ColorMode::Duotone
                                                  ? ColorMode::Grayscale
                                                  : c.mode == ColorMode::Indexed || c.mode == ColorMode::Multichannel
                                                        ? ColorMode::Rgb
                                                        : c.mode) +
                                  1,
                              0.5f);
    opaque.back() = 1.0f;
    doc::Document d = test::one_layer(c.mode, color::SampleType::U8, 4, 4, opaque);
    if (c.layers == 2) d.layers.push_back(d.layers[0]);
    std::vector<std::string> warnings;
    const codecs::Image image = to_image(d, c.cmyk, c.lab, warnings);
    EXPECT_EQ(image.layout, c.layout) << base::enum_name(c.mode) << " " << c.layers;
    EXPECT_EQ(warnings, c.warnings) << base::enum_name(c.mode) << " " << c.layers;
  }
}

TEST(DocumentToImage, GreyCompositeAndFloatRangeAndMetadata) {
  doc::Document gray = test::one_layer(ColorMode::Grayscale, color::SampleType::U8, 2, 1, {0.6f, 1.0f});
  gray.layers.push_back(gray.layers[0]);
  std::vector<std::string> warnings;
  EXPECT_EQ(to_image(gray, false, false, warnings).pixels, (Bytes{153, 153}));

  doc::Document hdr = test::one_layer(ColorMode::Rgb, color::SampleType::F32, 2, 2, {4.0f, 0.5f, 0.25f, 1.0f});
  hdr.layers.push_back(hdr.layers[0]);
  hdr.layers[1].blend = color::blend::BlendMode::Normal;
  hdr.metadata.exif = doc::share_bytes({'E', 'x'});
  hdr.metadata.xmp = "<x/>";
  hdr.metadata.text = {{"k", "v"}};
  hdr.icc_profile = doc::share_bytes({1, 2, 3});
  hdr.resolution_dpi = 144;
  const codecs::Image image = to_image(hdr, false, false, warnings);
  EXPECT_EQ(image.sample, SampleType::F32);
  EXPECT_EQ(image.to_normalized()[0], 4.0f);
  EXPECT_EQ(image.metadata.exif, (Bytes{'E', 'x'}));
  EXPECT_EQ(image.metadata.xmp, "<x/>");
  EXPECT_EQ(image.metadata.text, hdr.metadata.text);
  EXPECT_EQ(image.metadata.resolution, (std::pair{144.0f, 144.0f}));
  EXPECT_EQ(image.icc_profile, (Bytes{1, 2, 3}));
}

// ---- Flat export ----

doc::Document indexed_doc(std::vector<std::array<std::uint8_t, 3>> colours, std::optional<std::uint8_t> transparent,
                          std::vector<std::array<float, 4>> pixels) {
  doc::Document d("indexed", static_cast<std::uint32_t>(pixels.size()), 1, ColorMode::Indexed, color::SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Layer 0", color::PixelFormat{ColorMode::Rgb, color::SampleType::U8, true});
  for (std::size_t x = 0; x < pixels.size(); ++x)
    layer.content.raster()->write_pixel(static_cast<std::int32_t>(x), 0, pixels[x]);
  d.layers.push_back(std::move(layer));
  d.color_table = doc::ColorTable{std::move(colours), transparent};
  return d;
}

TEST(FlatExport, IndexedDocumentsBecomePalettePngs) {
  // 127/255 is below one half, 128/255 above it.
  const doc::Document d = indexed_doc({{0, 0, 0}, {255, 0, 0}, {0, 0, 250}}, 0,
                                      {{1, 0.1f, 0, 127 / 255.0f}, {1, 0.1f, 0, 128 / 255.0f}, {0, 0, 1, 1}});
  auto r = flat::export_flat_with(d, Format::Png, {}, {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->warnings, std::vector<std::string>{"written as an 8-bit palette PNG (3 colours)"});
  const auto palette = *codecs::png::palette(r->bytes);
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->transparent, 0);
  const codecs::Image back = test::decode(r->bytes);
  EXPECT_EQ(back.pixels, (Bytes{0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 250, 255}));

  const doc::Document only_clear = indexed_doc({{9, 9, 9}}, 0, {{0, 0, 0, 0}});
  EXPECT_TRUE(flat::export_flat_with(only_clear, Format::Png, {}, {}));
  const doc::Document opaque_pixel = indexed_doc({{9, 9, 9}}, 0, {{0, 0, 0, 0}, {1, 1, 1, 1}});
  EXPECT_EQ(flat::export_flat_with(opaque_pixel, Format::Png, {}, {}).error().message(),
            "unsupported: Indexed PNG palette has no opaque entry; add an opaque colour or convert to RGB");

  doc::Document wide = indexed_doc(std::vector<std::array<std::uint8_t, 3>>(300), std::nullopt, {{1, 0, 0, 1}});
  wide.metadata.text = {{"a", "b"}};
  r = flat::export_flat_with(wide, Format::Png, {}, {});
  ASSERT_TRUE(r);
  EXPECT_FALSE(any_contains(r->warnings, "palette"));
  EXPECT_EQ(test::decode(r->bytes).layout, ChannelLayout::Rgb);
  wide.color_table->colors.resize(2);
  r = flat::export_flat_with(wide, Format::Png, {}, {});
  // Two entries of one colour, and one pixel: the file shows one colour.
  EXPECT_EQ(r->warnings, (std::vector<std::string>{
                             "written as an 8-bit palette PNG (1 colour)",
                             "text metadata is not supported by the palette PNG exporter; it will be dropped"}));
}

TEST(FlatExport, PalettePngsKeepProfileExifAndXmp) {
  doc::Document d = indexed_doc({{0, 0, 0}, {255, 0, 0}}, std::nullopt, {{1, 0, 0, 1}, {0, 0, 0, 1}});
  const auto srgb = cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
  d.icc_profile = srgb;
  d.metadata.exif = doc::share_bytes({'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  d.metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  auto r = flat::export_flat_with(d, Format::Png, {}, {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->warnings, std::vector<std::string>{"written as an 8-bit palette PNG (2 colours)"});
  ASSERT_TRUE(*codecs::png::palette(r->bytes));
  const codecs::Image back = test::decode(r->bytes);
  EXPECT_EQ(back.icc_profile, *srgb);
  EXPECT_TRUE(back.metadata.exif);
  EXPECT_TRUE(back.metadata.xmp && back.metadata.xmp->find("xmpmeta") != std::string::npos);
  EXPECT_EQ(back.pixels, (Bytes{255, 0, 0, 0, 0, 0}));

  // The options that drop them on the other routes drop them here.
  ExportOptions bare;
  bare.encode.embed_icc = false;
  bare.encode.keep_metadata = false;
  r = flat::export_flat_with(d, Format::Png, bare, {});
  ASSERT_TRUE(r);
  const codecs::Image plain = test::decode(r->bytes);
  EXPECT_FALSE(plain.icc_profile);
  EXPECT_FALSE(plain.metadata.exif);
  EXPECT_FALSE(plain.metadata.xmp);
}

TEST(FlatExport, DuotoneGoesThroughRgb) {
  doc::Document d = test::one_layer(ColorMode::Duotone, color::SampleType::U8, 8, 8, {0.5f, 1.0f});
  d.duotone =
      doc::Duotone{{doc::DuotoneInk("Black", {0, 0, 0}), doc::DuotoneInk("Blue", {0, 0, 1})}, nullptr};
  auto r = flat::export_flat_with(d, Format::Jpeg, {}, {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(any_contains(r->warnings, "flattened"));
  EXPECT_EQ(r->warnings.back(), "Duotone (2 inks) written as RGB");
  EXPECT_EQ(test::decode(r->bytes).layout, ChannelLayout::Rgb);

  // Layers of the document's own are lost to the flatten, and the warning counts them.
  d.layers.push_back(d.layers[0]);
  r = flat::export_flat_with(d, Format::Jpeg, {}, {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(std::count_if(r->warnings.begin(), r->warnings.end(),
                          [](const std::string& w) { return w.find("flattened") != std::string::npos; }),
            1);
  EXPECT_TRUE(any_contains(r->warnings, "2 layer(s) flattened"));
  EXPECT_EQ(r->warnings.back(), "Duotone (2 inks) written as RGB");
}

TEST(FlatExport, WhatEachFormatKeeps) {
  doc::Document rgba = test::one_layer(ColorMode::Rgb, color::SampleType::U8, 16, 16, {1, 0, 0, 0});
  auto r = flat::export_flat_with(rgba, Format::Jpeg, {}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->warnings.front(), "transparency composited over white for Jpeg");
  const codecs::Image white = test::decode(r->bytes);
  EXPECT_GE(*std::min_element(white.pixels.begin(), white.pixels.end()), 250);

  doc::Document cmyk = test::one_layer(ColorMode::Cmyk, color::SampleType::U8, 16, 16, {0, 0, 0, 0, 1});
  r = flat::export_flat_with(cmyk, Format::Png, {}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->warnings.front(), "CMYK converted to sRGB for Png through the document's colour profile");
  const codecs::Image paper = test::decode(r->bytes);
  EXPECT_EQ(paper.layout, ChannelLayout::Rgb);
  EXPECT_EQ(paper.pixels[0], 255);
  r = flat::export_flat_with(cmyk, Format::Jpeg, {}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(test::decode(r->bytes).layout, ChannelLayout::Cmyk);

  for (Format f : {Format::Pcx, Format::Dds, Format::Xpm}) {
    r = flat::export_flat_with(rgba, f, {}, {});
    EXPECT_EQ(r.error().message(), fmt::format("unsupported: {} cannot be written in this build", codecs::name(f)));
  }

  ExportOptions strip;
  strip.strip_xmp_and_text = true;
  rgba.metadata.text = {{"k", "v"}};
  rgba.metadata.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  r = flat::export_flat_with(rgba, Format::Png, strip, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(test::decode(r->bytes).metadata.text.empty());
  EXPECT_FALSE(test::decode(r->bytes).metadata.xmp);
}

TEST(FlatExport, InterruptAfterTheImageIsBuilt) {
  const doc::Document d = test::one_layer(ColorMode::Rgb, color::SampleType::U8, 4, 4, {1, 1, 1, 1});
  std::vector<float> progress;
  auto r = flat::export_flat_with(d, Format::Png, {}, {[] { return true; }, [&](float p) { progress.push_back(p); }});
  EXPECT_EQ(r.error(), IoError::cancelled());
  EXPECT_TRUE(progress.empty());
  r = flat::export_flat_with(d, Format::Png, {}, {nullptr, [&](float p) { progress.push_back(p); }});
  ASSERT_TRUE(r);
  r = flat::export_flat_with(d, Format::Jpeg, {}, {nullptr, [&](float p) { progress.push_back(p); }});
  EXPECT_EQ(progress, (std::vector<float>{0.7f, 0.55f}));
}

TEST(FlatExport, MatteOverWhiteOrNoInk) {
  const auto rgba = *codecs::Image::from_raw(2, 1, ChannelLayout::Rgba, SampleType::U8, Bytes{0, 0, 0, 0, 0, 0, 0, 255});
  auto m = flat::matte_over_white(rgba);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->layout, ChannelLayout::Rgb);
  EXPECT_EQ(m->pixels, (Bytes{255, 255, 255, 0, 0, 0}));
  const auto cmyka = *codecs::Image::from_raw(1, 1, ChannelLayout::CmykA, SampleType::U16,
                                              Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  m = flat::matte_over_white(cmyka);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->layout, ChannelLayout::Cmyk);
  const auto inks = m->to_normalized();
  EXPECT_NEAR(inks[0], 0.5f, 1e-4f);
}

// The composite's 8-bit RGB samples made eight pixels at a time equal those made one at a time: a
// half-transparent layer over another gives samples at every fraction of a level, and a clear pixel
// anywhere in a row (at its start, inside a group of eight, in the last pixels done one at a time)
// still makes the picture keep its alpha.
TEST(FlatExport, CompositeSamplesAreTheSameEightAtATime) {
  constexpr std::int32_t W = 301, H = 7;
  for (const std::int32_t clear_x : {-1, 0, 5, 150, 292, 300}) {
    SCOPED_TRACE(clear_x);
    doc::Document d("mix", W, H, ColorMode::Rgb, color::SampleType::U8);
    const color::PixelFormat f{ColorMode::Rgb, color::SampleType::U8, true};
    doc::Layer below = doc::Layer::raster("below", f), above = doc::Layer::raster("above", f);
    for (std::int32_t y = 0; y < H; ++y) {
      for (std::int32_t x = 0; x < W; ++x) {
        const float u = float(x) / (W - 1), v = float(y) / (H - 1);
        const float a = x == clear_x && y == 3 ? 0.0f : 1.0f;
        below.content.raster()->write_pixel(x, y, std::vector<float>{u, 1.0f - u, v, a});
        above.content.raster()->write_pixel(x, y, std::vector<float>{float((x * 37) % 256) / 255.0f, v * u,
                                                                     float((x * y) % 7) / 6.0f, a * 0.5f});
      }
    }
    above.opacity = 0.37f;
    d.layers.push_back(std::move(below));
    d.layers.push_back(std::move(above));
    std::vector<std::string> warnings;
    flat::detail::set_vector_conversion_for_tests(false);
    const auto one = flat::document_to_image_for(d, warnings, false, false);
    flat::detail::set_vector_conversion_for_tests(true);
    const auto eight = flat::document_to_image_for(d, warnings, false, false);
    ASSERT_TRUE(one && eight);
    EXPECT_EQ(eight->layout, clear_x < 0 ? ChannelLayout::Rgb : ChannelLayout::Rgba);
    EXPECT_EQ(eight->layout, one->layout);
    EXPECT_EQ(eight->pixels, one->pixels);
  }
}

// A small picture with every kind of alpha, through each writer of the hub and back.
TEST(FlatExport, RoundTripsThroughEveryWriter) {
  doc::Document d("trip", 40, 30, ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Layer 0", color::PixelFormat{ColorMode::Rgb, color::SampleType::U8, true});
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      layer.content.raster()->write_pixel(x, y, std::vector<float>{x / 39.0f, y / 29.0f, 0.5f, x < 20 ? 1.0f : 0.0f});
  d.layers.push_back(std::move(layer));
  std::vector<std::string> ignored;
  const codecs::Image source = to_image(d, false, false, ignored);
  struct Case {
    Format format;
    // Per 8-bit sample, colour of opaque pixels. Radiance files share one exponent per pixel in
    // linear light and read a mantissa back at the middle of its step: a black channel beside a
    // bright one returns as a dark grey of about 13 in sRGB.
    int tolerance;
  };
  const Case cases[] = {{Format::Png, 0}, {Format::Bmp, 0}, {Format::Tga, 0}, {Format::Qoi, 0},
                        {Format::Ico, 0}, {Format::Gif, 24}, {Format::Jpeg, 12}, {Format::Hdr, 16},
                        {Format::Tiff, 0}, {Format::WebP, 0}, {Format::Pnm, 0}, {Format::OpenExr, 1},
                        {Format::Dpx, 0}, {Format::Fits, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(codecs::name(c.format));
    auto r = flat::export_flat_with(d, c.format, {}, {});
    ASSERT_TRUE(r) << r.error().message();
    codecs::Image back = test::decode(r->bytes);
    if (c.format == Format::Hdr || c.format == Format::OpenExr) {
      // These files hold linear light; bring it back to sRGB to compare.
      auto srgb = flat::convert_from(back, cms::Builtin(cms::Builtin::LinearSrgb).profile(),
                                     cms::Builtin(cms::Builtin::Srgb).profile(), cms::Intent::RelativeColorimetric,
                                     false, SampleType::F32);
      ASSERT_TRUE(srgb && *srgb);
      back = std::move(**srgb);
    }
    back = back.convert(ChannelLayout::Rgba, SampleType::U8);
    ASSERT_EQ(back.width, 40u);
    const Bytes& a = source.pixels;
    for (std::size_t p = 0; p < 40u * 30; ++p) {
      // Opaque pixels away from the edge that JPEG's chroma blocks blur across.
      if (p % 40 >= 16) continue;
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_LE(std::abs(int(a[p * 4 + ch]) - int(back.pixels[p * 4 + ch])), c.tolerance) << "pixel " << p << " channel " << ch << ": " << int(a[p * 4 + ch]) << " vs " << int(back.pixels[p * 4 + ch]);
    }
  }
}

// A float Netpbm file holds linear radiance, as HDR tools read it: a float document is written as
// OpenEXR writes it (Linear sRGB, linear gray), with a warning when that converts its colours, while
// the integer Netpbm files keep the samples as they are. Opened again, the float file is linear and
// saves to the same samples.
TEST(FlatExport, FloatNetpbmIsLinearAsOpenExrIs) {
  const auto linear = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
  const std::string pnm_note = "can't embed the document's colour profile";
  const struct Case {
    const char* name;
    ColorMode mode;
    color::SampleType depth;
    bool linear_profile;
    std::vector<float> pixel;   // colour then alpha
    std::vector<float> written; // the file's samples
    std::string warning;        // the colour step's, or none
  } cases[] = {
      {"float RGB", ColorMode::Rgb, color::SampleType::F32, false, {0.5f, 0.25f, 1.0f, 1.0f},
       {linear(0.5f), linear(0.25f), 1.0f}, "colours converted to Linear sRGB; Pnm " + pnm_note},
      {"float RGB in Linear sRGB", ColorMode::Rgb, color::SampleType::F32, true, {0.5f, 2.0f, 0.0f, 1.0f},
       {0.5f, 2.0f, 0.0f}, ""},
      {"float grey", ColorMode::Grayscale, color::SampleType::F32, false, {0.5f, 1.0f}, {linear(0.5f)},
       "colours converted to linear gray; Pnm " + pnm_note},
      {"8-bit RGB", ColorMode::Rgb, color::SampleType::U8, false, {128 / 255.0f, 64 / 255.0f, 1.0f, 1.0f},
       {128 / 255.0f, 64 / 255.0f, 1.0f}, ""},
      {"16-bit grey", ColorMode::Grayscale, color::SampleType::U16, false, {0.5f, 1.0f}, {32768 / 65535.0f}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doc::Document d = test::one_layer(c.mode, c.depth, 3, 2, c.pixel);
    if (c.linear_profile) d.icc_profile = cms::Builtin(cms::Builtin::LinearSrgb).profile()->to_bytes();
    auto pnm = flat::export_flat_with(d, Format::Pnm, {}, {});
    ASSERT_TRUE(pnm) << pnm.error().message();
    const std::vector<std::string> colour_steps = [&] {
      std::vector<std::string> found;
      for (const std::string& w : pnm->warnings)
        if (w.starts_with("colours converted")) found.push_back(w);
      return found;
    }();
    EXPECT_EQ(colour_steps, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    const codecs::Image file = test::decode(pnm->bytes);
    const bool floats = c.depth == color::SampleType::F32;
    EXPECT_EQ(file.sample, floats ? SampleType::F32 : c.depth == color::SampleType::U16 ? SampleType::U16 : SampleType::U8);
    const std::vector<float> samples = file.to_normalized();
    ASSERT_EQ(samples.size(), 6 * c.written.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
      EXPECT_NEAR(samples[i], c.written[i % c.written.size()], 2e-4f) << "sample " << i;
    if (!floats) continue;
    // The samples OpenEXR writes for the same document, to the bit.
    auto exr = flat::export_flat_with(d, Format::OpenExr, {}, {});
    ASSERT_TRUE(exr) << exr.error().message();
    const codecs::Image exr_file = test::decode(exr->bytes);
    EXPECT_EQ(exr_file.layout, file.layout);
    EXPECT_TRUE(exr_file.to_normalized() == samples);
    // Opened, the file is in its linear space, and saved again it keeps its samples and says nothing
    // is converted.
    auto opened = flat::import_flat("back.pfm", pnm->bytes);
    ASSERT_TRUE(opened) << opened.error().message();
    const doc::Document& back = opened->document;
    ASSERT_TRUE(back.icc_profile);
    auto profile = cms::Profile::parse(*back.icc_profile);
    ASSERT_TRUE(profile);
    EXPECT_TRUE(cms::Profile::same_colors(*profile, c.mode == ColorMode::Rgb ? *cms::Builtin(cms::Builtin::LinearSrgb).profile()
                                                                             : *cms::builtin::linear_gray()));
    auto again = flat::export_flat_with(back, Format::Pnm, {}, {});
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_FALSE(any_contains(again->warnings, "colours converted"));
    EXPECT_TRUE(test::decode(again->bytes).to_normalized() == samples);
  }
  // Integer Netpbm files are opened as they were before: sRGB, without a profile.
  auto ppm = flat::export_flat_with(test::one_layer(ColorMode::Rgb, color::SampleType::U8, 3, 2, {0.5f, 0.5f, 0.5f, 1}),
                                    Format::Pnm, {}, {});
  ASSERT_TRUE(ppm);
  auto opened = flat::import_flat("back.ppm", ppm->bytes);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->document.icc_profile);
}

// A document in linear light (32 bits, tagged Linear sRGB or linear grey) that entered 32 bits
// untagged, saved into a file of 8 or 16 bits a sample, is encoded through the sRGB curve, grey too,
// and untagged, which is what every reader (ours too) takes such a file in; a float file keeps the light as it is
// (TIFF tagged with its profile, OpenEXR, Radiance and float Netpbm in their own linear convention,
// with no word of a dropped profile). Light above 1 is clipped in the integer files, and said so.
TEST(FlatExport, LinearLightIsEncodedForIntegerFiles) {
  const auto srgb_in = [](double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); };
  const double a = 0.5, b = 0.25;
  struct Case {
    Format format;
    ColorMode mode;
    bool encoded;  // 8 or 16 bits a sample
    bool tagged;   // the file carries a profile: the document's linear one
    double tolerance;
  };
  const Case cases[] = {
      {Format::Png, ColorMode::Rgb, true, false, 1 / 65535.0},  {Format::Png, ColorMode::Grayscale, true, false, 1 / 65535.0},
      {Format::Jpeg, ColorMode::Grayscale, true, false, 2 / 255.0}, {Format::Tga, ColorMode::Grayscale, true, false, 1 / 255.0},
      {Format::Jpeg, ColorMode::Rgb, true, false, 3 / 255.0},  {Format::WebP, ColorMode::Rgb, true, false, 1 / 255.0},
      {Format::Gif, ColorMode::Rgb, true, false, 1 / 255.0},   {Format::Bmp, ColorMode::Rgb, true, false, 1 / 255.0},
      {Format::Dpx, ColorMode::Rgb, true, false, 1 / 65535.0}, {Format::Tiff, ColorMode::Rgb, false, true, 0},
      {Format::Tiff, ColorMode::Grayscale, false, true, 0},    {Format::OpenExr, ColorMode::Rgb, false, false, 0},
      {Format::OpenExr, ColorMode::Grayscale, false, false, 0}, {Format::Pnm, ColorMode::Rgb, false, false, 0},
      {Format::Hdr, ColorMode::Rgb, false, false, 1 / 64.0},
  };
  for (const Case& c : cases) {
    const bool grey = c.mode == ColorMode::Grayscale;
    SCOPED_TRACE(fmt::format("{} {}", codecs::name(c.format), grey ? "grey" : "rgb"));
    const double la = srgb_in(a), lb = srgb_in(b);
    doc::Document d = grey ? test::one_layer(c.mode, color::SampleType::F32, 8, 8, {float(la), 1})
                           : test::one_layer(c.mode, color::SampleType::F32, 8, 8, {float(la), float(lb), 2.0f, 1});
    d.icc_profile = (grey ? cms::builtin::linear_gray() : cms::Builtin(cms::Builtin::LinearSrgb).profile())->to_bytes();
    auto r = flat::export_flat_with(d, c.format, {}, {});
    ASSERT_TRUE(r) << r.error().message();
    for (const std::string& w : r->warnings) {
      EXPECT_EQ(w.find("ICC"), std::string::npos) << w;
      EXPECT_EQ(w.find("colours converted"), std::string::npos) << w;
      EXPECT_EQ(w.find("DPI"), std::string::npos) << w;
    }
    EXPECT_EQ(any_contains(r->warnings, "HDR values outside 0..1 will be clipped"), c.encoded && !grey);
    const codecs::Image file = test::decode(r->bytes);
    EXPECT_EQ(file.icc_profile.has_value(), c.tagged);
    const std::vector<float> got = file.to_normalized();
    const std::size_t stride = codecs::channels(file.layout);
    const std::vector<double> want = c.encoded ? (grey ? std::vector<double>{a} : std::vector<double>{a, b, 1.0})
                                               : (grey ? std::vector<double>{la} : std::vector<double>{la, lb, 2.0});
    for (std::size_t k = 0; k < std::min(want.size(), stride); ++k) EXPECT_NEAR(got[k], want[k], c.tolerance + 1e-7) << k;
  }
  // CMYK and Lab keep their own values at 32 bits: a TIFF holds them as they are (Lab in 16 bits).
  for (const auto& [mode, values] : {std::pair{ColorMode::Cmyk, std::vector<float>{0.2f, 0.4f, 0.6f, 0.1f, 1}},
                                     std::pair{ColorMode::Lab, std::vector<float>{0.5f, 0.25f, 0.75f, 1}}}) {
    SCOPED_TRACE(mode == ColorMode::Cmyk ? "cmyk" : "lab");
    auto r = flat::export_flat_with(test::one_layer(mode, color::SampleType::F32, 4, 4, values), Format::Tiff, {}, {});
    ASSERT_TRUE(r) << r.error().message();
    const std::vector<float> got = test::decode(r->bytes).to_normalized();
    for (std::size_t k = 0; k + 1 < values.size(); ++k) EXPECT_NEAR(got[k], values[k], 1 / 65535.0) << k;
  }
}

// A document that entered 32 bits from a profile of its own leaves for a file of 8 or 16 bits as it
// would leave 32 bits: back through that profile, and tagged with it, on the whole road and the
// banded one alike; a format that embeds no profile then converts those colours to sRGB, saying
// so. One that entered from sRGB or sGray takes the curve and keeps its tag.
TEST(FlatExport, LinearLightLeavesThroughTheProfileItEnteredWith) {
  const auto bytes = [](const cms::ProfilePtr& p) { return *p->to_bytes(); };
  struct Case {
    Format format;
    ColorMode mode;
    cms::Builtin::Id entered;
    bool tagged;       // with the entered profile, else written in sRGB
    double tolerance;  // from the samples the document entered with
  };
  const Case cases[] = {
      {Format::Png, ColorMode::Rgb, cms::Builtin::AdobeRgbCompat, true, 1 / 65535.0},
      {Format::Jpeg, ColorMode::Rgb, cms::Builtin::AdobeRgbCompat, true, 3 / 255.0},
      {Format::Png, ColorMode::Rgb, cms::Builtin::ProPhotoCompat, true, 1 / 65535.0},
      {Format::Png, ColorMode::Rgb, cms::Builtin::Srgb, true, 1 / 65535.0},
      {Format::Png, ColorMode::Grayscale, cms::Builtin::DotGain20, true, 1 / 65535.0},
      {Format::Jpeg, ColorMode::Grayscale, cms::Builtin::DotGain20, true, 2 / 255.0},
      {Format::Png, ColorMode::Grayscale, cms::Builtin::SGray, true, 1 / 65535.0},
      {Format::Bmp, ColorMode::Rgb, cms::Builtin::AdobeRgbCompat, false, 0},
  };
  for (const Case& c : cases) {
    const bool grey = c.mode == ColorMode::Grayscale;
    const std::vector<std::uint8_t> entered = bytes(cms::Builtin(c.entered).profile());
    const color::light::Curve curve = grey ? color::light::Curve::Gray : color::light::Curve::Srgb;
    SCOPED_TRACE(fmt::format("{} {}", codecs::name(c.format), cms::Builtin(c.entered).id_text()));
    // The samples of an 8-bit document, carried into linear light as the depth change does.
    const std::vector<float> samples = grey ? std::vector<float>{0.4f} : std::vector<float>{0.2f, 0.7f, 0.45f};
    float in[16] = {}, linear[16] = {};
    std::copy(samples.begin(), samples.end(), in);
    if (const auto into = color::light::profile_light(curve, entered, true); into && *into) {
      (**into)->pipeline.eval(in, linear);
    } else {
      for (std::size_t k = 0; k < samples.size(); ++k) linear[k] = color::light::decode(curve, in[k]);
    }
    std::vector<float> px(linear, linear + samples.size());
    px.push_back(1.0f);
    doc::Document d = test::one_layer(c.mode, color::SampleType::F32, 8, 8, px);
    d.icc_profile = color::light::linear_profile(curve)->to_bytes();
    d.profile_before_linear = std::make_shared<const std::vector<std::uint8_t>>(entered);
    auto whole = flat::export_flat_with(d, c.format, {}, {});
    ASSERT_TRUE(whole) << whole.error().message();
    codecs::VectorSink sink;
    auto banded = flat::export_flat_into(d, c.format, {}, {}, sink);
    ASSERT_TRUE(banded) << banded.error().message();
    EXPECT_EQ(any_contains(whole->warnings, "colours converted to sRGB"), !c.tagged);
    for (const auto& [road, file_bytes] : {std::pair{"whole", whole->bytes}, std::pair{"banded", sink.bytes()}}) {
      SCOPED_TRACE(road);
      const codecs::Image file = test::decode(file_bytes);
      ASSERT_EQ(file.icc_profile.has_value(), c.tagged);
      if (c.tagged) {
        EXPECT_EQ(*file.icc_profile, entered);
      }
      const std::vector<float> got = file.to_normalized();
      if (!c.tagged) {
        // The colours the 8-bit document would have been written in.
        std::vector<float> px8 = samples;
        px8.push_back(1.0f);
        doc::Document d8 = test::one_layer(c.mode, color::SampleType::U8, 8, 8, px8);
        d8.icc_profile = d.profile_before_linear;
        auto eight = flat::export_flat_with(d8, c.format, {}, {});
        ASSERT_TRUE(eight) << eight.error().message();
        const std::vector<float> want = test::decode(eight->bytes).to_normalized();
        for (std::size_t k = 0; k < samples.size(); ++k) EXPECT_NEAR(got[k], want[k], 1 / 255.0 + 1e-6) << k;
        continue;
      }
      for (std::size_t k = 0; k < samples.size(); ++k) EXPECT_NEAR(got[k], samples[k], c.tolerance + 2e-5) << k;
    }
  }
}

// A PNG holds the layout of the document's picture whatever its colours: an RGB document is colour
// type 2 (6 with transparency), a grey one 0 (4), at 8 bits for 8-bit documents and 16 for deeper
// ones; a page of black text, a document of one colour and alpha that is opaque or fully clear in
// places all keep it. The whole file and the one written band by band (a large page takes the
// writer's bands) are the same bytes, and read back as the picture.
TEST(FlatExport, PngKeepsTheLayoutOfTheDocumentsPicture) {
  struct Case {
    const char* name;
    ColorMode mode;
    color::SampleType depth;
    std::uint32_t w, h;
    bool text, clear_corner;
    std::uint8_t colour, bits;
  };
  using D = color::SampleType;
  const Case cases[] = {
      {"RGB, one colour", ColorMode::Rgb, D::U8, 40, 30, false, false, 2, 8},
      {"RGB, black text on white", ColorMode::Rgb, D::U8, 40, 30, true, false, 2, 8},
      {"RGB, text on a clear corner", ColorMode::Rgb, D::U8, 40, 30, true, true, 6, 8},
      {"RGB 16-bit, text", ColorMode::Rgb, D::U16, 40, 30, true, false, 2, 16},
      {"RGB 32-bit, text on a clear corner", ColorMode::Rgb, D::F32, 40, 30, true, true, 6, 16},
      {"grey, one colour", ColorMode::Grayscale, D::U8, 40, 30, false, false, 0, 8},
      {"grey, text", ColorMode::Grayscale, D::U8, 40, 30, true, false, 0, 8},
      {"grey, text on a clear corner", ColorMode::Grayscale, D::U8, 40, 30, true, true, 4, 8},
      {"grey 16-bit, text on a clear corner", ColorMode::Grayscale, D::U16, 40, 30, true, true, 4, 16},
      {"a large RGB page of text", ColorMode::Rgb, D::U8, 1500, 1000, true, false, 2, 8},
      {"a large grey page of text on a clear corner", ColorMode::Grayscale, D::U8, 1500, 1500, true, true, 4, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doc::Document d = test::one_layer(c.mode, c.depth, c.w, c.h, {1, 1, 1, 1});
    raster::Surface& px = test::pixels_of(d);
    if (c.text) {
      // Strokes of black a few pixels wide, as letters leave them.
      for (std::uint32_t y = 2; y + 6 < c.h; y += 9)
        for (std::uint32_t x = 2; x + 3 < c.w; x += 7)
          px.fill_rect(geom::Rect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                  static_cast<std::int32_t>(x + 2 + y % 2), static_cast<std::int32_t>(y + 6)},
                       c.mode == ColorMode::Grayscale ? std::vector<float>{0, 1} : std::vector<float>{0, 0, 0, 1});
    }
    if (c.clear_corner) px.fill_rect(geom::Rect{0, 0, 8, 5}, std::vector<float>{0, 0, 0, 0});
    auto whole = flat::export_flat_with(d, Format::Png, {}, {});
    ASSERT_TRUE(whole) << whole.error().message();
    const Bytes& file = whole->bytes;
    ASSERT_GT(file.size(), 33u);
    EXPECT_EQ(file[25], c.colour);
    EXPECT_EQ(file[24], c.bits);
    EXPECT_FALSE(*codecs::png::palette(file));
    const codecs::Image back = test::decode(file);
    EXPECT_EQ(back.width, c.w);
    const codecs::Image rgba = back.convert(ChannelLayout::Rgba, SampleType::U8);
    EXPECT_EQ(rgba.pixels[0 * 4 + 3], c.clear_corner ? 0 : 255);
    if (c.text) {
      EXPECT_EQ(rgba.pixels[(11 * c.w + 2) * 4], 0);
      EXPECT_EQ(rgba.pixels[(11 * c.w + 2) * 4 + 3], 255);
      EXPECT_EQ(rgba.pixels[(11 * c.w + 6) * 4], 255);
    }
    codecs::VectorSink sink;
    auto banded = flat::export_flat_into(d, Format::Png, {}, {}, sink);
    ASSERT_TRUE(banded) << banded.error().message();
    EXPECT_TRUE(sink.bytes() == file);
  }
}

// A file keeps an alpha channel only for transparency it can hold: an alpha below full by at least
// half a step of the file's depth. A 32-bit document's alpha a hair short of one (what rounding
// leaves) is full in a 16-bit PNG and an 8-bit JPEG, and kept by a float TIFF; a level short of
// full is kept by every file that holds it; the band road and the whole road and a copied layer and
// a composite agree.
TEST(FlatExport, AlphaCountsFromHalfAStepOfTheFilesDepth) {
  using D = color::SampleType;
  struct Case {
    const char* name;
    D depth;
    float alpha;  // of one pixel; the rest are opaque
    Format format;
    bool kept;
  };
  const float hair = 1.0f - 0x1p-23f, two_levels = 1.0f - 2.0f / 65535.0f;
  const Case cases[] = {
      {"32-bit, a hair short, PNG", D::F32, hair, Format::Png, false},
      {"32-bit, a hair short, TIFF", D::F32, hair, Format::Tiff, true},
      {"32-bit, a hair short, JPEG", D::F32, hair, Format::Jpeg, false},
      {"32-bit, two 16-bit levels short, PNG", D::F32, two_levels, Format::Png, true},
      {"32-bit, two 16-bit levels short, JPEG", D::F32, two_levels, Format::Jpeg, false},
      {"32-bit, two 16-bit levels short, WebP", D::F32, two_levels, Format::WebP, false},
      {"16-bit, two levels short, PNG", D::U16, two_levels, Format::Png, true},
      {"16-bit, two levels short, WebP", D::U16, two_levels, Format::WebP, false},
      {"16-bit, half an 8-bit level short, WebP", D::U16, 1.0f - 0.6f / 255.0f, Format::WebP, true},
      {"8-bit, a level short, PNG", D::U8, 254.0f / 255.0f, Format::Png, true},
  };
  for (const Case& c : cases) {
    for (const int layers : {1, 2}) {
      SCOPED_TRACE(fmt::format("{}, {} layer(s)", c.name, layers));
      doc::Document d = test::one_layer(ColorMode::Rgb, c.depth, 24, 20, {0.3f, 0.6f, 0.2f, 1.0f});
      test::pixels_of(d).write_pixel(5, 7, std::vector<float>{0.3f, 0.6f, 0.2f, c.alpha});
      // Over a clear layer: the composite, with the same alpha.
      if (layers == 2) {
        d.layers.insert(d.layers.begin(), d.layers[0]);
        test::pixels_of(d, 0).fill_rect(geom::Rect{0, 0, 24, 20}, std::vector<float>{0, 0, 0, 0});
      }
      auto whole = flat::export_flat_with(d, c.format, {}, {});
      ASSERT_TRUE(whole) << whole.error().message();
      EXPECT_EQ(codecs::has_alpha(test::decode(whole->bytes).layout), c.kept && c.format != Format::Jpeg);
      // The JPEG mattes transparency it has to drop, and only that.
      EXPECT_EQ(any_contains(whole->warnings, "composited over white"), c.kept && c.format == Format::Jpeg);
      codecs::VectorSink sink;
      auto banded = flat::export_flat_into(d, c.format, {}, {}, sink);
      ASSERT_TRUE(banded) << banded.error().message();
      EXPECT_EQ(codecs::has_alpha(test::decode(sink.bytes()).layout), c.kept && c.format != Format::Jpeg);
    }
  }
}

// A format that holds no resolution warns of dropping one only where the document has one it was
// given: read from its file or set by the user, not the default of a document that never had one.
// Files that hold a resolution record the default as before.
TEST(FlatExport, OnlyAGivenResolutionIsWarnedAbout) {
  const std::string dropped = "resolution (DPI) not supported; it will be dropped";
  const auto opened = [](const Bytes& file, std::string_view name) {
    auto r = import_with_svg_group_depth_and_interrupt(name, file, SVG_GROUP_DEPTH, {});
    EXPECT_TRUE(r) << r.error().message();
    return std::move(r->document);
  };
  const doc::Document plain = test::one_layer(ColorMode::Rgb, color::SampleType::U8, 4, 4, {0.5f, 0.5f, 0.5f, 1});
  auto png = flat::export_flat_with(plain, Format::Png, {}, {});
  ASSERT_TRUE(png);
  EXPECT_EQ(test::decode(png->bytes).metadata.resolution, (std::pair{72.0f, 72.0f}));
  // Opened from a PNG that states 72 ppi, the document was given its resolution; a PNG without a
  // pHYs chunk gives none.
  const doc::Document stated = opened(png->bytes, "stated.png");
  EXPECT_TRUE(stated.resolution_given);
  codecs::Image bare_image = test::decode(png->bytes);
  bare_image.metadata.resolution.reset();
  const doc::Document unstated = opened(*codecs::encode(bare_image, Format::Png, {}), "bare.png");
  EXPECT_FALSE(unstated.resolution_given);
  doc::Document set = plain;
  set.resolution_dpi = 300;
  set.resolution_given = true;
  struct Case {
    const char* name;
    const doc::Document* document;
    bool warned;
  };
  const Case cases[] = {{"never given", &plain, false}, {"from a file without one", &unstated, false},
                        {"from a file", &stated, true},  {"set", &set, true}};
  for (const Case& c : cases) {
    for (Format f : {Format::OpenExr, Format::Hdr, Format::WebP, Format::Avif, Format::Gif}) {
      SCOPED_TRACE(fmt::format("{} to {}", c.name, codecs::name(f)));
      auto r = flat::export_flat_with(*c.document, f, {}, {});
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(std::ranges::count(r->warnings, dropped), c.warned ? 1 : 0);
      codecs::VectorSink sink;
      auto banded = flat::export_flat_into(*c.document, f, {}, {}, sink);
      ASSERT_TRUE(banded);
      EXPECT_EQ(*banded, r->warnings);
    }
    // A BMP holds the resolution, in pixels per metre: none is dropped.
    auto bmp = flat::export_flat_with(*c.document, Format::Bmp, {}, {});
    ASSERT_TRUE(bmp) << bmp.error().message();
    EXPECT_EQ(std::ranges::count(bmp->warnings, dropped), 0);
    EXPECT_EQ(test::decode(bmp->bytes).metadata.resolution,
              (std::pair{c.document->resolution_dpi, c.document->resolution_dpi}));
  }
  // A bundle records a resolution for every document: the default reads back as never given.
  for (const doc::Document* d : {&plain, static_cast<const doc::Document*>(&set)}) {
    auto bundle = export_with(*d, "doc.ostrel", {}, {});
    ASSERT_TRUE(bundle) << bundle.error().message();
    EXPECT_EQ(opened(bundle->bytes, "doc.ostrel").resolution_given, d->resolution_given);
  }
}

}  // namespace
}  // namespace ostrel::io

namespace ostrel::io {
namespace {

// ImageMagick's reading of a file as 8-bit RGBA, or none (and the test failed) when it is not installed.
std::optional<Bytes> magick_rgba(const Bytes& file, const std::string& ext, std::size_t pixels) {
  if (!base::testing::need_peer("convert-im6.q16")) return std::nullopt;
  const ostrel::test_support::TempFolder folder("ostrel-io-peer");
  const auto path = folder.path() / ("image." + ext);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  const std::string cmd = "MAGICK_THREAD_LIMIT=1 convert-im6.q16 '" + path.string() + "' -depth 8 rgba:- 2>/dev/null";
  std::FILE* p = popen(cmd.c_str(), "r");
  Bytes out(pixels * 4 + 1);
  const std::size_t n = std::fread(out.data(), 1, out.size(), p);
  pclose(p);
  std::filesystem::remove(path);
  out.resize(n);
  return out;
}

// What ImageMagick reads from the files of the routes that build their pixels here rather than in
// the hub: the palette PNG, the Targa whose alpha is a channel, the matte and the CMYK conversion.
TEST(FlatExport, ImageMagickReadsWhatWasMeant) {
  const doc::Document indexed = indexed_doc({{0, 0, 0}, {255, 0, 0}, {0, 0, 250}}, 0,
                                            {{1, 0.1f, 0, 0.2f}, {1, 0.1f, 0, 1}, {0, 0, 1, 1}});
  auto png = flat::export_flat_with(indexed, Format::Png, {}, {});
  ASSERT_TRUE(png);
  auto seen = magick_rgba(png->bytes, "png", 3);
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (Bytes{0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 250, 255}));

  doc::Document tga = test::one_layer(ColorMode::Rgb, color::SampleType::U8, 2, 1, {0.2f, 0.4f, 0.6f, 1});
  doc::AlphaChannel alpha;
  alpha.name = "Alpha 1";
  alpha.surface.write_pixel(1, 0, std::vector<float>{1.0f});
  tga.channels.push_back(std::move(alpha));
  auto file = export_with(tga, "a.tga", {}, {});
  ASSERT_TRUE(file);
  EXPECT_EQ(*magick_rgba(file->bytes, "tga", 2), (Bytes{51, 102, 153, 0, 51, 102, 153, 255}));

  const doc::Document clear = test::one_layer(ColorMode::Rgb, color::SampleType::U8, 2, 1, {0, 0, 0, 0});
  file = export_with(clear, "a.bmp", {}, {});
  ASSERT_TRUE(file);
  EXPECT_EQ(*magick_rgba(file->bytes, "bmp", 2), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
  file = export_with(clear, "a.jpg", {}, {});
  ASSERT_TRUE(file);
  EXPECT_EQ(*magick_rgba(file->bytes, "jpg", 2), (Bytes{255, 255, 255, 255, 255, 255, 255, 255}));
}

}  // namespace
}  // namespace ostrel::io

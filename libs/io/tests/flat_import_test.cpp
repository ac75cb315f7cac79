// Flat files as documents: every sample file of the hub's formats opens as the document its
// decoded image describes, and the file-specific steps (palettes, resolution, Targa alpha, GIF
// frames, half floats) come out as users expect.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "helpers.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/png.hpp"
#include "ostrel/codecs/source_settings.hpp"
#include "ostrel/io/flat.hpp"

namespace ostrel::io {
namespace {

using codecs::ChannelLayout;
using codecs::SampleType;
using test::Bytes;

bool is_background(const doc::Layer& l) { return l.locks.transparency && l.locks.position && !l.clipped; }

// The layer's pixels over the canvas as stored.
Bytes canvas_bytes(const doc::Document& d) {
  return d.layers.front().content.raster()->to_interleaved(geom::Rect::from_size(d.size.width, d.size.height));
}

codecs::Image as_surface_layout(const codecs::Image& image) {
  return image.convert(codecs::with_alpha(image.layout),
                       image.sample == SampleType::F16 ? SampleType::F32 : image.sample);
}

// Netpbm files go into their tiles a row of tiles at a time: a damaged one, cut short anywhere,
// fails with the whole decode's words, and a tall one comes out as it was decoded.
TEST(FlatImport, NetpbmByBandsFailsAndOpensAsTheWholeDecode) {
  std::vector<Bytes> files;
  const auto dir = test::testdata("pnm");
  if (std::filesystem::exists(dir))
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().starts_with("bad_")) files.push_back(test::read_bytes(e.path()));
  codecs::Image tall;
  tall.width = 301;
  tall.height = 700;
  tall.layout = ChannelLayout::Rgb;
  tall.sample = SampleType::U16;
  tall.pixels.resize(std::size_t{301} * 700 * 6);
  for (std::size_t i = 0; i < tall.pixels.size(); ++i) tall.pixels[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
  auto ppm = codecs::encode(tall, codecs::Format::Pnm, codecs::EncodeOptions{});
  ASSERT_TRUE(ppm);
  for (std::size_t cut : {std::size_t{20}, ppm->size() / 3, ppm->size() - 1})
    files.emplace_back(ppm->begin(), ppm->begin() + static_cast<std::ptrdiff_t>(cut));
  files.push_back(*ppm);
  for (const Bytes& bytes : files) {
    SCOPED_TRACE(bytes.size());
    const auto format = codecs::format::detect(bytes);
    auto image = format ? codecs::decode_as_with(*format, bytes, {}) : std::unexpected(codecs::CodecError::unrecognized());
    auto result = import_with_svg_group_depth_and_interrupt("f.ppm", bytes, SVG_GROUP_DEPTH, {});
    ASSERT_EQ(image.has_value(), result.has_value());
    if (!image) {
      EXPECT_EQ(result.error().message(), "codec: " + image.error().message());
      continue;
    }
    EXPECT_EQ(canvas_bytes(result->document), as_surface_layout(*image).pixels);
    EXPECT_EQ(result->warnings.size(), image->warnings.size());
  }
}

TEST(FlatImport, EverySampleFileOpensAsItsImage) {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"png", "jpeg", "gif", "bmp", "tga", "ico", "qoi", "hdr", "tiff", "webp", "pnm", "pcx",
                             "xpm", "dds", "exr", "fits", "dpx", "cineon", "heif", "avif"}) {
    const auto dir = test::testdata(folder);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      // Damaged files exercise the hub's readers, whose own tests hold them to a budget; TIFFs with
      // Photoshop layers open with their layers (the PSD import tests).
      if (e.is_regular_file() && e.path().extension() != ".md" && !e.path().filename().string().starts_with("bad_") &&
          e.path().parent_path().filename() != "layered")
        files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::size_t opened = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const Bytes bytes = test::read_bytes(path);
    const auto format = codecs::format::detect(bytes);
    auto image = format ? codecs::decode_as_with(*format, bytes, {}) : std::unexpected(codecs::CodecError::unrecognized());
    auto result = import_with_svg_group_depth_and_interrupt(path.filename().string(), bytes, SVG_GROUP_DEPTH, {});
    if (!image) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), "codec: " + image.error().message());
      continue;
    }
    ASSERT_TRUE(result) << result.error().message();
    ++opened;
    const doc::Document& d = result->document;
    EXPECT_EQ(d.name, path.filename().string());
    EXPECT_EQ(d.size.width, image->width);
    EXPECT_EQ(d.size.height, image->height);
    ASSERT_EQ(d.layers.size(), 1u);
    const bool tga_alpha = format == codecs::Format::Tga && image->layout == ChannelLayout::Rgba;
    const Bytes want = as_surface_layout(*image).pixels;
    const Bytes got = canvas_bytes(d);
    if (tga_alpha) {
      // The alpha is the channel; the layer is opaque.
      ASSERT_EQ(d.channels.size(), 1u);
      const Bytes alpha =
          d.channels[0].surface.to_interleaved(geom::Rect::from_size(d.size.width, d.size.height));
      for (std::size_t p = 0; p < alpha.size(); ++p) {
        ASSERT_EQ(alpha[p], want[p * 4 + 3]);
        ASSERT_EQ(got[p * 4 + 3], 255);
      }
      EXPECT_TRUE(is_background(d.layers[0]));
    } else {
      EXPECT_EQ(got, want);
      EXPECT_EQ(d.layers[0].name, codecs::has_alpha(image->layout) ? "Layer 0" : "Background");
      EXPECT_EQ(is_background(d.layers[0]), !codecs::has_alpha(image->layout));
    }
    if (image->metadata.resolution) {
      // bmpsuite's bad densities (762,000 and 0.0762 ppi) are kept at the nearer edge of what a
      // document holds.
      EXPECT_EQ(d.resolution_dpi,
                std::clamp(image->metadata.resolution->first, doc::MIN_RESOLUTION, doc::MAX_RESOLUTION));
    }
    // Linear-light files without a profile of their own are tagged with the built-in linear one.
    const bool radiance = format == codecs::Format::OpenExr || format == codecs::Format::Hdr ||
                          (format == codecs::Format::Pnm && image->sample == codecs::SampleType::F32);
    const bool linear = radiance && !image->icc_profile && d.mode != color::ColorMode::Cmyk;
    EXPECT_EQ(d.icc_profile != nullptr, image->icc_profile.has_value() || linear);
    if (linear && d.icc_profile) {
      const auto& builtin = d.mode == color::ColorMode::Grayscale ? cms::builtin::linear_gray()
                                                                  : cms::Builtin(cms::Builtin::LinearSrgb).profile();
      EXPECT_EQ(*d.icc_profile, *builtin->to_bytes());
    }
    EXPECT_EQ(d.metadata.xmp, image->metadata.xmp);
  }
  EXPECT_GT(opened, 300u);
}

TEST(FlatImport, PalettesMakeIndexedDocuments) {
  struct Case {
    const char* file;
    color::ColorMode mode;
    std::optional<std::uint8_t> transparent;
  };
  const Case cases[] = {
      {"png/pngsuite/basn3p08.png", color::ColorMode::Indexed, std::nullopt},
      {"png/pngsuite/tbbn3p08.png", color::ColorMode::Indexed, 0},
      {"png/pngsuite/tm3n3p02.png", color::ColorMode::Rgb, std::nullopt},  // several alpha levels
      {"png/pngsuite/basn2c08.png", color::ColorMode::Rgb, std::nullopt},
  };
  for (const Case& c : cases) {
    const Bytes bytes = test::read_bytes(test::testdata(c.file));
    auto r = flat::import_flat(c.file, bytes);
    ASSERT_TRUE(r) << c.file;
    EXPECT_EQ(r->document.mode, c.mode) << c.file;
    if (c.mode != color::ColorMode::Indexed) continue;
    ASSERT_TRUE(r->document.color_table);
    const auto palette = *codecs::png::palette(bytes);
    EXPECT_EQ(r->document.color_table->colors, palette->colours);
    EXPECT_EQ(r->document.color_table->transparent.has_value(), c.transparent.has_value()) << c.file;
  }
}

TEST(FlatImport, ResolutionAndMetadataCarriedOver) {
  auto image = *codecs::Image::from_raw(3, 2, ChannelLayout::Rgb, SampleType::U8, Bytes(18, 90));
  image.metadata.resolution = std::pair{300.0f, 150.0f};
  image.metadata.text = {{"Title", "Harbour"}};
  const Bytes png = *codecs::encode(image, codecs::Format::Png, {});
  auto r = flat::import_flat("dir/harbour.png", png);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->document.name, "dir/harbour.png");
  EXPECT_FLOAT_EQ(r->document.resolution_dpi, 300.0f);
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0],
            "the vertical resolution (150.00 ppi) differs from the horizontal (300.00 ppi); the document keeps 300.00 "
            "ppi for both");
  EXPECT_EQ(r->document.metadata.text, image.metadata.text);
  EXPECT_EQ(r->document.file_encoding, doc::FileEncoding{});
}

TEST(FlatImport, SourceEncodingSettingsAreRemembered) {
  struct Case {
    const char* file;
    doc::FileEncoding want;
  };
  const Bytes jpeg = test::read_bytes(test::testdata("jpeg/gray.jpg"));
  const auto quality = codecs::source_settings::jpeg_quality(jpeg);
  ASSERT_TRUE(quality);
  const Bytes webp = test::read_bytes(test::testdata("webp/lossy_test.webp"));
  const auto lossy = codecs::source_settings::find_image_chunk(std::span(webp).subspan(12));
  ASSERT_TRUE(std::holds_alternative<codecs::source_settings::LossyWithQuality>(lossy));
  const std::uint8_t webp_quality = std::get<codecs::source_settings::LossyWithQuality>(lossy).quality;
  const Case cases[] = {
      {"jpeg/gray.jpg", {quality, std::nullopt, std::nullopt}},
      {"webp/lossless1.webp", {std::nullopt, true, std::nullopt}},
      {"webp/lossy_test.webp", {std::nullopt, false, webp_quality}},
      {"png/pngsuite/basn2c08.png", {}},
  };
  for (const Case& c : cases) {
    auto r = flat::import_flat(c.file, test::read_bytes(test::testdata(c.file)));
    ASSERT_TRUE(r) << c.file;
    EXPECT_EQ(r->document.file_encoding, c.want) << c.file;
  }
}

TEST(FlatImport, TargaAlphaBecomesAChannelAndBack) {
  const Bytes bytes = test::read_bytes(test::testdata("tga/200x32_rgba_tl_raw.tga"));
  const codecs::Image image = test::decode(bytes);
  auto r = flat::import_flat("a.tga", bytes);
  ASSERT_TRUE(r);
  doc::Document& d = r->document;
  ASSERT_EQ(d.channels.size(), 1u);
  EXPECT_EQ(d.channels[0].name, "Alpha 1");
  EXPECT_FLOAT_EQ(d.channels[0].opacity, 0.5f);
  EXPECT_TRUE(d.channels[0].file_alpha);
  EXPECT_EQ(d.layers[0].name, "Background");
  flat::tga_alpha_channel_to_transparency(d);
  EXPECT_TRUE(d.channels.empty());
  EXPECT_EQ(d.layers[0].name, "Layer 0");
  EXPECT_FALSE(is_background(d.layers[0]));
  EXPECT_EQ(canvas_bytes(d), image.pixels);
  // A document of another shape is left alone.
  doc::Document two = d;
  two.layers.push_back(two.layers[0]);
  flat::tga_alpha_channel_to_transparency(two);
  EXPECT_EQ(two.layers.size(), 2u);
}

TEST(FlatImport, GifFramesGoToTheSinkInOrder) {
  const Bytes bytes = test::read_bytes(test::testdata("gif/dispose_none.gif"));
  const auto frames = *codecs::decode_gif_frames(bytes, {});
  ASSERT_GE(frames.size(), 3u);
  std::vector<std::uint32_t> delays;
  auto n = flat::import_gif_frames("a.gif", bytes, [&](doc::Document d, std::uint32_t delay) -> std::expected<void, IoError> {
    EXPECT_EQ(d.size.width, frames[0].image.width);
    delays.push_back(delay);
    return {};
  });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(delays[i], frames[i].delay_ms);
  std::size_t calls = 0;
  n = flat::import_gif_frames("a.gif", bytes, [&](doc::Document, std::uint32_t) -> std::expected<void, IoError> {
    if (++calls == 2) return std::unexpected(IoError::unsupported("enough"));
    return {};
  });
  EXPECT_EQ(n.error().message(), "unsupported: enough");
  EXPECT_EQ(calls, 2u);
}

TEST(FlatImport, HalfFloatsAreStoredAsFloats) {
  const std::vector<std::uint16_t> halves = {codecs::f32_to_f16(0.25f), codecs::f32_to_f16(2.5f),
                                             codecs::f32_to_f16(-1.0f)};
  auto image = *codecs::Image::from_f16(1, 1, ChannelLayout::Rgb, halves);
  auto r = flat::image_to_document("hdr", image);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->warnings, std::vector<std::string>{"16-bit float samples are stored as 32-bit float"});
  EXPECT_EQ(r->document.depth, color::SampleType::F32);
  std::vector<float> px(4);
  r->document.layers[0].content.raster()->read_pixel(0, 0, px);
  EXPECT_EQ(px, (std::vector<float>{0.25f, 2.5f, -1.0f, 1.0f}));
}

TEST(FlatImport, ImageSurfaceOfEveryLayoutAndSampleType) {
  // Wider than a tile and not a multiple of one, so edge tiles are partly covered.
  const std::uint32_t w = 300, h = 3;
  for (int l = 0; l < 8; ++l) {
    for (int s = 0; s < 4; ++s) {
      const auto layout = static_cast<ChannelLayout>(l);
      const auto sample = static_cast<SampleType>(s);
      std::vector<float> values(std::size_t{w} * h * codecs::channels(layout));
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 97) / 96.0f;
      const auto image = *codecs::Image::from_normalized(w, h, layout, sample, values);
      const auto target = codecs::with_alpha(layout);
      auto surface = flat::image_surface(image, target, sample);
      ASSERT_TRUE(surface);
      const Bytes want = as_surface_layout(image).pixels;
      EXPECT_EQ(surface->to_interleaved(geom::Rect::from_size(w, h)), want)
          << base::enum_name(layout) << " " << base::enum_name(sample);
    }
  }
  // Another family goes through the hub's conversion.
  const auto gray = *codecs::Image::from_raw(2, 1, ChannelLayout::Gray, SampleType::U8, Bytes{10, 250});
  auto rgba = flat::image_surface(gray, ChannelLayout::Rgba, SampleType::U16);
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->to_interleaved(geom::Rect::from_size(2, 1)),
            gray.convert(ChannelLayout::Rgba, SampleType::U16).pixels);
  // A fully transparent image stores no tile.
  const auto clear = *codecs::Image::from_raw(600, 600, ChannelLayout::Rgba, SampleType::U8, Bytes(600 * 600 * 4, 0));
  EXPECT_TRUE(flat::image_surface(clear, ChannelLayout::Rgba, SampleType::U8)->tiles().empty());
}

// A picture of varied samples for the band roads; with `corner_only` its alpha is zero but in the
// top left corner, so that whole tiles of it hold nothing.
codecs::Image band_test_image(std::uint32_t w, std::uint32_t h, ChannelLayout layout, SampleType sample,
                              bool corner_only) {
  const std::size_t ch = codecs::channels(layout);
  std::vector<float> values(std::size_t{w} * h * ch);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t p = i / ch, x = p % w, y = p / w;
    const bool alpha = codecs::has_alpha(layout) && i % ch == ch - 1;
    values[i] = alpha && corner_only && (x >= 10 || y >= 10) ? 0.0f : static_cast<float>((i * 7) % 251) / 250.0f;
  }
  return *codecs::Image::from_normalized(w, h, layout, sample, values);
}

TEST(FlatImport, PngReadInBandsGivesTheLayerOfTheWholeDecode) {
  // Sizes around the tile edges and the band heights; a picture whose alpha is zero except in one
  // corner leaves tiles out. Every layout and depth the band road takes.
  struct Case {
    std::uint32_t w, h;
    ChannelLayout layout;
    SampleType sample;
    bool corner_only;
  };
  const Case cases[] = {
      {1, 1, ChannelLayout::Rgb, SampleType::U8, false},
      {600, 400, ChannelLayout::Rgb, SampleType::U8, false},
      {256, 256, ChannelLayout::Rgba, SampleType::U8, false},
      {257, 513, ChannelLayout::Gray, SampleType::U8, false},
      {300, 70, ChannelLayout::GrayA, SampleType::U16, false},
      {40, 700, ChannelLayout::Rgb, SampleType::U16, false},
      {520, 300, ChannelLayout::Rgba, SampleType::U16, true},
      {600, 600, ChannelLayout::GrayA, SampleType::U8, true},
      // More tiles than one worker's piece over several rows of tiles: the next rows are decoded
      // while the pool builds the tiles of the band before.
      {4400, 520, ChannelLayout::Rgb, SampleType::U8, false},
      {4200, 300, ChannelLayout::Gray, SampleType::U8, false},
      {2100, 600, ChannelLayout::Rgba, SampleType::U16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << base::enum_name(c.layout) << " "
                                    << base::enum_name(c.sample));
    const auto image = band_test_image(c.w, c.h, c.layout, c.sample, c.corner_only);
    const Bytes png = *codecs::encode(image, codecs::Format::Png, {});
    auto whole = codecs::decode_as_with(codecs::Format::Png, png, {});
    ASSERT_TRUE(whole);
    auto want = flat::image_to_document("a.png", *whole);
    // What the reader says it has finished with lies in the file and only grows.
    std::size_t done = 0;
    bool inside = true;
    auto got = flat::import_flat("a.png", png, [&](std::span<const std::uint8_t> finished) {
      inside = inside && finished.data() == png.data() && finished.size() >= done && finished.size() <= png.size();
      done = finished.size();
    });
    EXPECT_TRUE(inside);
    ASSERT_TRUE(want);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got->document.layers.front().content.raster() ==
                *want->document.layers.front().content.raster());
    EXPECT_EQ(got->document.layers.front().name, want->document.layers.front().name);
    EXPECT_EQ(got->document.mode, want->document.mode);
    EXPECT_EQ(got->document.depth, want->document.depth);
    EXPECT_EQ(got->warnings, want->warnings);
    // Cut short in its image data, it fails as the whole decode does.
    const Bytes cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() * 2 / 3));
    auto cut_whole = codecs::decode_as_with(codecs::Format::Png, cut, {});
    auto cut_got = flat::import_flat("a.png", cut);
    ASSERT_EQ(cut_got.has_value(), cut_whole.has_value());
    if (!cut_got) {
      EXPECT_EQ(cut_got.error().message(), "codec: " + cut_whole.error().message());
    }
  }
}

TEST(FlatImport, RowsStoredAsDecodedGiveTheLayerOfTheWholeDecode) {
  // Uncompressed TIFFs and 8-bit Netpbm files, whose tiles are built from the file's own rows:
  // sizes around the tile edges, and alpha zero but in one corner, which leaves tiles out.
  struct Case {
    codecs::Format format;
    std::uint32_t w, h;
    ChannelLayout layout;
    SampleType sample;
    bool corner_only;
  };
  const Case cases[] = {
      {codecs::Format::Tiff, 1, 1, ChannelLayout::Rgb, SampleType::U8, false},
      {codecs::Format::Tiff, 600, 400, ChannelLayout::Rgb, SampleType::U8, false},
      {codecs::Format::Tiff, 257, 513, ChannelLayout::Gray, SampleType::U8, false},
      {codecs::Format::Tiff, 520, 300, ChannelLayout::Rgba, SampleType::U8, true},
      {codecs::Format::Tiff, 300, 270, ChannelLayout::GrayA, SampleType::U16, false},
      {codecs::Format::Tiff, 4400, 520, ChannelLayout::Rgb, SampleType::U16, false},
      {codecs::Format::Pnm, 257, 300, ChannelLayout::Rgb, SampleType::U8, false},
      {codecs::Format::Pnm, 4200, 600, ChannelLayout::Gray, SampleType::U8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << base::enum_name(c.format) << " " << c.w << "x" << c.h << " "
                                    << base::enum_name(c.layout) << " " << base::enum_name(c.sample));
    const auto image = band_test_image(c.w, c.h, c.layout, c.sample, c.corner_only);
    const Bytes file = *codecs::encode(image, c.format, {});
    auto bands = codecs::open_bands(c.format, file, {});
    ASSERT_TRUE(bands);
    ASSERT_FALSE(bands->rows_in_place().empty());
    auto whole = codecs::decode_as_with(c.format, file, {});
    ASSERT_TRUE(whole);
    auto want = flat::image_to_document("a", *whole);
    auto got = flat::import_flat("a", file);
    ASSERT_TRUE(want);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got->document.layers.front().content.raster() ==
                *want->document.layers.front().content.raster());
    EXPECT_EQ(got->document.mode, want->document.mode);
    EXPECT_EQ(got->document.depth, want->document.depth);
    EXPECT_EQ(got->warnings, want->warnings);
  }
}

TEST(ImportFlat, TextHiddenBetweenImageDataChunksIsKept) {
  // The band reader does not walk a file that ends in image data for text; what lies between two
  // image-data chunks is found by its rows, and the file is then decoded whole, text and all.
  const auto image = *codecs::Image::from_normalized(40, 30, ChannelLayout::Rgb, SampleType::U8,
                                                     std::vector<float>(40 * 30 * 3, 0.25f));
  const Bytes png = test::with_hidden_text(*codecs::encode(image, codecs::Format::Png, {}));
  auto r = flat::import_flat("a.png", png);
  ASSERT_TRUE(r) << r.error().message();
  const auto& kept = r->document.metadata.text;
  EXPECT_NE(std::ranges::find(kept, std::pair<std::string, std::string>{"K", "hid"}), kept.end());
}

TEST(FlatImport, TiffPages) {
  const Bytes plain = test::read_bytes(test::testdata("tiff/seq-4c-8b-rgba.tiff"));
  auto image = codecs::decode_with(plain, {});
  auto r = flat::import_flat("a.tiff", plain);
  ASSERT_TRUE(image) << image.error().message();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->document.size.width, image->width);
  EXPECT_FALSE(r->import_only || r->preview_only);
  for (const char* file : {"tiff/layered/photoshop-adobe-deflate.tif"}) {
    auto layered = flat::import_flat(file, test::read_bytes(test::testdata(file)));
    ASSERT_TRUE(layered) << layered.error().message();
    EXPECT_FALSE(layered->import_only || layered->preview_only);
    EXPECT_GE(layered->document.layers.size(), 1u);
    for (const auto& w : layered->warnings) EXPECT_FALSE(w.starts_with("the PSD layer data could not be read (")) << w;
  }
}

// A picture of `w` × `h` in the layout and sample type, its samples a ramp; where it has alpha,
// transparent black outside `shown`.
codecs::Image ramp(std::uint32_t w, std::uint32_t h, ChannelLayout layout, SampleType sample,
                   geom::Rect shown = geom::Rect{0, 0, INT32_MAX, INT32_MAX}) {
  const std::size_t ch = codecs::channels(layout);
  std::vector<float> values(std::size_t{w} * h * ch);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t p = i / ch;
    const auto x = static_cast<std::int32_t>(p % w), y = static_cast<std::int32_t>(p / w);
    const bool alpha = codecs::has_alpha(layout) && i % ch == ch - 1;
    const bool clear = codecs::has_alpha(layout) && !shown.contains(x, y);
    values[i] = clear ? 0.0f : alpha ? 1.0f : static_cast<float>((i * 7) % 251) / 250.0f;
  }
  return *codecs::Image::from_normalized(w, h, layout, sample, values);
}

Bytes encoded(const codecs::Image& image, codecs::Format format) { return *codecs::encode(image, format, {}); }

Bytes palette_png(std::uint32_t w, std::uint32_t h, std::optional<std::uint8_t> transparent) {
  const std::vector<std::array<std::uint8_t, 3>> colours{{200, 30, 40}, {10, 20, 30}, {90, 200, 120}};
  Bytes indices(std::size_t{w} * h);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>((i % w) / 50 % 3);
  return *codecs::png::encode_indexed(w, h, indices, colours, transparent, {});
}

// What the header says the document will hold is weighed before a row is decoded, against what the
// budget leaves: a picture without alpha stores a tile at every position of its canvas at the
// layer's bytes a pixel (300 x 300 touches four tiles: 1 MiB at 8-bit RGB with alpha), a reader
// that decodes the whole picture holds it beside, and a picture with alpha stores only the tiles
// that hold something, which its header cannot tell.
TEST(FlatImport, TheHeaderIsWeighedBeforeARowIsDecoded) {
  constexpr std::uint64_t MiB = 1 << 20;
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint64_t budget;
    const char* refusal;  // none: the file opens
  };
  const Bytes rgb = encoded(ramp(300, 300, ChannelLayout::Rgb, SampleType::U8), codecs::Format::Png);
  const Bytes bmp = encoded(ramp(300, 300, ChannelLayout::Rgb, SampleType::U8), codecs::Format::Bmp);
  const Case cases[] = {
      {"rgb.png", rgb, MiB, nullptr},
      {"rgb.png", rgb, MiB - 1, "1 MB and the memory budget leaves 0 MB"},
      {"palette.png", palette_png(300, 300, std::nullopt), MiB - 1, "1 MB and the memory budget leaves 0 MB"},
      {"rgb16.png", encoded(ramp(300, 300, ChannelLayout::Rgb, SampleType::U16), codecs::Format::Png), 2 * MiB - 1,
       "2 MB and the memory budget leaves 1 MB"},
      {"gray.jpg", encoded(ramp(300, 300, ChannelLayout::Gray, SampleType::U8), codecs::Format::Jpeg), MiB / 2 - 1,
       "1 MB and the memory budget leaves 0 MB"},
      {"cmyk.jpg", encoded(ramp(300, 300, ChannelLayout::Cmyk, SampleType::U8), codecs::Format::Jpeg), MiB,
       "2 MB and the memory budget leaves 1 MB"},
      {"rgb.tif", encoded(ramp(300, 300, ChannelLayout::Rgb, SampleType::U8), codecs::Format::Tiff), MiB - 1,
       "1 MB and the memory budget leaves 0 MB"},
      // Decoded whole: the 270,000 bytes of the picture beside the layer.
      {"rgb.bmp", bmp, MiB, "2 MB and the memory budget leaves 1 MB"},
      {"rgb.bmp", bmp, MiB + 270'000, nullptr},
      // With alpha: the header does not tell what it holds.
      {"rgba.png", encoded(ramp(300, 300, ChannelLayout::Rgba, SampleType::U8, {0, 0, 9, 9}), codecs::Format::Png),
       0, nullptr},
      {"clear.png", palette_png(300, 300, 1), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " under " << c.budget);
    ExportCallbacks budget;
    budget.layers_budget = c.budget;
    const auto r = import_with_svg_group_depth_and_interrupt(c.name, c.bytes, SVG_GROUP_DEPTH, budget);
    ASSERT_EQ(r.has_value(), c.refusal == nullptr) << (r ? "" : r.error().message());
    if (!r) {
      EXPECT_EQ(r.error().message(), std::string("not enough memory to read the image: decoded it takes ") + c.refusal);
    }
  }
}

// A description of a flat file (no layer pixels) reads its rows a band at a time and keeps none of
// them: its layer has no tile, and hands back where its pixels would hold more than transparent
// black, with the warnings and the document a whole read gives; a file the whole read refuses is
// refused alike. A format read whole keeps its tiles, which then tell the same.
TEST(FlatImport, ADescriptionReadsTheRowsWithoutKeepingThem) {
  const codecs::Image corner = ramp(600, 520, ChannelLayout::Rgba, SampleType::U8, {300, 260, 310, 300});
  const Bytes corner_png = encoded(corner, codecs::Format::Png);
  const Bytes cut(corner_png.begin(), corner_png.begin() + static_cast<std::ptrdiff_t>(corner_png.size() / 2));
  const std::pair<const char*, Bytes> files[] = {
      {"rgb.png", encoded(ramp(700, 300, ChannelLayout::Rgb, SampleType::U8), codecs::Format::Png)},
      {"corner.png", corner_png},
      {"corner16.png", encoded(ramp(300, 600, ChannelLayout::GrayA, SampleType::U16, {5, 400, 6, 590}),
                               codecs::Format::Png)},
      {"palette.png", palette_png(333, 280, std::nullopt)},
      {"clear.png", palette_png(333, 280, 0)},
      {"rgb.jpg", encoded(ramp(300, 300, ChannelLayout::Rgb, SampleType::U8), codecs::Format::Jpeg)},
      {"corner.tif", encoded(ramp(300, 300, ChannelLayout::Rgba, SampleType::U8, {20, 30, 40, 50}),
                             codecs::Format::Tiff)},
      {"rgb.ppm", encoded(ramp(300, 300, ChannelLayout::Rgb, SampleType::U16), codecs::Format::Pnm)},
      {"cut.png", cut},
      {"rgb.bmp", encoded(ramp(300, 300, ChannelLayout::Rgb, SampleType::U8), codecs::Format::Bmp)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const auto whole = import_with_svg_group_depth_and_interrupt(name, bytes, SVG_GROUP_DEPTH, {});
    ExportCallbacks structure;
    structure.layer_pixels = false;
    structure.layer_content_bounds = true;
    const auto described = import_with_svg_group_depth_and_interrupt(name, bytes, SVG_GROUP_DEPTH, structure);
    ASSERT_EQ(described.has_value(), whole.has_value());
    if (!whole) {
      EXPECT_EQ(described.error(), whole.error());
      continue;
    }
    const doc::Document& a = described->document;
    const doc::Document& b = whole->document;
    ASSERT_EQ(a.layers.size(), 1u);
    EXPECT_EQ(described->warnings, whole->warnings);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.depth, b.depth);
    EXPECT_EQ(a.color_table.has_value(), b.color_table.has_value());
    EXPECT_EQ(a.layers[0].name, b.layers[0].name);
    const geom::Rect bounds = b.layers[0].surface()->content_bounds();
    if (std::string_view(name) == "rgb.bmp") {
      EXPECT_TRUE(described->content_bounds.empty());
      EXPECT_EQ(a.layers[0].surface()->content_bounds(), bounds);
      continue;
    }
    EXPECT_TRUE(a.layers[0].surface()->tiles().empty());
    EXPECT_EQ(described->content_bounds,
              (std::vector<std::pair<doc::LayerId, geom::Rect>>{{a.layers[0].id, bounds}}));
    if (std::string_view(name) == "corner.png") {
      EXPECT_EQ(bounds, (geom::Rect{300, 260, 310, 300}));
    }
  }
}

}  // namespace
}  // namespace ostrel::io

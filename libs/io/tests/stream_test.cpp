// The band road of the flat exports against the whole road: the same file and the same warnings
// for documents (one layer copied, layers composited, transparency met early or late) and for flat
// files converted without a document; what the band hooks see; and failures half-way that leave no
// file behind.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ranges>
#include <span>
#include <tuple>

#include "helpers.hpp"
#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/testing/private_nodes.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/png.hpp"
#include "ostrel/compose/effects/cache.hpp"
#include "ostrel/compose/effects/install.hpp"
#include "ostrel/compose/thumbnail.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/atomic/stream_target.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/io/files.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/io/float_bands.hpp"
#include "raw_fixtures.hpp"
#include "stream/bands.hpp"
#include "stream/disk_room.hpp"
#include "stream/document_road.hpp"

namespace ostrel::io {
namespace {

using codecs::ChannelLayout;
using codecs::Format;
using codecs::SampleType;
using color::ColorMode;
using test::Bytes;

// Bands of 256 rows for the pictures below, so that each crosses several; layer effects drawn, as
// the program draws them.
class SmallBands : public ::testing::Test {
 protected:
  void SetUp() override {
    compose::effects::install();
    stream::set_band_pixels_for_tests(40000);
  }
  void TearDown() override { stream::set_band_pixels_for_tests(0); }
};

// A layer whose colour varies over the canvas; its alpha is opaque but in the rows `clear_rows`.
doc::Layer gradient_layer(ColorMode mode, color::SampleType depth, std::uint32_t w, std::uint32_t h, std::uint32_t seed,
                          std::pair<std::uint32_t, std::uint32_t> clear_rows = {0, 0}) {
  const std::size_t colour = mode == ColorMode::Grayscale ? 1 : mode == ColorMode::Cmyk ? 4 : 3;
  doc::Layer layer = doc::Layer::raster(fmt::format("layer {}", seed), color::PixelFormat{mode, depth, true});
  std::vector<float> values(std::size_t{w} * h * (colour + 1));
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      float* p = values.data() + (std::size_t{y} * w + x) * (colour + 1);
      for (std::size_t c = 0; c < colour; ++c)
        p[c] = 0.5f + 0.45f * std::sin(static_cast<float>(x * (c + seed) + 3 * y) / 37.0f);
      const bool clear = y >= clear_rows.first && y < clear_rows.second;
      p[colour] = clear ? static_cast<float>(x % 7) / 7.0f : 1.0f;
    }
  layer.content.raster()->write_region(geom::Rect::from_size(w, h), values);
  return layer;
}

doc::Document with_metadata(doc::Document d) {
  d.metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  d.metadata.text = {{"Description", "bands"}, {"Author", "\xC3\xA9"}};
  d.metadata.exif = doc::share_bytes(Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  d.resolution_dpi = 240;
  return d;
}

doc::Document single(ColorMode mode, color::SampleType depth, std::uint32_t w, std::uint32_t h,
                     std::pair<std::uint32_t, std::uint32_t> clear = {0, 0}) {
  doc::Document d("single", w, h, mode, depth);
  d.layers.push_back(gradient_layer(mode, depth, w, h, 1, clear));
  return with_metadata(std::move(d));
}

// The upper of two layers, at part opacity through a mask that darkens a band across it.
doc::Layer masked_top(ColorMode mode, color::SampleType depth, std::uint32_t w, std::uint32_t h, float opacity) {
  doc::Layer top = gradient_layer(mode, depth, w, h, 2, {h / 3, h / 3 + 40});
  top.opacity = opacity;
  doc::LayerMask mask = doc::LayerMask::reveal_all();
  std::vector<float> dark(std::size_t{w} * 50, 0.3f);
  mask.surface.write_region(geom::Rect{0, static_cast<std::int32_t>(h / 2), static_cast<std::int32_t>(w),
                                       static_cast<std::int32_t>(h / 2 + 50)},
                            dark);
  top.mask = std::move(mask);
  return top;
}

// Two layers, the upper one multiplied through a mask, with a drop shadow that reaches across band
// borders.
doc::Document layered(ColorMode mode, color::SampleType depth, std::uint32_t w, std::uint32_t h,
                      std::pair<std::uint32_t, std::uint32_t> clear = {0, 0}) {
  doc::Document d("layered", w, h, mode, depth);
  d.layers.push_back(gradient_layer(mode, depth, w, h, 1, clear));
  doc::Layer top = masked_top(mode, depth, w, h, 0.8f);
  top.blend = color::blend::BlendMode::Multiply;
  top.effects.items.push_back(doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>(doc::effects::Shadow{}));
  d.layers.push_back(std::move(top));
  return with_metadata(std::move(d));
}

// Two plain layers, the upper one through a mask: what CMYK and Lab documents composite in their
// own values.
doc::Document plain_layered(ColorMode mode, color::SampleType depth, std::uint32_t w, std::uint32_t h,
                            std::pair<std::uint32_t, std::uint32_t> clear = {0, 0}) {
  doc::Document d("plain", w, h, mode, depth);
  d.layers.push_back(gradient_layer(mode, depth, w, h, 1, clear));
  d.layers.push_back(masked_top(mode, depth, w, h, 0.7f));
  return with_metadata(std::move(d));
}

struct DocCase {
  const char* name;
  doc::Document (*make)();
};

// The document in linear light, as a 32-bit document is.
doc::Document linear(doc::Document d) {
  d.icc_profile = (d.mode == ColorMode::Rgb ? cms::Builtin(cms::Builtin::LinearSrgb).profile() : cms::builtin::linear_gray())
                      ->to_bytes();
  return d;
}

const DocCase DOCS[] = {
    {"rgb8_opaque", [] { return single(ColorMode::Rgb, color::SampleType::U8, 301, 700); }},
    {"rgb8_clear_at_top", [] { return single(ColorMode::Rgb, color::SampleType::U8, 301, 700, {0, 3}); }},
    {"rgb8_clear_in_last_band", [] { return single(ColorMode::Rgb, color::SampleType::U8, 301, 700, {690, 700}); }},
    {"gray16_opaque", [] { return single(ColorMode::Grayscale, color::SampleType::U16, 257, 513); }},
    {"cmyk8_one_layer", [] { return single(ColorMode::Cmyk, color::SampleType::U8, 130, 600); }},
    {"rgb16_one_row", [] { return single(ColorMode::Rgb, color::SampleType::U16, 1001, 1); }},
    {"layered_rgb8", [] { return layered(ColorMode::Rgb, color::SampleType::U8, 203, 600); }},
    {"layered_rgb8_clear_late", [] { return layered(ColorMode::Rgb, color::SampleType::U8, 203, 600, {590, 600}); }},
    {"layered_gray8", [] { return layered(ColorMode::Grayscale, color::SampleType::U8, 203, 521); }},
    {"layered_rgb16", [] { return layered(ColorMode::Rgb, color::SampleType::U16, 120, 530); }},
    {"layered_cmyk8", [] { return layered(ColorMode::Cmyk, color::SampleType::U8, 99, 520); }},
    {"plain_cmyk8", [] { return plain_layered(ColorMode::Cmyk, color::SampleType::U8, 99, 520); }},
    {"plain_cmyk16_clear_late",
     [] { return plain_layered(ColorMode::Cmyk, color::SampleType::U16, 99, 520, {500, 520}); }},
    {"plain_lab8", [] { return plain_layered(ColorMode::Lab, color::SampleType::U8, 99, 520); }},
    {"rgb32_float", [] { return single(ColorMode::Rgb, color::SampleType::F32, 60, 300); }},
    {"rgb32_float_clear_late", [] { return single(ColorMode::Rgb, color::SampleType::F32, 60, 300, {290, 300}); }},
    {"layered_rgb32_float", [] { return layered(ColorMode::Rgb, color::SampleType::F32, 120, 530); }},
    // Linear light, encoded band by band for the files of 8 and 16 bits.
    {"rgb32_linear", [] { return linear(single(ColorMode::Rgb, color::SampleType::F32, 60, 300, {290, 300})); }},
    {"layered_rgb32_linear", [] { return linear(layered(ColorMode::Rgb, color::SampleType::F32, 120, 530)); }},
    {"gray32_linear", [] { return linear(single(ColorMode::Grayscale, color::SampleType::F32, 60, 300)); }},
};

struct Target {
  Format format;
  ExportOptions options;
};

std::vector<Target> targets() {
  std::vector<Target> list;
  for (Format f : {Format::Png, Format::Jpeg, Format::Tiff, Format::WebP, Format::Bmp, Format::Pnm})
    list.push_back({f, {}});
  Target lossy{Format::WebP, {}};
  lossy.options.encode.webp_lossless = false;
  list.push_back(lossy);
  Target lzw{Format::Tiff, {}};
  lzw.options.encode.tiff_compression = 1;
  lzw.options.strip_xmp_and_text = true;
  list.push_back(lzw);
  Target bare{Format::Png, {}};
  bare.options.encode.keep_metadata = false;
  list.push_back(bare);
  return list;
}

// The whole road's file and warnings, or its error text.
std::expected<ExportResult, std::string> whole_road(const doc::Document& d, const Target& t) {
  auto r = flat::export_flat_with(d, t.format, t.options, {});
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

std::expected<ExportResult, std::string> band_road(const doc::Document& d, const Target& t,
                                                   const ExportCallbacks& callbacks = {}) {
  codecs::VectorSink sink;
  auto warnings = flat::export_flat_into(d, t.format, t.options, callbacks, sink);
  if (!warnings) return std::unexpected(warnings.error().message());
  return ExportResult{std::move(sink.bytes()), std::move(*warnings)};
}

using DocumentBands = SmallBands;

TEST_F(DocumentBands, SameFileAndWarningsAsTheWholeRoad) {
  for (const DocCase& c : DOCS) {
    const doc::Document d = c.make();
    for (const Target& t : targets()) {
      SCOPED_TRACE(fmt::format("{} as {}", c.name, codecs::name(t.format)));
      const auto whole = whole_road(d, t);
      const auto banded = band_road(d, t);
      ASSERT_EQ(whole.has_value(), banded.has_value()) << (whole ? banded.error() : whole.error());
      if (!whole) {
        EXPECT_EQ(whole.error(), banded.error());
        continue;
      }
      EXPECT_EQ(whole->warnings, banded->warnings);
      ASSERT_EQ(whole->bytes.size(), banded->bytes.size());
      EXPECT_TRUE(whole->bytes == banded->bytes);
    }
  }
}

TEST_F(DocumentBands, NetpbmOfADocumentWithoutAProfileGoesByBands) {
  doc::Document d = single(ColorMode::Rgb, color::SampleType::U8, 301, 700);
  EXPECT_TRUE(stream::document_road(d, Format::Pnm, {}));
  // A profile would have the colours converted to sRGB, and a float file holds Linear sRGB: that
  // takes the whole picture.
  EXPECT_FALSE(stream::document_road(single(ColorMode::Rgb, color::SampleType::F32, 30, 20), Format::Pnm, {}));
  d.icc_profile = cms::Builtin(cms::Builtin::AdobeRgbCompat).profile()->to_bytes();
  EXPECT_FALSE(stream::document_road(d, Format::Pnm, {}));
}

TEST_F(DocumentBands, LargePngTakesTheBandedWriter) {
  // 4 MiB of samples and more: the PNG writer deflates bands of its own while the bands arrive.
  stream::set_band_pixels_for_tests(300000);
  for (auto make : {+[] { return layered(ColorMode::Rgb, color::SampleType::U8, 1500, 1000, {990, 1000}); },
                    +[] { return single(ColorMode::Rgb, color::SampleType::U8, 1500, 1000, {400, 402}); }}) {
    const doc::Document d = make();
    const Target png{Format::Png, {}};
    const auto whole = whole_road(d, png);
    const auto banded = band_road(d, png);
    ASSERT_TRUE(whole && banded);
    EXPECT_EQ(whole->warnings, banded->warnings);
    EXPECT_TRUE(whole->bytes == banded->bytes);
  }
}

// Bands outside what the layers can change are the transparent pixel, written without compositing:
// an empty wide canvas goes to PNG without a row composited, and one with a corner of content
// composites only the band that holds it. The file is the one the whole road makes.
TEST(DocumentBandsOutsideTheLayers, AreWrittenWithoutCompositing) {
  doc::Document d("empty", 20000, 1000, ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(
      doc::Layer::raster("under", color::PixelFormat{ColorMode::Rgb, color::SampleType::U8, true}));
  d.layers.push_back(
      doc::Layer::raster("over", color::PixelFormat{ColorMode::Rgb, color::SampleType::U8, true}));
  const std::uint64_t before = stream::composited_rows();
  auto empty = export_with(d, "empty.png", ExportOptions{}, ExportCallbacks{});
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(stream::composited_rows(), before);
  auto read = codecs::decode(empty->bytes);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->layout, ChannelLayout::Rgba);
  EXPECT_TRUE(std::ranges::all_of(read->pixels, [](std::uint8_t b) { return b == 0; }));

  std::vector<float> corner(8 * 8 * 4, 1.0f);
  for (std::size_t i = 0; i < corner.size(); i += 4) corner[i + 1] = corner[i + 2] = 0.0f;
  d.layers[1].content.raster()->write_region(geom::Rect::from_size(8, 8), corner);
  const std::uint64_t again = stream::composited_rows();
  auto cornered = export_with(d, "corner.png", ExportOptions{}, ExportCallbacks{});
  ASSERT_TRUE(cornered) << cornered.error().message();
  EXPECT_GT(stream::composited_rows(), again);
  EXPECT_LT(stream::composited_rows() - again, 1000u);
  auto image = codecs::decode(cornered->bytes);
  ASSERT_TRUE(image) << image.error().message();
  std::vector<std::uint8_t> expected(std::size_t{20000} * 1000 * 4, 0);
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 0; x < 8; ++x) {
      std::uint8_t* p = expected.data() + (y * 20000 + x) * 4;
      p[0] = 255;
      p[3] = 255;
    }
  EXPECT_TRUE(image->pixels == expected);
}

// A layer whose Drop Shadow reaches across band borders: a band is composited in parts of 64 rows,
// or of four times the shadow's reach where that is more, and the maps are built once for each
// part, whatever the compositing does within it; none of them stays in the process-wide cache
// once the save is done (a save goes through each band once; maps cut to a part serve no later
// render). The file is still the whole road's.
TEST_F(DocumentBands, EffectMapsAreBuiltOnceAPartAndNotKept) {
  struct Case {
    float distance, size;
    std::uint64_t builds;  // for the bands of 256, 256 and 88 rows
  };
  // Shadows reaching 10 pixels at most: parts of 64 rows; one reaching 42 (four reaches, 168, taken
  // up to 192 rows) splits each full band in two.
  for (const Case& c : {Case{0, 0, 10}, Case{5, 5, 10}, Case{12, 30, 5}}) {
    SCOPED_TRACE(fmt::format("distance {} size {}", c.distance, c.size));
    doc::Document d = layered(ColorMode::Rgb, color::SampleType::U8, 203, 600);
    doc::effects::Shadow shadow;
    shadow.distance = c.distance;
    shadow.size = c.size;
    shadow.angle = 90;
    d.layers.back().effects.items.front() = doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>(shadow);
    const Target png{Format::Png, {}};
    const auto whole = whole_road(d, png);
    ASSERT_TRUE(whole) << whole.error();
    compose::purge_effect_cache();
    const std::uint64_t built = compose::effect_maps_built();
    const auto banded = band_road(d, png);
    ASSERT_TRUE(banded) << banded.error();
    EXPECT_EQ(compose::effect_maps_built() - built, c.builds);
    EXPECT_EQ(compose::effect_cache_bytes(), 0u);
    EXPECT_TRUE(banded->bytes == whole->bytes);
  }
}

TEST_F(DocumentBands, HooksSeeEveryBandFromTheTop) {
  struct Case {
    const char* name;
    doc::Document document;
    int passes;  // how often the canvas is gone over
  };
  Case cases[] = {{"opaque layer", single(ColorMode::Rgb, color::SampleType::U8, 301, 700), 1},
                  {"layer clear at the bottom", single(ColorMode::Rgb, color::SampleType::U8, 301, 700, {690, 700}), 2},
                  {"layers", layered(ColorMode::Rgb, color::SampleType::U8, 203, 600), 1}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<geom::Rect> entered, left;
    ExportCallbacks callbacks;
    callbacks.bands.before = [&](const geom::Rect& band) -> std::expected<void, IoError> {
      EXPECT_EQ(entered.size(), left.size()) << "a band entered before the last one left";
      entered.push_back(band);
      return {};
    };
    callbacks.bands.after = [&](const geom::Rect& band) { left.push_back(band); };
    const Target png{Format::Png, {}};
    const auto banded = band_road(c.document, png, callbacks);
    ASSERT_TRUE(banded) << banded.error();
    EXPECT_EQ(entered, left);
    // Full-width bands, each pass from the top to the bottom without a gap.
    int passes = 0;
    std::int32_t next = 0;
    for (const geom::Rect& band : entered) {
      EXPECT_EQ(band.x0, 0);
      EXPECT_EQ(band.x1, static_cast<std::int32_t>(c.document.size.width));
      if (band.y0 == 0) ++passes, next = 0;
      EXPECT_EQ(band.y0, next);
      next = band.y1;
      EXPECT_GT(band.height(), 0u);
    }
    EXPECT_EQ(next, static_cast<std::int32_t>(c.document.size.height));
    EXPECT_EQ(passes, c.passes);
    EXPECT_GT(entered.size(), static_cast<std::size_t>(passes));
    const auto whole = whole_road(c.document, png);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->bytes == banded->bytes);
  }
}

// A CMYK or Lab document whose tiles arrive band by band, as a file being converted supplies them,
// is composited in its own values from the tiles each band brought.
TEST_F(DocumentBands, TilesThatArriveWithTheirBandAreComposited) {
  for (const ColorMode mode : {ColorMode::Cmyk, ColorMode::Lab}) {
    SCOPED_TRACE(base::enum_name(mode));
    const doc::Document full = plain_layered(mode, color::SampleType::U8, 99, 520);
    doc::Document later = full;
    const auto empty_layers = [&] {
      for (doc::Layer& layer : later.layers)
        *layer.content.raster() = raster::Surface(layer.content.raster()->format());
    };
    ExportCallbacks callbacks;
    callbacks.bands.before = [&](const geom::Rect& band) -> std::expected<void, IoError> {
      for (std::size_t i = 0; i < full.layers.size(); ++i)
        later.layers[i].content.raster()->write_region(band, full.layers[i].content.raster()->read_region(band));
      return {};
    };
    const Target tiff{Format::Tiff, {}};
    const auto whole = whole_road(full, tiff);
    ASSERT_TRUE(whole);
    for (const bool bands : {true, false}) {
      SCOPED_TRACE(bands ? "band road" : "whole road");
      empty_layers();
      std::vector<std::string> warnings;
      if (bands) {
        const auto banded = band_road(later, tiff, callbacks);
        ASSERT_TRUE(banded) << banded.error();
        EXPECT_TRUE(whole->bytes == banded->bytes);
      } else {
        auto image = flat::document_to_image_for(later, warnings, true, true, callbacks.bands);
        ASSERT_TRUE(image) << image.error().message();
        std::vector<std::string> none;
        auto expected = flat::document_to_image_for(full, none, true, true);
        ASSERT_TRUE(expected);
        EXPECT_TRUE(image->pixels == expected->pixels);
      }
    }
  }
}

// ---- Files on disk ----

class StreamFiles : public SmallBands {
 protected:
  void SetUp() override {
    SmallBands::SetUp();
    stream::set_band_pixels_for_tests(10000);
    dir_ = folder_.path();
  }
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    std::filesystem::remove_all(dir_);
    SmallBands::TearDown();
  }
  void clear() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(e.path());
  }
  // The names in the folder, sorted.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void write_file(const std::string& name, const Bytes& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
  }
  ostrel::test_support::TempFolder folder_{"ostrel-stream"};
  std::filesystem::path dir_;
};

TEST_F(StreamFiles, ExportToPathWritesTheSameFile) {
  const doc::Document d = layered(ColorMode::Rgb, color::SampleType::U8, 203, 600, {590, 600});
  for (const char* name : {"out.png", "out.jpg", "out.tif", "out.webp", "out.bmp", "out.ostrel"}) {
    auto written = export_to_path(d, dir_ / name, {});
    ASSERT_TRUE(written) << written.error().message();
    auto whole = export_with(d, name, {}, {});
    ASSERT_TRUE(whole);
    EXPECT_EQ(*written, whole->warnings) << name;
    if (std::string_view(name) != "out.ostrel") {
      EXPECT_TRUE(test::read_bytes(dir_ / name) == whole->bytes) << name;
    }
  }
}

TEST_F(StreamFiles, AHookFailingHalfWayLeavesNoFile) {
  const doc::Document d = layered(ColorMode::Rgb, color::SampleType::U8, 203, 600);
  write_file("keep.png", test::bytes_of("the old file"));
  ExportCallbacks callbacks;
  int calls = 0;
  callbacks.bands.before = [&](const geom::Rect&) -> std::expected<void, IoError> {
    if (++calls == 2) return std::unexpected(IoError::native(format::FormatError::corrupt("tile 3 is damaged")));
    return {};
  };
  for (const char* name : {"keep.png", "new.png", "new.jpg"}) {
    calls = 0;
    auto written = export_to_path(d, dir_ / name, {}, callbacks);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), FileError::Kind::Document);
    EXPECT_NE(written.error().message().find("tile 3 is damaged"), std::string::npos) << written.error().message();
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"keep.png"});
  EXPECT_TRUE(test::read_bytes(dir_ / "keep.png") == test::bytes_of("the old file"));
}

TEST_F(StreamFiles, AFailedWriteGivesTheAtomicWritesError) {
  // A folder that cannot be made: a file stands where it would be.
  write_file("file", test::bytes_of("x"));
  const std::filesystem::path target = dir_ / "file" / "out.png";
  const doc::Document d = single(ColorMode::Rgb, color::SampleType::U8, 301, 700);
  const auto written = export_to_path(d, target, {});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), FileError::Kind::Write);
  format::atomic::RealFs fs;
  const auto atomic = format::atomic::atomic_write_with(fs, 0, 0, target, test::bytes_of("png"));
  ASSERT_FALSE(atomic);
  EXPECT_EQ(written.error().message(), atomic.error().message());
  // An export that fails on its own still says so first.
  const auto refused = export_to_path(d, dir_ / "file" / "out.pcx", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), FileError::Kind::Document);
  EXPECT_EQ(listing(), std::vector<std::string>{"file"});
}

// A file whose size is known before it is written (its samples stored as they are, or a PSD's
// merged image at its smallest) is held against the free space of its disk before anything is
// made: refused with both figures, nothing created beside the target and the old file as it was.
// Formats whose size only their encoder knows go on as before, and so does a disk with room.
TEST_F(StreamFiles, FilesOfAKnownSizeLargerThanTheDiskAreRefusedBeforeTheyAreMade) {
  struct FreeSpace {
    explicit FreeSpace(std::uint64_t bytes) { stream::set_free_disk_bytes_for_tests(bytes); }
    ~FreeSpace() { stream::set_free_disk_bytes_for_tests(std::nullopt); }
  };
  const doc::Document d = single(ColorMode::Rgb, color::SampleType::U8, 301, 700);
  ExportOptions deflated;
  deflated.encode.tiff_compression = 1;
  const std::pair<const char*, ExportOptions> known[] = {{"out.tif", {}}, {"out.bmp", {}},  {"out.pam", {}},
                                                         {"out.pfm", {}}, {"out.dpx", {}},  {"out.fits", {}},
                                                         {"out.psd", {}}, {"out.psb", {}}};
  const std::pair<const char*, ExportOptions> unknown[] = {{"out.png", {}}, {"out.jpg", {}}, {"out.tif", deflated}};
  {
    const FreeSpace full(1000);
    for (const auto& [name, options] : known) {
      SCOPED_TRACE(name);
      clear();
      write_file(name, test::bytes_of("the old file"));
      const auto written = export_to_path(d, dir_ / name, options);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind(), FileError::Kind::Write);
      EXPECT_EQ(written.error().message(),
                fmt::format("cannot save {}: the file needs at least 1 MB and the disk has 0 MB free; the original "
                            "file was not changed",
                            (dir_ / name).string()));
      EXPECT_EQ(listing(), std::vector<std::string>{name});
      EXPECT_TRUE(test::read_bytes(dir_ / name) == test::bytes_of("the old file"));
    }
    // A flat file converted without a document is judged the same way.
    clear();
    const auto ppm = export_with(d, "in.ppm", {}, {});
    ASSERT_TRUE(ppm);
    const auto streamed = convert_flat_file("in.ppm", ppm->bytes, dir_ / "out.tif", "out.tif", {});
    ASSERT_TRUE(streamed && *streamed);
    ASSERT_FALSE((*streamed)->saved);
    EXPECT_NE((*streamed)->saved.error().message().find("the disk has 0 MB free"), std::string::npos);
    EXPECT_EQ(listing(), std::vector<std::string>{});
    for (const auto& [name, options] : unknown) {
      clear();
      EXPECT_TRUE(export_to_path(d, dir_ / name, options)) << name;
    }
  }
  const FreeSpace room(std::uint64_t{1} << 30);
  for (const auto& [name, options] : known) {
    clear();
    const auto written = export_to_path(d, dir_ / name, options);
    EXPECT_TRUE(written) << name << ": " << written.error().message();
  }
}

// Into a pipe, a file whose writer only appends goes straight, whatever room the temporary folder
// has; one whose writer goes back over what it wrote (TIFF, PSD) is made whole in the temporary
// folder first, so that is the room it is held against, and the refusal names the folder.
TEST_F(StreamFiles, IntoAPipeOnlyAWriterThatSeeksNeedsTheTemporaryFolder) {
  struct FreeSpace {
    explicit FreeSpace(std::uint64_t bytes) { stream::set_free_disk_bytes_for_tests(bytes); }
    ~FreeSpace() { stream::set_free_disk_bytes_for_tests(std::nullopt); }
  };
  const doc::Document d = single(ColorMode::Rgb, color::SampleType::U8, 301, 700);
  const std::string spool = format::atomic::spool_folder().string();
  const char* const straight[] = {"out.bmp", "out.png", "out.pam"};
  const char* const spooled[] = {"out.tif", "out.psd"};
  for (const char* name : straight) {
    SCOPED_TRACE(name);
    clear();
    const auto file = export_to_path(d, dir_ / "file" / name, {});
    ASSERT_TRUE(file) << file.error().message();
    const Bytes expected = test::read_bytes(dir_ / "file" / name);
    ASSERT_EQ(test_support::make_fifo(dir_ / name), "");
    test_support::PipeReader reader(dir_ / name);
    const FreeSpace full(1000);
    const auto sent = export_to_path(d, dir_ / name, {});
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_TRUE(reader.got() == expected);
  }
  const FreeSpace full(1000);
  for (const char* name : spooled) {
    SCOPED_TRACE(name);
    clear();
    ASSERT_EQ(test_support::make_fifo(dir_ / name), "");
    const int reader = ::open((dir_ / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const auto refused = export_to_path(d, dir_ / name, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              fmt::format("cannot save {}: its writer goes back over what it wrote, so the file is made whole in the "
                          "temporary folder {} (TMPDIR) before it is sent; that needs at least 1 MB and the folder "
                          "has 0 MB free; nothing was written",
                          (dir_ / name).string(), spool));
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "something was sent";
    ::close(reader);
    EXPECT_EQ(test_support::node_type(dir_ / name), S_IFIFO);
  }
}

// What memory does not hold of a PSD's merged image waits in a nameless file beside the save and
// comes back from it whole: the file is the one a save into memory makes, and nothing else is left
// beside it.
TEST_F(StreamFiles, APsdsMergedImageWaitsBesideItsSave) {
  // Its merged image, 10 MB packed, outgrows what the spool holds in memory.
  const doc::Document d = single(ColorMode::Rgb, color::SampleType::U8, 2400, 1500);
  ExportOptions options;
  options.image_previews = false;
  const auto whole = export_with(d, "out.psd", options, {});
  ASSERT_TRUE(whole) << whole.error().message();
  const auto saved = export_to_path(d, dir_ / "out.psd", options);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(test::read_bytes(dir_ / "out.psd") == whole->bytes);
  EXPECT_EQ(listing(), std::vector<std::string>{"out.psd"});
}

TEST_F(StreamFiles, RenderedPngIsTheThumbnailsFile) {
  // Full size goes band by band; a reduced picture goes whole.
  const doc::Document d = layered(ColorMode::Rgb, color::SampleType::U8, 203, 600, {590, 600});
  for (const std::uint32_t side : {600u, 5000u, 100u}) {
    const auto size = render_png_to_path(d, side, dir_ / "render.png");
    ASSERT_TRUE(size) << size.error().message();
    auto pixels = compose::thumbnail(d, side);
    ASSERT_TRUE(pixels);
    auto image = codecs::Image::from_raw(pixels->width, pixels->height, ChannelLayout::Rgba, SampleType::U8,
                                         std::move(pixels->bytes));
    const Bytes expected = *codecs::encode(*image, Format::Png, {});
    EXPECT_EQ(*size, expected.size()) << side;
    EXPECT_TRUE(test::read_bytes(dir_ / "render.png") == expected) << side;
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"render.png"});
}

TEST_F(StreamFiles, RenderedDuotoneShowsItsInks) {
  // Both roads print the grey through the inks: the full-size file is still the thumbnail's.
  doc::Document d = layered(ColorMode::Grayscale, color::SampleType::U8, 203, 600);
  d.mode = ColorMode::Duotone;
  d.duotone = doc::Duotone{{doc::DuotoneInk("Black", {0, 0, 0}), doc::DuotoneInk("Blue", {0.1f, 0.3f, 0.9f})}, nullptr};
  for (const std::uint32_t side : {600u, 100u}) {
    const auto size = render_png_to_path(d, side, dir_ / "render.png");
    ASSERT_TRUE(size) << size.error().message();
    auto pixels = compose::thumbnail(d, side);
    ASSERT_TRUE(pixels);
    // Not grey: the blue ink shows.
    EXPECT_LT(pixels->bytes[0], pixels->bytes[2]);
    auto image = codecs::Image::from_raw(pixels->width, pixels->height, ChannelLayout::Rgba, SampleType::U8,
                                         std::move(pixels->bytes));
    EXPECT_TRUE(test::read_bytes(dir_ / "render.png") == *codecs::encode(*image, Format::Png, {})) << side;
  }
}

// ---- Flat files converted without a document ----

struct Source {
  const char* name;  // its file name, which tells the import its kind
  Bytes bytes;
  bool every_target = true;  // else PNG and JPEG only: a large picture
};

codecs::Image picture(std::uint32_t w, std::uint32_t h, ChannelLayout layout, SampleType sample, int clear_row = -1) {
  const std::uint32_t ch = codecs::channels(layout), bps = codecs::bytes_per_sample(sample);
  Bytes px(std::size_t{w} * h * ch * bps);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < ch; ++c) {
        const bool alpha = codecs::has_alpha(layout) && c == ch - 1;
        float v = alpha ? (static_cast<int>(y) == clear_row ? 0.5f : 1.0f)
                        : 0.5f + 0.45f * std::sin(static_cast<float>(x * (c + 2) + 5 * y) / 41.0f);
        std::uint8_t* at = px.data() + ((std::size_t{y} * w + x) * ch + c) * bps;
        if (sample == SampleType::U8) {
          *at = static_cast<std::uint8_t>(std::lround(v * 255));
        } else {
          const auto s = static_cast<std::uint16_t>(std::lround(v * 65535));
          std::memcpy(at, &s, 2);
        }
      }
  return *codecs::Image::from_raw(w, h, layout, sample, std::move(px));
}

Bytes file_of(codecs::Image image, Format format, bool metadata, codecs::EncodeOptions options = {}) {
  if (metadata) {
    image.metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    image.metadata.text = {{"Comment", "from a file"}};
    image.metadata.resolution = std::pair{300.0f, 200.0f};
    image.icc_profile = *cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
  }
  auto bytes = codecs::encode(image, format, options);
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return std::move(*bytes);
}

// A palette PNG of `w` × `h` of a few colours in stripes, one of them transparent when asked.
Bytes palette_png(std::uint32_t w, std::uint32_t h, std::optional<std::uint8_t> transparent) {
  const std::vector<std::array<std::uint8_t, 3>> colours{{200, 30, 40}, {10, 20, 30}, {90, 200, 120}, {255, 255, 0}};
  Bytes indices(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) indices[std::size_t{y} * w + x] = static_cast<std::uint8_t>((x / 37 + y / 23) % 4);
  return *codecs::png::encode_indexed(w, h, indices, colours, transparent, {});
}

std::vector<Source> sources() {
  codecs::EncodeOptions interlaced;
  interlaced.png_interlaced = true;
  return {
      {"palette.png", palette_png(301, 300, std::nullopt)},
      {"palette_clear.png", palette_png(301, 300, 2)},
      {"rgb8.png", file_of(picture(301, 300, ChannelLayout::Rgb, SampleType::U8), Format::Png, true)},
      {"rgba8_opaque.png", file_of(picture(301, 300, ChannelLayout::Rgba, SampleType::U8), Format::Png, false)},
      {"rgba8_clear_late.png", file_of(picture(301, 300, ChannelLayout::Rgba, SampleType::U8, 290), Format::Png, true)},
      {"rgba8_clear_first.png", file_of(picture(301, 300, ChannelLayout::Rgba, SampleType::U8, 0), Format::Png, false)},
      {"gray16.png", file_of(picture(257, 300, ChannelLayout::Gray, SampleType::U16), Format::Png, true)},
      {"graya16.png", file_of(picture(257, 300, ChannelLayout::GrayA, SampleType::U16, 299), Format::Png, false)},
      {"interlaced.png", file_of(picture(120, 90, ChannelLayout::Rgb, SampleType::U8), Format::Png, false, interlaced)},
      {"rgb.jpg", file_of(picture(301, 300, ChannelLayout::Rgb, SampleType::U8), Format::Jpeg, true)},
      {"gray.jpg", file_of(picture(33, 900, ChannelLayout::Gray, SampleType::U8), Format::Jpeg, false)},
      {"cmyk.jpg", file_of(picture(130, 300, ChannelLayout::Cmyk, SampleType::U8), Format::Jpeg, true)},
      {"rgb16.tif", file_of(picture(130, 300, ChannelLayout::Rgb, SampleType::U16), Format::Tiff, true)},
      {"rgba8.tif", file_of(picture(130, 300, ChannelLayout::Rgba, SampleType::U8, 150), Format::Tiff, false)},
      {"rgb.bmp", file_of(picture(99, 300, ChannelLayout::Rgb, SampleType::U8), Format::Bmp, false)},
      {"rgba.webp", file_of(picture(99, 300, ChannelLayout::Rgba, SampleType::U8, 5), Format::WebP, true)},
      {"rgba.tga", file_of(picture(40, 30, ChannelLayout::Rgba, SampleType::U8, 5), Format::Tga, false)},
      {"photo.jpg", test::read_bytes(test::testdata("jpeg/iptc.jpg")), false},
      {"landscape_6.jpg", test::read_bytes(test::testdata("jpeg/orientation/Landscape_6.jpg")), false},
  };
}

// The old road: the import's document exported to the path in one piece.
struct Reference {
  std::expected<ImportResult, IoError> imported;
  std::expected<ExportResult, IoError> exported = std::unexpected(IoError::cancelled());
};

Reference reference(const Source& s, std::string_view target, const ExportOptions& options) {
  Reference r{import_with_svg_group_depth_and_interrupt(s.name, s.bytes, SVG_GROUP_DEPTH, {})};
  if (r.imported) r.exported = export_with(r.imported->document, target, options, {});
  return r;
}

// A conversion the road took, held against the old road: the import's warnings, the export's
// warnings and bytes, and the one file in the folder.
template <class Converted>
void expect_as_reference(const Converted& streamed, const Reference& ref, const std::filesystem::path& file,
                         const std::vector<std::string>& listing) {
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(streamed->import_warnings, ref.imported->warnings);
  ASSERT_TRUE(streamed->saved) << streamed->saved.error().message();
  EXPECT_EQ(*streamed->saved, ref.exported->warnings);
  EXPECT_TRUE(test::read_bytes(file) == ref.exported->bytes);
  EXPECT_EQ(listing, std::vector<std::string>{file.filename().string()});
}

TEST_F(StreamFiles, ConvertedFilesMatchImportAndExport) {
  ExportOptions stripped;
  stripped.strip_xmp_and_text = true;
  const std::pair<const char*, ExportOptions> targets[] = {{"out.png", {}},      {"out.jpg", {}},
                                                           {"out.tif", {}},      {"out.webp", {}},
                                                           {"out.bmp", {}},      {"out.ppm", {}},
                                                           {"out.png", stripped},
                                                           {"out.tif", stripped}};
  for (const Source& s : sources()) {
    for (const auto& [target, chosen] : targets) {
      if (!s.every_target && (chosen.strip_xmp_and_text || (std::string_view(target) != "out.png" &&
                                                             std::string_view(target) != "out.jpg")))
        continue;
      {
        SCOPED_TRACE(fmt::format("{} to {}{}", s.name, target, chosen.strip_xmp_and_text ? " stripped" : ""));
        clear();
        const Reference ref = reference(s, target, chosen);
        ASSERT_TRUE(ref.imported && ref.exported);
        const auto streamed = convert_flat_file(s.name, s.bytes, dir_ / target, target, chosen);
        if (!streamed) {
          EXPECT_EQ(listing(), std::vector<std::string>{}) << "nothing written when the road is not taken";
          continue;
        }
        expect_as_reference(*streamed, ref, dir_ / target, listing());
      }
    }
  }
}

// A float picture of `w` × `h`, its samples smooth waves beyond 0 and 1, and with `odd` a sample
// that is not a number and an infinite one; an alpha row at 0.25 where asked.
codecs::Image float_picture(std::uint32_t w, std::uint32_t h, ChannelLayout layout, bool odd, int clear_row = -1) {
  const std::uint32_t ch = codecs::channels(layout);
  std::vector<float> v(std::size_t{w} * h * ch);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < ch; ++c) {
        const bool alpha = codecs::has_alpha(layout) && c == ch - 1;
        v[(std::size_t{y} * w + x) * ch + c] =
            alpha ? (static_cast<int>(y) == clear_row ? 0.25f : 1.0f)
                  : 0.5f + 0.7f * std::sin(static_cast<float>(x * (c + 2) + 3 * y) / 29.0f);
      }
  if (odd) {
    v[5] = std::numeric_limits<float>::quiet_NaN();
    v[v.size() / 2] = std::numeric_limits<float>::infinity();
  }
  Bytes px(v.size() * 4);
  std::memcpy(px.data(), v.data(), px.size());
  return *codecs::Image::from_raw(w, h, layout, SampleType::F32, std::move(px));
}

// A float picture, as OpenEXR stores it: half floats where asked, the file's own compression.
Bytes exr_of(const codecs::Image& image, bool half, std::uint8_t compression) {
  codecs::EncodeOptions options;
  options.exr_compression = compression;
  return *codecs::encode(half ? image.convert(image.layout, SampleType::F16) : image, Format::OpenExr, options);
}

// A float TIFF, PFM or OpenEXR file converted into OpenEXR, TIFF and PFM has its one layer's tiles
// made from the decoder's rows a row of tiles at a time, two rows of them held at most, and the
// file, the import's warnings (samples replaced among them, the word on half floats) and the
// export's are those of the import and the export of the whole document. A pass begun again (a
// transparent row found late) reads the file again. An export whose colour step converts the
// whole picture (to the linear light of OpenEXR and PFM from colours of no profile or of a
// profile not linear) reads it whole: the whole read takes it.
TEST_F(StreamFiles, FloatFilesGoBandByBandIntoTheSameFile) {
  codecs::Image profiled = float_picture(300, 700, ChannelLayout::Rgb, false);
  profiled.icc_profile = *cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
  profiled.metadata.resolution = std::pair{300.0f, 300.0f};
  codecs::Image linear = float_picture(257, 600, ChannelLayout::Rgb, false);
  linear.icc_profile = *cms::Builtin(cms::Builtin::LinearSrgb).profile()->to_bytes();
  // Halves whose alpha divides no colour: the whole decode gives halves, the band reader floats.
  codecs::Image cut_out = float_picture(230, 530, ChannelLayout::Rgba, true);
  for (std::size_t p = 3; p < cut_out.pixels.size() / 4; p += 4 * 977) {
    const float none = 0.0f;
    std::memcpy(cut_out.pixels.data() + 4 * p, &none, 4);
  }
  struct Case {
    Source source;
    bool linear;  // the document is of linear light: OpenEXR and PFM take it by bands
  };
  const Case cases[] = {
      {{"rgb.tif", *codecs::encode(float_picture(300, 700, ChannelLayout::Rgb, false), Format::Tiff, {})}, false},
      {{"odd.tif", *codecs::encode(float_picture(300, 520, ChannelLayout::Rgb, true), Format::Tiff, {})}, false},
      {{"clear_late.tif", *codecs::encode(float_picture(200, 600, ChannelLayout::Rgba, false, 590), Format::Tiff, {})},
       false},
      {{"gray.tif", *codecs::encode(float_picture(130, 900, ChannelLayout::Gray, false), Format::Tiff, {})}, false},
      {{"profiled.tif", *codecs::encode(profiled, Format::Tiff, {})}, false},
      {{"linear.tif", *codecs::encode(linear, Format::Tiff, {})}, true},
      {{"odd.pfm", *codecs::encode(float_picture(301, 600, ChannelLayout::Rgb, true), Format::Pnm, {})}, true},
      {{"gray.pfm", *codecs::encode(float_picture(130, 777, ChannelLayout::Gray, false), Format::Pnm, {})}, true},
      {{"alpha_late.exr", exr_of(float_picture(260, 600, ChannelLayout::Rgba, true, 590), false, 3)}, true},
      {{"halves.exr", exr_of(float_picture(300, 530, ChannelLayout::Rgb, true), true, 4)}, true},
      {{"halves_divided.exr", exr_of(float_picture(200, 600, ChannelLayout::Rgba, false, 300), true, 1)}, true},
      {{"halves_cut_out.exr", exr_of(cut_out, true, 0)}, true},
      {{"gray_lines.exr", exr_of(float_picture(99, 520, ChannelLayout::Gray, true), false, 2)}, true},
      {{"tiled.exr", test::read_bytes(test::testdata("exr/tiled_mipmap_ColorCodedLevels.exr"))}, true},
  };
  for (const Case& c : cases) {
    const Source& s = c.source;
    for (const char* target : {"out.exr", "out.tif", "out.pfm"}) {
      SCOPED_TRACE(fmt::format("{} to {}", s.name, target));
      clear();
      const Reference ref = reference(s, target, {});
      ASSERT_TRUE(ref.imported && ref.exported);
      auto bands = FloatBands::open(s.name, s.bytes, {});
      ASSERT_TRUE(bands);
      const raster::Surface& layer = *bands->document().layers.front().content.raster();
      const std::size_t columns = (bands->document().size.width + 255) / 256;
      std::size_t most = 0;
      ExportCallbacks callbacks;
      callbacks.bands = bands->hooks(std::uint64_t{1} << 30);
      const auto before = callbacks.bands.before;
      callbacks.bands.before = [&](const geom::Rect& band) {
        auto supplied = before(band);
        most = std::max(most, layer.tiles().size());
        return supplied;
      };
      const auto saved = export_to_path(bands->document(), dir_ / target, target, {}, callbacks);
      if (!c.linear && std::string_view(target) != "out.tif") {
        EXPECT_FALSE(saved);
        EXPECT_TRUE(bands->failed());
        EXPECT_EQ(listing(), std::vector<std::string>{});
        continue;
      }
      ASSERT_TRUE(saved) << saved.error().message();
      EXPECT_FALSE(bands->failed());
      EXPECT_EQ(bands->warnings(), ref.imported->warnings);
      EXPECT_EQ(*saved, ref.exported->warnings);
      EXPECT_TRUE(test::read_bytes(dir_ / target) == ref.exported->bytes);
      EXPECT_LE(most, 2 * columns);
      EXPECT_TRUE(layer.tiles().empty());
    }
  }
  // A file cut short fails the band that reaches the cut, leaving nothing; one whose rows a row of
  // tiles cannot hold within the budget fails its first band. The whole read then says what it says.
  const Bytes tiff = *codecs::encode(float_picture(300, 700, ChannelLayout::Rgb, false), Format::Tiff, {});
  const Bytes exr = exr_of(float_picture(300, 700, ChannelLayout::Rgb, false), false, 3);
  const auto cut = [](const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() * 3 / 4)); };
  const std::tuple<const char*, Bytes, std::uint64_t> failing[] = {
      {"f.tif", cut(tiff), std::uint64_t{1} << 30},
      {"f.tif", tiff, 1000},
      {"f.exr", cut(exr), std::uint64_t{1} << 30},
      {"f.exr", exr, 1000},
  };
  for (const auto& [name, bytes, budget] : failing) {
    SCOPED_TRACE(fmt::format("{} of {} bytes, a budget of {}", name, bytes.size(), budget));
    clear();
    auto bands = FloatBands::open(name, bytes, {});
    if (!bands) continue;
    ExportCallbacks callbacks;
    callbacks.bands = bands->hooks(budget);
    EXPECT_FALSE(export_to_path(bands->document(), dir_ / "out.exr", "out.exr", {}, callbacks));
    EXPECT_TRUE(bands->failed());
    EXPECT_EQ(listing(), std::vector<std::string>{});
  }
  // Pictures of 8 and 16 bits have a road of their own.
  EXPECT_FALSE(FloatBands::open("rgb16.tif", file_of(picture(130, 300, ChannelLayout::Rgb, SampleType::U16), Format::Tiff, false), {}));
  EXPECT_FALSE(FloatBands::open("rgb16.ppm", file_of(picture(130, 300, ChannelLayout::Rgb, SampleType::U16), Format::Pnm, false), {}));
}

TEST_F(StreamFiles, RawFilesDevelopBandByBandIntoTheSameFile) {
  // A Bayer DNG tall enough for several bands of the development, and the sample folder's lossy
  // linear DNG: the same file and warnings as the import and the export, at one worker and at all.
  raw::fixture::DngParams tall;
  tall.width = 150;
  tall.height = 1100;
  tall.compression = 7;
  tall.tile = 64;
  tall.jpeg_components = 1;
  const Source taken[] = {{"tall.dng", raw::fixture::dng(tall)},
                          {"lossy.dng", test::read_bytes(test::testdata("raw/canon_eos_6d_lossy.dng"))}};
  for (std::size_t workers : {std::size_t{1}, base::worker_count()}) {
    base::WorkerLimit limit(workers);
    for (const Source& s : taken)
      for (const char* target : {"out.tif", "out.png", "out.jpg"}) {
        SCOPED_TRACE(fmt::format("{} to {} on {} workers", s.name, target, workers));
        clear();
        const Reference ref = reference(s, target, {});
        ASSERT_TRUE(ref.imported && ref.exported);
        const auto streamed = convert_flat_file(s.name, s.bytes, dir_ / target, target, {});
        ASSERT_TRUE(streamed && *streamed);
        EXPECT_EQ((*streamed)->import_warnings, ref.imported->warnings);
        ASSERT_TRUE((*streamed)->saved) << (*streamed)->saved.error().message();
        EXPECT_EQ(*(*streamed)->saved, ref.exported->warnings);
        EXPECT_TRUE(test::read_bytes(dir_ / target) == ref.exported->bytes);
        EXPECT_EQ(listing(), std::vector<std::string>{target});
      }
  }
  // A picture to be turned upright, one without a colour calibration (its look is fitted to the
  // preview) and a damaged file are left to the document, with nothing written.
  raw::fixture::DngParams turned, uncalibrated;
  turned.orientation = 6;
  uncalibrated.color_matrix = false;
  Bytes damaged = raw::fixture::dng(tall);
  damaged.resize(damaged.size() / 2);
  for (const Source& s :
       {Source{"turned.dng", raw::fixture::dng(turned)},
        Source{"uncalibrated.dng", raw::fixture::dng(uncalibrated)}, Source{"damaged.dng", damaged}}) {
    clear();
    EXPECT_FALSE(convert_flat_file(s.name, s.bytes, dir_ / "out.tif", "out.tif", {})) << s.name;
    EXPECT_EQ(listing(), std::vector<std::string>{}) << s.name;
  }
}

// A change that mixes each pixel's colour with the rows `reach` above and below it, as a vertical
// filter would (nothing beyond the canvas); alpha kept.
std::expected<raster::Surface, std::string> mix_rows(const raster::Surface& rows, const geom::Rect& band,
                                                     std::int32_t reach) {
  const std::size_t c = rows.format().channels(), w = static_cast<std::size_t>(band.width());
  const std::vector<float> in = rows.read_region({band.x0, band.y0 - reach, band.x1, band.y1 + reach});
  std::vector<float> out(band.area() * c);
  const auto at = [&](std::int32_t y, std::size_t x, std::size_t k) { return in[(static_cast<std::size_t>(y) * w + x) * c + k]; };
  for (std::int32_t y = 0; y < static_cast<std::int32_t>(band.height()); ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t k = 0; k < c; ++k) {
        const std::int32_t mid = y + reach;
        const float v = k + 1 == c ? at(mid, x, k) : (at(mid - reach, x, k) + at(mid, x, k) + 2 * at(mid + reach, x, k)) / 4;
        out[(static_cast<std::size_t>(y) * w + x) * c + k] = v;
      }
  raster::Surface changed = rows;
  changed.write_region(band, out);
  return changed;
}

// mix_rows made straight on the stored samples without alpha: the same sums of the same floats,
// stored by the layer's rule.
bool mix_stored(const algo::blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1, std::span<std::uint8_t> out,
                std::int32_t reach) {
  const std::size_t n = std::size_t{in.width} * in.colours, bps = in.wide ? 2 : 1;
  const float scale = in.wide ? 65535.0f : 255.0f;
  if (out.size() != (y1 - y0) * n * bps) return false;
  // The rows in reach must all be given.
  const std::int64_t need0 = std::max<std::int64_t>(0, std::int64_t{y0} - reach);
  const std::int64_t need1 = std::min<std::int64_t>(in.height, std::int64_t{y1} + reach);
  if (need0 < in.first || static_cast<std::size_t>(need1 - in.first) * n * bps > in.bytes.size()) return false;
  const auto at = [&](std::int64_t y, std::size_t i) {
    if (y < 0 || y >= in.height) return 0.0f;
    const std::size_t offset = (static_cast<std::size_t>(y - in.first) * n + i) * bps;
    const std::uint32_t v = in.wide ? in.bytes[offset] | (in.bytes[offset + 1] << 8) : in.bytes[offset];
    return static_cast<float>(v) / scale;
  };
  for (std::int64_t y = y0; y < y1; ++y)
    for (std::size_t i = 0; i < n; ++i) {
      float v = (at(y - reach, i) + at(y, i) + 2 * at(y + reach, i)) / 4;
      v = std::clamp(v, 0.0f, 1.0f);
      const auto q = static_cast<std::uint32_t>(v * scale + 0.5f);
      const std::size_t o = (static_cast<std::size_t>(y - y0) * n + i) * bps;
      out[o] = static_cast<std::uint8_t>(q);
      if (in.wide) out[o + 1] = static_cast<std::uint8_t>(q >> 8);
    }
  return true;
}

TEST_F(StreamFiles, LayerChangedBandByBandMatchesTheWholeLayerChanged) {
  // The band road keeps the rows in reach from one band to the next and places them where the
  // whole layer has them: the same file and warnings as changing the imported layer whole, for
  // sources read in bands and whole, 8 and 16 bits, colour and gray, across several bands, with
  // rows in reach that start anywhere in a tile and as many as a tile holds.
  const Source cases[] = {
      {"rgb8.png", file_of(picture(301, 1300, ChannelLayout::Rgb, SampleType::U8), Format::Png, true)},
      {"gray16.png", file_of(picture(203, 900, ChannelLayout::Gray, SampleType::U16), Format::Png, false)},
      {"rgb8.jpg", file_of(picture(300, 1100, ChannelLayout::Rgb, SampleType::U8), Format::Jpeg, true)},
      {"rgb8.ppm", file_of(picture(190, 700, ChannelLayout::Rgb, SampleType::U8), Format::Pnm, false)},
      {"gray16.pgm", file_of(picture(170, 650, ChannelLayout::Gray, SampleType::U16), Format::Pnm, false)},
      {"rgb16.tif", file_of(picture(210, 800, ChannelLayout::Rgb, SampleType::U16), Format::Tiff, true)},
      {"gray8.tif", file_of(picture(170, 650, ChannelLayout::Gray, SampleType::U8), Format::Tiff, false)},
  };
  const auto mixing = [](std::int32_t reach) {
    LayerBandChange change;
    change.reach = static_cast<std::uint32_t>(reach);
    change.change = [reach](const raster::Surface& rows, const geom::Rect& band, const geom::Rect&) {
      return mix_rows(rows, band, reach);
    };
    return change;
  };
  for (const std::int32_t reach : {9, 256}) {
    const LayerBandChange change = mixing(reach);
    for (const Source& s : cases) {
      for (const char* target : {"out.png", "out.ppm", "out.tif"}) {
        SCOPED_TRACE(fmt::format("{} to {}, reach {}", s.name, target, reach));
        clear();
        auto imported = import_with_svg_group_depth_and_interrupt(s.name, s.bytes, SVG_GROUP_DEPTH, {});
        ASSERT_TRUE(imported);
        doc::Document& document = imported->document;
        raster::Surface& layer = *document.layers.front().content.raster();
        const geom::Rect canvas = geom::Rect::from_size(document.size.width, document.size.height);
        layer = *mix_rows(layer, canvas, reach);
        const auto exported = export_with(document, target, {}, {});
        ASSERT_TRUE(exported);
        const auto streamed = convert_flat_file_changed(s.name, s.bytes, dir_ / target, target, {}, change);
        if (!streamed) {
          // Netpbm converts a file's own profile to sRGB: that is for the document to do.
          EXPECT_EQ(std::string_view(target), "out.ppm");
          EXPECT_EQ(listing(), std::vector<std::string>{});
          continue;
        }
        ASSERT_TRUE(*streamed) << streamed->error().message();
        EXPECT_EQ((*streamed)->import_warnings, imported->warnings);
        EXPECT_TRUE((*streamed)->layer);
        ASSERT_TRUE((*streamed)->saved) << (*streamed)->saved.error().message();
        EXPECT_EQ(*(*streamed)->saved, exported->warnings);
        EXPECT_TRUE(test::read_bytes(dir_ / target) == exported->bytes);
        // The same change made on the file's rows: the layer road is not asked.
        clear();
        LayerBandChange by_rows = change;
        by_rows.change = [](const raster::Surface&, const geom::Rect&,
                            const geom::Rect&) -> std::expected<raster::Surface, std::string> {
          return std::unexpected(std::string("not this road"));
        };
        by_rows.rows = [reach](const algo::blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1,
                               std::span<std::uint8_t> out) { return mix_stored(in, y0, y1, out, reach); };
        const auto rows = convert_flat_file_changed(s.name, s.bytes, dir_ / target, target, {}, by_rows);
        ASSERT_TRUE(rows && *rows) << (rows ? rows->error().message() : "not taken");
        ASSERT_TRUE((*rows)->saved);
        EXPECT_EQ(*(*rows)->saved, exported->warnings);
        EXPECT_TRUE(test::read_bytes(dir_ / target) == exported->bytes);
      }
    }
  }
  const LayerBandChange change = mixing(9);
  // A layer with alpha is not the Background: its content may not cover the canvas.
  const Bytes rgba = file_of(picture(64, 64, ChannelLayout::Rgba, SampleType::U8), Format::Png, false);
  EXPECT_FALSE(convert_flat_file_changed("a.png", rgba, dir_ / "o.png", "o.png", {}, change));
  // A change the band road cannot make leaves no file.
  clear();
  LayerBandChange refused;
  refused.reach = change.reach;
  refused.change = [](const raster::Surface&, const geom::Rect&,
                      const geom::Rect&) -> std::expected<raster::Surface, std::string> {
    return std::unexpected(std::string("no"));
  };
  const auto given_up =
      convert_flat_file_changed("rgb8.png", cases[0].bytes, dir_ / "o.png", "o.png", {}, refused);
  EXPECT_TRUE(given_up && !*given_up);
  EXPECT_EQ(listing(), std::vector<std::string>{});
  // So is a change that leaves a pixel of the Background less than opaque, wherever it lies in a row.
  for (const std::int32_t x : {3, 257, 300}) {
    SCOPED_TRACE(x);
    LayerBandChange clearing;
    clearing.reach = 0;
    clearing.change = [x](const raster::Surface& rows, const geom::Rect& band,
                          const geom::Rect&) -> std::expected<raster::Surface, std::string> {
      raster::Surface out = rows;
      if (band.y0 == 256) out.write_region({x, 300, x + 1, 301}, std::vector<float>{0.5f, 0.5f, 0.5f, 0.99f});
      return out;
    };
    const auto cleared =
        convert_flat_file_changed("rgb8.png", cases[0].bytes, dir_ / "o.png", "o.png", {}, clearing);
    EXPECT_TRUE(cleared && !*cleared);
    EXPECT_EQ(listing(), std::vector<std::string>{});
  }
  // A source broken after its first bands fails as its import does, also when the failing rows are
  // read ahead while an earlier band is changed, and leaves no file.
  for (const Source& s : {cases[0], cases[3]}) {
    SCOPED_TRACE(s.name);
    clear();
    const Bytes cut(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(s.bytes.size() * 3 / 5));
    ASSERT_FALSE(import_with_svg_group_depth_and_interrupt(s.name, cut, SVG_GROUP_DEPTH, {}));
    const auto broken = convert_flat_file_changed(s.name, cut, dir_ / "o.png", "o.png", {}, change);
    EXPECT_TRUE(broken && !*broken);
    EXPECT_EQ(listing(), std::vector<std::string>{});
    // The same on the file's rows, whose next rows are decoded straight into the window.
    LayerBandChange by_rows = change;
    by_rows.rows = [reach = change.reach](const algo::blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1,
                                          std::span<std::uint8_t> out) { return mix_stored(in, y0, y1, out, reach); };
    const auto rows = convert_flat_file_changed(s.name, cut, dir_ / "o.png", "o.png", {}, by_rows);
    EXPECT_TRUE(rows && !*rows);
    EXPECT_EQ(listing(), std::vector<std::string>{});
  }
}

// A change of the picture's size for the tests: each output pixel the mean of up to four source
// pixels, as an image size or a turn of the canvas reads a few taps around where it lands.
struct Sizing {
  const char* name;
  std::uint32_t (*width)(std::uint32_t w);
  std::uint32_t (*height)(std::uint32_t w, std::uint32_t h);
  // The source pixels (x, y) of output pixel (x, y), and how many there are.
  std::size_t (*taps)(std::uint32_t x, std::uint32_t y,
                      std::array<std::pair<std::uint32_t, std::uint32_t>, 4>& at);
  // The source rows [first, last) that the output rows [y0, y1) read.
  std::pair<std::uint32_t, std::uint32_t> (*rows)(std::uint32_t y0, std::uint32_t y1, std::uint32_t w);
  std::optional<float> resolution;
};

const Sizing SIZINGS[] = {
    {"twice, nearest", [](std::uint32_t w) { return 2 * w; },
     [](std::uint32_t, std::uint32_t h) { return 2 * h; },
     [](std::uint32_t x, std::uint32_t y, auto& at) -> std::size_t {
       at[0] = {x / 2, y / 2};
       return 1;
     },
     [](std::uint32_t y0, std::uint32_t y1, std::uint32_t) {
       return std::pair{y0 / 2, (y1 - 1) / 2 + 1};
     },
     600.0f},
    {"half, box", [](std::uint32_t w) { return w / 2; }, [](std::uint32_t, std::uint32_t h) { return h / 2; },
     [](std::uint32_t x, std::uint32_t y, auto& at) -> std::size_t {
       at = {{{2 * x, 2 * y}, {2 * x + 1, 2 * y}, {2 * x, 2 * y + 1}, {2 * x + 1, 2 * y + 1}}};
       return 4;
     },
     [](std::uint32_t y0, std::uint32_t y1, std::uint32_t) {
       return std::pair{2 * y0, 2 * y1};
     },
     150.0f},
    // Each column read further down than the one before: every band reads a window of rows well over
    // a tile row deep, most of it the band before's.
    {"slanted", [](std::uint32_t w) { return w; },
     [](std::uint32_t w, std::uint32_t h) { return h - (w - 1) / 2 - 1; },
     [](std::uint32_t x, std::uint32_t y, auto& at) -> std::size_t {
       at[0] = {x, y + x / 2};
       at[1] = {x, y + x / 2 + 1};
       return 2;
     },
     [](std::uint32_t y0, std::uint32_t y1, std::uint32_t w) {
       return std::pair{y0, y1 + (w - 1) / 2 + 1};
     },
     std::nullopt},
    // Each band reads from its own rows to three times as far down: the window deepens to most of
    // the picture, and its room is all of it.
    {"three times as deep", [](std::uint32_t w) { return w; },
     [](std::uint32_t, std::uint32_t h) { return h / 3; },
     [](std::uint32_t x, std::uint32_t y, auto& at) -> std::size_t {
       at[0] = {x, y};
       at[1] = {x, 3 * y + 2};
       return 2;
     },
     [](std::uint32_t y0, std::uint32_t y1, std::uint32_t) {
       return std::pair{y0, 3 * (y1 - 1) + 3};
     },
     std::nullopt},
    // The rows above the first band's are never read.
    {"lower part", [](std::uint32_t w) { return w; }, [](std::uint32_t, std::uint32_t h) { return h - 300; },
     [](std::uint32_t x, std::uint32_t y, auto& at) -> std::size_t {
       at[0] = {x, y + 300};
       return 1;
     },
     [](std::uint32_t y0, std::uint32_t y1, std::uint32_t) {
       return std::pair{y0 + 300, y1 + 300};
     },
     std::nullopt},
};

// The sized change on the layer's pixels of the source rows it reads (which must all be in whole
// tile rows of `rows`): the output pixels of `band`, opaque.
std::expected<raster::Surface, std::string> sized_surface(const raster::Surface& rows, const geom::Rect& band,
                                                          const geom::Rect& canvas, const Sizing& sizing) {
  const std::size_t c = rows.format().channels();
  const auto w = static_cast<std::uint32_t>(canvas.width());
  const auto [first, last] =
      sizing.rows(static_cast<std::uint32_t>(band.y0), static_cast<std::uint32_t>(band.y1), w);
  for (std::uint32_t ty = first / 256; ty < (last + 255) / 256; ++ty)
    for (std::uint32_t tx = 0; tx < (w + 255) / 256; ++tx)
      if (!rows.tiles().contains(
              geom::TileCoord{static_cast<std::int32_t>(tx), static_cast<std::int32_t>(ty)}))
        return std::unexpected(fmt::format("tile row {} missing", ty));
  const geom::Rect read{0, static_cast<std::int32_t>(first), canvas.x1, static_cast<std::int32_t>(last)};
  const std::vector<float> in = rows.read_region(read);
  std::vector<float> out(band.area() * c);
  std::array<std::pair<std::uint32_t, std::uint32_t>, 4> at;
  for (std::int32_t y = band.y0; y < band.y1; ++y)
    for (std::int32_t x = band.x0; x < band.x1; ++x) {
      const std::size_t n = sizing.taps(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), at);
      float* o =
          out.data() + (static_cast<std::size_t>(y - band.y0) * static_cast<std::size_t>(band.width()) +
                        static_cast<std::size_t>(x - band.x0)) *
                           c;
      for (std::size_t k = 0; k + 1 < c; ++k) {
        float sum = 0;
        for (std::size_t i = 0; i < n; ++i)
          sum += in[((at[i].second - first) * std::size_t{w} + at[i].first) * c + k];
        o[k] = sum / static_cast<float>(n);
      }
      o[c - 1] = 1.0f;
    }
  raster::Surface changed(rows.format());
  changed.write_region(band, out);
  return changed;
}

// The same on the stored samples without alpha: the same sums of the same floats, stored by the
// layer's rule; false when a row it reads is not given.
bool sized_rows(const algo::blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1,
                std::span<std::uint8_t> out, const Sizing& sizing) {
  const std::size_t bps = in.wide ? 2 : 1, ow = sizing.width(in.width);
  const float scale = in.wide ? 65535.0f : 255.0f;
  if (out.size() != (y1 - y0) * ow * in.colours * bps) return false;
  std::array<std::pair<std::uint32_t, std::uint32_t>, 4> at;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = 0; x < ow; ++x) {
      const std::size_t n = sizing.taps(x, y, at);
      for (std::size_t i = 0; i < n; ++i)
        if (at[i].second < in.first ||
            (std::size_t{at[i].second - in.first} + 1) * in.width * in.colours * bps > in.bytes.size())
          return false;
      for (std::uint32_t k = 0; k < in.colours; ++k) {
        float sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t offset =
              ((std::size_t{at[i].second - in.first} * in.width + at[i].first) * in.colours + k) * bps;
          const std::uint32_t v = in.wide ? in.bytes[offset] | (in.bytes[offset + 1] << 8) : in.bytes[offset];
          sum += static_cast<float>(v) / scale;
        }
        const float v = std::clamp(sum / static_cast<float>(n), 0.0f, 1.0f);
        const auto q = static_cast<std::uint32_t>(v * scale + 0.5f);
        const std::size_t o = ((std::size_t{y - y0} * ow + x) * in.colours + k) * bps;
        out[o] = static_cast<std::uint8_t>(q);
        if (in.wide) out[o + 1] = static_cast<std::uint8_t>(q >> 8);
      }
    }
  return true;
}

// The sizing through the layer or on the rows, with the source's size and resolution it was asked
// with kept in `asked`.
LayerBandChange sized_change(const Sizing& sizing, bool on_rows, std::vector<float>* asked = nullptr) {
  LayerBandChange change;
  change.resize = [&sizing, asked](std::uint32_t w, std::uint32_t h, float dpi) -> std::optional<BandResize> {
    if (asked) *asked = {static_cast<float>(w), static_cast<float>(h), dpi};
    BandResize size;
    size.width = sizing.width(w);
    size.height = sizing.height(w, h);
    size.resolution = sizing.resolution;
    size.source_rows = [&sizing, w](std::uint32_t y0, std::uint32_t y1) { return sizing.rows(y0, y1, w); };
    return size;
  };
  if (on_rows) {
    change.rows = [&sizing](const algo::blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1,
                            std::span<std::uint8_t> out) { return sized_rows(in, y0, y1, out, sizing); };
  } else {
    change.change = [&sizing](const raster::Surface& rows, const geom::Rect& band, const geom::Rect& canvas) {
      return sized_surface(rows, band, canvas, sizing);
    };
  }
  return change;
}

TEST_F(StreamFiles, SizedChangeBandByBandMatchesTheWholeLayerChanged) {
  // Output bands of their own size read a window of source rows kept from band to band: the same
  // file and warnings as changing the imported layer whole and giving the document its new size and
  // resolution, on the rows and through the layer, with one worker and several, for sources read
  // in bands and whole (the Netpbm file's rows in place), 8 and 16 bits, colour and gray.
  const Source cases[] = {
      {"rgb8.png", file_of(picture(301, 1300, ChannelLayout::Rgb, SampleType::U8), Format::Png, true)},
      {"gray16.png", file_of(picture(203, 900, ChannelLayout::Gray, SampleType::U16), Format::Png, false)},
      {"rgb8.jpg", file_of(picture(300, 1100, ChannelLayout::Rgb, SampleType::U8), Format::Jpeg, true)},
      {"rgb8.ppm", file_of(picture(190, 700, ChannelLayout::Rgb, SampleType::U8), Format::Pnm, false)},
      {"rgb16.tif", file_of(picture(210, 800, ChannelLayout::Rgb, SampleType::U16), Format::Tiff, true)},
  };
  for (const Sizing& sizing : SIZINGS) {
    for (const Source& s : cases) {
      for (const char* target : {"out.png", "out.tif"}) {
        SCOPED_TRACE(fmt::format("{}: {} to {}", sizing.name, s.name, target));
        clear();
        auto imported = import_with_svg_group_depth_and_interrupt(s.name, s.bytes, SVG_GROUP_DEPTH, {});
        ASSERT_TRUE(imported);
        doc::Document& document = imported->document;
        raster::Surface& layer = *document.layers.front().content.raster();
        const geom::Rect canvas = geom::Rect::from_size(document.size.width, document.size.height);
        const std::uint32_t w = sizing.width(document.size.width),
                            h = sizing.height(document.size.width, document.size.height);
        const float dpi = document.resolution_dpi;
        layer = *sized_surface(layer, geom::Rect::from_size(w, h), canvas, sizing);
        document.size = {w, h};
        if (sizing.resolution) document.resolution_dpi = *sizing.resolution;
        const auto exported = export_with(document, target, {}, {});
        ASSERT_TRUE(exported);
        for (const bool on_rows : {false, true}) {
          for (const std::size_t workers : {1, 4}) {
            SCOPED_TRACE(
                fmt::format("{}, {} workers", on_rows ? "on the rows" : "through the layer", workers));
            const base::WorkerLimit limit(workers);
            clear();
            std::vector<float> asked;
            const LayerBandChange change = sized_change(sizing, on_rows, &asked);
            const auto streamed =
                convert_flat_file_changed(s.name, s.bytes, dir_ / target, target, {}, change);
            ASSERT_TRUE(streamed && *streamed) << (streamed ? streamed->error().message() : "not taken");
            EXPECT_EQ(asked, (std::vector<float>{static_cast<float>(canvas.width()),
                                                 static_cast<float>(canvas.height()), dpi}));
            EXPECT_EQ((*streamed)->import_warnings, imported->warnings);
            ASSERT_TRUE((*streamed)->saved) << (*streamed)->saved.error().message();
            EXPECT_EQ(*(*streamed)->saved, exported->warnings);
            const Bytes written = test::read_bytes(dir_ / target);
            EXPECT_TRUE(written == exported->bytes);
            const auto decoded = codecs::decode(written);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->width, w);
            EXPECT_EQ(decoded->height, h);
            ASSERT_TRUE(decoded->metadata.resolution);
            EXPECT_EQ(decoded->metadata.resolution->first, sizing.resolution.value_or(dpi));
          }
        }
      }
    }
  }
}

TEST_F(StreamFiles, SizedChangesTheRoadGivesUpLeaveNoFile) {
  const Bytes rgb = file_of(picture(301, 1300, ChannelLayout::Rgb, SampleType::U8), Format::Png, true);
  const Sizing& half = SIZINGS[1];
  for (const bool on_rows : {false, true}) {
    SCOPED_TRACE(on_rows ? "on the rows" : "through the layer");
    // A change that answers no size, or a picture of no pixels, is never begun.
    LayerBandChange none = sized_change(half, on_rows);
    none.resize = [](std::uint32_t, std::uint32_t, float) -> std::optional<BandResize> {
      return std::nullopt;
    };
    EXPECT_FALSE(convert_flat_file_changed("a.png", rgb, dir_ / "o.png", "o.png", {}, none));
    LayerBandChange empty = sized_change(half, on_rows);
    empty.resize = [](std::uint32_t, std::uint32_t, float) -> std::optional<BandResize> {
      return BandResize{0, 10, std::nullopt, [](std::uint32_t, std::uint32_t) { return std::pair{0u, 1u}; }};
    };
    EXPECT_FALSE(convert_flat_file_changed("a.png", rgb, dir_ / "o.png", "o.png", {}, empty));
    // Nor is one on a layer with alpha, which is not the Background.
    const Bytes rgba = file_of(picture(64, 64, ChannelLayout::Rgba, SampleType::U8), Format::Png, false);
    EXPECT_FALSE(
        convert_flat_file_changed("a.png", rgba, dir_ / "o.png", "o.png", {}, sized_change(half, on_rows)));
    EXPECT_EQ(listing(), std::vector<std::string>{});
    // A band refused half-way, source rows that go back up, and rows past the source's foot give up
    // the road with nothing written: from a decoder, and from rows read in place, whose next band
    // is made while the encoder takes the one before.
    const Bytes ppm = file_of(picture(301, 1300, ChannelLayout::Rgb, SampleType::U8), Format::Pnm, false);
    for (const auto& [name, bytes] : {std::pair{"a.png", &rgb}, std::pair{"a.ppm", &ppm}})
      for (const int fault : {0, 1, 2}) {
        SCOPED_TRACE(fmt::format("{} {}", name, fault));
        LayerBandChange broken = sized_change(half, on_rows);
        const auto sized = broken.resize;
        broken.resize = [sized, fault](std::uint32_t w, std::uint32_t h, float dpi) {
          std::optional<BandResize> size = sized(w, h, dpi);
          if (fault == 1)
            size->source_rows = [](std::uint32_t y0, std::uint32_t y1) {
              return y0 >= 300 ? std::pair{0u, 2 * y1} : std::pair{2 * y0, 2 * y1};
            };
          if (fault == 2)
            size->source_rows = [h](std::uint32_t y0, std::uint32_t y1) {
              return std::pair{2 * y0, std::min(h + 1, 2 * y1 + 400)};
            };
          return size;
        };
        if (fault == 0) {
          if (on_rows) {
            broken.rows = [](const algo::blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1,
                             std::span<std::uint8_t> out) {
              return y0 < 400 && sized_rows(in, y0, y1, out, SIZINGS[1]);
            };
          } else {
            broken.change = [](const raster::Surface& rows, const geom::Rect& band,
                               const geom::Rect& canvas) -> std::expected<raster::Surface, std::string> {
              if (band.y0 >= 400) return std::unexpected(std::string("no"));
              return sized_surface(rows, band, canvas, SIZINGS[1]);
            };
          }
        }
        const auto given_up = convert_flat_file_changed(name, *bytes, dir_ / "o.png", "o.png", {}, broken);
        EXPECT_TRUE(given_up && !*given_up);
        EXPECT_EQ(listing(), std::vector<std::string>{});
      }
    // So does a source broken after its first bands, whose rows may be read ahead when it breaks.
    const Bytes cut(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(rgb.size() * 3 / 5));
    const auto broken =
        convert_flat_file_changed("a.png", cut, dir_ / "o.png", "o.png", {}, sized_change(half, on_rows));
    EXPECT_TRUE(broken && !*broken);
    EXPECT_EQ(listing(), std::vector<std::string>{});
  }
  // Through the layer, a band the change leaves less than opaque is for the whole road.
  LayerBandChange clearing = sized_change(half, false);
  clearing.change = [](const raster::Surface& rows, const geom::Rect& band,
                       const geom::Rect& canvas) -> std::expected<raster::Surface, std::string> {
    auto out = sized_surface(rows, band, canvas, SIZINGS[1]);
    if (out && band.y0 == 256)
      out->write_region({7, 300, 8, 301}, std::vector<float>{0.5f, 0.5f, 0.5f, 0.99f});
    return out;
  };
  const auto cleared = convert_flat_file_changed("a.png", rgb, dir_ / "o.png", "o.png", {}, clearing);
  EXPECT_TRUE(cleared && !*cleared);
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(StreamFiles, SizedChangesTellHowFarTheSourceIsDoneWith) {
  // Rows read in place stay for as long as a band's window holds them, and the bytes above the
  // window are done with; a decoder's bytes are read once, so all that it has passed is.
  const Bytes ppm = file_of(picture(190, 1400, ChannelLayout::Rgb, SampleType::U8), Format::Pnm, false);
  const Bytes png = file_of(picture(190, 1400, ChannelLayout::Rgb, SampleType::U8), Format::Png, false);
  const Sizing& slanted = SIZINGS[2];
  for (const bool on_rows : {true, false}) {
    for (const auto& [name, bytes] : {std::pair{"a.ppm", &ppm}, std::pair{"a.png", &png}}) {
      SCOPED_TRACE(fmt::format("{} {}", name, on_rows ? "on the rows" : "through the layer"));
      std::vector<std::uint64_t> told;
      const auto done =
          convert_flat_file_changed(name, *bytes, dir_ / "o.png", "o.png", {}, sized_change(slanted, on_rows),
                                    {}, [&](std::uint64_t at) { told.push_back(at); });
      ASSERT_TRUE(done && *done);
      ASSERT_GT(told.size(), 4u);
      if (!on_rows || std::string_view(name) == "a.png") {
        EXPECT_EQ(told, std::vector<std::uint64_t>(told.size(), bytes->size()));
        continue;
      }
      // Each band tells where the first source row its window holds begins: the last band's is
      // near the foot of the picture.
      const std::uint64_t row = 190 * 3, header = bytes->size() - 1400 * row;
      const std::uint32_t out_h = slanted.height(190, 1400);
      EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
      EXPECT_EQ(told.front(), header);
      for (const std::uint64_t at : told) EXPECT_EQ((at - header) % row, 0u);
      EXPECT_LT(told.back(), header + std::uint64_t{out_h} * row);
      EXPECT_GE(told.back(), header + std::uint64_t{out_h - 256} * row);
    }
  }
}

TEST_F(StreamFiles, ConversionsTheRoadLeavesToTheDocument) {
  // A palette PNG opens as an indexed document, which a PNG is written from as a palette; a target
  // without a profile converts the colours; a layered target needs layers.
  codecs::Image rgb = picture(16, 16, ChannelLayout::Rgb, SampleType::U8);
  std::vector<std::array<std::uint8_t, 3>> colours{{0, 0, 0}, {255, 255, 255}};
  const Bytes palette = *codecs::png::encode_indexed(4, 4, Bytes(16, 1), colours, std::nullopt, {});
  EXPECT_FALSE(convert_flat_file("p.png", palette, dir_ / "o.png", "o.png", {}));
  const Bytes png = file_of(rgb, Format::Png, false);
  EXPECT_FALSE(convert_flat_file("a.png", png, dir_ / "o.psd", "o.psd", {}));
  EXPECT_FALSE(convert_flat_file("a.png", png, dir_ / "o.ostrel", "o.ostrel", {}));
  EXPECT_FALSE(convert_flat_file("a.png", png, dir_ / "o.gif", "o.gif", {}));
  ExportOptions layers;
  layers.tiff_layers = true;
  EXPECT_FALSE(convert_flat_file("a.png", png, dir_ / "o.tif", "o.tif", layers));
  EXPECT_EQ(listing(), std::vector<std::string>{});
  // Text hidden between two image-data chunks is found only by the rows: the file is left to the
  // document once they are read, with nothing written.
  const Bytes hidden = test::with_hidden_text(png);
  EXPECT_TRUE(convert_flat_file("a.png", png, dir_ / "o.jpg", "o.jpg", {}));
  clear();
  EXPECT_FALSE(convert_flat_file("a.png", hidden, dir_ / "o.jpg", "o.jpg", {}));
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(StreamFiles, ASourceThatBreaksHalfWayLeavesNoFile) {
  const Bytes good = file_of(picture(1500, 1000, ChannelLayout::Rgb, SampleType::U8), Format::Png, false);
  // A damaged byte in the last part of the image data: the first bands are written before it.
  Bytes bad = good;
  bad[bad.size() - 5000] ^= 0x55;
  write_file("keep.jpg", test::bytes_of("the old file"));
  const Reference ref = reference(Source{"bad.png", bad}, "keep.jpg", {});
  ASSERT_FALSE(ref.imported);
  for (const char* target : {"keep.jpg", "new.png", "new.tif"}) {
    const auto streamed = convert_flat_file("bad.png", bad, dir_ / target, target, {});
    ASSERT_TRUE(streamed);
    ASSERT_FALSE(*streamed);
    EXPECT_EQ(streamed->error(), FileError::document(ref.imported.error())) << target;
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"keep.jpg"});
  EXPECT_TRUE(test::read_bytes(dir_ / "keep.jpg") == test::bytes_of("the old file"));
  // A source that changed while it was read is reported as such, before a decode error.
  const auto changed = [] { return std::optional(FileError(FileError::Kind::Read, "src.png: the file changed")); };
  const auto streamed = convert_flat_file("bad.png", bad, dir_ / "new.png", "new.png", {}, changed);
  ASSERT_TRUE(streamed && !*streamed);
  EXPECT_EQ(streamed->error().message(), "src.png: the file changed");
  const auto intact = convert_flat_file("good.png", good, dir_ / "new.png", "new.png", {}, changed);
  ASSERT_TRUE(intact && !*intact);
  EXPECT_EQ(listing(), std::vector<std::string>{"keep.jpg"});
}

// The CRC of a PNG chunk's type and data, for a chunk damaged under a good one.
std::uint32_t chunk_crc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG of many bands, whole and broken as files are met broken: the band road gives the file and
// the warnings the import and the export give, or the import's error and no file. The bands far
// outnumber those the encoder may hold at once, so a band made again while the encoder still reads
// it would show in the file.
TEST_F(StreamFiles, WholeAndBrokenPngsOfManyBandsGoAsImportAndExport) {
  const Bytes good = file_of(picture(203, 2000, ChannelLayout::Rgb, SampleType::U8), Format::Png, true);
  struct Chunk {
    std::size_t at;  // its length field
    std::uint32_t length;
    std::string type;
  };
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= good.size();) {
    const std::uint32_t length = std::uint32_t{good[at]} << 24 | std::uint32_t{good[at + 1]} << 16 |
                                 std::uint32_t{good[at + 2]} << 8 | good[at + 3];
    chunks.push_back({at, length, std::string(reinterpret_cast<const char*>(good.data() + at + 4), 4)});
    at += 12 + std::size_t{length};
  }
  const auto idat = std::ranges::find(chunks, std::string("IDAT"), &Chunk::type);
  ASSERT_NE(idat, chunks.end());
  const Chunk last_idat = *std::ranges::find(chunks | std::views::reverse, std::string("IDAT"), &Chunk::type);
  // A byte of the first image-data chunk changed, and its CRC made good again when `fix_crc`.
  const auto damaged = [&](std::size_t into, bool fix_crc) {
    Bytes b = good;
    b[idat->at + 8 + into] ^= 0x5A;
    if (fix_crc) {
      const std::uint32_t crc = chunk_crc(std::span(b).subspan(idat->at + 4, 4 + std::size_t{idat->length}));
      for (int k = 0; k < 4; ++k)
        b[idat->at + 8 + idat->length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
    }
    return b;
  };
  const auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)); };
  const std::size_t data_end = last_idat.at + 8 + last_idat.length;
  const std::pair<const char*, Bytes> cases[] = {
      {"whole", good},
      {"a CRC error in the image data", damaged(idat->length * 3 / 4, false)},
      {"the stream damaged under a good CRC", damaged(idat->length / 2, true)},
      {"the stream damaged near its start under a good CRC", damaged(40, true)},
      {"cut in the image data", cut(idat->at + 8 + idat->length / 2)},
      {"cut in the last chunk of image data", cut(data_end - 7)},
      {"cut in the image data's last CRC", cut(data_end + 2)},
      {"cut before IEND", cut(good.size() - 12)},
  };
  for (const auto& [what, bytes] : cases) {
    for (const char* target : {"out.jpg", "out.tif"}) {
      SCOPED_TRACE(fmt::format("{} to {}", what, target));
      clear();
      const Source source{"tall.png", bytes};
      const Reference ref = reference(source, target, {});
      const auto streamed = convert_flat_file(source.name, bytes, dir_ / target, target, {});
      if (!streamed) {
        EXPECT_EQ(listing(), std::vector<std::string>{}) << "nothing written when the road is not taken";
        continue;
      }
      if (!ref.imported) {
        ASSERT_FALSE(*streamed);
        EXPECT_EQ(streamed->error(), FileError::document(ref.imported.error()));
        EXPECT_EQ(listing(), std::vector<std::string>{});
        continue;
      }
      ASSERT_TRUE(ref.exported);
      expect_as_reference(*streamed, ref, dir_ / target, listing());
    }
  }
}

// How far into the source each band reached, as the caller of the road is told: up to the end in
// steps where the rows come a band at a time, at the end from the first band where the picture
// was decoded whole; a second pass starts again from the top.
TEST_F(StreamFiles, BandsTellHowFarIntoTheSourceTheyRead) {
  const Source banded{"rgb8.png", file_of(picture(301, 1000, ChannelLayout::Rgb, SampleType::U8), Format::Png, false)};
  const Source tiff{"rgb16.tif", file_of(picture(130, 1000, ChannelLayout::Rgb, SampleType::U16), Format::Tiff, false)};
  const Source whole{"rgb.bmp", file_of(picture(130, 1000, ChannelLayout::Rgb, SampleType::U8), Format::Bmp, false)};
  // Text after the image data, where ImageMagick writes it.
  Source late{"late.png", banded.bytes};
  {
    Bytes chunk{0, 0, 0, 6, 't', 'E', 'X', 't', 'K', 0, 'l', 'a', 't', 'e'};
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 4; i < chunk.size(); ++i) {
      crc ^= chunk[i];
      for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    for (int k = 0; k < 4; ++k) chunk.push_back(static_cast<std::uint8_t>(~crc >> (24 - 8 * k)));
    late.bytes.insert(late.bytes.end() - 12, chunk.begin(), chunk.end());
  }
  for (const auto& [s, target, in_steps] :
       {std::tuple{banded, "out.tif", true}, std::tuple{banded, "out.jpg", true}, std::tuple{late, "out.jpg", true},
        std::tuple{tiff, "out.png", true}, std::tuple{whole, "out.png", false}}) {
    SCOPED_TRACE(fmt::format("{} to {}", s.name, target));
    clear();
    std::vector<std::uint64_t> told;
    const std::function<void(std::uint64_t)> band_read = [&](std::uint64_t at) { told.push_back(at); };
    const auto streamed = convert_flat_file(s.name, s.bytes, dir_ / target, target, {}, {}, band_read);
    ASSERT_TRUE(streamed && *streamed);
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(told.back(), s.bytes.size());
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_LE(told[i], s.bytes.size());
      if (!in_steps) { EXPECT_EQ(told[i], s.bytes.size()); }
      if (in_steps && i > 0) { EXPECT_GT(told[i], told[i - 1]); }
    }
    if (in_steps) { EXPECT_LT(told.front(), s.bytes.size() / 2); }
  }
}

// A PNG whose top half packs into almost nothing keeps nearly all of its bytes for the bottom rows:
// the caller is told of no place past where the reader has come, though a share of the file by the
// rows read would run far ahead of it (and pages let go of there would be read back and kept).
TEST_F(StreamFiles, BandsTellNoPlaceAheadOfTheReader) {
  const std::uint32_t w = 1000, h = 1600;
  Bytes px(std::size_t{w} * h * 3, 90);
  std::uint32_t seed = 7;
  for (std::size_t i = px.size() / 2; i < px.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    px[i] = static_cast<std::uint8_t>(seed >> 24);
  }
  const Bytes file = file_of(*codecs::Image::from_raw(w, h, ChannelLayout::Rgb, SampleType::U8, std::move(px)),
                             Format::Png, false);
  for (const char* target : {"out.jpg", "out.tif"}) {
    SCOPED_TRACE(target);
    clear();
    std::vector<std::uint64_t> told;
    const std::function<void(std::uint64_t)> band_read = [&](std::uint64_t at) { told.push_back(at); };
    const auto streamed = convert_flat_file("half.png", file, dir_ / target, target, {}, {}, band_read);
    ASSERT_TRUE(streamed && *streamed);
    ASSERT_GE(told.size(), 8u);
    EXPECT_TRUE(std::ranges::is_sorted(told));
    EXPECT_EQ(told.back(), file.size());
    // A quarter of the bands in, the reader is still in the part that packs tight.
    EXPECT_LT(told[told.size() / 4 - 1], file.size() / 10);
  }
}

TEST_F(StreamFiles, AFailedSaveStillGivesTheImportWarnings) {
  codecs::Image image = picture(64, 64, ChannelLayout::Rgb, SampleType::U8);
  image.metadata.resolution = std::pair{300.0f, 100.0f};
  const Bytes png = *codecs::encode(image, Format::Png, {});
  write_file("file", test::bytes_of("x"));
  const auto streamed = convert_flat_file("a.png", png, dir_ / "file" / "o.jpg", "o.jpg", {});
  ASSERT_TRUE(streamed && *streamed);
  EXPECT_EQ((*streamed)->import_warnings.size(), 1u);  // the unequal resolutions
  ASSERT_FALSE((*streamed)->saved);
  EXPECT_EQ((*streamed)->saved.error().kind(), FileError::Kind::Write);
  EXPECT_EQ(listing(), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace ostrel::io

#include "ostrel/base/raw_bytes.hpp"

// A band buffer sized band after band: what it holds survives growth, and once it has the room for
// the largest band it keeps it (the same memory), however the sizes come.
TEST(RawBytes, SizedForWritingKeepsBytesAndRoom) {
  ostrel::base::RawBytes v = {1, 2, 3};
  ostrel::base::size_for_writing(v, 3u << 20);  // large enough to be mapped in one call
  ASSERT_EQ(v.size(), 3u << 20);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], 3);
  v[(3u << 20) - 1] = 7;
  const std::uint8_t* room = v.data();
  for (std::size_t n : {std::size_t{100}, std::size_t{3} << 20, std::size_t{3}, std::size_t{2} << 20}) {
    ostrel::base::size_for_writing(v, n);
    EXPECT_EQ(v.size(), n);
    EXPECT_EQ(v.data(), room) << n;
  }
  EXPECT_EQ(v[0], 1);
  ostrel::base::size_for_writing(v, 5u << 20);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(v.size(), 5u << 20);
  // Built from values, the elements are those values.
  const ostrel::base::RawBytes filled(4, 9);
  EXPECT_EQ(filled, (ostrel::base::RawBytes{9, 9, 9, 9}));
}

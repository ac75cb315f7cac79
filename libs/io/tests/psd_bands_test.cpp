// A Photoshop file exported with its layers decoded a band at a time makes the same file as the
// whole read, takes only the files whose pixels a band can be decoded from alone, and fails a band
// whose rows do not decode instead of writing a picture without them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <limits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/psd_bands.hpp"
#include "stream/bands.hpp"

namespace ostrel::io {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

struct Made {
  Bytes bytes;
  std::vector<std::string> warnings;
};

Made whole(const Bytes& psd, std::string_view target) {
  auto imported = import_with_svg_group_depth_and_interrupt("in.psd", psd, SVG_GROUP_DEPTH, {});
  if (!imported) throw std::runtime_error(imported.error().message());
  auto out = export_with(imported->document, target, ExportOptions{}, {});
  if (!out) throw std::runtime_error(out.error().message());
  std::vector<std::string> warnings = imported->warnings;
  warnings.insert(warnings.end(), out->warnings.begin(), out->warnings.end());
  return {std::move(out->bytes), std::move(warnings)};
}

// The tiles the pixel layers of a tree hold.
std::size_t stored_tiles(const std::vector<doc::Layer>& layers) {
  std::size_t tiles = 0;
  for (const doc::Layer& l : layers) {
    if (const auto* s = l.content.raster()) tiles += s->tiles().size();
    if (const auto* g = l.content.group()) tiles += stored_tiles(g->children);
  }
  return tiles;
}

// The same through the bands, nothing where a band sent the file back to the whole read; the
// largest number of tiles the layers held at once in `peak`.
std::optional<Made> banded(PsdBands& bands, std::string_view target, std::size_t* peak = nullptr) {
  ExportCallbacks callbacks;
  callbacks.bands = bands.hooks(UINT64_MAX);
  const auto held = [&] { return stored_tiles(bands.document().layers); };
  if (peak) *peak = 0;
  if (peak) {
    const auto before = callbacks.bands.before;
    callbacks.bands.before = [&, before](const geom::Rect& band) {
      auto r = before(band);
      *peak = std::max(*peak, held());
      return r;
    };
    const auto part = callbacks.bands.part;
    callbacks.bands.part = [&, part](const geom::Rect& rows) {
      auto r = part(rows);
      *peak = std::max(*peak, held());
      return r;
    };
  }
  auto out = export_with(bands.document(), target, ExportOptions{}, callbacks);
  if (!out && bands.failed()) return std::nullopt;
  if (!out) throw std::runtime_error(out.error().message());
  std::vector<std::string> warnings = bands.warnings();
  warnings.insert(warnings.end(), out->warnings.begin(), out->warnings.end());
  EXPECT_EQ(held(), 0u) << "the last band's tiles are let go";
  return Made{std::move(out->bytes), std::move(warnings)};
}

// Samples of a pattern that differs from pixel to pixel and from layer to layer.
std::vector<float> pattern(const geom::Rect& r, std::size_t channels, int seed, bool holes) {
  std::vector<float> v;
  v.reserve(static_cast<std::size_t>(r.area()) * channels);
  for (std::int32_t y = r.y0; y < r.y1; ++y)
    for (std::int32_t x = r.x0; x < r.x1; ++x)
      for (std::size_t c = 0; c < channels; ++c) {
        const bool alpha = c + 1 == channels;
        const int n = (x * (3 + seed) + y * (5 + 2 * seed) + static_cast<int>(c) * 71 + seed * 29) & 255;
        v.push_back(alpha ? (holes && ((x / 40 + y / 30) % 3 == 0) ? 0.0f : static_cast<float>(128 + n / 2) / 255.0f)
                          : static_cast<float>(n) / 255.0f);
      }
  return v;
}

doc::Layer layer_at(const color::PixelFormat& f, const geom::Rect& r, int seed, bool holes = false) {
  doc::Layer l = doc::Layer::raster("Layer " + std::to_string(seed), f);
  l.content.raster()->write_region(r, pattern(r, f.channels(), seed, holes));
  return l;
}

Bytes psd_of(const doc::Document& d) {
  auto out = export_with(d, "layers.psd", ExportOptions{}, {});
  if (!out) throw std::runtime_error(out.error().message());
  return std::move(out->bytes);
}

// One layer with holes reaching past the canvas's edges, which is exported from its tiles.
Bytes one_layer_psd() {
  doc::Document d("test", 700, 1100, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(
      layer_at({color::ColorMode::Rgb, color::SampleType::U8, true}, {-37, 100, 800, 1150}, 1, true));
  return psd_of(d);
}

// Layers that start and end inside tiles, reach past every edge of the canvas or lie wholly above
// it, in a group, hidden, clipped, blended (some with Blend If, a fill opacity the mode is
// sensitive to, or dissolved) and faded, with holes, over a bottom layer with holes (or none, with
// a transparent corner) on a canvas of five bands whose height is no multiple of the tile size.
Bytes layered_psd(color::ColorMode mode, color::SampleType depth, bool opaque_bottom) {
  doc::Document d("test", 700, 1100, mode, depth);
  const color::PixelFormat f{mode, depth, true};
  d.layers.push_back(layer_at(f, opaque_bottom ? geom::Rect{0, 0, 700, 1100} : geom::Rect{0, 0, 600, 1040}, 1,
                              !opaque_bottom));
  doc::Layer faded = layer_at(f, {-37, 100, 263, 600}, 2);
  faded.opacity = 0.5f;
  faded.blend = color::blend::BlendMode::Multiply;
  d.layers.push_back(std::move(faded));
  doc::Layer hidden = layer_at(f, {10, 10, 500, 500}, 3);
  hidden.visible = false;
  doc::Layer edge = layer_at(f, {650, 257, 800, 700}, 4);
  edge.blend = color::blend::BlendMode::Screen;
  std::vector<doc::Layer> children;
  children.push_back(std::move(hidden));
  children.push_back(std::move(edge));
  doc::Layer group("Group", doc::LayerContent(doc::GroupContent{std::move(children)}));
  group.opacity = 0.8f;
  d.layers.push_back(std::move(group));
  d.layers.push_back(layer_at(f, {100, -300, 400, -10}, 5));
  d.layers.push_back(layer_at(f, {255, 255, 513, 257}, 6));
  doc::Layer clipped = layer_at(f, {200, 230, 690, 1150}, 7, true);
  clipped.clipped = true;
  clipped.fill_opacity = 0.6f;
  d.layers.push_back(std::move(clipped));
  doc::Layer burnt = layer_at(f, {30, 400, 650, 900}, 8, true);
  burnt.blend = color::blend::BlendMode::ColorBurn;
  burnt.fill_opacity = 0.5f;
  burnt.blend_if.set(
      0, doc::BlendRangePair{doc::BlendRange{{0, 0}, {255, 255}}, doc::BlendRange{{30, 60}, {200, 240}}});
  d.layers.push_back(std::move(burnt));
  doc::Layer dissolved = layer_at(f, {300, 600, 700, 1100}, 9, true);
  dissolved.blend = color::blend::BlendMode::Dissolve;
  dissolved.opacity = 0.7f;
  d.layers.push_back(std::move(dissolved));
  return psd_of(d);
}

class PsdBandsTest : public ::testing::Test {
 protected:
  // Bands of one tile row on these canvases.
  void SetUp() override { stream::set_band_pixels_for_tests(60000); }
  void TearDown() override { stream::set_band_pixels_for_tests(0); }
};

TEST_F(PsdBandsTest, MadeLayersGiveTheFilesOfTheWholeRead) {
  struct Case {
    const char* name;
    Bytes psd;
    bool composited;  // several layers, else one exported from its tiles
  };
  const Case cases[] = {
      {"RGB 8", layered_psd(color::ColorMode::Rgb, color::SampleType::U8, true), true},
      {"RGB 8 with holes", layered_psd(color::ColorMode::Rgb, color::SampleType::U8, false), true},
      {"RGB 16 with holes", layered_psd(color::ColorMode::Rgb, color::SampleType::U16, false), true},
      {"grey 8 with holes", layered_psd(color::ColorMode::Grayscale, color::SampleType::U8, false), true},
      {"one layer", one_layer_psd(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* target : {"out.png", "out.tif", "out.jpg"}) {
      SCOPED_TRACE(target);
      auto bands = PsdBands::open("in.psd", c.psd, {});
      ASSERT_TRUE(bands);
      std::size_t peak = 0;
      const Made a = whole(c.psd, target);
      const std::optional<Made> b = banded(*bands, target, &peak);
      ASSERT_TRUE(b);
      EXPECT_TRUE(a.bytes == b->bytes);
      EXPECT_EQ(a.warnings, b->warnings);
      EXPECT_FALSE(bands->failed());
      if (c.composited) {
        // The compositor reads a part's rows in place of the layers' tiles, which are never made.
        EXPECT_EQ(peak, 0u);
      } else {
        // A band's tiles are held: one tile row of the five the layer has.
        auto imported = import_with_svg_group_depth_and_interrupt("in.psd", c.psd, SVG_GROUP_DEPTH, {});
        ASSERT_TRUE(imported);
        const std::size_t all = stored_tiles(imported->document.layers);
        EXPECT_GT(peak, 0u);
        EXPECT_LE(peak * 3, all) << all;
      }
    }
  }
}

TEST_F(PsdBandsTest, SharedFilesTheBandsTakeGiveTheFilesOfTheWholeRead) {
  // A canvas of one band sends the file back to the whole read: few samples are taller.
  std::size_t taken = 0;
  for (const char* dir : {"psd", "psb"}) {
    for (const auto& e : fs::directory_iterator(test::testdata(dir))) {
      if (!e.is_regular_file()) continue;
      SCOPED_TRACE(e.path().filename().string());
      const Bytes psd = test::read_bytes(e.path());
      if (!PsdBands::open("in.psd", psd, {})) continue;
      for (const char* target : {"out.png", "out.tif"}) {
        SCOPED_TRACE(target);
        auto bands = PsdBands::open("in.psd", psd, {});
        const std::optional<Made> b = banded(*bands, target);
        if (!b) continue;
        taken += std::string_view(target) == "out.png";
        const Made a = whole(psd, target);
        EXPECT_TRUE(a.bytes == b->bytes);
        EXPECT_EQ(a.warnings, b->warnings);
      }
    }
  }
  EXPECT_GE(taken, 1u);
}

TEST_F(PsdBandsTest, FilesABandCannotBeDecodedFromAloneAreReadWhole) {
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {{"a pixel mask", "psd/mask_layer.psd"},
                        {"a drop shadow", "psd/fx_drop_shadow.psd"},
                        {"a shape layer", "psd/layer_shape.psd"},
                        {"a smart object", "psd/layer_smartobject.psd"},
                        {"a CMYK document", "psd/colormode_cmyk_8bit.psd"},
                        {"a 1-bit file", "psd/colormode_bitmap_1bit.psd"},
                        {"no layers", "psd/flattened_no_layers.psd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(PsdBands::open("in.psd", test::read_bytes(test::testdata(c.file)), {}));
  }
  EXPECT_FALSE(PsdBands::open("in.png", test::read_bytes(test::testdata("png/alphagamma.png")), {}));
  EXPECT_FALSE(PsdBands::open("in.psd", test::bytes_of("8BPS broken"), {}));
}

// The offset of PackBits row `row` of the red channel of the layer named so, and its length.
std::pair<std::size_t, std::size_t> rle_row(const Bytes& psd, std::string_view layer, std::size_t row) {
  auto read = psd::PsdFile::from_bytes_and_merged_recovering(
      psd, [](const psd::PsdFile&) { return false; }, [](const psd::PsdFile&) { return false; }, true);
  if (!read || !read->file.layer_info) throw std::runtime_error("no layers");
  const auto& records = read->file.layer_info->records;
  const auto named = std::ranges::find_if(records, [&](const auto& r) { return r.display_name() == layer; });
  if (named == records.end()) throw std::runtime_error("no such layer");
  const auto& record = *named;
  const auto red = std::ranges::find_if(record.channels, [](const auto& c) { return c.first == 0; });
  if (red == record.channels.end()) throw std::runtime_error("no red channel");
  const std::span<const std::uint8_t> data = red->second.bytes();
  const std::size_t rows = static_cast<std::size_t>(record.rect.bottom - record.rect.top);
  if (row >= rows) throw std::runtime_error("no such row");
  std::size_t at = 2 + 2 * rows;
  for (std::size_t r = 0; r < row; ++r)
    at += static_cast<std::size_t>(data[2 + 2 * r]) << 8 | data[3 + 2 * r];
  const std::size_t length = static_cast<std::size_t>(data[2 + 2 * row]) << 8 | data[3 + 2 * row];
  return {static_cast<std::size_t>(data.data() - psd.data()) + at, length};
}

TEST_F(PsdBandsTest, ARowThatDoesNotDecodeFailsItsBandOrSendsTheFileToTheWholeRead) {
  // Layer 1 covers the canvas's 1100 rows, layer 5 lies wholly above it (rows -300 to -11) and
  // layer 7 reaches 50 rows below it.
  struct Case {
    const char* name;
    const char* layer;
    std::size_t row;
    bool opened;  // whether the bands take the file, to fail the band that meets the row
  };
  const Case cases[] = {{"a row of the canvas", "Layer 1", 0, true},
                        {"a row of the canvas's last band", "Layer 1", 1090, true},
                        {"a row below the canvas", "Layer 7", 900, false},
                        {"a row above the canvas", "Layer 5", 100, false},
                        {"the last row above the canvas", "Layer 5", 289, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes psd = layered_psd(color::ColorMode::Rgb, color::SampleType::U8, true);
    const auto [at, length] = rle_row(psd, c.layer, c.row);
    // A run of 128 copies makes the row longer than the layer is wide.
    ASSERT_GE(length, 2u);
    for (std::size_t i = 0; i + 1 < length; i += 2) {
      psd[at + i] = 0x81;
      psd[at + i + 1] = 0x55;
    }
    auto bands = PsdBands::open("in.psd", psd, {});
    EXPECT_EQ(static_cast<bool>(bands), c.opened);
    if (bands) {
      ExportCallbacks callbacks;
      callbacks.bands = bands->hooks(UINT64_MAX);
      EXPECT_FALSE(export_with(bands->document(), "out.png", ExportOptions{}, callbacks));
      EXPECT_TRUE(bands->failed());
    }
    // The whole read says what it lost.
    const Made a = whole(psd, "out.png");
    EXPECT_TRUE(std::ranges::any_of(a.warnings, [](const std::string& w) {
      return w.find("channel 0 could not be decoded") != std::string::npos;
    }));
  }
}

TEST_F(PsdBandsTest, ABandBeyondTheBudgetFailsAndOneWithinItIsMade) {
  struct Case {
    const char* name;
    Bytes psd;
    std::uint64_t budget;
    bool made;
  };
  // The rows of the eight layers that meet the canvas are 3,408 pixels of four bytes, composited
  // five rows at a time: 68,160 bytes. One layer's band holds its five tiles of 256 KiB.
  const Bytes layers = layered_psd(color::ColorMode::Rgb, color::SampleType::U8, true), one = one_layer_psd();
  const Case cases[] = {{"a part of the layers' rows", layers, 60000, false},
                        {"a part of the layers' rows", layers, 70000, true},
                        {"a band of one layer's tiles", one, std::uint64_t{1} << 20, false},
                        {"a band of one layer's tiles", one, std::uint64_t{3} << 19, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " in " << c.budget);
    auto bands = PsdBands::open("in.psd", c.psd, {});
    ASSERT_TRUE(bands);
    ExportCallbacks callbacks;
    callbacks.bands = bands->hooks(c.budget);
    EXPECT_EQ(export_with(bands->document(), "out.png", ExportOptions{}, callbacks).has_value(), c.made);
    EXPECT_EQ(bands->failed(), !c.made);
  }
}

// A document holds numbers only: the samples its file is to hold instead stand in it as values no
// pattern makes, replaced in the file's planes (big-endian floats).
constexpr float AS_NAN = 7.25f, AS_INF = 9.5f;

void replace_in_plane(std::vector<std::uint8_t>& plane, float from, float to) {
  const auto big_endian = [](float v) {
    const auto u = std::bit_cast<std::uint32_t>(v);
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                                       static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
  };
  const auto was = big_endian(from), now = big_endian(to);
  for (std::size_t i = 0; i + 4 <= plane.size(); i += 4)
    if (std::equal(was.begin(), was.end(), plane.begin() + static_cast<std::ptrdiff_t>(i)))
      std::copy(now.begin(), now.end(), plane.begin() + static_cast<std::ptrdiff_t>(i));
}

// A 32-bit file whose layers hold samples that are not numbers or infinite, one of them in a row
// above the canvas, stored as Photoshop's own writer may store them: uncompressed, so that a band
// can be decoded from alone (ours writes 32-bit channels as zip streams), or in another code.
Bytes non_finite_psd(psd::Compression code = psd::Compression::Raw) {
  doc::Document d("test", 300, 40, color::ColorMode::Rgb, color::SampleType::F32);
  const color::PixelFormat f{color::ColorMode::Rgb, color::SampleType::F32, true};
  const float nan = AS_NAN, inf = AS_INF;
  doc::Layer first = layer_at(f, {-5, -3, 290, 30}, 1);
  raster::Surface& a = *first.content.raster();
  a.write_region({10, 10, 13, 11}, std::vector<float>{nan, 0, 0, 1, 0, inf, 0, 1, 0, 0, -inf, 1});
  a.write_region({20, -2, 21, -1}, std::vector<float>{0, 0, 0, nan});
  d.layers.push_back(std::move(first));
  doc::Layer second = layer_at(f, {0, 0, 300, 40}, 2);
  second.content.raster()->write_region({100, 35, 101, 36}, std::vector<float>{0.5f, nan, 0.5f, 1});
  d.layers.push_back(std::move(second));
  auto file = psd::PsdFile::from_bytes(psd_of(d));
  if (!file || !file->layer_info) throw std::runtime_error("no layers");
  for (auto& record : file->layer_info->records) {
    const auto w = static_cast<std::uint64_t>(std::int64_t{record.rect.right} - record.rect.left);
    const auto h = static_cast<std::uint64_t>(std::int64_t{record.rect.bottom} - record.rect.top);
    for (auto& [id, channel] : record.channels) {
      auto plane = channel.decode(w, h, file->header.depth, file->header.psb);
      if (!plane) throw std::runtime_error(plane.error().message());
      replace_in_plane(*plane, AS_NAN, std::numeric_limits<float>::quiet_NaN());
      replace_in_plane(*plane, AS_INF, std::numeric_limits<float>::infinity());
      replace_in_plane(*plane, -AS_INF, -std::numeric_limits<float>::infinity());
      auto coded = psd::encode_planes(code, *plane, psd::PlaneLayout{1, w, h, file->header.depth, file->header.psb});
      if (!coded) throw std::runtime_error(coded.error().message());
      channel = psd::ChannelData{code, std::move(*coded), {}};
    }
  }
  auto bytes = file->to_bytes();
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return std::move(*bytes);
}

// Such samples are replaced as the planes are turned into pixels and told once for the file,
// counted the same by the whole read and by the bands, which decode some rows twice.
TEST_F(PsdBandsTest, FloatSamplesThatAreNotNumbersAreReplacedAndToldOnce) {
  const Bytes psd = non_finite_psd();
  const std::string told =
      "3 samples that are not numbers were read as 0 and 2 infinite samples as the largest value a 32-bit float "
      "sample holds, keeping their sign";
  auto imported = import_with_svg_group_depth_and_interrupt("in.psd", psd, SVG_GROUP_DEPTH, {});
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(std::ranges::count(imported->warnings, told), 1) << testing::PrintToString(imported->warnings);
  const raster::Surface& a = *imported->document.layers.at(0).content.raster();
  EXPECT_EQ(a.read_region({10, 10, 13, 11}),
            (std::vector<float>{0, 0, 0, 1, 0, FLT_MAX, 0, 1, 0, 0, -FLT_MAX, 1}));
  EXPECT_EQ(a.read_region({20, -2, 21, -1}), (std::vector<float>{0, 0, 0, 0}));
  for (const char* target : {"out.tif", "out.png"}) {
    SCOPED_TRACE(target);
    auto bands = PsdBands::open("in.psd", psd, {});
    ASSERT_TRUE(bands);
    const std::optional<Made> b = banded(*bands, target);
    ASSERT_TRUE(b);
    const Made a = whole(psd, target);
    EXPECT_TRUE(a.bytes == b->bytes);
    EXPECT_EQ(a.warnings, b->warnings);
    EXPECT_EQ(std::ranges::count(b->warnings, told), 1) << testing::PrintToString(b->warnings);
  }
}

// A description of the file (`info`) decodes no layer's samples and so replaces none: of such
// samples it says nothing, whatever code the channels are stored in, and the read of the pixels,
// which replaces them, says all the rest it says and that warning besides.
TEST_F(PsdBandsTest, FloatSamplesThatAreNotNumbersAreToldByTheReadThatReplacesThem) {
  const std::string told =
      "3 samples that are not numbers were read as 0 and 2 infinite samples as the largest value a 32-bit float "
      "sample holds, keeping their sign";
  for (const psd::Compression code : {psd::Compression::Raw, psd::Compression::Rle, psd::Compression::Zip,
                                      psd::Compression::ZipPrediction}) {
    SCOPED_TRACE(psd::code_of(code));
    const Bytes psd = non_finite_psd(code);
    auto read = import_with_svg_group_depth_and_interrupt("in.psd", psd, SVG_GROUP_DEPTH, {});
    ASSERT_TRUE(read) << read.error().message();
    ExportCallbacks described;
    described.layer_pixels = false;
    described.layer_content_bounds = true;
    auto description = import_with_svg_group_depth_and_interrupt("in.psd", psd, SVG_GROUP_DEPTH, described);
    ASSERT_TRUE(description) << description.error().message();
    std::vector<std::string> without = read->warnings;
    EXPECT_EQ(std::erase(without, told), 1u) << testing::PrintToString(read->warnings);
    EXPECT_EQ(description->warnings, without);
  }
}

TEST_F(PsdBandsTest, AnExportThatReadsTheWholeCanvasFailsItsFirstBand) {
  const Bytes psd = layered_psd(color::ColorMode::Rgb, color::SampleType::U8, true);
  for (const char* target : {"out.psd", "out.ora"}) {
    SCOPED_TRACE(target);
    auto bands = PsdBands::open("in.psd", psd, {});
    ASSERT_TRUE(bands);
    ExportCallbacks callbacks;
    callbacks.bands = bands->hooks(UINT64_MAX);
    EXPECT_FALSE(export_with(bands->document(), target, ExportOptions{}, callbacks));
    EXPECT_TRUE(bands->failed());
  }
}

}  // namespace
}  // namespace ostrel::io

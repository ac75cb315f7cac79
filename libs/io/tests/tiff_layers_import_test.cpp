// Layered TIFF files as documents: the layers of their Photoshop layer data are read from the file
// as a PSD file's are, so every TIFF opens as the PSD of the same document does, whatever its mode,
// depth, byte order or the writer that made it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "helpers.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/tiff.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/psd/file.hpp"
#include "ostrel/psd/tiff.hpp"

namespace ostrel::io {
namespace {

using color::ColorMode;
using color::SampleType;
using test::Bytes;

// A noisy bottom layer over the whole canvas (more than one tile each way), a masked layer over
// part of it and an empty layer, in the mode and depth given.
doc::Document stack(ColorMode mode, SampleType depth) {
  const std::uint32_t w = 300, h = 270;
  doc::Document d("stack", w, h, mode, depth);
  const color::PixelFormat format{mode, depth, true};
  const std::size_t n = format.channels();
  std::vector<float> values;
  for (std::uint32_t i = 0; i < w * h; ++i) {
    for (std::size_t c = 0; c + 1 < n; ++c)
      values.push_back(static_cast<float>(((i + 97 * c) * 2654435761u) >> 24) / 255.0f);
    values.push_back(i % 91 < 80 ? 1.0f : 0.5f);
  }
  doc::Layer bottom = doc::Layer::raster("bottom", format);
  bottom.content.raster()->write_region(geom::Rect::from_size(w, h), values);
  d.layers.push_back(std::move(bottom));
  d.layers.push_back(test::masked_patch(format, values));
  d.layers.push_back(doc::Layer::raster("empty", format));
  return d;
}

Bytes saved(const doc::Document& d, const std::string& name, bool tiff_layers = false) {
  ExportOptions options;
  options.tiff_layers = tiff_layers;
  auto r = export_with(d, name, options, {});
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(r->bytes);
}

// A TIFF of the document's flat picture that carries the layer data of its PSD file, in the byte
// order asked: the layered TIFF of any mode, made the way another writer may make it.
Bytes with_layer_data(const doc::Document& d, const Bytes& psd, bool little_endian) {
  codecs::Image page = test::decode(saved(d, "flat.tif"));
  const auto file = psd::PsdFile::from_bytes(psd);
  if (!file) throw std::runtime_error(file.error().message());
  auto tag = psd::tiff::ImageSourceData::from_psd(*file).to_bytes(little_endian);
  if (!tag) throw std::runtime_error(tag.error().message());
  page.metadata.image_source_data = std::move(tag->value);
  auto tiff = codecs::encode(page, codecs::Format::Tiff, {});
  if (!tiff) throw std::runtime_error(tiff.error().message());
  return std::move(*tiff);
}

std::expected<ImportResult, IoError> opened(const std::string& name, const Bytes& bytes,
                                            const ExportCallbacks& callbacks = {}) {
  return import_with_svg_group_depth_and_interrupt(name, bytes, SVG_GROUP_DEPTH, callbacks);
}

std::vector<geom::Rect> rects(const std::vector<std::pair<doc::LayerId, geom::Rect>>& by_layer) {
  std::vector<geom::Rect> out;
  for (const auto& [id, rect] : by_layer) out.push_back(rect);
  return out;
}

// The document's layers as their PSD file opens them: names, pixels, masks, the warnings, and
// what a description of the file finds without their pixels.
void expect_opens_as_psd(const Bytes& tiff, const Bytes& psd) {
  auto want = opened("doc.psd", psd);
  auto got = opened("doc.tif", tiff);
  ASSERT_TRUE(want) << want.error().message();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->warnings, want->warnings);
  EXPECT_EQ(got->document.mode, want->document.mode);
  EXPECT_EQ(got->document.depth, want->document.depth);
  const auto& a = want->document.layers;
  const auto& b = got->document.layers;
  ASSERT_EQ(b.size(), a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i].name);
    EXPECT_EQ(b[i].name, a[i].name);
    const raster::Surface* sa = a[i].surface();
    const raster::Surface* sb = b[i].surface();
    ASSERT_EQ(sb == nullptr, sa == nullptr);
    if (sa) {
      ASSERT_EQ(sb->content_bounds(), sa->content_bounds());
      EXPECT_TRUE(sb->to_interleaved(sb->content_bounds()) == sa->to_interleaved(sa->content_bounds()));
    }
    ASSERT_EQ(b[i].mask.has_value(), a[i].mask.has_value());
    if (a[i].mask) {
      const geom::Rect r = a[i].mask->surface.content_bounds();
      EXPECT_TRUE(b[i].mask->surface.to_interleaved(r) == a[i].mask->surface.to_interleaved(r));
    }
  }
  ExportCallbacks structure;
  structure.layer_pixels = false;
  structure.layer_content_bounds = true;
  auto described_psd = opened("doc.psd", psd, structure);
  auto described_tiff = opened("doc.tif", tiff, structure);
  ASSERT_TRUE(described_psd && described_tiff);
  EXPECT_EQ(rects(described_tiff->stored_bounds), rects(described_psd->stored_bounds));
  EXPECT_EQ(rects(described_tiff->content_bounds), rects(described_psd->content_bounds));
  EXPECT_FALSE(described_tiff->content_bounds.empty());
}

TEST(LayeredTiffImport, OpensAsThePsdOfTheSameDocument) {
  struct Case {
    const char* what;
    ColorMode mode;
    SampleType depth;
    bool ours;  // the program's own layered TIFF save keeps the mode's layers
  };
  const Case cases[] = {
      {"rgb 8", ColorMode::Rgb, SampleType::U8, true},        {"rgb 16", ColorMode::Rgb, SampleType::U16, true},
      {"rgb 32", ColorMode::Rgb, SampleType::F32, true},      {"cmyk 8", ColorMode::Cmyk, SampleType::U8, true},
      {"grey 16", ColorMode::Grayscale, SampleType::U16, true}, {"lab 8", ColorMode::Lab, SampleType::U8, false},
      {"lab 16", ColorMode::Lab, SampleType::U16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const doc::Document d = stack(c.mode, c.depth);
    const Bytes psd = saved(d, "doc.psd");
    if (c.ours) {
      SCOPED_TRACE("saved as a layered TIFF");
      expect_opens_as_psd(saved(d, "doc.tif", true), psd);
    }
    for (const bool le : {true, false}) {
      SCOPED_TRACE(le ? "little-endian layer data" : "big-endian layer data");
      expect_opens_as_psd(with_layer_data(d, psd, le), psd);
    }
  }
}

// The channels are decoded from the file's bytes, each layer's handed back once it is made, and
// the file is weighed whole before a layer is decoded, in the words a PSD file is refused in.
TEST(LayeredTiffImport, ChannelsAreReadWhereTheyLieAndWeighedFirst) {
  const doc::Document d = stack(ColorMode::Rgb, SampleType::U8);
  const Bytes tiff = saved(d, "doc.tif", true), psd = saved(d, "doc.psd");
  std::vector<std::span<const std::uint8_t>> done;
  bool read_first = false;
  ExportCallbacks callbacks;
  callbacks.input_read = [&] { read_first = done.empty(); };
  callbacks.input_done = [&](std::span<const std::uint8_t> part) { done.push_back(part); };
  ASSERT_TRUE(opened("doc.tif", tiff, callbacks));
  EXPECT_TRUE(read_first);
  ASSERT_FALSE(done.empty());
  std::uint64_t handed = 0;
  for (const auto part : done) {
    EXPECT_GE(part.data(), tiff.data());
    EXPECT_LE(part.data() + part.size(), tiff.data() + tiff.size());
    handed += part.size();
  }
  // Nearly all of the layer data.
  const auto layers = codecs::tiff::layer_data(tiff, std::nullopt);
  ASSERT_TRUE(layers);
  EXPECT_GT(handed, layers->size() * 9 / 10);

  for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{1} << 20}) {
    ExportCallbacks small;
    small.layers_budget = budget;
    auto refused_tiff = opened("doc.tif", tiff, small);
    auto refused_psd = opened("doc.psd", psd, small);
    ASSERT_FALSE(refused_tiff);
    ASSERT_FALSE(refused_psd);
    EXPECT_EQ(refused_tiff.error().message(), refused_psd.error().message());
    EXPECT_TRUE(refused_tiff.error().message().starts_with("not enough memory to read the layers: decoded they take "))
        << refused_tiff.error().message();
  }
}

// Layer data without layer records leaves the document to the page's pixels, as a PSD file
// without layers opens from its merged image; layer data that cannot be read opens the page flat.
TEST(LayeredTiffImport, WithoutReadableLayersThePageIsThePicture) {
  const doc::Document d = stack(ColorMode::Rgb, SampleType::U8);
  codecs::Image page = test::decode(saved(d, "flat.tif"));
  psd::tiff::ImageSourceData none;
  none.blocks = {psd::TaggedBlock{psd::code("8BIM"), psd::code("lnsr"), {'l', 'a', 'y', 'r'}, std::nullopt}};
  struct Case {
    const char* what;
    Bytes layer_data;
    const char* warning;  // none: no warning
  };
  const Case cases[] = {
      {"no layers", none.to_bytes(true)->value, nullptr},
      {"no magic", Bytes(40, 'x'),
       "the PSD layer data could not be read (invalid data: not Photoshop image source data (missing \"Adobe "
       "Photoshop Document Data Block\")); opened flattened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    codecs::Image carrying = page;
    carrying.metadata.image_source_data = c.layer_data;
    const auto r = opened("page.tif", *codecs::encode(carrying, codecs::Format::Tiff, {}));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->document.layers.size(), 1u);
    const raster::Surface& s = *r->document.layers[0].surface();
    const auto flat = flat::import_flat("flat.tif", saved(d, "flat.tif"));
    ASSERT_TRUE(flat);
    const raster::Surface& want = *flat->document.layers[0].surface();
    EXPECT_EQ(s.content_bounds(), want.content_bounds());
    EXPECT_TRUE(s.to_interleaved(want.content_bounds()) == want.to_interleaved(want.content_bounds()));
    EXPECT_EQ(r->warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace ostrel::io

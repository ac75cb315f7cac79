// Layered CMYK and Lab documents saved flat: the TIFF, JPEG and PSD merged image hold the values
// Flatten Image gives the same document (its inks, or its L, a and b), on the whole road and the
// band road alike; the composite of plain layers follows the over formula on every channel, and a
// stack the native compositor declines still gives what Flatten Image gives.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "helpers.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/io/psd_export.hpp"
#include "ostrel/psd/compression.hpp"

namespace ostrel::io {
namespace {

using codecs::ChannelLayout;
using codecs::Format;
using color::ColorMode;
using color::SampleType;
using test::Bytes;

constexpr std::uint32_t W = 67, H = 41;

// Every channel a different gradient with some noise, alpha as given.
doc::Layer pattern_layer(const char* name, ColorMode mode, SampleType depth, std::uint32_t seed,
                         float alpha) {
  const color::PixelFormat format{mode, depth, true};
  doc::Layer layer = doc::Layer::raster(name, format);
  const std::size_t stride = format.channels();
  std::vector<float> v(std::size_t{W} * H * stride);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      float* p = v.data() + (std::size_t{y} * W + x) * stride;
      for (std::size_t c = 0; c + 1 < stride; ++c) {
        seed = seed * 1103515245u + 12345u;
        const float ramp = static_cast<float>((x * (c + 1) + y * 3) % 97) / 96.0f;
        p[c] = std::clamp(ramp + static_cast<float>((seed >> 16) % 17) / 255.0f - 0.03f, 0.0f, 1.0f);
      }
      p[stride - 1] = alpha;
    }
  }
  layer.content.raster()->write_region(geom::Rect::from_size(W, H), v);
  return layer;
}

enum class Stack {
  EmptyOnTop,  // a photo and a new empty layer above it
  Mixed,       // a layer at part opacity through a mask, in a pass-through group
  Multiply,    // a blend mode the native compositor leaves to the RGB one
};

doc::Document layered(ColorMode mode, SampleType depth, Stack stack) {
  doc::Document d("layered", W, H, mode, depth);
  // As image.mode.cmyk leaves it: a one-layer document writes the profile it has, a composite
  // the built-in one when it has none.
  if (mode == ColorMode::Cmyk) d.icc_profile = cms::Builtin(cms::Builtin::CoatedCmyk).profile()->to_bytes();
  d.layers.push_back(pattern_layer("Photo", mode, depth, 7, 1.0f));
  const color::PixelFormat format{mode, depth, true};
  switch (stack) {
    case Stack::EmptyOnTop:
      d.layers.push_back(doc::Layer::raster("Layer 1", format));
      break;
    case Stack::Mixed: {
      doc::Layer top = pattern_layer("Top", mode, depth, 99, 0.75f);
      top.opacity = 0.6f;
      doc::LayerMask mask = doc::LayerMask::reveal_all();
      const std::vector<float> dark(std::size_t{W} * 10, 0.3f);
      mask.surface.write_region(geom::Rect{0, 20, static_cast<std::int32_t>(W), 30}, dark);
      top.mask = std::move(mask);
      doc::GroupContent group;
      group.children.push_back(std::move(top));
      doc::Layer folder("Group", doc::LayerContent(std::move(group)));
      folder.blend = color::blend::BlendMode::PassThrough;
      d.layers.push_back(std::move(folder));
      break;
    }
    case Stack::Multiply: {
      doc::Layer top = pattern_layer("Top", mode, depth, 99, 1.0f);
      top.blend = color::blend::BlendMode::Multiply;
      d.layers.push_back(std::move(top));
      break;
    }
  }
  return d;
}

// What Flatten Image makes of the document: one Background layer holding its composite over white.
doc::Document flattened(const doc::Document& d) {
  const color::PixelFormat format{d.mode, d.depth, true};
  auto surface = compose::flatten_to_surface(d, format, std::array<float, 3>{1.0f, 1.0f, 1.0f});
  if (!surface) throw std::runtime_error("the flatten failed");
  doc::Document out = d;
  out.layers.clear();
  doc::Layer background = doc::Layer::raster("Background", format);
  *background.content.raster() = std::move(*surface);
  out.layers.push_back(std::move(background));
  return out;
}

codecs::Image whole_image(const doc::Document& d, std::vector<std::string>& warnings) {
  auto image = flat::document_to_image_for(d, warnings, true, true);
  if (!image) throw std::runtime_error(image.error().message());
  return std::move(*image);
}

Bytes band_file(const doc::Document& d, Format format) {
  codecs::VectorSink sink;
  auto warnings = flat::export_flat_into(d, format, {}, {}, sink);
  if (!warnings) throw std::runtime_error(warnings.error().message());
  return std::move(sink.bytes());
}

std::uint16_t bits(SampleType depth) {
  return depth == SampleType::U8 ? 8 : depth == SampleType::U16 ? 16 : 32;
}

// The merged image's colour planes, one after another.
Bytes merged_colour_planes(const doc::Document& d, std::size_t colours) {
  psd_export::PsdExportOptions options;
  const psd_export::PsdExport out = psd_export::document_to_psd_nested(d, options, 0, {});
  auto planes = psd::decode_planes(out.file.merged_compression, out.file.merged_data,
                                   {out.file.header.channels, W, H, bits(d.depth), false});
  if (!planes) throw std::runtime_error(planes.error().message());
  planes->resize(std::size_t{W} * H * (bits(d.depth) / 8) * colours);
  return std::move(*planes);
}

// The colour channels of the PSD's one layer record, as its layer writer stored them.
Bytes layer_colour_planes(const doc::Document& d, std::size_t colours) {
  const psd_export::PsdExport out = psd_export::document_to_psd_nested(d, {}, 0, {});
  if (!out.file.layer_info || out.file.layer_info->records.size() != 1)
    throw std::runtime_error("not one layer record");
  Bytes all;
  for (std::size_t c = 0; c < colours; ++c) {
    auto plane =
        out.file.layer_info->records[0].decode_channel(static_cast<std::int16_t>(c), bits(d.depth), false);
    if (!plane) throw std::runtime_error(plane.error().message());
    all.insert(all.end(), plane->begin(), plane->end());
  }
  return all;
}

std::size_t differing(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

TEST(LayeredCmykLabSave, EveryRoadHoldsWhatFlattenImageGives) {
  struct Case {
    ColorMode mode;
    SampleType depth;
    Stack stack;
    const char* name;
  };
  const Case cases[] = {
      {ColorMode::Cmyk, SampleType::U8, Stack::EmptyOnTop, "cmyk8 empty layer on top"},
      {ColorMode::Cmyk, SampleType::U16, Stack::EmptyOnTop, "cmyk16 empty layer on top"},
      {ColorMode::Cmyk, SampleType::U8, Stack::Mixed, "cmyk8 masked layer in a group"},
      {ColorMode::Cmyk, SampleType::U16, Stack::Mixed, "cmyk16 masked layer in a group"},
      {ColorMode::Cmyk, SampleType::U8, Stack::Multiply, "cmyk8 multiply"},
      {ColorMode::Lab, SampleType::U8, Stack::EmptyOnTop, "lab8 empty layer on top"},
      {ColorMode::Lab, SampleType::U16, Stack::EmptyOnTop, "lab16 empty layer on top"},
      {ColorMode::Lab, SampleType::U8, Stack::Mixed, "lab8 masked layer in a group"},
      {ColorMode::Lab, SampleType::U16, Stack::Mixed, "lab16 masked layer in a group"},
      {ColorMode::Lab, SampleType::U8, Stack::Multiply, "lab8 multiply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const doc::Document d = layered(c.mode, c.depth, c.stack);
    const doc::Document flat = flattened(d);
    const std::size_t colours = c.mode == ColorMode::Cmyk ? 4 : 3;

    std::vector<std::string> warnings;
    const codecs::Image image = whole_image(d, warnings);
    EXPECT_EQ(warnings,
              std::vector<std::string>{fmt::format(
                  "{} layer(s) flattened; layers, masks and blend modes are not kept", d.layer_count())});
    std::vector<std::string> none;
    const codecs::Image expected = whole_image(flat, none);
    EXPECT_EQ(image.layout, c.mode == ColorMode::Cmyk ? ChannelLayout::Cmyk : ChannelLayout::Lab);
    EXPECT_EQ(image.layout, expected.layout);
    EXPECT_EQ(differing(image.pixels, expected.pixels), 0u);
    EXPECT_EQ(image.icc_profile, expected.icc_profile);

    std::vector<Format> files{Format::Tiff};
    if (c.mode == ColorMode::Cmyk && c.depth == SampleType::U8) files.push_back(Format::Jpeg);
    for (Format f : files) {
      SCOPED_TRACE(codecs::name(f));
      EXPECT_EQ(differing(band_file(d, f), band_file(flat, f)), 0u);
    }

    EXPECT_EQ(differing(merged_colour_planes(d, colours), layer_colour_planes(flat, colours)), 0u);
  }
}

// Plain layers are composited by the over formula on each channel alone: half of the top layer's
// ink over the bottom's (or half its L, a and b), and where no layer covers the canvas the file
// keeps the transparency.
TEST(LayeredCmykLabSave, PlainLayersMixEachChannelByTheOverFormula) {
  struct Case {
    ColorMode mode;
    std::vector<float> bottom, top;
    ChannelLayout layout;
  };
  const Case cases[] = {
      {ColorMode::Cmyk, {0.2f, 0.4f, 0.6f, 0.1f, 1.0f}, {0.8f, 0.0f, 1.0f, 0.5f, 1.0f}, ChannelLayout::CmykA},
      {ColorMode::Lab, {0.3f, 0.6f, 0.2f, 1.0f}, {0.9f, 0.4f, 0.8f, 1.0f}, ChannelLayout::LabA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::enum_name(c.mode));
    doc::Document d("mix", 4, 2, c.mode, SampleType::U16);
    const color::PixelFormat format{c.mode, SampleType::U16, true};
    doc::Layer bottom = doc::Layer::raster("Bottom", format);
    bottom.content.raster()->fill_rect(geom::Rect{0, 0, 4, 1}, c.bottom);  // the second row stays clear
    doc::Layer top = doc::Layer::raster("Top", format);
    top.content.raster()->fill_rect(geom::Rect{0, 0, 2, 1}, c.top);
    top.opacity = 0.5f;
    d.layers.push_back(std::move(bottom));
    d.layers.push_back(std::move(top));
    std::vector<std::string> warnings;
    const codecs::Image image = whole_image(d, warnings);
    ASSERT_EQ(image.layout, c.layout);
    const std::vector<float> v = image.to_normalized();
    const std::size_t stride = c.bottom.size();
    // The layers hold 16-bit levels; their mix is written to the nearest level.
    const auto level = [](float v) { return std::round(v * 65535.0f); };
    for (std::size_t x = 0; x < 4; ++x) {
      for (std::size_t ch = 0; ch + 1 < stride; ++ch) {
        const float b = level(c.bottom[ch]), t = level(c.top[ch]);
        const float want = x < 2 ? std::round(0.5f * t + 0.5f * b) : b;
        EXPECT_NEAR(level(v[x * stride + ch]), want, 1.0f) << "pixel " << x << " channel " << ch;
      }
      EXPECT_EQ(v[x * stride + stride - 1], 1.0f);
      EXPECT_EQ(v[(4 + x) * stride + stride - 1], 0.0f);  // nothing over the second row
    }
  }
}

}  // namespace
}  // namespace ostrel::io

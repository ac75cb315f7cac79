#pragma once
// What the io tests share: sample files, small documents built in code, and the readers a test
// uses to look at what an export wrote.

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/psd/file.hpp"

namespace ostrel::io::test {

using Bytes = std::vector<std::uint8_t>;

// A sample file or folder; a missing one fails the test.
inline std::filesystem::path testdata(const std::string& relative) {
  return sample_files::sample_path(relative);
}

inline Bytes read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a peer program writes to its standard output, or none when it cannot run or fails.
inline std::optional<std::string> peer_output(const std::string& command) {
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  return pclose(pipe) == 0 ? std::optional(std::move(out)) : std::nullopt;
}

inline Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// A document of one raster layer in the mode's working format, every pixel `values` (colour
// samples then alpha, normalised).
// A PNG chunk of fewer than 256 bytes of data, with its length and CRC.
inline Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes c{0, 0, 0, static_cast<std::uint8_t>(data.size())};
  c.insert(c.end(), type.begin(), type.end());
  c.insert(c.end(), data.begin(), data.end());
  const auto crc = static_cast<std::uint32_t>(::crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4)));
  for (int k = 0; k < 4; ++k) c.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * k)));
  return c;
}

// The file with text hidden between its image data and an empty image-data chunk before IEND:
// text only the rows find, which the whole decode keeps.
inline Bytes with_hidden_text(Bytes png) {
  const Bytes text = png_chunk("tEXt", Bytes{'K', 0, 'h', 'i', 'd'}), empty = png_chunk("IDAT", {});
  auto at = png.insert(png.end() - 12, text.begin(), text.end()) + static_cast<std::ptrdiff_t>(text.size());
  png.insert(at, empty.begin(), empty.end());
  return png;
}

inline doc::Document one_layer(color::ColorMode mode, color::SampleType depth, std::uint32_t w,
                               std::uint32_t h, std::vector<float> values) {
  doc::Document d("test", w, h, mode, depth);
  color::ColorMode working = mode;
  if (mode == color::ColorMode::Bitmap || mode == color::ColorMode::Duotone)
    working = color::ColorMode::Grayscale;
  if (mode == color::ColorMode::Indexed || mode == color::ColorMode::Multichannel)
    working = color::ColorMode::Rgb;
  doc::Layer layer = doc::Layer::raster("Layer 1", color::PixelFormat{working, depth, true});
  layer.content.raster()->fill_rect(geom::Rect::from_size(w, h), values);
  d.layers.push_back(std::move(layer));
  return d;
}

// A layer named "middle" holding the first 100 x 40 pixels of `values` (samples of `format`, row
// by row) over {20, 5, 120, 45}, behind a mask that shows its top left 60 x 30 at half.
inline doc::Layer masked_patch(const color::PixelFormat& format, std::span<const float> values) {
  doc::Layer middle = doc::Layer::raster("middle", format);
  middle.content.raster()->write_region(geom::Rect{20, 5, 120, 45}, values.first(std::size_t{100} * 40 * format.channels()));
  doc::LayerMask mask = doc::LayerMask::reveal_all();
  const float half[1] = {0.5f};
  mask.surface.fill_rect(geom::Rect{0, 0, 60, 30}, half);
  middle.mask = std::move(mask);
  return middle;
}

inline raster::Surface& pixels_of(doc::Document& d, std::size_t layer = 0) {
  return *d.layers[layer].content.raster();
}

inline codecs::Image decode(const Bytes& bytes) {
  auto image = codecs::decode(bytes);
  if (!image) throw std::runtime_error(image.error().message());
  return std::move(*image);
}

inline ExportCallbacks never() {
  return {};
}

// The mean difference per colour channel of two images seen over white (0..255), 255 when their
// sizes differ: how the tests hold a render against Photoshop's reference pictures.
inline double mean_difference(const codecs::Image& x, const codecs::Image& y) {
  if (x.width != y.width || x.height != y.height) return 255;
  const auto a = x.convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8);
  const auto b = y.convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8);
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t p = 0; p + 4 <= a.pixels.size(); p += 4)
    for (int c = 0; c < 3; ++c) {
      const double va = a.pixels[p + c] * a.pixels[p + 3] / 255.0 + 255 - a.pixels[p + 3];
      const double vb = b.pixels[p + c] * b.pixels[p + 3] / 255.0 + 255 - b.pixels[p + 3];
      sum += std::abs(va - vb);
      ++n;
    }
  return n ? sum / static_cast<double>(n) : 0;
}

// The first block with the key in the record of the layer with that name.
inline const psd::TaggedBlock* record_block(const psd::PsdFile& f, std::string_view layer,
                                            std::string_view key) {
  for (const auto& r : f.layer_info->records) {
    if (r.display_name() != layer) continue;
    for (const auto& b : r.blocks)
      if (std::string_view(reinterpret_cast<const char*>(b.key.data()), 4) == key) return &b;
  }
  return nullptr;
}

// A file's bytes opened as the program opens them.
inline std::expected<ImportResult, IoError> open_bytes(const std::string& name, const Bytes& bytes) {
  return import_with_svg_group_depth_and_interrupt(name, bytes, SVG_GROUP_DEPTH, {});
}

}  // namespace ostrel::io::test

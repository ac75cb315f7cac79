// 8-bit RGB JPEG with the settings a web export offers: progressive or baseline, Huffman
// optimisation, chroma subsampling by quality, density, EXIF, XMP, IPTC and ICC profile. The file
// is the hub's writer's, fed the rows as they come.

#include <algorithm>
#include <cmath>
#include <string>

#include "jpeg/jpeg.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "ostrel/codecs/web.hpp"

namespace ostrel::codecs::web {
namespace {

constexpr std::string_view XMP_ID = "http://ns.adobe.com/xap/1.0/";  // and its NUL: 29 bytes

}  // namespace

std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_jpeg_rgb8(std::uint32_t width, std::uint32_t height,
                                                                       const JpegWebSettings& s, ByteSink& sink) {
  if (width > jpeg::MAX_SIDE || height > jpeg::MAX_SIDE) return std::unexpected(jpeg::too_large());
  jpeg::RgbJob job;
  job.width = width;
  job.height = height;
  job.quality = std::clamp<int>(s.quality, 1, 100);
  job.progressive = s.progressive;
  job.optimize = s.progressive || s.optimize_huffman;
  job.subsample = s.quality <= 50;
  job.strips_memory = s.strips_memory;
  const bool density = s.write_dpi && s.dpi >= 1.0f;
  if (density) job.density = static_cast<std::uint16_t>(std::min(std::round(double(s.dpi)), 65535.0));
  const auto too_long = [](std::size_t n) {
    return std::unexpected(CodecError::encode(
        Format::Jpeg, "App segment exceeds maximum allowed data length of 65533: " + std::to_string(n)));
  };
  const auto resolution = density ? std::optional(Resolution{s.dpi, s.dpi}) : std::nullopt;
  // The packet as every JPEG writer puts it: upright, with the resolution written and its own type.
  if (s.exif) {
    job.exif = jpeg::exif_segment(*s.exif, resolution);
    if (!job.exif) return too_long(s.exif->size() + 6);
  }
  if (s.xmp) {
    job.xmp = jpeg::xmp_segment(*s.xmp, resolution);
    if (!job.xmp) return too_long(s.xmp->size() + XMP_ID.size() + 1);
  }
  if (s.iptc) {
    job.iptc = jpeg::iptc_segment(*s.iptc);
    if (!job.iptc) return too_long(s.iptc->size() + 26);
  }
  if (s.icc) job.icc = std::vector<std::uint8_t>(s.icc->begin(), s.icc->end());
  return jpeg::begin_rgb8(std::move(job), sink);
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_jpeg_rgb8(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb, std::uint8_t quality,
    bool progressive, bool optimize_huffman, std::optional<std::span<const std::uint8_t>> icc, float dpi,
    bool write_dpi, std::optional<std::string_view> xmp, std::optional<std::span<const std::uint8_t>> exif,
    std::optional<std::span<const std::uint8_t>> iptc) {
  if (width > jpeg::MAX_SIDE || height > jpeg::MAX_SIDE) return std::unexpected(jpeg::too_large());
  if (rgb.size() != std::size_t(width) * height * 3) {
    return std::unexpected(CodecError::invalid("RGB data does not match the size"));
  }
  VectorSink sink;
  auto encoder = begin_jpeg_rgb8(width, height, {quality, progressive, optimize_huffman, icc, dpi, write_dpi, xmp, exif, iptc},
                                 sink);
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  if (auto rows = (*encoder)->write_rows(rgb); !rows) return std::unexpected(std::move(rows.error()));
  if (auto done = (*encoder)->finish(); !done) return std::unexpected(std::move(done.error()));
  return sink.take_file(Format::Jpeg);
}

}  // namespace ostrel::codecs::web

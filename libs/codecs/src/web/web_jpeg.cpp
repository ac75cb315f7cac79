// 8-bit RGB JPEG with the settings a web export offers: progressive or baseline, Huffman
// optimisation, chroma subsampling by quality, density, EXIF, XMP, IPTC and ICC profile.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <string>

#include "jpeg/jpeg.hpp"
#include "jpeg/jpeg_errors.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "ostrel/codecs/web.hpp"

namespace ostrel::codecs::web {
namespace {

constexpr std::string_view XMP_ID = "http://ns.adobe.com/xap/1.0/";  // and its NUL: 29 bytes

struct Encoder {
  jpeg_compress_struct cinfo{};
  jpeg::ErrorManager err{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool created = false;
  ~Encoder() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
};

struct Settings {
  std::uint32_t width, height;
  const std::uint8_t* rgb;
  int quality;
  bool progressive, optimize, subsample;
  std::optional<std::uint16_t> density;
  const std::vector<std::uint8_t>* xmp;
  std::optional<std::span<const std::uint8_t>> icc;
  const std::vector<std::uint8_t>* exif = nullptr;
  const std::vector<std::uint8_t>* iptc = nullptr;
};

// Kept apart from the caller's frame so that nothing with a destructor lives across setjmp.
bool run(Encoder& e, const Settings& s) {
  if (setjmp(e.err.jump)) return false;
  jpeg_create_compress(&e.cinfo);
  e.created = true;
  jpeg_mem_dest(&e.cinfo, &e.buffer, &e.size);
  e.cinfo.image_width = s.width;
  e.cinfo.image_height = s.height;
  e.cinfo.input_components = 3;
  e.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&e.cinfo);
  jpeg_set_quality(&e.cinfo, s.quality, TRUE);
  const int factor = s.subsample ? 2 : 1;
  e.cinfo.comp_info[0].h_samp_factor = e.cinfo.comp_info[0].v_samp_factor = factor;
  for (int i = 1; i < e.cinfo.num_components; ++i) e.cinfo.comp_info[i].h_samp_factor = e.cinfo.comp_info[i].v_samp_factor = 1;
  e.cinfo.optimize_coding = s.optimize ? TRUE : FALSE;
  if (s.progressive) jpeg_simple_progression(&e.cinfo);
  if (s.density) {
    e.cinfo.density_unit = 1;
    e.cinfo.X_density = e.cinfo.Y_density = *s.density;
  }
  jpeg_start_compress(&e.cinfo, TRUE);
  if (s.exif) jpeg_write_marker(&e.cinfo, JPEG_APP0 + 1, s.exif->data(), static_cast<unsigned>(s.exif->size()));
  if (s.xmp) jpeg_write_marker(&e.cinfo, JPEG_APP0 + 1, s.xmp->data(), static_cast<unsigned>(s.xmp->size()));
  if (s.iptc) jpeg_write_marker(&e.cinfo, JPEG_APP0 + 13, s.iptc->data(), static_cast<unsigned>(s.iptc->size()));
  if (s.icc) jpeg_write_icc_profile(&e.cinfo, s.icc->data(), static_cast<unsigned>(s.icc->size()));
  const std::size_t row = std::size_t(s.width) * 3;
  while (e.cinfo.next_scanline < e.cinfo.image_height) {
    JSAMPROW line = const_cast<std::uint8_t*>(s.rgb) + std::size_t(e.cinfo.next_scanline) * row;
    jpeg_write_scanlines(&e.cinfo, &line, 1);
  }
  jpeg_finish_compress(&e.cinfo);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CodecError> encode_jpeg_rgb8(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb, std::uint8_t quality,
    bool progressive, bool optimize_huffman, std::optional<std::span<const std::uint8_t>> icc, float dpi,
    bool write_dpi, std::optional<std::string_view> xmp, std::optional<std::span<const std::uint8_t>> exif,
    std::optional<std::span<const std::uint8_t>> iptc) {
  if (width > 65535 || height > 65535) {
    return std::unexpected(CodecError::encode(Format::Jpeg, "JPEG dimensions are limited to 65535"));
  }
  if (rgb.size() != std::size_t(width) * height * 3) {
    return std::unexpected(CodecError::invalid("RGB data does not match the size"));
  }
  const int q = std::clamp<int>(quality, 1, 100);
  Settings s{width, height, rgb.data(), q, progressive, progressive || optimize_huffman, quality <= 50, std::nullopt,
             nullptr, icc};
  const bool density = write_dpi && dpi >= 1.0f;
  if (density) s.density = static_cast<std::uint16_t>(std::min(std::round(double(dpi)), 65535.0));
  const auto too_long = [](std::size_t n) {
    return std::unexpected(CodecError::encode(
        Format::Jpeg, "App segment exceeds maximum allowed data length of 65533: " + std::to_string(n)));
  };
  // The packet as every JPEG writer puts it: upright, with the resolution written and its own type.
  std::optional<std::vector<std::uint8_t>> payload;
  if (xmp) {
    payload = jpeg::xmp_segment(*xmp, density ? std::optional(Resolution{dpi, dpi}) : std::nullopt);
    if (!payload) return too_long(xmp->size() + XMP_ID.size() + 1);
    s.xmp = &*payload;
  }
  std::optional<std::vector<std::uint8_t>> exif_payload, iptc_payload;
  if (exif) {
    exif_payload = jpeg::exif_segment(*exif, density ? std::optional(Resolution{dpi, dpi}) : std::nullopt);
    if (!exif_payload) return too_long(exif->size() + 6);
    s.exif = &*exif_payload;
  }
  if (iptc) {
    iptc_payload = jpeg::iptc_segment(*iptc);
    if (!iptc_payload) return too_long(iptc->size() + 26);
    s.iptc = &*iptc_payload;
  }
  Encoder e;
  e.cinfo.err = jpeg::errors_into(e.err);
  if (!run(e, s)) return std::unexpected(CodecError::encode(Format::Jpeg, std::string(e.err.message)));
  return std::vector<std::uint8_t>(e.buffer, e.buffer + e.size);
}

}  // namespace ostrel::codecs::web

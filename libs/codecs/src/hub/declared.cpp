// What a file's headers declare of its picture, read before any of it is decoded: a caller weighs
// what the picture will take against its budget first, so that a few bytes declaring a huge canvas
// are refused before the decoder has made a row of it.

#include <cstring>

#include "exr/exr.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/tiff.hpp"
#include "pnm/pnm.hpp"
#include "via/via_image.hpp"
#include "webp/webp.hpp"

namespace ostrel::codecs {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t be32(Bytes b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint16_t be16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

// IHDR, and the chunks before the image data for a tRNS chunk, which gives the picture alpha.
std::optional<DeclaredImage> png_image(Bytes b) {
  if (b.size() < 33 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  DeclaredImage d{be32(b, 16), be32(b, 20), ChannelLayout::Rgb, b[24] == 16 ? SampleType::U16 : SampleType::U8};
  const std::uint8_t colour = b[25];
  bool transparency = false;
  for (std::size_t at = 8; at + 8 <= b.size();) {
    const std::uint64_t length = be32(b, at);
    if (std::memcmp(b.data() + at + 4, "IDAT", 4) == 0) break;
    if (std::memcmp(b.data() + at + 4, "tRNS", 4) == 0) transparency = true;
    if (length > b.size() - at - 8) break;
    at += 12 + static_cast<std::size_t>(length);
  }
  switch (colour) {
    case 0: d.layout = transparency ? ChannelLayout::GrayA : ChannelLayout::Gray; break;
    case 4: d.layout = ChannelLayout::GrayA; break;
    case 6: d.layout = ChannelLayout::Rgba; break;
    default: d.layout = transparency ? ChannelLayout::Rgba : ChannelLayout::Rgb; break;
  }
  return d;
}

// The frame header (SOFn) that the markers before the first scan lead to.
std::optional<DeclaredImage> jpeg_image(Bytes b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    const std::size_t length = be16(b, at + 2);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 8 || at + 10 > b.size()) return std::nullopt;
      const std::uint16_t height = be16(b, at + 5), width = be16(b, at + 7);
      const std::uint8_t components = b[at + 9];
      // A height of 0 is given later by a DNL marker, which only the decode meets.
      if (height == 0) return std::nullopt;
      const ChannelLayout layout = components == 1   ? ChannelLayout::Gray
                                   : components == 4 ? ChannelLayout::Cmyk
                                                     : ChannelLayout::Rgb;
      return DeclaredImage{width, height, layout, SampleType::U8};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

// The default page's directory, as the page decoder maps its photometric and samples.
std::optional<DeclaredImage> tiff_image(Bytes b) {
  const auto info = tiff_info(b);
  if (!info) return std::nullopt;
  const auto index = info->default_page();
  if (!index || *index >= info->pages.size()) return std::nullopt;
  const TiffPage& p = info->pages[*index];
  const std::uint16_t photometric = p.photometric.value_or(1);
  const std::uint32_t colour = photometric == 5 ? 4 : photometric == 0 || photometric == 1 ? 1 : 3;
  ChannelLayout layout = colour == 4 ? ChannelLayout::Cmyk : colour == 1 ? ChannelLayout::Gray : ChannelLayout::Rgb;
  if (photometric == 8 || photometric == 9) layout = ChannelLayout::Lab;
  if (photometric != 3 && p.samples_per_pixel > colour) layout = with_alpha(layout);
  const SampleType sample = p.sample_format == 3 ? (p.bits_per_sample == 16 ? SampleType::F16 : SampleType::F32)
                            : p.bits_per_sample > 8 ? SampleType::U16
                                                    : SampleType::U8;
  return DeclaredImage{p.width, p.height, layout, sample};
}

}  // namespace

std::optional<DeclaredImage> declared_image(Format format, std::span<const std::uint8_t> bytes) {
  const Limits limits;
  switch (format) {
    case Format::Png: return png_image(bytes);
    case Format::Jpeg: return jpeg_image(bytes);
    case Format::Tiff: return tiff_image(bytes);
    case Format::Pnm: {
      const auto bands = pnm::open_bands(bytes, limits);
      if (!bands) return std::nullopt;
      const ImageHeader& h = bands->header();
      return DeclaredImage{h.width, h.height, h.layout, h.sample};
    }
    case Format::WebP: {
      const auto decoder = webp::open(bytes, limits);
      if (!decoder) return std::nullopt;
      return DeclaredImage{decoder->width(), decoder->height(),
                           decoder->has_alpha() ? ChannelLayout::Rgba : ChannelLayout::Rgb, SampleType::U8};
    }
    case Format::OpenExr: return exr::declared_image(bytes, limits);
    // What a HEIF or AVIF file delivers depends on its transformations (a clean aperture may crop
    // even the stored picture): its decode finds out.
    case Format::Avif:
    case Format::Heif: return std::nullopt;
    default: {
      // The image backend's formats (GIF, BMP, Targa, ICO, QOI, Radiance); it refuses the others.
      const auto decoder = via_image::open(format, bytes, limits);
      if (!decoder) return std::nullopt;
      const via_image::ColorType type = (*decoder)->color_type();
      return DeclaredImage{(*decoder)->width(), (*decoder)->height(), via_image::layout_of(type),
                           via_image::sample_of(type)};
    }
  }
}

}  // namespace ostrel::codecs

// The decode front door: the budget, the dispatch by format, and the epilogue every reader's image
// passes (resolution fallback, orientation, the budget again).

#include "ostrel/codecs/decode.hpp"

#include <algorithm>
#include <fmt/format.h>

#include <new>

#include "dds/dds.hpp"
#include "dpx/dpx.hpp"
#include "exr/exr.hpp"
#include "fits/fits.hpp"
#include "heif/heif.hpp"
#include "hub/decoder_notes.hpp"
#include "jpeg/jpeg.hpp"
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "pcx/pcx.hpp"
#include "png/png.hpp"
#include "pnm/pnm.hpp"
#include "tiff/tiff.hpp"
#include "via/via_image.hpp"
#include "webp/webp.hpp"
#include "xpm/xpm.hpp"

namespace ostrel::codecs {

using base::format_number;

namespace {

// The stored DPX or Cineon orientation code mapped to its EXIF number.
std::uint16_t film_orientation(std::uint32_t code) {
  // The stored code indexes the table from 0, so code 2 gives EXIF 4, code 3 gives 3 and code 5
  // gives 6.
  constexpr std::uint16_t map[] = {1, 2, 4, 3, 5, 6, 8, 7};
  // Code 0 is upright and shares its result, 1, with codes above 7, so an undefined value such as
  // 0xFFFF leaves the picture as stored instead of reading past the table.
  return code >= 1 && code <= 7 ? map[code] : 1;
}

// The magic number tells the byte order of the 16-bit field at offset 768: SDPX files store the
// high byte first, XPDS files the low byte. The size test comes first because bytes 768 and 769
// are both read; a shorter file, or one with neither magic, counts as upright.
std::uint16_t dpx_orientation(std::span<const std::uint8_t> b) {
  if (b.size() < 770) return 1;
  if (b[0] == 'S' && b[1] == 'D' && b[2] == 'P' && b[3] == 'X') return film_orientation((b[768] << 8) | b[769]);
  if (b[0] == 'X' && b[1] == 'P' && b[2] == 'D' && b[3] == 'S') return film_orientation((b[769] << 8) | b[768]);
  return 1;
}

// An image without EXIF counts as orientation 1, which asks for no turn.
std::uint16_t exif_orientation_of(const Image& image) {
  return image.metadata.exif ? orientation::exif_orientation(*image.metadata.exif) : 1;
}

// The WebP branch: the decoder that webp::open returns, driven to the first frame and the metadata.
std::expected<Image, CodecError> decode_webp(std::span<const std::uint8_t> bytes, const Limits& limits) {
  auto decoder = webp::open(bytes, limits);
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  const std::uint32_t w = decoder->width(), h = decoder->height();
  const bool alpha = decoder->has_alpha();
  // The width is widened before the first product, since a 32-bit one would wrap: 70000 by 70000
  // is already 4,900,000,000.
  const std::uint64_t n = std::uint64_t{w} * h * (alpha ? 4 : 3);
  auto buffer = alloc_zeroed(n);
  if (!buffer) return std::unexpected(std::move(buffer.error()));
  if (auto read = decoder->read_image(*buffer); !read) return std::unexpected(std::move(read.error()));
  // A chunk that fails to read is treated like one that is absent, so broken metadata does not
  // cost the caller a picture whose pixels decoded.
  auto chunk = [&](std::string_view id) -> std::optional<std::vector<std::uint8_t>> {
    auto got = decoder->read_chunk(id, decoder->memory_limit());
    return got ? std::move(*got) : std::nullopt;
  };
  // Chunk names are four characters long, which is why the one for XMP ends in a space.
  auto icc = chunk("ICCP");
  auto exif = chunk("EXIF");
  auto xmp = chunk("XMP ");
  // The layout must agree with the channel count used for the buffer's size above: 4 bytes a pixel
  // for Rgba, 3 for Rgb.
  auto image = Image::from_raw(w, h, alpha ? ChannelLayout::Rgba : ChannelLayout::Rgb, SampleType::U8,
                               std::move(*buffer));
  if (!image) return image;
  image->icc_profile = std::move(icc);
  image->metadata.exif = std::move(exif);
  if (xmp) {
    std::string text(xmp->begin(), xmp->end());
    // XMP is kept as text, so a packet that is not valid UTF-8 is left out, and no warning is
    // added for it.
    if (base::is_utf8(text)) image->metadata.xmp = std::move(text);
  }
  // One frame was read, so the warning tells the caller how many the file holds. An animated file
  // with a single frame loses nothing and gets none.
  if (decoder->is_animated() && decoder->frame_count() > 1)
    image->warnings.emplace_back(DecodeWarning::AnimationFrames{decoder->frame_count()});
  return image;
}

}  // namespace

// The tests run from sides to pixels to bytes, and the first that fails words the error. A value
// equal to its limit passes. For example, 40000 by 30000 at 8 bytes a pixel is weighed as
// 1,200,000,000 pixels and then as 9,600,000,000 bytes.
std::expected<void, CodecError> Limits::check_bytes(std::uint32_t width, std::uint32_t height,
                                                    std::uint64_t bytes_per_pixel) const {
  if (width == 0 || height == 0)
    return std::unexpected(
        CodecError::invalid(fmt::format("zero-sized image {}x{}", format_number(width), format_number(height))));
  if (width > max_width || height > max_height)
    return std::unexpected(CodecError::limit(fmt::format("dimensions {}x{} exceed max {}x{}", format_number(width),
                                                         format_number(height), format_number(max_width),
                                                         format_number(max_height))));
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > max_pixels)
    return std::unexpected(
        CodecError::limit(fmt::format("{} pixels exceed max {}", format_number(pixels), format_number(max_pixels))));
  std::uint64_t bytes;
  // A product too large for 64 bits becomes the largest value instead of wrapping to a small one
  // that would pass. It then exceeds any max_alloc except UINT64_MAX itself, which switches the
  // byte test off.
  if (__builtin_mul_overflow(pixels, bytes_per_pixel, &bytes)) bytes = ~std::uint64_t{0};
  if (bytes > max_alloc)
    return std::unexpected(CodecError::limit(
        fmt::format("{} bytes exceed max_alloc {}", format_number(bytes), format_number(max_alloc))));
  return {};
}

std::expected<void, CodecError> Limits::check(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                              SampleType sample) const {
  return check_bytes(width, height, bytes_per_pixel(layout, sample));
}

namespace {

// The shared body of alloc_zeroed and alloc_room. Failure to get the memory comes back as a limit
// error, not an exception, so callers handle it like a picture over budget.
std::expected<std::vector<std::uint8_t>, CodecError> image_buffer(std::uint64_t length, bool zeroed) {
  auto fail = [&] {
    return std::unexpected(
        CodecError::limit(fmt::format("cannot allocate {} elements for the image", format_number(length))));
  };
  // Tested on the 64-bit length, before the casts to size_t below could cut it short on a platform
  // with a narrower size_t.
  if (length > std::vector<std::uint8_t>().max_size()) return fail();
  try {
    if (zeroed) return base::zeroed_bytes(static_cast<std::size_t>(length));
    // On this path the vector starts empty and is handed to reserve_mapped, and no zeroing is
    // asked for; a caller that needs zeroed elements takes the other path.
    std::vector<std::uint8_t> room;
    base::reserve_mapped(room, static_cast<std::size_t>(length));
    return room;
  } catch (const std::bad_alloc&) {
    return fail();
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CodecError> alloc_zeroed(std::uint64_t length) {
  return image_buffer(length, true);
}

std::expected<std::vector<std::uint8_t>, CodecError> alloc_room(std::uint64_t length) {
  return image_buffer(length, false);
}

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes) { return decode_with(bytes, {}); }

std::expected<Image, CodecError> decode_with(std::span<const std::uint8_t> bytes, const DecodeOptions& options) {
  const auto format = format::detect(bytes);
  if (!format) return std::unexpected(CodecError::unrecognized());
  return decode_as_with(*format, bytes, options);
}

// The format is taken on the caller's word, with no detection here. The reader's image gets its
// missing resolution filled in and its orientation looked up, then goes through finish_decode,
// which does the checks and the turn.
std::expected<Image, CodecError> decode_as_with(Format format, std::span<const std::uint8_t> bytes,
                                                const DecodeOptions& options) {
  const Limits& limits = options.limits;
  // The switch has no default, so a format without a case drops out of it to the "no reader" error
  // below.
  std::expected<Image, CodecError> image = [&]() -> std::expected<Image, CodecError> {
    switch (format) {
      case Format::Png: return png::decode(bytes, limits);
      case Format::Jpeg: return jpeg::decode(bytes, limits);
      case Format::Tiff: return tiff::decode_page(bytes, std::nullopt, options);
      case Format::WebP: return decode_webp(bytes, limits);
      case Format::Gif:
      case Format::Bmp:
      case Format::Tga:
      case Format::Ico:
      case Format::Qoi:
      case Format::Hdr: return via_image::decode(format, bytes, limits);
      case Format::Pnm: return pnm::decode(bytes, limits);
      case Format::Pcx: return pcx::decode(bytes, limits);
      case Format::Xpm: return xpm::decode(bytes, limits);
      case Format::Dds: return dds::decode(bytes, limits);
      case Format::OpenExr: return exr::decode(bytes, limits);
      case Format::Avif:
      case Format::Heif: return heif::decode(format, bytes, options);
      case Format::Fits: return fits::decode(bytes, limits);
      case Format::Dpx: return dpx::decode(bytes, limits);
      case Format::Cineon: return dpx::decode_cineon(bytes, limits);
    }
    return std::unexpected(CodecError::unsupported(format, "no reader"));
  }();
  if (!image) return image;

  Metadata& meta = image->metadata;
  // A resolution the reader set itself wins; XMP is asked next, and EXIF only if XMP gave none.
  // TIFF is left out, so a TIFF whose reader found no resolution stays without one.
  if (!meta.resolution && format != Format::Tiff) {
    if (meta.xmp) meta.resolution = resolution::xmp_resolution(*meta.xmp);
    if (!meta.resolution && meta.exif) meta.resolution = resolution::exif_resolution(*meta.exif);
  }
  // Where the orientation is stored depends on the format: TIFF, DPX and Cineon have it in their
  // own headers, so it is read from the file's bytes again, while the default takes it from the
  // EXIF the reader attached.
  std::uint16_t orientation = 1;
  switch (format) {
    case Format::Tiff: orientation = tiff::orientation(bytes, std::nullopt); break;
    case Format::Avif:
    // No turn is asked for here, even if the image carries an EXIF orientation.
    case Format::Heif: orientation = 1; break;
    case Format::Dpx: orientation = dpx_orientation(bytes); break;
    // The code is a single byte at offset 192, so the file must have at least 193 bytes.
    case Format::Cineon: orientation = bytes.size() > 192 ? film_orientation(bytes[192]) : 1; break;
    default: orientation = exif_orientation_of(*image); break;
  }
  return finish_decode(std::move(*image), orientation, options);
}

std::expected<Image, CodecError> finish_decode(Image image, std::uint16_t orientation, const DecodeOptions& options) {
  // Every reader's profile and IPTC records pass here, whoever decoded the pixels.
  drop_damaged_profile(image.icc_profile, image.layout, image.warnings);
  drop_damaged_iptc(image.metadata.iptc, image.warnings);
  const std::uint64_t bpp = bytes_per_pixel(image.layout, image.sample);
  // The limits are applied to the image the reader actually delivered, so a reader that yields a
  // larger picture or a deeper sample type than expected is still refused.
  if (auto ok = options.limits.check_bytes(image.width, image.height, bpp); !ok) return std::unexpected(ok.error());
  if (options.keep_orientation) return image;
  // Orientations 5 to 8 swap the sides, and the two side limits may differ: with a maximum of 2500
  // by 4000, a picture of 2000 by 3000 passes as stored but is too wide once turned to 3000 by
  // 2000.
  if (orientation >= 5 && orientation <= 8)
    if (auto ok = options.limits.check_bytes(image.height, image.width, bpp); !ok) return std::unexpected(ok.error());
  return std::move(image).oriented(orientation);
}

// Gives the size as shown, after any EXIF turn, without decoding pixels. It works under the
// default limits, and formats with no case here, PNG and JPEG among them, get an unsupported
// error.
std::expected<std::pair<std::uint32_t, std::uint32_t>, CodecError> probe_size(std::span<const std::uint8_t> bytes) {
  const auto format = format::detect(bytes);
  if (!format) return std::unexpected(CodecError::unrecognized());
  const Limits limits;
  std::uint32_t w = 0, h = 0;
  std::uint16_t orientation = 1;
  switch (*format) {
    case Format::Gif:
    case Format::Bmp:
    case Format::Tga:
    case Format::Ico:
    case Format::Qoi:
    case Format::Hdr: {
      auto decoder = via_image::open(*format, bytes, limits);
      if (!decoder) return std::unexpected(std::move(decoder.error()));
      w = (*decoder)->width(), h = (*decoder)->height();
      // EXIF that is missing or cannot be read leaves the orientation at 1; the size is still
      // returned.
      if (auto exif = (*decoder)->exif(); exif && *exif) orientation = orientation::exif_orientation(**exif);
      break;
    }
    case Format::WebP: {
      auto decoder = webp::open(bytes, limits);
      if (!decoder) return std::unexpected(std::move(decoder.error()));
      w = decoder->width(), h = decoder->height();
      if (auto exif = decoder->read_chunk("EXIF", decoder->memory_limit()); exif && *exif)
        orientation = orientation::exif_orientation(**exif);
      break;
    }
    case Format::OpenExr: return exr::probe_size(bytes, limits);
    default: return std::unexpected(CodecError::unsupported(*format, "no header-only size probe"));
  }
  // A stored 4000 by 3000 with orientation 6 is reported as 3000 by 4000.
  if (orientation >= 5 && orientation <= 8) std::swap(w, h);
  return std::pair{w, h};
}

// An empty optional from the colour table reader is passed on as a success; only its errors are
// translated to CodecError.
std::expected<std::optional<std::vector<std::array<std::uint8_t, 3>>>, CodecError> bmp_palette(
    std::span<const std::uint8_t> bytes) {
  auto table = via_image::bmp_colour_table(bytes);
  if (!table) return std::unexpected(via_image::map_err(Format::Bmp, table.error()));
  return std::move(*table);
}

}  // namespace ostrel::codecs

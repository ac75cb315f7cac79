// The generic adapter over the GIF, BMP, TGA, ICO, QOI and Radiance HDR decoders: limits, colour
// types, error mapping, and the GIF frame count.

#include "via/via_image.hpp"

#include <algorithm>
#include <fmt/format.h>

#include <string_view>

#include "ostrel/base/utf8.hpp"

namespace ostrel::codecs::via_image {

// Decodes one image with the backend that matches its format. open parses the header, applies the
// limits and asks whether the data can hold the picture; decode then allocates the buffer, reads
// the pixels and fills in the metadata. The ColorType lookups go by enum position, so they have to
// change together with that enum. For a GIF, a separate walk over the file's blocks gives the
// frame count, ICC profile and XMP packet, which attach puts on the finished image.
std::uint32_t bytes_per_pixel(ColorType t) {
  constexpr std::uint32_t table[] = {1, 2, 3, 4, 2, 4, 6, 8, 12, 16};
  return table[static_cast<std::size_t>(t)];
}

ChannelLayout layout_of(ColorType t) {
  // Follows the enum order: four 8-bit types, four 16-bit ones, then two float types that have no
  // gray forms, so position 8 is Rgb.
  constexpr ChannelLayout table[] = {ChannelLayout::Gray, ChannelLayout::GrayA, ChannelLayout::Rgb,
                                     ChannelLayout::Rgba, ChannelLayout::Gray,  ChannelLayout::GrayA,
                                     ChannelLayout::Rgb,  ChannelLayout::Rgba,  ChannelLayout::Rgb,
                                     ChannelLayout::Rgba};
  return table[static_cast<std::size_t>(t)];
}

SampleType sample_of(ColorType t) {
  const auto i = static_cast<std::size_t>(t);
  // Positions 0 to 3 are 8-bit, 4 to 7 are 16-bit and the rest are float; a type inserted in the
  // middle would shift these bounds.
  return i < 4 ? SampleType::U8 : i < 8 ? SampleType::U16 : SampleType::F32;
}

Result<void> Decoder::set_limits(const DecoderLimits& limits) {
  limits_ = limits;
  if (width() > limits.max_width || height() > limits.max_height)
    return std::unexpected(Error{Error::Kind::DimensionLimit, {}});
  // Two 32-bit sides at 16 bytes per pixel can reach 2^68, which would wrap in 64 bits and slip
  // under the limit.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(width()) * height() * bytes_per_pixel(color_type());
  if (bytes > limits.max_alloc) return std::unexpected(Error{Error::Kind::MemoryLimit, {}});
  return {};
}

CodecError map_err(Format format, const Error& e) {
  switch (e.kind) {
    case Error::Kind::DimensionLimit: return CodecError::limit("Image size exceeds limit");
    case Error::Kind::MemoryLimit: return CodecError::limit("Memory limit exceeded");
    case Error::Kind::UnsupportedLimit:
      return CodecError::limit("The following strict limits are specified but not supported by the opertation: " +
                               e.message);
    case Error::Kind::Unsupported: return CodecError::unsupported(format, e.message);
    // Decoding and Parameter errors both end here as malformed input.
    default: return CodecError::malformed(format, e.message);
  }
}

std::expected<std::unique_ptr<Decoder>, CodecError> open(Format format, std::span<const std::uint8_t> bytes,
                                                         const Limits& limits) {
  // Only a starting value: each handled format overwrites it, and the default case returns.
  Result<std::unique_ptr<Decoder>> made = std::unexpected(Error{});
  switch (format) {
    case Format::Gif: made = open_gif(bytes); break;
    case Format::Bmp: made = open_bmp(bytes); break;
    case Format::Tga: made = open_tga(bytes); break;
    case Format::Ico: made = open_ico(bytes); break;
    case Format::Qoi: made = open_qoi(bytes); break;
    case Format::Hdr: made = open_hdr(bytes); break;
    default: return std::unexpected(CodecError::unsupported(format, "not handled by image backend"));
  }
  if (!made) return std::unexpected(map_err(format, made.error()));
  std::unique_ptr<Decoder> d = std::move(*made);
  if (auto ok = d->set_limits({limits.max_width, limits.max_height, limits.max_alloc}); !ok)
    return std::unexpected(map_err(format, ok.error()));
  // The caller's own Limits check already yields a CodecError, so it skips map_err.
  if (auto ok = limits.check_bytes(d->width(), d->height(), bytes_per_pixel(d->color_type())); !ok)
    return std::unexpected(ok.error());
  if (auto ok = d->data_holds_picture(); !ok) return std::unexpected(map_err(format, ok.error()));
  return d;
}

std::expected<Image, CodecError> decode(Format format, std::span<const std::uint8_t> bytes, const Limits& limits) {
  auto opened = open(format, bytes, limits);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Decoder& d = **opened;
  std::optional<std::vector<std::uint8_t>> icc, exif;
  // A profile or EXIF block that fails to read is dropped without an error, and the picture still
  // decodes.
  if (auto got = d.icc_profile(); got) icc = std::move(*got);
  if (auto got = d.exif(); got) exif = std::move(*got);
  const ColorType type = d.color_type();
  // The first factor is widened so that the whole product is computed in 64 bits.
  auto buffer = alloc_zeroed(std::uint64_t{d.width()} * d.height() * bytes_per_pixel(type));
  if (!buffer) return std::unexpected(std::move(buffer.error()));
  if (auto read = d.read_image(*buffer); !read) return std::unexpected(map_err(format, read.error()));
  auto image = Image::from_raw(d.width(), d.height(), layout_of(type), sample_of(type), std::move(*buffer));
  if (!image) return image;
  image->icc_profile = std::move(icc);
  image->metadata.exif = std::move(exif);
  image->metadata.resolution = d.resolution();
  // Runs last because it writes into the finished image; a profile found by the scan replaces the
  // decoder's.
  if (format == Format::Gif) attach(scan_gif(bytes), image->icc_profile, image->metadata, image->warnings);
  return image;
}

namespace {

// That only the first frame is read, when the GIF has more than one.
std::optional<DecodeWarning> gif_frames_warning(const GifScan& scan) {
  if (scan.frames <= 1) return std::nullopt;
  // The count is given only if the walk reached the trailer. A file cut off after three
  // descriptors still warns, but without a number.
  return DecodeWarning::AnimationFrames{scan.complete ? std::optional<std::uint32_t>(scan.frames) : std::nullopt};
}

// The XMP application extension stores its packet as raw bytes, not as sub-blocks, and ends it with
// a 257-byte "magic trailer" (1, then 255 down to 0) that brings any reader walking the bytes as
// sub-blocks to the block terminator after it.
bool ends_with_xmp_trailer(std::span<const std::uint8_t> data) {
  if (data.size() < 257) return false;
  const std::span<const std::uint8_t> t = data.last(257);
  if (t[0] != 1) return false;
  // Trailer byte k holds 256 - k, so a reader taking it as a length lands at k + 1 + 256 - k =
  // 257, just past the trailer, whichever of these bytes it hits.
  for (std::size_t k = 1; k < 257; ++k)
    if (t[k] != static_cast<std::uint8_t>(256 - k)) return false;
  return true;
}

}  // namespace

GifScan scan_gif(std::span<const std::uint8_t> b) {
  GifScan out;
  // The flags at offset 10 are read below, so at least 11 bytes are needed; anything shorter gives
  // an empty scan.
  if (b.size() < 11) return out;
  // Six signature bytes and seven of screen descriptor; a global colour table may follow.
  std::size_t pos = 13;
  // The low three bits give the table size: 7 means 3 << 8 = 768 bytes, or 256 colours.
  if (b[10] & 0x80) pos += 3u << ((b[10] & 7) + 1);
  // Walks the sub-blocks from pos to just past their terminator; false when the file ends first.
  auto skip_sub_blocks = [&]() -> bool {
    while (pos < b.size()) {
      const std::size_t len = b[pos];
      ++pos;
      if (len == 0) return true;
      // May step past the end of the file; the loop condition catches that and the walk reports
      // false.
      pos += len;
    }
    return false;
  };
  // The first ICC profile and XMP packet of the file, wherever they stand.
  auto read_application = [&](std::size_t at) {
    // The length byte must be 11, the size of the identifier compared below.
    if (at + 12 > b.size() || b[at] != 11) return;
    const std::string_view id(reinterpret_cast<const char*>(b.data() + at + 1), 11);
    const std::size_t data = at + 12;
    if (id == "ICCRGBG1012" && !out.icc) {
      std::vector<std::uint8_t> icc;
      // Joins the sub-block contents without their length bytes: a length of 255 moves p on by
      // 256.
      for (std::size_t p = data; p < b.size() && b[p] != 0; p += std::size_t{b[p]} + 1)
        icc.insert(icc.end(), b.begin() + static_cast<std::ptrdiff_t>(p + 1),
                   b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), p + 1 + b[p])));
      if (!icc.empty()) out.icc = std::move(icc);
    } else if (id == "XMP DataXMP" && !out.xmp && pos > data) {
      // pos is past the terminator: the raw bytes before it are the packet and the trailer.
      const std::span<const std::uint8_t> raw = b.subspan(data, pos - 1 - data);
      // Leaves xmp unset, so a later well-formed packet can still be taken.
      if (!ends_with_xmp_trailer(raw)) return;
      std::string text(reinterpret_cast<const char*>(raw.data()), raw.size() - 257);
      if (!text.empty() && base::is_utf8(text)) out.xmp = std::move(text);
    }
  };
  while (pos < b.size()) {
    const std::uint8_t block = b[pos];
    if (block == 0x21) {
      const std::size_t at = pos + 2;
      const bool application = pos + 1 < b.size() && b[pos + 1] == 0xFF;
      pos += 2;
      // Has to run before read_application, which uses the new pos to find the end of an XMP
      // packet. A truncated extension ends the walk unread.
      if (!skip_sub_blocks()) break;
      if (application) read_application(at);
    } else if (block == 0x2C) {
      // Stops at the largest value instead of wrapping to 0. The frame counts even when its data
      // is cut short.
      if (out.frames != ~std::uint32_t{0}) ++out.frames;
      // The flags byte follows the block marker and four 16-bit fields, hence offset 9.
      if (pos + 9 >= b.size()) break;
      const std::uint8_t packed = b[pos + 9];
      pos += 10;
      if (packed & 0x80) pos += 3u << ((packed & 7) + 1);
      pos += 1;  // LZW minimum code size
      if (!skip_sub_blocks()) break;
    } else {
      // Any byte other than the trailer also stops the walk, but leaves the count marked
      // incomplete.
      out.complete = block == 0x3B;
      break;
    }
  }
  return out;
}

void attach(const GifScan& scan, std::optional<std::vector<std::uint8_t>>& icc, Metadata& metadata,
            std::vector<DecodeWarning>& warnings) {
  // What the scan did not find leaves the caller's value as it was.
  if (scan.icc) icc = scan.icc;
  if (scan.xmp) metadata.xmp = scan.xmp;
  if (auto frames = gif_frames_warning(scan)) warnings.push_back(std::move(*frames));
}

}  // namespace ostrel::codecs::via_image

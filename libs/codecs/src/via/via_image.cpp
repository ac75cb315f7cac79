// The generic adapter over the GIF, BMP, TGA, ICO, QOI and Radiance HDR decoders: limits, colour
// types, error mapping, and the GIF frame count.

#include "via/via_image.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace ostrel::codecs::via_image {

std::uint32_t bytes_per_pixel(ColorType t) {
  constexpr std::uint32_t table[] = {1, 2, 3, 4, 2, 4, 6, 8, 12, 16};
  return table[static_cast<std::size_t>(t)];
}

ChannelLayout layout_of(ColorType t) {
  constexpr ChannelLayout table[] = {ChannelLayout::Gray, ChannelLayout::GrayA, ChannelLayout::Rgb,
                                     ChannelLayout::Rgba, ChannelLayout::Gray,  ChannelLayout::GrayA,
                                     ChannelLayout::Rgb,  ChannelLayout::Rgba,  ChannelLayout::Rgb,
                                     ChannelLayout::Rgba};
  return table[static_cast<std::size_t>(t)];
}

SampleType sample_of(ColorType t) {
  const auto i = static_cast<std::size_t>(t);
  return i < 4 ? SampleType::U8 : i < 8 ? SampleType::U16 : SampleType::F32;
}

Result<void> Decoder::set_limits(const DecoderLimits& limits) {
  limits_ = limits;
  if (width() > limits.max_width || height() > limits.max_height)
    return std::unexpected(Error{Error::Kind::DimensionLimit, {}});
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
    default: return CodecError::malformed(format, e.message);
  }
}

std::expected<std::unique_ptr<Decoder>, CodecError> open(Format format, std::span<const std::uint8_t> bytes,
                                                         const Limits& limits) {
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
  if (auto ok = limits.check_bytes(d->width(), d->height(), bytes_per_pixel(d->color_type())); !ok)
    return std::unexpected(ok.error());
  return d;
}

std::expected<Image, CodecError> decode(Format format, std::span<const std::uint8_t> bytes, const Limits& limits) {
  auto opened = open(format, bytes, limits);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Decoder& d = **opened;
  std::optional<std::vector<std::uint8_t>> icc, exif;
  if (auto got = d.icc_profile(); got) icc = std::move(*got);
  if (auto got = d.exif(); got) exif = std::move(*got);
  const ColorType type = d.color_type();
  auto buffer = alloc_zeroed(std::uint64_t{d.width()} * d.height() * bytes_per_pixel(type));
  if (!buffer) return std::unexpected(std::move(buffer.error()));
  if (auto read = d.read_image(*buffer); !read) return std::unexpected(map_err(format, read.error()));
  auto image = Image::from_raw(d.width(), d.height(), layout_of(type), sample_of(type), std::move(*buffer));
  if (!image) return image;
  image->icc_profile = std::move(icc);
  image->metadata.exif = std::move(exif);
  if (format == Format::Gif)
    if (auto frames = gif_frames_warning(bytes)) image->warnings.push_back(std::move(*frames));
  return image;
}

std::optional<DecodeWarning> gif_frames_warning(std::span<const std::uint8_t> bytes) {
  const GifFrameCount count = count_gif_frames(bytes);
  if (count.frames <= 1) return std::nullopt;
  return DecodeWarning::AnimationFrames{count.complete ? std::optional<std::uint32_t>(count.frames) : std::nullopt};
}

GifFrameCount count_gif_frames(std::span<const std::uint8_t> b) {
  GifFrameCount out;
  if (b.size() < 11) return out;
  std::size_t pos = 13;
  if (b[10] & 0x80) pos += 3u << ((b[10] & 7) + 1);
  auto skip_sub_blocks = [&]() -> bool {
    while (pos < b.size()) {
      const std::size_t len = b[pos];
      ++pos;
      if (len == 0) return true;
      pos += len;
    }
    return false;
  };
  while (pos < b.size()) {
    const std::uint8_t block = b[pos];
    if (block == 0x21) {
      pos += 2;
      if (!skip_sub_blocks()) break;
    } else if (block == 0x2C) {
      if (out.frames != ~std::uint32_t{0}) ++out.frames;
      if (pos + 9 >= b.size()) break;
      const std::uint8_t packed = b[pos + 9];
      pos += 10;
      if (packed & 0x80) pos += 3u << ((packed & 7) + 1);
      pos += 1;  // LZW minimum code size
      if (!skip_sub_blocks()) break;
    } else {
      out.complete = block == 0x3B;
      break;
    }
  }
  return out;
}

}  // namespace ostrel::codecs::via_image

#pragma once
// One reader of the codec hub on arbitrary bytes: a decode gives an image or an error, never a
// crash, within the small budget given here however large the sizes the bytes declare. Where the
// format has a band reader, it must give the same image, or the same error, as the whole decode.

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"

// The rows of the band reader, read a few at a time, against the whole decode.
inline void fuzz_bands(ostrel::codecs::Format format, std::span<const std::uint8_t> bytes,
                       const ostrel::codecs::DecodeOptions& options,
                       const std::expected<ostrel::codecs::Image, ostrel::codecs::CodecError>& whole) {
  auto decoder = ostrel::codecs::open_bands(format, bytes, options);
  if (!decoder) return;
  const ostrel::codecs::ImageHeader& h = decoder->header();
  std::vector<std::uint8_t> rows(h.row_bytes() * h.height);
  std::expected<void, ostrel::codecs::CodecError> read;
  for (std::uint32_t y = 0; y < h.height && read; y += 7) {
    const std::uint32_t n = h.height - y < 7 ? h.height - y : 7;
    read = decoder->read_rows(std::span(rows).subspan(y * h.row_bytes(), n * h.row_bytes()));
  }
  // Rows of wider floats than the whole decode's halves (decoded_sample) hold the same values.
  const bool same =
      whole ? read && h.width == whole->width && h.height == whole->height && h.layout == whole->layout &&
                  decoder->decoded_sample() == whole->sample &&
                  (h.sample == whole->sample ? rows == whole->pixels
                                             : rows == whole->convert(whole->layout, h.sample).pixels) &&
                  h.metadata == whole->metadata && h.icc_profile == whole->icc_profile &&
                  decoder->warnings() == whole->warnings
            : !read && read.error() == whole.error();
  if (!same) __builtin_trap();
}

inline int fuzz_codec(ostrel::codecs::Format format, const std::uint8_t* data, std::size_t size) {
  ostrel::codecs::DecodeOptions options;
  options.limits.max_alloc = 64 << 20;
  options.limits.max_pixels = 1 << 22;
  options.limits.max_width = 8192;
  options.limits.max_height = 8192;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto whole = ostrel::codecs::decode_as_with(format, bytes, options);
  fuzz_bands(format, bytes, options, whole);
  if (format == ostrel::codecs::Format::Gif) (void)ostrel::codecs::decode_gif_frames(bytes, options.limits);
  if (format == ostrel::codecs::Format::Bmp) (void)ostrel::codecs::bmp_palette(bytes);
  (void)ostrel::codecs::probe_size(bytes);
  // What the headers declare is what a decode that keeps the stored orientation gives.
  if (const auto declared = ostrel::codecs::declared_image(format, bytes)) {
    ostrel::codecs::DecodeOptions stored = options;
    stored.keep_orientation = true;
    const auto image = ostrel::codecs::decode_as_with(format, bytes, stored);
    if (image && (declared->width != image->width || declared->height != image->height)) __builtin_trap();
  }
  return 0;
}

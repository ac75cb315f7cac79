#pragma once
// One reader of the codec hub on arbitrary bytes: a decode gives an image or an error, never a
// crash, within the small budget given here however large the sizes the bytes declare.

#include <cstdint>
#include <span>

#include "ostrel/codecs/decode.hpp"

inline int fuzz_codec(ostrel::codecs::Format format, const std::uint8_t* data, std::size_t size) {
  ostrel::codecs::DecodeOptions options;
  options.limits.max_alloc = 64 << 20;
  options.limits.max_pixels = 1 << 22;
  options.limits.max_width = 8192;
  options.limits.max_height = 8192;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)ostrel::codecs::decode_as_with(format, bytes, options);
  if (format == ostrel::codecs::Format::Gif) (void)ostrel::codecs::decode_gif_frames(bytes, options.limits);
  if (format == ostrel::codecs::Format::Bmp) (void)ostrel::codecs::bmp_palette(bytes);
  (void)ostrel::codecs::probe_size(bytes);
  return 0;
}

// The AVIF reader on arbitrary bytes, and the writer on what it reads: a small picture that
// decodes is written lossless and must read back with the same samples.
#include "codec_fuzz.hpp"
#include "ostrel/codecs/encode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::codecs;
  fuzz_codec(Format::Avif, data, size);
  DecodeOptions small;
  small.limits.max_pixels = 64 * 64;
  small.limits.max_alloc = 64 << 20;
  auto image = decode_as_with(Format::Avif, std::span<const std::uint8_t>(data, size), small);
  if (!image || image->sample != SampleType::U8 || std::uint64_t{image->width} * image->height > 64 * 64) return 0;
  auto file = encode(*image, Format::Avif, EncodeOptions{});
  if (!file) __builtin_trap();
  auto back = decode(*file);
  if (!back || back->pixels != image->pixels || back->layout != image->layout) __builtin_trap();
  return 0;
}

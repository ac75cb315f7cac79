// The TIFF reader on arbitrary bytes: the page list, the default and the second page, orientation
// and the Photoshop tag scan.
#include "codec_fuzz.hpp"
#include "ostrel/codecs/tiff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)ostrel::codecs::tiff_info(bytes);
  (void)ostrel::codecs::tiff::photoshop_tags(bytes);
  ostrel::codecs::DecodeOptions options;
  options.limits.max_alloc = 64 << 20;
  options.limits.max_pixels = 1 << 22;
  (void)ostrel::codecs::tiff::decode_page(bytes, 1, options);
  return fuzz_codec(ostrel::codecs::Format::Tiff, data, size);
}

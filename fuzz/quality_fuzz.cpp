// Source-quality estimation on arbitrary bytes, as a JPEG and as the chunks of a WebP file.
#include <span>

#include "ostrel/codecs/source_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)ostrel::codecs::source_settings::jpeg_quality(bytes);
  (void)ostrel::codecs::source_settings::find_image_chunk(bytes);
  return 0;
}

// The GIF reader on arbitrary bytes.
#include "codec_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_codec(ostrel::codecs::Format::Gif, data, size);
}

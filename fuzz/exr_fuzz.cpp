// The OpenEXR readers on arbitrary bytes: the hub's decode (flat parts, or the deep reader and its
// compositing), the part list, single parts and channel sets, and the Cryptomatte layers.
#include "codec_fuzz.hpp"
#include "ostrel/codecs/exr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::codecs;
  fuzz_codec(Format::OpenExr, data, size);
  Limits limits;
  limits.max_alloc = 64 << 20;
  limits.max_pixels = 1 << 22;
  limits.max_width = limits.max_height = 8192;
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto parts = exr::exr_info(bytes, limits); parts && !parts->empty()) {
    (void)exr::decode_exr_part(bytes, parts->size() - 1, limits);
    std::vector<std::string> names;
    for (const auto& c : parts->front().channels) names.push_back(c.first);
    (void)exr::decode_exr_channels(bytes, 0, names, limits);
  }
  (void)exr_cryptomatte::layers(bytes, limits);
  return 0;
}

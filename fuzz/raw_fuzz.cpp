// Camera raw files on arbitrary bytes: identification, the decoders under a small budget, the
// development of what decodes, the embedded previews, their colour space, the orientation and the
// CR3 box walk. Nothing may crash, hang or read outside the bytes.
#include <cstdint>
#include <span>

#include "ostrel/raw/decode.hpp"
#include "ostrel/raw/develop.hpp"
#include "ostrel/raw/preview.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::raw;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)identify(bytes);
  Limits limits;
  limits.max_pixels = 1 << 20;
  limits.max_alloc = 64 << 20;
  limits.max_width = limits.max_height = 4096;
  if (auto sensor = decode(bytes, limits)) {
    DevelopOptions options;
    options.limits = limits;
    options.tone_settings = {30, -20, 10, 10};
    options.dehaze = 20;
    (void)develop_sensor(*sensor, options);
  }
  for (const Preview& p : preview::embedded_previews(bytes)) (void)preview::dct_jpeg_size(p.jpeg);
  (void)preview::embedded_preview_color_space(bytes);
  (void)orientation(bytes);
  (void)cr3::read(bytes);
  return 0;
}

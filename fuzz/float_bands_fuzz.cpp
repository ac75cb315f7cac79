// Float pictures (a TIFF page, a PFM file, an OpenEXR part) converted as convert reads them, their
// layer's tiles made from the band reader's rows a band at a time: never a crash, and where the
// band road gives a file, it is the one the whole open and export give, with their warnings. A band
// that fails leaves the file to the whole road, which says what it says.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/io/float_bands.hpp"
#include "ostrel/io/io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // The whole open of a picture past a few million pixels would outgrow the fuzzer's memory.
  const auto format = ostrel::codecs::format::detect(bytes);
  if (!format) return 0;
  const auto declared = ostrel::codecs::declared_image(*format, bytes);
  if (!declared || std::uint64_t{declared->width} * declared->height > (1u << 20)) return 0;
  auto bands = ostrel::io::FloatBands::open("x.img", bytes, {});
  if (!bands) return 0;
  static const char* const targets[] = {"out.exr", "out.tif", "out.pfm"};
  const char* target = targets[size % 3];
  ostrel::io::ExportCallbacks callbacks;
  callbacks.bands = bands->hooks(std::uint64_t{1} << 28);
  ostrel::codecs::VectorSink sink;
  const auto saved = ostrel::io::export_into(bands->document(), target, {}, callbacks, sink);
  if (bands->failed()) return 0;
  const auto whole = ostrel::io::import_with_svg_group_depth_and_interrupt("x.img", bytes, 100, {});
  if (!whole) std::abort();
  const auto exported = ostrel::io::export_with(whole->document, target, {}, {});
  if (!saved || !exported) {
    if (saved || exported) std::abort();
    return 0;
  }
  if (bands->warnings() != whole->warnings || *saved != exported->warnings || sink.bytes() != exported->bytes)
    std::abort();
  return 0;
}

// Flat pictures described as info reads them (a TIFF page from its header where its rows lie in the
// file as they decode, a page cut short or any other read a band at a time, no tile kept): never a
// crash, and the whole open's refusal, or its warnings and the bounds of its layer, to the word.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/raster/surface.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // The whole open of a picture past a few million pixels would outgrow the fuzzer's memory.
  const auto format = ostrel::codecs::format::detect(bytes);
  if (!format) return 0;
  const auto dims = ostrel::codecs::probe_size(bytes);
  if (!dims || std::uint64_t{dims->first} * dims->second > (1u << 22)) return 0;
  ostrel::io::ExportCallbacks structure;
  structure.layer_pixels = false;
  structure.layer_content_bounds = true;
  const auto described =
      ostrel::io::import_with_svg_group_depth_and_interrupt("x.img", bytes, 100, structure);
  const auto whole = ostrel::io::import_with_svg_group_depth_and_interrupt("x.img", bytes, 100, {});
  if (!whole) {
    if (described || described.error().message() != whole.error().message()) std::abort();
    return 0;
  }
  if (!described || described->warnings != whole->warnings) std::abort();
  // A page of Photoshop layers is the layered reads' (their own targets); a flat one has one layer.
  if (whole->document.layers.size() != 1 || described->document.layers.size() != 1) return 0;
  const ostrel::raster::Surface* pixels = whole->document.layers[0].surface();
  if (described->content_bounds.size() != 1 || !pixels) return 0;
  if (pixels->content_bounds() != described->content_bounds[0].second) std::abort();
  return 0;
}

// PSD and PSB files exported with their layers decoded a band at a time: opening, every band's
// decoding and letting go never crash, and a file the bands make is the one the whole read makes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ostrel/io/io.hpp"
#include "ostrel/io/psd_bands.hpp"
#include "small_psd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (!ostrel::fuzz::small_psd(bytes)) return 0;
  auto bands = ostrel::io::PsdBands::open("x.psd", bytes, {});
  if (!bands) return 0;
  ostrel::io::ExportCallbacks callbacks;
  callbacks.bands = bands->hooks(std::uint64_t{1} << 28);
  const auto banded = ostrel::io::export_with(bands->document(), "x.png", {}, callbacks);
  if (!banded) return 0;
  auto imported = ostrel::io::import_with_svg_group_depth_and_interrupt("x.psd", bytes, 100, {});
  if (!imported) std::abort();
  const auto read_whole = ostrel::io::export_with(imported->document, "x.png", {}, {});
  if (!read_whole || read_whole->bytes != banded->bytes || imported->warnings != bands->warnings()) std::abort();
  return 0;
}

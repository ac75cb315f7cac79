// PSD, PSB and TIFF files with Photoshop layers through the import entry: reading, the layer tree,
// masks, channels and the merged image never crash and stay within memory. Canvases past a few
// million pixels stop before the import, so a run stays within the fuzzer's memory limit.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "ostrel/io/io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr std::string_view names[] = {"x.psd", "x.psb", "x.tif"};
  const std::string_view name = names[data[0] % std::size(names)];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  // The import names the reader by content, not by name: other formats have their own targets, and
  // a flat image's canvas may lawfully be larger than this target's memory.
  const auto starts = [&](std::string_view magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  using namespace std::string_view_literals;
  if (!starts("8BPS"sv) && !starts("II*\0"sv) && !starts("MM\0*"sv) && !starts("II+\0"sv) &&
      !starts("MM\0+"sv)) {
    return 0;
  }
  if (bytes.size() >= 22 && bytes[0] == '8' && bytes[1] == 'B' && bytes[2] == 'P' && bytes[3] == 'S') {
    auto be32 = [&](std::size_t at) {
      return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
             bytes[at + 3];
    };
    if (std::uint64_t{be32(14)} * be32(18) > (1u << 22)) return 0;
  }
  (void)ostrel::io::import_with_svg_group_depth_and_interrupt(name, bytes, 100, {});
  return 0;
}

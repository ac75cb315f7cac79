// The document import entry on arbitrary bytes under names of every kind it tells apart: the
// sniffing, the bridge from decoded images to layers and the Targa alpha move; and the look at the
// first bytes that refuses standard input, which must never refuse what the import, telling the
// kind from the bytes alone, reads. Images whose headers
// declare more than a few million pixels stop at the sniffing, so a run stays within memory.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "ostrel/codecs/decode.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/svg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view names[] = {"x.png", "x.kra", "x.ora", "x.svg", "x.svgz", "x.bin",
                                               "x.tga", "x.pdn", "x.afphoto", ".ora"};
  const std::string_view name = names[data[0] % std::size(names)];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  (void)ostrel::io::svg::is_svg(bytes);
  (void)ostrel::io::is_svg_input(name, bytes);
  const auto dims = ostrel::codecs::probe_size(bytes);
  if (dims && std::uint64_t{dims->first} * dims->second > (1u << 22)) return 0;
  if (!dims && ostrel::codecs::format::detect(bytes)) return 0;
  const bool looks = ostrel::io::starts_like_import(bytes.first(std::min(bytes.size(), ostrel::io::IMPORT_HEAD_BYTES)));
  auto result = ostrel::io::import_with_svg_group_depth_and_interrupt(name, bytes, 100, {});
  if (result && name == "x.bin" && !looks) __builtin_trap();
  if (result) ostrel::io::flat::tga_alpha_channel_to_transparency(result->document);
  return 0;
}

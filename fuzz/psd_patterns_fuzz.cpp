// Pattern data as a PSD file's 'Patt' block and as a .pat file, through the mapping to document
// patterns: reading never crashes, costs what the bytes can stand for, and what was read writes a
// block that reads back the same patterns.

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/base/panic.hpp"
#include "ostrel/io/pattern_map.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)io::pattern_map::read_pat(bytes);
  const doc::PsdBlock block{psd::code("Patt"),
                            doc::share_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))};
  const std::vector<doc::Pattern> read = io::pattern_map::from_global_blocks(std::span(&block, 1));
  if (read.empty()) return 0;
  const std::vector<doc::PsdBlock> written =
      io::pattern_map::export_global_blocks({}, read, read.front().surface.format().sample);
  const std::vector<doc::Pattern> back = io::pattern_map::from_global_blocks(written);
  if (back.size() != read.size())
    throw base::Panic("written patterns read back as another number of patterns");
  for (std::size_t k = 0; k < read.size(); ++k)
    if (back[k].width != read[k].width || back[k].height != read[k].height)
      throw base::Panic("a written pattern reads back at another size");
  return 0;
}

// The Affinity preview reader on arbitrary files, and on arbitrary PNG bytes standing in a valid
// thumbnail record, so that the chunk walk sees what a damaged or hostile preview holds.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "ostrel/affinity/preview.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ostrel::affinity::preview::preview(std::span<const std::uint8_t>(data, size));
  std::vector<std::uint8_t> f{0x00, 0xFF, 0x4B, 0x41, 9, 0, 0, 0, 'n', 's', 'r', 'P', '#', 'I', 'n', 'f'};
  f.resize(64, 0);
  f.insert(f.end(), {'P', 'r', 'o', 't'});
  const std::uint64_t record = f.size();
  std::memcpy(f.data() + 24, &record, 8);
  f.insert(f.end(), {0xFF, 0xFF, 0xFF, 0xFF, 'T', 'h', 'm', 'b', 1, 0, 0, 0});
  const std::uint32_t length = static_cast<std::uint32_t>(size);
  const std::uint32_t header[] = {length + 13, 29, 0, length};
  for (std::uint32_t v : header)
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  f.push_back(1);
  f.insert(f.end(), data, data + size);
  (void)ostrel::affinity::preview::preview(f);
  return 0;
}

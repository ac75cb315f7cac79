// The Affinity document stream on arbitrary bytes, parsed alone and then read as a whole document:
// the bytes stand as "doc.dat" in a valid container, so the walk over pages, layers, paints,
// shapes, curves, pixels and text sees every graph the parser accepts.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <zlib.h>

#include "ostrel/affinity/model.hpp"
#include "ostrel/affinity/stream.hpp"

namespace {

void put(std::vector<std::uint8_t>& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> container(std::span<const std::uint8_t> doc) {
  std::vector<std::uint8_t> f{0x00, 0xFF, 0x4B, 0x41, 9, 0, 0, 0, 'n', 's', 'r', 'P', '#', 'I', 'n', 'f'};
  f.resize(64, 0);
  f.insert(f.end(), {'P', 'r', 'o', 't', '#', 'F', 'i', 'l'});
  f.insert(f.end(), doc.begin(), doc.end());
  const std::uint64_t table = f.size();
  std::memcpy(f.data() + 16, &table, 8);
  f.insert(f.end(), {'#', 'F', 'T', '3'});
  put(f, 0, 8);
  put(f, 1, 8);
  f.resize(f.size() + 24, 0);
  put(f, 1, 4);
  f.resize(f.size() + 11, 0);
  put(f, 1, 4);
  put(f, 0, 1);
  put(f, 68, 8);
  put(f, doc.size(), 8);
  put(f, doc.size(), 8);
  put(f, crc32(crc32(0, nullptr, 0), doc.data(), static_cast<uInt>(doc.size())), 4);
  put(f, 0, 1);
  put(f, 0, 4);
  put(f, 7, 2);
  f.insert(f.end(), {'d', 'o', 'c', '.', 'd', 'a', 't'});
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)ostrel::affinity::stream::parse(bytes);
  const std::vector<std::uint8_t> file = container(bytes);
  (void)ostrel::affinity::model::read(file, {1 << 24, 1 << 26, 1 << 26});
  return 0;
}

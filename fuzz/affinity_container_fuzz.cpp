// The Affinity container on arbitrary bytes: the header, the chain of allocation tables and every
// entry read back, decompressed and un-predicted.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ostrel/affinity/container.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ostrel::affinity::ReadLimits limits{1 << 24, 1 << 26, 1 << 26};
  auto archive = ostrel::affinity::container::Archive::open(std::span<const std::uint8_t>(data, size), limits);
  if (!archive) return 0;
  std::vector<std::string> names;
  for (const auto& [name, entry] : archive->entries()) names.push_back(name);
  for (const std::string& name : names) (void)archive->read(name);
  return 0;
}

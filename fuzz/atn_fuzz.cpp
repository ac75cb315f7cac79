// The action-file reader on arbitrary bytes: never crashes, and what it reads writes back into a
// file that reads and writes again to the same bytes (bytes, not values: a NaN parameter is never
// equal to itself).

#include <cstdint>
#include <span>

#include "ostrel/base/panic.hpp"
#include "ostrel/psd/atn.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = psd::atn::parse(std::span<const std::uint8_t>(data, size));
  if (!file) return 0;
  auto bytes = psd::atn::write(*file);
  if (!bytes) throw base::Panic("an action set read but not written");
  auto again = psd::atn::parse(*bytes);
  if (!again) throw base::Panic("a written action set does not read");
  if (!again->warnings.empty()) throw base::Panic("a written action set has trailing bytes");
  auto twice = psd::atn::write(*again);
  if (!twice || *twice != *bytes) throw base::Panic("an action set changed on its way through a file");
  return 0;
}

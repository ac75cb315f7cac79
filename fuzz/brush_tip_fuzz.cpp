// The preset store's tip-file reader on arbitrary bytes: never crashes, and a tip it reads writes
// back to a file that reads as the same tip.

#include <cstdint>
#include <span>

#include "ostrel/base/panic.hpp"
#include "ostrel/engine/preset_store.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace store = engine::preset_store;
  // A small side keeps every input quick.
  auto tile = store::decode_tip_max(std::span<const std::uint8_t>(data, size), 512);
  if (!tile) return 0;
  auto again = store::decode_tip_max(store::encode_tip(*tile), 512);
  if (!again || !(*again == *tile)) throw base::Panic("a tip does not read back as written");
  return 0;
}

// Whole-bundle loading on arbitrary bytes: a load either gives a document or an error, never a
// crash, and stays within the small budgets given here however large the sizes the bytes declare.

#include <cstdint>
#include <span>

#include "ostrel/format/entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ostrel::format::LoadOptions options;
  options.max_manifest_bytes = 1 << 20;
  options.max_blob_bytes = 1 << 20;
  options.max_total_bytes = 16 << 20;
  options.max_pixels = 1 << 20;
  options.max_side = 4096;
  (void)ostrel::format::load_from_bytes_with(std::span<const std::uint8_t>(data, size), options);
  return 0;
}

#pragma once
// The limits and the id policy of one load.

#include <cstdint>

namespace ostrel::format {

struct LoadOptions {
  // Largest "manifest.json" entry accepted.
  std::uint64_t max_manifest_bytes = 268'435'456;
  // Largest blob entry, and largest decoded blob.
  std::uint64_t max_blob_bytes = 1'073'741'824;
  // Budget of decoded tile and blob bytes in one load.
  std::uint64_t max_total_bytes = 17'179'869'184;
  // Largest canvas area, width × height.
  std::uint64_t max_pixels = 90'000'000'000;
  // Largest canvas width or height.
  std::uint32_t max_side = 300'000;
  // Keep the document and layer ids stored in the manifest.
  bool keep_ids = true;

  bool operator==(const LoadOptions&) const = default;
};

}  // namespace ostrel::format

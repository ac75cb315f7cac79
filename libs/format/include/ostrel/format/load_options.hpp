#pragma once
// The limits and the id policy of one load.

#include <cstdint>
#include <expected>

#include "ostrel/format/error.hpp"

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

// The canvas a load accepts: not empty, within max_side and max_pixels.
std::expected<void, FormatError> check_canvas(std::uint32_t width, std::uint32_t height, const LoadOptions& options);

// What a save is about to write, held to what a load of it accepts with every caller's options, so
// that no save writes a bundle its own load refuses: the manifest's bytes, the largest blob, the
// decoded bytes of every distinct tile and blob together, and the canvas.
struct BundleSizes {
  std::uint64_t manifest_bytes = 0;
  std::uint64_t largest_blob = 0;
  std::uint64_t expanded_bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::expected<void, FormatError> check_loadable(const BundleSizes& sizes, const LoadOptions& options = {});

}  // namespace ostrel::format

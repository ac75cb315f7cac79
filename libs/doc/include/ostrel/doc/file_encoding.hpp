#pragma once
// Encoder settings remembered from the flat image file a document was opened from; each is absent
// unless that file revealed it.

#include <cstdint>
#include <optional>

namespace ostrel::doc {

struct FileEncoding {
  std::optional<std::uint8_t> jpeg_quality;  // estimated from the JPEG source
  std::optional<bool> webp_lossless;
  std::optional<std::uint8_t> webp_quality;  // 75 when a lossy WebP source does not reveal one
  friend bool operator==(const FileEncoding&, const FileEncoding&) = default;
};

}  // namespace ostrel::doc

#pragma once
// Large immutable byte payloads (ICC profiles, EXIF blocks, raw Photoshop data, embedded files).
// Copies of documents and layers share them by reference count; nobody changes one in place: a
// writer replaces the whole buffer.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ostrel::doc {

// Null stands for an absent payload.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline SharedBytes share_bytes(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// Both absent, the same buffer, or buffers of equal bytes.
inline bool same_bytes(const SharedBytes& a, const SharedBytes& b) noexcept {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

}  // namespace ostrel::doc

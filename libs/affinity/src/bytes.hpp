#pragma once
// Little-endian reads at positions the caller has checked, and the one bounds test every reader of
// the container uses: overflow is "length overflow", past the end "truncated data".

#include <cstdint>
#include <cstring>
#include <expected>
#include <span>

#include "ostrel/affinity/error.hpp"

namespace ostrel::affinity::bytes {

using Span = std::span<const std::uint8_t>;

inline std::uint16_t le16(Span b, std::uint64_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
inline std::uint32_t le32(Span b, std::uint64_t at) {
  return b[at] | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 3]} << 24;
}
inline std::uint64_t le64(Span b, std::uint64_t at) { return le32(b, at) | std::uint64_t{le32(b, at + 4)} << 32; }
inline bool tag_at(Span b, std::uint64_t at, const char (&tag)[5]) { return std::memcmp(b.data() + at, tag, 4) == 0; }

// [at, at + n) lies in the file.
inline std::expected<void, Error> need(Span b, std::uint64_t at, std::uint64_t n) {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(at, n, &end)) return std::unexpected(Error::damaged("length overflow"));
  if (end > b.size()) return std::unexpected(Error::damaged("truncated data"));
  return {};
}

}  // namespace ostrel::affinity::bytes

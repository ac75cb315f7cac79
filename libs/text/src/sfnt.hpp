#pragma once
// Checked big-endian reads of raw font tables. Every read names its offset and answers nothing when
// the bytes it needs are not all inside the span, so a hostile count or offset can never reach past
// the data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ostrel::text::sfnt {

using Bytes = std::span<const std::uint8_t>;

inline bool fits(Bytes b, std::size_t offset, std::size_t len) {
  return offset <= b.size() && len <= b.size() - offset;
}

inline std::optional<std::uint16_t> u16(Bytes b, std::size_t at) {
  if (!fits(b, at, 2)) return std::nullopt;
  return std::uint16_t((b[at] << 8) | b[at + 1]);
}

inline std::optional<std::int16_t> i16(Bytes b, std::size_t at) {
  auto v = u16(b, at);
  if (!v) return std::nullopt;
  return std::int16_t(*v);
}

inline std::optional<std::uint32_t> u32(Bytes b, std::size_t at) {
  if (!fits(b, at, 4)) return std::nullopt;
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
         std::uint32_t(b[at + 3]);
}

// The span [offset, offset + len), or an empty span when it is not wholly inside.
inline Bytes sub(Bytes b, std::size_t offset, std::size_t len) {
  if (!fits(b, offset, len)) return {};
  return b.subspan(offset, len);
}

// Where the table directory of face `index` starts: 0 for a single font, the collection's offset
// for a member of a 'ttcf' collection; nothing when the header does not hold that face.
std::optional<std::size_t> face_offset(Bytes file, unsigned index);
// The face's table with `tag`, empty when it is missing or lies outside the file.
Bytes find_table(Bytes file, std::size_t directory, std::uint32_t tag);

}  // namespace ostrel::text::sfnt

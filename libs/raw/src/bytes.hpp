#pragma once
// Big-endian numbers of the structures that are big-endian whatever the file (DNG opcode lists,
// RAF headers and records); the caller has checked the bounds.

#include <cstdint>
#include <span>

namespace ostrel::raw {

inline std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

}  // namespace ostrel::raw

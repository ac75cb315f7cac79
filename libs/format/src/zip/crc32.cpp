/*
 * Hands the whole buffer to zlib's crc32_z, whose size_t length needs no splitting.
 */
#include "crc32.hpp"

#include <zlib.h>

namespace ostrel::format::detail {

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(::crc32_z(::crc32_z(0L, Z_NULL, 0), bytes.data(), bytes.size()));
}

}  // namespace ostrel::format::detail

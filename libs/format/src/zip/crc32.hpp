#pragma once
// CRC-32 with the ZIP polynomial, over buffers of any length.

#include <cstdint>
#include <span>

namespace ostrel::format::detail {

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace ostrel::format::detail

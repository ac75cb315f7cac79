#pragma once
// Base64 in the standard alphabet with "=" padding (RFC 4648), as tool results carry images.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::mcp {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: padding is required, and the unused bits of the last character must be zero. The error
// says what is wrong and where ("invalid byte 42, offset 7").
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace ostrel::mcp

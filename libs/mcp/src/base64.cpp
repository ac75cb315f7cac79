/*
 * Converts bytes to padded Base64 text and back, the decoder refusing text that the encoder could
 * not have produced. Both directions derive from one alphabet, from which the decoding table is
 * built at compile time.
 */
#include "base64.hpp"

#include <array>
#include <fmt/format.h>

namespace ostrel::mcp {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet stay at -1. That includes "=", so padding anywhere but at the end is
// refused as an invalid byte.
constexpr std::array<std::int8_t, 256> decode_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& x : t) x = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto DECODE = decode_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The writes below rely
  // on this exact size.
  out.resize((bytes.size() + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *o++ = ALPHABET[n >> 18];
    *o++ = ALPHABET[(n >> 12) & 63];
    *o++ = ALPHABET[(n >> 6) & 63];
    *o++ = ALPHABET[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    *o++ = ALPHABET[n >> 18];
    *o++ = ALPHABET[(n >> 12) & 63];
    *o++ = rest == 2 ? ALPHABET[(n >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("invalid length {}", text.size()));
  std::size_t pad = 0;
  // A non-empty length divisible by four is at least 4, so the second-last character exists.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t body = text.size() - pad;
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i < body; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int v = DECODE[c];
    if (v < 0) return std::unexpected(fmt::format("invalid byte {}, offset {}", c, i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
    }
  }
  if (pad == 1) {
    if ((acc & 3) != 0) return std::unexpected(fmt::format("invalid last symbol, offset {}", body - 1));
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  } else if (pad == 2) {
    // Two symbols carry 12 bits for one byte, so the low four must be zero. "QQ==" gives 16 * 64 +
    // 16 = 1040, and 1040 >> 4 is 65; "QR==" gives 1041 and is refused.
    if ((acc & 15) != 0) return std::unexpected(fmt::format("invalid last symbol, offset {}", body - 1));
    out.push_back(static_cast<std::uint8_t>(acc >> 4));
  }
  return out;
}

}  // namespace ostrel::mcp

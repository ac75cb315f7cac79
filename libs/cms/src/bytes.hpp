#pragma once
// Big-endian numbers of ICC data, read from spans whose length the caller has checked, and the
// quoted text that messages show for a signature.

#include <cmath>
#include <cstdint>
#include <span>
#include <string>

namespace ostrel::cms::detail {

using Bytes = std::span<const std::uint8_t>;

// A signature's four ASCII bytes as the big-endian number files hold.
constexpr std::uint32_t sig(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

inline std::uint16_t be16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

inline std::uint32_t be32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

inline double s15f16(Bytes b, std::size_t at) {
  return static_cast<double>(static_cast<std::int32_t>(be32(b, at))) / 65536.0;
}

// The value rounded to s15Fixed16 precision, halves away from zero.
inline double round_s15f16(double v) { return std::round(v * 65536.0) / 65536.0; }

// The text between quotes as a debug form shows it: quotes, backslashes and control characters
// escaped.
std::string debug_quoted(const std::string& text);

}  // namespace ostrel::cms::detail

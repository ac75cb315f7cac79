#pragma once
// Fixed-order integer reads and writes over byte buffers, and overflow-checked size products: what
// every hand-written reader and writer of the special formats needs before it touches a size that
// came from a file.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::codecs::bytes {

inline std::uint16_t be16(const std::uint8_t* p) noexcept { return std::uint16_t(p[0] << 8 | p[1]); }
inline std::uint16_t le16(const std::uint8_t* p) noexcept { return std::uint16_t(p[1] << 8 | p[0]); }
inline std::uint32_t be32(const std::uint8_t* p) noexcept {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline std::uint32_t le32(const std::uint8_t* p) noexcept {
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
inline std::uint64_t be64(const std::uint8_t* p) noexcept { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }
inline std::uint64_t le64(const std::uint8_t* p) noexcept { return std::uint64_t(le32(p + 4)) << 32 | le32(p); }
inline std::uint16_t rd16(const std::uint8_t* p, bool little) noexcept { return little ? le16(p) : be16(p); }
inline std::uint32_t rd32(const std::uint8_t* p, bool little) noexcept { return little ? le32(p) : be32(p); }

inline void put_be16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
inline void put_be32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}
inline void put_le16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
inline void append_be16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}
inline void append_le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}

// a × b, or none when it does not fit in 64 bits.
inline std::optional<std::uint64_t> mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Native 16-bit and 32-bit samples into a byte vector, as Image keeps them.
inline void store_u16(std::uint8_t* p, std::uint16_t v) noexcept { std::memcpy(p, &v, 2); }
inline void store_f32(std::uint8_t* p, float v) noexcept { std::memcpy(p, &v, 4); }
inline std::uint16_t load_u16(const std::uint8_t* p) noexcept {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline float load_f32(const std::uint8_t* p) noexcept {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace ostrel::codecs::bytes

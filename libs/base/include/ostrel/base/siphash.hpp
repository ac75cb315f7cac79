/*
 * Bytes are packed into 64-bit words, each mixed into four state words as it fills, so the result
 * depends on the byte sequence and not on how it was split between writes. The typed writes all
 * end in the raw byte write, and finishing mixes in what remains.
 */
#pragma once
// SipHash-1-3 with both keys zero: the 64-bit fingerprint of cache keys and of profile contents.
// Integers are fed little-endian.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ostrel::base {

class SipHasher13 {
 public:
  void write(const void* data, std::size_t n) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(data);
    length_ += n;
    while (n > 0) {
      const std::size_t take = std::min<std::size_t>(8 - fill_, n);
      // ORing works only because the bytes of tail_ from fill_ up are still zero, hence the reset
      // after each full word.
      for (std::size_t i = 0; i < take; ++i) tail_ |= std::uint64_t{p[i]} << (8 * (fill_ + i));
      fill_ += take;
      p += take;
      n -= take;
      if (fill_ == 8) {
        compress(tail_);
        tail_ = 0;
        fill_ = 0;
      }
    }
  }
  void write_u8(std::uint8_t v) noexcept { write(&v, 1); }
  void write_u32(std::uint32_t v) noexcept { write_le(v); }
  void write_i32(std::int32_t v) noexcept { write_le(static_cast<std::uint32_t>(v)); }
  void write_u64(std::uint64_t v) noexcept { write_le(v); }
  // Hashes the bit pattern, so 0.0f and -0.0f give different input though they compare equal.
  void write_f32(float v) noexcept { write_le(std::bit_cast<std::uint32_t>(v)); }
  // No length or terminator is added: "ab" then "c" feeds the same bytes as "a" then "bc".
  void write_str(std::string_view s) noexcept { write(s.data(), s.size()); }

  std::uint64_t finish() const noexcept {
    SipHasher13 h = *this;
    // At most 7 bytes are pending, so the top byte is free for the length modulo 256: bytes 01 02
    // 03 give 0x0300000000030201.
    const std::uint64_t b = (static_cast<std::uint64_t>(h.length_ & 0xff) << 56) | h.tail_;
    h.compress(b);
    h.v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) h.round();
    return h.v0_ ^ h.v1_ ^ h.v2_ ^ h.v3_;
  }

 private:
  template <class T>
  void write_le(T v) noexcept {
    std::uint8_t b[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    write(b, sizeof(T));
  }
  void round() noexcept {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }
  void compress(std::uint64_t m) noexcept {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  std::uint64_t v0_ = 0x736f6d6570736575ull;
  std::uint64_t v1_ = 0x646f72616e646f6dull;
  std::uint64_t v2_ = 0x6c7967656e657261ull;
  std::uint64_t v3_ = 0x7465646279746573ull;
  std::uint64_t tail_ = 0;
  // Bytes held in tail_, 0 to 7 between calls.
  std::size_t fill_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace ostrel::base

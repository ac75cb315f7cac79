#pragma once
// Reading the binary format: bytes, LEB128 integers, names. A malformed input throws a Malformed
// failure that `Module::compile` turns into its error value; nothing escapes the library.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ostrel/wasm/types.hpp"

namespace ostrel::wasm {

struct Failure {
  Error error;
};

[[noreturn]] inline void malformed(std::string_view message) { throw Failure{{Error::Kind::Malformed, std::string(message)}}; }
[[noreturn]] inline void invalid(std::string_view message) { throw Failure{{Error::Kind::Invalid, std::string(message)}}; }

class Reader {
 public:
  Reader(const std::uint8_t* begin, const std::uint8_t* end, const std::uint8_t* origin)
      : p_(begin), end_(end), origin_(origin) {}

  bool at_end() const noexcept { return p_ >= end_; }
  std::size_t left() const noexcept { return static_cast<std::size_t>(end_ - p_); }
  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - origin_); }
  const std::uint8_t* pos() const noexcept { return p_; }
  const std::uint8_t* end() const noexcept { return end_; }

  std::uint8_t byte() {
    if (p_ >= end_) malformed(eof_message_);
    return *p_++;
  }
  std::uint8_t peek() const {
    if (p_ >= end_) malformed(eof_message_);
    return *p_;
  }
  void skip(std::size_t n) {
    if (n > left()) malformed(eof_message_);
    p_ += n;
  }
  // A sub-reader over the next n bytes, which this reader steps over.
  Reader sub(std::size_t n, std::string_view eof) {
    if (n > left()) malformed(eof_message_);
    Reader r(p_, p_ + n, origin_);
    r.eof_message_ = eof;
    p_ += n;
    return r;
  }
  void set_eof_message(std::string_view text) { eof_message_ = text; }

  std::uint32_t u32() { return static_cast<std::uint32_t>(unsigned_leb(32)); }
  std::uint64_t u64() { return unsigned_leb(64); }
  std::int32_t s32() { return static_cast<std::int32_t>(signed_leb(32)); }
  std::int64_t s33() { return signed_leb(33); }
  std::int64_t s64() { return signed_leb(64); }

  std::uint32_t fixed32() {
    if (left() < 4) malformed(eof_message_);
    std::uint32_t v;
    std::memcpy(&v, p_, 4);
    p_ += 4;
    return v;
  }
  std::uint64_t fixed64() {
    if (left() < 8) malformed(eof_message_);
    std::uint64_t v;
    std::memcpy(&v, p_, 8);
    p_ += 8;
    return v;
  }

  // A vector's length, which must leave room for at least one byte per element.
  std::uint32_t count() {
    const std::uint32_t n = u32();
    if (n > left()) malformed(eof_message_ == "unexpected end" ? "length out of bounds" : std::string(eof_message_));
    return n;
  }

  std::string name();

 private:
  std::uint64_t unsigned_leb(unsigned bits);
  std::int64_t signed_leb(unsigned bits);

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  const std::uint8_t* origin_;
  std::string_view eof_message_ = "unexpected end";
};

}  // namespace ostrel::wasm

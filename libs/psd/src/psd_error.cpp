/*
 * Builds the library's error values through one factory per kind and turns them into readable text
 * on demand. A factory fills just the fields its kind needs, and message() picks the same fields
 * again by kind, so the two must change together.
 */
#include "ostrel/psd/psd_error.hpp"

#include <fmt/format.h>

namespace ostrel::psd {

// a_ and b_ are general number slots: here they hold the offset and the missing byte count, while
// unsupported_version keeps its version in a_.
PsdError PsdError::unexpected_end(std::uint64_t offset, std::uint64_t needed) noexcept {
  PsdError e;
  e.kind_ = Kind::UnexpectedEnd;
  e.a_ = offset;
  e.b_ = needed;
  return e;
}

PsdError PsdError::bad_signature(std::array<std::uint8_t, 4> found, const char* expected) noexcept {
  PsdError e;
  e.kind_ = Kind::BadSignature;
  e.found_ = found;
  e.fixed_ = expected;
  return e;
}

PsdError PsdError::unsupported_version(std::uint16_t version) noexcept {
  PsdError e;
  e.kind_ = Kind::UnsupportedVersion;
  e.a_ = version;
  return e;
}

// Being noexcept, this can be used right after an allocation has failed, unlike the factories that
// take a std::string.
PsdError PsdError::limit(const char* text) noexcept {
  PsdError e;
  e.kind_ = Kind::Limit;
  e.fixed_ = text;
  return e;
}

PsdError PsdError::invalid(std::string text) {
  PsdError e;
  e.kind_ = Kind::Invalid;
  e.text_ = std::move(text);
  return e;
}

PsdError PsdError::decompress(std::string text) {
  PsdError e;
  e.kind_ = Kind::Decompress;
  e.text_ = std::move(text);
  return e;
}

PsdError PsdError::unsupported(std::string text) {
  PsdError e;
  e.kind_ = Kind::Unsupported;
  e.text_ = std::move(text);
  return e;
}

std::string PsdError::message() const {
  switch (kind_) {
    case Kind::UnexpectedEnd:
      return fmt::format("unexpected end of data at offset {} (needed {} more bytes)", a_, b_);
    case Kind::BadSignature:
      return fmt::format("invalid signature [{}, {}, {}, {}], expected {}", found_[0], found_[1], found_[2],
                         found_[3], text());
    case Kind::UnsupportedVersion:
      return fmt::format("unsupported file version {}", a_);
    case Kind::Limit:
      return fmt::format("limit exceeded: {}", text());
    case Kind::Invalid:
      return fmt::format("invalid data: {}", text_);
    case Kind::Decompress:
      return fmt::format("decompression failed: {}", text_);
    case Kind::Unsupported:
      return fmt::format("unsupported: {}", text_);
  }
  // Reached only if kind_ holds a value that no case names.
  return text_;
}

}  // namespace ostrel::psd

#pragma once
// The error of every codec operation. message() is the sentence users see: a known format's errors
// begin with its debug name ("Jpeg: malformed data: …"), budget errors with "limit exceeded: ".

#include <cstdint>
#include <string>
#include <utility>

#include "ostrel/codecs/format.hpp"

namespace ostrel::codecs {

class CodecError {
 public:
  // Memory: a coder that needed more memory than the coding was weighed at; its detail says so in a
  // phrase that a save's refusal names it by.
  enum class Kind : std::uint8_t { Unrecognized, Unsupported, Malformed, Limit, Encode, Invalid, Memory };

  static CodecError unrecognized() { return CodecError(Kind::Unrecognized, Format::Png, {}); }
  static CodecError unsupported(Format format, std::string message) {
    return CodecError(Kind::Unsupported, format, std::move(message));
  }
  // From a decoder's own text (or, for another CodecError, its full text).
  static CodecError malformed(Format format, std::string message) {
    return CodecError(Kind::Malformed, format, std::move(message));
  }
  static CodecError malformed(Format format, const CodecError& nested) { return malformed(format, nested.message()); }
  static CodecError limit(std::string message) { return CodecError(Kind::Limit, Format::Png, std::move(message)); }
  static CodecError encode(Format format, std::string message) {
    return CodecError(Kind::Encode, format, std::move(message));
  }
  static CodecError encode(Format format, const CodecError& nested) { return encode(format, nested.message()); }
  static CodecError invalid(std::string message) { return CodecError(Kind::Invalid, Format::Png, std::move(message)); }
  static CodecError memory(Format format, std::string message) {
    return CodecError(Kind::Memory, format, std::move(message));
  }

  Kind kind() const noexcept { return kind_; }
  // Meaningful for Unsupported, Malformed, Encode and Memory only.
  Format format() const noexcept { return format_; }
  // The variant's own message, without the prefixes of message().
  const std::string& detail() const noexcept { return detail_; }
  std::string message() const;

  bool operator==(const CodecError&) const = default;

 private:
  CodecError(Kind kind, Format format, std::string detail)
      : kind_(kind), format_(format), detail_(std::move(detail)) {}
  Kind kind_;
  Format format_;
  std::string detail_;
};

}  // namespace ostrel::codecs

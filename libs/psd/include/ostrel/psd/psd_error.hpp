#pragma once
// The error of the Photoshop file structures. Every reader and writer of PSD/PSB data reports one of
// a few kinds; `message()` is the sentence the user sees (the document layer puts "PSD: " before it).
// Only the three text kinds own heap memory: a shortfall or a limit is reported without allocating.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::psd {

class PsdError {
 public:
  enum class Kind : std::uint8_t {
    UnexpectedEnd,
    BadSignature,
    UnsupportedVersion,
    Limit,
    Invalid,
    Decompress,
    Unsupported,
  };

  static PsdError unexpected_end(std::uint64_t offset, std::uint64_t needed) noexcept;
  // `expected` names the wanted signature; it must outlive the error (a literal).
  static PsdError bad_signature(std::array<std::uint8_t, 4> found, const char* expected) noexcept;
  static PsdError unsupported_version(std::uint16_t version) noexcept;
  // `text` is a literal: limits are never worded at run time.
  static PsdError limit(const char* text) noexcept;
  static PsdError invalid(std::string text);
  static PsdError decompress(std::string text);
  static PsdError unsupported(std::string text);

  Kind kind() const noexcept { return kind_; }
  std::uint64_t offset() const noexcept { return a_; }
  std::uint64_t needed() const noexcept { return b_; }
  std::array<std::uint8_t, 4> found() const noexcept { return found_; }
  std::uint16_t version() const noexcept { return static_cast<std::uint16_t>(a_); }
  // The fixed text of a limit or of the expected signature, else the owned text.
  std::string_view text() const noexcept { return fixed_ ? std::string_view(fixed_) : std::string_view(text_); }

  std::string message() const;

  friend bool operator==(const PsdError& a, const PsdError& b) noexcept {
    return a.kind_ == b.kind_ && a.a_ == b.a_ && a.b_ == b.b_ && a.found_ == b.found_ && a.text() == b.text();
  }

 private:
  PsdError() = default;

  Kind kind_ = Kind::Invalid;
  std::uint64_t a_ = 0;
  std::uint64_t b_ = 0;
  std::array<std::uint8_t, 4> found_{};
  const char* fixed_ = nullptr;
  std::string text_;
};

}  // namespace ostrel::psd

#pragma once
// The error of every operation of the native bundle. message() is the sentence users see; callers in
// other areas wrap it, with that text, in their own error types.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/format/io_error.hpp"

namespace ostrel::format {

class FormatError {
 public:
  // The variants, in their tag order.
  struct Corrupt {
    std::string text;
    bool operator==(const Corrupt&) const = default;
  };
  struct Unsupported {
    std::string text;
    bool operator==(const Unsupported&) const = default;
  };
  struct TooNew {
    std::uint32_t found = 0;
    std::uint32_t supported = 0;
    bool operator==(const TooNew&) const = default;
  };
  struct Limit {
    std::string text;
    bool operator==(const Limit&) const = default;
  };
  struct NonFinite {
    std::string path;  // dotted key path of the value
    bool operator==(const NonFinite&) const = default;
  };
  struct Io {
    IoError error;
    bool operator==(const Io&) const = default;
  };
  struct Json {
    base::json::Error error;
    bool operator==(const Json&) const = default;
  };
  // A folder opened as a bundle that holds no manifest: most often a folder of pictures.
  struct NotADocument {
    std::string folder;  // as the caller named it
    bool operator==(const NotADocument&) const = default;
  };
  using Variant = std::variant<Corrupt, Unsupported, TooNew, Limit, NonFinite, Io, Json, NotADocument>;

  enum class Kind : std::uint8_t { Corrupt, Unsupported, TooNew, Limit, NonFinite, Io, Json, NotADocument };

  // From a variant or one of its alternatives: return FormatError::Corrupt{"…"} reads as it means.
  template <class V>
  requires std::is_constructible_v<Variant, V&&> FormatError(V&& v)
      : v_(std::forward<V>(v)) {}  // NOLINT: implicit by design

  static FormatError corrupt(std::string text) { return Corrupt{std::move(text)}; }
  static FormatError unsupported(std::string text) { return Unsupported{std::move(text)}; }
  static FormatError too_new(std::uint32_t found, std::uint32_t supported) {
    return TooNew{found, supported};
  }
  static FormatError limit(std::string text) { return Limit{std::move(text)}; }
  static FormatError non_finite(std::string path) { return NonFinite{std::move(path)}; }
  static FormatError io(IoError error) { return Io{std::move(error)}; }
  static FormatError json(base::json::Error error) { return Json{std::move(error)}; }
  static FormatError not_a_document(std::string folder) { return NotADocument{std::move(folder)}; }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  const Variant& variant() const noexcept { return v_; }
  template <class V>
  const V* get_if() const noexcept {
    return std::get_if<V>(&v_);
  }

  // "corrupt .ostrel document: …", "limit exceeded: …", "I/O: …" and the rest: the document's
  // user-facing name, never the container's internal one.
  std::string message() const;

  bool operator==(const FormatError&) const = default;

 private:
  Variant v_;
};

}  // namespace ostrel::format

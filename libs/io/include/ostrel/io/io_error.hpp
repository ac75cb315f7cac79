#pragma once
// The error and the result of the layered import and export.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/codecs/error.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::io {

class IoError {
 public:
  struct Codec {
    codecs::CodecError error;
  };
  struct Unsupported {
    std::string message;
  };
  using Variant = std::variant<Codec, Unsupported>;

  IoError(Codec c) : v_(std::move(c)) {}              // NOLINT: each kind is an error
  IoError(Unsupported u) : v_(std::move(u)) {}        // NOLINT
  IoError(codecs::CodecError e) : v_(Codec{std::move(e)}) {}  // NOLINT

  const Variant& variant() const noexcept { return v_; }
  // "codec: …" or "unsupported: …".
  std::string message() const;

 private:
  Variant v_;
};

struct ImportResult {
  doc::Document document;
  std::vector<std::string> warnings;  // in the order they arose
};

}  // namespace ostrel::io

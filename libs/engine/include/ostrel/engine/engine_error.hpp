#pragma once
// The error of every command. Its text is what clients see, word for word.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "ostrel/doc/ids.hpp"

namespace ostrel::engine {

class EngineError {
 public:
  // "unknown command `{id}`", then "; did you mean `a` or `b`?" with the nearest ids of the table
  struct UnknownCommand {
    std::string id;
    friend bool operator==(const UnknownCommand&, const UnknownCommand&) = default;
  };
  // "command `{id}` is not available right now: {reason}"
  struct Unavailable {
    std::string id;
    std::string reason;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  // "invalid parameters for `{id}`: {message}"
  struct InvalidParams {
    std::string id;
    std::string message;
    friend bool operator==(const InvalidParams&, const InvalidParams&) = default;
  };
  // "no active document"
  struct NoDocument {
    friend bool operator==(const NoDocument&, const NoDocument&) = default;
  };
  // "no such layer LayerId(7)"
  struct NoSuchLayer {
    doc::LayerId layer;
    friend bool operator==(const NoSuchLayer&, const NoSuchLayer&) = default;
  };
  // "no such layer 7; {listing}": a missing layer explained with the document's layers.
  struct LayerUnusable {
    std::uint64_t layer = 0;
    std::string listing;
    friend bool operator==(const LayerUnusable&, const LayerUnusable&) = default;
  };
  // The message alone.
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  // "cancelled"
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };

  using Variant =
      std::variant<UnknownCommand, Unavailable, InvalidParams, NoDocument, NoSuchLayer, LayerUnusable, Failed, Cancelled>;

  EngineError(UnknownCommand e) : v_(std::move(e)) {}  // NOLINT: each kind is an error
  EngineError(Unavailable e) : v_(std::move(e)) {}     // NOLINT
  EngineError(InvalidParams e) : v_(std::move(e)) {}   // NOLINT
  EngineError(NoDocument e) : v_(e) {}                 // NOLINT
  EngineError(NoSuchLayer e) : v_(e) {}                // NOLINT
  EngineError(LayerUnusable e) : v_(std::move(e)) {}   // NOLINT
  EngineError(Failed e) : v_(std::move(e)) {}          // NOLINT
  EngineError(Cancelled e) : v_(e) {}                  // NOLINT

  static EngineError unknown_command(std::string id) { return UnknownCommand{std::move(id)}; }
  static EngineError unavailable(std::string id, std::string reason) {
    return Unavailable{std::move(id), std::move(reason)};
  }
  static EngineError invalid_params(std::string id, std::string message) {
    return InvalidParams{std::move(id), std::move(message)};
  }
  static EngineError no_document() { return NoDocument{}; }
  static EngineError no_such_layer(doc::LayerId id) { return NoSuchLayer{id}; }
  static EngineError layer_unusable(std::uint64_t id, std::string listing) {
    return LayerUnusable{id, std::move(listing)};
  }
  static EngineError failed(std::string message) { return Failed{std::move(message)}; }
  static EngineError cancelled() { return Cancelled{}; }

  const Variant& variant() const noexcept { return v_; }
  template <class K>
  bool is() const noexcept {
    return std::holds_alternative<K>(v_);
  }
  template <class K>
  const K* get_if() const noexcept {
    return std::get_if<K>(&v_);
  }

  // The text clients see.
  std::string message() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;

 private:
  Variant v_;
};

template <class T>
using EngineResult = std::expected<T, EngineError>;

// The error as the failure of an expected, for `return fail(...)`.
inline std::unexpected<EngineError> fail(EngineError e) { return std::unexpected<EngineError>(std::move(e)); }

}  // namespace ostrel::engine

#pragma once
// The error of every automation operation. Its display text is what JSON-lines clients read as
// "error", what MCP tool results carry and what the command line prints after "error: ".

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace ostrel::automation {

class AutomationError {
 public:
  // In this order; the order is the kind number.
  enum class Kind : std::uint8_t {
    Message,        // the text alone: refused requests, bad parameters, budgets
    Io,             // "I/O: {}"
    Engine,         // the engine error's own text
    DocumentLayer,  // the document readers' and writers' text
    NativeFormat,   // the native bundle's text
    Bridge,         // "bridge: {}"
    App,            // "app: {}": what the running editor reported
    Codec,          // the text alone: encoding a preview
  };

  static AutomationError message(std::string text) { return {Kind::Message, std::move(text)}; }
  static AutomationError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static AutomationError engine(std::string text) { return {Kind::Engine, std::move(text)}; }
  static AutomationError document_layer(std::string text) { return {Kind::DocumentLayer, std::move(text)}; }
  static AutomationError native_format(std::string text) { return {Kind::NativeFormat, std::move(text)}; }
  static AutomationError bridge(std::string text) { return {Kind::Bridge, std::move(text)}; }
  static AutomationError app(std::string text) { return {Kind::App, std::move(text)}; }
  static AutomationError codec(std::string text) { return {Kind::Codec, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  // The payload without the kind's prefix.
  const std::string& text() const noexcept { return text_; }
  // The display text.
  std::string message() const;

  bool operator==(const AutomationError&) const = default;

 private:
  AutomationError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <class T>
using AutomationResult = std::expected<T, AutomationError>;

// The answer to a request that met a refused allocation no road below turned into its own refusal:
// the servers' and the command line's alike.
inline constexpr const char* NO_MEMORY_FOR_REQUEST = "not enough memory for this request; nothing was changed";

inline std::unexpected<AutomationError> fail(AutomationError e) {
  return std::unexpected<AutomationError>(std::move(e));
}

}  // namespace ostrel::automation

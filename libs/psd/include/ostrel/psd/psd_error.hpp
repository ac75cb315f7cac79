#pragma once
// The error of the Photoshop file structures: one plain sentence that callers place inside their own
// messages.

#include <string>
#include <utility>

namespace ostrel::psd {

class PsdError {
 public:
  explicit PsdError(std::string text) : text_(std::move(text)) {}
  const std::string& message() const noexcept { return text_; }
  friend bool operator==(const PsdError&, const PsdError&) = default;

 private:
  std::string text_;
};

}  // namespace ostrel::psd

#pragma once
// The error of every colour-management operation: a plain value whose message callers copy into
// their own messages.

#include <string>
#include <utility>

namespace ostrel::cms {

class CmsError {
 public:
  explicit CmsError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  bool operator==(const CmsError&) const = default;

  // What every operation answers while this build carries no colour-management engine.
  static CmsError not_available();

 private:
  std::string message_;
};

}  // namespace ostrel::cms

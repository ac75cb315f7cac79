#pragma once
// The error of every colour-management operation: a plain value whose message callers copy into
// their own messages.

#include <cstdint>
#include <string>
#include <utility>

namespace ostrel::cms {

class CmsError {
 public:
  enum class Kind : std::uint8_t { Truncated, NotIcc, Invalid, Unsupported };

  static CmsError truncated() { return CmsError(Kind::Truncated, {}); }
  static CmsError not_icc() { return CmsError(Kind::NotIcc, {}); }
  static CmsError invalid(std::string detail) { return CmsError(Kind::Invalid, std::move(detail)); }
  static CmsError unsupported(std::string detail) { return CmsError(Kind::Unsupported, std::move(detail)); }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  // "ICC profile is truncated", "invalid ICC profile: {detail}", …
  std::string message() const;

  friend bool operator==(const CmsError&, const CmsError&) = default;

 private:
  CmsError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace ostrel::cms

/*
 * Builds the message text from kind_; only the invalid and unsupported kinds add detail_, and
 * unsupported leaves the switch for the final return.
 */
#include "ostrel/cms/cms_error.hpp"

#include <fmt/format.h>

namespace ostrel::cms {

std::string CmsError::message() const {
  switch (kind_) {
    case Kind::Truncated:
      return "ICC profile is truncated";
    case Kind::NotIcc:
      return "not an ICC profile (missing 'acsp' signature)";
    case Kind::Invalid:
      return fmt::format("invalid ICC profile: {}", detail_);
    case Kind::Unsupported:
      break;
  }
  return fmt::format("unsupported ICC feature: {}", detail_);
}

}  // namespace ostrel::cms

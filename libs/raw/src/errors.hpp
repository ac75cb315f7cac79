#pragma once
// The two failures every decoder returns with its own text.

#include <expected>
#include <string>

#include "ostrel/raw/identify.hpp"

namespace ostrel::raw {

inline std::unexpected<RawError> malformed(std::string text) { return std::unexpected(RawError::malformed(std::move(text))); }
inline std::unexpected<RawError> unsupported(std::string text) {
  return std::unexpected(RawError::unsupported(std::move(text)));
}

}  // namespace ostrel::raw

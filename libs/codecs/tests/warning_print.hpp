#pragma once
// Decode warnings as their text in GoogleTest's failure messages, not as bytes.

#include <ostream>

#include "ostrel/codecs/image.hpp"

namespace ostrel::codecs {

inline void PrintTo(const DecodeWarning& warning, std::ostream* os) {
  *os << '"' << warning.message() << '"';
}

}  // namespace ostrel::codecs

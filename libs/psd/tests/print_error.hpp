#pragma once
// Failed comparisons of errors show their sentences.

#include <ostream>

#include "ostrel/psd/psd_error.hpp"

namespace ostrel::psd {
inline void PrintTo(const PsdError& e, std::ostream* os) { *os << e.message(); }
}  // namespace ostrel::psd

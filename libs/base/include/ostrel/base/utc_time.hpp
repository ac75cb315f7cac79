#pragma once
// The wall-clock time as the log rows, note dates and batch names write it.

#include <string>

namespace ostrel::base {

// The current UTC time, YYYY-MM-DDThh:mm:ssZ; a clock before 1970 reads as 1970-01-01T00:00:00Z.
std::string now_iso();

}  // namespace ostrel::base

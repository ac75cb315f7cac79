#pragma once
// Checking the process arguments, which the operating system hands over as bytes.

#include <string>
#include <string_view>

namespace ostrel::cli {

bool is_valid_utf8(std::string_view bytes);

// The text with every invalid sequence (the longest prefix of a well-formed sequence, or else one
// byte) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace ostrel::cli

#pragma once

#include <string_view>

namespace ostrel::cli {

// The usage text, printed unchanged by help, by every --help and after every argument error. It ends in
// a line feed.
extern const std::string_view USAGE;

}  // namespace ostrel::cli

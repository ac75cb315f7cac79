#pragma once

#include <string>
#include <string_view>

namespace ostrel::cli {

// The usage text, printed unchanged by help and after every argument error (a subcommand's --help
// prints its part). It ends in a line feed.
extern const std::string_view USAGE;

// `ostrel-cli convert --help`: the text's head, the part of the subcommand `name` and a line that
// says where the rest is; the whole text for a name it does not hold.
std::string subcommand_usage(std::string_view name);

}  // namespace ostrel::cli

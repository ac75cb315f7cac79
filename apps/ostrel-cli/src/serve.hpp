#pragma once
// Pieces of the serve subcommand that tests reach.

#include <optional>
#include <string_view>

namespace ostrel::cli {

// The --port value: an unsigned 16-bit decimal number with an optional leading "+".
std::optional<unsigned short> parse_port(std::string_view text);

}  // namespace ostrel::cli

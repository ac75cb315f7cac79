#pragma once
// Pieces of the serve subcommand that tests reach.

#include <chrono>
#include <optional>
#include <string_view>

namespace ostrel::cli {

// How long the accept loop rests after a failed accept (descriptors exhausted, memory short), so
// that a persistent failure does not spin a core: from 10 ms, doubling, at most one second.
std::chrono::milliseconds next_accept_delay(std::chrono::milliseconds previous);

// The --port value: an unsigned 16-bit decimal number with an optional leading "+".
std::optional<unsigned short> parse_port(std::string_view text);

}  // namespace ostrel::cli

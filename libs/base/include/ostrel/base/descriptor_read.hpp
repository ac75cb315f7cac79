#pragma once
// Reading a whole file from a descriptor that was opened once: what was judged when it was opened is
// what is read, however the names around it change afterwards.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace ostrel::base {

// The bytes of the regular file open as `fd` (opened with O_NONBLOCK, so a FIFO could not stall the
// open; the flag is cleared here), or why not: not a regular file, larger than `max_bytes`, out of
// memory, a read error, or a file that changed size while it was read.
std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(int fd, std::uint64_t max_bytes);

}  // namespace ostrel::base

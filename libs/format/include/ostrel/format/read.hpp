#pragma once
// Whole-file reads with a memory check: a file too large for memory is a reported error, never an
// abort.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "ostrel/format/io_error.hpp"

namespace ostrel::format::read {

// The piece size every caller passes.
inline constexpr std::size_t PIECE_BYTES = 67'108'864;

// The whole file, read to its real end even when it grows while it is read; `piece` caps one read
// call (0 counts as 1).
std::expected<std::vector<std::uint8_t>, IoError> read_file_with(const std::filesystem::path& path,
                                                                 std::size_t piece);

// An empty vector with exactly `n` bytes reserved, or the out-of-memory error "not enough memory to
// read the whole file (…)".
std::expected<std::vector<std::uint8_t>, IoError> buffer_for(std::uint64_t n);

// The size in that message: "999 bytes", "1.50 GB", "2000.00 TB".
std::string size_text(std::uint64_t n);

}  // namespace ostrel::format::read

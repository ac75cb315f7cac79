#pragma once
// Photoshop pattern records and pattern files (.pat, "8BPT") byte for byte: the name, the id, an
// indexed pattern's colour table and the planes in a virtual memory array list. Reading is bounded
// by two byte budgets charged before any plane is decoded, so a hostile file cannot make the reader
// allocate without limit.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/psd/psd_error.hpp"

namespace ostrel::psd::patterns {

inline constexpr std::uint64_t MAX_DECODED_BYTES = 8589934592ull;
inline constexpr std::uint64_t MAX_PADDED_PATTERN_BYTES = 536870912ull;
inline constexpr std::uint32_t MAX_SIDE = 30000;
inline constexpr std::uint32_t MAX_PATTERNS_IN_FILE = 100000;

struct PsdPattern {
  std::string name;
  std::string id;
  std::vector<std::vector<std::uint8_t>> channels;  // colour planes, each of the whole pattern
  std::optional<std::vector<std::uint8_t>> palette;  // 768 bytes, indexed patterns
  std::optional<std::vector<std::uint8_t>> alpha;
  std::uint32_t mode = 3;  // 0 Bitmap, 1 Grayscale, 2 Indexed, 3 RGB, 4 CMYK, 7 Multichannel, 8 Duotone, 9 Lab
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t depth = 8;  // 1, 8, 16 or 32
  friend bool operator==(const PsdPattern&, const PsdPattern&) = default;
};

// What one reading call may still decode.
struct PatternBudget {
  std::uint64_t decoded = MAX_DECODED_BYTES;
  std::uint64_t padded = MAX_PADDED_PATTERN_BYTES;
};

std::expected<std::vector<PsdPattern>, PsdError> parse_pat_file(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, PsdError> write_pat_file(std::span<const PsdPattern> patterns);

// Bytes of one plane of a pattern: rows of ceil(width / 8) bytes at depth 1, width × bytes per
// sample otherwise.
std::optional<std::uint64_t> plane_bytes(std::uint32_t width, std::uint32_t height, std::uint16_t depth);

}  // namespace ostrel::psd::patterns

#pragma once
// Photoshop pattern records byte for byte: the name, the id, an indexed pattern's colour table and
// the planes in a virtual memory array list; the pattern lists of PSD tagged blocks and brush files,
// and pattern files (.pat, "8BPT"). Reading is bounded by two byte budgets charged before any plane
// is decoded, so a hostile file cannot make the reader allocate without limit.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/psd/compression.hpp"
#include "ostrel/psd/io.hpp"
#include "ostrel/psd/psd_error.hpp"

namespace ostrel::psd::patterns {

inline constexpr std::uint64_t MAX_DECODED_BYTES = 8589934592ull;
inline constexpr std::uint64_t MAX_PADDED_PATTERN_BYTES = 536870912ull;
inline constexpr std::uint32_t MAX_SIDE = 30000;
inline constexpr std::uint32_t MAX_PATTERNS_IN_FILE = 100000;
// A channel smaller than its pattern is padded to a whole plane. Past a plane of PADDING_FREE_BYTES
// the padding may be at most MAX_PADDING_FACTOR times what the channel itself decodes to, so that a
// few bytes of file cannot stand for a plane of hundreds of megabytes.
inline constexpr std::uint64_t PADDING_FREE_BYTES = 16777216ull;
inline constexpr std::uint64_t MAX_PADDING_FACTOR = 64;

struct PsdPattern {
  std::string name;
  std::string id;
  std::vector<std::vector<std::uint8_t>> channels;   // colour planes, each of the whole pattern
  std::optional<std::vector<std::uint8_t>> palette;  // 768 bytes, indexed patterns
  std::optional<std::vector<std::uint8_t>> alpha;
  std::uint32_t mode =
      3;  // 0 Bitmap, 1 Grayscale, 2 Indexed, 3 RGB, 4 CMYK, 7 Multichannel, 8 Duotone, 9 Lab
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t depth = 8;  // 1, 8, 16 or 32
  friend bool operator==(const PsdPattern&, const PsdPattern&) = default;
};

// What one caller may still decode, shared by every pattern it reads: each accepted channel takes one
// whole pattern plane from `decoded`, and again from `padded` when it covers less than the pattern.
struct PatternBudget {
  std::uint64_t decoded = MAX_DECODED_BYTES;
  std::uint64_t padded = MAX_PADDED_PATTERN_BYTES;
};

std::expected<std::vector<PsdPattern>, PsdError> parse_pat_file(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, PsdError> write_pat_file(std::span<const PsdPattern> patterns);

// A pattern list: records behind 4-byte lengths, each padded to a multiple of 4. The budget is
// charged only when the whole list reads.
std::expected<std::vector<PsdPattern>, PsdError> parse_pattern_block_with(std::span<const std::uint8_t> bytes,
                                                                          PatternBudget& budget);
std::expected<std::vector<std::uint8_t>, PsdError> write_pattern_block(std::span<const PsdPattern> patterns);

// One record at the reader's position; the reader moves past the record's list body.
Result<PsdPattern> read_pattern(Reader& r, PatternBudget& budget);
Status write_pattern(const PsdPattern& pattern, Bytes& out);

// A decoded channel put into a plane of the whole pattern at (x, y); padding is zero.
Result<Bytes> place_channel_plane(Bytes decoded, const PlaneLayout& channel, std::uint64_t x, std::uint64_t y,
                                  const PlaneLayout& pattern);
Result<Bytes> zeroed_pattern_plane(std::uint64_t length);

// Bytes of one plane of a pattern: rows of ceil(width / 8) bytes at depth 1, width × bytes per
// sample otherwise.
std::optional<std::uint64_t> plane_bytes(std::uint32_t width, std::uint32_t height, std::uint16_t depth);

}  // namespace ostrel::psd::patterns

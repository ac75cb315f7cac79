#pragma once
// Gzip-compressed drawings (.svgz) inflated in memory, with a cap on what they may grow to.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace ostrel::io::svg::detail {

bool is_gzip(std::span<const std::uint8_t> bytes) noexcept;

struct InflateError {
  enum class Kind : std::uint8_t { TooLarge, Corrupt };
  Kind kind;
  std::string text;  // the decoder's own words, for Corrupt
};

// Bytes that are written before they are read, so never cleared first.
struct Inflated {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::span<const std::uint8_t> bytes() const noexcept { return {data.get(), size}; }
};

// Every gzip member in turn, concatenated. Never takes more than `limit` + 1 bytes of output: more
// than `limit` is TooLarge.
std::expected<Inflated, InflateError> inflate_gzip(std::span<const std::uint8_t> bytes, std::uint64_t limit);

}  // namespace ostrel::io::svg::detail

#pragma once
// Lossless (process 14, SOF3) Huffman-coded JPEG as camera raw files store it: one interleaved
// scan, any of the seven predictors, restart intervals of whole rows and a point transform. The
// samples come back as 16-bit values in frame order; every other JPEG feature is refused.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/raw/identify.hpp"

namespace ostrel::raw::ljpeg {

struct Huffman {
  // For every 13-bit value that starts with a code of 13 bits or fewer: (length << 8) | symbol.
  std::array<std::uint16_t, 8192> lookup{};
  // Code and difference at once: bits consumed | difference << 8; 0 where the pair is longer.
  std::array<std::int32_t, 8192> fast{};
  // Codes of 14 to 16 bits.
  std::array<std::int32_t, 17> max_code{};
  std::array<std::int32_t, 17> first_code{};
  std::array<std::int32_t, 17> first_index{};
  std::vector<std::uint8_t> symbols;
};

struct ScanHeader {
  std::vector<Huffman> tables;  // one per scan component, in frame order
  std::size_t data_begin = 0;   // first byte after SOS; the data runs to the end of the input
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  std::uint64_t components = 0;
  std::uint8_t precision = 0;
  std::uint64_t restart_interval = 0;
  std::uint8_t predictor = 0;
  std::uint8_t point_transform = 0;
};

struct LosslessFrame {
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  std::uint64_t components = 0;
  std::uint8_t precision = 0;
  std::vector<std::uint16_t> samples;  // row-major, components interleaved
};

std::expected<ScanHeader, RawError> parse(std::span<const std::uint8_t> bytes);
// `budget` is the largest number of samples the caller allows.
std::expected<LosslessFrame, RawError> decode(std::span<const std::uint8_t> bytes, std::uint64_t budget);

}  // namespace ostrel::raw::ljpeg

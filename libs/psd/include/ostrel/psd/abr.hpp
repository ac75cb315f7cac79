#pragma once
// Photoshop brush files (.abr) as they are stored: the brushes of versions 1 and 2, and the sampled
// tips, brush descriptors, patterns and folders of versions 6 to 10, with a warning for every part
// that could not be read. Damage to one brush, tip or section is a warning; only an unknown version,
// a truncated record header, the decoded-size budget and a file that holds nothing fail the read.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/pattern_files.hpp"
#include "ostrel/psd/psd_error.hpp"

namespace ostrel::psd::abr {

// Shared by the decoded tips and the decoded patterns of one file.
inline constexpr std::uint64_t MAX_TOTAL_BYTES = 536870912;
inline constexpr std::uint32_t MAX_EDGE = 8192;
inline constexpr std::size_t MAX_TIPS = 20000;
inline constexpr std::size_t MAX_BRUSHES = 20000;
inline constexpr std::size_t MAX_FOLDER_DEPTH = 32;
inline constexpr std::uint64_t MAX_FOLDER_BYTES = 16777216;

// One sampled tip: a plane of `width` × `height` samples of depth / 8 bytes, 16-bit samples
// big-endian as stored.
struct AbrSample {
  std::string id;  // empty for the tips of version 1 and 2 brushes
  Bytes data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t depth = 8;
  // The samples as 0..1.
  std::vector<float> to_unit() const;
  friend bool operator==(const AbrSample&, const AbrSample&) = default;
};

struct ComputedTip {
  std::uint16_t diameter = 0;   // pixels
  std::uint16_t hardness = 0;   // percent
  std::int16_t angle = 0;       // degrees
  std::uint16_t roundness = 0;  // percent
  friend bool operator==(const ComputedTip&, const ComputedTip&) = default;
};

struct LegacyBrush {
  std::string name;  // empty for computed brushes and every brush of a version 1 file
  std::variant<ComputedTip, AbrSample> tip;
  std::uint16_t spacing = 0;  // percent of the diameter; 0 means not set
  bool antialias = true;
  friend bool operator==(const LegacyBrush&, const LegacyBrush&) = default;
};

struct AbrFile {
  std::uint16_t version = 0;
  std::uint16_t subversion = 0;
  std::vector<LegacyBrush> legacy;
  std::vector<AbrSample> samples;
  std::vector<patterns::PsdPattern> patterns;
  std::vector<descriptor::Descriptor> brushes;  // one per brush preset
  // Empty, or one path per entry of `brushes`: folder names from the outermost inwards.
  std::vector<std::vector<std::string>> folders;
  std::vector<std::string> warnings;
};

std::expected<AbrFile, PsdError> parse(std::span<const std::uint8_t> bytes);

// A sample body read up to the reader's end; `budget` loses the tip's decoded size.
std::expected<AbrSample, PsdError> read_sample_body(Reader& r, std::string id, std::uint64_t& budget);

}  // namespace ostrel::psd::abr

#pragma once
// HEIF still images: probe the primary image, decode it with or without the file's transformations,
// and collect its ICC profile, EXIF and XMP. The platform's many error kinds come out as three.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::heif {

struct HeifError {
  enum class Kind : std::uint8_t { Unsupported, Limit, Malformed };
  Kind kind = Kind::Malformed;
  std::string message;
  bool operator==(const HeifError&) const = default;
};

struct HeifInfo {
  std::uint32_t display_width = 0;  // after rotation and clean-aperture cropping
  std::uint32_t display_height = 0;
  std::uint32_t stored_width = 0;  // of the coded image
  std::uint32_t stored_height = 0;
  bool has_alpha = false;
  bool high_bit_depth = false;  // more than 8 bits per sample
};

struct HeifDecodeOptions {
  std::uint64_t max_pixels = 1ull << 30;
  bool apply_transforms = true;
};

struct HeifImage {
  std::vector<std::uint8_t> pixels;  // interleaved RGB or RGBA; 16-bit samples in native order
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_alpha = false;
  bool high_bit_depth = false;
  std::optional<std::vector<std::uint8_t>> icc_profile;
  std::optional<std::vector<std::uint8_t>> exif;  // a TIFF structure, without HEIF's offset prefix
  std::optional<std::vector<std::uint8_t>> xmp;
};

// The platform's error as its kind, sub-kind and text.
struct PlatformError {
  int code = 0;
  int subcode = 0;
  std::string message;
};

HeifError err(const PlatformError& error);
std::expected<HeifInfo, HeifError> probe_unguarded(std::span<const std::uint8_t> bytes);
std::expected<HeifInfo, HeifError> probe(std::span<const std::uint8_t> bytes);
std::expected<HeifImage, HeifError> decode(std::span<const std::uint8_t> bytes, const HeifDecodeOptions& options);

// The ICC profile of a grid's first tile that has one, from the file's boxes; the fallback when the
// primary item carries none.
std::optional<std::vector<std::uint8_t>> first_tile_profile(std::span<const std::uint8_t> bytes);

}  // namespace ostrel::heif

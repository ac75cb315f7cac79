#pragma once
// The camera's own JPEG renderings inside a raw file, found without decoding anything, the colour
// space the camera marked them with, the picture's EXIF orientation, and the walk of a Canon CR3's
// boxes that yields both.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ostrel::raw {

struct Preview {
  std::span<const std::uint8_t> jpeg;  // from its start-of-image marker
  std::uint32_t width = 0;             // from the frame header, before any orientation
  std::uint32_t height = 0;
};

namespace preview {

enum class PreviewColorSpace : std::uint8_t { Srgb, AdobeRgb, Unknown };

// The size of a baseline, extended or progressive Huffman JPEG, from its frame header; never a
// lossless one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> dct_jpeg_size(std::span<const std::uint8_t> bytes);
std::vector<Preview> embedded_previews(std::span<const std::uint8_t> bytes);
PreviewColorSpace embedded_preview_color_space(std::span<const std::uint8_t> bytes);

}  // namespace preview

namespace cr3 {

struct Cr3Info {
  std::vector<Preview> previews;  // in the order found, at most 128
  std::vector<std::pair<std::uint64_t, std::uint64_t>> media_ranges;  // top-level 'mdat' payloads
  std::optional<std::uint16_t> orientation;  // of the last CMT1 box that has one
  // The payloads (start, end) of the CMT1 to CMT4 boxes (IFD0, the EXIF directory, Canon's maker
  // notes and the GPS directory, each a TIFF structure) and of the XMP box; the last of each.
  std::array<std::optional<std::pair<std::uint64_t, std::uint64_t>>, 4> metadata;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> xmp;
};

// Empty for anything that is not a CR3.
Cr3Info read(std::span<const std::uint8_t> bytes);

}  // namespace cr3

// The EXIF orientation the file records for its picture, 1 to 8.
std::optional<std::uint16_t> orientation(std::span<const std::uint8_t> bytes);

}  // namespace ostrel::raw

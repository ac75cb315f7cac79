#pragma once
// The sample plane of one TIFF directory of a raw file as one grid of 16-bit samples: strips or
// tiles, 1 to 4 interleaved samples of 1 to 16 bits, uncompressed, lossless JPEG, deflate, lossy JPEG
// or JPEG XL. Values keep the file's scale. Segments are decoded on the worker pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ostrel/raw/identify.hpp"
#include "ostrel/raw/tiff.hpp"

namespace ostrel::raw {

struct SamplePlane {
  std::vector<std::uint16_t> samples;  // row-major, samples of a pixel interleaved
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t samples_per_pixel = 1;
  std::uint32_t bits = 0;
};

struct Segment {
  std::uint64_t x = 0, y = 0;          // top-left sample in the plane
  std::uint64_t width = 0, height = 0;  // nominal: the tile, or the full width and RowsPerStrip
  std::uint64_t offset = 0, byte_count = 0;
};

// The TIFF/EP flag changes how lossless JPEG tiles of one sample are read (2 × 2 quads, and their
// budget); DNG and the maker decoders leave it clear.
std::expected<SamplePlane, RawError> read_plane(const tiff::Tiff& tiff, const tiff::Ifd& ifd, const Limits& limits,
                                                bool tiff_ep);
std::expected<std::vector<Segment>, RawError> segments(const tiff::Tiff& tiff, const tiff::Ifd& ifd,
                                                       std::uint64_t width, std::uint64_t height);
// width × rows × samples per pixel values: 16-bit words, bytes, or rows packed most significant
// bit first.
std::expected<std::vector<std::uint16_t>, RawError> unpack(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                                           std::uint64_t rows, std::uint64_t samples_per_pixel,
                                                           std::uint32_t bits, bool little_endian);
// Undoes the TIFF horizontal-difference predictor, each channel along its row.
void undelta(std::span<std::uint16_t> samples, std::uint64_t samples_per_pixel, std::uint64_t row_length,
             std::uint64_t rows, std::uint32_t bits);

// A baseline JPEG tile as 8-bit luminance (one component) or RGB (three); the decoder's own text on
// failure, prefixed by the step that failed.
struct LossyJpeg {
  std::uint32_t width = 0, height = 0, components = 0;
  std::uint32_t rows = 0;  // rows decoded (all of them unless the data ran out)
};
enum class JpegStep : std::uint8_t { Header, NoHeader, Decode };
struct JpegFailure {
  JpegStep step;
  std::string text;
};
// Where a tile's samples go: its first `rows` rows, `samples` samples of each (those inside the
// plane), `pitch` samples apart from `origin`.
struct JpegTarget {
  std::uint16_t* origin;
  std::size_t pitch, rows, samples;
};
std::expected<LossyJpeg, JpegFailure> jpeg_header(std::span<const std::uint8_t> bytes);
std::expected<LossyJpeg, JpegFailure> jpeg_decode_into(std::span<const std::uint8_t> bytes, std::uint32_t components,
                                                       const JpegTarget& target);

namespace jxl {

struct Image {
  std::uint32_t width = 0, height = 0;         // as displayed, after the orientation
  std::uint32_t stored_width = 0, stored_height = 0;
  std::uint32_t channels = 0;
  std::vector<std::uint16_t> samples;  // the first frame, interleaved
};
// libjxl, opened on the first call, or why it cannot be had ("JPEG XL tiles need libjxl, which could
// not be loaded: …"). Given a soname, that library is tried instead, each call anew.
std::expected<void, std::string> load(const char* soname = nullptr);
// The first frame, rendered only when the displayed size is `want_width` × `want_height` (otherwise
// the samples stay empty). The decoder allocates at most `budget` bytes.
std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes, std::uint64_t budget,
                                         std::uint64_t want_width, std::uint64_t want_height);

}  // namespace jxl
}  // namespace ostrel::raw

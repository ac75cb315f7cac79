#pragma once
// Deep OpenEXR: the first deep part's samples read by our own chunk reader (the library parses only
// the headers), and their front-to-back compositing into one flat image.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "exr/exr_meta.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/finite.hpp"

namespace ostrel::codecs::deep_exr {

struct DeepChannel {
  std::string name;
  std::vector<float> samples;  // every pixel's samples, pixel after pixel
  SampleType sample_type = SampleType::F32;
};

struct DeepImage {
  std::vector<DeepChannel> channels;
  std::vector<std::uint64_t> sample_offsets;  // one more than there are pixels
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool fits_display_window = false;
  std::uint32_t display_width = 1;
  std::uint32_t display_height = 1;
  std::int32_t offset_x = 0;  // the data window's corner in the display window
  std::int32_t offset_y = 0;
  // The samples of the picture's channels (all but the depths) that were not numbers or infinite,
  // replaced as they were read; `non_finite_sample` is what the infinite ones were bounded by.
  NonFinite non_finite;
  SampleType non_finite_sample = SampleType::F32;
};

std::expected<DeepImage, CodecError> decode_deep(const exr::Meta& meta, std::span<const std::uint8_t> bytes,
                                                 const Limits& limits);
// Composites every pixel's samples front to back into an F32 image, placed on the display window
// when the deep image allows it and the budget holds the canvas.
std::expected<Image, CodecError> flatten(const DeepImage& deep, const Limits& limits);

// The byte position right after the header list.
std::expected<std::uint64_t, CodecError> header_end(std::span<const std::uint8_t> bytes);
// NONE, RLE or ZIPS undone to exactly `expected` bytes into `out`.
std::expected<void, CodecError> decompress(int compression, std::span<const std::uint8_t> packed,
                                           std::uint64_t expected, const char* label, std::vector<std::uint8_t>& out);
// Undoes the OpenEXR byte reordering in place.
void interleave_byte_blocks(std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& scratch);

}  // namespace ostrel::codecs::deep_exr

#pragma once
// The one entrance from file bytes to an Image: the decode budget, format dispatch and the steps
// every reader's result passes (resolution fallback, orientation, a last budget check).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/codecs/error.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/codecs/image.hpp"

namespace ostrel::codecs {

// Tested before any pixel buffer is allocated. Values equal to a limit pass.
struct Limits {
  std::uint64_t max_pixels = 1ull << 30;
  std::uint64_t max_alloc = 8ull << 30;
  std::uint32_t max_width = 262144;
  std::uint32_t max_height = 262144;

  std::expected<void, CodecError> check_bytes(std::uint32_t width, std::uint32_t height,
                                              std::uint64_t bytes_per_pixel) const;
  std::expected<void, CodecError> check(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                        SampleType sample) const;
  bool operator==(const Limits&) const = default;
};

struct DecodeOptions {
  Limits limits;
  // Pixels as stored: no orientation from EXIF, TIFF, DPX or Cineon headers, no HEIF transformations.
  bool keep_orientation = false;
  // A TIFF page read by bands (open_bands) whose strips or tiles the file's end cuts short is
  // handed out too: the rows it lacks are left as a whole decode leaves them, and its warning (or,
  // with no data at all, its refusal) comes with the last row.
  bool bands_of_cut_files = false;
  bool operator==(const DecodeOptions&) const = default;
};

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes);
std::expected<Image, CodecError> decode_with(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
// Decodes as `format` whatever the bytes' own signature says.
std::expected<Image, CodecError> decode_as_with(Format format, std::span<const std::uint8_t> bytes,
                                                const DecodeOptions& options);
// The last step of every decode: the budget again, then the turn upright unless keep_orientation.
std::expected<Image, CodecError> finish_decode(Image image, std::uint16_t orientation, const DecodeOptions& options);
// Width and height as delivered (after orientation), from headers only where the format allows it.
std::expected<std::pair<std::uint32_t, std::uint32_t>, CodecError> probe_size(std::span<const std::uint8_t> bytes);
// What a file's headers say of the image it decodes to: its width and height as stored and the
// layout and sample type its pixels decode to.
struct DeclaredImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ChannelLayout layout = ChannelLayout::Rgb;
  SampleType sample = SampleType::U8;
  bool operator==(const DeclaredImage&) const = default;
};
// The same read from the headers alone, never a pixel decoded, so that what the picture will take
// is known before any of it is made; none for a format or a file whose headers do not tell it
// (the decode then finds out). A header the decoder would refuse may still be described here.
std::optional<DeclaredImage> declared_image(Format format, std::span<const std::uint8_t> bytes);
// The colour table of a BMP file in table order; none without one.
std::expected<std::optional<std::vector<std::array<std::uint8_t, 3>>>, CodecError> bmp_palette(
    std::span<const std::uint8_t> bytes);
// A zero-filled buffer, or the limit error naming the length when memory cannot be had.
std::expected<std::vector<std::uint8_t>, CodecError> alloc_zeroed(std::uint64_t length);
// An empty buffer with room for `length` bytes, its pages mapped, for a reader that appends every
// byte of its image: memory written whole needs no zero fill first. The same error as alloc_zeroed.
std::expected<std::vector<std::uint8_t>, CodecError> alloc_room(std::uint64_t length);

// One frame of a GIF animation: the whole logical screen after the frame is drawn, RGBA 8-bit.
struct AnimationFrame {
  Image image;
  std::uint32_t delay_ms = 0;
};
inline constexpr std::uint32_t MAX_GIF_FRAMES = 100000;
std::expected<std::vector<AnimationFrame>, CodecError> decode_gif_frames(std::span<const std::uint8_t> bytes,
                                                                         const Limits& limits);

}  // namespace ostrel::codecs

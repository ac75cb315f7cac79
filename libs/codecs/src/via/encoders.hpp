#pragma once
// The hub's own writers for the formats without a writer of their own elsewhere: TGA (run-length
// TGA 2.0) and the encoders behind GIF, BMP, ICO, QOI and Radiance HDR. Each takes an image already
// converted to the write plan.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/image.hpp"

namespace ostrel::codecs {

namespace tga {
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& planned);
// The 16-bit width and height fields of the header.
std::optional<CodecError> side_refusal(std::uint32_t width, std::uint32_t height);
}

namespace via_image {
// 8-bit Gray, GrayA, Rgb, Rgba or 32-bit float Rgb, Rgba; the buffer must hold the whole image. A
// BMP stores the image's resolution when the metadata is kept.
std::expected<std::vector<std::uint8_t>, CodecError> encode(Format format, const Image& planned,
                                                            const EncodeOptions& options);

// What a GIF of these 8-bit pixels keeps: whether their colours fit its one palette, which then
// holds them exactly, and whether every alpha is already off or on.
struct GifFit {
  bool exact_palette = false;
  bool alpha_on_off = false;
};
GifFit gif_fit(const Image& planned);
// A BMP states its file's and its pixels' lengths in 32-bit fields: 4 GiB at most.
std::optional<CodecError> bmp_size_refusal(std::uint32_t width, std::uint32_t height, ChannelLayout planned);
}

}  // namespace ostrel::codecs

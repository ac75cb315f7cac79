#pragma once
// The hub's own writers for the formats without a writer of their own elsewhere: TGA (run-length
// TGA 2.0) and the encoders behind GIF, BMP, ICO, QOI and Radiance HDR. Each takes an image already
// converted to the write plan.

#include <cstdint>
#include <expected>
#include <vector>

#include "ostrel/codecs/image.hpp"

namespace ostrel::codecs {

namespace tga {
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& planned);
}

namespace via_image {
// 8-bit Gray, GrayA, Rgb, Rgba or 32-bit float Rgb, Rgba; the buffer must hold the whole image.
std::expected<std::vector<std::uint8_t>, CodecError> encode(Format format, const Image& planned);
}

}  // namespace ostrel::codecs

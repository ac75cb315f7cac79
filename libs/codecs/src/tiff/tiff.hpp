#pragma once
// Entry points of the TIFF codec that the hub calls.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"

namespace ostrel::codecs::tiff {

// The finished page (metadata, resolution and Photoshop blocks attached, size within the options'
// limits); no index means the default page, the first full-resolution one.
std::expected<Image, CodecError> decode_page(std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> page,
                                             const DecodeOptions& options);
// The Orientation tag of that page; 1 when the bytes are no TIFF, the page is missing or has none.
std::uint16_t orientation(std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> page);
// Converts the image to the plan itself and reads tiff_compression, tiff_bigtiff, embed_icc and
// keep_metadata.
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout, const EncodeOptions& options);

}  // namespace ostrel::codecs::tiff

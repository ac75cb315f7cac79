#pragma once
// Entry points of the FITS reader and writer.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs::fits {

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes, const Limits& limits);
// keep_metadata writes the image's text pairs as header cards.
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout, bool keep_metadata);

}  // namespace ostrel::codecs::fits

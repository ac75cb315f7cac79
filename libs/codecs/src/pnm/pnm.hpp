#pragma once
// Entry points of the Netpbm reader and writer (PBM, PGM, PPM, PAM, PFM).

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs::pnm {

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes, const Limits& limits);
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout);

}  // namespace ostrel::codecs::pnm

#pragma once
// Entry points of the DPX and Cineon readers and the DPX writer.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"

namespace ostrel::codecs::dpx {

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes, const Limits& limits);
std::expected<Image, CodecError> decode_cineon(std::span<const std::uint8_t> bytes, const Limits& limits);
// Reads dpx_bits and keep_metadata.
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout, const EncodeOptions& options);

}  // namespace ostrel::codecs::dpx

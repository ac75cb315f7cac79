#pragma once
// Entry points of the DPX and Cineon readers and the DPX writer.

#include <cstdint>
#include <expected>
#include <optional>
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
// The refusal of a picture, planned as `planned` and `sample`, whose image data would take the file
// past the 4 GiB its 32-bit length and offset fields reach.
std::optional<CodecError> size_refusal(std::uint32_t width, std::uint32_t height, ChannelLayout planned,
                                       SampleType sample, const EncodeOptions& options);

}  // namespace ostrel::codecs::dpx

#pragma once
// Entry points of the Netpbm reader and writer (PBM, PGM, PPM, PAM, PFM).

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include <memory>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs::pnm {

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes, const Limits& limits);
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout);
// The file encode gives for rows of this header (the planned layout and sample), written as they
// arrive; a float file, which runs from the bottom row up, only into a sink that can go back over
// what it wrote (none otherwise).
std::unique_ptr<BandEncoder> begin_encode(const ImageHeader& header, ByteSink& sink);
// The rows of a binary PGM or PPM whose samples fill their type, or of a PFM file, read as they are
// asked for; none for other files, and for files decode refuses.
std::unique_ptr<BandDecoder> open_bands(std::span<const std::uint8_t> bytes, const Limits& limits);

}  // namespace ostrel::codecs::pnm

#pragma once
// Entry points of the TIFF codec that the hub calls; decode_page and orientation are public (the
// layered import opens chosen pages).

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/tiff.hpp"

namespace ostrel::codecs::tiff {

// Converts the image to the plan itself and reads tiff_compression, tiff_bigtiff, embed_icc and
// keep_metadata.
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout, const EncodeOptions& options);

}  // namespace ostrel::codecs::tiff

#pragma once
// Entry points of the TIFF codec that the hub calls; decode_page and orientation are public (the
// layered import opens chosen pages).

#include <cstdint>
#include <memory>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/tiff.hpp"

namespace ostrel::codecs::tiff {

// Converts the image to the plan itself and reads tiff_compression, tiff_bigtiff, embed_icc and
// keep_metadata.
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout, const EncodeOptions& options);

// The strip writer fed rows in the header's layout and sample type (those of the plan); none for
// the images encode writes whole (Lab, half floats, a classic file whose compressed strips could
// outgrow it), and when the header cannot be written.
std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_encode(const ImageHeader& header,
                                                                     const EncodeOptions& options, ByteSink& sink);

// The default page a band of rows at a time, when every strip or tile lies inside the file (else
// none: the whole decode says what is wrong or missing). The header and warnings are decode_page's.
std::unique_ptr<BandDecoder> open_bands(std::span<const std::uint8_t> bytes, const DecodeOptions& options,
                                        const PageAt& page = {});

}  // namespace ostrel::codecs::tiff

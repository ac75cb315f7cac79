#pragma once
// Entry points of the OpenEXR codec that the hub calls.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"

namespace ostrel::codecs::exr {

// The best flat part, or the deep data composited into a flat image; before the hub's epilogue.
std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes, const Limits& limits);
// The header-only size of the part opened by default, with the refusals of a deep file ("no
// header-only size probe for deep data"), a missing part ("no parts") and a part without colour
// channels ("no R/G/B or Y channels").
std::expected<std::pair<std::uint32_t, std::uint32_t>, CodecError> probe_size(std::span<const std::uint8_t> bytes,
                                                                              const Limits& limits);
// The same part's size and the layout of its colour channels, its samples taken as 32-bit floats
// (what a half-float part opens as); none where probe_size refuses.
std::optional<DeclaredImage> declared_image(std::span<const std::uint8_t> bytes, const Limits& limits);
// The rows of the part decode opens, a band at a time, as decode gives them; none for a file decode
// reads otherwise (deep data, a part the full reader decodes) or refuses.
std::unique_ptr<BandDecoder> open_bands(std::span<const std::uint8_t> bytes, const Limits& limits);
// A scan-line file of the image in `layout` and `sample`, its rows converted a chunk at a time.
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout, std::uint8_t exr_compression);
// The same file written into the sink as the rows of `header` (its own layout and samples, which
// are converted a chunk at a time) arrive; the refusals of encode before anything is written.
std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_encode(const ImageHeader& header,
                                                                     SampleType sample, ChannelLayout layout,
                                                                     std::uint8_t exr_compression,
                                                                     ByteSink& sink);
// What encode holds beside an image of this size, layout and sample type: the file at its largest
// and the chunks being coded.
std::uint64_t encode_held_bytes(std::uint32_t width, std::uint32_t height, ChannelLayout given, SampleType given_sample,
                                ChannelLayout layout, SampleType sample, std::uint8_t exr_compression);
// What begin_encode's writer holds beside the rows handed to it, into a sink that can go back over
// what it wrote: the chunks being coded, the rows short of a chunk and the offsets; not the file.
std::uint64_t band_held_bytes(std::uint32_t width, std::uint32_t height, ChannelLayout given,
                              SampleType given_sample, ChannelLayout layout, SampleType sample,
                              std::uint8_t exr_compression);
// The file at its largest (every chunk stored raw, the header and the offsets): what encode gives
// back, and what begin_encode's writer gathers where its sink cannot go back.
std::uint64_t file_held_bytes(std::uint32_t width, std::uint32_t height, ChannelLayout layout, SampleType sample,
                              std::uint8_t exr_compression);

}  // namespace ostrel::codecs::exr

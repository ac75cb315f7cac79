#pragma once
// The hub's HEIF and AVIF readers: probe, budget test on the size to be delivered, decode with or
// without the file's transformations, the colour description as a profile, and the orientation
// reset when the pixels were turned; and the AVIF writer.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/heif/heif.hpp"

namespace ostrel::codecs::heif {

// `format` is Heif or Avif.
std::expected<Image, CodecError> decode(Format format, std::span<const std::uint8_t> bytes,
                                        const DecodeOptions& options);
// The HEIF library's error kinds as codec errors of the format.
CodecError err(Format format, const ostrel::heif::HeifError& error);

// The ICC profile that stands for a colour description: none for sRGB, which an image without a
// profile already is; the warning that the values stay as stored for a transfer or primaries no
// profile holds.
std::expected<std::optional<std::vector<std::uint8_t>>, DecodeWarning> nclx_profile(Format format,
                                                                                  const ostrel::heif::Nclx& nclx);

// The AVIF writer, given the planned sample type (U8 or U16) and layout (Rgb or Rgba).
std::expected<std::vector<std::uint8_t>, CodecError> encode_avif(const Image& image, SampleType sample,
                                                                 ChannelLayout layout, const EncodeOptions& options);
// What the AVIF writer holds at its peak for a picture of the planned samples.
std::uint64_t avif_peak_bytes(std::uint32_t width, std::uint32_t height, SampleType sample,
                              ChannelLayout layout, const EncodeOptions& options,
                              const std::optional<ContentFacts>& content);
// How long the AV1 encoder is reckoned to take over such a picture on the pool's threads.
double avif_coding_seconds(std::uint32_t width, std::uint32_t height, const EncodeOptions& options,
                           const std::optional<ContentFacts>& content);
std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_encode_avif(const ImageHeader& planned,
                                                                          const EncodeOptions& options,
                                                                          ByteSink& sink);

}  // namespace ostrel::codecs::heif

#pragma once
// PNG entry points beside the hub's encode and decode: the writer itself, palette files and the
// colour table of an indexed file.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/image.hpp"

namespace ostrel::codecs::png {

// Converts the image to the planned U8 or U16 Gray, GrayA, Rgb or Rgba itself; reads
// png_interlaced, png_compression, embed_icc and keep_metadata.
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout, const EncodeOptions& options);

struct Palette {
  std::vector<std::array<std::uint8_t, 3>> colours;
  std::optional<std::uint8_t> transparent;
  bool operator==(const Palette&) const = default;
};

// What a palette PNG carries beside its pixels; each is written only when present.
struct IndexedExtras {
  std::optional<std::pair<float, float>> resolution;  // pixels per inch, x then y
  std::optional<std::vector<std::uint8_t>> icc;       // an ICC profile for the palette's colours
  std::optional<std::vector<std::uint8_t>> exif;      // with or without the "Exif\0\0" prefix
  std::optional<std::string> xmp;
};

// An 8-bit palette PNG from one index byte per pixel.
std::expected<std::vector<std::uint8_t>, CodecError> encode_indexed(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> indices,
    std::span<const std::array<std::uint8_t, 3>> colours, std::optional<std::uint8_t> transparent,
    const IndexedExtras& extras);

// The same file written into `sink` as the index rows come, top to bottom, one byte a pixel.
// `alphas` is the tRNS chunk: the alpha of each entry from the first, entries past it opaque (empty:
// none). An index past the palette fails the rows that hold it.
std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_encode_indexed(
    std::uint32_t width, std::uint32_t height, std::span<const std::array<std::uint8_t, 3>> colours,
    std::span<const std::uint8_t> alphas, const IndexedExtras& extras, ByteSink& sink);

// The colour table and single transparent index of an indexed file; none for other files and for
// transparency that one index cannot tell.
std::expected<std::optional<Palette>, CodecError> palette(std::span<const std::uint8_t> bytes);

}  // namespace ostrel::codecs::png

#pragma once
// OpenEXR beyond the one flat image the hub opens: the parts of a file, a chosen part or channel set
// decoded on its own, the colour-channel rule that ranks parts, and the Cryptomatte ID mattes the
// part headers declare. The layered import builds documents from these.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs {

// The summary of one part of an OpenEXR file; names are the file's bytes read as ISO 8859-1.
struct ExrPartInfo {
  std::size_t index = 0;
  std::optional<std::string> name;
  std::optional<std::string> view;
  std::uint32_t width = 0;  // of the data window, capped at 4294967295
  std::uint32_t height = 0;
  std::vector<std::pair<std::string, SampleType>> channels;  // F16 for half, F32 for float and uint
  bool deep = false;
  bool tiled = false;

  // Channels of the part's best colour set (RGBA 4, RGB 3, YA 2, Y 1); a lone channel ranks 1; 0 without.
  std::uint8_t color_rank() const;
};

// One Cryptomatte ID-matte layer declared in a part header.
struct CryptomatteLayer {
  std::string name;
  std::string id;
  std::vector<std::string> streams;  // channel prefixes holding the ID channels, by their number
  std::vector<std::pair<std::uint32_t, std::string>> manifest;  // (ID hash, object name) by name
  std::optional<std::string> conversion;
  std::optional<std::string> manifest_file;
  std::size_t part = 0;
};

// The colour channels chosen among channel names and their layout: the group (by the prefix before
// the last ".") with the most of R, G, B, A or Y, A; a lone channel as grey; none otherwise.
std::optional<std::pair<std::vector<std::size_t>, ChannelLayout>> exr_color_channels(
    std::span<const std::string> names);

namespace exr {

// Every part in file order, from the headers alone.
std::expected<std::vector<ExrPartInfo>, CodecError> exr_info(std::span<const std::uint8_t> bytes,
                                                             const Limits& limits);
// The flat decode of one part, finished within the limits; files with deep data are refused.
std::expected<Image, CodecError> decode_exr_part(std::span<const std::uint8_t> bytes, std::size_t part,
                                                 const Limits& limits);
// The named channels of one part (full names, in the caller's order) as one image.
std::expected<Image, CodecError> decode_exr_channels(std::span<const std::uint8_t> bytes, std::size_t part,
                                                     std::span<const std::string> names, const Limits& limits);

}  // namespace exr

namespace exr_cryptomatte {

// Every Cryptomatte layer of every part, by part and then by name; headers only.
std::expected<std::vector<CryptomatteLayer>, CodecError> layers(std::span<const std::uint8_t> bytes,
                                                                const Limits& limits);

}  // namespace exr_cryptomatte
}  // namespace ostrel::codecs

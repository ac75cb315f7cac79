#pragma once
// The JPEG reader and writer of the hub, and the APP1 segment builders the loss warnings and the
// web JPEG writer share.

#include <cstdint>
#include <memory>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/metadata.hpp"

namespace ostrel::codecs::jpeg {

inline constexpr std::size_t MAX_SEGMENT_PAYLOAD = 65533;
// The largest side libjpeg codes (its JPEG_MAX_DIMENSION): the writers refuse a larger picture
// before they write anything, in the hub's words.
inline constexpr std::uint32_t MAX_SIDE = 65500;
CodecError too_large();

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes, const Limits& limits);
// A reader of the scanlines; none when decode refuses the file before the first one. The header
// is the image decode gives before the hub's last steps.
std::unique_ptr<BandDecoder> open_bands(std::span<const std::uint8_t> bytes, const Limits& limits);
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout, const EncodeOptions& options);
// The writer fed scanlines, in the header's layout and sample type (those of the plan). Both
// writers code a picture of more than one strip (about an eighth of a megapixel) strip by strip,
// on the pool.
std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_encode(const ImageHeader& header,
                                                                     const EncodeOptions& options, ByteSink& sink);
// The web export's RGB file, with its own settings and segments (complete APP payloads), written by
// the same writer as the rows come.
struct RgbJob {
  std::uint32_t width = 0, height = 0;
  int quality = 90;
  bool subsample = false, optimize = true, progressive = false;
  std::optional<std::uint16_t> density;  // dots per inch, both ways
  std::optional<std::uint64_t> strips_memory;  // as EncodeOptions::jpeg_strips_memory
  std::optional<std::vector<std::uint8_t>> exif, xmp, iptc, icc;
};
std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_rgb8(RgbJob job, ByteSink& sink);
// Of `symbols` bytes of a picture's strip symbols, those the writer would keep in memory because the
// temporary folder cannot take them now (it has no room, or takes no file): 0 when it can.
std::uint64_t strips_past_folder(std::uint64_t symbols);
// Strips of about this many pixels from now on, and at most this many bytes of their symbols held
// in memory before the rest go to the temporary folder; 0 gives back the writer's own figure.
void set_strips_for_tests(std::uint64_t pixels, std::uint64_t held_bytes, std::size_t stage_bytes = 0);
// The complete APP1 payloads, none when they cannot fit one segment.
std::optional<std::vector<std::uint8_t>> exif_segment(std::span<const std::uint8_t> exif,
                                                      std::optional<Resolution> resolution);
std::optional<std::vector<std::uint8_t>> xmp_segment(std::string_view xmp, std::optional<Resolution> resolution);
// The APP13 payload holding IPTC-IIM records as Photoshop's resource 1028.
std::optional<std::vector<std::uint8_t>> iptc_segment(std::span<const std::uint8_t> records);

}  // namespace ostrel::codecs::jpeg

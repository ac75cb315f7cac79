#pragma once
// Entry points of the WebP codec that the hub calls. The hub's WebP branch drives the decoder that
// open() returns: it allocates the output, reads the first frame and the metadata chunks.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "webp/vp8.hpp"

namespace ostrel::codecs::webp {

class Decoder {
 public:
  struct State;  // the WebP codec's own
  explicit Decoder(std::unique_ptr<State> state);
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  std::uint32_t width() const;   // of the canvas
  std::uint32_t height() const;
  bool has_alpha() const;
  bool is_animated() const;
  std::uint32_t frame_count() const;
  std::uint64_t memory_limit() const;
  // The first frame, composed onto the canvas, into exactly width × height × (4 with alpha, else 3)
  // bytes of RGB or RGBA.
  std::expected<void, CodecError> read_image(std::span<std::uint8_t> out);
  // The raw payload of a chunk ("ICCP", "EXIF", "XMP "), none when absent; at most max_size bytes.
  std::expected<std::optional<std::vector<std::uint8_t>>, CodecError> read_chunk(std::string_view fourcc,
                                                                                 std::uint64_t max_size);

 private:
  std::unique_ptr<State> state_;
};

// Parses the container, sets the decoder's memory limit to max_alloc and tests the canvas against
// the limits and the file-size plausibility bound before any pixel is decoded.
std::expected<Decoder, CodecError> open(std::span<const std::uint8_t> bytes, const Limits& limits);
// Converts the image to the plan (U8, Rgb or Rgba) itself.
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout, const EncodeOptions& options);
// encode with the VP8 encoder's settings given (tests shrink the first partition's limit).
std::expected<std::vector<std::uint8_t>, CodecError> encode_with(const Image& image, SampleType sample,
                                                                 ChannelLayout layout, const EncodeOptions& options,
                                                                 const vp8::EncodeSettings& settings);
// A VP8 frame states each side in 14 bits, where a lossless file has room for 16384.
std::optional<CodecError> lossy_side_refusal(std::uint32_t width, std::uint32_t height);
// Whether a lossless file of this header (the plan's) is coded from libwebp's own picture filled
// as the rows arrive (begin_encode), holding no other copy of them: 8-bit grey or RGB, with or
// without alpha, up to libwebp's largest side.
bool gathers_lossless(const ImageHeader& header);
// The writer of files whose rows arrive band by band (RGB or RGBA, 8 bits: the plan's): a lossy one
// keeps the picture's planes, not its pixels, until the end, and a lossless one libwebp's picture
// (gathers_lossless); none for headers encode refuses, which the caller then encodes whole.
std::unique_ptr<BandEncoder> begin_encode(const ImageHeader& header, const EncodeOptions& options,
                                          ByteSink& sink);
// Appends one chunk: the code, the payload's length, the payload and a pad byte after an odd length.
void chunk(std::vector<std::uint8_t>& out, std::string_view fourcc, std::span<const std::uint8_t> payload);

}  // namespace ostrel::codecs::webp

#pragma once
// The small web formats written from pixels the caller has already prepared: palette GIFs (one
// frame or an animation, through our own LZW coder), black-and-white WBMP and 8-bit RGB JPEG with
// the settings a web export offers.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/error.hpp"

namespace ostrel::codecs::web {

struct GifFrame {
  std::vector<std::uint8_t> indices;  // one per pixel, rows top to bottom
  std::vector<std::array<std::uint8_t, 3>> palette;  // 1 to 256 entries
  std::uint16_t delay = 0;  // hundredths of a second
  std::optional<std::uint8_t> transparent;
};

// The LZW code stream of GIF image data, packed into bytes, without sub-block framing.
std::vector<std::uint8_t> lzw_encode(std::span<const std::uint8_t> data, std::uint8_t min_code_size);

// lzw_encode fed its bytes a piece at a time, appending to `out` as codes complete: the pieces in
// order give the stream one call over all of them gives.
class LzwCoder {
 public:
  LzwCoder(std::uint8_t min_code_size, std::vector<std::uint8_t>& out);
  ~LzwCoder();
  LzwCoder(const LzwCoder&) = delete;
  LzwCoder& operator=(const LzwCoder&) = delete;
  void put(std::span<const std::uint8_t> data);
  // The last codes and the partial byte; nothing may be put after it.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::expected<std::vector<std::uint8_t>, CodecError> encode_gif_indexed(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> indices,
    std::span<const std::array<std::uint8_t, 3>> palette, std::optional<std::uint8_t> transparent, bool interlaced);

// encode_gif_indexed of a picture that is not interlaced, its indices handed over a few rows at a
// time (any number of pixels, in order) as they are made; finish() checks that they were all there.
class GifIndexedWriter {
 public:
  static std::expected<GifIndexedWriter, CodecError> begin(std::uint32_t width, std::uint32_t height,
                                                          std::span<const std::array<std::uint8_t, 3>> palette,
                                                          std::optional<std::uint8_t> transparent);
  GifIndexedWriter(GifIndexedWriter&&) noexcept;
  GifIndexedWriter& operator=(GifIndexedWriter&&) noexcept;
  ~GifIndexedWriter();
  std::expected<void, CodecError> put(std::span<const std::uint8_t> indices);
  // The file's bytes made so far, handed over and no longer held, for a caller that writes the
  // file as it is made; finish() gives the rest.
  std::vector<std::uint8_t> take_made();
  std::expected<std::vector<std::uint8_t>, CodecError> finish();

 private:
  GifIndexedWriter() = default;
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

std::expected<std::vector<std::uint8_t>, CodecError> encode_gif_animated(std::uint32_t width, std::uint32_t height,
                                                                         std::span<const GifFrame> frames,
                                                                         bool loop);
// encode_gif_animated in pieces, for a writer that streams the frames as they are made: the header
// (with the looping block when asked), each frame's blocks appended to `out`, then the trailer byte.
std::expected<std::vector<std::uint8_t>, CodecError> gif_animation_head(std::uint32_t width, std::uint32_t height,
                                                                        bool loop);
std::expected<void, CodecError> put_gif_animation_frame(std::vector<std::uint8_t>& out, std::uint32_t width,
                                                        std::uint32_t height, const GifFrame& frame);
inline constexpr std::uint8_t GIF_TRAILER = 0x3B;

// Any non-zero byte of the bitmap is a set pixel.
std::expected<std::vector<std::uint8_t>, CodecError> encode_wbmp(std::uint32_t width, std::uint32_t height,
                                                                 std::span<const std::uint8_t> bitmap);
void put_multibyte(std::vector<std::uint8_t>& out, std::uint32_t value);

// The settings of a web JPEG: the quality as given (1 to 100 is written; 50 and below halve the
// colour), the resolution in dots per inch written when asked and at least 1.
struct JpegWebSettings {
  std::uint8_t quality = 60;
  bool progressive = false;
  bool optimize_huffman = true;
  std::optional<std::span<const std::uint8_t>> icc;
  float dpi = 0;
  bool write_dpi = false;
  std::optional<std::string_view> xmp;
  std::optional<std::span<const std::uint8_t>> exif, iptc;
  std::optional<std::uint64_t> strips_memory;  // as EncodeOptions::jpeg_strips_memory
};
// The JPEG of encode_jpeg_rgb8 written to the sink as its rows arrive, top to bottom, 3 bytes a
// pixel. Fails as encode_jpeg_rgb8 does before anything is written.
std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_jpeg_rgb8(std::uint32_t width, std::uint32_t height,
                                                                       const JpegWebSettings& settings, ByteSink& sink);
std::expected<std::vector<std::uint8_t>, CodecError> encode_jpeg_rgb8(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb, std::uint8_t quality,
    bool progressive, bool optimize_huffman, std::optional<std::span<const std::uint8_t>> icc, float dpi,
    bool write_dpi, std::optional<std::string_view> xmp,
    std::optional<std::span<const std::uint8_t>> exif = std::nullopt,
    std::optional<std::span<const std::uint8_t>> iptc = std::nullopt);

}  // namespace ostrel::codecs::web

#pragma once
// The generic decoder interface behind GIF, BMP, TGA, ICO, QOI and Radiance HDR: one header parse,
// limits, dimensions and colour type, the ICC profile and EXIF when the format has them, and the
// whole image into a caller's buffer. Each backend reports errors by kind; map_err turns them into
// CodecError.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/metadata.hpp"

namespace ostrel::codecs {
class BandDecoder;
}

namespace ostrel::codecs::via_image {

enum class ColorType : std::uint8_t { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16, Rgb32F, Rgba32F };

std::uint32_t bytes_per_pixel(ColorType type);
ChannelLayout layout_of(ColorType type);
SampleType sample_of(ColorType type);

struct Error {
  enum class Kind : std::uint8_t { DimensionLimit, MemoryLimit, UnsupportedLimit, Unsupported, Decoding, Parameter };
  Kind kind = Kind::Decoding;
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline Error decoding(std::string message) { return {Error::Kind::Decoding, std::move(message)}; }
inline Error unsupported(std::string message) { return {Error::Kind::Unsupported, std::move(message)}; }

struct DecoderLimits {
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  std::uint64_t max_alloc = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  virtual ColorType color_type() const = 0;
  // Refuses sizes past the limits before anything is allocated.
  virtual Result<void> set_limits(const DecoderLimits& limits);
  virtual Result<std::optional<std::vector<std::uint8_t>>> icc_profile() { return std::nullopt; }
  virtual Result<std::optional<std::vector<std::uint8_t>>> exif() { return std::nullopt; }
  // Whether the bytes after the header can hold the picture even at the format's densest coding;
  // asked once the size has passed the limits, so that a picture its data cannot hold is refused
  // in the words its decode would end with, before a buffer of it is made.
  virtual Result<void> data_holds_picture() const { return {}; }
  // The resolution the header states, in pixels per inch.
  virtual std::optional<Resolution> resolution() const { return std::nullopt; }
  // Exactly width × height × bytes per pixel, samples in native order.
  virtual Result<void> read_image(std::span<std::uint8_t> out) = 0;

 protected:
  DecoderLimits limits_{};
};

// The colour table of a BMP, none without one; the header is parsed, no pixels are.
Result<std::optional<std::vector<std::array<std::uint8_t, 3>>>> bmp_colour_table(std::span<const std::uint8_t> bytes);

// The GIF check of Decoder::data_holds_picture, for the first frame's rectangle.
Result<void> gif_data_holds_first_frame(std::span<const std::uint8_t> bytes);

// Backends. Each parses the header and fails on anything it cannot decode.
Result<std::unique_ptr<Decoder>> open_gif(std::span<const std::uint8_t> bytes);
// The first frame of a GIF handed out in bands over its logical screen; none when the file cannot
// be read so (its whole decode then says why).
std::unique_ptr<BandDecoder> open_gif_bands(std::span<const std::uint8_t> bytes, const Limits& limits);
Result<std::unique_ptr<Decoder>> open_bmp(std::span<const std::uint8_t> bytes);
Result<std::unique_ptr<Decoder>> open_tga(std::span<const std::uint8_t> bytes);
Result<std::unique_ptr<Decoder>> open_ico(std::span<const std::uint8_t> bytes);
Result<std::unique_ptr<Decoder>> open_qoi(std::span<const std::uint8_t> bytes);
Result<std::unique_ptr<Decoder>> open_hdr(std::span<const std::uint8_t> bytes);

CodecError map_err(Format format, const Error& error);
// Creates the format's decoder, gives it the limits and tests its size against them.
std::expected<std::unique_ptr<Decoder>, CodecError> open(Format format, std::span<const std::uint8_t> bytes,
                                                         const Limits& limits);
// The generic decode of Gif, Bmp, Tga, Ico, Qoi and Hdr (the GIF frame count warning included).
std::expected<Image, CodecError> decode(Format format, std::span<const std::uint8_t> bytes, const Limits& limits);

// What a walk over a GIF's blocks finds besides the first frame's pixels: the image descriptors,
// counted (`complete` when the walk ended on the trailer), and the first ICC profile ("ICCRGBG1012")
// and XMP packet ("XMP DataXMP") application extensions, wherever in the file they stand. An XMP
// packet without its trailer, or not UTF-8, is left out.
struct GifScan {
  std::uint32_t frames = 0;
  bool complete = false;
  std::optional<std::vector<std::uint8_t>> icc;
  std::optional<std::string> xmp;
};
GifScan scan_gif(std::span<const std::uint8_t> bytes);
// What both roads of a GIF take from its scan: the profile and XMP packet, and the frames warning.
void attach(const GifScan& scan, std::optional<std::vector<std::uint8_t>>& icc, Metadata& metadata,
            std::vector<DecodeWarning>& warnings);

// What the GIF writer holds to choose its palette for a picture of this many pixels: each distinct
// colour counted (in a table of every colour from GIF_TABLE_PIXELS on), listed, and looked up once
// its palette entry is known.
std::uint64_t gif_palette_bytes(std::uint64_t pixels);

}  // namespace ostrel::codecs::via_image

#pragma once
// The one exit from an Image to file bytes, and the warnings that tell before a save what the
// format will lose. Both follow one write plan, so the warnings and the file always agree.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/codecs/error.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/codecs/image.hpp"

namespace ostrel::codecs {

struct EncodeOptions {
  // RGB JPEG colour: true halves it (4:2:0), false keeps it whole (4:4:4); none chooses by the
  // quality, as ImageMagick and libvips do: whole from JPEG_FULL_COLOUR_QUALITY up.
  std::optional<bool> jpeg_subsampling;
  bool png_interlaced = false;
  bool webp_lossless = true;
  bool tiff_bigtiff = false;  // true forces BigTIFF; false lets the writer choose by size
  bool embed_icc = true;
  bool keep_metadata = true;  // EXIF, XMP, resolution and text
  std::uint8_t png_compression = 2;  // 0 none, 1 fast, 2 level 6, 3 level 9
  std::uint8_t tiff_compression = 0;
  std::uint8_t exr_compression = 3;
  std::optional<std::uint8_t> dpx_bits;  // 0, 1, 2, 3 for 8, 10, 12, 16 bits; none: by the source
  std::uint8_t jpeg_quality = 90;
  std::uint8_t webp_quality = 80;
  bool avif_lossless = true;
  std::uint8_t avif_quality = 80;  // of lossy AVIF
  // The most of a JPEG's strip symbols its writer keeps in memory, past a small share, when the
  // temporary folder takes no more of them: what the save was weighed at for them. Past it the save
  // is refused, naming the folder. None: all of them.
  std::optional<std::uint64_t> jpeg_strips_memory;
  // Lossy WebP and AVIF, and JPEG, at this quality: what a quality the user gives means.
  void lossy_at(std::uint8_t quality) noexcept {
    jpeg_quality = webp_quality = avif_quality = quality;
    webp_lossless = avif_lossless = false;
  }
  bool operator==(const EncodeOptions&) const = default;
};

namespace fidelity {
struct Plan;
}

class FidelityWarning {
 public:
  struct Unwritable {
    Format format;
    bool operator==(const Unwritable&) const = default;
  };
  struct Depth {
    SampleType from;
    SampleType to;
    bool operator==(const Depth&) const = default;
  };
  struct Clipped {
    bool operator==(const Clipped&) const = default;
  };
  struct AlphaDropped {
    bool operator==(const AlphaDropped&) const = default;
  };
  struct AlphaBinary {
    bool operator==(const AlphaBinary&) const = default;
  };
  struct CmykConverted {
    ChannelLayout to;
    bool operator==(const CmykConverted&) const = default;
  };
  struct LabConverted {
    ChannelLayout to;
    bool operator==(const LabConverted&) const = default;
  };
  struct Grayscale {
    bool operator==(const Grayscale&) const = default;
  };
  struct Quantized {
    bool operator==(const Quantized&) const = default;
  };
  struct Lossy {
    bool operator==(const Lossy&) const = default;
  };
  struct IccDropped {
    bool operator==(const IccDropped&) const = default;
  };
  struct ExifDropped {
    bool operator==(const ExifDropped&) const = default;
  };
  struct XmpDropped {
    bool operator==(const XmpDropped&) const = default;
  };
  struct DpiDropped {
    bool operator==(const DpiDropped&) const = default;
  };
  struct TextDropped {
    bool operator==(const TextDropped&) const = default;
  };
  struct IptcDropped {
    bool operator==(const IptcDropped&) const = default;
  };
  struct TooLarge {
    std::string block;
    std::uint64_t bytes = 0;
    bool operator==(const TooLarge&) const = default;
  };
  struct Oversize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Oversize&) const = default;
  };
  using Variant = std::variant<Unwritable, Depth, Clipped, AlphaDropped, AlphaBinary, CmykConverted, LabConverted,
                               Grayscale, Quantized, Lossy, IccDropped, ExifDropped, XmpDropped, DpiDropped,
                               TextDropped, IptcDropped, TooLarge, Oversize>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  FidelityWarning(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit by design

  const Variant& variant() const noexcept { return v_; }
  template <class V>
  const V* get_if() const noexcept {
    return std::get_if<V>(&v_);
  }
  std::string message() const;
  bool operator==(const FidelityWarning&) const = default;

 private:
  Variant v_;
};

// Whether the message of a save warning tells of a block of metadata the picture itself carried
// (ICC profile, EXIF, XMP, text, IPTC, a block too large) that the format drops: a fact about that
// one picture, where the other warnings tell what the format does to every picture given it.
// The JPEG quality from which the colour is kept whole unless the options say otherwise.
inline constexpr std::uint8_t JPEG_FULL_COLOUR_QUALITY = 90;

// Whether an RGB JPEG written with these options has its colour halved (4:2:0).
bool jpeg_halves_colour(const EncodeOptions& options) noexcept;

bool drops_carried_metadata(std::string_view message);

// The file bytes of the image in `format`; the image is not changed.
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, Format format,
                                                            const EncodeOptions& options);

// Whether the program's own readers would refuse a file of this picture, as written in `format`
// (its layout and sample type as the file holds them): the refusal its writers give first, so that
// nothing is written that cannot be opened again.
std::optional<CodecError> reopen_refusal(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                         SampleType sample, Format format);

// What encode and begin_encode answer, before they read a pixel, for a picture of this size, layout
// and sample type: a format that cannot be written, an empty picture, a side or a file past what
// the format holds (each naming its limit), or one the program's readers refuse (reopen_refusal).
// None when the format's writer takes the picture.
std::optional<CodecError> encode_refusal(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                         SampleType sample, Format format, const EncodeOptions& options);

namespace fidelity {

struct Plan {
  SampleType sample;
  ChannelLayout layout;
  bool operator==(const Plan&) const = default;
};

// What will be written for an image of this sample type and layout; pure.
Plan plan(SampleType sample, ChannelLayout layout, Format format, std::optional<std::uint8_t> dpx_bits);
// What a save of the image will lose, in a fixed order; never fails.
std::vector<FidelityWarning> fidelity_warnings_with(const Image& image, Format format, const EncodeOptions& options);

// The float samples a file of `written` samples takes without clipping light past black or white:
// 0..1 for a float file that clips (FITS); half an 8-bit level further for an integer file. An
// 8-bit file's first and last levels take what rounds to them, and a 16-bit file loses of such a
// sample less than an 8-bit level shows: what a colour transform leaves a hair past 0 or 1 of an
// in-gamut colour (Adobe RGB's black back from linear light at -0.00003) is no light the file
// cuts off.
struct Unclipped {
  float low = 0.0f, high = 1.0f;
  bool holds(float v) const noexcept { return v >= low && v <= high; }  // false for a NaN
};
Unclipped unclipped(SampleType written) noexcept;

// The least alpha a file of `written` samples holds as full: half a step of its depth short of one,
// one itself for a float file. A picture whose every alpha reaches it has no transparency the file
// could show, and is written without an alpha channel.
float full_alpha(SampleType written) noexcept;

}  // namespace fidelity
}  // namespace ostrel::codecs

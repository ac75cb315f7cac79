#pragma once
// The flat image every reader produces and every writer consumes: interleaved samples with their
// layout and type, the side data writers carry on, decode warnings and the ICC profile as stored.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/codecs/error.hpp"
#include "ostrel/codecs/format.hpp"

namespace ostrel::codecs {

// Samples per pixel, alpha included.
constexpr std::uint32_t channels(ChannelLayout layout) noexcept {
  constexpr std::uint32_t table[] = {1, 2, 3, 4, 4, 5, 3, 4};
  return table[static_cast<std::size_t>(layout)];
}
// The odd codes carry alpha as the last sample.
constexpr bool has_alpha(ChannelLayout layout) noexcept { return (static_cast<unsigned>(layout) & 1u) != 0; }
constexpr std::uint32_t color_channels(ChannelLayout layout) noexcept {
  return channels(layout) - (has_alpha(layout) ? 1 : 0);
}
constexpr ChannelLayout without_alpha(ChannelLayout layout) noexcept {
  return static_cast<ChannelLayout>(static_cast<unsigned>(layout) & ~1u);
}
constexpr ChannelLayout with_alpha(ChannelLayout layout) noexcept {
  return static_cast<ChannelLayout>(static_cast<unsigned>(layout) | 1u);
}
// Two layouts of one colour family differ only by alpha.
constexpr bool same_family(ChannelLayout a, ChannelLayout b) noexcept { return without_alpha(a) == without_alpha(b); }
constexpr std::uint32_t bytes_per_sample(SampleType sample) noexcept {
  constexpr std::uint32_t table[] = {1, 2, 2, 4};
  return table[static_cast<std::size_t>(sample)];
}
constexpr std::uint32_t bytes_per_pixel(ChannelLayout layout, SampleType sample) noexcept {
  return channels(layout) * bytes_per_sample(sample);
}

struct Metadata {
  std::vector<std::pair<std::string, std::string>> text;  // in file order
  std::optional<std::vector<std::uint8_t>> exif;          // with or without the "Exif\0\0" prefix
  std::optional<std::string> xmp;                         // valid UTF-8
  std::optional<std::vector<std::uint8_t>> image_resources;
  std::optional<std::vector<std::uint8_t>> image_source_data;
  std::optional<std::vector<std::uint8_t>> iptc;      // IPTC-IIM records
  std::optional<std::pair<float, float>> resolution;  // pixels per inch, x then y
  // OpenEXR, which has no place of its own for an ICC profile: the primaries and white of its linear
  // samples (red, green, blue and white x and y) in its standard chromaticities attribute, and the
  // profile they are in (the image's) in an attribute "iccProfile" beside it.
  std::optional<std::array<float, 8>> chromaticities;
  std::optional<std::vector<std::uint8_t>> exr_profile;

  bool operator==(const Metadata&) const = default;
};

// A non-fatal loss noted while decoding; message() is what users read.
class DecodeWarning {
 public:
  struct AnimationFrames {
    std::optional<std::uint32_t> count;
    bool operator==(const AnimationFrames&) const = default;
  };
  struct Pages {
    std::optional<std::uint32_t> count;
    bool operator==(const Pages&) const = default;
  };
  struct ExrParts {
    std::optional<std::uint32_t> count;
    bool operator==(const ExrParts&) const = default;
  };
  struct DisplayWindow {
    std::uint32_t display_width = 0;
    std::uint32_t display_height = 0;
    std::int32_t data_x = 0;
    std::int32_t data_y = 0;
    bool operator==(const DisplayWindow&) const = default;
  };
  struct Truncated {
    Format format;
    bool operator==(const Truncated&) const = default;
  };
  struct DeepComposited {
    Format format;
    std::uint32_t max_samples = 0;
    bool operator==(const DeepComposited&) const = default;
  };
  struct ImageElements {
    std::uint32_t count = 0;
    bool operator==(const ImageElements&) const = default;
  };
  struct DpxTransfer {
    std::uint8_t transfer = 0;
    std::uint8_t colorimetric = 0;
    bool operator==(const DpxTransfer&) const = default;
  };
  // A colour description (H.273 codes) that no ICC profile holds, such as the PQ or HLG transfer.
  struct UnmanagedColour {
    Format format;
    std::uint16_t primaries = 0;
    std::uint16_t transfer = 0;
    bool operator==(const UnmanagedColour&) const = default;
  };
  // What the platform decoder said while it decoded past damage, in its own words (tidied): the
  // picture came out, but not as the file's writer meant it.
  struct Decoder {
    Format format;
    std::string text;
    bool operator==(const Decoder&) const = default;
  };
  // An embedded colour profile that is not a whole one of the picture's colours
  // (cms::embedded_profile_fits), left out.
  struct DamagedProfile {
    bool operator==(const DamagedProfile&) const = default;
  };
  // IPTC records that do not walk to their block's end (iptc::records_sound), left out.
  struct DamagedIptc {
    bool operator==(const DamagedIptc&) const = default;
  };
  // Float samples that were not numbers or infinite, replaced as they were read (finite.hpp).
  struct NonFinite {
    std::uint64_t not_numbers = 0;
    std::uint64_t infinite = 0;
    SampleType sample = SampleType::F32;  // what they were read into
    bool operator==(const NonFinite&) const = default;
  };
  // A text chunk (a PNG's tEXt, zTXt or iTXt) whose text passed what one chunk, or all of a file's
  // text together (`whole_file`), may come to: left out, the rest read on.
  struct TextDropped {
    std::string chunk;
    std::string keyword;
    std::uint64_t limit = 0;
    bool whole_file = false;
    bool operator==(const TextDropped&) const = default;
  };
  using Variant =
      std::variant<AnimationFrames, Pages, ExrParts, DisplayWindow, Truncated, DeepComposited, ImageElements,
                   DpxTransfer, UnmanagedColour, Decoder, DamagedProfile, DamagedIptc, NonFinite, TextDropped>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  DecodeWarning(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit by design

  const Variant& variant() const noexcept { return v_; }
  template <class V>
  const V* get_if() const noexcept {
    return std::get_if<V>(&v_);
  }
  std::string message() const;
  bool operator==(const DecodeWarning&) const = default;

 private:
  Variant v_;
};

// The name of a DPX transfer or colorimetric code ("undefined" for 255, "unknown" past 12).
std::string_view dpx_code_name(std::uint8_t code);

struct Image {
  std::vector<std::uint8_t> pixels;  // row-major, top row first; 16- and 32-bit samples in native order
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ChannelLayout layout = ChannelLayout::Rgba;
  SampleType sample = SampleType::U8;
  Metadata metadata;
  std::vector<DecodeWarning> warnings;
  std::optional<std::vector<std::uint8_t>> icc_profile;  // as stored in the file, not parsed

  // Takes the buffer without copying; its length must be width × height × bytes per pixel.
  static std::expected<Image, CodecError> from_raw(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                                   SampleType sample, std::vector<std::uint8_t> pixels);
  static std::expected<Image, CodecError> from_u16(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                                   std::span<const std::uint16_t> samples);
  // Half floats as their bit patterns.
  static std::expected<Image, CodecError> from_f16(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                                   std::span<const std::uint16_t> samples);
  static std::expected<Image, CodecError> from_f32(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                                   std::span<const float> samples);
  // Quantizes normalised samples into `sample`, then from_raw.
  static std::expected<Image, CodecError> from_normalized(std::uint32_t width, std::uint32_t height,
                                                          ChannelLayout layout, SampleType sample,
                                                          std::span<const float> samples);

  std::uint64_t sample_count() const noexcept { return pixels.size() / bytes_per_sample(sample); }
  // Every sample as a float, integers divided by their full scale; floats as they are.
  std::vector<float> to_normalized() const;
  std::optional<std::vector<float>> to_f32_samples() const;
  // One sample by its index (not its byte offset); an index past the end panics.
  float sample_normalized(std::size_t index) const;
  // The same picture in another layout and sample type, colour-unmanaged; never fails.
  Image convert(ChannelLayout layout, SampleType sample) const;
  // This picture where it is already in that layout and sample type, else its conversion, kept in
  // `held` for as long as the caller needs it.
  const Image& in(ChannelLayout layout, SampleType sample, std::optional<Image>& held) const {
    if (this->layout == layout && this->sample == sample) return *this;
    return held.emplace(convert(layout, sample));
  }
  // Turns the pixels upright for an EXIF orientation 2 to 8 and rewrites the EXIF and XMP
  // orientation to 1; any other value returns the image unchanged.
  std::expected<Image, CodecError> oriented(std::uint16_t orientation) &&;

  bool operator==(const Image&) const = default;
};

// Samples as bytes of `sample`: integers rounded from the clamped value (NaN to 0), half floats
// rounded to nearest even, floats unchanged.
std::vector<std::uint8_t> quantize(std::span<const float> samples, SampleType sample);

// Half-precision conversions on bit patterns: exact widening, round-to-nearest-even narrowing.
float f16_to_f32(std::uint16_t bits) noexcept;
std::uint16_t f32_to_f16(float value) noexcept;

}  // namespace ostrel::codecs

/*
 * Builds Image values from raw bytes or typed samples, words the warnings a decode leaves behind,
 * and converts between half and single floats. The typed constructors turn their samples into
 * bytes and hand them to from_raw, where the buffer length is checked against the image shape, so
 * a wrong sample count shows up there as a byte count error. A warning's text is made on demand by
 * visiting the stored alternative. The float conversions work on bit patterns and keep no state.
 */
#include "ostrel/codecs/image.hpp"

#include <algorithm>
#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <new>

#include "ostrel/base/number_format.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/cms/embedded_profile.hpp"
#include "ostrel/codecs/finite.hpp"
#include "ostrel/codecs/metadata.hpp"

namespace ostrel::codecs {

using base::format_number;

namespace {

template <class T>
std::vector<std::uint8_t> bytes_of(std::span<const T> values) {
  // The bytes keep the machine's own order, so the samples in the buffer are native-endian. An
  // empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  std::vector<std::uint8_t> out(values.size_bytes());
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// The table is shifted by one: slot 0 is the name for code 255, and code 0 starts at slot 1.
constexpr std::string_view DPX_NAMES[14] = {
    "undefined", "user-defined", "printing density", "linear", "logarithmic", "unspecified video", "SMPTE 274M",
    "ITU-R BT.709", "ITU-R BT.601 625-line", "ITU-R BT.601 525-line", "NTSC composite video",
    "PAL composite video", "Z linear", "Z homogeneous"};

}  // namespace

std::string_view dpx_code_name(std::uint8_t code) {
  // The wrap brings 255 round to slot 0. Code 12 gives 13, the last name; code 13 gives 14 and so
  // reads as unknown.
  const unsigned at = (code + 1u) % 256u;
  return at < 14 ? DPX_NAMES[at] : std::string_view("unknown");
}

// Text has one overload for each kind of warning, and std::visit picks it by the stored type. A
// new alternative needs a matching overload or the visit does not compile.
std::string DecodeWarning::message() const {
  struct Text {
    std::string operator()(const AnimationFrames& w) const {
      if (!w.count) return "only the first frame of the animation was imported";
      return fmt::format("only the first of {} frames was imported", format_number(*w.count));
    }
    std::string operator()(const Pages& w) const {
      if (!w.count) return "only the first page of the file was imported";
      return fmt::format("only the first of {} pages was imported", format_number(*w.count));
    }
    std::string operator()(const ExrParts& w) const {
      if (!w.count) return "only one EXR part of the file was imported";
      return fmt::format("only one of {} EXR parts was imported", format_number(*w.count));
    }
    std::string operator()(const DisplayWindow& w) const {
      return fmt::format("opened on the full display window stage ({}x{}); the data sits at ({}, {})",
                         format_number(w.display_width), format_number(w.display_height), format_number(w.data_x),
                         format_number(w.data_y));
    }
    std::string operator()(const Truncated& w) const {
      return fmt::format("{} data ends early (the file is truncated or damaged); part of the image is missing",
                         name(w.format));
    }
    std::string operator()(const DeepComposited& w) const {
      return fmt::format(
          "{} deep data was composited into a flat image (up to {} samples per pixel); per-pixel depth is not kept",
          name(w.format), format_number(w.max_samples));
    }
    std::string operator()(const ImageElements& w) const {
      return fmt::format("only the first of {} image elements was imported", format_number(w.count));
    }
    std::string operator()(const DpxTransfer& w) const {
      return fmt::format(
          "DPX transfer characteristic: {} ({}), colorimetric: {} ({}); the code values were imported as stored, "
          "without a colour transform",
          dpx_code_name(w.transfer), format_number(w.transfer), dpx_code_name(w.colorimetric),
          format_number(w.colorimetric));
    }
    std::string operator()(const UnmanagedColour& w) const {
      // Two transfer codes get a readable suffix after their number; for other codes the number
      // stands alone.
      const std::string_view transfer = w.transfer == 16 ? " (PQ)" : w.transfer == 18 ? " (HLG)" : "";
      return fmt::format(
          "{} colour description: primaries {}, transfer characteristic {}{}; no ICC profile holds it, so the code "
          "values were imported as stored, without a colour transform",
          name(w.format), format_number(w.primaries), format_number(w.transfer), transfer);
    }
    std::string operator()(const Decoder& w) const {
      return fmt::format("{} decoder: {}", name(w.format), w.text);
    }
    std::string operator()(const DamagedProfile&) const { return std::string(cms::DAMAGED_PROFILE_WARNING); }
    std::string operator()(const DamagedIptc&) const { return std::string(iptc::DAMAGED_IPTC_WARNING); }
    std::string operator()(const NonFinite& w) const {
      // The two counts are repacked as the type non_finite_message takes, with the sample type
      // passed beside them.
      return non_finite_message(codecs::NonFinite{w.not_numbers, w.infinite}, w.sample);
    }
    std::string operator()(const TextDropped& w) const {
      // The limit belongs either to the text of the whole file or to this one chunk, and the
      // wording has to say which.
      if (w.whole_file)
        return fmt::format("the {} chunk \"{}\" was left out: the file's text passes {} bytes", w.chunk, w.keyword,
                           format_number(w.limit));
      return fmt::format("the {} chunk \"{}\" was left out: its text passes {} bytes", w.chunk, w.keyword,
                         format_number(w.limit));
    }
  };
  return std::visit(Text{}, v_);
}

std::expected<Image, CodecError> Image::from_raw(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                                 SampleType sample, std::vector<std::uint8_t> pixels) {
  // Two 32-bit factors cannot overflow 64 bits, so this product needs no check. The channel and
  // byte factors can push it over and are multiplied with one. The last comparison matters where
  // size_t is narrower than 64 bits.
  std::uint64_t expected = std::uint64_t{width} * height;
  if (__builtin_mul_overflow(expected, std::uint64_t{channels(layout)}, &expected) ||
      __builtin_mul_overflow(expected, std::uint64_t{bytes_per_sample(sample)}, &expected) ||
      expected > std::numeric_limits<std::size_t>::max())
    return std::unexpected(CodecError::invalid("image size overflows usize"));
  // The length must match exactly: a longer buffer is refused like a short one. Two by two pixels
  // with three channels of two bytes need 24. A zero width or height expects an empty buffer.
  if (pixels.size() != expected)
    return std::unexpected(CodecError::invalid(
        fmt::format("buffer has {} bytes, expected {} for {}x{} {} {}", format_number(pixels.size()),
                    format_number(expected), format_number(width), format_number(height), debug_name(layout),
                    debug_name(sample))));
  Image image;
  image.pixels = std::move(pixels);
  image.width = width;
  image.height = height;
  image.layout = layout;
  image.sample = sample;
  return image;
}

std::expected<Image, CodecError> Image::from_u16(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                                 std::span<const std::uint16_t> samples) {
  return from_raw(width, height, layout, SampleType::U16, bytes_of(samples));
}

// The samples are half-float bit patterns already, so they are copied like from_u16 does and
// differ just in the sample type recorded.
std::expected<Image, CodecError> Image::from_f16(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                                 std::span<const std::uint16_t> samples) {
  return from_raw(width, height, layout, SampleType::F16, bytes_of(samples));
}

std::expected<Image, CodecError> Image::from_f32(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                                 std::span<const float> samples) {
  return from_raw(width, height, layout, SampleType::F32, bytes_of(samples));
}

std::expected<Image, CodecError> Image::from_normalized(std::uint32_t width, std::uint32_t height,
                                                        ChannelLayout layout, SampleType sample,
                                                        std::span<const float> samples) {
  // The samples are quantized before the size is checked, so a wrong count is found after that
  // work is done.
  return from_raw(width, height, layout, sample, quantize(samples, sample));
}

// A half fits a float exactly, so no rounding is needed here, unlike in f32_to_f16.
float f16_to_f32(std::uint16_t h) noexcept {
  const std::uint32_t sign = std::uint32_t{h & 0x8000u} << 16;
  std::uint32_t exp = (h >> 10) & 0x1F;
  std::uint32_t mant = h & 0x3FFu;
  std::uint32_t bits;
  if (exp == 0x1F) {
    // Infinity has a zero mantissa and stays infinity; a NaN keeps its payload in the upper
    // mantissa bits.
    bits = sign | 0x7F800000u | (mant << 13);
  } else if (exp != 0) {
    // 112 is the difference of the exponent biases, 127 and 15. 0x3C00 has exponent 15, which
    // becomes 127, giving 1.0.
    bits = sign | ((exp + 112) << 23) | (mant << 13);
  } else if (mant == 0) {
    bits = sign;
  } else {
    // Subnormal: normalise the mantissa.
    exp = 113;
    // Shifts until the leading one reaches bit 10; the mantissa is not zero here, so the loop
    // ends. For 0x0001 it takes ten steps, exp drops to 103, and the result is 2^-24.
    while ((mant & 0x400u) == 0) {
      mant <<= 1;
      --exp;
    }
    bits = sign | (exp << 23) | ((mant & 0x3FFu) << 13);
  }
  return std::bit_cast<float>(bits);
}

// Rounds to the nearest half, with ties going to the even mantissa.
std::uint16_t f32_to_f16(float value) noexcept {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  const std::uint32_t abs = x & 0x7FFFFFFFu;
  if (abs >= 0x7F800000u) {  // infinity or NaN; a NaN keeps a set mantissa bit
    // Without the forced 0x200, a NaN whose payload sits in the low 13 bits would turn into
    // infinity.
    return static_cast<std::uint16_t>(sign | 0x7C00u | (abs > 0x7F800000u ? 0x200u | ((abs >> 13) & 0x3FFu) : 0));
  }
  if (abs >= 0x477FF000u) return static_cast<std::uint16_t>(sign | 0x7C00u);  // rounds past 65504
  if (abs < 0x38800000u) {
    // Half subnormal or zero: shift the full mantissa into place with round-to-nearest-even.
    if (abs < 0x33000000u) return static_cast<std::uint16_t>(sign);  // below half the smallest subnormal
    // The early return above leaves e at 102 or more, so the shift stays between 14 and 24.
    const std::uint32_t e = abs >> 23;
    const std::uint32_t m = (abs & 0x7FFFFFu) | 0x800000u;
    const std::uint32_t shift = 126 - e;  // 14 + (112 - e) + 1 … places the value at 2^-24 units
    std::uint32_t r = m >> shift;
    const std::uint32_t rem = m & ((1u << shift) - 1);
    const std::uint32_t half = 1u << (shift - 1);
    // A carry up to 0x400 is right as it stands: those are the bits of the smallest normal half.
    if (rem > half || (rem == half && (r & 1u))) ++r;
    return static_cast<std::uint16_t>(sign | r);
  }
  // Exponent and mantissa move down together and are rebiased in one subtraction. For 1.0, 0x1FC00
  // minus 0x1C000 is 0x3C00.
  std::uint32_t r = ((abs >> 13) - (112u << 10));
  const std::uint32_t rem = abs & 0x1FFFu;
  // A mantissa carry runs into the exponent, which is the correct next value. The cutoff at
  // 0x477FF000 keeps it from reaching infinity here.
  if (rem > 0x1000u || (rem == 0x1000u && (r & 1u))) ++r;
  return static_cast<std::uint16_t>(sign | r);
}

}  // namespace ostrel::codecs

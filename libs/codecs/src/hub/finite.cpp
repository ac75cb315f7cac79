// The replacement of samples that are not numbers or are infinite, in the readers' conversion
// passes, and the one warning a file gives of them.

#include "ostrel/codecs/finite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ostrel/base/number_format.hpp"

namespace ostrel::codecs {
namespace {

// IEEE samples as their bit patterns: all exponent bits set is an infinity (no mantissa) or a NaN.
struct Half {
  using Bits = std::uint16_t;
  // LARGEST is the pattern just below infinity: 0x7C00 - 1.
  static constexpr Bits EXPONENT = 0x7C00, MANTISSA = 0x03FF, SIGN = 0x8000, LARGEST = 0x7BFF;  // 65504
};
struct Single {
  using Bits = std::uint32_t;
  static constexpr Bits EXPONENT = 0x7F800000, MANTISSA = 0x007FFFFF, SIGN = 0x80000000, LARGEST = 0x7F7FFFFF;
};

// Counted in samples, not bytes: 512 bytes of halves, 1024 of singles.
constexpr std::size_t BLOCK = 256;

// A test the compiler vectorises.
template <class T>
bool block_holds_one(const std::uint8_t* data, std::size_t at, std::size_t end) noexcept {
  using Bits = typename T::Bits;
  bool some = false;
  for (std::size_t i = at; i < end; ++i) {
    Bits b;
    std::memcpy(&b, data + i * sizeof(Bits), sizeof(Bits));
    // The result is gathered without leaving early, which keeps the loop free of branches; memcpy
    // allows data that is not aligned for Bits.
    some |= (b & T::EXPONENT) == T::EXPONENT;
  }
  return some;
}

template <class T>
bool any_as(const std::uint8_t* data, std::size_t count) noexcept {
  // Stops at the first block that holds one, so the early exit costs a test per block, not per
  // sample. The last block is cut at count: 600 samples give blocks of 256, 256 and 88.
  for (std::size_t at = 0; at < count; at += BLOCK)
    if (block_holds_one<T>(data, at, std::min(count, at + BLOCK))) return true;
  return false;
}

template <class T>
void make_finite_as(std::uint8_t* data, std::size_t count, NonFinite& seen) noexcept {
  using Bits = typename T::Bits;
  for (std::size_t at = 0; at < count; at += BLOCK) {
    const std::size_t end = std::min(count, at + BLOCK);
    // The rare block that holds one is walked.
    if (!block_holds_one<T>(data, at, end)) [[likely]]
      continue;
    for (std::size_t i = at; i < end; ++i) {
      Bits b;
      std::memcpy(&b, data + i * sizeof(Bits), sizeof(Bits));
      if ((b & T::EXPONENT) != T::EXPONENT) continue;
      // A NaN becomes positive zero whatever its sign bit was.
      if (b & T::MANTISSA) {
        b = 0;
        ++seen.not_numbers;
      } else {
        // Minus infinity as a half, 0xFC00, keeps 0x8000 and becomes 0xFBFF, which is -65504.
        b = static_cast<Bits>((b & T::SIGN) | T::LARGEST);
        ++seen.infinite;
      }
      std::memcpy(data + i * sizeof(Bits), &b, sizeof(Bits));
    }
  }
}

std::string_view depth_name(SampleType sample) {
  return sample == SampleType::F16 ? "16-bit float" : "32-bit float";
}

}  // namespace

// Works in place on samples in the machine's byte order. Counts are added to what `seen` already
// holds, so one NonFinite can gather a whole file over several calls. Integer samples are left
// alone, and trailing bytes short of a sample are ignored.
void make_finite(std::span<std::uint8_t> samples, SampleType sample, NonFinite& seen) noexcept {
  if (sample == SampleType::F32) make_finite_as<Single>(samples.data(), samples.size() / 4, seen);
  if (sample == SampleType::F16) make_finite_as<Half>(samples.data(), samples.size() / 2, seen);
}

bool any_non_finite(std::span<const std::uint8_t> samples, SampleType sample) noexcept {
  if (sample == SampleType::F32) return any_as<Single>(samples.data(), samples.size() / 4);
  if (sample == SampleType::F16) return any_as<Half>(samples.data(), samples.size() / 2);
  return false;
}

// Copies the picture only when a sample needs replacing. The result refers either to `image` or to
// the copy inside `finite`, so both must stay alive and unchanged while it is used. The counts are
// dropped here, so no warning comes of this pass.
const Image& finite_for_writing(const Image& image, std::optional<Image>& finite) {
  if (!any_non_finite(image.pixels, image.sample)) [[likely]]
    return image;
  finite = image;
  NonFinite seen;
  make_finite(finite->pixels, finite->sample, seen);
  return *finite;
}

std::string non_finite_message(const NonFinite& seen, SampleType sample) {
  using base::format_number;
  const auto plural = [](std::uint64_t n, std::string_view one, std::string_view many) {
    return n == 1 ? one : many;
  };
  // The pronoun follows the count of infinite samples, since NaNs are read as 0 and keep no sign.
  const std::string largest =
      fmt::format("the largest value a {} sample holds, keeping {} sign", depth_name(sample),
                  plural(seen.infinite, "its", "their"));
  if (seen.not_numbers == 0)
    return fmt::format("{} infinite {} read as {}", format_number(seen.infinite),
                       plural(seen.infinite, "sample was", "samples were"), largest);
  // One NaN and two infinities give "1 sample that is not a number was read as 0 and 2 infinite
  // samples as the largest value ...".
  std::string text = fmt::format("{} {} read as 0", format_number(seen.not_numbers),
                                 plural(seen.not_numbers, "sample that is not a number was",
                                        "samples that are not numbers were"));
  if (seen.infinite != 0)
    text += fmt::format(" and {} infinite {} as {}", format_number(seen.infinite),
                        plural(seen.infinite, "sample", "samples"), largest);
  return text;
}

}  // namespace ostrel::codecs

#pragma once
// Float samples that are not numbers, or infinite: a damaged render may hold them, and every filter
// that mixes neighbours spreads them over the picture (a NaN blurred is a square of NaN, which an
// 8-bit file shows as a hole). Readers replace them where they convert the samples they read, a NaN
// by 0 and an infinity by the largest value of its sign the sample type holds, and say how many in
// one warning a file.

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ostrel/codecs/format.hpp"
#include "ostrel/codecs/image.hpp"

namespace ostrel::codecs {

struct NonFinite {
  std::uint64_t not_numbers = 0;  // read as 0
  std::uint64_t infinite = 0;     // read as the largest value of their sign

  bool any() const noexcept { return not_numbers != 0 || infinite != 0; }
  NonFinite& operator+=(const NonFinite& more) noexcept {
    not_numbers += more.not_numbers;
    infinite += more.infinite;
    return *this;
  }
  bool operator==(const NonFinite&) const = default;
};

// The largest finite half float.
inline constexpr float HALF_LARGEST = 65504.0f;

// One sample, for the loops that convert samples one at a time; `largest` is that of the sample type
// the picture is read into.
inline float finite_sample(float v, NonFinite& seen, float largest = FLT_MAX) noexcept {
  if (std::isfinite(v)) [[likely]]
    return v;
  if (std::isnan(v)) {
    ++seen.not_numbers;
    return 0.0f;
  }
  ++seen.infinite;
  return std::signbit(v) ? -largest : largest;
}

// Every sample of native-order F16 or F32 samples in place (the bytes of other types are left);
// what it met is added to `seen`.
void make_finite(std::span<std::uint8_t> samples, SampleType sample, NonFinite& seen) noexcept;
// Whether any of native-order F16 or F32 samples is a NaN or an infinity; only reads.
bool any_non_finite(std::span<const std::uint8_t> samples, SampleType sample) noexcept;

// Writers take the same rule: a float file holds numbers only, whatever the colour steps before
// the encoder made of the largest float. The image as it is when its samples are finite, else a
// copy in `finite` with them replaced.
const Image& finite_for_writing(const Image& image, std::optional<Image>& finite);

// The counts of many workers: each adds its own once, and only when it met any, so that a picture
// of finite samples costs no shared write.
class NonFiniteTally {
 public:
  void add(const NonFinite& seen) noexcept {
    if (!seen.any()) return;
    not_numbers_.fetch_add(seen.not_numbers, std::memory_order_relaxed);
    infinite_.fetch_add(seen.infinite, std::memory_order_relaxed);
  }
  NonFinite total() const noexcept {
    return {not_numbers_.load(std::memory_order_relaxed), infinite_.load(std::memory_order_relaxed)};
  }

 private:
  std::atomic<std::uint64_t> not_numbers_{0};
  std::atomic<std::uint64_t> infinite_{0};
};

// "3 samples that are not numbers were read as 0 and 2 infinite samples as the largest value a
// 32-bit float sample holds, keeping their sign"; `sample` is the type they were read into.
std::string non_finite_message(const NonFinite& seen, SampleType sample);

}  // namespace ostrel::codecs

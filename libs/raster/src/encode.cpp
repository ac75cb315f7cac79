/*
 * Turns normalized float samples into the bytes of a sample type, or rounds them in place to what
 * that type can hold. The two encoders check the output length before they write; all three pick
 * the sample type once for the whole run, not per sample.
 */
#include "ostrel/raster/encode.hpp"

#include <algorithm>

#include "ostrel/base/panic.hpp"
#include "sample_codec.hpp"

namespace ostrel::raster {

void encode_pixel(const color::PixelFormat& format, std::span<const float> values,
                  std::span<std::uint8_t> out) {
  // The smaller count wins: three values for a four-channel format write three samples and leave
  // the bytes of the fourth as they were.
  std::size_t n = std::min(values.size(), format.channels());
  base::check_range(0, n * color::bytes(format.sample), out.size());
  detail::with_sample_type(
      format.sample, [&](auto s) { detail::encode_run<decltype(s)::value>(values.data(), out.data(), n); });
}

void encode_samples(color::SampleType sample, std::span<const float> values, std::span<std::uint8_t> out) {
  base::check_range(0, values.size() * color::bytes(sample), out.size());
  detail::with_sample_type(sample, [&](auto s) {
    detail::encode_run<decltype(s)::value>(values.data(), out.data(), values.size());
  });
}

void quantise_samples(color::SampleType sample, std::span<float> values) {
  detail::with_sample_type(sample, [&](auto s) {
    constexpr color::SampleType S = decltype(s)::value;
    if constexpr (S == color::SampleType::F32) {
      auto* bytes = reinterpret_cast<std::uint8_t*>(values.data());
      if constexpr (detail::HOST_LITTLE_ENDIAN) {
        detail::finite_run(bytes, bytes, values.size());
      } else {
        for (float& v : values) v = finite_sample(v);
      }
    } else {
      // Blocks on the stack spare an allocation, at two bytes a sample: 2500 values go as 1024,
      // 1024 and 452.
      constexpr std::size_t RUN = 1024;
      std::uint8_t stored[RUN * 2];
      for (std::size_t i = 0; i < values.size(); i += RUN) {
        const std::size_t n = std::min(RUN, values.size() - i);
        detail::encode_run<S>(values.data() + i, stored, n);
        detail::decode_run<S>(stored, values.data() + i, n);
      }
    }
  });
}

}  // namespace ostrel::raster

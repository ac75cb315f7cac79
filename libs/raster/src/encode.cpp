#include "ostrel/raster/encode.hpp"

#include <algorithm>

#include "ostrel/base/panic.hpp"
#include "sample_codec.hpp"

namespace ostrel::raster {

void encode_pixel(const color::PixelFormat& format, std::span<const float> values,
                  std::span<std::uint8_t> out) {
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

}  // namespace ostrel::raster

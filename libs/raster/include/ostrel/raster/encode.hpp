#pragma once
// Quantization of normalized samples into stored ones: the inverse of color::read_sample.

#include <cstdint>
#include <span>

#include "ostrel/color/pixel_format.hpp"

namespace ostrel::raster {

// Writes min(values, channels) samples to the start of `out`, sample k at byte k × sample bytes.
// U8 and U16 clamp to 0..1, scale by 255 or 65535, add 0.5, truncate and cap (NaN gives 0); F32 is
// stored bit for bit but for a NaN, stored as 0, and an infinity, stored as the largest float of its
// sign (finite.hpp). Bytes after the last written sample are left alone.
void encode_pixel(const color::PixelFormat& format, std::span<const float> values,
                  std::span<std::uint8_t> out);

// Every value as one sample of `sample` by the same rule, values.size() × sample bytes from the start
// of `out`: the type is settled once for the whole run.
void encode_samples(color::SampleType sample, std::span<const float> values, std::span<std::uint8_t> out);

// Each value replaced by what storing it as `sample` and reading it back gives (U8 and U16 to their
// steps, clamped, NaN to 0; F32 made finite), without a surface to hold the stored samples.
void quantise_samples(color::SampleType sample, std::span<float> values);

// The other way: n 8-bit samples as normalized floats, bit for bit the division by 255 as
// color::read_sample makes it.
void decode_u8_samples(const std::uint8_t* in, float* out, std::size_t n) noexcept;

}  // namespace ostrel::raster

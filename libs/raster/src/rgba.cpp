/*
 * Converts rows of normalized samples between pixel formats, with straight RGBA as the meeting
 * point of different colour modes. The detail functions work on raw pointers and check no lengths;
 * the public ones check the spans they are given, then call them for a row or a single pixel. No
 * result outlives a call: the reuse of the previous pixel's colour stays within one row.
 */
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/row_convert.hpp"

#include <cstring>

#include "ostrel/base/panic.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "rgba_rows.hpp"

namespace ostrel::raster {

using color::ColorMode;
using color::PixelFormat;

namespace detail {

namespace {

// The colour conversions are pure functions of their inputs (and of the thread's CMYK space, fixed
// for the row), so a pixel whose inputs have the same bits as the one before reuses its result.
template <std::size_t N>
bool same_bits(const float* a, const float* b) noexcept {
  // Bits, not values: 0.0 and -0.0 count as different and merely cost another conversion, while a
  // NaN matches its own bits, which == would deny.
  return std::memcmp(a, b, N * sizeof(float)) == 0;
}

}  // namespace

void to_rgba_row(const PixelFormat& format, const float* s, std::size_t n, Rgba* out) {
  const std::size_t colour = color::channels(format.mode), stride = format.channels();
  // Alpha follows the colour samples of its pixel: in RGB with alpha the stride is 4, so pixel 2
  // has its alpha at s[2 * 4 + 3] = s[11].
  auto alpha = [&](std::size_t i) { return format.alpha ? s[i * stride + colour] : 1.0f; };
  switch (format.mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      for (std::size_t i = 0; i < n; ++i) {
        const float g = s[i * stride];
        out[i] = {g, g, g, alpha(i)};
      }
      return;
    case ColorMode::Indexed:
    case ColorMode::Rgb:
    case ColorMode::Multichannel:
      for (std::size_t i = 0; i < n; ++i) {
        const float* p = s + i * stride;
        // Indexed and Multichannel samples pass as red, green and blue just as they stand; no
        // palette is consulted here.
        out[i] = {p[0], p[1], p[2], alpha(i)};
      }
      return;
    case ColorMode::Cmyk: {
      color::convert::Rgb3 rgb{};
      for (std::size_t i = 0; i < n; ++i) {
        const float* p = s + i * stride;
        // The test on i keeps p - stride inside the row. Alpha is not compared, so a run of one
        // ink mix with varying alpha is converted once.
        if (i == 0 || !same_bits<4>(p, p - stride)) rgb = color::convert::cmyk_to_rgb(p[0], p[1], p[2], p[3]);
        out[i] = {rgb[0], rgb[1], rgb[2], alpha(i)};
      }
      return;
    }
    case ColorMode::Lab: {
      color::convert::Rgb3 rgb{};
      for (std::size_t i = 0; i < n; ++i) {
        const float* p = s + i * stride;
        if (i == 0 || !same_bits<3>(p, p - stride)) {
          // Normalized 0.5 becomes L = 50, but a = 0.5 * 255 - 128 = -0.5: neutral a and b sit at
          // 128 / 255. from_rgba_row applies the inverse, and the two must change together.
          rgb = color::convert::lab_to_srgb(p[0] * 100.0f, p[1] * 255.0f - 128.0f, p[2] * 255.0f - 128.0f);
        }
        out[i] = {rgb[0], rgb[1], rgb[2], alpha(i)};
      }
      return;
    }
  }
}

void from_rgba_row(const PixelFormat& format, const Rgba* in, std::size_t n, float* out) {
  const std::size_t colour = color::channels(format.mode), stride = format.channels();
  switch (format.mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      for (std::size_t i = 0; i < n; ++i) out[i * stride] = color::convert::rgb_to_grey(in[i][0], in[i][1], in[i][2]);
      break;
    case ColorMode::Indexed:
    case ColorMode::Rgb:
    case ColorMode::Multichannel:
      for (std::size_t i = 0; i < n; ++i) {
        float* o = out + i * stride;
        o[0] = in[i][0];
        o[1] = in[i][1];
        o[2] = in[i][2];
      }
      break;
    case ColorMode::Cmyk: {
      color::convert::Cmyk4 k{};
      for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || !same_bits<3>(in[i].data(), in[i - 1].data())) {
          k = color::convert::rgb_to_cmyk(in[i][0], in[i][1], in[i][2]);
        }
        std::memcpy(out + i * stride, k.data(), 4 * sizeof(float));
      }
      break;
    }
    case ColorMode::Lab: {
      std::array<float, 3> lab{};
      for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || !same_bits<3>(in[i].data(), in[i - 1].data())) {
          lab = color::convert::srgb_to_lab(in[i][0], in[i][1], in[i][2]);
        }
        float* o = out + i * stride;
        o[0] = lab[0] / 100.0f;
        o[1] = (lab[1] + 128.0f) / 255.0f;
        o[2] = (lab[2] + 128.0f) / 255.0f;
      }
      break;
    }
  }
  // Colour is written without regard to alpha, so a format that has none drops it with no
  // blending: half-transparent red becomes full red.
  if (format.alpha) {
    for (std::size_t i = 0; i < n; ++i) out[i * stride + colour] = in[i][3];
  }
}

void convert_row(const PixelFormat& source, const PixelFormat& target, const float* in, std::size_t n,
                 float* out, Rgba* scratch) {
  // The scratch row is touched only on this path, where it must hold n pixels.
  if (source.mode != target.mode) {
    to_rgba_row(source, in, n, scratch);
    from_rgba_row(target, scratch, n, out);
    return;
  }
  // Same mode: the colour samples are copied; alpha is kept, added as opaque, or dropped.
  const std::size_t colour = color::channels(source.mode), si = source.channels(), so = target.channels();
  // With the mode equal, equal channel counts mean that both formats have alpha or neither has, so
  // the row is one block. memcpy requires that in and out do not overlap.
  if (si == so) {
    std::memcpy(out, in, n * si * sizeof(float));
    return;
  }
  // Here exactly one side has alpha, so the strides differ: from RGB with alpha to plain RGB,
  // pixel 1 moves from in[4] to out[3].
  for (std::size_t i = 0; i < n; ++i) {
    std::memcpy(out + i * so, in + i * si, colour * sizeof(float));
    if (target.alpha) out[i * so + colour] = source.alpha ? in[i * si + colour] : 1.0f;
  }
}

}  // namespace detail

Rgba to_rgba(const PixelFormat& format, std::span<const float> samples) {
  base::check_range(0, format.channels(), samples.size());
  Rgba out;
  detail::to_rgba_row(format, samples.data(), 1, &out);
  return out;
}

std::vector<float> from_rgba(const PixelFormat& format, const Rgba& rgba) {
  std::vector<float> out(format.channels());
  detail::from_rgba_row(format, &rgba, 1, out.data());
  return out;
}

// Returns the number of samples written, so a caller can step through a larger buffer; what lies
// beyond them in out is left alone.
std::size_t from_rgba_into(const PixelFormat& format, const Rgba& rgba, std::span<float> out) {
  const std::size_t n = format.channels();
  base::check_range(0, n, out.size());
  detail::from_rgba_row(format, &rgba, 1, out.data());
  return n;
}

// The output length sets the pixel count: 10 pixels of a four-channel format need at least 40
// samples, and further ones are ignored.
void to_rgba_row(const PixelFormat& format, std::span<const float> samples, std::span<Rgba> out) {
  base::check_range(0, out.size() * format.channels(), samples.size());
  detail::to_rgba_row(format, samples.data(), out.size(), out.data());
}

// Here the input sets the count, and out may be longer than needed.
void from_rgba_row(const PixelFormat& format, std::span<const Rgba> rgba, std::span<float> out) {
  base::check_range(0, rgba.size() * format.channels(), out.size());
  detail::from_rgba_row(format, rgba.data(), rgba.size(), out.data());
}

std::vector<float> convert_pixel(const PixelFormat& source, const PixelFormat& target,
                                 std::span<const float> samples) {
  base::check_range(0, source.channels(), samples.size());
  std::vector<float> out(target.channels());
  // One quadruple is scratch enough for a row of one pixel.
  Rgba scratch;
  detail::convert_row(source, target, samples.data(), 1, out.data(), &scratch);
  return out;
}

}  // namespace ostrel::raster

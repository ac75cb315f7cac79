/*
 * Blurs interleaved float buffers in place with edge-clamped box passes, and takes weighted
 * bilinear samples from images for other filters. The Gaussian route turns sigma into three box
 * radii and runs them over the rows, then over the columns, sharing one scratch vector between the
 * passes. Blurring mixes neighbouring pixels, so data with alpha has to be premultiplied before it
 * and divided by alpha once afterwards.
 */
#include "ostrel/algo/filters/fxutil.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/raster/rgba.hpp"
#include "pixel_ops.hpp"

namespace ostrel::algo::fxutil {
namespace {

// One clamped running box along `n` values spaced by `stride` in line (a gathered copy).
void box_line(const float* line, std::size_t n, std::size_t c, std::size_t r, float* out, std::size_t out_stride) {
  const double inv = 1.0 / static_cast<double>(2 * r + 1);
  const auto at = [&](std::int64_t j, std::size_t k) {
    const std::int64_t i = std::clamp<std::int64_t>(j, 0, static_cast<std::int64_t>(n) - 1);
    return static_cast<double>(line[static_cast<std::size_t>(i) * c + k]);
  };
  const auto ri = static_cast<std::int64_t>(r);
  for (std::size_t k = 0; k < c; ++k) {
    double sum = 0;
    // Only this seed costs more for a larger radius; after it the sum slides by one add and one
    // subtract. Values 3, 6, 9 with r = 1 seed 3 + 3 + 6 = 12, then give 18 and 24, so the output
    // is 4, 6, 8.
    for (std::int64_t j = -ri; j <= ri; ++j) sum += at(j, k);
    for (std::size_t x = 0; x < n; ++x) {
      out[x * out_stride + k] = static_cast<float>(sum * inv);
      const auto xi = static_cast<std::int64_t>(x);
      // Subtracts a source value whose output may already be written, so line must not share
      // storage with out.
      sum += at(xi + ri + 1, k) - at(xi - ri, k);
    }
  }
}

}  // namespace

// The number of rows comes from the size of data, and a trailing partial row is left untouched.
void box_rows_n(std::span<float> data, std::size_t width, std::size_t channels, std::size_t radius,
                std::vector<float>& scratch) {
  if (width == 0 || radius == 0 || channels == 0) return;
  const std::size_t row = width * channels;
  if (scratch.size() < row) scratch.resize(row);
  for (std::size_t y = 0; y + 1 <= data.size() / row; ++y) {
    float* p = data.data() + y * row;
    std::copy_n(p, row, scratch.data());
    box_line(scratch.data(), width, channels, radius, p, channels);
  }
}

void box_cols_n(std::span<float> data, std::size_t width, std::size_t height, std::size_t channels,
                std::size_t radius, std::vector<float>& scratch) {
  if (height == 0 || radius == 0 || width == 0 || channels == 0) return;
  if (scratch.size() < height * channels) scratch.resize(height * channels);
  const std::size_t stride = width * channels;
  for (std::size_t x = 0; x < width; ++x) {
    for (std::size_t y = 0; y < height; ++y) {
      std::copy_n(data.data() + y * stride + x * channels, channels, scratch.data() + y * channels);
    }
    // The output stride of a whole row scatters the gathered column back to where it came from.
    box_line(scratch.data(), height, channels, radius, data.data() + x * channels, stride);
  }
}

void box_blur_n(std::span<float> data, std::size_t width, std::size_t height, std::size_t channels, std::size_t radius) {
  std::vector<float> scratch(channels * std::max(width, height));
  box_rows_n(data, width, channels, radius, scratch);
  box_cols_n(data, width, height, channels, radius, scratch);
}

std::vector<std::size_t> gauss_radii(float sigma) {
  const auto widths = blur::gauss_box_widths(sigma);
  std::vector<std::size_t> r(3);
  for (std::size_t i = 0; i < 3; ++i) r[i] = (widths[i] - 1) / 2;
  // Keeps a small sigma from rounding down to three passes that do nothing.
  if (r[0] == 0 && r[1] == 0 && r[2] == 0) r[0] = 1;
  return r;
}

void gauss_blur_n(std::span<float> data, std::size_t width, std::size_t height, std::size_t channels, float sigma) {
  // Written as a negation so that a NaN sigma also leaves the data unchanged.
  if (!(sigma >= 0.3f)) return;
  const auto r = gauss_radii(sigma);
  std::vector<float> scratch(channels * std::max(width, height));
  for (std::size_t i = 0; i < 3; ++i) box_rows_n(data, width, channels, r[i], scratch);
  for (std::size_t i = 0; i < 3; ++i) box_cols_n(data, width, height, channels, r[i], scratch);
}

std::vector<float> premul_window(const image::Image& image, const geom::Rect& rect, bool alpha) {
  std::vector<float> out = image::crop(image, rect);
  if (alpha) detail::premultiply(out, image.channels);
  return out;
}

// Adds to acc without clearing it, so the caller zeroes it first and divides by its own sample
// count. The rectangle r has to lie inside the image, since the taps are read from anywhere within
// it.
void add_sample_premul(const image::Image& image, const geom::Rect& r, bool premultiply, std::span<float> acc,
                       float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y) || r.is_empty()) return;
  // Pixel centres sit at half coordinates: x = 10.75 becomes 10.25, which weights column 10 by
  // 0.75 and column 11 by 0.25.
  const float fx = std::clamp(x - 0.5f, static_cast<float>(r.x0), static_cast<float>(r.x1 - 1));
  const float fy = std::clamp(y - 0.5f, static_cast<float>(r.y0), static_cast<float>(r.y1 - 1));
  const auto ix = static_cast<std::int32_t>(std::floor(fx)), iy = static_cast<std::int32_t>(std::floor(fy));
  const std::int32_t ix1 = std::min(r.x1 - 1, ix + 1), iy1 = std::min(r.y1 - 1, iy + 1);
  const float u = fx - static_cast<float>(ix), v = fy - static_cast<float>(iy);
  const struct {
    std::int32_t x, y;
    float w;
  } taps[4] = {{ix, iy, (1 - u) * (1 - v)}, {ix1, iy, u * (1 - v)}, {ix, iy1, (1 - u) * v}, {ix1, iy1, u * v}};
  const std::size_t c = image.channels;
  for (const auto& t : taps) {
    // A tap of zero weight is skipped, so a NaN stored there cannot spread into the sum.
    if (!(t.w > 0)) continue;
    const float* p = image.pixel(t.x, t.y);
    if (!premultiply) {
      for (std::size_t k = 0; k < c && k < acc.size(); ++k) acc[k] += t.w * p[k];
    } else {
      const float a = p[c - 1];
      for (std::size_t k = 0; k + 1 < c && k < acc.size(); ++k) acc[k] += t.w * a * p[k];
      if (c - 1 < acc.size()) acc[c - 1] += t.w * a;
    }
  }
}

void unpremul_px(std::span<float> pixel, bool alpha) {
  if (!alpha || pixel.size() < 2) return;
  detail::unpremultiply(pixel, pixel.size());
}

float luma(color::ColorMode mode, bool alpha, std::span<const float> pixel) {
  using color::ColorMode;
  switch (mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
    case ColorMode::Lab:
      return pixel.empty() ? 0.0f : pixel[0];
    case ColorMode::Rgb:
      return pixel.size() < 3 ? 0.0f : 0.299f * pixel[0] + 0.587f * pixel[1] + 0.114f * pixel[2];
    // Other modes go through RGBA; a pixel with too few samples for its format counts as black.
    default: {
      const color::PixelFormat f{mode, color::SampleType::F32, alpha};
      if (pixel.size() < f.channels()) return 0.0f;
      const auto rgba = raster::to_rgba(f, pixel);
      return 0.299f * rgba[0] + 0.587f * rgba[1] + 0.114f * rgba[2];
    }
  }
}

}  // namespace ostrel::algo::fxutil

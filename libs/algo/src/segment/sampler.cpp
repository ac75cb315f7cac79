/*
 * Reads an image rectangle as opaque RGB, at full size or averaged down, and crops selection masks
 * to their set pixels. rgb() flattens what rgba() delivers onto a grey backdrop, and
 * SurfaceSampler supplies those pixels from its surface. rgb_scaled() runs rgb() and downsample()
 * on bands in parallel, so rgba() must tolerate concurrent calls on one sampler. trim_region() is
 * independent of the sampling and works on a finished mask.
 */
#include "ostrel/algo/segment/sampler.hpp"

#include <algorithm>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::segment {

using geom::Rect;

RgbImage RgbImage::downsample(std::uint64_t f) const {
  if (f <= 1) return *this;
  RgbImage out;
  // Rounding up keeps a partial block at the right or bottom edge: width 10 with f = 4 gives 3
  // columns, the last averaging source columns 8 and 9. Every block therefore covers at least one
  // pixel and count cannot be zero.
  out.width = (width + f - 1) / f;
  out.height = (height + f - 1) / f;
  out.data.resize(out.width * out.height);
  for (std::uint64_t j = 0; j < out.height; ++j) {
    for (std::uint64_t i = 0; i < out.width; ++i) {
      std::array<float, 3> sum{};
      std::uint64_t count = 0;
      for (std::uint64_t y = j * f; y < std::min(height, (j + 1) * f); ++y) {
        for (std::uint64_t x = i * f; x < std::min(width, (i + 1) * f); ++x) {
          const auto& p = data[y * width + x];
          for (std::size_t c = 0; c < 3; ++c) sum[c] += p[c];
          ++count;
        }
      }
      for (std::size_t c = 0; c < 3; ++c) sum[c] /= static_cast<float>(count);
      out.data[j * out.width + i] = sum;
    }
  }
  return out;
}

RgbImage Sampler::rgb(const Rect& rect) const {
  RgbImage out;
  out.width = rect.width();
  out.height = rect.height();
  const auto px = rgba(rect);
  out.data.resize(px.size());
  for (std::size_t i = 0; i < px.size(); ++i) {
    // Alpha is clamped because it is used as a blend weight; outside 0..1 it would push the result
    // beyond backdrop and colour.
    const float a = std::clamp(px[i][3], 0.0f, 1.0f);
    for (std::size_t c = 0; c < 3; ++c)
      out.data[i][c] = (1.0f - a) * GREY_BACKDROP + a * std::clamp(px[i][c], 0.0f, 1.0f);
  }
  return out;
}

RgbImage Sampler::rgb_scaled(const Rect& rect, std::uint64_t f) const {
  if (f <= 1) return rgb(rect);
  const std::uint64_t w = rect.width(), h = rect.height();
  RgbImage out;
  out.width = (w + f - 1) / f;
  out.height = (h + f - 1) / f;
  // A band is a whole number of output rows, so it starts on a multiple of f and its blocks
  // coincide with those of a single pass over the rectangle.
  const std::uint64_t k = std::max<std::uint64_t>(1, (SCALED_BAND_ROWS + f - 1) / f);
  const std::uint64_t bands = (out.height + k - 1) / k;
  std::vector<RgbImage> parts(static_cast<std::size_t>(bands));
  // Each task fills only its own slot, and the slots are joined in index order afterwards, so
  // scheduling cannot change the row order.
  base::parallel_for(parts.size(), [&](std::size_t b) {
    const std::uint64_t first = b * k, last = std::min(out.height, (b + 1) * k);
    const Rect band{rect.x0, static_cast<std::int32_t>(rect.y0 + static_cast<std::int64_t>(f * first)), rect.x1,
                    static_cast<std::int32_t>(std::min<std::int64_t>(rect.y1, rect.y0 + static_cast<std::int64_t>(f * last)))};
    parts[b] = rgb(band).downsample(f);
  });
  out.data.reserve(out.width * out.height);
  for (const RgbImage& p : parts) out.data.insert(out.data.end(), p.data.begin(), p.data.end());
  return out;
}

std::vector<std::array<float, 4>> SurfaceSampler::rgba(const Rect& rect) const {
  std::vector<std::array<float, 4>> out(static_cast<std::size_t>(rect.area()), std::array<float, 4>{});
  if (!rect.is_empty()) surface_->read_rgba_into(rect, out);
  return out;
}

std::optional<selection::Region> trim_region(const selection::Region& region) {
  const std::size_t width = region.rect.width();
  if (width == 0 || region.mask.size() < width) return std::nullopt;
  // Integer division drops a trailing partial row of the mask.
  const std::size_t rows = region.mask.size() / width;
  // The bounds start inverted, and x1 and y1 are exclusive. Any set pixel makes x1 at least 1, so
  // x1 == 0 later means an empty mask.
  std::size_t x0 = width, x1 = 0, y0 = rows, y1 = 0;
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = region.mask.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      if (!row[x]) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x + 1);
      y0 = std::min(y0, y);
      y1 = y + 1;
    }
  }
  if (x1 == 0) return std::nullopt;
  if (x0 == 0 && y0 == 0 && x1 == width && y1 == rows) return region;
  selection::Region out;
  out.rect = {static_cast<std::int32_t>(region.rect.x0 + static_cast<std::int64_t>(x0)),
              static_cast<std::int32_t>(region.rect.y0 + static_cast<std::int64_t>(y0)),
              static_cast<std::int32_t>(region.rect.x0 + static_cast<std::int64_t>(x1)),
              static_cast<std::int32_t>(region.rect.y0 + static_cast<std::int64_t>(y1))};
  out.mask.reserve((x1 - x0) * (y1 - y0));
  for (std::size_t y = y0; y < y1; ++y) {
    const auto* row = region.mask.data() + y * width;
    out.mask.insert(out.mask.end(), row + x0, row + x1);
  }
  return out;
}

}  // namespace ostrel::algo::segment

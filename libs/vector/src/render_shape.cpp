#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "ostrel/base/saturating.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/vector/render.hpp"
#include "ostrel/vector/stroke.hpp"

namespace ostrel::vector {
namespace {

using color::ColorMode;
using color::PixelFormat;
using doc::vector::StrokeAlign;
using geom::Rect;

// An inverted fill covers everything outside its outline: as far as any canvas reaches.
constexpr Rect kEverywhere{-536870912, -536870912, 536870911, 536870911};

// The pixels a rasteriser's edges can touch, or nothing.
std::optional<Rect> pixel_rect(const raster::Rasterizer& r) {
  if (!r.bounds()) return std::nullopt;
  const auto [x0, y0, x1, y1] = *r.bounds();
  const Rect rect{base::saturating_cast<std::int32_t>(std::floor(x0)),
                  base::saturating_cast<std::int32_t>(std::floor(y0)),
                  base::saturating_cast<std::int32_t>(std::ceil(x1) + 1.0),
                  base::saturating_cast<std::int32_t>(std::ceil(y1) + 1.0)};
  if (rect.is_empty()) return std::nullopt;
  return rect;
}

void join(std::optional<Rect>& bounds, const std::optional<Rect>& r) {
  if (r) bounds = bounds ? bounds->union_with(*r) : *r;
}

stroke::StrokeStyle style_of(const doc::vector::ShapeStroke& s) {
  const double w = std::fmax(static_cast<double>(s.width), 0.0);
  stroke::StrokeStyle style;
  style.dashes.reserve(s.dashes.size());
  for (float d : s.dashes) style.dashes.push_back(static_cast<double>(d) * w);
  style.width = w;
  style.miter_limit = std::fmax(static_cast<double>(s.miter_limit), 1.0);
  style.dash_offset = static_cast<double>(s.dash_offset) * w;
  style.cap = s.cap;
  style.join = s.join;
  return style;
}

// Writes the samples of `n` straight RGBA pixels into `out` (pre-zeroed, format.channels() per pixel);
// pixels of alpha 0 keep their zeros. The mode is settled once per row.
void encode_row(const PixelFormat& format, const Rgba* in, std::size_t n, float* out) {
  const std::size_t stride = format.channels();
  const std::size_t colour = color::channels(format.mode);
  const bool alpha = format.alpha;
  switch (format.mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      for (std::size_t i = 0; i < n; ++i) {
        const Rgba& p = in[i];
        if (!(p[3] > 0)) continue;
        float* o = out + i * stride;
        o[0] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
        if (alpha) o[1] = p[3];
      }
      return;
    case ColorMode::Indexed:
    case ColorMode::Rgb:
    case ColorMode::Multichannel:
      for (std::size_t i = 0; i < n; ++i) {
        const Rgba& p = in[i];
        if (!(p[3] > 0)) continue;
        float* o = out + i * stride;
        o[0] = p[0];
        o[1] = p[1];
        o[2] = p[2];
        if (alpha) o[3] = p[3];
      }
      return;
    case ColorMode::Cmyk:
    case ColorMode::Lab: {
      // A colour transform costs far more than a comparison: runs of one colour convert once.
      const PixelFormat opaque{format.mode, format.sample, false};
      std::array<float, color::MAX_CHANNELS> last{};
      const Rgba* last_in = nullptr;
      for (std::size_t i = 0; i < n; ++i) {
        const Rgba& p = in[i];
        if (!(p[3] > 0)) continue;
        if (!last_in || std::memcmp(last_in->data(), p.data(), 3 * sizeof(float)) != 0) {
          ::ostrel::raster::from_rgba_into(opaque, p, last);
          last_in = &p;
        }
        float* o = out + i * stride;
        std::copy_n(last.begin(), colour, o);
        if (alpha) o[colour] = p[3];
      }
      return;
    }
  }
}

// Whether a piece would change what the surface reads: with alpha, some pixel is not transparent;
// without, some sample is not zero.
bool holds_something(const PixelFormat& format, std::span<const float> samples) {
  if (format.alpha) {
    const std::size_t stride = format.channels();
    for (std::size_t i = stride - 1; i < samples.size(); i += stride) {
      if (samples[i] > 0) return true;
    }
    return false;
  }
  return std::ranges::any_of(samples, [](float v) { return v != 0; });
}

}  // namespace

CompiledShape::CompiledShape(const doc::vector::ShapeLayer& shape, const geom::Rect& canvas, double tolerance,
                             const pattern::PreparedPatterns* patterns) {
  const doc::vector::Path& path = shape.path;
  const Box shape_box = path.control_bounds().value_or(Box{0, 0, 0, 0});
  const Box canvas_box{static_cast<double>(canvas.x0), static_cast<double>(canvas.y0),
                       static_cast<double>(canvas.x1), static_cast<double>(canvas.y1)};

  // Built even without a fill: an Inside or Outside stroke is cut by it.
  raster::Rasterizer fill_coverage = fill_rasterizer(path, tolerance);
  if (shape.fill) {
    fill_ = FillPart{fill_coverage, Paint::from_fill(*shape.fill, shape_box, canvas_box, patterns)};
    if (!path.inverted) join(bounds_, pixel_rect(fill_coverage));
  }

  if (shape.stroke && shape.stroke->width > 0 && shape.stroke->opacity > 0) {
    const doc::vector::ShapeStroke& s = *shape.stroke;
    stroke::StrokeStyle style = style_of(s);
    const bool all_closed = std::ranges::all_of(path.subpaths, [](const auto& sp) { return sp.closed; });
    if (all_closed && s.align != StrokeAlign::Center) {
      // Twice as wide and cut by the outline: the half on the unwanted side disappears. Dashes keep
      // the single width, as the user sees them.
      style.width *= 2;
      clip_ = std::move(fill_coverage);
      clip_inside_ = s.align == StrokeAlign::Inside;
    }
    raster::Rasterizer coverage = stroke::stroke_rasterizer(path, style, tolerance);
    join(bounds_, pixel_rect(coverage));
    stroke_ = StrokePart{std::move(coverage), Paint::from_fill(s.paint, shape_box, canvas_box, patterns),
                         std::min(s.opacity, 1.0f)};
  }

  if (shape.fill && path.inverted) bounds_ = kEverywhere;
}

std::vector<Rgba> CompiledShape::render_rgba(const geom::Rect& rect) const {
  const std::size_t w = rect.width();
  std::vector<Rgba> out(rect.area(), Rgba{0, 0, 0, 0});
  if (out.empty()) return out;
  const double x0 = rect.x0, y0 = rect.y0;

  if (fill_) {
    const std::vector<float> cov = fill_->coverage.render(rect);
    fill_->paint.visit([&](const auto& paint) {
      for (std::size_t i = 0, y = 0; i < out.size(); ++y) {
        const double cy = y0 + static_cast<double>(y) + 0.5;
        for (std::size_t x = 0; x < w; ++x, ++i) {
          const float c = cov[i];
          if (!(c > 0)) continue;
          Rgba p = paint.at(x0 + static_cast<double>(x) + 0.5, cy);
          p[3] *= c;
          out[i] = p;
        }
      }
    });
  }

  if (stroke_) {
    std::vector<float> cov = stroke_->coverage.render(rect);
    if (clip_) {
      const std::vector<float> keep = clip_->render(rect);
      if (clip_inside_) {
        for (std::size_t i = 0; i < cov.size(); ++i) cov[i] = cov[i] * keep[i];
      } else {
        for (std::size_t i = 0; i < cov.size(); ++i) cov[i] = cov[i] * (1.0f - keep[i]);
      }
    }
    const float opacity = stroke_->opacity;
    stroke_->paint.visit([&](const auto& paint) {
      for (std::size_t i = 0, y = 0; i < out.size(); ++y) {
        const double cy = y0 + static_cast<double>(y) + 0.5;
        for (std::size_t x = 0; x < w; ++x, ++i) {
          const float s = cov[i];
          if (!(s > 0)) continue;
          const Rgba p = paint.at(x0 + static_cast<double>(x) + 0.5, cy);
          Rgba& d = out[i];
          // "Over" with straight alpha: the stroke lies on top of the fill.
          const float a = opacity * s * p[3];
          const float out_a = a + d[3] * (1.0f - a);
          if (out_a > 0) {
            for (int c = 0; c < 3; ++c) d[c] = (p[c] * a + d[c] * d[3] * (1.0f - a)) / out_a;
          }
          d[3] = out_a;
        }
      }
    });
  }
  return out;
}

::ostrel::raster::Surface CompiledShape::render(const color::PixelFormat& format,
                                                const geom::Rect& rect) const {
  ::ostrel::raster::Surface surface(format);
  if (!bounds_) return surface;
  const Rect area = rect.intersect(*bounds_);
  // CMYK and Lab samples follow the caller's CMYK space, also on the pool's threads.
  const auto space = color::convert::current_cmyk_space();
  const std::size_t stride = format.channels();
  render_bands(surface, area, [&](const Rect& band) {
    return color::convert::with_cmyk_space(space, [&] {
      const std::vector<Rgba> rgba = render_rgba(band);
      const std::size_t w = band.width(), h = band.height();
      std::vector<BandPiece> pieces;
      for (std::int64_t tx = band.x0 >> 8; tx <= (band.x1 - 1) >> 8; ++tx) {
        const std::int64_t left = std::max<std::int64_t>(band.x0, tx * geom::TILE_SIZE);
        const std::int64_t right = std::min<std::int64_t>(band.x1, tx * geom::TILE_SIZE + geom::TILE_SIZE);
        const auto pw = static_cast<std::size_t>(right - left);
        const auto skip = static_cast<std::size_t>(left - band.x0);
        std::vector<float> samples(pw * h * stride, 0.0f);
        for (std::size_t y = 0; y < h; ++y) {
          encode_row(format, rgba.data() + y * w + skip, pw, samples.data() + y * pw * stride);
        }
        if (!holds_something(format, samples)) continue;
        pieces.emplace_back(
            Rect{static_cast<std::int32_t>(left), band.y0, static_cast<std::int32_t>(right), band.y1},
            std::move(samples));
      }
      return pieces;
    });
  });
  return surface;
}

::ostrel::raster::Surface render_shape(const doc::vector::ShapeLayer& shape, const color::PixelFormat& format,
                                       const geom::Rect& rect, const pattern::PreparedPatterns* patterns) {
  return CompiledShape(shape, rect, 0.01, patterns).render(format, rect);
}

}  // namespace ostrel::vector

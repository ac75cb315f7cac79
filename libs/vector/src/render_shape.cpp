#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numbers>
#include <span>
#include <utility>

#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/raster/encode.hpp"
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
                             const pattern::PreparedPatterns* patterns, const color::light::ColorIntake& colors) {
  const doc::vector::Path& path = shape.path;
  const Box shape_box = path.control_bounds().value_or(Box{0, 0, 0, 0});
  const Box canvas_box{static_cast<double>(canvas.x0), static_cast<double>(canvas.y0),
                       static_cast<double>(canvas.x1), static_cast<double>(canvas.y1)};

  // Built even without a fill: an Inside or Outside stroke is cut by it.
  raster::Rasterizer fill_coverage = fill_rasterizer(path, tolerance);
  if (shape.fill) {
    fill_ = FillPart{fill_coverage, Paint::from_fill(*shape.fill, shape_box, canvas_box, patterns, colors)};
    if (!path.inverted) join(bounds_, pixel_rect(fill_coverage));
  }

  if (shape.stroke && shape.stroke->width > 0 && shape.stroke->opacity > 0) {
    const doc::vector::ShapeStroke& s = *shape.stroke;
    stroke::StrokeStyle style = style_of(s);
    const bool all_closed = std::ranges::all_of(path.subpaths, [](const auto& sp) { return sp.closed; });
    const bool cut = all_closed && s.align != StrokeAlign::Center;
    if (cut) {
      // Twice as wide and cut by the outline: the half on the unwanted side disappears. Dashes keep
      // the single width, as the user sees them.
      style.width *= 2;
      clip_inside_ = s.align == StrokeAlign::Inside;
    }
    raster::Rasterizer coverage = stroke::stroke_rasterizer(path, style, tolerance);
    // Where the stroke meets the outline both coverages share one edge, so the part of a pixel they
    // both cover is not their product but follows from the coverage of their union. A band that
    // reaches further than a pixel's diagonal from the outline covers every pixel the outline cuts
    // through whole (but at bevelled joins, caps and dash ends), so that union is the whole pixel;
    // a narrower band is rendered with the outline to tell it.
    meets_outline_ = shape.fill.has_value() || cut;
    if (meets_outline_ && style.width / 2 < std::numbers::sqrt2) union_ = fill_coverage.united_with(coverage);
    if (cut) clip_ = std::move(fill_coverage);
    join(bounds_, pixel_rect(coverage));
    stroke_ = StrokePart{std::move(coverage), Paint::from_fill(s.paint, shape_box, canvas_box, patterns, colors),
                         std::min(s.opacity, 1.0f)};
  }

  if (shape.fill && path.inverted) bounds_ = kEverywhere;
}

void CompiledShape::shade_row(double x0, double cy, std::size_t n, const float* fill_cov,
                              const float* stroke_cov, const float* clip_cov, const float* union_cov,
                              Rgba* out) const {
  std::fill_n(out, n, Rgba{0, 0, 0, 0});
  if (fill_) {
    fill_->paint.visit([&](const auto& paint) {
      for (std::size_t x = 0; x < n; ++x) {
        const float c = fill_cov[x];
        if (!(c > 0)) continue;
        Rgba p = paint.at(x0 + static_cast<double>(x) + 0.5, cy);
        p[3] *= c;
        out[x] = p;
      }
    });
  }
  if (!stroke_) return;
  const float opacity = stroke_->opacity;
  // The outline's own coverage, where the stroke meets it.
  const float* region = fill_cov ? fill_cov : clip_cov;
  const bool keep_inside = !clip_ || clip_inside_;
  const bool keep_outside = !clip_ || !clip_inside_;
  stroke_->paint.visit([&](const auto& paint) {
    for (std::size_t x = 0; x < n; ++x) {
      const float s = stroke_cov[x];
      if (!(s > 0)) continue;
      // The pixel's parts under the stroke: `over` inside the outline, over the fill, and `beyond`
      // outside it. The cut keeps one of them.
      float over = s, beyond = 0.0f, k = 1.0f;
      if (meets_outline_) {
        k = region[x];
        const float u = k <= 0 ? s : (union_cov && k < 1 && s < 1 ? union_cov[x] : 1.0f);
        over = keep_inside ? std::clamp(s + k - u, 0.0f, std::min(s, k)) : 0.0f;
        beyond = keep_outside ? std::clamp(u - k, 0.0f, s) : 0.0f;
      }
      const float stroked = over + beyond;
      if (!(stroked > 0)) continue;
      const Rgba p = paint.at(x0 + static_cast<double>(x) + 0.5, cy);
      Rgba& d = out[x];
      // The stroke lies on the fill ("over" with straight alpha) only where both are; the fill keeps
      // the rest of its coverage.
      const float a = opacity * p[3];
      const float keep = k > 0 ? 1.0f - a * over / k : 1.0f;
      const float fill_a = d[3] * keep;
      const float out_a = a * stroked + fill_a;
      if (out_a > 0) {
        for (int c = 0; c < 3; ++c) d[c] = (p[c] * a * stroked + d[c] * fill_a) / out_a;
      }
      d[3] = out_a;
    }
  });
}

std::vector<Rgba> CompiledShape::render_rgba(const geom::Rect& rect) const {
  const std::size_t w = rect.width();
  std::vector<Rgba> out(rect.area(), Rgba{0, 0, 0, 0});
  if (out.empty()) return out;
  const std::vector<float> fill = fill_ ? fill_->coverage.render(rect) : std::vector<float>();
  const std::vector<float> stroke = stroke_ ? stroke_->coverage.render(rect) : std::vector<float>();
  const std::vector<float> clip = stroke_ && clip_ && !fill_ ? clip_->render(rect) : std::vector<float>();
  const std::vector<float> both = stroke_ && union_ ? union_->render(rect) : std::vector<float>();
  const auto row = [](const std::vector<float>& cov, std::size_t at) {
    return cov.empty() ? nullptr : cov.data() + at;
  };
  // With a fill the clip is the fill's own coverage.
  const std::vector<float>& cut = fill_ ? fill : clip;
  for (std::size_t y = 0, at = 0; at < out.size(); ++y, at += w) {
    shade_row(rect.x0, static_cast<double>(rect.y0) + static_cast<double>(y) + 0.5, w, row(fill, at),
              row(stroke, at), stroke_ && clip_ ? row(cut, at) : nullptr, row(both, at), out.data() + at);
  }
  return out;
}

namespace {

// The rows one piece of work covers: the rasteriser's own chunk height, so that coverage is computed
// in the steps it would take anyway.
constexpr std::int64_t kChunkRows = 32;

// The tiles of one tile row, made by whichever chunk first paints into them.
struct BandTiles {
  std::mutex made;
  std::vector<std::shared_ptr<::ostrel::raster::Tile>> tiles;
};

}  // namespace

::ostrel::raster::Surface CompiledShape::render(const color::PixelFormat& format,
                                                const geom::Rect& rect) const {
  ::ostrel::raster::Surface surface(format);
  if (!bounds_) return surface;
  const Rect area = rect.intersect(*bounds_);
  if (area.is_empty()) return surface;
  // CMYK and Lab samples follow the caller's CMYK space, also on the pool's threads.
  const auto space = color::convert::current_cmyk_space();
  const std::size_t stride = format.channels();
  const std::size_t bpp = format.bytes_per_pixel();
  const std::size_t tile_bytes = bpp * ::ostrel::raster::TILE_PIXELS;

  // Work goes out in chunks of rows of the whole area's width; each chunk encodes its rows straight
  // into the tiles of its tile row, so no picture of the area is held beside the result.
  const std::int64_t first_tx = area.x0 >> 8, last_tx = (std::int64_t{area.x1} - 1) >> 8;
  const std::int64_t first_ty = area.y0 >> 8, last_ty = (std::int64_t{area.y1} - 1) >> 8;
  const auto columns = static_cast<std::size_t>(last_tx - first_tx + 1);
  std::vector<BandTiles> bands(static_cast<std::size_t>(last_ty - first_ty + 1));
  for (BandTiles& b : bands) b.tiles.resize(columns);
  std::vector<Rect> chunks;
  for (std::int64_t y = area.y0; y < area.y1;) {
    const std::int64_t tile_end = ((y >> 8) + 1) * geom::TILE_SIZE;
    const std::int64_t end = std::min({y + kChunkRows, tile_end, std::int64_t{area.y1}});
    chunks.push_back({area.x0, static_cast<std::int32_t>(y), area.x1, static_cast<std::int32_t>(end)});
    y = end;
  }
  const std::size_t w = area.width();
  base::parallel_for(chunks.size(), [&](std::size_t k) {
    color::convert::with_cmyk_space(space, [&] {
      const Rect& chunk = chunks[k];
      const std::size_t pixels = chunk.area();
      // With a fill the clip is the fill's own coverage, rendered once.
      std::vector<float> fill(fill_ ? pixels : 0), stroke(stroke_ ? pixels : 0),
          clip(stroke_ && clip_ && !fill_ ? pixels : 0), both(stroke_ && union_ ? pixels : 0);
      if (fill_) fill_->coverage.render_into(chunk, fill);
      if (stroke_) stroke_->coverage.render_into(chunk, stroke);
      if (!clip.empty()) clip_->render_into(chunk, clip);
      if (!both.empty()) union_->render_into(chunk, both);
      std::vector<float>& cut = fill_ ? fill : clip;
      const bool clipped = stroke_ && clip_;
      const auto at = [](std::vector<float>& cov, std::size_t i) {
        return cov.empty() ? nullptr : cov.data() + i;
      };
      BandTiles& band = bands[static_cast<std::size_t>((chunk.y0 >> 8) - first_ty)];
      std::array<Rgba, geom::TILE_SIZE> rgba;
      std::vector<float> samples(geom::TILE_SIZE * stride);
      for (std::size_t column = 0; column < columns; ++column) {
        const std::int64_t tile_x = (first_tx + static_cast<std::int64_t>(column)) * geom::TILE_SIZE;
        const std::int64_t left = std::max<std::int64_t>(area.x0, tile_x);
        const std::int64_t right = std::min<std::int64_t>(area.x1, tile_x + geom::TILE_SIZE);
        const auto pw = static_cast<std::size_t>(right - left);
        const auto skip = static_cast<std::size_t>(left - area.x0);
        std::shared_ptr<::ostrel::raster::Tile> tile;
        for (std::int64_t y = chunk.y0; y < chunk.y1; ++y) {
          const std::size_t i = static_cast<std::size_t>(y - chunk.y0) * w + skip;
          shade_row(static_cast<double>(left), static_cast<double>(y) + 0.5, pw, at(fill, i), at(stroke, i),
                    clipped ? at(cut, i) : nullptr, at(both, i), rgba.data());
          const std::span<float> row(samples.data(), pw * stride);
          std::fill(row.begin(), row.end(), 0.0f);
          encode_row(format, rgba.data(), pw, row.data());
          // A row with nothing to show leaves the tile's zeros, and a tile nothing reaches is never made.
          if (!holds_something(format, row)) continue;
          if (!tile) {
            const std::scoped_lock lock(band.made);
            std::shared_ptr<::ostrel::raster::Tile>& slot = band.tiles[column];
            if (!slot) {
              slot = std::make_shared<::ostrel::raster::Tile>();
              slot->data.assign(tile_bytes, 0);
            }
            tile = slot;
          }
          const std::size_t offset =
              ((static_cast<std::size_t>(y & 255) << 8) + static_cast<std::size_t>(left - tile_x)) * bpp;
          ::ostrel::raster::encode_samples(format.sample, row,
                                           std::span(tile->data).subspan(offset, pw * bpp));
        }
      }
    });
  });
  for (std::size_t b = 0; b < bands.size(); ++b) {
    for (std::size_t column = 0; column < columns; ++column) {
      if (!bands[b].tiles[column]) continue;
      const geom::TileCoord at{static_cast<std::int32_t>(first_tx + static_cast<std::int64_t>(column)),
                               static_cast<std::int32_t>(first_ty + static_cast<std::int64_t>(b))};
      surface.put_tiles(::ostrel::raster::TileEntry{at, std::move(bands[b].tiles[column])});
    }
  }
  return surface;
}

::ostrel::raster::Surface render_shape(const doc::vector::ShapeLayer& shape, const color::PixelFormat& format,
                                       const geom::Rect& rect, const pattern::PreparedPatterns* patterns,
                                       const color::light::ColorIntake& colors) {
  return CompiledShape(shape, rect, 0.01, patterns, colors).render(format, rect);
}

}  // namespace ostrel::vector

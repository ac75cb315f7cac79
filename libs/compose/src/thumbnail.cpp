#include "ostrel/compose/thumbnail.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/proxy.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::compose {

using geom::Rect;

namespace {

constexpr std::uint64_t kProxyAbovePixels = 16777216;
// Sources wider than this are also cut into columns: a band of 256 full rows would exceed the
// render limit. The pieces then hold 8 Mi pixels each, like an ordinary band.
constexpr std::uint32_t kWidestBand = 4194304;
constexpr std::uint32_t kWideChunk = 32768;
// The reduction's bands hold about 1 Mi pixels (whole tile rows, at least one), not the 8 Mi of a
// full banded render. A band of 8 Mi float pixels is a fresh mapping on every call, each of its pages
// faulting on first write, and that cost grew faster than the preview: a smaller band is served from
// memory the allocator hands back band after band and call after call. The sums do not change: band
// edges fall on tile rows, so the same tiles are rendered, and each output row still adds its source
// rows top to bottom.
constexpr std::uint64_t kReduceBandPixels = 1048576;

// Where each output cell's box starts along one axis, plus the end of the last box: box k covers
// [start[k], start[k + 1]). Every source index belongs to exactly one box because the output is
// never larger than the source.
std::vector<std::uint32_t> box_starts(std::uint32_t source, std::uint32_t out) {
  std::vector<std::uint32_t> start(std::size_t{out} + 1);
  for (std::uint32_t k = 0; k < out; ++k) {
    start[k] = static_cast<std::uint32_t>(std::uint64_t{source} * k / out);
  }
  start[out] = source;
  return start;
}

// The box that holds source index i.
std::uint32_t box_of(const std::vector<std::uint32_t>& start, std::uint32_t i) {
  const auto it = std::upper_bound(start.begin(), start.end() - 1, i);
  return static_cast<std::uint32_t>(it - start.begin() - 1);
}

using Sums = std::array<float, 4>;

// Adds the band's pixels that fall in output row `row` to its accumulator row.
void accumulate_row(const Buffer& band, const Rect& source, std::uint32_t row,
                    const std::vector<std::uint32_t>& rows, const std::vector<std::uint32_t>& cols,
                    std::uint32_t first_col, Sums* acc) {
  const auto band_y0 = static_cast<std::uint32_t>(static_cast<std::int64_t>(band.rect.y0) - source.y0);
  const auto band_x0 = static_cast<std::uint32_t>(static_cast<std::int64_t>(band.rect.x0) - source.x0);
  const std::uint32_t band_y1 = band_y0 + band.rect.height(), band_x1 = band_x0 + band.rect.width();
  const std::uint32_t y0 = std::max(rows[row], band_y0), y1 = std::min(rows[row + 1], band_y1);
  const std::size_t w = band.width();
  for (std::uint32_t y = y0; y < y1; ++y) {
    const Rgba* line = band.pixels.data() + std::size_t{y - band_y0} * w;
    for (std::uint32_t c = first_col; c + 1 < cols.size() && cols[c] < band_x1; ++c) {
      const std::uint32_t x0 = std::max(cols[c], band_x0), x1 = std::min(cols[c + 1], band_x1);
      Sums s = acc[c];
      for (std::uint32_t x = x0; x < x1; ++x) {
        const Rgba& p = line[x - band_x0];
        s[0] += p[0] * p[3];
        s[1] += p[1] * p[3];
        s[2] += p[2] * p[3];
        s[3] += p[3];
      }
      acc[c] = s;
    }
  }
}

}  // namespace

RenderResult render_reduced_in_bands(const doc::Document& d, const Rect& source, std::uint32_t out_width,
                                     std::uint32_t out_height, const base::WorkWatch& watch) {
  const std::uint32_t sw = source.width(), sh = source.height();
  const std::uint32_t ow = sw > 0 ? std::min(out_width, sw) : 1;
  const std::uint32_t oh = sh > 0 ? std::min(out_height, sh) : 1;
  // Both sides are at most the source's, which fits a signed 32-bit coordinate.
  const Rect out_rect{0, 0, static_cast<std::int32_t>(ow), static_cast<std::int32_t>(oh)};
  if (out_rect.is_empty()) return Buffer{{}, out_rect};
  if (out_rect.area() > MAX_RENDER_PIXELS) return std::unexpected(RenderError::too_large(out_rect));
  if (sw == 0 || sh == 0) return Buffer::transparent(out_rect);
  if (ow == sw && oh == sh) {
    RenderResult same = render_tiled(d, source, 256);
    if (same) same->rect = out_rect;
    return same;
  }

  const std::vector<std::uint32_t> cols = box_starts(sw, ow), rows = box_starts(sh, oh);
  std::vector<Sums> acc(static_cast<std::size_t>(out_rect.area()), Sums{0.0f, 0.0f, 0.0f, 0.0f});
  const pattern::PreparedPatterns patterns(d);
  Ctx ctx = Ctx::for_doc(d, patterns);
  // Each piece is rendered once and reduced: its effect maps go with each part of it rather than
  // filling the process-wide cache with maps of full-size pieces that no later render asks for.
  ctx.regions_once = true;
  const std::uint32_t chunk = sw <= kWidestBand ? sw : kWideChunk;
  const auto band_height = static_cast<std::uint32_t>(band_rows(chunk, kReduceBandPixels));
  Buffer band;
  for (std::uint32_t by = 0; by < sh; by = by + std::min(band_height, sh - by)) {
    const std::uint32_t by1 = by + std::min(band_height, sh - by);
    const std::uint32_t row0 = box_of(rows, by), row1 = box_of(rows, by1 - 1) + 1;
    for (std::uint32_t bx = 0; bx < sw; bx = bx + std::min(chunk, sw - bx)) {
      const std::uint32_t bx1 = bx + std::min(chunk, sw - bx);
      const Rect piece{static_cast<std::int32_t>(source.x0 + static_cast<std::int64_t>(bx)),
                       static_cast<std::int32_t>(source.y0 + static_cast<std::int64_t>(by)),
                       static_cast<std::int32_t>(source.x0 + static_cast<std::int64_t>(bx1)),
                       static_cast<std::int32_t>(source.y0 + static_cast<std::int64_t>(by1))};
      // Each band is made in the previous one's memory: one band held, and no fresh pages to fault in.
      if (auto done = render_parts_into(d, piece, 256, ctx, band); !done)
        return std::unexpected(done.error());
      const std::uint32_t first_col = box_of(cols, bx);
      base::parallel_for(row1 - row0, [&](std::size_t k) {
        const auto row = static_cast<std::uint32_t>(row0 + k);
        accumulate_row(band, source, row, rows, cols, first_col, acc.data() + std::size_t{row} * ow);
      });
    }
    watch.reached(static_cast<float>(by1) / static_cast<float>(sh));
    if (watch.stopped()) return std::unexpected(RenderError{"cancelled"});
  }

  Buffer out = Buffer::uninitialized(out_rect);
  base::parallel_for(oh, [&](std::size_t r) {
    const std::uint64_t box_h = rows[r + 1] - rows[r];
    for (std::size_t c = 0; c < ow; ++c) {
      const Sums& s = acc[r * ow + c];
      Rgba& p = out.pixels[r * ow + c];
      if (s[3] > 0.0f) {
        const float n = static_cast<float>(std::max<std::uint64_t>((cols[c + 1] - cols[c]) * box_h, 1));
        p = Rgba{s[0] / s[3], s[1] / s[3], s[2] / s[3], s[3] / n};
      } else {
        p = Rgba{0.0f, 0.0f, 0.0f, 0.0f};
      }
    }
  });
  return out;
}

RenderResult thumbnail_buffer(const doc::Document& d, std::uint32_t largest_side,
                              const base::WorkWatch& watch) {
  constexpr std::uint32_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  const std::uint32_t w = std::min(d.size.width, kMaxSide), h = std::min(d.size.height, kMaxSide);
  const std::uint32_t longest = std::max({w, h, 1u});
  const float scale = std::min(static_cast<float>(largest_side) / static_cast<float>(longest), 1.0f);
  const auto side = [scale](std::uint32_t v) {
    return std::max(base::saturating_cast<std::uint32_t>(std::round(scale * static_cast<float>(v))), 1u);
  };
  const std::uint32_t ow = side(w), oh = side(h);
  const std::uint64_t factor =
      largest_side <= kMaxSide ? longest / (2 * std::uint64_t{std::max(largest_side, 1u)}) : 0;
  if (std::uint64_t{d.size.width} * d.size.height > kProxyAbovePixels && factor > 1 &&
      proxy::proxy_faithful(d)) {
    const doc::Document small = proxy::proxy_document(d, static_cast<std::uint32_t>(factor));
    RenderResult b =
        render_reduced_in_bands(small, Rect::from_size(small.size.width, small.size.height), ow, oh, watch);
    if (b) show_inks(d, *b);
    return b;
  }
  RenderResult b = render_reduced_in_bands(
      d, Rect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)}, ow, oh, watch);
  if (b) show_inks(d, *b);
  return b;
}

std::expected<Rgba8Image, RenderError> thumbnail(const doc::Document& d, std::uint32_t largest_side,
                                                 const base::WorkWatch& watch) {
  RenderResult b = thumbnail_buffer(d, largest_side, watch);
  if (!b) return std::unexpected(std::move(b.error()));
  show_on_screen(d, *b);
  return to_rgba8(*b);
}

}  // namespace ostrel::compose

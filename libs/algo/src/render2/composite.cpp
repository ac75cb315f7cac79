// Anti-aliased strokes and ellipses, accumulated per 128-pixel cell on the pool and laid over the
// surface through the selection.

#include <algorithm>
#include <cmath>
#include <new>

#include "ostrel/algo/render2.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_budget.hpp"

namespace ostrel::algo::render2 {

// A segment keeps its end radii in g[0] and g[1] and its end points in g[2] to g[5]; an ellipse
// keeps its half-axes in g[0] and g[1], its angle in g[2] and its centre in g[3] and g[4].
// evaluate reads the same layout, so the two must change together.
geom::Rect Prim::bounds() const noexcept {
  const float pad = (std::isnan(soft) ? 1.0f : std::max(soft, 1.0f)) + 1;
  float lx, ly, hx, hy;
  if (kind == Segment) {
    const float r = std::max(g[0], g[1]) + pad;
    lx = std::min(g[2], g[4]) - r, hx = std::max(g[2], g[4]) + r;
    ly = std::min(g[3], g[5]) - r, hy = std::max(g[3], g[5]) + r;
  } else {
    const float c = std::cos(g[2]), s = std::sin(g[2]);
    // Half the width of the rotated ellipse's box: at angle 0 it is g[0] plus the pad, at a
    // quarter turn g[1] plus the pad.
    const float ex = std::sqrt((g[0] * c) * (g[0] * c) + (g[1] * s) * (g[1] * s)) + pad;
    const float ey = std::sqrt((g[0] * s) * (g[0] * s) + (g[1] * c) * (g[1] * c)) + pad;
    lx = g[3] - ex, hx = g[3] + ex, ly = g[4] - ey, hy = g[4] + ey;
  }
  // An empty rectangle makes composite leave the primitive out.
  if (!std::isfinite(lx) || !std::isfinite(ly) || !std::isfinite(hx) || !std::isfinite(hy)) return {};
  // Clamped before the cast, because converting a float outside the 32-bit range is undefined.
  const auto lim = [](float v) { return static_cast<std::int32_t>(std::clamp(v, -1e8f, 1e8f)); };
  return {lim(std::floor(lx)), lim(std::floor(ly)), lim(std::ceil(hx)), lim(std::ceil(hy))};
}

namespace {

// Must stay 1 << 7 to match the shifts by 7 in composite. It also divides the 256-pixel tiles
// evenly, so a cell never straddles two tiles.
constexpr std::int32_t CELL = 128;

// Coverage and ramp position of a primitive at a pixel centre.
inline bool evaluate(const Prim& p, float px, float py, float& coverage, float& position) noexcept {
  // A NaN or a softness below 1 becomes 1, which keeps the divisions below defined and the edge
  // ramp at least a pixel wide.
  const float soft = std::isnan(p.soft) ? 1.0f : std::max(p.soft, 1.0f);
  if (p.kind == Prim::Segment) {
    const float r0 = p.g[0], r1 = p.g[1], x0 = p.g[2], y0 = p.g[3], x1 = p.g[4], y1 = p.g[5];
    const float dx = x1 - x0, dy = y1 - y0, dd = dx * dx + dy * dy;
    // Nearest point on the segment, as a fraction of its length. When the end points coincide, t
    // stays 0 and the shape is a disc of radius r0.
    const float t = dd > 1e-9f ? std::clamp(((px - x0) * dx + (py - y0) * dy) / dd, 0.0f, 1.0f) : 0.0f;
    const float qx = x0 + t * dx, qy = y0 + t * dy;
    const float r = r0 + (r1 - r0) * t;
    // Lines thinner than a pixel are drawn with radius 0.5 and faded instead. With r = 0.2 and
    // softness 1, a pixel centre on the line gets 1 * 0.4 = 0.4.
    const float thin = std::clamp(2 * r, 0.0f, 1.0f);
    const float dist = std::sqrt((px - qx) * (px - qx) + (py - qy) * (py - qy));
    coverage = std::clamp((std::max(r, 0.5f) - dist) / soft + 0.5f, 0.0f, 1.0f) * thin;
    position = t;
  } else {
    const float s = std::sin(p.g[2]), c = std::cos(p.g[2]);
    const float dx = px - p.g[3], dy = py - p.g[4];
    const float rx = std::max(p.g[0], 0.05f), ry = std::max(p.g[1], 0.05f);
    // The offset is turned into the ellipse's own axes and scaled, so rho is 1 on the outline.
    const float u = (dx * c + dy * s) / rx, v = (dy * c - dx * s) / ry;
    const float rho = std::sqrt(u * u + v * v);
    const float m = std::min(rx, ry);
    const float thin = std::min(2 * m, 1.0f);
    // Scaling by the smaller half-axis turns rho into an approximate distance in pixels. With
    // half-axes 10 and 2, softness 1 and rho 0.9, coverage is 2 * 0.1 + 0.5 = 0.7.
    coverage = std::clamp(m * (1 - rho) / soft + 0.5f, 0.0f, 1.0f) * thin;
    position = std::min(rho, 1.0f);
  }
  return coverage > 0;
}

// One cell's work: its rectangle clipped to the area, and the indices of the primitives reaching
// it, in ascending order.
struct Job {
  geom::Rect rect;
  std::vector<std::size_t> prims;
};

}  // namespace

// Returns the union of the primitives' clipped bounds, which may include pixels that did not
// change, or an empty rectangle when nothing falls in the area. A null selection means full
// strength everywhere. Throws bad_alloc when the tile budget refuses, before anything is written.
geom::Rect composite(raster::Surface& target, const std::vector<Prim>& prims, const geom::Rect& area,
                     const raster::Surface* selection, const color::light::ColorIntake& colours) {
  if (prims.empty() || area.is_empty()) return {};
  std::vector<geom::Rect> clipped(prims.size());
  geom::Rect damage{};
  for (std::size_t i = 0; i < prims.size(); ++i) {
    clipped[i] = prims[i].bounds().intersect(area);
    if (!clipped[i].is_empty()) damage = damage.is_empty() ? clipped[i] : damage.union_with(clipped[i]);
  }
  if (damage.is_empty()) return {};
  // The shift rounds down for negative coordinates too, so x = -1 lands in cell -1, where a
  // division would give 0. The far edges are exclusive, hence the - 1: x1 = 128 still ends in cell
  // 0.
  const std::int32_t cx0 = damage.x0 >> 7, cy0 = damage.y0 >> 7;
  const std::int32_t cx1 = (damage.x1 - 1) >> 7, cy1 = (damage.y1 - 1) >> 7;
  const auto cols = static_cast<std::size_t>(cx1 - cx0 + 1), rows = static_cast<std::size_t>(cy1 - cy0 + 1);
  std::vector<Job> cells(cols * rows);
  for (std::size_t j = 0; j < rows; ++j)
    for (std::size_t i = 0; i < cols; ++i) {
      // Computed in 64 bits so that x + CELL cannot overflow before it is capped.
      const std::int64_t x = (std::int64_t{cx0} + static_cast<std::int64_t>(i)) * CELL;
      const std::int64_t y = (std::int64_t{cy0} + static_cast<std::int64_t>(j)) * CELL;
      cells[j * cols + i].rect = geom::Rect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                            static_cast<std::int32_t>(std::min<std::int64_t>(x + CELL, INT32_MAX)),
                                            static_cast<std::int32_t>(std::min<std::int64_t>(y + CELL, INT32_MAX))}
                                     .intersect(area);
    }
  // Walking the primitives in order keeps each cell's list in that order, which decides what ends
  // up on top where they overlap.
  for (std::size_t p = 0; p < prims.size(); ++p) {
    const geom::Rect& b = clipped[p];
    if (b.is_empty()) continue;
    for (std::int32_t cy = b.y0 >> 7; cy <= (b.y1 - 1) >> 7; ++cy)
      for (std::int32_t cx = b.x0 >> 7; cx <= (b.x1 - 1) >> 7; ++cx)
        cells[static_cast<std::size_t>(cy - cy0) * cols + static_cast<std::size_t>(cx - cx0)].prims.push_back(p);
  }
  // These point into `cells`, which must not be resized from here on.
  std::vector<Job*> jobs;
  for (Job& c : cells)
    if (!c.prims.empty() && !c.rect.is_empty()) jobs.push_back(&c);

  const color::PixelFormat fmt = target.format();
  const std::size_t channels = fmt.channels();
  // Each tile the cells reach becomes one of the target's own.
  std::vector<geom::TileCoord> reached;
  reached.reserve(jobs.size());
  for (const Job* job : jobs) reached.push_back({job->rect.x0 >> 8, job->rect.y0 >> 8});
  // Up to four cells share a tile, and unique drops only adjacent duplicates, so the sort is
  // needed for a correct count.
  std::ranges::sort(reached);
  reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
  if (!raster::tile_budget::admit_tiles(reached.size(), fmt)) throw std::bad_alloc();
  // The cells are written a batch at a time: the results of every cell of a canvas-wide render,
  // held until the last is done, would be the canvas several times over in floats.
  const std::size_t batch = std::max<std::size_t>(
      {base::worker_count(), (std::size_t{64} << 20) / (std::size_t{CELL} * CELL * channels * sizeof(float)), 1});
  // A cell's pixels of the target with the primitives laid over them.
  const auto render_cell = [&](const Job& job) {
    const geom::Rect& r = job.rect;
    const std::size_t w = r.width();
    // Four floats per pixel: colour already multiplied by alpha, then alpha.
    std::vector<float> acc(r.area() * 4, 0.0f);
    for (const std::size_t pi : job.prims) {
      const Prim& p = prims[pi];
      const geom::Rect b = clipped[pi].intersect(r);
      if (b.is_empty()) continue;
      const bool flat_colour = p.c0 == p.c1;
      for (std::int32_t y = b.y0; y < b.y1; ++y) {
        for (std::int32_t x = b.x0; x < b.x1; ++x) {
          float coverage, position;
          if (!evaluate(p, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, coverage, position)) continue;
          Rgba col = p.c0;
          if (!flat_colour)
            for (int q = 0; q < 4; ++q) col[q] = p.c0[q] + (p.c1[q] - p.c0[q]) * position;
          const float a = std::clamp(coverage * col[3], 0.0f, 1.0f);
          // Written this way round so that a NaN is skipped as well.
          if (!(a > 0)) continue;
          float* B = acc.data() + (static_cast<std::size_t>(y - r.y0) * w + static_cast<std::size_t>(x - r.x0)) * 4;
          switch (p.blend) {
            case Prim::Add:
              // Colour adds up without a limit while alpha only approaches 1: two white primitives
              // at 0.5 give colour 1 and alpha 0.75. The clamp after the division by alpha brings
              // the colour back to 1.
              for (int q = 0; q < 3; ++q) B[q] += col[q] * a;
              B[3] += (1 - B[3]) * a;
              break;
            case Prim::Lighten:
              for (int q = 0; q < 3; ++q) B[q] = std::max(B[q], col[q] * a);
              B[3] = std::max(B[3], a);
              break;
            default:
              for (int q = 0; q < 3; ++q) B[q] = col[q] * a + B[q] * (1 - a);
              B[3] = a + B[3] * (1 - a);
              break;
          }
        }
      }
    }
    std::vector<float> px = target.read_region(r);
    std::vector<float> sel;
    std::size_t sc = 0;
    if (selection) {
      sel = selection->read_region(r);
      sc = selection->format().channels();
    }
    // The primitives make their picture among themselves in the colours they are given; that
    // picture is taken into the target's samples as a whole and laid over them.
    std::vector<Rgba> paints(r.area());
    for (std::size_t i = 0; i < r.area(); ++i) {
      const float* B = acc.data() + i * 4;
      // Undoes the multiplication by alpha. The lower bound avoids dividing by zero where nothing
      // was drawn; those pixels are skipped further down.
      const float inv = 1 / std::max(B[3], 1e-6f);
      paints[i] = {std::clamp(B[0] * inv, 0.0f, 1.0f), std::clamp(B[1] * inv, 0.0f, 1.0f),
                   std::clamp(B[2] * inv, 0.0f, 1.0f), 1};
    }
    colours.rgba(paints);
    for (std::size_t i = 0; i < r.area(); ++i) {
      const float* B = acc.data() + i * 4;
      // Only the selection's first channel counts.
      const float s = selection ? std::clamp(sel[i * sc], 0.0f, 1.0f) : 1.0f;
      const float a = std::clamp(B[3], 0.0f, 1.0f) * s;
      // Skipped pixels keep the samples just read, without a trip through the RGBA conversion.
      if (!(a > 0)) continue;
      const Rgba& paint = paints[i];
      const std::span<float> pixel(px.data() + i * channels, channels);
      raster::Rgba d = raster::to_rgba(fmt, pixel);
      // A target without alpha counts as opaque, which makes out_a come out as 1.
      if (!fmt.alpha) d[3] = 1;
      const float out_a = a + (1 - a) * d[3];
      raster::Rgba out{0, 0, 0, 0};
      if (out_a > 1e-7f) {
        // Source-over on colours not multiplied by alpha. Paint 1 at a = 0.5 over colour 0 with
        // alpha 0.5 gives out_a = 0.75 and 0.5 / 0.75, about 0.67.
        for (int q = 0; q < 3; ++q) out[q] = (paint[q] * a + d[q] * d[3] * (1 - a)) / out_a;
        out[3] = out_a;
      }
      raster::from_rgba_into(fmt, out, pixel);
    }
    return px;
  };
  std::vector<std::vector<float>> results;
  // With four channels a cell takes 128 * 128 * 4 * 4 = 262144 bytes, so 64 MiB allows 256 cells
  // per batch, or more if the pool has more workers.
  for (std::size_t first = 0; first < jobs.size(); first += batch) {
    const std::size_t count = std::min(batch, jobs.size() - first);
    results.assign(count, {});
    base::parallel_for(count, [&](std::size_t k) { results[k] = render_cell(*jobs[first + k]); });
    // Writing waits until the batch's parallel part is over, so no worker reads the target while
    // it changes. Cells do not overlap, so later batches still read unpainted pixels.
    for (std::size_t k = 0; k < count; ++k) target.write_region(jobs[first + k]->rect, results[k]);
  }
  return damage;
}

}  // namespace ostrel::algo::render2

// A surface resampled through a finished Liquify field: tile by tile on the pool, only where the
// field moves something, each tile reading just the source its pixels fetch from.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "../warp_support/budget_groups.hpp"
#include "../warp_support/kernels.hpp"
#include "ostrel/algo/liquify.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::algo::liquify {
namespace {

using geom::Rect;

using warp_support::catmull_rom;
using warp_support::whole;

// The four grid nodes around a grid coordinate, clamped into the grid, with their weights.
struct Axis {
  // Indices may repeat, since nodes beyond the grid's edge are replaced by the edge node.
  std::array<std::size_t, 4> node;
  std::array<double, 4> w;
};

Axis axis_at(double g, std::size_t count) {
  const double f = std::floor(g);
  Axis a;
  a.w = catmull_rom(g - f);
  const std::int64_t base = whole(f) - 1;
  for (std::int64_t k = 0; k < 4; ++k) {
    a.node[k] = static_cast<std::size_t>(std::clamp<std::int64_t>(base + k, 0, std::int64_t(count) - 1));
  }
  return a;
}

// Whether any node of the window a tile's displacement is interpolated from moves.
bool moves(const LiquifyField& field, const Rect& t) {
  const double s = field.spacing(), x0 = field.area().x0, y0 = field.area().y0;
  const auto col = [&](double v) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(whole(v), 0, std::int64_t(field.cols()) - 1));
  };
  const auto row = [&](double v) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(whole(v), 0, std::int64_t(field.rows()) - 1));
  };
  // Two nodes are added on each side, enough to hold the four-node window of each pixel in the
  // tile. The test may let through a tile that does not move; prepare_tile() then finds that out
  // exactly.
  const std::size_t i0 = col(std::floor((t.x0 - x0 - 0.5) / s) - 2),
                    i1 = col(std::ceil((t.x1 - x0 - 0.5) / s) + 2);
  const std::size_t j0 = row(std::floor((t.y0 - y0 - 0.5) / s) - 2),
                    j1 = row(std::ceil((t.y1 - y0 - 0.5) / s) + 2);
  const auto& d = field.displacement();
  for (std::size_t j = j0; j <= j1; ++j) {
    for (std::size_t i = i0; i <= i1; ++i) {
      const Vec& v = d[j * field.cols() + i];
      // NaN compares unequal to 0, so it counts as movement.
      if (v.dx != 0 || v.dy != 0) return true;
    }
  }
  return false;
}

// Rounding noise near a whole position would turn a plain copy into a faint blend. At a whole
// position the Catmull-Rom weights are 0, 1, 0, 0, so the pixel comes through unchanged.
double snap(double v) {
  const double r = std::round(v);
  return std::abs(v - r) <= 1e-7 ? r : v;
}

// What the tile workers share, read only. It refers to the surface and the field without owning
// them, so both must outlive it.
struct Job {
  const raster::Surface& surface;
  const LiquifyField& field;
  std::int32_t margin;
  std::size_t channels;
  bool alpha;
};

// A tile's source positions and the region they read; no region when no pixel of it moves.
struct Prepared {
  // An x, y pair for each pixel, row by row, in surface coordinates where a whole number is a
  // pixel's own position.
  std::vector<double> src;
  Rect region;
};

// Interpolates the displacement at each pixel of the tile, turns it into a source position, and
// bounds those positions to find the region sample_tile() must read.
Prepared prepare_tile(const Job& job, const Rect& t) {
  const LiquifyField& field = job.field;
  const std::size_t w = t.width(), h = t.height();
  const double s = field.spacing(), x0 = field.area().x0, y0 = field.area().y0;
  std::vector<Axis> cols(w), rows(h);
  // Nodes and weights depend on the column or the row alone, so they are worked out once for each.
  // Half a pixel does not appear because pixel centres and node centres share the same offset.
  for (std::size_t i = 0; i < w; ++i) cols[i] = axis_at((double(t.x0) + double(i) - x0) / s, field.cols());
  for (std::size_t j = 0; j < h; ++j) rows[j] = axis_at((double(t.y0) + double(j) - y0) / s, field.rows());

  std::vector<double> src(w * h * 2);
  // The bounds start inverted, so the first real position sets them, and with none at all they
  // stay infinite and take the fallback below.
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  bool moved = false;
  const auto& d = field.displacement();
  const std::size_t stride = field.cols();
  for (std::size_t j = 0; j < h; ++j) {
    const Axis& ay = rows[j];
    for (std::size_t i = 0; i < w; ++i) {
      const Axis& ax = cols[i];
      double dx = 0, dy = 0;
      for (std::size_t b = 0; b < 4; ++b) {
        const Vec* line = d.data() + ay.node[b] * stride;
        double rx = 0, ry = 0;
        for (std::size_t a = 0; a < 4; ++a) {
          rx += ax.w[a] * line[ax.node[a]].dx;
          ry += ax.w[a] * line[ax.node[a]].dy;
        }
        dx += ay.w[b] * rx;
        dy += ay.w[b] * ry;
      }
      if (dx != 0 || dy != 0) moved = true;
      const double sx = double(t.x0) + double(i) + dx, sy = double(t.y0) + double(j) + dy;
      src[(j * w + i) * 2] = sx;
      src[(j * w + i) * 2 + 1] = sy;
      // fmin and fmax ignore a NaN operand, so one such position does not spoil the bounds.
      lo_x = std::fmin(lo_x, sx);
      hi_x = std::fmax(hi_x, sx);
      lo_y = std::fmin(lo_y, sy);
      hi_y = std::fmax(hi_y, sy);
    }
  }
  // An exact zero throughout leaves the region empty, and the output keeps the pixels it was
  // copied with.
  if (!moved) return {};

  const auto span = [&](double lo, double hi, std::int32_t a, std::int32_t b) {
    // The kernel reads from one pixel before to two after the floor, so three pixels of slack
    // cover it. The tile grown by the margin is the upper limit, which keeps an extreme position
    // from asking for a huge read.
    const std::int64_t from = std::max<std::int64_t>(whole(std::floor(lo)) - 3, std::int64_t{a} - job.margin);
    const std::int64_t to = std::min<std::int64_t>(whole(std::ceil(hi)) + 3, std::int64_t{b} + job.margin);
    return std::pair{base::clamp_cast<std::int32_t>(from), base::clamp_cast<std::int32_t>(to)};
  };
  // With unusable bounds the region falls back to the tile grown by the margin.
  if (!std::isfinite(lo_x) || !std::isfinite(lo_y) || !std::isfinite(hi_x) || !std::isfinite(hi_y)) {
    lo_x = double(t.x0) - job.margin;
    hi_x = double(t.x1) + job.margin;
    lo_y = double(t.y0) - job.margin;
    hi_y = double(t.y1) + job.margin;
  }
  const auto [rx0, rx1] = span(lo_x, hi_x, t.x0, t.x1);
  const auto [ry0, ry1] = span(lo_y, hi_y, t.y0, t.y1);
  const Rect region = Rect{rx0, ry0, rx1, ry1}.intersect(field.area());
  if (region.is_empty()) return {};
  return {std::move(src), region};
}

// The tile's pixels sampled from its region.
std::vector<float> sample_tile(const Job& job, const Rect& t, const Prepared& prep) {
  const Rect& region = prep.region;
  const std::size_t w = t.width(), h = t.height(), c = job.channels;
  const std::vector<double>& src = prep.src;
  std::vector<float> px = job.surface.read_region(region);
  // Colours are multiplied by alpha before filtering, so the hidden colour of transparent pixels
  // does not bleed into visible ones. Alpha is the last channel.
  if (job.alpha) {
    for (std::size_t i = 0; i < px.size(); i += c) {
      for (std::size_t k = 0; k + 1 < c; ++k) px[i + k] *= px[i + c - 1];
    }
  }
  const std::size_t rw = region.width();
  const std::int64_t last_x = std::int64_t(region.width()) - 1, last_y = std::int64_t(region.height()) - 1;
  std::vector<float> out(w * h * c);
  // Room for eight channels, so the channel count must not exceed that.
  std::array<double, 8> acc{};
  for (std::size_t p = 0; p < w * h; ++p) {
    const double sx = snap(src[p * 2]), sy = snap(src[p * 2 + 1]);
    double fx = std::floor(sx), fy = std::floor(sy);
    const std::array<double, 4> wx = catmull_rom(sx - fx), wy = catmull_rom(sy - fy);
    // The window's first pixel, relative to the region's corner because px holds only the region.
    const std::int64_t bx = whole(fx) - 1 - region.x0, by = whole(fy) - 1 - region.y0;
    for (std::size_t k = 0; k < c; ++k) acc[k] = 0;
    for (std::int64_t b = 0; b < 4; ++b) {
      if (wy[b] == 0) continue;
      // Samples beyond the region repeat its edge pixel.
      const std::size_t yy = static_cast<std::size_t>(std::clamp<std::int64_t>(by + b, 0, last_y));
      const float* line = px.data() + yy * rw * c;
      for (std::int64_t a = 0; a < 4; ++a) {
        const double wgt = wx[a] * wy[b];
        if (wgt == 0) continue;
        const std::size_t xx = static_cast<std::size_t>(std::clamp<std::int64_t>(bx + a, 0, last_x));
        const float* q = line + xx * c;
        for (std::size_t k = 0; k < c; ++k) acc[k] += wgt * q[k];
      }
    }
    float* o = out.data() + p * c;
    if (job.alpha) {
      const double alpha = std::clamp(acc[c - 1], 0.0, 1.0);
      for (std::size_t k = 0; k + 1 < c; ++k) {
        // Divides the alpha back out: colour 0.8 at alpha 0.5 was filtered as 0.4 and returns to
        // 0.8. The clamps are needed because Catmull-Rom has negative weights and can overshoot.
        // With zero alpha the colour is set to 0.
        o[k] = alpha > 0 ? static_cast<float>(std::clamp(acc[k] / alpha, 0.0, 1.0)) : 0.0f;
      }
      o[c - 1] = static_cast<float>(alpha);
    } else {
      for (std::size_t k = 0; k < c; ++k) o[k] = static_cast<float>(std::clamp(acc[k], 0.0, 1.0));
    }
  }
  return out;
}

}  // namespace

// Reads from the input and writes to a copy. Source regions reach into neighbouring tiles, so
// writing in place would feed warped pixels into later ones.
raster::Surface apply_liquify(const raster::Surface& surface, const LiquifyField& field) {
  raster::Surface out = surface;
  const Rect& area = field.area();
  if (area.is_empty() || field.all_zero()) return out;
  const float longest = field.max_displacement();
  // The longest displacement rounded up, plus three pixels for the kernel: 10.2 gives 14.
  const std::int32_t margin = base::sat_add(base::saturating_cast<std::int32_t>(std::ceil(longest)), 3);

  std::vector<Rect> tiles;
  // Tiles lie on a fixed 256-pixel grid, and the arithmetic shift rounds down for negative
  // coordinates too. An area from x = -10 to 300 covers columns -1, 0 and 1; the end is exclusive,
  // hence the 1 taken off.
  for (std::int32_t ty = area.y0 >> 8; ty <= (area.y1 - 1) >> 8; ++ty) {
    for (std::int32_t tx = area.x0 >> 8; tx <= (area.x1 - 1) >> 8; ++tx) {
      const Rect tile{static_cast<std::int32_t>(std::int64_t{tx} * 256),
                      static_cast<std::int32_t>(std::int64_t{ty} * 256),
                      base::clamp_cast<std::int32_t>(std::int64_t{tx} * 256 + 256),
                      base::clamp_cast<std::int32_t>(std::int64_t{ty} * 256 + 256)};
      const Rect t = tile.intersect(area);
      if (!t.is_empty() && moves(field, t)) tiles.push_back(t);
    }
  }
  const Job job{surface, field, margin, surface.format().channels(), surface.format().alpha};
  // A chunk of tiles at a time: their source positions first, then their pixels in groups whose
  // source regions together stay within the budget, written in order.
  const std::size_t chunk = std::max<std::size_t>(base::worker_count() * 8, 1);
  std::vector<Prepared> prep;
  std::vector<std::vector<float>> done;
  std::vector<std::uint64_t> bytes;
  for (std::size_t first = 0; first < tiles.size(); first += chunk) {
    const std::size_t count = std::min(chunk, tiles.size() - first);
    prep.assign(count, {});
    done.assign(count, {});
    base::parallel_for(count, [&](std::size_t i) { prep[i] = prepare_tile(job, tiles[first + i]); });
    bytes.assign(count, 0);
    // The size of each source read; a tile that does not move has an empty region and costs
    // nothing.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = prep[i].region.area() * job.channels * sizeof(float);
    warp_support::in_budget_groups(bytes, [&](std::size_t i) {
      if (!prep[i].region.is_empty()) done[i] = sample_tile(job, tiles[first + i], prep[i]);
      // The positions are no longer needed once the tile is sampled, so their memory goes back
      // early.
      prep[i].src = {};
    });
    // Writing waits until the chunk is sampled and runs on the calling thread, so the output
    // surface has one writer. Tiles without samples are left as copied.
    for (std::size_t i = 0; i < count; ++i) {
      if (!done[i].empty()) out.write_region(tiles[first + i], done[i]);
    }
  }
  if (surface.format().alpha) out.prune();
  return out;
}

}  // namespace ostrel::algo::liquify

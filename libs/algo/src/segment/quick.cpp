/*
 * Grows a brush stroke into a selection by graph cuts on a window around the stroke.
 * quick_select_with tries several window margins in parallel and keeps the smallest whose mask
 * does not run into an inner window side. Each attempt rasterises the stroke, derives seeds and
 * distance-based costs, and solves coarse to fine through cut_levels_impl. The attempts share one
 * atomic index of the best success, which lets those with larger margins stop early. The winning
 * mask is upsampled to canvas pixels and trimmed.
 */
#include "ostrel/algo/segment/quick.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/algo/segment/finish.hpp"
#include "ostrel/algo/selection/distance.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "segment/grid_cut_impl.hpp"

namespace ostrel::algo::segment::quick {

using geom::Rect;

namespace {

// Canvas area, equal to 512 by 512, above which the work is done at half resolution.
constexpr std::uint64_t FULL_RES_LIMIT = 262144;

template <class G>
std::optional<Mask> single_cut(const RgbImage& image, std::span<const std::uint8_t> labels,
                               std::span<const float> weights, const G& g, float scale, Cancel interrupt) {
  // Background costs nothing, so the weights are purely a price for selecting a pixel. Only seeds
  // and edge weights pull pixels into the foreground.
  const std::vector<float> zero(labels.size(), 0.0f);
  const auto weight = [&](float d2) { return scale * g(d2); };
  return detail::grid_cut_impl(image, weights, zero, labels, weight, interrupt);
}

// The pairwise function is a template parameter so that the edge loops call it inline.
template <class G>
std::optional<Mask> cut_levels_impl(const RgbImage& image, std::span<const std::uint8_t> labels,
                                    std::span<const float> weights, const G& g, std::uint64_t budget, float scale,
                                    Cancel interrupt) {
  const std::uint64_t w = image.width, h = image.height;
  if (w * h <= budget || w <= 7 || h <= 7) return single_cut(image, labels, weights, g, scale, interrupt);
  const std::uint64_t n = w * h;
  if (labels.size() < n || weights.size() < n || image.data.size() < n) return Mask{};
  const RgbImage coarse = image.downsample(2);
  const std::uint64_t cw = coarse.width, ch = coarse.height;
  std::vector<std::uint8_t> cl(cw * ch, 0);
  std::vector<float> cwgt(cw * ch, 0.0f);
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint64_t c = (y / 2) * cw + x / 2;
      // One seed among the fine pixels makes the coarse pixel a seed, so thin strokes survive the
      // reduction.
      if (labels[y * w + x] == 1) cl[c] = 1;
      // Costs are summed, not averaged, so that selecting a coarse pixel costs as much as
      // selecting the fine pixels it covers.
      cwgt[c] += weights[y * w + x];
    }
  }
  // One coarse edge spans two fine edges, so the edge scale doubles to keep border cost in
  // proportion to the summed weights.
  const std::optional<Mask> cm = cut_levels_impl(coarse, cl, cwgt, g, budget, 2 * scale, interrupt);
  if (!cm || interrupt()) return std::nullopt;
  if (cm->size() < cw * ch) return Mask{};
  Mask u(n);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) u[y * w + x] = (*cm)[(y / 2) * cw + x / 2];
  Mask boundary(n, 0);
  bool any = false;
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint8_t v = u[y * w + x];
      const bool b = (x > 0 && u[y * w + x - 1] != v) || (x + 1 < w && u[y * w + x + 1] != v) ||
                     (y > 0 && u[(y - 1) * w + x] != v) || (y + 1 < h && u[(y + 1) * w + x] != v);
      boundary[y * w + x] = b;
      any |= b;
    }
  }
  // A uniform mask has no border to measure distances from or to refine, so it is returned with
  // the seeds forced in.
  if (!any) {
    for (std::uint64_t p = 0; p < n; ++p) u[p] = u[p] == 1 || labels[p] == 1;
    return u;
  }
  const std::vector<float> d = selection::distance::edt(boundary, w, h);
  // Seeds stay foreground even inside the band. Other pixels within 3 of the border are left open,
  // and the rest are fixed to the coarse answer, which keeps the full-size cut small.
  std::vector<std::uint8_t> band(n);
  for (std::uint64_t p = 0; p < n; ++p) {
    if (labels[p] == 1) {
      band[p] = 1;
    } else if (d[p] <= 3.0f) {
      band[p] = 0;
    } else {
      band[p] = u[p] == 1 ? 1 : 2;
    }
  }
  return single_cut(image, band, weights, g, scale, interrupt);
}

}  // namespace

std::optional<Mask> cut_levels(const RgbImage& image, std::span<const std::uint8_t> labels,
                               std::span<const float> weights, WeightFn g, std::uint64_t budget, float scale,
                               Cancel interrupt) {
  return cut_levels_impl(image, labels, weights, g, budget, scale, interrupt);
}

// Marks pixels whose centre lies within rho of the polyline. For a segment from (0.5, 0.5) to
// (4.5, 0.5) and centre (2.5, 1.5), t is 0.5, the nearest point is (2.5, 0.5) and the distance 1,
// so the pixel is set when rho is at least 1.
Mask stroke_mask(std::span<const Point> pts, std::uint64_t w, std::uint64_t h, float rho) {
  Mask m(w * h, 0);
  if (pts.empty()) return m;
  const auto segment = [&](Point a, Point b) {
    const float lo_x = std::floor(std::min(a.first, b.first) - rho), hi_x = std::ceil(std::max(a.first, b.first) + rho);
    const float lo_y = std::floor(std::min(a.second, b.second) - rho), hi_y = std::ceil(std::max(a.second, b.second) + rho);
    const auto clampi = [](float v, std::uint64_t limit) {
      // The negated test sends NaN to 0 along with negatives. The cap at 1e18 keeps the float
      // within the range of the integer cast.
      if (!(v > 0)) return std::uint64_t{0};
      return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::min(v, 1e18f)), limit);
    };
    const std::uint64_t x0 = clampi(lo_x, w), x1 = clampi(hi_x, w), y0 = clampi(lo_y, h), y1 = clampi(hi_y, h);
    const float ex = b.first - a.first, ey = b.second - a.second, len2 = ex * ex + ey * ey;
    for (std::uint64_t y = y0; y < y1; ++y) {
      for (std::uint64_t x = x0; x < x1; ++x) {
        const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
        float px = a.first, py = a.second;
        // Zero length occurs for a single point or a repeated one; the distance is then taken to
        // the point itself and the division is avoided.
        if (len2 > 0) {
          const float t = std::clamp(((cx - a.first) * ex + (cy - a.second) * ey) / len2, 0.0f, 1.0f);
          px = a.first + t * ex;
          py = a.second + t * ey;
        }
        const float dx = cx - px, dy = cy - py;
        if (dx * dx + dy * dy <= rho * rho) m[y * w + x] = 1;
      }
    }
  };
  if (pts.size() == 1) {
    segment(pts[0], pts[0]);
  } else {
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) segment(pts[i], pts[i + 1]);
  }
  // A thin stroke can miss every pixel centre: a point at (1, 1) is about 0.71 from the nearest
  // ones, more than a rho of 0.5. Marking the containing pixel ensures that a point inside the
  // image leaves a trace.
  for (const Point& p : pts) {
    if (p.first >= 0 && p.second >= 0 && p.first < static_cast<float>(w) && p.second < static_cast<float>(h)) {
      const auto x = static_cast<std::uint64_t>(p.first), y = static_cast<std::uint64_t>(p.second);
      // Checked again as integers because a large w or h may round up when converted to float.
      if (x < w && y < h) m[y * w + x] = 1;
    }
  }
  return m;
}

// Bilinear enlargement of a mask to 0..255 coverage. At f = 2 the row 0, 1 becomes 0, 64, 191,
// 255. For f of 1 or less ow and oh are not used and the output is w by h.
std::vector<std::uint8_t> upsample(std::span<const std::uint8_t> mask, std::uint64_t w, std::uint64_t h,
                                   std::uint64_t f, std::uint64_t ow, std::uint64_t oh) {
  if (f <= 1) {
    std::vector<std::uint8_t> out(w * h);
    for (std::uint64_t p = 0; p < w * h && p < mask.size(); ++p) out[p] = mask[p] ? 255 : 0;
    return out;
  }
  std::vector<std::uint8_t> out(ow * oh, 0);
  if (w == 0 || h == 0) return out;
  const float ff = static_cast<float>(f);
  base::parallel_for_ranges(oh, 16, [&](std::size_t j0, std::size_t j1) {
    for (std::uint64_t j = j0; j < j1; ++j) {
      // Aligns pixel centres: at f = 2, output row 0 maps to -0.25 and row 1 to 0.25. Positions
      // beyond the first or last centre are clamped, which repeats the border row.
      const float v = (static_cast<float>(j) + 0.5f) / ff - 0.5f;
      const float fv = std::floor(v), b = v - fv;
      const auto row = [&](float r) {
        return static_cast<std::uint64_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(r), 0, h - 1));
      };
      const std::uint64_t y0 = row(fv), y1 = row(fv + 1);
      for (std::uint64_t i = 0; i < ow; ++i) {
        const float u = (static_cast<float>(i) + 0.5f) / ff - 0.5f;
        const float fu = std::floor(u), a = u - fu;
        const auto col = [&](float c) {
          return static_cast<std::uint64_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(c), 0, w - 1));
        };
        const std::uint64_t x0 = col(fu), x1 = col(fu + 1);
        const auto m = [&](std::uint64_t x, std::uint64_t y) { return mask[y * w + x] ? 1.0f : 0.0f; };
        const float val = (1 - b) * ((1 - a) * m(x0, y0) + a * m(x1, y0)) + b * ((1 - a) * m(x0, y1) + a * m(x1, y1));
        out[j * ow + i] = static_cast<std::uint8_t>(std::min(std::round(val * 255.0f), 255.0f));
      }
    }
  });
  return out;
}

namespace {

// The mask is w by h in working pixels, whereas rect is in canvas coordinates; they differ in
// scale when f is 2.
struct Found {
  Mask mask;
  Rect rect;
  std::uint64_t w, h;
};
struct NoStroke {};
struct TouchesEdge {};
struct Skipped {};
using Attempt = std::variant<NoStroke, TouchesEdge, Skipped, Found>;

// Holds references, so what it refers to must outlive the attempts. best is the lowest index of an
// attempt that succeeded in the current round.
struct Context {
  const Sampler& sampler;
  Rect c, s;
  std::span<const Point> points;
  const QuickParams& params;
  std::uint64_t f;
  float r_work;
  std::atomic<std::uint64_t>& best;
};

Rect working_rect(const Rect& s, const Rect& c, std::int32_t m) {
  const Rect a = s.inflate(m).intersect(c);
  return a;
}

// Runs one attempt with a given margin. The order of the margins matters: index k gives up as soon
// as a lower index, hence a smaller window, has succeeded.
Attempt select_working_using(const Context& ctx, std::int32_t margin, std::uint64_t k) {
  const auto skipped = [&] { return ctx.best.load(std::memory_order_relaxed) < k; };
  if (skipped()) return Skipped{};
  const Rect a = working_rect(ctx.s, ctx.c, margin);
  const auto f = static_cast<std::int64_t>(ctx.f);
  const auto floor_div = [](std::int64_t v, std::int64_t d) { return v >= 0 ? v / d : -((-v + d - 1) / d); };
  // Snaps the window start down to a multiple of f from the canvas origin, so that each margin
  // samples the same pixel blocks. With origin 0 and f = 2, a start of 13 becomes 12.
  const auto x0 = static_cast<std::int32_t>(ctx.c.x0 + floor_div(std::int64_t{a.x0} - ctx.c.x0, f) * f);
  const auto y0 = static_cast<std::int32_t>(ctx.c.y0 + floor_div(std::int64_t{a.y0} - ctx.c.y0, f) * f);
  const Rect area{x0, y0, a.x1, a.y1};
  const RgbImage img = ctx.sampler.rgb_scaled(area, ctx.f);
  const std::uint64_t w = img.width, h = img.height;
  std::vector<Point> pts;
  pts.reserve(ctx.points.size());
  const float ff = static_cast<float>(ctx.f);
  for (const Point& p : ctx.points)
    pts.push_back({(p.first - static_cast<float>(x0)) / ff, (p.second - static_cast<float>(y0)) / ff});
  const Mask stroke = stroke_mask(pts, w, h, std::max(ctx.r_work, 0.5f));
  if (std::find(stroke.begin(), stroke.end(), 1) == stroke.end()) return NoStroke{};
  if (skipped()) return Skipped{};
  const std::vector<float> d = selection::distance::edt(stroke, w, h);
  const QuickParams& q = ctx.params;
  // Clamped at 0 so that the stroke pixels themselves, at distance 0, are always seeds.
  const float t = std::max(q.seed_base + ctx.r_work * q.seed_per_radius, 0.0f);
  std::vector<std::uint8_t> seeds(w * h);
  std::vector<float> weights(w * h);
  for (std::uint64_t p = 0; p < w * h; ++p) {
    seeds[p] = d[p] <= t ? 1 : 0;
    // The price rises with distance beyond the seed radius. The inner maximum keeps pow from
    // getting a negative base.
    weights[p] = q.far_scale * (q.far_gain * std::pow(std::max(d[p] - t, 0.0f), q.far_power) + 1.0f);
  }
  if (skipped()) return Skipped{};
  // A lower bound keeps the division in g finite. A colour difference equal to b gives edge_floor
  // + 0.5, whatever the power.
  const float b = std::max(q.edge_contrast, 1e-4f);
  const auto g = [&](float qq) { return q.edge_floor + 1.0f / (std::pow(std::sqrt(qq) / b, q.edge_power) + 1.0f); };
  const auto interrupt = [&] { return skipped(); };
  std::optional<Mask> mask = cut_levels_impl(img, seeds, weights, g, std::max<std::uint64_t>(q.budget, 1024), 1.0f, interrupt);
  if (!mask) return Skipped{};
  if (mask->size() < w * h) return Skipped{};
  const auto column = [&](std::uint64_t x) {
    for (std::uint64_t y = 0; y < h; ++y)
      if ((*mask)[y * w + x]) return true;
    return false;
  };
  const auto row = [&](std::uint64_t y) {
    for (std::uint64_t x = 0; x < w; ++x)
      if ((*mask)[y * w + x]) return true;
    return false;
  };
  // Reaching a window side that is not a canvas side means the selection was cut off and needs a
  // larger margin. Contact with the canvas border itself is accepted.
  if ((x0 > ctx.c.x0 && column(0)) || (y0 > ctx.c.y0 && row(0)) || (a.x1 < ctx.c.x1 && column(w - 1)) ||
      (a.y1 < ctx.c.y1 && row(h - 1)))
    return TouchesEdge{};
  // Lowers best to k unless a smaller index is already there. The exchange reloads cur on failure,
  // so concurrent successes end with the minimum.
  std::uint64_t cur = ctx.best.load();
  while (k < cur && !ctx.best.compare_exchange_weak(cur, k)) {
  }
  return Found{std::move(*mask), area, w, h};
}

std::int32_t clamp_coord(float v) { return static_cast<std::int32_t>(std::clamp(v, -1073741824.0f, 1073741824.0f)); }

}  // namespace

// Returns nullopt when there is nothing to select: no points, an empty canvas, a stroke outside
// it, or no closed mask even with the whole canvas as window.
std::optional<selection::Region> quick_select_with(const Sampler& sampler, const Rect& c, std::span<const Point> points,
                                                   const QuickParams& params, float brush_size) {
  if (points.empty() || c.is_empty()) return std::nullopt;
  const float r = std::max(brush_size, 1.0f) / 2.0f;
  float xl = std::numeric_limits<float>::infinity(), yl = xl, xh = -xl, yh = -xl;
  for (const Point& p : points) {
    xl = std::min(xl, p.first - r);
    yl = std::min(yl, p.second - r);
    xh = std::max(xh, p.first + r);
    yh = std::max(yh, p.second + r);
  }
  // Pixel bounds of the brushed area, clipped to the canvas. Coordinates are clamped before the
  // integer cast, and the extra 1 on the far sides is added with saturation.
  const Rect s{std::max(c.x0, clamp_coord(std::floor(xl))), std::max(c.y0, clamp_coord(std::floor(yl))),
               std::min(c.x1, base::sat_add(clamp_coord(std::ceil(xh)), 1)),
               std::min(c.y1, base::sat_add(clamp_coord(std::ceil(yh)), 1))};
  if (!(s.x0 < s.x1 && s.y0 < s.y1)) return std::nullopt;
  const std::uint64_t f = c.area() > FULL_RES_LIMIT ? 2 : 1;
  const float r_work = r / static_cast<float>(f);
  // The margin is chosen in working pixels and scaled back to canvas pixels. A brush of 200 at f =
  // 2 has r_work 50, so the margin is 100 * 2 = 200.
  std::int32_t margin = static_cast<std::int32_t>(std::max(2.0f * r_work, 48.0f)) * static_cast<std::int32_t>(f);
  std::atomic<std::uint64_t> best{std::numeric_limits<std::uint64_t>::max()};
  const Context ctx{sampler, c, s, points, params, f, r_work, best};
  const auto twice = [](std::int32_t m) { return m >= (1 << 30) ? std::int32_t{2147483647} : m * 2; };
  for (;;) {
    std::vector<std::int32_t> margins;
    // Up to four doubling margins per round, for example 48, 96, 192 and 384, ending early once
    // the window covers the canvas because larger ones would repeat it.
    for (std::int32_t m = margin; margins.size() < 4; m = twice(m)) {
      margins.push_back(m);
      if (working_rect(s, c, m) == c) break;
    }
    // Indices start again from 0 in each round, so a stale value must not make the new attempts
    // skip.
    best.store(std::numeric_limits<std::uint64_t>::max());
    std::vector<Attempt> outcomes(margins.size());
    base::parallel_for(margins.size(), [&](std::size_t k) { outcomes[k] = select_working_using(ctx, margins[k], k); });
    // Scanning by index, not by finishing time, makes the smallest successful margin win however
    // the threads ran. An attempt that gave way to a better one comes after that success in this
    // order.
    for (Attempt& o : outcomes) {
      if (std::holds_alternative<NoStroke>(o)) return std::nullopt;
      if (auto* found = std::get_if<Found>(&o)) {
        const std::uint64_t ow = found->rect.width(), oh = found->rect.height();
        selection::Region region{upsample(found->mask, found->w, found->h, f, ow, oh), found->rect};
        return trim_region(region);
      }
    }
    if (working_rect(s, c, margins.back()) == c) return std::nullopt;  // the whole canvas left nothing
    margin = twice(margins.back());
  }
}

}  // namespace ostrel::algo::segment::quick

/*
 * Turns add and subtract strokes into a grid of signed strengths and reads rectangles of that grid
 * back as floats from -1 to 1. The builder first refuses work above an area budget, then finds the
 * clipped box of each usable stroke, rasterises each stroke into a coverage buffer of its own and
 * blends that buffer into the shared grid. Strokes are blended in input order, so a later one
 * replaces an earlier one where it covers fully. The grid spans the union of the clipped boxes,
 * and writer and reader both index it row by row from the top-left corner of that union.
 */
#include "ostrel/algo/matting/brush.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::algo::matting::brush {
namespace {

using geom::Rect;

constexpr float BOUND = 1073741824.0f;  // 2^30
constexpr std::uint64_t MAX_PIECES = 1000000;

float clamped_size(float size) { return std::min(std::max(size, 1.0f), 5000.0f); }

bool valid(const EdgeStroke& s) {
  if (!std::isfinite(s.size) || s.points.empty()) return false;
  return std::ranges::all_of(s.points, [](const auto& p) { return std::isfinite(p.first) && std::isfinite(p.second); });
}

// Clamping comes before the cast because converting a float outside the int32 range is undefined.
std::int32_t edge(float v) { return static_cast<std::int32_t>(std::min(std::max(v, -BOUND), BOUND)); }

// The pixels within R + 1 of a point.
Rect point_box(std::pair<float, float> p, float R) {
  // Coverage reaches R + 0.5 from the path, so the extra pixel keeps the soft rim inside the box.
  // With x = 10 and R = 2.5 the box runs from 6 to 14.
  return {edge(std::floor(p.first - R - 1.0f)), edge(std::floor(p.second - R - 1.0f)),
          edge(std::ceil(p.first + R + 1.0f)), edge(std::ceil(p.second + R + 1.0f))};
}

float length(const EdgeStroke& s) {
  float total = 0;
  for (std::size_t i = 1; i < s.points.size(); ++i) {
    const float dx = s.points[i].first - s.points[i - 1].first, dy = s.points[i].second - s.points[i - 1].second;
    total += std::sqrt(dx * dx + dy * dy);
  }
  return total;
}

}  // namespace

// Each stroke counts as size * (length + size), an upper bound for a round-ended stroke: size 10
// and length 30 give 400. An infinite or NaN length counts as infinity, so the sum exceeds a
// finite limit, which a NaN sum would not.
double stroke_area(std::span<const EdgeStroke> strokes) {
  double sum = 0;
  for (const EdgeStroke& s : strokes) {
    const double size = clamped_size(s.size);
    double L = s.points.size() < 2 ? 0.0 : static_cast<double>(length(s));
    if (!std::isfinite(L)) L = std::numeric_limits<double>::infinity();
    sum += size * (L + size);
  }
  return sum;
}

std::optional<EdgeBrush> EdgeBrush::make(std::span<const EdgeStroke> strokes, const Rect& canvas) {
  if (stroke_area(strokes) > AREA_BUDGET) return std::nullopt;
  // Holds a pointer into the caller's span, so the strokes must stay in place until make is done.
  struct Kept {
    const EdgeStroke* stroke;
    Rect box;
  };
  std::vector<Kept> kept;
  Rect bounds;
  for (const EdgeStroke& s : strokes) {
    if (!valid(s)) continue;
    const float R = 0.5f * clamped_size(s.size);
    Rect box;
    for (const auto& p : s.points) box = box.union_with(point_box(p, R));
    box = box.intersect(canvas);
    kept.push_back({&s, box});
    bounds = bounds.union_with(box);
  }
  if (kept.empty() || bounds.is_empty()) return std::nullopt;
  EdgeBrush out;
  out.bounds = bounds;
  const std::size_t bw = bounds.width();
  out.strengths.assign(static_cast<std::size_t>(bounds.area()), 0);
  float largest_add = 0;
  std::vector<float> coverage;
  for (const Kept& k : kept) {
    const Rect& B = k.box;
    if (B.is_empty()) continue;
    const EdgeStroke& s = *k.stroke;
    const float size = clamped_size(s.size);
    const float R = 0.5f * size;
    if (s.add) largest_add = std::max(largest_add, size);
    const std::size_t cw = B.width();
    // Pieces of one stroke overlap at their joints. Collecting the maximum here first keeps those
    // joints from being blended twice.
    coverage.assign(static_cast<std::size_t>(B.area()), 0.0f);
    // Points closer than a quarter radius to the last kept one are dropped.
    std::vector<std::pair<float, float>> pts{s.points.front()};
    const float spacing = std::max(R / 4.0f, 0.5f);
    for (std::size_t i = 1; i < s.points.size(); ++i) {
      const float dx = s.points[i].first - pts.back().first, dy = s.points[i].second - pts.back().second;
      if (std::sqrt(dx * dx + dy * dy) >= spacing) pts.push_back(s.points[i]);
    }
    // The end of the stroke is kept even when thinning dropped it. A stroke reduced to one point
    // that is also its end gets that point doubled, so the segment loop still runs once and paints
    // a dot.
    if (pts.back() != s.points.back()) {
      pts.push_back(s.points.back());
    } else if (pts.size() == 1) {
      pts.push_back(pts.back());
    }
    auto paint = [&](std::pair<float, float> a, std::pair<float, float> b) {
      const Rect box = point_box(a, R).union_with(point_box(b, R)).intersect(B);
      const float ex = b.first - a.first, ey = b.second - a.second;
      const float len2 = ex * ex + ey * ey;
      for (std::int32_t y = box.y0; y < box.y1; ++y) {
        for (std::int32_t x = box.x0; x < box.x1; ++x) {
          const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
          float t = 0;
          if (len2 > 0) t = std::min(std::max(((cx - a.first) * ex + (cy - a.second) * ey) / len2, 0.0f), 1.0f);
          const float dx = cx - (a.first + t * ex), dy = cy - (a.second + t * ey);
          const float d = std::sqrt(dx * dx + dy * dy);
          // A ramp one pixel wide: with R = 5, a pixel centre 4.5 away gets 1, one at 5 gets 0.5
          // and one at 5.5 gets 0.
          const float c = std::min(std::max(R + 0.5f - d, 0.0f), 1.0f);
          float& cell = coverage[static_cast<std::size_t>(y - B.y0) * cw + static_cast<std::size_t>(x - B.x0)];
          cell = std::max(cell, c);
        }
      }
    };
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      const auto a = pts[i], b = pts[i + 1];
      const float dx = b.first - a.first, dy = b.second - a.second;
      const float seg = std::sqrt(dx * dx + dy * dy);
      // A long slanted segment has a box far larger than the area it paints, so it is cut into
      // pieces about R long; length 100 with R = 10 gives 10 pieces. A zero length still gives
      // one.
      const float pieces = std::ceil(seg / std::max(R, 2.0f));
      const std::uint64_t n = pieces >= static_cast<float>(MAX_PIECES) ? MAX_PIECES
                              : pieces >= 1.0f                         ? static_cast<std::uint64_t>(pieces)
                                                                       : 1;
      const float fn = static_cast<float>(n);
      for (std::uint64_t j = 0; j < n; ++j) {
        const float fj = static_cast<float>(j), fj1 = static_cast<float>(j + 1);
        paint({a.first + dx * fj / fn, a.second + dy * fj / fn}, {a.first + dx * fj1 / fn, a.second + dy * fj1 / fn});
      }
    }
    const float target = s.add ? 1.0f : -1.0f;
    for (std::int32_t y = B.y0; y < B.y1; ++y) {
      for (std::int32_t x = B.x0; x < B.x1; ++x) {
        const float c = coverage[static_cast<std::size_t>(y - B.y0) * cw + static_cast<std::size_t>(x - B.x0)];
        if (!(c > 0.0f)) continue;
        std::int8_t& e = out.strengths[static_cast<std::size_t>(y - bounds.y0) * bw + static_cast<std::size_t>(x - bounds.x0)];
        const float v = static_cast<float>(e) / 127.0f;
        // Moves the old strength toward the target by the coverage: 0 with coverage 0.5 and an add
        // stroke gives round(63.5) = 64. Full coverage lands on 127 or -127 whatever was there.
        const float nv = std::round(127.0f * (v + c * (target - v)));
        e = static_cast<std::int8_t>(std::min(std::max(nv, -127.0f), 127.0f));
      }
    }
  }
  if (std::ranges::all_of(out.strengths, [](std::int8_t v) { return v == 0; })) return std::nullopt;
  std::size_t px0 = bw, px1 = 0, py0 = SIZE_MAX, py1 = 0;
  for (std::size_t y = 0; y < bounds.height(); ++y) {
    const std::int8_t* row = out.strengths.data() + y * bw;
    for (std::size_t x = 0; x < bw; ++x) {
      // Negative strengths do not extend the painted box. When nothing is positive, px1 stays 0
      // and painted_bounds keeps its default.
      if (row[x] < 1) continue;
      px0 = std::min(px0, x);
      px1 = std::max(px1, x + 1);
      py0 = std::min(py0, y);
      py1 = y + 1;
    }
  }
  if (px1 > 0) {
    out.painted_bounds = {bounds.x0 + static_cast<std::int32_t>(px0), bounds.y0 + static_cast<std::int32_t>(py0),
                          bounds.x0 + static_cast<std::int32_t>(px1), bounds.y0 + static_cast<std::int32_t>(py1)};
  }
  // Without an add stroke largest_add is 0 and the radius becomes 4; a size of 20.3 gives 21, and
  // 64 is the ceiling.
  out.estimate_radius = static_cast<std::uint64_t>(std::min(std::max(std::ceil(largest_add), 4.0f), 64.0f));
  return out;
}

std::vector<float> EdgeBrush::read(const Rect& rect) const {
  std::vector<float> out(static_cast<std::size_t>(rect.area()), 0.0f);
  const Rect part = rect.intersect(bounds);
  const std::size_t bw = bounds.width(), ow = rect.width();
  for (std::int32_t y = part.y0; y < part.y1; ++y) {
    for (std::int32_t x = part.x0; x < part.x1; ++x) {
      // Offsets are widened to 64 bits because the requested rectangle may start far away, where
      // an int32 difference could overflow. Pixels outside bounds keep the 0 they were given
      // above.
      out[static_cast<std::size_t>(std::int64_t{y} - rect.y0) * ow + static_cast<std::size_t>(std::int64_t{x} - rect.x0)] =
          static_cast<float>(strengths[static_cast<std::size_t>(y - bounds.y0) * bw + static_cast<std::size_t>(x - bounds.x0)]) /
          127.0f;
    }
  }
  return out;
}

}  // namespace ostrel::algo::matting::brush

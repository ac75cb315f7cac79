/*
 * Finds edges in an image and lays a polyline along them near a guide. Tracer::field reads pixels
 * tile by tile through the caller's reader, keeps the tiles in cache_, and turns them into edge
 * strength, direction, thin ridges and sub-pixel offsets. snap scores those ridges around one
 * point. trace cuts the guide into chunks and handles them in order, because each chunk starts
 * where the previous one ended: it snaps the inner chunk ends, builds a field for the chunk's
 * window and runs a cheapest-path search in a corridor. simplify thins both the guide and the
 * finished line.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <queue>

#include "ostrel/algo/magnetic.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::algo::magnetic {
namespace {

using geom::Rect;

// Tied to the shifts by 7 in field, since 1 << 7 is 128; changing one without the other would give
// tiles the wrong rectangle.
constexpr std::int32_t CACHE_TILE = 128;
constexpr std::size_t CACHE_LIMIT = 1024;
constexpr double GUIDE_LIMIT = 262144.0;
constexpr double CHUNK = 256.0;
constexpr float NO_RIDGE = 0.43f;
constexpr float FLAT_TURN = 0.093333334f;
constexpr float DIAGONAL = 1.4142135f;

// A non-finite width becomes 10 and a finite one is held to 1..256, so the callers can divide by
// it and size windows from it without further checks.
double clamp_width(double w) { return std::isfinite(w) ? std::clamp(w, 1.0, 256.0) : 10.0; }
float clamp_contrast(float t) { return std::isfinite(t) ? std::clamp(t, 0.01f, 1.0f) : 0.1f; }

// Callers do their margin sums in 64 bits and convert last, so a window near the int32 limits does
// not wrap while it is being built.
std::int32_t sat(std::int64_t v) { return base::clamp_cast<std::int32_t>(v); }

double dist2_to_segment(Point c, Point p, Point q) {
  const double ex = q.x - p.x, ey = q.y - p.y;
  const double len2 = ex * ex + ey * ey;
  // For a segment of zero length t stays 0 and the result is the squared distance to p, which
  // avoids dividing by zero.
  double t = 0;
  if (len2 > 0) t = std::clamp(((c.x - p.x) * ex + (c.y - p.y) * ey) / len2, 0.0, 1.0);
  const double dx = c.x - (p.x + t * ex), dy = c.y - (p.y + t * ey);
  return dx * dx + dy * dy;
}

double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

// Yields nothing for a NaN or infinite coordinate or for empty bounds. The far borders x1 and y1
// are allowed results, although no pixel starts there; pixel_of deals with that when an index is
// needed.
std::optional<Point> Tracer::clamp_point(Point p) const {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || bounds_.is_empty()) return std::nullopt;
  return Point{std::clamp(p.x, static_cast<double>(bounds_.x0), static_cast<double>(bounds_.x1)),
               std::clamp(p.y, static_cast<double>(bounds_.y0), static_cast<double>(bounds_.y1))};
}

EdgeField Tracer::field(const PixelReader& reader, const Rect& W) {
  // Two extra pixels on each side: one for the 3x3 gradient, and one because the ridge test
  // compares each window pixel with the strength of its neighbours.
  const Rect S = W.inflate(2).intersect(bounds_);
  const std::size_t sw = S.width(), sh = S.height();
  std::vector<raster::Rgba8> px(sw * sh, raster::Rgba8{});
  if (!S.is_empty()) {
    // The limit is tested once, before any lookup, so a call may leave more tiles than this
    // behind, and no tile in use is dropped halfway through the loop.
    if (cache_.size() > CACHE_LIMIT) cache_.clear();
    // The shift rounds towards minus infinity, so negative coordinates land in the right tile: -1
    // >> 7 is -1, the tile from -128 to 0. The far edge is exclusive, hence the - 1.
    for (std::int32_t ty = S.y0 >> 7; ty <= (S.y1 - 1) >> 7; ++ty) {
      for (std::int32_t tx = S.x0 >> 7; tx <= (S.x1 - 1) >> 7; ++tx) {
        const std::int64_t tx0 = std::int64_t{tx} * CACHE_TILE, ty0 = std::int64_t{ty} * CACHE_TILE;
        // Tiles are cut to the bounds before they are read and cached. A border tile can therefore
        // be narrower than 128, and its row stride is tile.width().
        const Rect tile = Rect{sat(tx0), sat(ty0), sat(tx0 + CACHE_TILE), sat(ty0 + CACHE_TILE)}.intersect(bounds_);
        if (tile.is_empty()) continue;
        auto it = cache_.find({tx, ty});
        if (it == cache_.end()) {
          std::vector<raster::Rgba8> got = reader(tile);
          // A reply of the wrong size is replaced by default pixels of the right count, because
          // the row copies below index the buffer by the tile's area. The replacement is cached
          // like any other tile.
          if (got.size() != tile.area()) got.assign(static_cast<std::size_t>(tile.area()), raster::Rgba8{});
          it = cache_.emplace(std::pair{tx, ty}, std::move(got)).first;
        }
        const Rect part = tile.intersect(S);
        for (std::int32_t y = part.y0; y < part.y1; ++y) {
          const raster::Rgba8* src = it->second.data() + static_cast<std::size_t>(y - tile.y0) * tile.width() +
                                     static_cast<std::size_t>(part.x0 - tile.x0);
          std::copy_n(src, part.width(),
                      px.data() + static_cast<std::size_t>(y - S.y0) * sw + static_cast<std::size_t>(part.x0 - S.x0));
        }
      }
    }
  }
  // Colour is multiplied by alpha, so the hidden colour of a fully transparent pixel makes no
  // edge: red 255 at alpha 0 becomes 0. Alpha is kept as a fourth channel, so a change in opacity
  // alone still counts.
  std::vector<std::array<float, 4>> pre(px.size());
  for (std::size_t i = 0; i < px.size(); ++i) {
    const float a = static_cast<float>(px[i][3]) / 255.0f;
    pre[i] = {static_cast<float>(px[i][0]) / 255.0f * a, static_cast<float>(px[i][1]) / 255.0f * a,
              static_cast<float>(px[i][2]) / 255.0f * a, a};
  }
  const Rect E = W.inflate(1).intersect(S);
  const std::size_t ew = E.width(), eh = E.height();
  std::vector<float> strength(ew * eh, 0.0f);
  std::vector<std::pair<float, float>> direction(ew * eh, {0.0f, 0.0f});
  // Reads past the border of S repeat the nearest pixel, so the edge of the image does not show up
  // as an edge itself. Needs a non-empty S; with an empty one E is empty too and the loop below
  // never calls this.
  auto at = [&](std::int64_t x, std::int64_t y, std::size_t k) {
    const std::int64_t cx = std::clamp<std::int64_t>(x, S.x0, std::int64_t{S.x1} - 1);
    const std::int64_t cy = std::clamp<std::int64_t>(y, S.y0, std::int64_t{S.y1} - 1);
    return pre[static_cast<std::size_t>(cy - S.y0) * sw + static_cast<std::size_t>(cx - S.x0)][k];
  };
  for (std::int32_t y = E.y0; y < E.y1; ++y) {
    for (std::int32_t x = E.x0; x < E.x1; ++x) {
      float best_gx = 0, best_gy = 0, best = 0;
      // The gradient comes from the one channel with the largest response, not from a sum, so
      // opposite changes in two channels cannot cancel each other.
      for (std::size_t k = 0; k < 4; ++k) {
        const float gx = (at(x + 1, y - 1, k) + 2 * at(x + 1, y, k) + at(x + 1, y + 1, k)) -
                         (at(x - 1, y - 1, k) + 2 * at(x - 1, y, k) + at(x - 1, y + 1, k));
        const float gy = (at(x - 1, y + 1, k) + 2 * at(x, y + 1, k) + at(x + 1, y + 1, k)) -
                         (at(x - 1, y - 1, k) + 2 * at(x, y - 1, k) + at(x + 1, y - 1, k));
        const float g2 = gx * gx + gy * gy;
        if (g2 > best) {
          best = g2;
          best_gx = gx;
          best_gy = gy;
        }
      }
      const float len = std::sqrt(best_gx * best_gx + best_gy * best_gy);
      const std::size_t i = static_cast<std::size_t>(y - E.y0) * ew + static_cast<std::size_t>(x - E.x0);
      // A full 0 to 1 step between two columns gives gx = 1 + 2 + 1 = 4, which the factor 0.25
      // maps to strength 1. Diagonal edges can exceed that and are capped.
      strength[i] = std::min(0.25f * len, 1.0f);
      direction[i] = len > 1e-6f ? std::pair{best_gx / len, best_gy / len} : std::pair{0.0f, 0.0f};
    }
  }
  // Outside E the strength counts as 0, so a pixel at the image border can still win the ridge
  // test.
  auto e_strength = [&](std::int64_t x, std::int64_t y) {
    if (x < E.x0 || x >= E.x1 || y < E.y0 || y >= E.y1) return 0.0f;
    return strength[static_cast<std::size_t>(y - E.y0) * ew + static_cast<std::size_t>(x - E.x0)];
  };
  EdgeField f;
  f.rect = W;
  f.width = W.width();
  const std::size_t n = static_cast<std::size_t>(W.area());
  f.mag.assign(n, 0.0f);
  f.dir.assign(n, {0.0f, 0.0f});
  f.edge.assign(n, 0);
  f.offset.assign(n, {0.0f, 0.0f});
  for (std::int32_t y = W.y0; y < W.y1; ++y) {
    for (std::int32_t x = W.x0; x < W.x1; ++x) {
      if (!E.contains(x, y)) continue;
      const std::size_t ei = static_cast<std::size_t>(y - E.y0) * ew + static_cast<std::size_t>(x - E.x0);
      const std::size_t wi = static_cast<std::size_t>(y - W.y0) * f.width + static_cast<std::size_t>(x - W.x0);
      f.mag[wi] = strength[ei];
      f.dir[wi] = direction[ei];
    }
  }
  for (std::int32_t y = W.y0; y < W.y1; ++y) {
    for (std::int32_t x = W.x0; x < W.x1; ++x) {
      const std::size_t wi = static_cast<std::size_t>(y - W.y0) * f.width + static_cast<std::size_t>(x - W.x0);
      const auto [dx, dy] = f.dir[wi];
      if (dx == 0.0f && dy == 0.0f) continue;
      // Rounds the gradient to one of eight neighbours; 0.4142 is about tan 22.5 degrees. For
      // (0.95, 0.3), 0.3 is below 0.4142 * 0.95 = 0.39, so sy is 0 and the test runs along x.
      const int sx = (std::isnan(dx) || std::abs(dx) < 0.4142f * std::abs(dy)) ? 0 : (dx > 0 ? 1 : -1);
      const int sy = (std::isnan(dy) || std::abs(dy) < 0.4142f * std::abs(dx)) ? 0 : (dy > 0 ? 1 : -1);
      const float m = f.mag[wi];
      const float lo = e_strength(std::int64_t{x} - sx, std::int64_t{y} - sy);
      const float hi = e_strength(std::int64_t{x} + sx, std::int64_t{y} + sy);
      // Equal neighbours pass, so a sharp step marks the pixels on both sides of it. With strict
      // comparisons neither would be marked and the edge would vanish.
      if (!(m > 0.0f && m >= lo && m >= hi)) continue;
      f.edge[wi] = 1;
      const float den = lo - 2 * m + hi;
      // Peak of the parabola through the three strengths, in steps from this pixel. Left of a
      // sharp step lo = 0, m = 1, hi = 1 gives den = -1 and u = 0.5; the right pixel gets -0.5, so
      // both point at the shared boundary. A nearly flat triple keeps the pixel centre.
      const float u = den < -1e-6f ? std::clamp(0.5f * (lo - hi) / den, -0.5f, 0.5f) : 0.0f;
      f.offset[wi] = {u * static_cast<float>(sx), u * static_cast<float>(sy)};
    }
  }
  return f;
}

namespace {

// The pixel of a clamped point, kept inside the bounds.
std::pair<std::int32_t, std::int32_t> pixel_of(Point q, const Rect& b) {
  const auto fx = static_cast<std::int64_t>(std::floor(q.x));
  const auto fy = static_cast<std::int64_t>(std::floor(q.y));
  // A point lying on x1 belongs to the last column: with bounds 0 to 100, x = 100.0 gives pixel
  // 99. The inner max keeps the upper limit from falling below the lower one, which std::clamp
  // requires.
  return {static_cast<std::int32_t>(std::clamp<std::int64_t>(fx, b.x0, std::max<std::int64_t>(b.x0, std::int64_t{b.x1} - 1))),
          static_cast<std::int32_t>(std::clamp<std::int64_t>(fy, b.y0, std::max<std::int64_t>(b.y0, std::int64_t{b.y1} - 1)))};
}

}  // namespace

// Returns the best ridge position within the given radius, or the clamped input when none
// qualifies. The result is empty just when clamp_point refuses the point.
std::optional<Point> Tracer::snap(const PixelReader& reader, Point point, double width, float contrast) {
  const std::optional<Point> q = clamp_point(point);
  if (!q) return std::nullopt;
  const double r = clamp_width(width);
  const float t = clamp_contrast(contrast);
  const auto [ix, iy] = pixel_of(*q, bounds_);
  const auto R = static_cast<std::int64_t>(std::ceil(r));
  const Rect window = Rect{sat(ix - R - 1), sat(iy - R - 1), sat(ix + R + 2), sat(iy + R + 2)}.intersect(bounds_);
  if (window.is_empty()) return q;
  const EdgeField f = field(reader, window);
  std::optional<Point> best;
  float best_score = 0;
  for (std::int32_t y = window.y0; y < window.y1; ++y) {
    for (std::int32_t x = window.x0; x < window.x1; ++x) {
      const std::size_t i = static_cast<std::size_t>(y - window.y0) * f.width + static_cast<std::size_t>(x - window.x0);
      const float m = f.mag[i];
      if (!(m >= t) || !f.edge[i]) continue;
      const Point centre{x + 0.5, y + 0.5};
      const double d = distance(*q, centre);
      if (!(d <= r)) continue;
      // Distance takes off at most a quarter, so strength dominates: a ridge of 0.8 at the full
      // radius scores 0.6 and loses to 0.7 right at the point, but beats 0.5 there.
      const float score = m * (1.0f - 0.25f * static_cast<float>(d) / static_cast<float>(r));
      // On equal scores the first pixel in row order stays, which keeps the result repeatable.
      if (!best || score > best_score) {
        best_score = score;
        best = Point{centre.x + f.offset[i].first, centre.y + f.offset[i].second};
      }
    }
  }
  return best ? best : q;
}

// An unusable endpoint gives an empty result, while unusable via points are just skipped.
// Otherwise the line starts at the clamped from and ends at the clamped to.
std::vector<Point> Tracer::trace(const PixelReader& reader, Point from, Point to, std::span<const Point> via,
                                 double width, float contrast) {
  const std::optional<Point> a = clamp_point(from), b = clamp_point(to);
  if (!a || !b) return {};
  const double r = clamp_width(width);
  const float t = clamp_contrast(contrast);
  std::vector<Point> guide{*a};
  for (const Point& v : via) {
    if (const auto c = clamp_point(v)) guide.push_back(*c);
  }
  guide.push_back(*b);
  const std::vector<Point> g = simplify(guide, 0.5);
  if (g.size() >= 2) {
    double total = 0;
    for (std::size_t i = 1; i < g.size(); ++i) total += distance(g[i - 1], g[i]);
    // Bounds the work: a guide longer than the limit is returned simplified, with no edge search
    // at all.
    if (total > GUIDE_LIMIT) return g;
  }
  std::vector<std::vector<Point>> chunks;
  if (g.empty()) return simplify(std::vector<Point>{*a}, 0.5);
  std::vector<Point> current{g[0]};
  double acc = 0;
  for (std::size_t i = 0; i + 1 < g.size(); ++i) {
    const Point p = g[i], c = g[i + 1];
    const double L = distance(p, c);
    // Cuts the guide every 256 units of length to bound each search. A straight guide of 600 is
    // cut at 256; 344 remain, so the loop cuts again at 512, and the last 88 become the start of
    // the open chunk. Neighbouring chunks share their cut point.
    if (L > 0 && acc + L > CHUNK) {
      const double f = std::clamp((CHUNK - acc) / L, 0.0, 1.0);
      Point latest{p.x + (c.x - p.x) * f, p.y + (c.y - p.y) * f};
      current.push_back(latest);
      chunks.push_back(std::move(current));
      current = {latest};
      while (distance(latest, c) > CHUNK) {
        const double k = CHUNK / distance(latest, c);
        const Point next{latest.x + (c.x - latest.x) * k, latest.y + (c.y - latest.y) * k};
        chunks.push_back({latest, next});
        current = {next};
        latest = next;
      }
      acc = distance(latest, c);
    } else {
      acc += L;
    }
    current.push_back(c);
  }
  chunks.push_back(std::move(current));

  // The corridor reaches 1.5 beyond the snapping radius, leaving room for a snapped end and its
  // sub-pixel offset. The window margin M is wider again: with r = 10, S is 11.5 and M is 13.
  const double S = r + 1.5;
  const auto M = static_cast<std::int64_t>(std::ceil(S)) + 1;
  const double S2 = S * S;
  const float dist_scale = std::max(static_cast<float>(S2), 1.0f);
  const float strength_scale = std::max(t, 0.02f);
  const float tangent_min = 0.5f * t;

  std::vector<Point> out{*a};
  Point start = *a;
  for (std::size_t ci = 0; ci < chunks.size(); ++ci) {
    const std::vector<Point>& chunk = chunks[ci];
    Point end = *b;
    if (ci + 1 < chunks.size()) {
      // Inner chunk ends move to a nearby ridge so that the joins lie on the edge; the last chunk
      // ends exactly at b.
      if (const auto s = snap(reader, chunk.back(), r, t)) end = *s;
    }
    const auto [sx, sy] = pixel_of(start, bounds_);
    const auto [ex, ey] = pixel_of(end, bounds_);
    std::int64_t wx0 = std::min(sx, ex), wy0 = std::min(sy, ey), wx1 = std::max(sx, ex), wy1 = std::max(sy, ey);
    for (const Point& p : chunk) {
      const auto [px, py] = pixel_of(p, bounds_);
      wx0 = std::min<std::int64_t>(wx0, px);
      wy0 = std::min<std::int64_t>(wy0, py);
      wx1 = std::max<std::int64_t>(wx1, px);
      wy1 = std::max<std::int64_t>(wy1, py);
    }
    const Rect window = Rect{sat(wx0 - M), sat(wy0 - M), sat(wx1 + 1 + M), sat(wy1 + 1 + M)}.intersect(bounds_);
    // Fallback when no route can be used: join the two ends directly. It also advances start,
    // without which the next chunk would begin at the wrong point.
    auto straight = [&] {
      out.push_back(end);
      start = end;
    };
    if (!window.contains(sx, sy) || !window.contains(ex, ey)) {
      straight();
      continue;
    }
    const EdgeField f = field(reader, window);
    const std::size_t gw = f.width, n = static_cast<std::size_t>(window.area());
    const float inf = std::numeric_limits<float>::infinity();
    // Holds the squared distance to the nearest guide segment; infinity marks pixels that the
    // search may not enter.
    std::vector<float> corridor(n, inf);
    const std::size_t segments = chunk.size() == 1 ? 1 : chunk.size() - 1;
    for (std::size_t k = 0; k < segments; ++k) {
      const Point p = chunk[k], q = chunk[std::min(k + 1, chunk.size() - 1)];
      const Rect box = Rect{sat(static_cast<std::int64_t>(std::floor(std::min(p.x, q.x) - S))),
                            sat(static_cast<std::int64_t>(std::floor(std::min(p.y, q.y) - S))),
                            sat(static_cast<std::int64_t>(std::ceil(std::max(p.x, q.x) + S)) + 1),
                            sat(static_cast<std::int64_t>(std::ceil(std::max(p.y, q.y) + S)) + 1)}
                           .intersect(window);
      for (std::int32_t y = box.y0; y < box.y1; ++y) {
        for (std::int32_t x = box.x0; x < box.x1; ++x) {
          const double d2 = dist2_to_segment({x + 0.5, y + 0.5}, p, q);
          if (!(d2 <= S2)) continue;
          float& c = corridor[static_cast<std::size_t>(y - window.y0) * gw + static_cast<std::size_t>(x - window.x0)];
          c = std::min(c, static_cast<float>(d2));
        }
      }
    }
    const std::size_t si = static_cast<std::size_t>(sy - window.y0) * gw + static_cast<std::size_t>(sx - window.x0);
    const std::size_t ei = static_cast<std::size_t>(ey - window.y0) * gw + static_cast<std::size_t>(ex - window.x0);
    // Both ends are opened whatever their distance from the guide, because a snapped end may lie
    // off it.
    corridor[si] = 0;
    corridor[ei] = 0;
    std::vector<float> cost(n, inf);
    std::vector<std::pair<float, float>> tangent(n, {0.0f, 0.0f});
    for (std::size_t i = 0; i < n; ++i) {
      if (!(corridor[i] < inf)) continue;
      const float m = f.mag[i];
      const float z = m >= t && f.edge[i] ? 0.0f : NO_RIDGE;
      const float e = std::clamp((m - t) / strength_scale, 0.0f, 1.0f);
      // Lower is better. A ridge of strength 1 on the guide costs 0.43 * 0 + 0 + 0.02 = 0.02; a
      // blank pixel there costs 0.43 + 0.43 + 0.02 = 0.88, and up to 0.4 is added towards the
      // corridor's rim. The 0.02 keeps every step above zero, which the search relies on.
      cost[i] = NO_RIDGE * (1.0f - e * (0.6f + 0.4f * std::min(m, 1.0f))) + z + 0.02f +
                0.4f * std::min(std::sqrt(corridor[i] / dist_scale), 1.0f);
      // The gradient turned by a quarter turn runs along the edge. Weak pixels keep (0, 0), which
      // the search reads as having no tangent.
      if (m >= tangent_min) tangent[i] = {f.dir[i].second, -f.dir[i].first};
    }
    constexpr std::array<std::pair<int, int>, 8> STEPS{{{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}}};
    std::vector<float> total(n, inf);
    std::vector<std::int8_t> arrival(n, -1);
    using Entry = std::pair<float, std::size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    total[si] = 0;
    queue.push({0.0f, si});
    const std::size_t gh = window.height();
    while (!queue.empty()) {
      const auto [c, i] = queue.top();
      queue.pop();
      // Improved pixels are pushed again instead of updated, so an entry dearer than the recorded
      // total is stale.
      if (total[i] < c) continue;
      // With no negative costs, the end's total is final once it comes off the queue.
      if (i == ei) break;
      const std::int64_t x = static_cast<std::int64_t>(i % gw), y = static_cast<std::int64_t>(i / gw);
      const auto T = tangent[i];
      for (std::size_t k = 0; k < STEPS.size(); ++k) {
        const auto [dx, dy] = STEPS[k];
        const std::int64_t nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= static_cast<std::int64_t>(gw) || ny >= static_cast<std::int64_t>(gh)) continue;
        const std::size_t j = static_cast<std::size_t>(ny) * gw + static_cast<std::size_t>(nx);
        const float w = cost[j];
        if (!(w < inf)) continue;
        const float s = dx != 0 && dy != 0 ? DIAGONAL : 1.0f;
        const auto N = tangent[j];
        // Used when either pixel has no tangent. It lies inside the 0 to 0.14 range of the
        // measured penalty, so blank areas are neither the cheapest nor the dearest to cross.
        float turn = FLAT_TURN;
        if (!(T.first == 0 && T.second == 0) && !(N.first == 0 && N.second == 0)) {
          float ux = static_cast<float>(dx) / s, uy = static_cast<float>(dy) / s;
          // Flips the step to agree with T, so walking an edge in either direction costs the same.
          // The first angle is then at most a right angle, while N may still point the other way
          // and add up to a half turn.
          if (ux * T.first + uy * T.second < 0) {
            ux = -ux;
            uy = -uy;
          }
          // The angles sum to at most 3 pi / 2, about 4.712; times 0.2122 that is 1, so the
          // penalty tops out at 0.14. The clamps keep rounding from pushing acos outside its
          // domain.
          turn = (std::acos(std::clamp(ux * T.first + uy * T.second, -1.0f, 1.0f)) +
                  std::acos(std::clamp(ux * N.first + uy * N.second, -1.0f, 1.0f))) *
                 0.21220659f * 0.14f;
        }
        const float candidate = c + s * w + turn;
        if (candidate < total[j]) {
          total[j] = candidate;
          arrival[j] = static_cast<std::int8_t>(k);
          queue.push({candidate, j});
        }
      }
    }
    if (!(total[ei] < inf)) {
      straight();
      continue;
    }
    std::vector<std::size_t> path{ei};
    bool ok = true;
    // Walks back from the end by undoing each pixel's recorded step. The step count and the range
    // checks turn a broken chain into the straight fallback instead of an endless loop or a bad
    // index.
    for (std::size_t i = ei, steps = 0; i != si; ++steps) {
      if (steps >= n || arrival[i] < 0) {
        ok = false;
        break;
      }
      const auto [dx, dy] = STEPS[static_cast<std::size_t>(arrival[i])];
      const std::int64_t px = static_cast<std::int64_t>(i % gw) - dx, py = static_cast<std::int64_t>(i / gw) - dy;
      if (px < 0 || py < 0 || px >= static_cast<std::int64_t>(gw) || py >= static_cast<std::int64_t>(gh)) {
        ok = false;
        break;
      }
      i = static_cast<std::size_t>(py) * gw + static_cast<std::size_t>(px);
      path.push_back(i);
    }
    if (!ok) {
      straight();
      continue;
    }
    std::reverse(path.begin(), path.end());
    std::vector<Point> pts;
    if (path.size() == 1) {
      pts = {start, end};
    } else {
      for (const std::size_t i : path) {
        Point p{window.x0 + static_cast<double>(i % gw) + 0.5, window.y0 + static_cast<double>(i / gw) + 0.5};
        // The same test that made the pixel a cheap ridge in the cost; only there is the offset
        // applied, elsewhere the pixel centre is used.
        if (f.edge[i] && f.mag[i] >= t) {
          p.x += f.offset[i].first;
          p.y += f.offset[i].second;
        }
        pts.push_back(p);
      }
      // The search works on whole pixels, so the exact ends are put back in place of the first and
      // last pixel positions.
      pts.front() = start;
      pts.back() = end;
    }
    // The first point is already the last one in out, so it is left out to avoid a duplicate at
    // each join.
    out.insert(out.end(), pts.begin() + 1, pts.end());
    start = end;
  }
  return simplify(out, 0.5);
}

// Douglas-Peucker with an explicit stack, so long lines cannot exhaust the call stack. First and
// last points are kept, and inputs of two points or fewer come back unchanged.
std::vector<Point> simplify(std::span<const Point> points, double tolerance) {
  if (points.size() <= 2) return {points.begin(), points.end()};
  std::vector<std::uint8_t> keep(points.size(), 0);
  keep.front() = keep.back() = 1;
  const double eps2 = tolerance * tolerance;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, points.size() - 1}};
  while (!stack.empty()) {
    const auto [i, j] = stack.back();
    stack.pop_back();
    if (j <= i + 1) continue;
    std::size_t far = i + 1;
    double far_d2 = -1;
    for (std::size_t k = i + 1; k < j; ++k) {
      const double d2 = dist2_to_segment(points[k], points[i], points[j]);
      if (d2 > far_d2) {
        far_d2 = d2;
        far = k;
      }
    }
    // Compares squares. With tolerance 0.5, the middle of (0,0), (5,0.4), (10,0) has 0.16 against
    // 0.25 and is dropped; at (5,2) it has 4 and is kept, and both halves are then examined.
    if (far_d2 > eps2) {
      keep[far] = 1;
      stack.push_back({far, j});
      stack.push_back({i, far});
    }
  }
  std::vector<Point> out;
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (keep[k]) out.push_back(points[k]);
  }
  return out;
}

}  // namespace ostrel::algo::magnetic

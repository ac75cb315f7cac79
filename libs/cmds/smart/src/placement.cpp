#include "placement.hpp"

#include <cmath>
#include <variant>

#include "ostrel/compose/bounds.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

constexpr double NEAR_ZERO = 1e-12;

// Placements composed from whole-pixel moves must stay exact, so values a rounding error away from
// an integer are taken as that integer.
double snap(double v) {
  // 14.9999999999 is 1e-10 away from 15 and becomes 15, while 0.5 is returned unchanged.
  const double r = std::round(v);
  return std::abs(v - r) < 1e-9 ? r : v;
}

void snap_all(std::array<double, 6>& m) {
  for (double& v : m) v = snap(v);
}

void move(raster::Surface& surface, std::int32_t dx, std::int32_t dy) {
  surface = surface.translated(dx, dy, compose::bounds::content_bounds(surface));
}

geom::Rect bounds_of(const std::optional<raster::Surface>& cache) {
  return cache ? compose::bounds::content_bounds(*cache) : geom::Rect{};
}

}  // namespace

void set_placement(doc::SmartObject& smart, const std::array<double, 9>& matrix) {
  std::array<double, 9> h = matrix;
  // Scaling all nine entries by the same number leaves the mapping as it is and makes the last
  // entry 1, so the test below sees the perspective terms at a fixed scale.
  if (std::abs(h[8]) > NEAR_ZERO) {
    const double w = h[8];
    for (double& v : h) v /= w;
  }
  if (std::abs(h[6]) < NEAR_ZERO && std::abs(h[7]) < NEAR_ZERO) {
    // Reorders rows into (a, b, c, d, tx, ty): the rows 2 0 10, 0 3 20, 0 0 1 become {2, 0, 0, 3,
    // 10, 20}. The old perspective must go too, since transform_placement prefers it whenever it
    // is set.
    smart.transform.m = {h[0], h[3], h[1], h[4], h[2], h[5]};
    snap_all(smart.transform.m);
    smart.perspective.reset();
    return;
  }
  smart.perspective = h;
  const auto map = [&](double x, double y) {
    const double w = h[6] * x + h[7] * y + h[8];
    return std::array<double, 2>{(h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w};
  };
  // The affine is taken from where the origin and the two unit points land, so it agrees with the
  // perspective at those three points only. For the rows 1 0 0, 0 1 0, 1 0 1 the point (1, 0)
  // lands on (0.5, 0), which gives {0.5, 0, 0, 1, 0, 0}.
  const auto o = map(0, 0);
  const auto x = map(1, 0);
  const auto y = map(0, 1);
  smart.transform.m = {x[0] - o[0], x[1] - o[1], y[0] - o[0], y[1] - o[1], o[0], o[1]};
}

void transform_placement(doc::SmartObject& smart, const std::array<double, 6>& m) {
  if (smart.perspective) {
    const std::array<double, 9>& h = *smart.perspective;
    // M · H with M = [m0 m2 m4; m1 m3 m5; 0 0 1]: the last row stays.
    std::array<double, 9> out{};
    for (int col = 0; col < 3; ++col) {
      out[col] = m[0] * h[col] + m[2] * h[3 + col] + m[4] * h[6 + col];
      out[3 + col] = m[1] * h[col] + m[3] * h[3 + col] + m[5] * h[6 + col];
      out[6 + col] = h[6 + col];
    }
    // Going through set_placement renews the affine along with the perspective, so the two do not
    // drift apart.
    set_placement(smart, out);
    return;
  }
  const std::array<double, 6> t = smart.transform.m;
  // The new affine is applied after the old one, so it also acts on the old offset: scaling by 2
  // turns an offset of (10, 20) into (20, 40).
  smart.transform.m = {m[0] * t[0] + m[2] * t[1], m[1] * t[0] + m[3] * t[1],
                       m[0] * t[2] + m[2] * t[3], m[1] * t[2] + m[3] * t[3],
                       m[4] + m[0] * t[4] + m[2] * t[5], m[5] + m[1] * t[4] + m[3] * t[5]};
  snap_all(smart.transform.m);
}

void shift_smart(doc::SmartObject& smart, std::int32_t dx, std::int32_t dy) {
  // Placement, rendered pixels and filter mask must move by the same amount; leaving one out would
  // put it out of line with the others, as no render follows here.
  transform_placement(smart, {1, 0, 0, 1, static_cast<double>(dx), static_cast<double>(dy)});
  if (smart.cache) move(*smart.cache, dx, dy);
  if (smart.filter_mask) move(smart.filter_mask->surface, dx, dy);
}

void shift_layer(doc::Layer& layer, std::int32_t dx, std::int32_t dy) {
  if (dx == 0 && dy == 0) return;
  const geom::Affine t = geom::Affine::translate(dx, dy);
  // What any kind of layer may carry moves first, then the content of the one kind it has. A
  // group's own masks are therefore moved here and its children's in the recursion.
  if (layer.mask) move(layer.mask->surface, dx, dy);
  if (layer.vector_mask) layer.vector_mask->path = layer.vector_mask->path.transform(t);
  if (layer.fill_cache) move(layer.fill_cache->surface, dx, dy);
  if (auto* raster = layer.content.raster()) {
    move(*raster, dx, dy);
  } else if (auto* group = layer.content.group()) {
    for (doc::Layer& child : group->children) shift_layer(child, dx, dy);
  } else if (auto* text = layer.content.text()) {
    text->transform.m[4] += dx;
    text->transform.m[5] += dy;
    if (text->cache) move(*text->cache, dx, dy);
  } else if (auto* shape = layer.content.shape()) {
    shape->path = shape->path.transform(t);
    // A translation keeps a live shape live: its own geometry moves with the path.
    if (shape->live) {
      std::visit(
          [&](auto& live) {
            using T = std::decay_t<decltype(live)>;
            if constexpr (std::is_same_v<T, doc::vector::LiveLine>) {
              live.from = {live.from[0] + dx, live.from[1] + dy};
              live.to = {live.to[0] + dx, live.to[1] + dy};
            } else {
              // Only the corner moves: [10, 20, 30, 40] shifted by (5, -3) becomes [15, 17, 30,
              // 40].
              live.rect[0] += dx;  // [x, y, width, height]
              live.rect[1] += dy;
            }
          },
          *shape->live);
    }
    if (shape->cache) move(*shape->cache, dx, dy);
  } else if (auto* smart = layer.content.smart()) {
    shift_smart(*smart, dx, dy);
  }
}

geom::Rect subtree_bounds(const doc::Layer& layer, const geom::Rect& canvas) {
  if (const auto* raster = layer.content.raster()) return compose::bounds::content_bounds(*raster);
  // Text, shapes and smart objects are measured by their rendered cache, so one that has not been
  // rendered yields a default rectangle.
  if (const auto* text = layer.content.text()) return bounds_of(text->cache);
  if (const auto* shape = layer.content.shape()) return bounds_of(shape->cache);
  if (const auto* smart = layer.content.smart()) return bounds_of(smart->cache);
  if (const auto* group = layer.content.group()) {
    geom::Rect out{};
    // Tells whether `out` holds a real rectangle yet; merging with the default one would stretch
    // the result to the canvas origin. (10, 10, 20, 20) and (15, 5, 30, 12) merge to (10, 5, 30,
    // 20).
    bool any = false;
    for (const doc::Layer& child : group->children) {
      const geom::Rect r = subtree_bounds(child, canvas);
      if (r.is_empty()) continue;
      out = any ? geom::Rect{std::min(out.x0, r.x0), std::min(out.y0, r.y0), std::max(out.x1, r.x1),
                             std::max(out.y1, r.y1)}
                : r;
      any = true;
    }
    return out;
  }
  // Inside a group this makes the union take in the whole canvas.
  return canvas;
}

}  // namespace ostrel::cmds::smart_cmds

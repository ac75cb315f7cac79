/*
 * Turns an alpha map into two maps, one for the lit side and one for the dark side of a bevel.
 * bevel_branch first builds a height map: Smooth blurs the alpha, while the chisel techniques
 * measure distances to the shape's edge and turn them into heights. Contour, texture and softening
 * then change the heights, and bevel_maps lights their slopes. The chisel path has a fixed order:
 * sharp_edges finds the edge pixels, refine_edge_normals improves them, and only then do the two
 * distance functions read them. Distances are in pixels, and an edge offset is positive when the
 * pixel's centre lies inside the shape.
 */
#include "effects/bevel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/units.hpp"
#include "ostrel/compose/pattern.hpp"

namespace ostrel::compose::effects {

using doc::effects::Bevel;
using doc::effects::BevelStyle;
using doc::effects::BevelTechnique;

namespace {

constexpr float kRadians = 0.017453292f;

bool is_emboss(BevelStyle s) noexcept { return s == BevelStyle::Emboss || s == BevelStyle::PillowEmboss; }

}  // namespace

BevelSide bevel_side(BevelStyle style) noexcept {
  if (style == BevelStyle::OuterBevel) return kBevelOuter;
  if (is_emboss(style)) return kBevelEmboss;
  return kBevelInside;
}

// din and dout are the distances inside and outside the edge; bevel_branch passes an R of at least
// 1. With R = 5, h1 is 6 and top is 7/6, one step above 1. On the inside, din = 2.5 gives 3/6 =
// 0.5 when hard and 4/6 when soft.
float bevel_chisel_h(BevelSide side, bool soft, float R, float din, float dout) noexcept {
  const float h1 = R + 1.0f;
  const float top = (R + 2.0f) / h1;
  switch (side) {
    case kBevelInside:
      if (din <= 0.0f) return 0.0f;
      return soft ? std::clamp((din + 1.5f) / h1, 0.0f, top) : std::clamp((din + 0.5f) / h1, 0.0f, 1.0f);
    case kBevelOuter:
      if (dout <= 0.0f) return top;
      return soft ? 1.0f - std::clamp((dout + 0.5f) / h1, 0.0f, 1.0f) : std::clamp((R + 1.5f - dout) / h1, 0.0f, top);
    case kBevelEmboss:
      break;
  }
  // Emboss puts half of the height on each side of 0.5. With R = 5, g is 3, so din = 1.5 gives
  // 0.75, and dout = 1.5 gives 0.25.
  const float g = 0.5f * R + 0.5f;
  if (din > 0.0f) return 0.5f + 0.5f * std::clamp(din / g, 0.0f, 1.0f);
  return 0.5f - 0.5f * std::clamp(dout / g, 0.0f, 1.0f);
}

// Distance from the pixel's centre to a straight edge that leaves the fraction c of the pixel
// covered, positive when the centre is covered. The normal (1, 0) gives 0.25 for c = 0.75 and
// -0.25 for c = 0.25.
float edge_offset(float c, float nx, float ny) noexcept {
  if (!std::isfinite(c)) return 0.0f;
  const float a = std::clamp(c > 0.5f ? 1.0f - c : c, 0.0f, 0.5f);
  float g1 = std::max(std::fabs(nx), std::fabs(ny));
  float g2 = std::min(std::fabs(nx), std::fabs(ny));
  if (nx == 0.0f && ny == 0.0f) {
    g1 = 1.0f;
    g2 = 0.0f;
  }
  // a1 is the area cut off when the edge runs through a corner. From there on the cut is a
  // trapezoid and u is linear in a; below it the cut is a triangle, hence the square root. Both
  // forms give (g1 - g2) / 2 at a1. For a diagonal normal and c = 0.125, u is 0.707 - 0.354, so
  // the result is about -0.354.
  const float a1 = g1 > 0.0f ? g2 / (2.0f * g1) : 0.0f;
  const float u = a >= a1 ? (0.5f - a) * g1 : 0.5f * (g1 + g2) - std::sqrt(a * g2 * 2.0f * g1);
  return c > 0.5f ? u : -u;
}

EdgeIndex sharp_edges(const Map& alpha) {
  EdgeIndex index;
  index.w = alpha.w;
  index.h = alpha.h;
  const std::size_t w = alpha.w, h = alpha.h;
  const std::size_t n = w * h;
  // Labels are edge numbers plus 1 in 32 bits, which limits the pixel count. A grid that fails
  // here gets no edges and labels of 0, which edge_of reads as no edge.
  if (w == 0 || h == 0 || alpha.data.size() != n || n > std::numeric_limits<std::uint32_t>::max() - 1) {
    index.labels.assign(n, 0);
    return index;
  }
  const Map local = local_coverage(alpha);
  const float* a = alpha.data.data();
  const float* c = local.data.data();
  // Each row has its own list, so threads share none, and joining the lists in row order gives the
  // same edges however the rows were split.
  std::vector<std::vector<EdgePixel>> rows(h);
  rows_par(h, w, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
      const std::size_t ya = y > 0 ? y - 1 : 0, yb = std::min(y + 1, h - 1);
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = y * w + x;
        if (!(a[i] > kEmpty) || !(c[i] < kFull)) continue;
        const std::size_t xa = x > 0 ? x - 1 : 0, xb = std::min(x + 1, w - 1);
        bool empty_next = false, full_near = false;
        for (std::size_t yy = ya; yy <= yb; ++yy) {
          for (std::size_t xx = xa; xx <= xb; ++xx) {
            const std::size_t j = yy * w + xx;
            if (j != i && a[j] <= kEmpty) empty_next = true;
            if (c[j] >= kFull) full_near = true;
          }
        }
        // Only a pixel that touches both nothing and full coverage is an edge; the middle of a
        // wide soft ramp does not qualify.
        if (!empty_next || !full_near) continue;
        // Sobel of the local coverage with neighbours clamped into the grid.
        const auto C = [&](std::size_t xx, std::size_t yy) { return c[yy * w + xx]; };
        // The normal points towards higher coverage: a left column of 0 and a right column of 1
        // give gx = 4, gy = 0 and the normal (1, 0).
        const float gx = (C(xb, ya) + 2.0f * C(xb, y) + C(xb, yb)) - (C(xa, ya) + 2.0f * C(xa, y) + C(xa, yb));
        const float gy = (C(xa, yb) + 2.0f * C(x, yb) + C(xb, yb)) - (C(xa, ya) + 2.0f * C(x, ya) + C(xb, ya));
        const float g = std::hypot(gx, gy);
        float nx = 0.0f, ny = 0.0f;
        // A flat or non-finite gradient keeps the normal at (0, 0), which edge_offset accepts and
        // refine_edge_normals leaves alone.
        if (g > 1e-6f && std::isfinite(g)) {
          nx = gx / g;
          ny = gy / g;
        }
        rows[y].push_back({static_cast<std::uint32_t>(i), c[i], nx, ny, edge_offset(c[i], nx, ny)});
      }
    }
  });
  std::size_t total = 0;
  for (const auto& r : rows) total += r.size();
  index.edges.reserve(total);
  for (auto& r : rows) index.edges.insert(index.edges.end(), r.begin(), r.end());
  index.labels = planes::take_indices(n);
  std::fill(index.labels.begin(), index.labels.end(), 0u);
  for (std::size_t k = 0; k < index.edges.size(); ++k) index.labels[index.edges[k].index] = static_cast<std::uint32_t>(k + 1);
  return index;
}

// Replaces a normal by that of a line fitted through the nearby edge points where they form a
// straight run; elsewhere the Sobel normal stays.
void refine_edge_normals(EdgeIndex& index) {
  const std::size_t count = index.edges.size();
  if (count == 0) return;
  struct Snapshot {
    float px, py;     // the edge point
    float nx, ny, o;  // unrefined
  };
  // Neighbours are read from this copy and each k writes only its own edge, so the result depends
  // neither on the order nor on the split over threads.
  std::vector<Snapshot> snap(count);
  const std::size_t w = index.w, h = index.h;
  for (std::size_t k = 0; k < count; ++k) {
    const EdgePixel& e = index.edges[k];
    const float x = static_cast<float>(e.index % w), y = static_cast<float>(e.index / w);
    // The normal points inward and a positive offset means that the centre is inside, so the edge
    // lies back along the normal: x = 10, nx = 1 and an offset of 0.25 give 9.75.
    snap[k] = {x - e.offset * e.nx, y - e.offset * e.ny, e.nx, e.ny, e.offset};
  }
  const auto refine = [&](std::size_t k0, std::size_t k1) {
    for (std::size_t k = k0; k < k1; ++k) {
      EdgePixel& e = index.edges[k];
      const Snapshot& me = snap[k];
      const auto x = static_cast<std::int64_t>(e.index % w), y = static_cast<std::int64_t>(e.index / w);
      float pts[49][2];
      std::size_t m = 0;
      for (std::int64_t j = -3; j <= 3; ++j) {
        for (std::int64_t i = -3; i <= 3; ++i) {
          if (i * i + j * j > 9) continue;
          const std::int64_t xx = x + i, yy = y + j;
          if (xx < 0 || yy < 0 || xx >= static_cast<std::int64_t>(w) || yy >= static_cast<std::int64_t>(h)) continue;
          const std::uint32_t label = index.labels[static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(xx)];
          if (label == 0 || label > count) continue;
          const Snapshot& o = snap[label - 1];
          // Leaves out points whose normal turns away by more than about 26 degrees, such as those
          // on the other side of a corner or a thin stroke.
          if (!(me.nx * o.nx + me.ny * o.ny > 0.9f)) continue;
          pts[m][0] = o.px;
          pts[m][1] = o.py;
          ++m;
        }
      }
      if (m < 3) continue;
      float mx = 0.0f, my = 0.0f;
      for (std::size_t q = 0; q < m; ++q) mx += pts[q][0], my += pts[q][1];
      mx /= static_cast<float>(m);
      my /= static_cast<float>(m);
      float sxx = 0.0f, sxy = 0.0f, syy = 0.0f;
      for (std::size_t q = 0; q < m; ++q) {
        const float dx = pts[q][0] - mx, dy = pts[q][1] - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
      }
      const float mean = (sxx + syy) / 2.0f;
      const float root = std::sqrt((sxx - syy) * (sxx - syy) / 4.0f + sxy * sxy);
      const float l1 = (mean + root) / static_cast<float>(m), l2 = (mean - root) / static_cast<float>(m);
      // These are standard deviations: the points must spread more than 0.7 pixel along the line
      // and less than 0.1 across it. Three points in a row, one pixel apart, give sqrt(2/3) = 0.82
      // and 0, and pass.
      if (!(std::sqrt(std::max(l1, 0.0f)) > 0.7f && std::sqrt(std::max(l2, 0.0f)) < 0.1f)) continue;
      const float theta = std::atan2(2.0f * sxy, sxx - syy) / 2.0f;
      float nx = -std::sin(theta), ny = std::cos(theta);
      // The fitted line has no preferred side, so the normal is flipped when it points against the
      // unrefined one.
      if (me.ny * std::cos(theta) < me.nx * std::sin(theta)) {
        nx = -nx;
        ny = -ny;
      }
      e.nx = nx;
      e.ny = ny;
      e.offset = std::isfinite(e.coverage) ? edge_offset(e.coverage, nx, ny) : 0.0f;
    }
  };
  if (count < 2048) {
    refine(0, count);
  } else {
    base::parallel_for_ranges(count, 256, refine);
  }
}

namespace {

// Accepts an index outside the grid and answers null, so callers can pass a site without checking
// it.
const EdgePixel* edge_of(const EdgeIndex& index, std::size_t i) {
  if (i >= index.labels.size()) return nullptr;
  const std::uint32_t label = index.labels[i];
  return label == 0 || label > index.edges.size() ? nullptr : &index.edges[label - 1];
}

// Of the edge pixels in the 3 × 3 block around `site`, the one nearest to p (the first in row-major
// order on a tie); SIZE_MAX when there is none.
std::size_t nearest_edge_around(const EdgeIndex& index, std::size_t p, std::size_t site) {
  const std::size_t w = index.w, h = index.h;
  const auto px = static_cast<std::int64_t>(p % w), py = static_cast<std::int64_t>(p / w);
  const auto sx = static_cast<std::int64_t>(site % w), sy = static_cast<std::int64_t>(site / w);
  std::size_t best = SIZE_MAX;
  std::int64_t best_d = 0;
  for (std::int64_t y = sy - 1; y <= sy + 1; ++y) {
    for (std::int64_t x = sx - 1; x <= sx + 1; ++x) {
      if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(w) || y >= static_cast<std::int64_t>(h)) continue;
      const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
      if (!edge_of(index, i)) continue;
      const std::int64_t d = (x - px) * (x - px) + (y - py) * (y - py);
      if (best == SIZE_MAX || d < best_d) {
        best = i;
        best_d = d;
      }
    }
  }
  return best;
}

}  // namespace

std::vector<float> bevel_dist_inside(const Map& alpha, const EdgeIndex& index, float R) {
  const std::size_t w = alpha.w, h = alpha.h;
  const std::vector<std::uint8_t> empty = covered(alpha, [](float v) { return v <= kEmpty; });
  planes::Borrowed<float> D(planes::take(w * h));
  planes::Borrowed<std::uint32_t> site(planes::take_indices(w * h));
  edt_nearest_into(empty, w, h, *D, *site);
  const bool any_edges = !index.edges.empty();
  return par_fill(w * h, w, [&](std::size_t p) -> float {
    if (empty[p]) return -0.5f;
    if (const EdgePixel* e = edge_of(index, p)) return e->offset;
    // D runs to the centre of the nearest empty pixel, and the edge is taken half a pixel before
    // it: D = 3 gives 2.5.
    float in = D[p] - 0.5f;
    // Beyond R + 2 the value above exceeds R + 1.5, where bevel_chisel_h has already reached its
    // limit, so the finer search is left out.
    if (D[p] <= R + 2.0f && any_edges) {
      const std::size_t n = nearest_edge_around(index, p, site[p]);
      if (n != SIZE_MAX) {
        const auto v = edge_distance(index, static_cast<std::uint32_t>(p % w), static_cast<std::uint32_t>(p / w),
                                     static_cast<std::uint32_t>(n % w), static_cast<std::uint32_t>(n / w), true);
        if (v) in = std::min(in, *v);
      }
    }
    return in;
  });
}

std::vector<float> bevel_dist_outside(const Map& alpha, const EdgeIndex& index, float R) {
  const std::size_t w = alpha.w, h = alpha.h;
  const std::vector<std::uint8_t> inside = covered(alpha, [](float v) { return v > kEmpty; });
  planes::Borrowed<float> D(planes::take(w * h));
  planes::Borrowed<std::uint32_t> site(planes::take_indices(w * h));
  edt_nearest_into(inside, w, h, *D, *site);
  const float* a = alpha.data.data();
  return par_fill(w * h, w, [&](std::size_t p) -> float {
    // Tested before inside, because edge pixels are covered too and would otherwise all become
    // -0.5. The sign turns since distances count outward here.
    if (const EdgePixel* e = edge_of(index, p)) return -e->offset;
    if (inside[p]) return -0.5f;
    const std::size_t n = site[p];
    if (const EdgePixel* e = edge_of(index, n)) {
      if (D[p] <= R + 2.0f) {
        const auto v = edge_distance(index, static_cast<std::uint32_t>(p % w), static_cast<std::uint32_t>(p / w),
                                     static_cast<std::uint32_t>(n % w), static_cast<std::uint32_t>(n / w), false);
        return v ? *v : D[p] - e->offset;
      }
      const float dx = static_cast<float>(p % w) - static_cast<float>(n % w);
      const float dy = static_cast<float>(p / w) - static_cast<float>(n / w);
      // Signed distance of p from the edge line at n. With the normal (1, 0), an offset of 0.25
      // and p ten pixels to the left in the same row, s is -9.75 and the result 9.75; a shift
      // along the edge counts only beyond kEdgeSlack.
      const float s = e->offset + dx * e->nx + dy * e->ny;
      if ((e->nx != 0.0f || e->ny != 0.0f) && s < 0.0f) {
        return std::hypot(-s, std::max(std::fabs(e->nx * dy - e->ny * dx) - kEdgeSlack, 0.0f));
      }
      return D[p] - e->offset;
    }
    // The alpha of the nearest covered pixel moves the edge: at D = 3 a full pixel gives 2.5 and
    // one with alpha 0.25 gives 3.25.
    return D[p] - (std::min(n < alpha.data.size() ? a[n] : 0.0f, 1.0f) - 0.5f);
  });
}

std::pair<Map, Map> bevel_maps(const Map& alpha, const Map& H, const std::array<float, 3>& L, float f, bool spill,
                               const Bevel& bevel, bool outer, float G) {
  const std::size_t w = alpha.w, h = alpha.h;
  if (H.data.size() < w * h || alpha.data.size() < w * h) return {Map::filled(w, h, 0.0f), Map::filled(w, h, 0.0f)};
  // Every pixel of both maps is written below.
  Map hi(planes::take(w * h), w, h), lo(planes::take(w * h), w, h);
  const float* a = alpha.data.data();
  const float* Hd = H.data.data();
  const auto at = [&](std::int64_t x, std::int64_t y) -> float {
    if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(w) || y >= static_cast<std::int64_t>(h)) return 0.0f;
    return Hd[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
  };
  // A slope can gain at most 1 - f over flat ground, and a loss of f leaves it unlit, so these
  // scale both maps to 0..1. The lower limit avoids a division by 0 with the light straight above
  // or at the horizon.
  const float up_norm = std::max(1.0f - f, 0.001f), down_norm = std::max(f, 0.001f);
  rows_par(h, w, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t yy = y0; yy < y1; ++yy) {
      const auto y = static_cast<std::int64_t>(yy);
      for (std::size_t xx = 0; xx < w; ++xx) {
        const auto x = static_cast<std::int64_t>(xx);
        const std::size_t i = yy * w + xx;
        const float gx = -G * (at(x + 1, y) - at(x - 1, y)) * 0.5f;
        const float gy = -G * (at(x, y + 1) - at(x, y - 1)) * 0.5f;
        // Flat ground has gx = gy = 0 and gives L[2] - f = 0, so neither map marks it. With f =
        // 0.5, a slope lit at 0.75 has a shade of 0.25 and a highlight of 0.25 / 0.5 = 0.5 before
        // Y.
        const float shade = (gx * L[0] + gy * L[1] + L[2]) / std::sqrt(gx * gx + gy * gy + 1.0f) - f;
        float Y;
        if (!outer) {
          Y = a[i];
        } else if (a[i] >= kFull) {
          Y = 0.0f;
        } else if (Hd[i] > 1e-5f || (spill && (at(x - 1, y) > 1e-5f || at(x + 1, y) > 1e-5f || at(x, y - 1) > 1e-5f ||
                                               at(x, y + 1) > 1e-5f))) {
          // With spill, a pixel of height 0 beside a raised one counts too, because the central
          // difference can give it a slope.
          Y = 1.0f;
        } else {
          Y = 0.0f;
        }
        if (shade > 0.0f) {
          hi.data[i] = std::min(shade / up_norm, 1.0f) * Y;
          lo.data[i] = 0.0f;
        } else {
          hi.data[i] = 0.0f;
          lo.data[i] = std::clamp(-shade / down_norm, 0.0f, 1.0f) * Y;
        }
      }
    }
  });
  apply_contour(hi, bevel.gloss_contour);
  apply_contour(lo, bevel.gloss_contour);
  return {std::move(hi), std::move(lo)};
}

namespace {

// Emboss and pillow emboss: the inner half inside the coverage, the outer half where it thins out.
Map mix_halves(const Map& alpha, const Map& inner, const Map& outer) {
  Map out = Map::filled(alpha.w, alpha.h, 0.0f);
  const std::size_t n = std::min({alpha.data.size(), inner.data.size(), outer.data.size(), out.data.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const float a = alpha.data[i];
    // inner is not weighted by a here, since bevel_maps has already scaled it by the alpha. With a
    // = 0.25 the sum is inner + 0.75 * outer.
    out.data[i] = (a > kEmpty ? inner.data[i] : 0.0f) + (1.0f - std::min(a, 1.0f)) * outer.data[i];
  }
  return out;
}

void add_texture(Map& H, const Bevel& bevel, std::int32_t x0, std::int32_t y0, const Origin& origin, float relief,
                 float reach, const pattern::PreparedPatterns& patterns) {
  const doc::effects::BevelTexture& tex = *bevel.texture;
  const auto tile = patterns.values(tex.id, tex.name);
  if (!tile) return;
  float N;
  if (std::fabs(bevel.depth) > 1e-6f) {
    // Gives back the width that the relief was made from. bevel_maps multiplies the heights by the
    // relief again, so the texture's strength does not grow with the bevel's size. Near zero depth
    // the quotient is unusable and reach stands in.
    N = std::max(std::fabs(relief / bevel.depth), 0.001f);
  } else {
    N = std::max(reach, 1.0f);
  }
  const double ox = (tex.link ? origin[0] : 0.0) + static_cast<double>(tex.phase.first);
  const double oy = (tex.link ? origin[1] : 0.0) + static_cast<double>(tex.phase.second);
  const double k = std::isfinite(tex.scale) && tex.scale > 0.001f ? 1.0 / static_cast<double>(tex.scale) : 1.0;
  const float amount = tex.depth / N;
  const std::size_t w = H.w;
  rows_par(H.h, w, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t row = r0; row < r1; ++row) {
      // Samples at pixel centres; the sum is made in 64 bits so that a start near the int32 limit
      // cannot overflow.
      const double py = static_cast<double>(static_cast<std::int64_t>(y0) + static_cast<std::int64_t>(row)) + 0.5 - oy;
      for (std::size_t col = 0; col < w; ++col) {
        const double px = static_cast<double>(static_cast<std::int64_t>(x0) + static_cast<std::int64_t>(col)) + 0.5 - ox;
        const Rgba s = tile->sample(k * px, k * py);
        const float v = s[3] * (0.299f * s[0] + 0.587f * s[1] + 0.114f * s[2]);
        H.data[row * w + col] += amount * (tex.invert ? 1.0f - v : v);
      }
    }
  });
}

}  // namespace

BevelResult bevel_branch(const Map& alpha, const Bevel& bevel, std::int32_t x0, std::int32_t y0,
                         const Origin& texture_origin, const pattern::PreparedPatterns& patterns, float global_angle,
                         float global_altitude) {
  const float R = bevel.size == bevel.size ? std::max(bevel.size, 1.0f) : 1.0f;
  const BevelSide side = bevel_side(bevel.style);
  const bool emboss = is_emboss(bevel.style);
  const bool smooth = bevel.technique == BevelTechnique::Smooth;
  // Emboss spends half of the size on each side of the edge, rounded up: R = 5 gives 3.
  const float reach = emboss ? std::ceil(R / 2.0f) : R;
  float relief = bevel.depth * (smooth ? reach : R / 2.0f);
  if (!bevel.up) relief = -relief;
  const bool spill = emboss || (bevel.style == BevelStyle::OuterBevel && !smooth);

  // 1. The height map.
  Map H;
  if (smooth) {
    H = alpha;
    tent(H, reach);
  } else {
    EdgeIndex index = sharp_edges(alpha);
    refine_edge_normals(index);
    const bool soft = bevel.technique == BevelTechnique::ChiselSoft;
    std::vector<float> in = bevel_dist_inside(alpha, index, R);
    std::vector<float> out = bevel_dist_outside(alpha, index, R);
    // The labels may be given back only now, after both distance functions have read them.
    planes::give(std::move(index.labels));
    H = Map(std::move(in), alpha.w, alpha.h);
    for (std::size_t i = 0; i < H.data.size(); ++i) H.data[i] = bevel_chisel_h(side, soft, R, H.data[i], out[i]);
    planes::give(std::move(out));
    if (soft && emboss) tent(H, std::max(R * 0.25f, 1.0f));
  }
  // 2. The contour: a linear one, or one without a table, still clamps the heights to 0..1.
  if (bevel.contour) {
    Lut table = contour_lut(bevel.contour->contour);
    if (!table) {
      table.emplace(kLutEntries);
      for (std::size_t i = 0; i < kLutEntries; ++i) (*table)[i] = static_cast<float>(i) / 4095.0f;
    }
    apply_lut(H, table);
  }
  // 3. The texture, 4. softening.
  if (bevel.texture) add_texture(H, bevel, x0, y0, texture_origin, relief, reach, patterns);
  if (bevel.soften >= 1.0f) tent(H, bevel.soften);
  // 5. The light.
  const float a = (bevel.use_global_light ? global_angle : bevel.angle) * kRadians;
  const float e = (bevel.use_global_light ? global_altitude : bevel.altitude) * kRadians;
  // Angles turn anticlockwise while rows grow downwards, so y is negated. Angle 90 with altitude
  // 30 gives (0, -0.87, 0.5), a light from the top.
  const std::array<float, 3> L{std::cos(a) * std::cos(e), -std::sin(a) * std::cos(e), std::sin(e)};
  const float f = std::sin(e);
  // 6. Shading.
  if (!emboss) {
    auto [hi, lo] = bevel_maps(alpha, H, L, f, spill, bevel, side == kBevelOuter, relief);
    return {std::move(hi), std::move(lo), side};
  }
  auto [ah, al] = bevel_maps(alpha, H, L, f, spill, bevel, false, relief);
  // The outer half of a pillow emboss gets the opposite relief, so its slopes are lit as if they
  // ran the other way.
  auto [bh, bl] = bevel_maps(alpha, H, L, f, spill, bevel, true,
                             bevel.style == BevelStyle::PillowEmboss ? -relief : relief);
  return {mix_halves(alpha, ah, bh), mix_halves(alpha, al, bl), side};
}

}  // namespace ostrel::compose::effects

/*
 * Turns coverage into distances by two routes. The exact one reduces coverage to a mask of feature
 * pixels and runs dt1 down every column, then along every row over the column results. The chamfer
 * one seeds an array with fractional distances and relaxes it in place with a forward and a
 * backward sweep. dist_inside_by and dist_outside_by pick the route and shift the result by half a
 * pixel, and dilate builds on the outer chamfer field. edge_distance stands apart and measures
 * against labelled edge lines. The exact route keeps its working lines per thread, and large
 * arrays come from planes.
 */
#include "effects/distance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/units.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::compose::effects {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// q² computed exactly as an integer, then rounded to a float.
inline float square_of(std::uint64_t q) noexcept { return static_cast<float>(q * q); }

// Lines of the exact transform handled together by one worker.
constexpr std::size_t kBlock = 16;

// A worker's gathered lines and the working lines of one transform, kept per thread.
struct BlockScratch {
  std::vector<float> funcs;  // kBlock lines of up to `line` samples
  Dt1Scratch line;
};

// The buffers only grow, so a thread keeps the size of its largest transform. Old samples stay in
// them, and each block must write its lines before dt1 reads them.
BlockScratch& block_scratch(std::size_t n) {
  thread_local BlockScratch s;
  if (s.funcs.size() < kBlock * n) s.funcs.resize(kBlock * n);
  s.line.ensure(n);
  return s;
}

// The size of a w × h transform, or none when it cannot be indexed by 32-bit pixel numbers.
std::optional<std::size_t> grid_size(std::size_t w, std::size_t h) {
  std::size_t n;
  if (__builtin_mul_overflow(w, h, &n)) return std::nullopt;
  // Keeps every pixel index within 32 bits, which the index arithmetic at the end of
  // edt_nearest_into relies on.
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return n;
}

}  // namespace

void Dt1Scratch::ensure(std::size_t n) {
  // The test on boundary makes even n = 0 allocate its single entry once.
  if (func.size() >= n && !boundary.empty()) return;
  func.resize(n);
  dist.resize(n);
  vertex.resize(n);
  boundary.resize(n + 1);
  nearest.resize(n);
}

// boundary must hold n + 1 values and the other arrays n. Parabola vertex[k] is lowest between
// boundary[k] and boundary[k + 1], and the infinities at both ends serve as sentinels. With
// samples 0, 1e20, 1e20, 1e20, 0 the far parabolas are popped, vertices 0 and 4 remain with their
// crossing at 16 / 8 = 2, and dist becomes 0, 1, 4, 1, 0.
void dt1(float* func, float* dist, std::uint32_t* vertex, float* boundary, std::uint32_t* nearest, std::size_t n) {
  if (n == 0) return;
  std::size_t k = 0;
  vertex[0] = 0;
  boundary[0] = -kInf;
  boundary[1] = kInf;
  for (std::size_t q = 1; q < n; ++q) {
    const float fq = func[q] + square_of(q);
    const float qq = static_cast<float>(q) + static_cast<float>(q);
    float s;
    for (;;) {
      const std::uint32_t v = vertex[k];
      const float fv = static_cast<float>(v);
      // Where parabolas q and v cross. q is always greater than v, so the divisor is positive. Two
      // far samples give 0, because adding q² to 1e20 is lost in float rounding.
      s = (fq - (func[v] + square_of(v))) / (qq - (fv + fv));
      // A crossing at or left of where parabola k begins means q hides k entirely, so k is dropped
      // and q is tried against the one before.
      if (s <= boundary[k] && k > 0) {
        --k;
        continue;
      }
      break;
    }
    if (k == 0 && s <= boundary[0]) {
      vertex[0] = static_cast<std::uint32_t>(q);
      boundary[0] = -kInf;
      boundary[1] = kInf;
    } else {
      ++k;
      vertex[k] = static_cast<std::uint32_t>(q);
      boundary[k] = s;
      boundary[k + 1] = kInf;
    }
  }
  // Boundaries increase with k, so one forward walk serves all positions, and the closing
  // +infinity stops it. The strict comparison gives a position exactly on a crossing to the lower
  // vertex.
  k = 0;
  for (std::size_t q = 0; q < n; ++q) {
    const float fq = static_cast<float>(q);
    while (boundary[k + 1] < fq) ++k;
    const std::uint32_t v = vertex[k];
    const float d = fq - static_cast<float>(v);
    dist[q] = d * d + func[v];
    nearest[q] = v;
  }
}

void edt_nearest_into(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h, std::vector<float>& dist,
                      std::vector<std::uint32_t>& nearest) {
  const auto size = grid_size(w, h);
  // A bad size still leaves both arrays filled. Their length is w·h when that is valid and the
  // mask's length otherwise.
  if (!size || *size != mask.size()) {
    const std::size_t n = size ? *size : mask.size();
    dist.assign(n, kFarSeed);
    nearest.assign(n, 0);
    return;
  }
  const std::size_t n = *size;
  dist.resize(n);
  nearest.resize(n);
  if (n == 0) return;
  // Both passes share the scratch, so a line must fit a column as well as a row.
  const std::size_t line = std::max(w, h);
  // The column pass, stored column by column so that each column owns one contiguous slice. Lines
  // go in blocks of kBlock, gathered together: the mask is read a block of bytes per row and the
  // column results a block of floats per column, instead of one strided value at a time.
  planes::Borrowed<float> col_dist(planes::take(n));
  planes::Borrowed<std::uint32_t> col_row(planes::take_indices(n));
  par_units(std::span<float>(*col_dist), kBlock * h, std::span<std::uint32_t>(*col_row), kBlock * h,
            [&]() -> BlockScratch& { return block_scratch(line); },
            [&](BlockScratch& s, std::size_t block, std::span<float> d, std::span<std::uint32_t> r) {
              // The number of lines comes from the slice, since the last block may be short: with
              // w = 40 it starts at column 32 and its 8·h values make 8 lines.
              const std::size_t x0 = block * kBlock, lines = d.size() / h;
              for (std::size_t y = 0; y < h; ++y) {
                const std::uint8_t* m = mask.data() + y * w + x0;
                for (std::size_t j = 0; j < lines; ++j) s.funcs[j * line + y] = m[j] ? 0.0f : kFarSeed;
              }
              for (std::size_t j = 0; j < lines; ++j) {
                Dt1Scratch& t = s.line;
                std::copy_n(s.funcs.begin() + static_cast<std::ptrdiff_t>(j * line), h, t.func.begin());
                dt1(t.func.data(), t.dist.data(), t.vertex.data(), t.boundary.data(), t.nearest.data(), h);
                std::copy_n(t.dist.begin(), h, d.begin() + static_cast<std::ptrdiff_t>(j * h));
                std::copy_n(t.nearest.begin(), h, r.begin() + static_cast<std::ptrdiff_t>(j * h));
              }
            });
  // The row pass reads the column results of every column, so the column pass must be complete.
  // Column x, row y lies at x·h + y.
  const float* cd = col_dist.data();
  const std::uint32_t* cr = col_row.data();
  const auto w32 = static_cast<std::uint32_t>(w);
  par_units(std::span<float>(dist), kBlock * w, std::span<std::uint32_t>(nearest), kBlock * w,
            [&]() -> BlockScratch& { return block_scratch(line); },
            [&](BlockScratch& s, std::size_t block, std::span<float> d, std::span<std::uint32_t> r) {
              const std::size_t y0 = block * kBlock, lines = d.size() / w;
              for (std::size_t x = 0; x < w; ++x) {
                const float* c = cd + x * h + y0;
                for (std::size_t j = 0; j < lines; ++j) s.funcs[j * line + x] = c[j];
              }
              for (std::size_t j = 0; j < lines; ++j) {
                Dt1Scratch& t = s.line;
                const std::size_t y = y0 + j;
                std::copy_n(s.funcs.begin() + static_cast<std::ptrdiff_t>(j * line), w, t.func.begin());
                dt1(t.func.data(), t.dist.data(), t.vertex.data(), t.boundary.data(), t.nearest.data(), w);
                float* drow = d.data() + j * w;
                std::uint32_t* rrow = r.data() + j * w;
                for (std::size_t x = 0; x < w; ++x) {
                  // Distances stay squared through both passes, because dt1 adds squares, and the
                  // root is taken only here. A mask without any feature pixel ends at about 1e10,
                  // the root of kFarSeed, with an index that is in range but names no feature.
                  drow[x] = std::sqrt(t.dist[x]);
                  const std::uint32_t xn = t.nearest[x];
                  // The row pass yields the column xn of the nearest feature, and the column pass
                  // stored the row of the feature nearest to (xn, y). With w = 10, column 3 and
                  // row 2 give 23.
                  rrow[x] = cr[static_cast<std::size_t>(xn) * h + y] * w32 + xn;
                }
              }
            });
}

Edt edt_nearest(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h) {
  Edt e;
  const auto size = grid_size(w, h);
  // The same fallback length as in edt_nearest_into, so the arrays already have their final size
  // there.
  const std::size_t n = size ? *size : mask.size();
  e.dist = planes::take(n);
  e.nearest = planes::take_indices(n);
  edt_nearest_into(mask, w, h, e.dist, e.nearest);
  return e;
}

namespace {

struct Step {
  int dx, dy;
  float cost;
};

constexpr float kDiag = 1.4142135f;
constexpr float kKnight = 2.236068f;
// Neighbours that a forward scan has visited before the current pixel: the adjacent ones, then the
// knight's moves at √5. Moves of two straight or two diagonal pixels are left out, since two
// single steps cost the same.
constexpr Step kForward[8] = {{-1, 0, 1.0f},     {-1, -1, kDiag},   {0, -1, 1.0f},     {1, -1, kDiag},
                              {-1, -2, kKnight}, {1, -2, kKnight}, {-2, -1, kKnight}, {2, -1, kKnight}};

// One sweep; `sign` 1 runs forward with the table's offsets, −1 backward with them negated.
template <int Sign>
void chamfer_sweep(float* d, std::size_t w, std::size_t h) {
  const auto W = static_cast<std::ptrdiff_t>(w), H = static_cast<std::ptrdiff_t>(h);
  std::ptrdiff_t offs[8];
  // Linear offsets for the interior path. Near a border they could land in another row or outside
  // the array, so that path tests the coordinates first.
  for (int k = 0; k < 8; ++k) offs[k] = Sign * (kForward[k].dy * W + kForward[k].dx);
  for (std::ptrdiff_t i = 0; i < H; ++i) {
    const std::ptrdiff_t y = Sign > 0 ? i : H - 1 - i;
    // Rows two away from the start edge and columns two away from both sides need no bounds tests.
    const bool rows_ok = Sign > 0 ? y >= 2 : y + 2 < H;
    for (std::ptrdiff_t j = 0; j < W; ++j) {
      const std::ptrdiff_t x = Sign > 0 ? j : W - 1 - j;
      float* p = d + y * W + x;
      float v = *p;
      if (rows_ok && x >= 2 && x + 2 < W) {
        for (int k = 0; k < 8; ++k) {
          const float c = kForward[k].cost + p[offs[k]];
          if (c < v) v = c;
        }
      } else {
        // Same relaxation as above, with neighbours outside the grid skipped.
        for (int k = 0; k < 8; ++k) {
          const std::ptrdiff_t nx = x + Sign * kForward[k].dx, ny = y + Sign * kForward[k].dy;
          if (nx < 0 || nx >= W || ny < 0 || ny >= H) continue;
          const float c = kForward[k].cost + p[offs[k]];
          if (c < v) v = c;
        }
      }
      *p = v;
    }
  }
}

}  // namespace

// The backward sweep completes what the forward one began, so both are needed. In a row of five
// with a 0 in the middle and far seeds elsewhere, the first gives far, far, 0, 1, 2 and the second
// 2, 1, 0, 1, 2. An array shorter than w·h is left as it is.
void chamfer_from(std::vector<float>& seed, std::size_t w, std::size_t h) {
  if (w == 0 || h == 0 || seed.size() < w * h) return;
  chamfer_sweep<1>(seed.data(), w, h);
  chamfer_sweep<-1>(seed.data(), w, h);
}

Map local_coverage(const Map& map) {
  Map out = map;
  const std::size_t w = map.w, h = map.h;
  if (map.data.size() < w * h) return out;
  const float* a = map.data.data();
  rows_par(h, w, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
      const std::size_t ya = y > 0 ? y - 1 : 0, yb = std::min(y + 1, h - 1);
      for (std::size_t x = 0; x < w; ++x) {
        const float v = a[y * w + x];
        if (!(v > kEmpty)) continue;
        const std::size_t xa = x > 0 ? x - 1 : 0, xb = std::min(x + 1, w - 1);
        float m = 0.0f;
        for (std::size_t yy = ya; yy <= yb; ++yy) {
          for (std::size_t xx = xa; xx <= xb; ++xx) m = std::max(m, a[yy * w + xx]);
        }
        out.data[y * w + x] = std::min(v / m, 1.0f);
      }
    }
  });
  return out;
}

// Only empty pixels within the map count as the outside, so a shape cut by the map's border is not
// measured to that border. Too little data yields −0.5 everywhere, as if nothing were covered.
std::vector<float> dist_inside_by(const Map& map, bool chamfer) {
  const std::size_t w = map.w, h = map.h, n = w * h;
  if (map.data.size() < n) return planes::take_filled(n, -0.5f);
  const float* a = map.data.data();
  if (chamfer) {
    const Map c = local_coverage(map);
    std::vector<float> d = planes::take(n);
    for (std::size_t i = 0; i < n; ++i) {
      const float ci = c.data[i];
      // Empty pixels start at 0, partly covered ones at their local coverage, and full ones wait
      // for the sweeps. A row of empty, 0.5, full, full becomes 0, 0.5, 1.5, 2.5, and after the
      // half-pixel shift −0.5, 0, 1, 2.
      d[i] = !(a[i] > kEmpty) ? 0.0f : (ci < kFull ? ci : kFarSeed);
    }
    chamfer_from(d, w, h);
    for (std::size_t i = 0; i < n; ++i) d[i] = !(a[i] > kEmpty) ? -0.5f : d[i] - 0.5f;
    return d;
  }
  const std::vector<std::uint8_t> empty = covered(map, [](float v) { return v <= kEmpty; });
  std::vector<float> dist = planes::take(n);
  std::vector<std::uint32_t> nearest = planes::take_indices(n);
  edt_nearest_into(empty, w, h, dist, nearest);
  planes::give(std::move(nearest));
  rows_par(h, w, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0 * w; i < y1 * w; ++i) dist[i] = empty[i] ? -0.5f : dist[i] - 0.5f;
  });
  return dist;
}

std::vector<float> dist_outside_by(const Map& map, bool chamfer) {
  const std::size_t w = map.w, h = map.h, n = w * h;
  if (map.data.size() < n) return planes::take_filled(n, kFarSeed);
  const float* a = map.data.data();
  if (chamfer) {
    std::vector<float> d = planes::take(n);
    // The seed is the part of the pixel left uncovered. Beside a pixel of coverage 0.25 the seed
    // 0.75 grows to 1.75, and the shift makes it 1.25. Covered pixels need their seeds only during
    // the sweeps and are set to −0.5 afterwards.
    for (std::size_t i = 0; i < n; ++i) d[i] = a[i] > kEmpty ? 1.0f - std::min(a[i], 1.0f) : kFarSeed;
    chamfer_from(d, w, h);
    for (std::size_t i = 0; i < n; ++i) d[i] = a[i] > kEmpty ? -0.5f : d[i] - 0.5f;
    return d;
  }
  const std::vector<std::uint8_t> inside = covered(map, [](float v) { return v > kEmpty; });
  std::vector<float> dist = planes::take(n);
  std::vector<std::uint32_t> nearest = planes::take_indices(n);
  edt_nearest_into(inside, w, h, dist, nearest);
  rows_par(h, w, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0 * w; i < y1 * w; ++i) {
      // Adds the uncovered part of the nearest covered pixel, so a direct neighbour of coverage
      // 0.25 gives 0.5 + 0.75 = 1.25, as the chamfer route does. That pixel is chosen by centre
      // distance alone; its coverage plays no part in the choice.
      dist[i] = inside[i] ? -0.5f : (dist[i] + (-0.5f)) + (1.0f - std::min(a[nearest[i]], 1.0f));
    }
  });
  planes::give(std::move(nearest));
  return dist;
}

// Empty pixels beside the shape are at least 0.5 away, so a negative distance marks exactly the
// covered ones. With radius 2.25 around a full edge, the empty pixels at 0.5, 1.5 and 2.5 get 1, 1
// and 0.25. A radius that is zero, negative or NaN returns the map unchanged.
Map dilate(const Map& map, float radius) {
  if (!(radius > 0.0f)) return map;
  std::vector<float> d = dist_outside_by(map, true);
  Map out = map;
  const std::size_t n = std::min(out.data.size(), d.size());
  for (std::size_t i = 0; i < n; ++i) {
    const float a = out.data[i];
    if (d[i] < 0.0f) {
      out.data[i] = std::min(a + radius, 1.0f);
    } else {
      out.data[i] = std::max(a, std::clamp(radius + 0.5f - d[i], 0.0f, 1.0f));
    }
  }
  planes::give(std::move(d));
  return out;
}

namespace {

// Null covers every case without a usable line: a position outside the index, no label, a label
// past the list, or an undefined normal.
const EdgePixel* edge_at(const EdgeIndex& index, std::size_t x, std::size_t y) {
  if (x >= index.w || y >= index.h) return nullptr;
  const std::size_t i = y * index.w + x;
  if (i >= index.labels.size()) return nullptr;
  const std::uint32_t label = index.labels[i];
  if (label == 0 || label > index.edges.size()) return nullptr;
  const EdgePixel& e = index.edges[label - 1];
  if (e.nx == 0.0f && e.ny == 0.0f) return nullptr;
  return &e;
}

std::int64_t round_coord(float v) noexcept { return base::saturating_cast<std::int64_t>(std::round(v)); }

}  // namespace

std::optional<float> edge_distance(const EdgeIndex& index, std::uint32_t px, std::uint32_t py, std::uint32_t ex,
                                   std::uint32_t ey, bool inside) {
  const EdgePixel* e = edge_at(index, ex, ey);
  if (!e) return std::nullopt;
  const float fpx = static_cast<float>(px), fpy = static_cast<float>(py);
  const float dx = fpx - static_cast<float>(ex), dy = fpy - static_cast<float>(ey);
  // Signed distance to the edge line, positive on the side the normal points to. For an edge pixel
  // (5, 5) with normal (1, 0) and offset 0.25, pixel (8, 7) gives 3 + 0.25 = 3.25.
  const float s = (dx * e->nx + e->offset) + dy * e->ny;
  const float v = inside ? s : -s;
  if (!(v > 0.0f)) return std::nullopt;
  // Sideways distance beyond the slack is added at a right angle. In that example it is 2 − 0.75 =
  // 1.25, so the result is about 3.48.
  float best = std::hypot(v, std::max(std::fabs(dy * e->nx - dx * e->ny) - kEdgeSlack, 0.0f));
  // The foot of the perpendicular, here (4.75, 7), rounds to pixel (5, 7). The 5 × 5 window around
  // it is clipped to the index, so the indices passed to edge_at are not negative.
  const std::int64_t fx = round_coord(fpx - e->nx * s), fy = round_coord(fpy - e->ny * s);
  const std::int64_t W = static_cast<std::int64_t>(index.w), H = static_cast<std::int64_t>(index.h);
  const std::int64_t r0 = std::max<std::int64_t>(fy - 2, 0), r1 = std::min<std::int64_t>(fy + 2, H - 1);
  const std::int64_t c0 = std::max<std::int64_t>(fx - 2, 0), c1 = std::min<std::int64_t>(fx + 2, W - 1);
  for (std::int64_t j = r0; j <= r1; ++j) {
    for (std::int64_t i = c0; i <= c1; ++i) {
      const EdgePixel* c = edge_at(index, static_cast<std::size_t>(i), static_cast<std::size_t>(j));
      if (!c) continue;
      const float ddx = fpx - static_cast<float>(i), ddy = fpy - static_cast<float>(j);
      const float s2 = (ddx * c->nx + c->offset) + ddy * c->ny;
      float v2;
      // A candidate counts only if the pixel lies on the requested side of its own line too. The
      // result can therefore shrink below that of the starting edge but never exceed it.
      if (inside) {
        if (!(s2 > 0.0f)) continue;
        v2 = s2;
      } else {
        if (!(s2 < 0.0f)) continue;
        v2 = -s2;
      }
      const float cand = std::hypot(v2, std::max(std::fabs(ddy * c->nx - ddx * c->ny) - kEdgeSlack, 0.0f));
      if (cand < best) best = cand;
    }
  }
  return best;
}

}  // namespace ostrel::compose::effects

#include <algorithm>
#include <cmath>

#include "ostrel/algo/panorama/blend.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/raw_bytes.hpp"
#include "resample_rows.hpp"

// Each image's pyramid lies over its own rectangle, grown by a margin that keeps the coarse levels'
// filters off its edges and aligned to the coarsest level's grid. A level of the pyramid counts only
// where the image weighs at that level, which from the image's seams outwards grows by two pixels of
// the level at each reduction; so each level is made over the window those pixels, the taps of
// their band's enlargement and the taps of the next level's reduction reach, and nowhere else: in a
// row of photographs each pixel of the finest level is made about once, not once per image whose
// margin covers it. The finest level, three quarters of every pyramid, is never held whole: its rows
// are remade from the image's rows whenever needed, to fill the holes, to build the coarser levels
// and, band by band, when the canvas is put together. Its first reduction is kept from the pass that
// builds the coarser levels for the one that puts the canvas together. Each window's samples are
// those of the whole level, and per pixel the sums run over the images in their order whatever the
// bands, so the samples are the same as those of whole-raster pyramids.

namespace ostrel::algo::panorama {
namespace {

constexpr std::size_t CHUNK = 16384;

struct Extent {
  std::int64_t x0 = 0, y0 = 0;
  std::size_t w = 0, h = 0;
};

Extent extent_of(const BlendImage& im, std::size_t canvas_w, std::size_t canvas_h, std::size_t levels) {
  const std::int64_t align = std::int64_t{1} << (levels - 1), margin = 4 * align;
  Extent e;
  e.x0 = align * (std::max<std::int64_t>(0, im.x - margin) / align);
  e.y0 = align * (std::max<std::int64_t>(0, im.y - margin) / align);
  const std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(canvas_w),
                                                 std::int64_t{im.x} + static_cast<std::int64_t>(im.width) + margin);
  const std::int64_t y1 = std::min<std::int64_t>(static_cast<std::int64_t>(canvas_h),
                                                 std::int64_t{im.y} + static_cast<std::int64_t>(im.height) + margin);
  e.w = static_cast<std::size_t>(std::max<std::int64_t>(1, x1 - e.x0));
  e.h = static_cast<std::size_t>(std::max<std::int64_t>(1, y1 - e.y0));
  return e;
}

// Positions [lo, hi) along one side of a level.
struct Span {
  std::size_t lo = 0, hi = 0;
  bool empty() const { return hi <= lo; }
  std::size_t size() const { return empty() ? 0 : hi - lo; }
};

Span unite(Span a, Span b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

// The positions of the next level (`next` of them) that a reduction of `s` reaches: each takes five
// taps, two to either side of twice its position.
Span reduced_span(Span s, std::size_t next) {
  if (s.empty()) return {};
  return {s.lo >= 2 ? (s.lo - 2) / 2 : 0, std::min(next, (s.hi + 1) / 2 + 1)};
}

// The positions of a level (n of them) that the reduction onto the next level's `s` reads.
Span reduce_source(Span s, std::size_t n) {
  if (s.empty()) return {};
  return {s.lo >= 1 ? 2 * s.lo - 2 : 0, std::min(n, 2 * s.hi + 1)};
}

// The positions of the next level (n of them) that the enlargement onto this level's `s` reads.
Span expand_source(Span s, std::size_t n) {
  if (s.empty()) return {};
  return {s.lo >= 2 ? s.lo / 2 - 1 : 0, std::min(n, (s.hi - 1) / 2 + 2)};
}

struct Box {
  Span x, y;
  bool empty() const { return x.empty() || y.empty(); }
  std::size_t area() const { return x.size() * y.size(); }
};

Box unite(const Box& a, const Box& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {unite(a.x, b.x), unite(a.y, b.y)};
}

// One level of an image's pyramid over a window of it: colour (c samples a pixel) and weight, row by
// row.
struct Window {
  Box box;
  std::vector<float> colour, weight;
  std::size_t width() const { return box.x.size(); }
};

// The taps of a 2× enlargement from `source` positions onto `target` ones, for the targets of
// `span`, their sources counted from `base`.
std::vector<Tap> taps_over(std::size_t source, std::size_t target, Span span, std::size_t base) {
  const std::vector<Tap> all = expand_taps(source, target);
  std::vector<Tap> out;
  out.reserve(span.size());
  for (std::size_t i = span.lo; i < span.hi; ++i) out.push_back({all[i].i0 - base, all[i].i1 - base, all[i].f});
  return out;
}

// What the blend keeps of one image between its passes: the fill is a quarter-size raster, cw × ch
// × channels.
struct Kept {
  Extent e;
  std::size_t cw = 0, ch = 0;
  bool pulled = false;          // whether the finest level's holes take the fill (not for one pixel)
  Box weighed;                  // the pixels of the finest level with a weight; none: the image only covers
  std::vector<float> fill;      // the push-pull fill under the finest level
  Window first;                 // the finest level reduced once, where the blend reads it
  std::vector<Tap> cols, rows;  // its enlargement onto `weighed`, from the window's first pixel
};

struct Scratch {
  base::RawFloats pixels, alpha, weight;
};

// Rows [r0, r1) and columns `cols` of an image's finest level over its extent, before the fill:
// the colour (0 outside the image), the weight and whether each pixel is known (alpha above one
// half), cols.size() pixels a row.
void finest_rows(const BlendImage& im, std::size_t i, const Extent& e, std::size_t c, BlendRows rows,
                 std::size_t r0, std::size_t r1, Span cols, float* colour, float* weight, float* known,
                 Scratch& s) {
  const std::size_t w = cols.size(), n = (r1 - r0) * w;
  std::fill(colour, colour + n * c, 0.0f);
  std::fill(weight, weight + n, 0.0f);
  std::fill(known, known + n, 0.0f);
  const std::int64_t dy = e.y0 - im.y, dx = e.x0 - im.x;
  const std::int64_t a = std::max<std::int64_t>(dy + static_cast<std::int64_t>(r0), 0);
  const std::int64_t b =
      std::min<std::int64_t>(dy + static_cast<std::int64_t>(r1), static_cast<std::int64_t>(im.height));
  const std::int64_t x0 = std::max<std::int64_t>(dx + static_cast<std::int64_t>(cols.lo), 0);
  const std::int64_t x1 =
      std::min<std::int64_t>(dx + static_cast<std::int64_t>(cols.hi), static_cast<std::int64_t>(im.width));
  if (a >= b || x0 >= x1) return;
  const auto first = static_cast<std::size_t>(a), count = static_cast<std::size_t>(b - a);
  const auto left = static_cast<std::size_t>(x0), iw = static_cast<std::size_t>(x1 - x0);
  s.pixels.resize(count * iw * c);
  s.alpha.resize(count * iw);
  s.weight.resize(count * iw);
  rows(i, first, first + count, left, left + iw, s.pixels, s.alpha, s.weight);
  const std::size_t to_col = static_cast<std::size_t>(x0 - dx) - cols.lo;
  with_channels(c, [&](auto cc) {
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t row = static_cast<std::size_t>(a + static_cast<std::int64_t>(k) - dy) - r0;
      for (std::size_t p = 0; p < iw; ++p) {
        const std::size_t from = k * iw + p;
        const std::size_t to = row * w + to_col + p;
        const float al = s.alpha[from];
        for (std::size_t q = 0; q < cc; ++q) colour[to * cc + q] = s.pixels[from * cc + q];
        weight[to] = s.weight[from] * (std::isnan(al) ? 1.0f : std::min(al, 1.0f));
        known[to] = al > 0.5f ? 1.0f : 0.0f;
      }
    }
  });
}

// A row of `w` pixels from extent column x0 whose pixels are not wholly known blended with the
// filled coarse row below them, as pull_row blends a whole row.
void pull_from(float* s, const float* known, const float* coarse, std::size_t x0, std::size_t w, std::size_t channels) {
  with_channels(channels, [&](auto c) {
    for (std::size_t x = 0; x < w; ++x) {
      const float m = known[x];
      if (!(m < 1)) continue;
      const float* from = coarse + ((x0 + x) / 2) * c;
      float* to = s + x * c;
      for (std::size_t q = 0; q < c; ++q) to[q] = m * to[q] + (1 - m) * from[q];
    }
  });
}

// Columns `out` of the reduction of one row of a level `n` wide whose samples over `in` are given
// (in holding every tap), as reduce_across makes them.
void reduce_across_over(const float* row, Span in, std::size_t n, Span out, std::size_t channels, float* to) {
  with_channels(channels, [&](auto c) {
    const auto one = [&](float* o, const float* p0, const float* p1, const float* p2, const float* p3,
                         const float* p4) {
      for (std::size_t k = 0; k < c; ++k) o[k] = (p0[k] + 4.0f * p1[k] + 6.0f * p2[k] + 4.0f * p3[k] + p4[k]) * 0.0625f;
    };
    const std::size_t inner_end = n >= 3 ? (n - 3) / 2 + 1 : 0;
    for (std::size_t i = out.lo; i < out.hi; ++i) {
      float* o = to + (i - out.lo) * c;
      if (i >= 1 && i < inner_end) {
        const float* p = row + (2 * i - 2 - in.lo) * c;
        one(o, p, p + c, p + 2 * c, p + 3 * c, p + 4 * c);
        continue;
      }
      const auto x = static_cast<std::ptrdiff_t>(2 * i);
      const auto at = [&](std::ptrdiff_t d) { return row + (edge_index(x + d, n) - in.lo) * c; };
      one(o, at(-2), at(-1), at(0), at(1), at(2));
    }
  });
}

// The window `onto` of the next level (of a level nw × nh) reduced from `from`.
Window reduce_window(const Window& from, std::size_t c, std::size_t nw, std::size_t nh, const Box& onto) {
  Window out;
  out.box = onto;
  const std::size_t ow = onto.x.size(), iw = from.width();
  const Span rows = reduce_source(onto.y, nh);
  std::vector<float> across(rows.size() * ow * c), across_weight(rows.size() * ow);
  base::parallel_for(rows.size(), [&](std::size_t r) {
    const std::size_t y = rows.lo + r - from.box.y.lo;
    reduce_across_over(from.colour.data() + y * iw * c, from.box.x, nw, onto.x, c, across.data() + r * ow * c);
    reduce_across_over(from.weight.data() + y * iw, from.box.x, nw, onto.x, 1, across_weight.data() + r * ow);
  });
  out.colour.resize(onto.area() * c);
  out.weight.resize(onto.area());
  base::parallel_for(onto.y.size(), [&](std::size_t r) {
    const auto y = static_cast<std::ptrdiff_t>(2 * (onto.y.lo + r));
    std::size_t at[5];
    for (std::ptrdiff_t d = 0; d < 5; ++d) at[d] = edge_index(y + d - 2, nh) - rows.lo;
    const float* a = across.data();
    const std::size_t row = ow * c;
    reduce_down(a + at[0] * row, a + at[1] * row, a + at[2] * row, a + at[3] * row, a + at[4] * row, row,
                out.colour.data() + r * row);
    const float* b = across_weight.data();
    reduce_down(b + at[0] * ow, b + at[1] * ow, b + at[2] * ow, b + at[3] * ow, b + at[4] * ow, ow,
                out.weight.data() + r * ow);
  });
  return out;
}

// The band of a window's level over `onto`: its colour less the enlargement of the next level's
// window `next` (of a level nw × nh under one tw × th).
std::vector<float> band_over(const Window& level, const Window& next, std::size_t c, std::size_t nw, std::size_t nh,
                             std::size_t tw, std::size_t th, const Box& onto) {
  const std::vector<Tap> cols = taps_over(nw, tw, onto.x, next.box.x.lo);
  const std::vector<Tap> rows = taps_over(nh, th, onto.y, next.box.y.lo);
  const std::size_t ow = onto.x.size(), fw = next.width(), lw = level.width();
  // The rows of `next` the enlargement reads, each enlarged across once.
  const std::size_t first = rows.empty() ? 0 : rows.front().i0, count = rows.empty() ? 0 : rows.back().i1 + 1 - first;
  std::vector<float> across(count * ow * c);
  base::parallel_for(count, [&](std::size_t r) {
    expand_across(next.colour.data() + (first + r) * fw * c, cols.data(), ow, c, across.data() + r * ow * c);
  });
  std::vector<float> out(onto.area() * c);
  base::parallel_for(onto.y.size(), [&](std::size_t r) {
    const Tap& ty = rows[r];
    float* o = out.data() + r * ow * c;
    expand_down(across.data() + (ty.i0 - first) * ow * c, across.data() + (ty.i1 - first) * ow * c, ty.f, ow * c, o);
    const float* g = level.colour.data() +
                     ((onto.y.lo + r - level.box.y.lo) * lw + (onto.x.lo - level.box.x.lo)) * c;
    for (std::size_t k = 0; k < ow * c; ++k) o[k] = g[k] - o[k];
  });
  return out;
}

struct Canvas {
  std::size_t width = 0, height = 0;
  std::vector<float> sum, wsum;
};

// A band of an image's pyramid, bw × bh pixels, summed into the canvas level it lies on at (ox, oy),
// its weights `weight_stride` a row.
void accumulate(Canvas& level, std::size_t c, std::span<const float> colour, const float* weight,
                std::size_t weight_stride, std::size_t bw, std::size_t bh, std::int64_t ox, std::int64_t oy) {
  base::parallel_for(bh, [&](std::size_t by) {
    const std::int64_t y = oy + static_cast<std::int64_t>(by);
    if (y < 0 || y >= static_cast<std::int64_t>(level.height)) return;
    const std::int64_t end =
        std::min<std::int64_t>(static_cast<std::int64_t>(level.width), ox + static_cast<std::int64_t>(bw));
    with_channels(c, [&](auto cc) {
      for (std::int64_t x = std::max<std::int64_t>(ox, 0); x < end; ++x) {
        const std::size_t from = by * bw + static_cast<std::size_t>(x - ox);
        const float v = weight[by * weight_stride + static_cast<std::size_t>(x - ox)];
        if (!(v > 0)) continue;
        const std::size_t to = static_cast<std::size_t>(y) * level.width + static_cast<std::size_t>(x);
        level.wsum[to] += v;
        for (std::size_t k = 0; k < cc; ++k) level.sum[to * cc + k] += v * colour[from * cc + k];
      }
    });
  });
}

void normalise_row(float* sum, const float* wsum, std::size_t w, std::size_t channels) {
  with_channels(channels, [&](auto c) {
    for (std::size_t x = 0; x < w; ++x) {
      const float s = wsum[x];
      for (std::size_t k = 0; k < c; ++k) {
        float& v = sum[x * c + k];
        v = s > 1e-8f ? v / s : 0.0f;
      }
    }
  });
}

// The image's hole fill and the pixels where it weighs kept, and its levels below the finest summed
// into `canvas`.
Kept prepare(const BlendImage& im, std::size_t i, std::size_t c, BlendRows rows, std::vector<Canvas>& canvas,
             std::size_t levels, std::size_t task) {
  Kept kept;
  kept.e = extent_of(im, canvas[0].width, canvas[0].height, levels);
  const Extent& e = kept.e;
  kept.cw = e.w - e.w / 2;
  kept.ch = e.h - e.h / 2;
  const std::size_t cw = kept.cw, ch = kept.ch;
  std::vector<std::size_t> lw(levels), lh(levels);
  lw[0] = e.w, lh[0] = e.h;
  for (std::size_t l = 1; l < levels; ++l) lw[l] = lw[l - 1] - lw[l - 1] / 2, lh[l] = lh[l - 1] - lh[l - 1] / 2;

  // The image's own rows and columns of the extent; the 2 × 2 blocks of the fill they touch (the
  // others hold nothing known and stay 0).
  const std::int64_t dx = e.x0 - im.x, dy = e.y0 - im.y;
  const auto inside = [](std::int64_t d, std::size_t length, std::size_t n) {
    const std::int64_t lo = std::max<std::int64_t>(0, -d);
    const std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(n), static_cast<std::int64_t>(length) - d);
    return lo < hi ? Span{static_cast<std::size_t>(lo), static_cast<std::size_t>(hi)} : Span{};
  };
  const Span own_x = inside(dx, im.width, e.w), own_y = inside(dy, im.height, e.h);
  if (own_x.empty() || own_y.empty()) return kept;
  const Span block_x{own_x.lo / 2, (own_x.hi + 1) / 2}, block_y{own_y.lo / 2, (own_y.hi + 1) / 2};
  const Span fine_x{2 * block_x.lo, std::min(e.w, 2 * block_x.hi)};

  kept.pulled = !(e.w <= 1 && e.h <= 1);
  if (kept.pulled) kept.fill.assign(cw * ch * c, 0.0f);
  std::vector<float> mask(kept.pulled ? cw * ch : 0);
  // Where the finest level weighs: each task's box, united once all are done.
  const std::size_t tasks = (block_y.size() + task - 1) / task;
  std::vector<Box> weighs(tasks);
  base::parallel_for(tasks, [&](std::size_t t) {
    const std::size_t j0 = block_y.lo + t * task, j1 = std::min(block_y.hi, j0 + task);
    const std::size_t r0 = 2 * j0, r1 = std::min(e.h, 2 * j1);
    const std::size_t fw = fine_x.size();
    base::RawFloats colour((r1 - r0) * fw * c), weight((r1 - r0) * fw), known((r1 - r0) * fw);
    Scratch s;
    finest_rows(im, i, e, c, rows, r0, r1, fine_x, colour.data(), weight.data(), known.data(), s);
    Box& box = weighs[t];
    for (std::size_t r = 0; r < r1 - r0; ++r) {
      const float* wr = weight.data() + r * fw;
      std::size_t x = 0;
      while (x < fw && !(wr[x] > 0)) ++x;
      if (x == fw) continue;
      std::size_t last = fw;
      while (!(wr[last - 1] > 0)) --last;
      box = unite(box, Box{{fine_x.lo + x, fine_x.lo + last}, {r0 + r, r0 + r + 1}});
    }
    if (!kept.pulled) return;
    for (std::size_t j = j0; j < j1; ++j) {
      const std::size_t y = 2 * j - r0;
      const bool pair = 2 * j + 1 < e.h;
      push_row(colour.data() + y * fw * c, known.data() + y * fw, pair ? colour.data() + (y + 1) * fw * c : nullptr,
               pair ? known.data() + (y + 1) * fw : nullptr, fw, c, kept.fill.data() + (j * cw + block_x.lo) * c,
               mask.data() + j * cw + block_x.lo);
    }
  });
  if (kept.pulled) {
    const bool holes = std::find(mask.begin(), mask.end(), 0.0f) != mask.end();
    const bool filled = std::find(mask.begin(), mask.end(), 1.0f) != mask.end();
    if (holes && filled) push_pull(cw, ch, c, kept.fill, mask);
  }
  for (const Box& b : weighs) kept.weighed = unite(kept.weighed, b);
  // An image that weighs nowhere adds nothing to any level.
  if (kept.weighed.empty() || levels == 1) return kept;

  // Where each level weighs, and the window it is made over: where it weighs, where the finer
  // level's band reads its enlargement, and where the next level's reduction reads it.
  const std::size_t top = levels - 1;
  std::vector<Box> weighed(levels), made(levels);
  weighed[0] = kept.weighed;
  for (std::size_t l = 1; l < levels; ++l)
    weighed[l] = {reduced_span(weighed[l - 1].x, lw[l]), reduced_span(weighed[l - 1].y, lh[l])};
  for (std::size_t l = top; l >= 1; --l) {
    Box need = unite(weighed[l], Box{expand_source(weighed[l - 1].x, lw[l]), expand_source(weighed[l - 1].y, lh[l])});
    if (l < top) need = unite(need, Box{reduce_source(made[l + 1].x, lw[l]), reduce_source(made[l + 1].y, lh[l])});
    made[l] = need;
  }

  // The first reduction over its window, from the filled finest rows beneath it.
  Window first;
  first.box = made[1];
  const std::size_t ow = first.width();
  first.colour.resize(first.box.area() * c);
  first.weight.resize(first.box.area());
  const Span source_x = reduce_source(first.box.x, e.w);
  const std::size_t sw = source_x.size();
  base::parallel_for((first.box.y.size() + task - 1) / task, [&](std::size_t t) {
    const std::size_t j0 = first.box.y.lo + t * task, j1 = std::min(first.box.y.hi, j0 + task);
    const std::size_t r0 = 2 * j0 >= 2 ? 2 * j0 - 2 : 0, r1 = std::min(e.h, 2 * j1 + 1);
    const std::size_t n = r1 - r0;
    base::RawFloats fine(n * sw * c), fine_weight(n * sw), known(n * sw);
    Scratch s;
    finest_rows(im, i, e, c, rows, r0, r1, source_x, fine.data(), fine_weight.data(), known.data(), s);
    if (kept.pulled)
      for (std::size_t r = r0; r < r1; ++r)
        pull_from(fine.data() + (r - r0) * sw * c, known.data() + (r - r0) * sw, kept.fill.data() + (r / 2) * cw * c,
                  source_x.lo, sw, c);
    base::RawFloats across(n * ow * c), across_weight(n * ow);
    for (std::size_t r = 0; r < n; ++r) {
      reduce_across_over(fine.data() + r * sw * c, source_x, e.w, first.box.x, c, across.data() + r * ow * c);
      reduce_across_over(fine_weight.data() + r * sw, source_x, e.w, first.box.x, 1, across_weight.data() + r * ow);
    }
    for (std::size_t j = j0; j < j1; ++j) {
      const auto y = static_cast<std::ptrdiff_t>(2 * j);
      std::size_t at[5];
      for (std::ptrdiff_t d = 0; d < 5; ++d) at[d] = edge_index(y + d - 2, e.h) - r0;
      const float* a = across.data();
      const std::size_t row = ow * c;
      const std::size_t to = j - first.box.y.lo;
      reduce_down(a + at[0] * row, a + at[1] * row, a + at[2] * row, a + at[3] * row, a + at[4] * row, row,
                  first.colour.data() + to * row);
      const float* b = across_weight.data();
      reduce_down(b + at[0] * ow, b + at[1] * ow, b + at[2] * ow, b + at[3] * ow, b + at[4] * ow, ow,
                  first.weight.data() + to * ow);
    }
  });
  kept.cols = taps_over(cw, e.w, kept.weighed.x, first.box.x.lo);
  kept.rows = taps_over(ch, e.h, kept.weighed.y, first.box.y.lo);

  // Each level's band where it weighs summed into the canvas, the coarsest level whole.
  const Window* level = &first;
  Window next;
  for (std::size_t l = 1; l < levels; ++l) {
    const std::int64_t ox = e.x0 >> l, oy = e.y0 >> l;
    const Box& w = weighed[l];
    const std::size_t stride = level->width();
    const float* weight =
        level->weight.data() + (w.y.lo - level->box.y.lo) * stride + (w.x.lo - level->box.x.lo);
    const auto at_x = ox + static_cast<std::int64_t>(w.x.lo), at_y = oy + static_cast<std::int64_t>(w.y.lo);
    if (l == top) {
      std::vector<float> colour(w.area() * c);
      for (std::size_t r = 0; r < w.y.size(); ++r) {
        const float* g = level->colour.data() + ((w.y.lo + r - level->box.y.lo) * stride + (w.x.lo - level->box.x.lo)) * c;
        std::copy_n(g, w.x.size() * c, colour.data() + r * w.x.size() * c);
      }
      accumulate(canvas[l], c, colour, weight, stride, w.x.size(), w.y.size(), at_x, at_y);
      break;
    }
    Window reduced = reduce_window(*level, c, lw[l], lh[l], made[l + 1]);
    const std::vector<float> band = band_over(*level, reduced, c, lw[l + 1], lh[l + 1], lw[l], lh[l], w);
    accumulate(canvas[l], c, band, weight, stride, w.x.size(), w.y.size(), at_x, at_y);
    next = std::move(reduced);
    level = &next;
  }
  kept.first = std::move(first);
  return kept;
}

}  // namespace

void multiband_rows(std::size_t width, std::size_t height, std::size_t c, std::span<const BlendImage> images,
                    BlendRows rows, BlendedRows out, std::size_t levels, std::size_t band, bool with_coverage) {
  if (width == 0 || height == 0) return;
  const std::size_t t = std::max<std::size_t>(levels, 1);
  band = std::max<std::size_t>(band, 1);
  // The first passes over an image hand its coarse rows out in small tasks: each holds the finest
  // rows beneath its own.
  const std::size_t task = std::max<std::size_t>(band / 16, 1);

  // The canvas levels; the finest (index 0) only gives its size, its sums are made a band at a time.
  std::vector<Canvas> canvas(t);
  canvas[0].width = width;
  canvas[0].height = height;
  for (std::size_t l = 1; l < t; ++l) {
    Canvas& level = canvas[l];
    level.width = canvas[l - 1].width - canvas[l - 1].width / 2;
    level.height = canvas[l - 1].height - canvas[l - 1].height / 2;
    level.sum.assign(level.width * level.height * c, 0.0f);
    level.wsum.assign(level.width * level.height, 0.0f);
  }
  std::vector<Kept> kept(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (images[i].width == 0 || images[i].height == 0) continue;
    kept[i] = prepare(images[i], i, c, rows, canvas, t, task);
  }

  // The coarser levels blended and collapsed onto the second finest.
  for (std::size_t l = 1; l < t; ++l) {
    Canvas& level = canvas[l];
    base::parallel_for(level.height, [&](std::size_t y) {
      normalise_row(level.sum.data() + y * level.width * c, level.wsum.data() + y * level.width, level.width,
                    c);
    });
    level.wsum = std::vector<float>();
  }
  std::vector<float> coarse;
  if (t > 1) {
    coarse = std::move(canvas[t - 1].sum);
    for (std::size_t l = t - 1; l-- > 1;) {
      std::vector<float> up =
          expand(canvas[l + 1].width, canvas[l + 1].height, c, coarse, canvas[l].width, canvas[l].height);
      std::vector<float>& fine = canvas[l].sum;
      base::parallel_for_ranges(up.size(), CHUNK, [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k) up[k] = fine[k] + up[k];
      });
      fine = std::vector<float>();
      coarse = std::move(up);
    }
  }
  const std::size_t cw = t > 1 ? canvas[1].width : 0, ch = t > 1 ? canvas[1].height : 0;
  const std::vector<Tap> cols = t > 1 ? expand_taps(cw, width) : std::vector<Tap>{};
  const std::vector<Tap> rows_up = t > 1 ? expand_taps(ch, height) : std::vector<Tap>{};

  // The finest level band by band: each image's rows where it weighs, less their first reduction
  // enlarged, summed and normalised, and the coarser levels' collapse enlarged onto them.
  std::vector<float> samples, coverage;
  for (std::size_t y0 = 0; y0 < height; y0 += band) {
    const std::size_t y1 = std::min(height, y0 + band);
    samples.assign((y1 - y0) * width * c, 0.0f);
    if (with_coverage) coverage.assign((y1 - y0) * width, 0.0f);
    base::parallel_for_ranges(y1 - y0, 1, [&](std::size_t begin, std::size_t end) {
      base::RawFloats wsum(width), colour, weight, known, up;
      Scratch s;
      // The rows of the images' first reductions and of the coarser levels' collapse enlarged across.
      std::vector<AcrossRows> firsts(images.size());
      for (std::size_t i = 0; i < images.size(); ++i) {
        const Kept& k = kept[i];
        if (t > 1 && !k.weighed.empty())
          firsts[i] = AcrossRows(k.first.colour.data(), k.first.width() * c, k.cols.data(), k.weighed.x.size(), c);
      }
      AcrossRows collapse = t > 1 ? AcrossRows(coarse.data(), cw * c, cols.data(), width, c) : AcrossRows();
      for (std::size_t r = begin; r < end; ++r) {
        const std::size_t y = y0 + r;
        float* sum = samples.data() + r * width * c;
        std::fill(wsum.begin(), wsum.end(), 0.0f);
        for (std::size_t i = 0; i < images.size(); ++i) {
          const BlendImage& im = images[i];
          const Kept& k = kept[i];
          if (im.width == 0 || im.height == 0) continue;
          const std::int64_t iy = static_cast<std::int64_t>(y) - im.y;
          if (iy < 0 || iy >= static_cast<std::int64_t>(im.height)) continue;
          const auto image_row = static_cast<std::size_t>(iy);
          const Box& weighs = k.weighed;
          const std::int64_t er = static_cast<std::int64_t>(y) - k.e.y0;
          const bool weighing = !weighs.empty() && er >= static_cast<std::int64_t>(weighs.y.lo) &&
                                er < static_cast<std::int64_t>(weighs.y.hi);
          if (!weighing && !with_coverage) continue;
          // The row where the image weighs, which lies inside the image; the whole row where the
          // coverage is made.
          const std::size_t w = weighs.x.size();
          const std::size_t weighs_from =
              weighing ? static_cast<std::size_t>(k.e.x0 - im.x + static_cast<std::int64_t>(weighs.x.lo)) : 0;
          const std::size_t read_from = with_coverage ? 0 : weighs_from;
          const std::size_t read_to = with_coverage ? im.width : weighs_from + w;
          s.pixels.resize((read_to - read_from) * c);
          s.alpha.resize(read_to - read_from);
          s.weight.resize(read_to - read_from);
          rows(i, image_row, image_row + 1, read_from, read_to, s.pixels, s.alpha, s.weight);
          if (with_coverage) {
            // The coverage: the largest alpha of the images over the canvas.
            float* cov = coverage.data() + r * width;
            const std::int64_t x0 = std::max<std::int64_t>(0, im.x);
            const std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(width),
                                                           std::int64_t{im.x} + static_cast<std::int64_t>(im.width));
            for (std::int64_t x = x0; x < x1; ++x) {
              const float a = s.alpha[static_cast<std::size_t>(x - im.x)];
              float& v = cov[x];
              if (a > v) v = a;
            }
          }
          if (!weighing) continue;
          colour.resize(w * c);
          weight.resize(w);
          known.resize(w);
          const std::size_t left = weighs_from - read_from;
          with_channels(c, [&](auto cc) {
            for (std::size_t p = 0; p < w; ++p) {
              const std::size_t from = left + p;
              const float al = s.alpha[from];
              for (std::size_t q = 0; q < cc; ++q) colour[p * cc + q] = s.pixels[from * cc + q];
              weight[p] = s.weight[from] * (std::isnan(al) ? 1.0f : std::min(al, 1.0f));
              known[p] = al > 0.5f ? 1.0f : 0.0f;
            }
          });
          const auto row = static_cast<std::size_t>(er);
          if (k.pulled)
            pull_from(colour.data(), known.data(), k.fill.data() + (row / 2) * k.cw * c, weighs.x.lo, w, c);
          if (t > 1) {
            up.resize(w * c);
            firsts[i].expand(k.rows[row - weighs.y.lo], up.data());
            for (std::size_t q = 0; q < w * c; ++q) colour[q] -= up[q];
          }
          const std::int64_t ox = k.e.x0 + static_cast<std::int64_t>(weighs.x.lo);
          const std::int64_t x_end =
              std::min<std::int64_t>(static_cast<std::int64_t>(width), ox + static_cast<std::int64_t>(w));
          with_channels(c, [&](auto cc) {
            for (std::int64_t x = std::max<std::int64_t>(ox, 0); x < x_end; ++x) {
              const auto from = static_cast<std::size_t>(x - ox);
              const float v = weight[from];
              if (!(v > 0)) continue;
              const auto to = static_cast<std::size_t>(x);
              wsum[to] += v;
              for (std::size_t q = 0; q < cc; ++q) sum[to * cc + q] += v * colour[from * cc + q];
            }
          });
        }
        normalise_row(sum, wsum.data(), width, c);
        if (t > 1) {
          up.resize(width * c);
          collapse.expand(rows_up[y], up.data());
          for (std::size_t q = 0; q < width * c; ++q) sum[q] = sum[q] + up[q];
        }
      }
    });
    out(y0, y1, samples, coverage);
  }
}

std::pair<std::vector<float>, std::vector<float>> multiband(std::size_t width, std::size_t height,
                                                            std::span<const RoiImage> images,
                                                            std::span<const std::vector<float>> weights,
                                                            std::size_t levels) {
  const std::size_t c = images.empty() ? 1 : images.front().channels;
  std::vector<BlendImage> rects;
  for (const RoiImage& im : images) rects.push_back({im.width, im.height, im.x, im.y});
  const auto rows = [&](std::size_t i, std::size_t begin, std::size_t end, std::size_t x0, std::size_t x1,
                        std::span<float> pixels, std::span<float> alpha, std::span<float> weight) {
    const RoiImage& im = images[i];
    const std::size_t w = x1 - x0;
    for (std::size_t y = begin; y < end; ++y) {
      const std::size_t from = y * im.width + x0, to = (y - begin) * w;
      std::copy_n(im.pixels.begin() + static_cast<std::ptrdiff_t>(from * c), w * c, pixels.begin() + static_cast<std::ptrdiff_t>(to * c));
      std::copy_n(im.alpha.begin() + static_cast<std::ptrdiff_t>(from), w, alpha.begin() + static_cast<std::ptrdiff_t>(to));
      std::copy_n(weights[i].begin() + static_cast<std::ptrdiff_t>(from), w, weight.begin() + static_cast<std::ptrdiff_t>(to));
    }
  };
  std::vector<float> result(width * height * c), coverage(width * height);
  const auto out = [&](std::size_t begin, std::size_t end, std::span<const float> samples,
                       std::span<const float> cover) {
    std::copy(samples.begin(), samples.end(),
              result.begin() + static_cast<std::ptrdiff_t>(begin * width * c));
    std::copy(cover.begin(), cover.end(), coverage.begin() + static_cast<std::ptrdiff_t>(begin * width));
  };
  multiband_rows(width, height, c, rects, rows, out, levels);
  return {std::move(result), std::move(coverage)};
}

}  // namespace ostrel::algo::panorama

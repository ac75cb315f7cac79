/*
 * Builds float image pyramids and puts them back together. Going down, a five-tap kernel blurs and
 * halves each side; going up, the same weights spread a coarse level over the finer grid. Output
 * rows are split into bands, and each band filters the source rows it reaches across into its own
 * buffer, then combines them down the columns. A Laplacian level is a Gaussian level minus the
 * expansion of the next, so collapse undoes it by adding that expansion back, coarsest first.
 */
#include "ostrel/algo/pyramid.hpp"

#include <algorithm>
#include <memory>

#include "bands.hpp"
#include "edge_index.hpp"
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::pyramid {
namespace bands {
namespace {

constexpr float REDUCE[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};

// Rounds up, so 5 gives 3 and 1 stays 1: a side above zero never halves to nothing. Subtracting
// avoids the overflow that v + 1 would risk.
std::size_t half_up(std::size_t v) {
  return v - v / 2;
}

// A band's own rows; never read before written, so left uninitialised.
std::unique_ptr<float[]> rows_buffer(std::size_t n) {
  return std::unique_ptr<float[]>(new float[n]);
}

// Output pixel i of a row reduced across, every tap clamped to the row.
inline void reduce_pixel(const float* src, std::size_t w, std::size_t c, std::size_t i, float* dst) {
  // Signed, because pixel 0 asks for columns -2 and -1 before the clamp, and unsigned arithmetic
  // would wrap.
  const auto x = static_cast<std::ptrdiff_t>(2 * i);
  const std::size_t t0 = edge_index(x - 2, w) * c, t1 = edge_index(x - 1, w) * c, t2 = edge_index(x, w) * c,
                    t3 = edge_index(x + 1, w) * c, t4 = edge_index(x + 2, w) * c;
  for (std::size_t k = 0; k < c; ++k) {
    float s = 0;
    s += REDUCE[0] * src[t0 + k];
    s += REDUCE[1] * src[t1 + k];
    s += REDUCE[2] * src[t2 + k];
    s += REDUCE[3] * src[t3 + k];
    s += REDUCE[4] * src[t4 + k];
    dst[i * c + k] = s;
  }
}

// Output pixels [i0, i1) whose taps all lie inside the row: the same sums without the clamps, for
// C channels known here.
template <std::size_t C>
void reduce_inside(const float* src, std::size_t i0, std::size_t i1, float* dst) {
  for (std::size_t i = i0; i < i1; ++i) {
    // Needs i >= 1, or 2 * i - 2 would wrap; the caller's i0 is 1 whenever the range is not empty.
    const float* p = src + (2 * i - 2) * C;
    for (std::size_t k = 0; k < C; ++k) {
      float s = 0;
      s += REDUCE[0] * p[k];
      s += REDUCE[1] * p[C + k];
      s += REDUCE[2] * p[2 * C + k];
      s += REDUCE[3] * p[3 * C + k];
      s += REDUCE[4] * p[4 * C + k];
      dst[i * C + k] = s;
    }
  }
}

// One source row reduced across: `ow` pixels of `c` channels.
void reduce_across(const float* src, std::size_t w, std::size_t c, std::size_t ow, float* dst) {
  // Pixel i reads 2i − 2 … 2i + 2: inside the row from 1 while 2i + 2 < w.
  const std::size_t i0 = std::min<std::size_t>(1, ow);
  // For w = 8, ow is 4 and i1 is (8 - 3) / 2 + 1 = 3: pixel 2 reads columns 2 to 6, while pixel 3
  // would reach column 8 and is left to the clamped loop. Testing w first keeps w - 3 from
  // wrapping.
  const std::size_t i1 = std::clamp<std::size_t>(w >= 3 ? (w - 3) / 2 + 1 : 0, i0, ow);
  for (std::size_t i = 0; i < i0; ++i) reduce_pixel(src, w, c, i, dst);
  switch (c) {
    case 1: reduce_inside<1>(src, i0, i1, dst); break;
    case 3: reduce_inside<3>(src, i0, i1, dst); break;
    case 4: reduce_inside<4>(src, i0, i1, dst); break;
    default:
      for (std::size_t i = i0; i < i1; ++i) reduce_pixel(src, w, c, i, dst);
  }
  for (std::size_t i = i1; i < ow; ++i) reduce_pixel(src, w, c, i, dst);
}

// Target pixel j of a row expanded across, every tap clamped to the row.
inline void expand_pixel(const float* src, std::size_t w, std::size_t c, std::size_t j, float* dst) {
  // These are the REDUCE weights doubled and split by parity: an even target sits on a source
  // pixel, an odd one halfway between two. Each set sums to 1, so brightness does not alternate
  // between columns.
  if (j % 2 == 0) {
    const auto m = static_cast<std::ptrdiff_t>(j / 2);
    const std::size_t a = edge_index(m - 1, w) * c, b = edge_index(m, w) * c, d = edge_index(m + 1, w) * c;
    for (std::size_t k = 0; k < c; ++k) dst[j * c + k] = 0.125f * src[a + k] + 0.75f * src[b + k] + 0.125f * src[d + k];
  } else {
    const auto m = static_cast<std::ptrdiff_t>((j - 1) / 2);
    const std::size_t a = edge_index(m, w) * c, b = edge_index(m + 1, w) * c;
    for (std::size_t k = 0; k < c; ++k) dst[j * c + k] = 0.5f * src[a + k] + 0.5f * src[b + k];
  }
}

// Target pixels 2m and 2m + 1 for m in [m0, m1), whose taps m − 1 … m + 1 lie inside the row.
template <std::size_t C>
void expand_inside(const float* src, std::size_t m0, std::size_t m1, float* dst) {
  for (std::size_t m = m0; m < m1; ++m) {
    const float* p = src + (m - 1) * C;
    float* even = dst + 2 * m * C;
    for (std::size_t k = 0; k < C; ++k) even[k] = 0.125f * p[k] + 0.75f * p[C + k] + 0.125f * p[2 * C + k];
    for (std::size_t k = 0; k < C; ++k) even[C + k] = 0.5f * p[C + k] + 0.5f * p[2 * C + k];
  }
}

// One expanded row across: `tw` pixels from a source row of `w`.
void expand_across(const float* src, std::size_t w, std::size_t c, std::size_t tw, float* dst) {
  // Pairs from m = 1 while m + 1 < w and 2m + 1 < tw.
  const std::size_t m0 = 1;
  // With w = 4 and tw = 7, m1 is min(3, 3) = 3, so pairs 1 and 2 fill targets 2 to 5, and targets
  // 0, 1 and 6 go through the clamped version.
  std::size_t m1 = std::min(w >= 1 ? w - 1 : 0, tw / 2);
  if (m1 < m0) m1 = m0;
  const std::size_t j0 = std::min<std::size_t>(2 * m0, tw), j1 = std::max(j0, std::min(2 * m1, tw));
  for (std::size_t j = 0; j < j0; ++j) expand_pixel(src, w, c, j, dst);
  switch (c) {
    case 1: expand_inside<1>(src, m0, j1 / 2, dst); break;
    case 3: expand_inside<3>(src, m0, j1 / 2, dst); break;
    case 4: expand_inside<4>(src, m0, j1 / 2, dst); break;
    default:
      for (std::size_t j = j0; j < j1; ++j) expand_pixel(src, w, c, j, dst);
  }
  for (std::size_t j = j1; j < tw; ++j) expand_pixel(src, w, c, j, dst);
}

// Applies `combine(level_row, expanded_row, n)` to every row of `level` with the matching expanded
// row of `coarser`.
template <class Combine>
void with_expanded(float* level, std::size_t w, std::size_t h, std::size_t c, const float* coarser,
                   std::size_t cw, std::size_t ch, Combine combine) {
  const std::size_t row = w * c;
  // combine gets all rows of a band as one contiguous run. Bands write their own rows of level
  // while reading coarser, so the two must not overlap.
  for_bands(h, [&](std::size_t j0, std::size_t j1) {
    const auto up = rows_buffer((j1 - j0) * row);
    expand_rows(coarser, cw, ch, c, w, h, j0, j1, up.get());
    combine(level + j0 * row, up.get(), (j1 - j0) * row);
  });
}

}  // namespace

// Cuts [0, rows) into runs of at most ROWS, the last possibly shorter; a single run is called
// directly. A body must write only to the rows it is given.
void for_bands(std::size_t rows, base::FunctionRef<void(std::size_t, std::size_t)> body) {
  const std::size_t count = (rows + ROWS - 1) / ROWS;
  if (count == 1) {
    body(0, rows);
    return;
  }
  base::parallel_for(count, [&](std::size_t b) { body(b * ROWS, std::min(rows, (b + 1) * ROWS)); });
}

// Writes output rows [j0, j1), with out pointing at row j0. Source rows are filtered across once
// and kept, since neighbouring output rows share taps. With h = 10 and output rows 2 and 3, lo is
// 2 and hi is 8. The range must not be empty, as j1 - 1 is unsigned.
void reduce_rows(std::size_t w, std::size_t h, std::size_t c, Fetch in, std::size_t j0, std::size_t j1, float* out) {
  const std::size_t ow = half_up(w), row = ow * c;
  const std::size_t lo = edge_index(static_cast<std::ptrdiff_t>(2 * j0) - 2, h);
  const std::size_t hi = edge_index(static_cast<std::ptrdiff_t>(2 * (j1 - 1)) + 2, h);
  const float* src = in(lo, hi + 1);
  const auto across = rows_buffer((hi + 1 - lo) * row);
  for (std::size_t y = lo; y <= hi; ++y)
    reduce_across(src + (y - lo) * w * c, w, c, ow, across.get() + (y - lo) * row);
  for (std::size_t j = j0; j < j1; ++j) {
    // Near the top or bottom several of these point at the same row. The index stays within lo to
    // hi because those were clamped the same way.
    const float* r[5];
    for (int t = 0; t < 5; ++t)
      r[t] = across.get() + (edge_index(static_cast<std::ptrdiff_t>(2 * j) + t - 2, h) - lo) * row;
    float* dst = out + (j - j0) * row;
    for (std::size_t k = 0; k < row; ++k) {
      float s = 0;
      s += REDUCE[0] * r[0][k];
      s += REDUCE[1] * r[1][k];
      s += REDUCE[2] * r[2][k];
      s += REDUCE[3] * r[3][k];
      s += REDUCE[4] * r[4][k];
      dst[k] = s;
    }
  }
}

void reduce_into(std::size_t w, std::size_t h, std::size_t c, Fetch in, float* out) {
  const std::size_t row = half_up(w) * c;
  for_bands(half_up(h), [&](std::size_t j0, std::size_t j1) { reduce_rows(w, h, c, in, j0, j1, out + j0 * row); });
}

void reduce_into(const float* in, std::size_t w, std::size_t h, std::size_t c, float* out) {
  reduce_into(
      w, h, c, [&](std::size_t y0, std::size_t) { return in + y0 * w * c; }, out);
}

// First and last source rows, both inclusive, that target rows [j0, j1) read: for h = 8 and rows 4
// to 7, that is 1 and 4. The range must not be empty.
std::pair<std::size_t, std::size_t> expand_reach(std::size_t h, std::size_t j0, std::size_t j1) {
  return {edge_index(static_cast<std::ptrdiff_t>(j0 / 2) - 1, h), edge_index(static_cast<std::ptrdiff_t>((j1 - 1) / 2) + 1, h)};
}

// Here in points at source row first, not necessarily row 0, so a caller may hold just the rows
// expand_reach names, provided first is not past the lower one.
void expand_rows(const float* in, std::size_t w, std::size_t h, std::size_t c, std::size_t tw, std::size_t th,
                 std::size_t j0, std::size_t j1, float* out, std::size_t first) {
  (void)th;
  const std::size_t row = tw * c;
  const auto [lo, hi] = expand_reach(h, j0, j1);
  const auto across = rows_buffer((hi + 1 - lo) * row);
  for (std::size_t y = lo; y <= hi; ++y)
    expand_across(in + (y - first) * w * c, w, c, tw, across.get() + (y - lo) * row);
  const auto at = [&](std::ptrdiff_t y) { return across.get() + (edge_index(y, h) - lo) * row; };
  for (std::size_t j = j0; j < j1; ++j) {
    float* dst = out + (j - j0) * row;
    if (j % 2 == 0) {
      const auto m = static_cast<std::ptrdiff_t>(j / 2);
      const float *a = at(m - 1), *b = at(m), *d = at(m + 1);
      for (std::size_t k = 0; k < row; ++k) dst[k] = 0.125f * a[k] + 0.75f * b[k] + 0.125f * d[k];
    } else {
      const auto m = static_cast<std::ptrdiff_t>((j - 1) / 2);
      const float *a = at(m), *b = at(m + 1);
      for (std::size_t k = 0; k < row; ++k) dst[k] = 0.5f * a[k] + 0.5f * b[k];
    }
  }
}

// Takes the coarser size to be half_up of this one, so coarser must come from reducing a level of
// exactly this size.
void subtract_expanded(float* level, std::size_t w, std::size_t h, std::size_t c, const float* coarser) {
  with_expanded(level, w, h, c, coarser, half_up(w), half_up(h),
                [](float* v, const float* up, std::size_t n) {
                  for (std::size_t i = 0; i < n; ++i) v[i] -= up[i];
                });
}

void add_expanded(float* level, std::size_t w, std::size_t h, std::size_t c, const float* coarser,
                  std::size_t cw, std::size_t ch) {
  with_expanded(level, w, h, c, coarser, cw, ch, [](float* v, const float* up, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) v[i] = v[i] + up[i];
  });
}

}  // namespace bands

// The sizes must round as half_up does, since reduce_into lays out rows of half_up(w) * c floats.
Level reduce(const Level& in, std::size_t c) {
  Level out{{}, in.width - in.width / 2, in.height - in.height / 2};
  out.values = base::mapped_vector<float>(out.width * out.height * c);
  bands::reduce_into(in.values.data(), in.width, in.height, c, out.values.data());
  return out;
}

// The target size has to be given: widths 5 and 6 both reduce to 3, so the coarse level alone
// cannot tell them apart.
std::vector<float> expand(const Level& in, std::size_t c, std::size_t tw, std::size_t th) {
  std::vector<float> out = base::mapped_vector<float>(tw * th * c);
  bands::for_bands(th, [&](std::size_t j0, std::size_t j1) {
    bands::expand_rows(in.values.data(), in.width, in.height, c, tw, th, j0, j1, out.data() + j0 * tw * c);
  });
  return out;
}

std::vector<Level> gaussian(std::size_t w, std::size_t h, std::size_t c, std::span<const float> values,
                            std::size_t max_levels) {
  std::vector<Level> out;
  out.push_back(Level{{values.begin(), values.end()}, w, h});
  // A side already at 1 stays there while the other shrinks, as in 5x2, 3x1, 2x1, 1x1. Level 0 is
  // present even when max_levels is 0.
  while (out.size() < max_levels && (out.back().width > 1 || out.back().height > 1))
    out.push_back(reduce(out.back(), c));
  return out;
}

std::vector<Level> laplacian(std::size_t w, std::size_t h, std::size_t c, std::span<const float> values,
                             std::size_t max_levels) {
  // The last level is left as plain Gaussian; it holds the remaining coarse image that collapse
  // starts from.
  std::vector<Level> g = gaussian(w, h, c, values, max_levels);
  // Finest first: each level takes away the expansion of the next while that one is still Gaussian.
  for (std::size_t k = 0; k + 1 < g.size(); ++k)
    bands::subtract_expanded(g[k].values.data(), g[k].width, g[k].height, c, g[k + 1].values.data());
  return g;
}

Level collapse(std::span<const Level> pyramid, std::size_t c) {
  if (pyramid.empty()) return {};
  Level current = pyramid.back();
  // Runs from the second coarsest level to 0, testing before the decrement so the unsigned index
  // never wraps inside the body. A single level is returned as it is.
  for (std::size_t k = pyramid.size() - 1; k-- > 0;) {
    const Level& band = pyramid[k];
    Level next{std::vector<float>(band.values.begin(), band.values.end()), band.width, band.height};
    bands::add_expanded(next.values.data(), next.width, next.height, c, current.values.data(), current.width,
                        current.height);
    current = std::move(next);
  }
  return current;
}

}  // namespace ostrel::algo::pyramid

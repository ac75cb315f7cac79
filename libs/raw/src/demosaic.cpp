// The demosaicers. The padded plane's mirrored margin lets every Bayer kernel run without edge
// tests; AHD works in strips of 32 rows whose buffers fit the develop's memory budget.

#include "demosaic.hpp"

#include "lanes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/cpu.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::raw::demosaic {

// Reflects about the edge sample without repeating it: for n = 100, -2 gives 2, 100 gives 98 and
// 101 gives 97. This keeps the parity of the index, so a mirrored Bayer sample has the colour its
// place calls for. The clamp catches images smaller than the reflection, where -6 with n = 2 would
// give -4. n must be at least 1.
std::size_t mirror(std::int64_t i, std::size_t n) {
  std::int64_t m = std::abs(i);
  const std::int64_t nn = static_cast<std::int64_t>(n);
  if (m >= nn) m = 2 * nn - m - 2;
  return static_cast<std::size_t>(std::clamp<std::int64_t>(m, 0, nn - 1));
}

namespace {

// Hands f half-open row ranges that may run side by side, so f may write just what belongs to its
// own rows. With h = 100 and per = 32 there are four ranges, the last being 96 to 100; h = 0 gives
// none.
template <class F>
void by_chunks(std::size_t h, std::size_t per, F f) {
  per = std::max<std::size_t>(per, 1);
  base::parallel_for((h + per - 1) / per, [&](std::size_t k) { f(k * per, std::min(h, (k + 1) * per)); });
}

// The Lab table of AHD: f(i / 8192) for i in 0..16385.
const std::vector<float>& lab_table() {
  // A function-local static is built once, on the first call, and the language makes other threads
  // wait for it.
  static const std::vector<float> table = [] {
    std::vector<float> t(16386);
    for (std::size_t i = 0; i < t.size(); ++i) {
      const float v = static_cast<float>(i) / 8192.0f;
      // The CIE Lab curve: a cube root for larger values and a straight line near zero, where the
      // slope of the root would grow without bound.
      t[i] = v > 0.008856f ? std::cbrt(v) : 7.787f * v + 16.0f / 116.0f;
    }
    return t;
  }();
  return table;
}

inline float lab_f(const std::vector<float>& table, float t) {
  if (t >= 0 && t < 2) {
    const float s = t * 8192.0f;
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(s), 16384);
    return table[i] + (table[i + 1] - table[i]) * (s - static_cast<float>(i));
  }
  const float u = t > 0 ? t : 0.0f;
  return u > 0.008856f ? std::cbrt(u) : 7.787f * u + 16.0f / 116.0f;
}

// The offset counts floats in the padded plane from the photosite itself, with the row distance
// already multiplied by the stride.
struct Tap {
  std::ptrdiff_t at;
  float weight;
};

// Malvar-He-Cutler kernels, weights already divided by 8, as (dx, dy, weight).
struct Kernel {
  int dx, dy;
  float w;
};
// The weights of a kernel add up to 8 and taps divides them by 8, so a flat area keeps its value:
// here -4 + 8 + 4 = 8. A change to one weight has to be balanced by another.
constexpr Kernel GREEN[] = {{0, -2, -1}, {0, -1, 2}, {-2, 0, -1}, {-1, 0, 2}, {0, 0, 4},
                            {1, 0, 2},   {2, 0, -1}, {0, 1, 2},   {0, 2, -1}};
// For a green photosite and the colour that lies to its left and right. ALONG_COLUMN is the same
// kernel with dx and dy swapped, for the colour above and below.
constexpr Kernel ALONG_ROW[] = {{0, -2, 0.5f}, {-1, -1, -1}, {1, -1, -1}, {-2, 0, -1}, {-1, 0, 4},  {0, 0, 5},
                                {1, 0, 4},     {2, 0, -1},   {-1, 1, -1}, {1, 1, -1},  {0, 2, 0.5f}};
constexpr Kernel ALONG_COLUMN[] = {{0, -2, -1},   {-1, -1, -1}, {0, -1, 4},   {1, -1, -1},
                                   {-2, 0, 0.5f}, {0, 0, 5},    {2, 0, 0.5f}, {-1, 1, -1},
                                   {0, 1, 4},     {1, 1, -1},   {0, 2, -1}};
// For red at a blue photosite and blue at a red one, where the nearest samples of the wanted
// colour are the four corners.
constexpr Kernel DIAGONAL[] = {{0, -2, -1.5f}, {-1, -1, 2}, {1, -1, 2}, {-2, 0, -1.5f}, {0, 0, 6},
                               {2, 0, -1.5f},  {-1, 1, 2},  {1, 1, 2},  {0, 2, -1.5f}};

template <std::size_t N>
std::vector<Tap> taps(const Kernel (&k)[N], std::size_t stride) {
  std::vector<Tap> out;
  // With a stride of 112, dx = -1 and dy = 1 become the offset 111. The offsets hold for that one
  // stride, so they have to be built anew for a plane of another width.
  for (const Kernel& t : k) out.push_back({t.dx + static_cast<std::ptrdiff_t>(stride) * t.dy, t.w / 8});
  return out;
}

void bilinear(const Padded& p, std::array<std::uint8_t, 4> phase, RgbSink sink) {
  const std::size_t w = p.width, h = p.height, s = p.stride;
  // Chunks may run at the same time, so each has its own line buffer and the sink can be called
  // from several threads, with rows in no fixed order. The buffer is reused for the next row, so
  // the sink must be done with it when it returns.
  by_chunks(h, rows_per_chunk(w), [&](std::size_t y0, std::size_t y1) {
    std::vector<float> line(w * 3);
    for (std::size_t y = y0; y < y1; ++y) {
      const float* row = p.data.data() + (y + MARGIN) * s + MARGIN;
      float* o = line.data();
      for (std::size_t x = 0; x < w; ++x, o += 3) {
        const float* c = row + x;
        // Phase holds the 2 × 2 colours row by row, with 0 and 2 for red and blue and 1 for green:
        // y = 3, x = 4 reads entry 2.
        const std::uint8_t colour = phase[(y % 2) * 2 + x % 2];
        if (colour == 1) {
          // At a green photosite the left and right neighbours share one colour, and the ones
          // above and below have the other. As the two codes are 0 and 2, 2 - across names that
          // other channel.
          const std::uint8_t across = phase[(y % 2) * 2 + (x + 1) % 2];
          o[1] = c[0];
          o[across] = (c[-1] + c[1]) / 2;
          o[2 - across] = (c[-static_cast<std::ptrdiff_t>(s)] + c[s]) / 2;
        } else {
          o[colour] = c[0];
          o[1] = (c[-1] + c[1] + c[-static_cast<std::ptrdiff_t>(s)] + c[s]) / 4;
          // At a red or blue photosite the opposite colour sits on the four corners, and the four
          // direct neighbours used above are green.
          o[2 - colour] = (c[-static_cast<std::ptrdiff_t>(s) - 1] + c[-static_cast<std::ptrdiff_t>(s) + 1] +
                           c[s - 1] + c[s + 1]) /
                          4;
        }
      }
      sink(y, 0, w, line.data());
    }
  });
}

void mhc(const Padded& p, std::array<std::uint8_t, 4> phase, RgbSink sink) {
  const std::size_t w = p.width, h = p.height, s = p.stride;
  // Per phase position and colour, the taps of its kernel.
  std::vector<Tap> table[4][3];
  // The kernels are turned into taps once, before the parallel part, and the threads then just
  // read the table.
  const std::vector<Tap> own{{0, 1.0f}}, green = taps(GREEN, s), row = taps(ALONG_ROW, s),
                                         column = taps(ALONG_COLUMN, s), diagonal = taps(DIAGONAL, s);
  for (std::size_t q = 0; q < 4; ++q) {
    const std::uint8_t colour = phase[q];
    // Flips the column bit and keeps the row bit, which gives the horizontal neighbour in the 2 ×
    // 2 cell: q = 2 looks at 3.
    const std::uint8_t across = phase[(q & 2) | ((q & 1) ^ 1)];
    for (std::uint8_t c = 0; c < 3; ++c) {
      if (c == colour) {
        table[q][c] = own;
      } else if (c == 1) {
        table[q][c] = green;
      } else if (colour == 1) {
        // At a green position the kernel depends on whether the missing colour lies in this row or
        // in this column.
        table[q][c] = c == across ? row : column;
      } else {
        table[q][c] = diagonal;
      }
    }
  }
  by_chunks(h, rows_per_chunk(w), [&](std::size_t y0, std::size_t y1) {
    std::vector<float> rgb(w * 3);
    for (std::size_t y = y0; y < y1; ++y) {
      const float* line = p.data.data() + (y + MARGIN) * s + MARGIN;
      float* o = rgb.data();
      for (std::size_t x = 0; x < w; ++x, o += 3) {
        const std::size_t q = (y % 2) * 2 + x % 2;
        for (std::size_t c = 0; c < 3; ++c) {
          float sum = 0;
          for (const Tap& t : table[q][c]) sum += t.weight * line[static_cast<std::ptrdiff_t>(x) + t.at];
          // The negative weights can overshoot at edges. With 1 at the centre and the four nearest
          // greens and 0 at the far taps, the green kernel gives (4 + 8) / 8 = 1.5, which is cut
          // to 1.
          o[c] = std::clamp(sum, 0.0f, 1.0f);
        }
      }
      sink(y, 0, w, rgb.data());
    }
  });
}

// AHD works each strip in blocks of columns, each with the margin its stages reach into, so that a
// block's buffers stay in the cache; every value is the one the whole strip would give, since each
// stage reads only its neighbours. Each stage is a row kernel over planar buffers, without branches
// on the colour of a position, so that the compiler can vectorise it.
constexpr std::size_t AHD_BLOCK = 256;

// std::clamp's result for lo <= hi (and NaN passes through), written so that it vectorises.
inline float clamp_between(float v, float lo, float hi) {
  const float a = v < lo ? lo : v;
  return hi < a ? hi : a;
}

// Horizontal and vertical green estimates of one row; `gp` is the parity of its green columns.
[[gnu::target_clones("avx2", "default")]] void green_row(const float* __restrict c, const float* __restrict u,
                                                         const float* __restrict u2,
                                                         const float* __restrict d,
                                                         const float* __restrict d2, float* __restrict gh,
                                                         float* __restrict gv, std::size_t lo, std::size_t hi,
                                                         std::uint32_t gp) {
  // q counts the columns on 32 bits, its parity 0 at green columns, so that the select beside
  // the float lanes vectorises.
  std::uint32_t q = static_cast<std::uint32_t>(lo) ^ gp;
  // Reads two columns to either side as well as the four neighbouring rows, so lo and hi must stay
  // at least two columns inside the buffer. For lo = 3 and gp = 1, q starts at 2, which is even,
  // so column 3 counts as green.
  for (std::size_t j = lo; j < hi; ++j, ++q) {
    const float l = c[j - 1], r = c[j + 1], up = u[j], down = d[j];
    // The mean of the two greens plus a correction from the curvature of the photosite's own
    // colour. Greens of 0.4 and 0.6 around a sample of 0.5, with 0.4 two columns away on both
    // sides, give 0.5 + 0.2 / 4 = 0.55.
    const float h = (l + r) / 2 + (2 * c[j] - c[j - 2] - c[j + 2]) / 4;
    const float v = (up + down) / 2 + (2 * c[j] - u2[j] - d2[j]) / 4;
    // Holds the estimate between its two green neighbours, so a strong correction cannot make a
    // new peak: with 0.1 instead of 0.4 at the far samples, the 0.7 would come back as 0.6.
    const float ch = clamp_between(h, l < r ? l : r, l < r ? r : l);
    const float cv = clamp_between(v, up < down ? up : down, up < down ? down : up);
    const bool green = (q & 1) == 0;
    gh[j] = green ? c[j] : ch;
    gv[j] = green ? c[j] : cv;
  }
}

// The differences of a row's samples to one direction's greens.
[[gnu::target_clones("avx2", "default")]] void difference_row(const float* __restrict c,
                                                              const float* __restrict g, float* __restrict d,
                                                              std::size_t lo, std::size_t hi) {
  // At green columns both estimates equal the sample, so the difference is 0; elsewhere it is red
  // or blue minus green, which rgb_row interpolates.
  for (std::size_t j = lo; j < hi; ++j) d[j] = c[j] - g[j];
}

// One direction's RGB of one row from the samples' differences to its greens (dc, du, dd: this
// row and the rows above and below). `own` is the channel of the row's red or blue photosites.
[[gnu::target_clones("avx2", "default")]] void rgb_row(const float* __restrict c, const float* __restrict g,
                                                       const float* __restrict dc, const float* __restrict du,
                                                       const float* __restrict dd, float* __restrict own,
                                                       float* __restrict green, float* __restrict other,
                                                       std::size_t lo, std::size_t hi, std::uint32_t gp) {
  // q counts the columns on 32 bits, its parity 0 at green columns, so that the select beside
  // the float lanes vectorises.
  std::uint32_t q = static_cast<std::uint32_t>(lo) ^ gp;
  for (std::size_t j = lo; j < hi; ++j, ++q) {
    // The three estimates are worked out for each column although a column uses one or two of
    // them, since that keeps the loop free of branches. Across and vertical make sense at green
    // columns, where the neighbours hold the colour differences, and diagonal at the others. A
    // green of 0.5 with differences of 0.1 and 0.3 to the sides gives 0.7.
    const float across = g[j] + (dc[j - 1] + dc[j + 1]) / 2;
    const float vertical = g[j] + (du[j] + dd[j]) / 2;
    const float diagonal = g[j] + (du[j - 1] + du[j + 1] + dd[j - 1] + dd[j + 1]) / 4;
    const bool is_green = (q & 1) == 0;
    own[j] = clamp_between(is_green ? across : c[j], 0.0f, 1.0f);
    other[j] = clamp_between(is_green ? vertical : diagonal, 0.0f, 1.0f);
    // The clamp comes last: the sums above use the green as estimated, so that it matches the
    // green the differences were taken from.
    green[j] = clamp_between(g[j], 0.0f, 1.0f);
  }
}

// Negative values and NaN both fail t > 0 and become 0, so the result is 16 / 116 instead of a NaN
// that would spread into the comparisons.
inline float lab_f_slow(float t) {
  const float u = t > 0 ? t : 0.0f;
  return u > 0.008856f ? std::cbrt(u) : 7.787f * u + 16.0f / 116.0f;
}

// X, Y and Z of a row's RGB (M' applied).
[[gnu::target_clones("avx2", "default")]] void xyz_row(const float* __restrict r, const float* __restrict g,
                                                       const float* __restrict b, const float* __restrict mp,
                                                       float* __restrict x, float* __restrict y,
                                                       float* __restrict z, std::size_t lo, std::size_t hi) {
  const float m0 = mp[0], m1 = mp[1], m2 = mp[2], m3 = mp[3], m4 = mp[4], m5 = mp[5], m6 = mp[6], m7 = mp[7],
              m8 = mp[8];
  for (std::size_t j = lo; j < hi; ++j) {
    x[j] = m0 * r[j] + m1 * g[j] + m2 * b[j];
    y[j] = m3 * r[j] + m4 * g[j] + m5 * b[j];
    z[j] = m6 * r[j] + m7 * g[j] + m8 * b[j];
  }
}

// The Lab f of each value of a row, in place: the table's interpolation inside 0..2, the formula
// outside (rare).
void lab_f_row(const float* table, float* t, std::size_t lo, std::size_t hi) {
  // The eight-wide routine returns the column where it stopped. If fewer than eight values are
  // left, the loop below finishes them; otherwise the next eight are done one by one and the fast
  // path is tried again. A round that does not break moves on by at least eight, so the loop ends.
  while (lo < hi && base::has_avx2()) {
    lo = lanes::lab_f_eights(table, t, lo, hi);
    if (lo + 8 > hi) break;
    // A group with a value outside 0..2 goes the scalar way.
    for (const std::size_t end = lo + 8; lo < end; ++lo) {
      const float v = t[lo];
      if (v >= 0 && v < 2) {
        const float s = v * 8192.0f;
        const std::int32_t i = static_cast<std::int32_t>(s);
        // Entry k + 1 is read as well, so k may be at most 16384 in a table of 16386 entries. An s
        // of 4096.25 lies a quarter of the way from entry 4096 to entry 4097.
        const std::int32_t k = i < 16384 ? i : 16384;
        t[lo] = table[k] + (table[k + 1] - table[k]) * (s - static_cast<float>(k));
      } else {
        t[lo] = lab_f_slow(v);
      }
    }
  }
  for (std::size_t j = lo; j < hi; ++j) {
    const float v = t[j];
    if (v >= 0 && v < 2) {
      const float s = v * 8192.0f;
      const std::int32_t i = static_cast<std::int32_t>(s);
      const std::int32_t k = i < 16384 ? i : 16384;
      t[j] = table[k] + (table[k + 1] - table[k]) * (s - static_cast<float>(k));
    } else {
      t[j] = lab_f_slow(v);
    }
  }
}

// L, a and b from the f of X, Y and Z, in place.
[[gnu::target_clones("avx2", "default")]] void lab_row(float* __restrict fx, float* __restrict fy,
                                                       float* __restrict fz, std::size_t lo, std::size_t hi) {
  for (std::size_t j = lo; j < hi; ++j) {
    // The three inputs are read before the first write, since the results replace them: fy turns
    // into L, fx into a and fz into b.
    const float x = fx[j], y = fy[j], z = fz[j];
    fy[j] = 116 * y - 16;
    fx[j] = 500 * (x - y);
    fz[j] = 200 * (y - z);
  }
}

// The lightness and colour differences between each position of a row and the next position
// (`step` 1) or the same position of the next row.
[[gnu::target_clones("avx2", "default")]] void edge_row(const float* __restrict L, const float* __restrict A,
                                                        const float* __restrict B, const float* __restrict nL,
                                                        const float* __restrict nA,
                                                        const float* __restrict nB, float* __restrict dl,
                                                        float* __restrict dab, std::size_t lo,
                                                        std::size_t hi) {
  for (std::size_t j = lo; j < hi; ++j) {
    const float l = L[j] - nL[j];
    dl[j] = l < 0 ? -l : l;
    const float a = A[j] - nA[j], b = B[j] - nB[j];
    // Left as a squared distance. It is compared just with other squared distances, so a square
    // root would not change the outcome.
    dab[j] = a * a + b * b;
  }
}

// One direction's edge differences around a row: right edges of the row, down edges of the row
// above and of the row.
struct Edges {
  const float *right_l, *right_ab, *up_l, *up_ab, *down_l, *down_ab;
};

// The homogeneity of both directions at each position of a row, from the differences to its four
// neighbours (left, right, up, down).
[[gnu::target_clones("avx2", "default")]] void homogeneity_row(Edges e0, Edges e1,
                                                               std::uint8_t* __restrict mh,
                                                               std::uint8_t* __restrict mv, std::size_t lo,
                                                               std::size_t hi) {
  for (std::size_t j = lo; j < hi; ++j) {
    // The edge to the left of j is the right edge of j - 1, and the edge above is the down edge of
    // the row above, so two stored edges per position serve all four neighbours. Column lo - 1
    // must therefore be filled.
    const float l0 = e0.right_l[j - 1], l1 = e0.right_l[j], l2 = e0.up_l[j], l3 = e0.down_l[j];
    const float c0 = e0.right_ab[j - 1], c1 = e0.right_ab[j], c2 = e0.up_ab[j], c3 = e0.down_ab[j];
    const float k0 = e1.right_l[j - 1], k1 = e1.right_l[j], k2 = e1.up_l[j], k3 = e1.down_l[j];
    const float d0 = e1.right_ab[j - 1], d1 = e1.right_ab[j], d2 = e1.up_ab[j], d3 = e1.down_ab[j];
    // The tolerance is the larger horizontal difference of the horizontal image or the larger
    // vertical difference of the vertical image, whichever is smaller. With 1 and 3 against 2 and
    // 5 it is 3. Both directions are measured against the same tolerance, so that their counts can
    // be compared.
    const float hl = l0 < l1 ? l1 : l0, vl = k2 < k3 ? k3 : k2;
    const float hc = c0 < c1 ? c1 : c0, vc = d2 < d3 ? d3 : d2;
    const float el = vl < hl ? vl : hl, ec = vc < hc ? vc : hc;
    // Counts, from 0 to 4, the neighbours that are close in lightness and in colour at once.
    const int h = static_cast<int>(l0 <= el && c0 <= ec) + static_cast<int>(l1 <= el && c1 <= ec) +
                  static_cast<int>(l2 <= el && c2 <= ec) + static_cast<int>(l3 <= el && c3 <= ec);
    const int v = static_cast<int>(k0 <= el && d0 <= ec) + static_cast<int>(k1 <= el && d1 <= ec) +
                  static_cast<int>(k2 <= el && d2 <= ec) + static_cast<int>(k3 <= el && d3 <= ec);
    mh[j] = static_cast<std::uint8_t>(h);
    mv[j] = static_cast<std::uint8_t>(v);
  }
}

// The 3 × 3 window sums of both maps along a row, from their column sums.
// The rows above and below come as their own pointers: an index below the row's start would wrap
// the unsigned column.
[[gnu::target_clones("avx2", "default")]] void column_sums(const std::uint8_t* __restrict up,
                                                           const std::uint8_t* __restrict m,
                                                           const std::uint8_t* __restrict down,
                                                           std::uint16_t* __restrict out, std::size_t lo,
                                                           std::size_t hi) {
  for (std::size_t j = lo; j < hi; ++j) out[j] = static_cast<std::uint16_t>(up[j] + m[j] + down[j]);
}

// The output of a row: each channel from the more homogeneous direction, or the mean of both.
[[gnu::target_clones("avx2", "default")]] void choose_row(
    const std::uint16_t* __restrict sh, const std::uint16_t* __restrict sv, const float* __restrict hr,
    const float* __restrict hg, const float* __restrict hb, const float* __restrict vr,
    const float* __restrict vg, const float* __restrict vb, float* __restrict o, std::size_t lo,
    std::size_t hi) {
  for (std::size_t j = lo; j < hi; ++j, o += 3) {
    // Reads the column sums at j - 1 and j + 1, so these must reach one column past lo and hi. A
    // full window sums to at most 9 × 4 = 36.
    const int hh = sh[j - 1] + sh[j] + sh[j + 1];
    const int hv = sv[j - 1] + sv[j] + sv[j + 1];
    const float r = (hr[j] + vr[j]) * 0.5f, g = (hg[j] + vg[j]) * 0.5f, b = (hb[j] + vb[j]) * 0.5f;
    // A horizontal sum of 30 against 28 takes the horizontal value; equal sums take the mean.
    o[0] = hh > hv ? hr[j] : hv > hh ? vr[j] : r;
    o[1] = hh > hv ? hg[j] : hv > hh ? vg[j] : g;
    o[2] = hh > hv ? hb[j] : hv > hh ? vb[j] : b;
  }
}

}  // namespace

struct AhdScratch::Buffers {
  std::size_t n = 0;
  std::vector<float> planes;  // green, difference, R, G, B, L, a, b, right and down edges: per direction
  std::vector<std::uint8_t> map[2];
  std::vector<std::uint16_t> column[2];
  std::vector<float> rgb;  // one output row of a block
  // Must equal the number of names in Plane, which index the planes of one direction. Plane 1 of
  // direction 1 starts at (12 + 1) * n.
  static constexpr std::size_t PER_DIRECTION = 12;
  float* plane(int dir, int which) { return planes.data() + (dir * PER_DIRECTION + which) * n; }
  void size(std::size_t positions, std::size_t width) {
    n = positions;
    // assign keeps the capacity, so buffers taken from the pool again for a strip of the same size
    // need no new allocation.
    planes.assign(2 * PER_DIRECTION * n, 0.0f);
    for (int d = 0; d < 2; ++d) {
      map[d].assign(n, 0);
      column[d].assign(width, 0);
    }
    rgb.resize(width * 3);
  }
};

AhdScratch::AhdScratch() = default;
// Defined here, where Buffers is a complete type: destroying the unique_ptrs in the pool needs its
// definition.
AhdScratch::~AhdScratch() = default;

// Reuses the buffers given back last, if there are some. The lock is released before new ones are
// made, so an allocation does not hold up other threads.
std::unique_ptr<AhdScratch::Buffers> AhdScratch::take() {
  {
    const std::lock_guard held(lock_);
    if (!free_.empty()) {
      auto b = std::move(free_.back());
      free_.pop_back();
      return b;
    }
  }
  return std::make_unique<Buffers>();
}

void AhdScratch::give(std::unique_ptr<Buffers> buffers) {
  const std::lock_guard held(lock_);
  free_.push_back(std::move(buffers));
}

namespace {

using AhdBuffers = AhdScratch::Buffers;

enum Plane { G_EST, DIFF, RED, GRN, BLUE, LL, AA, BB, RIGHT_L, RIGHT_AB, DOWN_L, DOWN_AB };

// Output columns [c0, c1) (padded coordinates) of the strip of `r` rows at crop row y0.
void ahd_block(const Padded& p, std::array<std::uint8_t, 4> phase, const float (&mp)[9], std::size_t y0,
               std::size_t r, std::size_t c0, std::size_t c1, AhdBuffers& b, RgbSink sink) {
  // Three extra rows above and below and a margin at either side feed the stages, as each one
  // yields a slightly smaller area than it reads. Buffers are laid out with bw as the row length,
  // so a narrower last block uses less of the same memory.
  const std::size_t rows = r + 6, base = c0 - MARGIN, bw = c1 - c0 + 2 * MARGIN;
  const float* table = lab_table().data();
  // Strip row k is padded row y0 + 3 + k; block column j is padded column base + j (base is even,
  // so parities agree).
  auto sample = [&](std::size_t k) { return p.data.data() + (y0 + 3 + k) * p.stride + base; };
  auto parity = [&](std::size_t k) { return (y0 + 3 + k) % 2; };
  // The column parity at which row k is green. With the phase 0, 1, 1, 2, an even row is green at
  // odd columns and its other colour is 0; an odd row is green at even columns and its other
  // colour is 2.
  auto green_parity = [&](std::size_t k) -> std::uint32_t { return phase[parity(k) * 2] == 1 ? 0 : 1; };
  auto row_colour = [&](std::size_t k) { return phase[parity(k) * 2 + (1 - green_parity(k))]; };
  // Both directions get their greens for the extra rows too. The limits of 3 leave room for the
  // two columns the kernel reads on either side.
  for (std::size_t k = 0; k < rows; ++k) {
    const float* c = sample(k);
    green_row(c, c - p.stride, c - 2 * p.stride, c + p.stride, c + 2 * p.stride, b.plane(0, G_EST) + k * bw,
              b.plane(1, G_EST) + k * bw, 3, bw - 3, green_parity(k));
  }
  for (int dir = 0; dir < 2; ++dir) {
    // The differences of the whole block come before the RGB loop, because a row there also reads
    // the differences of the row below it.
    for (std::size_t k = 0; k < rows; ++k)
      difference_row(sample(k), b.plane(dir, G_EST) + k * bw, b.plane(dir, DIFF) + k * bw, 3, bw - 3);
    // The first and last rows drop out here, since they have no row of differences above or below.
    // The columns shrink from 3 to 4 for the same reason.
    for (std::size_t k = 1; k <= r + 4; ++k) {
      const std::size_t at = k * bw;
      const std::uint8_t own = row_colour(k);
      // Indexed by colour code, so planes[own] and planes[2 - own] are red and blue in the order
      // this row needs.
      float* planes[3] = {b.plane(dir, RED) + at, b.plane(dir, GRN) + at, b.plane(dir, BLUE) + at};
      rgb_row(sample(k), b.plane(dir, G_EST) + at, b.plane(dir, DIFF) + at, b.plane(dir, DIFF) + at - bw,
              b.plane(dir, DIFF) + at + bw, planes[own], planes[1], planes[2 - own], 4, bw - 4,
              green_parity(k));
      // X, Y, Z go to the a, L and b planes, which then take their f and the Lab values in place.
      float *L = b.plane(dir, LL) + at, *A = b.plane(dir, AA) + at, *B = b.plane(dir, BB) + at;
      xyz_row(planes[0], planes[1], planes[2], mp, A, L, B, 4, bw - 4);
      for (float* t : {A, L, B}) lab_f_row(table, t, 4, bw - 4);
      lab_row(A, L, B, 4, bw - 4);
    }
    // Runs after the Lab loop has ended, as the down edges of row k read row k + 1; the last Lab
    // row, r + 4, serves just as that neighbour.
    for (std::size_t k = 1; k <= r + 3; ++k) {
      const std::size_t at = k * bw;
      const float *L = b.plane(dir, LL) + at, *A = b.plane(dir, AA) + at, *B = b.plane(dir, BB) + at;
      // Ends one column earlier than the down edges, because it reads the Lab values at j + 1.
      edge_row(L, A, B, L + 1, A + 1, B + 1, b.plane(dir, RIGHT_L) + at, b.plane(dir, RIGHT_AB) + at, 4,
               bw - 5);
      edge_row(L, A, B, L + bw, A + bw, B + bw, b.plane(dir, DOWN_L) + at, b.plane(dir, DOWN_AB) + at, 4,
               bw - 4);
    }
  }
  auto edges = [&](int dir, std::size_t at) {
    return Edges{b.plane(dir, RIGHT_L) + at,      b.plane(dir, RIGHT_AB) + at, b.plane(dir, DOWN_L) + at - bw,
                 b.plane(dir, DOWN_AB) + at - bw, b.plane(dir, DOWN_L) + at,   b.plane(dir, DOWN_AB) + at};
  };
  // Needs the edges of both directions, whose tolerances are shared, so it cannot move into the
  // loop over directions. Row 2 is the first with a row of down edges above it.
  for (std::size_t k = 2; k <= r + 3; ++k) {
    const std::size_t at = k * bw;
    homogeneity_row(edges(0, at), edges(1, at), b.map[0].data() + at, b.map[1].data() + at, 5, bw - 5);
  }
  // Rows 3 to r + 2 are the r rows of the strip itself; the maps of rows 2 and r + 3 are there for
  // the window sums.
  for (std::size_t k = 3; k <= r + 2; ++k) {
    // The 3 × 3 sums of the maps: three rows added per column, then three columns.
    const std::size_t at = k * bw;
    for (int dir = 0; dir < 2; ++dir)
      column_sums(b.map[dir].data() + at - bw, b.map[dir].data() + at, b.map[dir].data() + at + bw,
                  b.column[dir].data(), MARGIN - 1, bw - MARGIN + 1);
    // choose_row writes position j at o + 3 * (j - MARGIN).
    float* o = b.rgb.data();
    choose_row(b.column[0].data(), b.column[1].data(), b.plane(0, RED) + at, b.plane(0, GRN) + at,
               b.plane(0, BLUE) + at, b.plane(1, RED) + at, b.plane(1, GRN) + at, b.plane(1, BLUE) + at, o,
               MARGIN, bw - MARGIN);
    // Turns back to image coordinates: k = 3 is row y0, and the margin comes off the column. The
    // sink gets a row in pieces of up to AHD_BLOCK columns, not whole.
    sink(y0 + k - 3, c0 - MARGIN, c1 - c0, o);
  }
}

void ahd_strip(const Padded& p, std::array<std::uint8_t, 4> phase, const float (&mp)[9], std::size_t y0,
               std::size_t r, AhdBuffers& b, RgbSink sink) {
  // Sized once per strip for a full block. Blocks can share the memory without clearing it, as a
  // stage reads just what an earlier stage of the same block has written.
  b.size((r + 6) * (AHD_BLOCK + 2 * MARGIN), AHD_BLOCK + 2 * MARGIN);
  // Blocks start at multiples of AHD_BLOCK in image columns, which are even, so column parity
  // within a block equals that of the image.
  for (std::size_t c0 = MARGIN; c0 < p.width + MARGIN; c0 += AHD_BLOCK)
    ahd_block(p, phase, mp, y0, r, c0, std::min(c0 + AHD_BLOCK, p.width + MARGIN), b, sink);
}

void ahd(const Padded& p, std::array<std::uint8_t, 4> phase, const color::Mat3& m, std::size_t limit,
         AhdScratch& scratch, RgbSink sink) {
  const std::size_t h = p.height;
  float mp[9];
  constexpr float WHITE[3] = {0.9642f, 1.0f, 0.8249f};
  // Divides each row of the matrix by its component of the D50 white, so that white comes out as X
  // = Y = Z = 1, the scale the Lab curve expects. Entries 6 to 8 form the Z row and use 0.8249.
  for (int i = 0; i < 9; ++i) mp[i] = static_cast<float>(m[i]) / WHITE[i / 3];
  const std::size_t strips = (h + 31) / 32;
  const std::size_t threads = base::worker_count();
  // When fewer buffers are allowed than there are workers, the strips are grouped into at most
  // limit jobs: 10 strips with a limit of 4 make jobs of 3, 3, 3 and 1. A limit of 0 counts as 1.
  // Otherwise a job is one strip, and the number of workers bounds the buffers.
  const std::size_t per_job =
      limit < threads
          ? std::max<std::size_t>(
                (strips + std::max<std::size_t>(limit, 1) - 1) / std::max<std::size_t>(limit, 1), 1)
          : 1;
  base::parallel_for((strips + per_job - 1) / per_job, [&](std::size_t job) {
    // Held for the whole job and then returned, so the number of buffer sets follows the jobs that
    // run at once and not the number of strips.
    std::unique_ptr<AhdBuffers> buffers = scratch.take();
    for (std::size_t s = job * per_job; s < std::min(strips, (job + 1) * per_job); ++s)
      ahd_strip(p, phase, mp, 32 * s, std::min<std::size_t>(32, h - 32 * s), *buffers, sink);
    scratch.give(std::move(buffers));
  });
}

}  // namespace

// The initialisers use the parameters and not the members, so they do not depend on the order in
// which the members are declared. The margin has to be filled before a Bayer kernel reads it.
Padded::Padded(std::size_t w, std::size_t h)
    : data(base::mapped_vector<float>((w + 2 * MARGIN) * (h + 2 * MARGIN))),
      width(w),
      height(h),
      stride(w + 2 * MARGIN) {}

// The last argument is a row count, not an end as in by_chunks: a height of 100 with per = 32 ends
// with fill(3, 96, 4). Rows are counted without the margin.
void Padded::fill_rows(std::size_t per, base::FunctionRef<void(std::size_t, std::size_t, std::size_t)> fill) {
  per = std::max<std::size_t>(per, 1);
  base::parallel_for((height + per - 1) / per,
                     [&](std::size_t k) { fill(k, k * per, std::min(height, (k + 1) * per) - k * per); });
}

// Reuses the storage for another size. Old samples stay where they were under the old stride, so
// the band must be filled again, borders included, and pointers into data may no longer hold.
void Padded::shape_band(std::size_t w, std::size_t rows) {
  width = w;
  height = rows;
  stride = w + 2 * MARGIN;
  data.resize(stride * (rows + 2 * MARGIN));
}

// Here j counts padded rows, margin included. Just the left and right margins are filled; the
// margin rows above and below are up to the caller.
void Padded::fill_row_borders(std::size_t j) {
  if (width == 0) return;
  float* row = data.data() + j * stride;
  for (std::size_t x = 0; x < MARGIN; ++x) {
    // Taking off 6 turns a padded column into an image column: x = 0 is column -6, which mirrors
    // to column 6.
    row[x] = row[mirror(static_cast<std::int64_t>(x) - 6, width) + MARGIN];
    const std::size_t right = width + MARGIN + x;
    row[right] = row[mirror(static_cast<std::int64_t>(right) - 6, width) + MARGIN];
  }
}

void Padded::fill_borders() {
  // An empty plane has no sample to mirror, and mirror needs a length of at least 1.
  if (width == 0 || height == 0) return;
  for (std::size_t y = MARGIN; y < height + MARGIN; ++y) {
    float* row = data.data() + y * stride;
    for (std::size_t x = 0; x < MARGIN; ++x) {
      row[x] = row[mirror(static_cast<std::int64_t>(x) - 6, width) + MARGIN];
      const std::size_t right = width + MARGIN + x;
      row[right] = row[mirror(static_cast<std::int64_t>(right) - 6, width) + MARGIN];
    }
  }
  // Comes after the side margins, because whole padded rows are copied and the corners are filled
  // by that copy.
  for (std::size_t y = 0; y < MARGIN; ++y) {
    std::copy_n(data.data() + (mirror(static_cast<std::int64_t>(y) - 6, height) + MARGIN) * stride, stride,
                data.data() + y * stride);
    const std::size_t bottom = height + MARGIN + y;
    std::copy_n(data.data() + (mirror(static_cast<std::int64_t>(bottom) - 6, height) + MARGIN) * stride,
                stride, data.data() + bottom * stride);
  }
}

// Takes the colours from the crop origin x, y, so entry 0 belongs to the first pixel of the plane.
// A side of 0 becomes 1 and at most 16 are kept. Colour codes above 2 become 2, since they index
// the three output channels.
Pattern Pattern::of(const Cfa& cfa, std::uint64_t x, std::uint64_t y) {
  Pattern p;
  p.cols = cfa.width == 0 ? 1 : std::min<std::size_t>(cfa.width, 16);
  p.rows = cfa.height == 0 ? 1 : std::min<std::size_t>(cfa.height, 16);
  for (std::size_t j = 0; j < p.rows; ++j)
    for (std::size_t i = 0; i < p.cols; ++i)
      p.colours.push_back(std::min<std::uint8_t>(cfa.color_at(x + i, y + j), 2));
  return p;
}

void demosaic_rows(const Padded& plane, std::array<std::uint8_t, 4> phase, Method method,
                   const color::Mat3& camera_to_xyz, std::size_t jobs, AhdScratch& scratch, RgbSink sink) {
  const std::size_t w = plane.width, h = plane.height;
  if (w == 0 || h == 0) return;
  // A plane whose storage is too small for its stated size is not read; the sink still receives a
  // black row for each line, so its output is complete.
  if (plane.data.size() < plane.stride * (h + 2 * MARGIN)) {
    const std::vector<float> zero(w * 3, 0.0f);
    for (std::size_t y = 0; y < h; ++y) sink(y, 0, w, zero.data());
    return;
  }
  switch (method) {
    case Method::Bilinear:
      return bilinear(plane, phase, sink);
    case Method::Mhc:
      return mhc(plane, phase, sink);
    default:
      return ahd(plane, phase, camera_to_xyz, jobs, scratch, sink);
  }
}

std::vector<float> demosaic(const Padded& plane, std::array<std::uint8_t, 4> phase, Method method,
                            const color::Mat3& camera_to_xyz, std::size_t jobs) {
  const std::size_t w = plane.width, h = plane.height;
  if (w == 0 || h == 0 || plane.data.size() < plane.stride * (h + 2 * MARGIN))
    return std::vector<float>(w * h * 3, 0.0f);
  std::vector<float> out = base::mapped_vector<float>(w * h * 3);
  AhdScratch scratch;
  // Pieces cover separate parts of out, so the threads write without a lock. x0 matters because
  // AHD delivers a row block by block.
  demosaic_rows(plane, phase, method, camera_to_xyz, jobs, scratch,
                [&](std::size_t y, std::size_t x0, std::size_t n, const float* rgb) {
                  std::copy_n(rgb, n * 3, out.data() + (y * w + x0) * 3);
                });
  return out;
}

// Handles a repeating pattern of other sizes than 2 × 2 in three steps: neighbour lists for each
// pattern position, then a full green plane, then red and blue from their differences to green.
std::vector<float> demosaic_cfa(const Padded& plane, const Pattern& pattern) {
  const std::size_t w = plane.width, h = plane.height;
  std::vector<float> rgb = base::mapped_vector<float>(w * h * 3);
  if (w == 0 || h == 0 || plane.data.size() < plane.stride * (h + 2 * MARGIN) || pattern.colours.empty())
    return rgb;
  const std::size_t pc = pattern.cols, pr = pattern.rows;
  auto colour = [&](std::int64_t x, std::int64_t y) {
    const std::int64_t c = static_cast<std::int64_t>(pc), r = static_cast<std::int64_t>(pr);
    // The second remainder brings negative coordinates into range: with 6 columns, -1 % 6 is -1,
    // and adding 6 gives 5.
    return pattern.colours[static_cast<std::size_t>(((y % r) + r) % r) * pc +
                           static_cast<std::size_t>(((x % c) + c) % c)];
  };
  struct Pair {
    int ax, ay, bx, by;
    float weight;
  };
  struct Direction {
    std::vector<std::pair<int, int>> greens;
    std::vector<Pair> pairs;
  };
  struct Taps {
    Direction dirs[2];
    std::vector<std::pair<int, int>> fallback;
    struct Weighted {
      int dx, dy;
      float weight;
    };
    std::vector<Weighted> colour[3];
    std::uint8_t own;
  };
  std::vector<Taps> all(pc * pr);
  for (std::size_t y0 = 0; y0 < pr; ++y0)
    for (std::size_t x0 = 0; x0 < pc; ++x0) {
      Taps& t = all[y0 * pc + x0];
      auto at = [&](int dx, int dy) {
        return colour(static_cast<std::int64_t>(x0) + dx, static_cast<std::int64_t>(y0) + dy);
      };
      t.own = at(0, 0);
      const int dirs[2][2] = {{1, 0}, {0, 1}};
      for (int d = 0; d < 2; ++d) {
        const int ddx = dirs[d][0], ddy = dirs[d][1];
        Direction& dir = t.dirs[d];
        // Just the two direct neighbours along the direction count, and either may be missing in a
        // larger pattern.
        if (at(ddx, ddy) == 1) dir.greens.emplace_back(ddx, ddy);
        if (at(-ddx, -ddy) == 1) dir.greens.emplace_back(-ddx, -ddy);
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            // Keeps to the three rows, or columns, around the position, so the gradient describes
            // its own surroundings.
            if ((d == 0 && std::abs(dy) > 1) || (d == 1 && std::abs(dx) > 1)) continue;
            for (int step = 1; step <= 2; ++step) {
              const int bx = dx + step * ddx, by = dy + step * ddy;
              if (std::abs(bx) > 2 || std::abs(by) > 2 || at(dx, dy) != at(bx, by)) continue;
              // Pairs of equal colour compare like with like. A pair two steps apart counts half,
              // which makes it a change per step: 0.2 over two steps counts as 0.1.
              dir.pairs.push_back({dx, dy, bx, by, step == 1 ? 1.0f : 0.5f});
            }
          }
      }
      // The 5 × 5 ring is searched just when the 3 × 3 one holds no green.
      for (int reach = 1; reach <= 2 && t.fallback.empty(); ++reach)
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx)
            if ((dx != 0 || dy != 0) && std::abs(dx) <= reach && std::abs(dy) <= reach && at(dx, dy) == 1)
              t.fallback.emplace_back(dx, dy);
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          if (dx != 0 || dy != 0)
            t.colour[at(dx, dy)].push_back({dx, dy, 1.0f / static_cast<float>(dx * dx + dy * dy)});
    }
  auto sample = [&](std::int64_t x, std::int64_t y) {
    return plane.data[static_cast<std::size_t>(y + static_cast<std::int64_t>(MARGIN)) * plane.stride +
                      static_cast<std::size_t>(x + static_cast<std::int64_t>(MARGIN))];
  };
  // Neighbours outside the image are left out instead of read from the margin, because a mirrored
  // sample need not have the colour a larger pattern gives to that place.
  auto inside = [&](std::int64_t x, std::int64_t y) {
    return x >= 0 && y >= 0 && x < static_cast<std::int64_t>(w) && y < static_cast<std::int64_t>(h);
  };
  std::vector<float> green(w * h);
  by_chunks(h, rows_per_chunk(w), [&](std::size_t a, std::size_t e) {
    for (std::size_t y = a; y < e; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const Taps& t = all[(y % pr) * pc + x % pc];
        const auto X = static_cast<std::int64_t>(x), Y = static_cast<std::int64_t>(y);
        if (t.own == 1) {
          green[y * w + x] = sample(X, Y);
          continue;
        }
        float num = 0, den = 0;
        bool any = false;
        for (const Direction& d : t.dirs) {
          float sum = 0;
          int count = 0;
          for (const auto& [dx, dy] : d.greens)
            if (inside(X + dx, Y + dy)) sum += sample(X + dx, Y + dy), ++count;
          if (count == 0) continue;
          const float mean = sum / static_cast<float>(count);
          float grad = 0;
          int pairs = 0;
          for (const Pair& q : d.pairs)
            if (inside(X + q.ax, Y + q.ay) && inside(X + q.bx, Y + q.by))
              grad += q.weight * std::abs(sample(X + q.ax, Y + q.ay) - sample(X + q.bx, Y + q.by)), ++pairs;
          // The same value that a gradient of 0 gives, 1 / (1 / 256)², so a direction without
          // pairs counts as flat. A mean gradient of 0.1 gives about 93, so the smoother direction
          // dominates.
          float weight = 65536;
          if (pairs > 0) {
            const float g = grad / static_cast<float>(pairs) + 1.0f / 256;
            weight = 1 / (g * g);
          }
          num += weight * mean;
          den += weight;
          any = true;
        }
        if (any) {
          green[y * w + x] = num / den;
          continue;
        }
        float sum = 0;
        int count = 0;
        for (const auto& [dx, dy] : t.fallback)
          if (inside(X + dx, Y + dy)) sum += sample(X + dx, Y + dy), ++count;
        // Without a green anywhere in reach, the photosite's own sample stands in.
        green[y * w + x] = count > 0 ? sum / static_cast<float>(count) : sample(X, Y);
      }
  });
  // A second pass, because a pixel reads greens up to two rows away that another chunk may have
  // written; the first pass must have ended.
  by_chunks(h, rows_per_chunk(w), [&](std::size_t a, std::size_t e) {
    for (std::size_t y = a; y < e; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const Taps& t = all[(y % pr) * pc + x % pc];
        const auto X = static_cast<std::int64_t>(x), Y = static_cast<std::int64_t>(y);
        const float g = green[y * w + x];
        float* o = rgb.data() + (y * w + x) * 3;
        o[1] = g;
        for (std::uint8_t c : {std::uint8_t{0}, std::uint8_t{2}}) {
          if (t.own == c) {
            o[c] = sample(X, Y);
            continue;
          }
          float num = 0, den = 0;
          for (const auto& k : t.colour[c]) {
            if (!inside(X + k.dx, Y + k.dy)) continue;
            const float gn =
                green[static_cast<std::size_t>(Y + k.dy) * w + static_cast<std::size_t>(X + k.dx)];
            // Neighbours with a similar green count more, so colour does not bleed across edges.
            // At distance 1, equal greens give 64 and a difference of 7 / 64 gives 8; the 1 / 64
            // also prevents a division by zero.
            const float weight = k.weight / (std::abs(gn - g) + 1.0f / 64);
            num += weight * (sample(X + k.dx, Y + k.dy) - gn);
            den += weight;
          }
          // Adds the averaged difference back to the green. Without a neighbour of this colour the
          // channel takes the green value, which leaves no tint between the two.
          o[c] = den > 0 ? g + num / den : g;
        }
        for (int c = 0; c < 3; ++c) o[c] = std::clamp(o[c], 0.0f, 1.0f);
      }
  });
  return rgb;
}

}  // namespace ostrel::raw::demosaic

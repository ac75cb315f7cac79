/*
 * Predicts blocks from pixels already reconstructed around them and converts residuals to
 * coefficients and back. Whole blocks are predicted one mode per call and sub-blocks in all ten
 * modes at once; both read their edges through ReconPlane::px, so the neighbours must be in the
 * plane beforehand. A residual goes through fdct, is quantised by the caller and returns through
 * idct, while fwht and iwht do the same for the sixteen luma DCs of a macroblock. No state is kept
 * between calls, and each transform finishes its first pass in a temporary, so input and output
 * may be the same array.
 */
#include "webp/vp8_predict.hpp"

#include <algorithm>

#include "ostrel/base/panic.hpp"

namespace ostrel::codecs::vp8 {
namespace {

inline std::uint8_t clamp255(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }
// Weights 1-2-1 with rounding: 10, 20, 40 gives (10 + 40 + 40 + 2) >> 2 = 23.
inline std::uint8_t avg3(int a, int b, int c) { return static_cast<std::uint8_t>((a + 2 * b + c + 2) >> 2); }
// Halves round up: 10 and 11 give 11.
inline std::uint8_t avg2(int a, int b) { return static_cast<std::uint8_t>((a + b + 1) >> 1); }

}  // namespace

namespace predict {

void predict_block(const ReconPlane& plane, std::uint32_t x, std::uint32_t y, std::uint32_t size, std::uint8_t mode,
                   std::span<std::uint8_t> out) {
  if (out.size() < std::size_t{size} * size) base::panic("prediction buffer too short");
  const std::int64_t x0 = x, y0 = y;
  // Sized for the largest block, so size must not exceed 16.
  std::uint8_t above[16], left[16];
  // Inside the picture the edges are plain rows and columns of the plane; px covers the borders.
  for (std::uint32_t k = 0; k < size; ++k) {
    above[k] = plane.px(x0 + k, y0 - 1);
    left[k] = plane.px(x0 - 1, y0 + k);
  }
  // Above the picture px answers 127 before it looks at the column, so the corner is 127 for the
  // whole top row of blocks and 129 for blocks further down the left edge.
  const int corner = plane.px(x0 - 1, y0 - 1);
  // Base-2 logarithm of size, used to divide by the number of edge pixels.
  const int shift = size == 16 ? 4 : 3;
  switch (mode) {
    case 0: {
      int dc = 128;
      int sum_a = 0, sum_l = 0;
      for (std::uint32_t k = 0; k < size; ++k) {
        sum_a += above[k];
        sum_l += left[k];
      }
      // Only sides inside the picture are averaged, which keeps the 127 and 129 border values out
      // of the DC; with neither side the result is a flat 128.
      if (x == 0 && y == 0) {
        dc = 128;
      } else if (y == 0) {
        dc = (sum_l + static_cast<int>(size / 2)) >> shift;
      } else if (x == 0) {
        dc = (sum_a + static_cast<int>(size / 2)) >> shift;
      } else {
        // Both edges hold 2 * size pixels, hence the extra shift. For size 8, above all 100 and
        // left all 50: (800 + 400 + 8) >> 4 = 75.
        dc = (sum_a + sum_l + static_cast<int>(size)) >> (shift + 1);
      }
      std::fill_n(out.begin(), size * size, static_cast<std::uint8_t>(dc));
      break;
    }
    case 1:
      for (std::uint32_t r = 0; r < size; ++r) std::copy_n(above, size, out.begin() + r * size);
      break;
    case 2:
      for (std::uint32_t r = 0; r < size; ++r) std::fill_n(out.begin() + r * size, size, left[r]);
      break;
    // Every mode from 3 up lands here. The sum can leave the byte range, as with left 200, above
    // 180 and corner 100, which gives 280 and is clamped to 255.
    default:
      for (std::uint32_t r = 0; r < size; ++r) {
        for (std::uint32_t c = 0; c < size; ++c) out[r * size + c] = clamp255(left[r] + above[c] - corner);
      }
      break;
  }
}

}  // namespace predict

// Fills all ten modes in one go, so the caller can compare them without reading the edges again.
// Sub-blocks earlier in raster order must already be reconstructed in recon_y.
void predict_subblock(const ReconPlane& recon_y, std::uint32_t x, std::uint32_t y, std::uint32_t i, std::uint32_t mbx,
                      std::uint32_t mby, std::uint32_t mb_cols, SubblockPredictions& out) {
  const std::int64_t x0 = x, y0 = y;
  int A[4], L[4], AR[4];
  for (int k = 0; k < 4; ++k) {
    A[k] = recon_y.px(x0 + k, y0 - 1);
    L[k] = recon_y.px(x0 - 1, y0 + k);
  }
  const int P = recon_y.px(x0 - 1, y0 - 1);
  if (i % 4 == 3) {
    // The right column takes its above-right pixels from the row above the macroblock: the
    // sub-blocks to its right are not decoded yet.
    const std::int64_t row = std::int64_t{16} * mby - 1;
    for (int k = 0; k < 4; ++k) {
      if (mby == 0) {
        AR[k] = 127;
      } else if (mbx + 1 == mb_cols) {
        // The last macroblock of a row has no neighbour above right, so the final pixel above it
        // is repeated four times.
        AR[k] = recon_y.px(std::int64_t{16} * mbx + 15, row);
      } else {
        AR[k] = recon_y.px(std::int64_t{16} * mbx + 16 + k, row);
      }
    }
  } else {
    // Inside the macroblock the pixels above right belong to an earlier sub-block, such as 2 for
    // sub-block 5, and are ready.
    for (int k = 0; k < 4; ++k) AR[k] = recon_y.px(x0 + 4 + k, y0 - 1);
  }
  // E runs left to right along the row above, and G, below, runs from the bottom of the left
  // column up through the corner and then right, with P at G[4]. The diagonal modes can thus step
  // along an edge with a single index.
  const int E[8] = {A[0], A[1], A[2], A[3], AR[0], AR[1], AR[2], AR[3]};
  const int G[9] = {L[3], L[2], L[1], L[0], P, A[0], A[1], A[2], A[3]};
  auto at = [&](int mode, int r, int c) -> std::uint8_t& { return out[mode][r * 4 + c]; };

  // B_DC_PRED
  int sum = 4;
  // The initial 4 rounds the division by 8. Unlike predict_block, border values do take part: at
  // the picture's top left corner the sum is 508 + 516 + 4 = 1028, giving 128.
  for (int k = 0; k < 4; ++k) sum += A[k] + L[k];
  out[0].fill(static_cast<std::uint8_t>(sum >> 3));
  // B_TM_PRED
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) at(1, r, c) = clamp255(L[r] + A[c] - P);
  // B_VE_PRED
  for (int c = 0; c < 4; ++c) {
    // Each column is smoothed with its neighbours, so the last one reaches into the above-right
    // pixels through E[4].
    const std::uint8_t v = avg3(c == 0 ? P : E[c - 1], E[c], E[c + 1]);
    for (int r = 0; r < 4; ++r) at(2, r, c) = v;
  }
  // B_HE_PRED
  const std::uint8_t he[4] = {avg3(P, L[0], L[1]), avg3(L[0], L[1], L[2]), avg3(L[1], L[2], L[3]),
                              avg3(L[2], L[3], L[3])};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) at(3, r, c) = he[r];
  // B_LD_PRED
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      at(4, r, c) = (r == 3 && c == 3) ? avg3(E[6], E[7], E[7]) : avg3(E[r + c], E[r + c + 1], E[r + c + 2]);
  // B_RD_PRED
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) at(5, r, c) = avg3(G[3 - r + c], G[4 - r + c], G[5 - r + c]);
  // B_VR_PRED
  at(6, 0, 0) = at(6, 2, 1) = avg2(G[4], G[5]);
  // Rows 2 and 3 repeat rows 0 and 1 moved one pixel to the right, which is why most values are
  // assigned to two places.
  at(6, 0, 1) = at(6, 2, 2) = avg2(G[5], G[6]);
  at(6, 0, 2) = at(6, 2, 3) = avg2(G[6], G[7]);
  at(6, 0, 3) = avg2(G[7], G[8]);
  at(6, 1, 0) = at(6, 3, 1) = avg3(G[3], G[4], G[5]);
  at(6, 1, 1) = at(6, 3, 2) = avg3(G[4], G[5], G[6]);
  at(6, 1, 2) = at(6, 3, 3) = avg3(G[5], G[6], G[7]);
  at(6, 1, 3) = avg3(G[6], G[7], G[8]);
  // The pixels that enter at the left of the lower two rows come from the left column instead.
  at(6, 2, 0) = avg3(G[2], G[3], G[4]);
  at(6, 3, 0) = avg3(G[1], G[2], G[3]);
  // B_VL_PRED
  at(7, 0, 0) = avg2(E[0], E[1]);
  // Here the lower rows repeat the upper ones moved one pixel to the left.
  at(7, 0, 1) = at(7, 2, 0) = avg2(E[1], E[2]);
  at(7, 0, 2) = at(7, 2, 1) = avg2(E[2], E[3]);
  at(7, 0, 3) = at(7, 2, 2) = avg2(E[3], E[4]);
  at(7, 1, 0) = avg3(E[0], E[1], E[2]);
  at(7, 1, 1) = at(7, 3, 0) = avg3(E[1], E[2], E[3]);
  at(7, 1, 2) = at(7, 3, 1) = avg3(E[2], E[3], E[4]);
  at(7, 1, 3) = at(7, 3, 2) = avg3(E[3], E[4], E[5]);
  // The last column of rows 2 and 3 departs from that pattern, using avg3 in both rows and
  // reaching as far as E[7]. A decoder does the same, so it must not be made regular.
  at(7, 2, 3) = avg3(E[4], E[5], E[6]);
  at(7, 3, 3) = avg3(E[5], E[6], E[7]);
  // B_HD_PRED
  at(8, 3, 0) = avg2(G[0], G[1]);
  at(8, 3, 1) = avg3(G[0], G[1], G[2]);
  // Each row repeats the row above it moved two pixels to the right, so the values are set from
  // the bottom row upwards along G.
  at(8, 2, 0) = at(8, 3, 2) = avg2(G[1], G[2]);
  at(8, 2, 1) = at(8, 3, 3) = avg3(G[1], G[2], G[3]);
  at(8, 1, 0) = at(8, 2, 2) = avg2(G[2], G[3]);
  at(8, 1, 1) = at(8, 2, 3) = avg3(G[2], G[3], G[4]);
  at(8, 0, 0) = at(8, 1, 2) = avg2(G[3], G[4]);
  at(8, 0, 1) = at(8, 1, 3) = avg3(G[3], G[4], G[5]);
  at(8, 0, 2) = avg3(G[4], G[5], G[6]);
  at(8, 0, 3) = avg3(G[5], G[6], G[7]);
  // B_HU_PRED
  at(9, 0, 0) = avg2(L[0], L[1]);
  at(9, 0, 1) = avg3(L[0], L[1], L[2]);
  // Only the left column is used, and each row continues the one above two pixels further on.
  at(9, 0, 2) = at(9, 1, 0) = avg2(L[1], L[2]);
  at(9, 0, 3) = at(9, 1, 1) = avg3(L[1], L[2], L[3]);
  at(9, 1, 2) = at(9, 2, 0) = avg2(L[2], L[3]);
  at(9, 1, 3) = at(9, 2, 1) = avg3(L[2], L[3], L[3]);
  // Past the end of the left column there is nothing left to average, so the rest is filled with
  // its last pixel.
  at(9, 2, 2) = at(9, 2, 3) = static_cast<std::uint8_t>(L[3]);
  for (int c = 0; c < 4; ++c) at(9, 3, c) = static_cast<std::uint8_t>(L[3]);
}

namespace transform {

// Columns first, then rows, in 16-bit fixed point. A flat residual of 10 becomes 40 in the first
// pass and a DC of 80 in the second, eight times the pixel value, with every other coefficient 0;
// idct divides that 8 out again.
void fdct(const Block16& in, Block16& out) {
  Block16 tmp;
  for (int c = 0; c < 4; ++c) {
    const int x0 = in[c], x1 = in[4 + c], x2 = in[8 + c], x3 = in[12 + c];
    const int a = x0 + x3, b = x1 + x2, d = x0 - x3, e = x1 - x2;
    tmp[c] = a + b;
    tmp[4 + c] = (e * 35468 + d * 85627 + 32768) >> 16;
    tmp[8 + c] = a - b;
    tmp[12 + c] = (d * 35468 - e * 85627 + 32768) >> 16;
  }
  // This pass also halves its result, hence the shift by 17 with 65536 as its rounding term. For
  // residuals within ±255 the products sum to about 247 million at most, which fits in 32 bits.
  for (int r = 0; r < 4; ++r) {
    const int y0 = tmp[4 * r], y1 = tmp[4 * r + 1], y2 = tmp[4 * r + 2], y3 = tmp[4 * r + 3];
    const int a = y0 + y3, b = y1 + y2, d = y0 - y3, e = y1 - y2;
    out[4 * r] = (a + b + 1) >> 1;
    out[4 * r + 1] = (e * 35468 + d * 85627 + 65536) >> 17;
    out[4 * r + 2] = (a - b + 1) >> 1;
    out[4 * r + 3] = (d * 35468 - e * 85627 + 65536) >> 17;
  }
}

void idct(const Block16& in, Block16& out) {
  // One butterfly serves both passes: over each column, then over each row of the result.
  auto pass = [](int ip0, int ip1, int ip2, int ip3, int* o) {
    const int a1 = ip0 + ip2, b1 = ip0 - ip2;
    // Adding x * 20091 >> 16 to x multiplies by 85627 / 65536, the larger factor of fdct. The
    // products are cut, not rounded, so the order of operations and of the two passes affects the
    // result and must stay as a decoder has it.
    const int c1 = ((ip1 * 35468) >> 16) - (ip3 + ((ip3 * 20091) >> 16));
    const int d1 = (ip1 + ((ip1 * 20091) >> 16)) + ((ip3 * 35468) >> 16);
    o[0] = a1 + d1;
    o[1] = b1 + c1;
    o[2] = b1 - c1;
    o[3] = a1 - d1;
  };
  Block16 tmp;
  for (int c = 0; c < 4; ++c) {
    int o[4];
    pass(in[c], in[4 + c], in[8 + c], in[12 + c], o);
    for (int k = 0; k < 4; ++k) tmp[4 * k + c] = o[k];
  }
  for (int r = 0; r < 4; ++r) {
    int o[4];
    pass(tmp[4 * r], tmp[4 * r + 1], tmp[4 * r + 2], tmp[4 * r + 3], o);
    // Rounding happens only here, after both passes: a lone DC of 80 gives (80 + 4) >> 3 = 10 in
    // each pixel.
    for (int k = 0; k < 4; ++k) out[4 * r + k] = (o[k] + 4) >> 3;
  }
}

}  // namespace transform

namespace {

// The unscaled two-dimensional Walsh–Hadamard transform, which is its own inverse up to a factor
// of 16: the same butterfly over each column, then over each row.
void wht(const transform::Block16& in, transform::Block16& out) {
  auto pass = [](int x0, int x1, int x2, int x3, int* o) {
    const int a = x0 + x3, b = x1 + x2, e = x1 - x2, d = x0 - x3;
    o[0] = a + b;
    o[1] = d + e;
    o[2] = a - b;
    o[3] = d - e;
  };
  transform::Block16 tmp;
  for (int c = 0; c < 4; ++c) {
    int o[4];
    pass(in[c], in[4 + c], in[8 + c], in[12 + c], o);
    for (int k = 0; k < 4; ++k) tmp[4 * k + c] = o[k];
  }
  // Writes straight into out, since by now everything needed from in is held in tmp.
  for (int r = 0; r < 4; ++r) pass(tmp[4 * r], tmp[4 * r + 1], tmp[4 * r + 2], tmp[4 * r + 3], &out[4 * r]);
}

}  // namespace

void fwht(const transform::Block16& in, transform::Block16& out) {
  wht(in, out);
  // Halves with ties away from zero, equally for both signs: 3 becomes 2 and -3 becomes -2.
  // Sixteen DCs of 80 sum to 1280 and leave 640 in the first entry.
  for (int& t : out) t = (t + (t > 0) - (t < 0)) / 2;
}

void iwht(const transform::Block16& in, transform::Block16& out) {
  wht(in, out);
  // Together with the halving in fwht, the shift by 3 cancels the factor of 16: 640 returns as
  // (640 + 3) >> 3 = 80. Adding 3 and not 4 rounds exact halves down, so 4 gives 0 and 5 gives 1.
  for (int& t : out) t = (t + 3) >> 3;
}

}  // namespace ostrel::codecs::vp8

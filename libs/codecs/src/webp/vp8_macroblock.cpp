// Mode decision, transform, quantisation and reconstruction of one VP8 macroblock. Decisions compare
// sums of squared prediction errors plus a fixed penalty per luma coding style; the quantised levels
// are taken as they fall, with no rate-distortion refinement.

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "ostrel/base/panic.hpp"
#include "webp/vp8.hpp"
#include "webp/vp8_tables.hpp"

namespace ostrel::codecs::vp8 {
namespace {

using transform::Block16;

// Differences are taken as int because they can be negative; each square is at most 255 × 255 =
// 65025, so even 256 pixels stay far below the 64-bit limit. Both blocks must be packed alike, as
// one index walks the two.
std::uint64_t sse(const std::uint8_t* pred, const std::uint8_t* src, std::size_t n) {
  std::uint64_t s = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const int d = int{pred[k]} - int{src[k]};
    s += static_cast<std::uint64_t>(d * d);
  }
  return s;
}

// SSE of a 4 × 4 block against the 4 × 4 area of a source of the given stride.
std::uint64_t sse4(const std::array<std::uint8_t, 16>& pred, const std::uint8_t* src, std::size_t stride) {
  std::uint64_t s = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const int d = int{pred[r * 4 + c]} - int{src[r * stride + c]};
      s += static_cast<std::uint64_t>(d * d);
    }
  }
  return s;
}

// The block record: the span of zigzag positions to code, their levels appended to the pool.
void store_block(const std::array<std::int32_t, 16>& levels, std::uint8_t first, Block& block,
                 LevelPool& pool) {
  // A block whose levels are zero from first onward keeps end == first and adds nothing to the
  // pool. Otherwise end is one past the last non-zero position, and zeros before it are stored
  // too: with first = 1 and a lone level at zigzag position 3, end becomes 4 and raster entries 1,
  // 4 and 8 are appended.
  block.first = first;
  block.end = first;
  for (std::uint8_t k = first; k < 16; ++k)
    if (levels[ZIGZAG[k]] != 0) block.end = static_cast<std::uint8_t>(k + 1);
  // Taken before the pushes, since it marks where this block's levels begin. The narrowing to 16
  // bits below loses nothing because quantize_block caps magnitudes at 2048.
  block.offset = static_cast<std::uint32_t>(pool.size());
  for (std::uint8_t k = first; k < block.end; ++k)
    pool.push_back(static_cast<std::int16_t>(levels[ZIGZAG[k]]));
}

// Residual of a 4 × 4 area: source minus prediction, both read with their own strides.
void residual4(const std::uint8_t* src, std::size_t src_stride, const std::uint8_t* pred,
               std::size_t pred_stride, Block16& out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      out[r * 4 + c] = int{src[r * src_stride + c]} - int{pred[r * pred_stride + c]};
}

// prediction + inverse transform, clamped, into the plane.
void reconstruct4(const std::uint8_t* pred, std::size_t pred_stride, const Block16& residual,
                  ReconPlane& plane, std::size_t x, std::size_t y) {
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t off = (y + r) * plane.stride + x + c;
      // A block may reach below the last row the plane holds; those pixels are dropped instead of
      // written.
      if (off >= plane.bytes.size()) continue;
      plane.bytes[off] =
          static_cast<std::uint8_t>(std::clamp(int{pred[r * pred_stride + c]} + residual[r * 4 + c], 0, 255));
    }
  }
}

void dequantize(const std::array<std::int32_t, 16>& levels, std::int32_t dc, std::int32_t ac, Block16& out) {
  out[0] = levels[0] * dc;
  for (int k = 1; k < 16; ++k) out[k] = levels[k] * ac;
}

// Codes the four 4 × 4 blocks of one 8 × 8 chroma area against its prediction.
void code_chroma(const std::uint8_t* src, const std::uint8_t* pred, std::int32_t dc, std::int32_t ac,
                 std::array<Block, 4>& blocks, ReconPlane& plane, std::size_t x0, std::size_t y0,
                 LevelPool& pool) {
  for (int k = 0; k < 4; ++k) {
    // Blocks go in raster order, so k = 3 gives bx = by = 4 and starts at byte 4 * 8 + 4 = 36 of
    // the packed 8-wide arrays.
    const std::size_t bx = 4 * (k % 2), by = 4 * (k / 2);
    Block16 res, coef, rec;
    residual4(src + by * 8 + bx, 8, pred + by * 8 + bx, 8, res);
    transform::fdct(res, coef);
    const auto levels = quantize_block(coef, dc, ac);
    store_block(levels, 0, blocks[k], pool);
    // Rebuilt from the quantised levels, not from the exact coefficients, because later blocks
    // must be predicted from the pixels a decoder will have. coef can be overwritten here as its
    // content already lives on in levels.
    dequantize(levels, dc, ac, coef);
    transform::idct(coef, rec);
    reconstruct4(pred + by * 8 + bx, 8, rec, plane, x0 + bx, y0 + by);
  }
}

}  // namespace

// Works on magnitudes and puts the sign back at the end, so positive and negative coefficients
// round alike. Both factors must be non-zero, as they are divisors.
std::array<std::int32_t, 16> quantize_block(const std::array<std::int32_t, 16>& coeffs,
                                            std::int32_t dc_factor, std::int32_t ac_factor) {
  std::array<std::int32_t, 16> out;
  // A bias of 7/16 of a step, just under half, pushes borderline AC values down. With a factor of
  // 16 it is 7, so a magnitude of 8 gives 15 / 16 = 0 and 9 gives 1, while DC, rounded to nearest,
  // turns 8 into 1.
  const std::int32_t r = (7 * ac_factor) / 16;
  for (int k = 0; k < 16; ++k) {
    const std::int32_t c = coeffs[k];
    const std::int32_t mag = std::abs(c);
    std::int32_t m = k == 0 ? (mag + dc_factor / 2) / dc_factor : (mag + r) / ac_factor;
    // The cap keeps a level within what the last extra-bit category can carry: its base of 67 plus
    // 11 extra bits reaches 2114.
    m = std::min(m, 2048);
    out[k] = c < 0 ? -m : m;
  }
  return out;
}

// Prediction reads the reconstruction planes, so the macroblocks to the left, above, above left
// and above right must be finished before this call. Levels are appended to the pool of row mby in
// the order luma, second-order DCs if used, U, V, and block offsets count from the start of that
// pool.
void Encoder::encode_macroblock(std::uint32_t mbx, std::uint32_t mby) {
  const Yuv420Frame& f = *frame;
  const std::uint32_t w = f.width, h = f.height;
  // Chroma dimensions are halves rounded up: a width of 5 gives 5 - 2 = 3.
  const std::uint32_t cw = w - w / 2, ch = h / 2 + h % 2;
  if (f.y.size() != std::size_t{w} * h || f.u.size() != std::size_t{cw} * ch || f.v.size() != f.u.size()) {
    base::panic("VP8 planes do not match the frame size");
  }

  // Source samples, the last column and row repeated past the picture's edges.
  alignas(16) std::uint8_t src_y[256], src_u[64], src_v[64];
  for (std::uint32_t j = 0; j < 16; ++j) {
    // With h = 20 and mby = 1, rows j = 4 to 15 all read picture row 19, so a partial macroblock
    // is still coded as a full one.
    const std::size_t row = std::size_t{std::min(16 * mby + j, h - 1)} * w;
    for (std::uint32_t i = 0; i < 16; ++i) src_y[j * 16 + i] = f.y[row + std::min(16 * mbx + i, w - 1)];
  }
  for (std::uint32_t j = 0; j < 8; ++j) {
    const std::size_t row = std::size_t{std::min(8 * mby + j, ch - 1)} * cw;
    for (std::uint32_t i = 0; i < 8; ++i) {
      const std::size_t at = row + std::min(8 * mbx + i, cw - 1);
      src_u[j * 8 + i] = f.u[at];
      src_v[j * 8 + i] = f.v[at];
    }
  }

  Macroblock& mb = macroblocks[std::size_t{mby} * mb_cols + mbx];
  mb = Macroblock{};
  LevelPool& levels = row_levels[mby];
  const std::size_t lx = std::size_t{16} * mbx, ly = std::size_t{16} * mby;

  // The best whole-block luma mode.
  alignas(16) std::uint8_t pred16[256], best16[256];
  // Starting at the maximum guarantees that mode 0 is accepted and best16 filled; the strict
  // comparison then leaves ties with the lower mode number.
  std::uint64_t sse16 = std::numeric_limits<std::uint64_t>::max();
  std::uint8_t mode16 = 0;
  for (std::uint8_t mode = 0; mode < 4; ++mode) {
    predict::predict_block(recon_y, 16 * mbx, 16 * mby, 16, mode, pred16);
    const std::uint64_t s = sse(pred16, src_y, 256);
    if (s < sse16) {
      sse16 = s;
      mode16 = mode;
      std::copy_n(pred16, 256, best16);
    }
  }

  // The penalty unit of the quantiser.
  const std::uint32_t lambda = (static_cast<std::uint32_t>(y1_ac) * static_cast<std::uint32_t>(y1_ac)) >> 3;
  const std::uint64_t c16 = sse16 + 3ull * lambda;

  // Sub-block trial, writing its reconstruction in place; whole-block coding, if it wins, writes the
  // whole area again.
  std::uint64_t total = 0;
  std::array<Block, 16> trial;
  // Remembers the pool's length so that the trial's levels can be cut off again if the trial
  // loses.
  const std::size_t trial_mark = levels.size();
  if (bpred_allowed) {
    SubblockPredictions preds;
    for (std::uint32_t i = 0; i < 16; ++i) {
      const std::uint32_t bx = 4 * (i % 4), by = 4 * (i / 4);
      const std::uint32_t x = 16 * mbx + bx, y = 16 * mby + by;
      // Neighbours may belong to sub-blocks coded earlier in this loop, so each one must be
      // quantised and reconstructed before the next is predicted.
      predict_subblock(recon_y, x, y, i, mbx, mby, mb_cols, preds);
      const std::uint8_t* src = src_y + by * 16 + bx;
      std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
      std::uint8_t best_mode = 0;
      for (std::uint8_t mode = 0; mode < 10; ++mode) {
        const std::uint64_t s = sse4(preds[mode], src, 16);
        if (s < best) {
          best = s;
          best_mode = mode;
        }
      }
      mb.sub_modes[i] = best_mode;
      total += best;
      Block16 res, coef, rec;
      residual4(src, 16, preds[best_mode].data(), 4, res);
      transform::fdct(res, coef);
      // Here the DC stays with its own block, which is why it is quantised with y1_dc and stored
      // from position 0.
      const auto q = quantize_block(coef, y1_dc, y1_ac);
      store_block(q, 0, trial[i], levels);
      dequantize(q, y1_dc, y1_ac, coef);
      transform::idct(coef, rec);
      reconstruct4(preds[best_mode].data(), 4, rec, recon_y, x, y);
    }
  }
  // When sub-blocks are not allowed, total is still 0 and this cost means nothing, so the test
  // below has to check bpred_allowed again.
  const std::uint64_t cb = total + 50ull * lambda;

  // The decision; a tie goes to the whole-block mode.
  if (bpred_allowed && cb < c16) {
    mb.luma_mode = B_PRED;
    mb.has_y2 = false;
    mb.y_blocks = trial;
  } else {
    // Drops the losing trial's levels before new ones are appended; without a trial the size does
    // not change.
    levels.resize(trial_mark);
    mb.luma_mode = mode16;
    mb.has_y2 = true;

    // Whole-block coding: AC levels per sub-block, the DCs through the second-order transform.
    std::array<std::array<std::int32_t, 16>, 16> ylev;
    Block16 dcs;
    for (int i = 0; i < 16; ++i) {
      const int bx = 4 * (i % 4), by = 4 * (i / 4);
      Block16 res, coef;
      // Uses the saved prediction, since the trial may already have overwritten this area of
      // recon_y.
      residual4(src_y + by * 16 + bx, 16, best16 + by * 16 + bx, 16, res);
      transform::fdct(res, coef);
      // The unquantised DC is collected; the one quantised on the next line is discarded, and
      // storage starts at position 1.
      dcs[i] = coef[0];
      ylev[i] = quantize_block(coef, y1_dc, y1_ac);
      ylev[i][0] = 0;
      store_block(ylev[i], 1, mb.y_blocks[i], levels);
    }
    Block16 y2coef, dcrec;
    fwht(dcs, y2coef);
    const auto y2lev = quantize_block(y2coef, y2_dc, y2_ac);
    store_block(y2lev, 0, mb.y2, levels);
    // The DCs are run back through their own quantisation, so the blocks below are rebuilt with
    // the rounded values a decoder would get.
    dequantize(y2lev, y2_dc, y2_ac, y2coef);
    iwht(y2coef, dcrec);
    // A second loop is needed because no block's DC is known until all sixteen have passed through
    // the inverse transform.
    for (int i = 0; i < 16; ++i) {
      const int bx = 4 * (i % 4), by = 4 * (i / 4);
      Block16 coef, rec;
      // Already at coefficient scale after iwht, so it is not multiplied by y1_dc.
      coef[0] = dcrec[i];
      for (int k = 1; k < 16; ++k) coef[k] = ylev[i][k] * y1_ac;
      transform::idct(coef, rec);
      reconstruct4(best16 + by * 16 + bx, 16, rec, recon_y, lx + bx, ly + by);
    }
  }

  // One chroma mode for both planes.
  alignas(16) std::uint8_t pu[64], pv[64], best_u[64], best_v[64];
  std::uint64_t best_uv = std::numeric_limits<std::uint64_t>::max();
  for (std::uint8_t mode = 0; mode < 4; ++mode) {
    predict::predict_block(recon_u, 8 * mbx, 8 * mby, 8, mode, pu);
    predict::predict_block(recon_v, 8 * mbx, 8 * mby, 8, mode, pv);
    // The errors of both planes are added because they share one mode; no penalty is applied
    // between the chroma modes.
    const std::uint64_t s = sse(pu, src_u, 64) + sse(pv, src_v, 64);
    if (s < best_uv) {
      best_uv = s;
      mb.uv_mode = mode;
      std::copy_n(pu, 64, best_u);
      std::copy_n(pv, 64, best_v);
    }
  }

  // Chroma coding.
  code_chroma(src_u, best_u, uv_dc, uv_ac, mb.u_blocks, recon_u, std::size_t{8} * mbx, std::size_t{8} * mby,
              levels);
  code_chroma(src_v, best_v, uv_dc, uv_ac, mb.v_blocks, recon_v, std::size_t{8} * mbx, std::size_t{8} * mby,
              levels);

  // Nothing to code at all.
  bool any = mb.has_y2 && mb.y2.has_coeffs();
  for (const Block& b : mb.y_blocks) any = any || b.has_coeffs();
  for (const Block& b : mb.u_blocks) any = any || b.has_coeffs();
  for (const Block& b : mb.v_blocks) any = any || b.has_coeffs();
  mb.skip = !any;
}

}  // namespace ostrel::codecs::vp8

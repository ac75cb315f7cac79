#pragma once
// Intra prediction of VP8 key frames: whole 16 × 16 luma and 8 × 8 chroma blocks, and the ten modes
// of a 4 × 4 luma sub-block. These compute what a decoder computes, so the encoder's reconstruction
// matches every decoder's.

#include <array>
#include <cstdint>
#include <span>

namespace ostrel::codecs::vp8 {

// One reconstruction plane; the pixel at column a, row b is bytes[b * stride + a].
struct ReconPlane {
  std::span<std::uint8_t> bytes;
  std::size_t stride = 0;

  // Neighbouring pixels outside the picture read as 127 above it and 129 left of it.
  std::uint8_t px(std::int64_t a, std::int64_t b) const {
    if (b < 0) return 127;
    if (a < 0) return 129;
    const std::uint64_t off = static_cast<std::uint64_t>(b) * stride + static_cast<std::uint64_t>(a);
    return off < bytes.size() ? bytes[off] : 127;
  }
};

namespace predict {
// Fills out (size × size bytes, row by row) with the prediction of mode 0 DC, 1 V, 2 H or 3 TM for the
// block whose top-left pixel is (x, y); size is 16 or 8.
void predict_block(const ReconPlane& plane, std::uint32_t x, std::uint32_t y, std::uint32_t size, std::uint8_t mode,
                   std::span<std::uint8_t> out);
}  // namespace predict

using SubblockPredictions = std::array<std::array<std::uint8_t, 16>, 10>;

// The ten 4 × 4 predictions of sub-block i of macroblock (mbx, mby), in mode order.
void predict_subblock(const ReconPlane& recon_y, std::uint32_t x, std::uint32_t y, std::uint32_t i, std::uint32_t mbx,
                      std::uint32_t mby, std::uint32_t mb_cols, SubblockPredictions& out);

namespace transform {
using Block16 = std::array<std::int32_t, 16>;
void fdct(const Block16& in, Block16& out);
void idct(const Block16& in, Block16& out);
}  // namespace transform
void fwht(const transform::Block16& in, transform::Block16& out);
void iwht(const transform::Block16& in, transform::Block16& out);

}  // namespace ostrel::codecs::vp8

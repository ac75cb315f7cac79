#pragma once
// Our VP8 key-frame encoder: a YUV 4:2:0 picture in, one complete VP8 frame out, for the "VP8 "
// chunk of a lossy WebP file.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "ostrel/base/raw_bytes.hpp"
#include "webp/vp8_predict.hpp"

namespace ostrel::codecs::vp8 {

// Planes tightly packed row by row: y is width × height, u and v ceil(width/2) × ceil(height/2).
// Their room is left unfilled when sized: whoever sizes them writes every byte.
struct Yuv420Frame {
  base::RawBytes y;
  base::RawBytes u;
  base::RawBytes v;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class Vp8Error : std::uint8_t { Dimensions, PlaneSizes, FirstPartitionTooLarge };

// One 4 × 4 block of quantised levels in zigzag order. Only the levels from `first` to `end` are
// coded, so only they are kept, in the list of levels of the block's macroblock row (a large frame
// would otherwise hold sixteen for every block until its tokens are written).
// Block and Macroblock have no member initialisers, so that the frame's records are sized without
// a pass over their memory; a record is value-initialised (`Macroblock{}`, all zero) where it is
// filled.
struct Block {
  std::uint32_t offset;  // of level `first` in its macroblock row's levels
  std::uint8_t first;
  std::uint8_t end;
  bool has_coeffs() const noexcept { return end > first; }
};

struct Macroblock {
  Block y2;
  bool has_y2;  // absent for B_PRED
  std::array<Block, 16> y_blocks;
  std::array<Block, 4> u_blocks;
  std::array<Block, 4> v_blocks;
  std::array<std::uint8_t, 16> sub_modes;
  bool skip;
  std::uint8_t luma_mode;  // 0 DC, 1 V, 2 H, 3 TM, 4 B_PRED
  std::uint8_t uv_mode;
};

inline constexpr std::uint8_t B_PRED = 4;
// The frame tag stores the first partition's length in 19 bits.
inline constexpr std::size_t MAX_FIRST_PARTITION = 524287;

using LevelPool = std::vector<std::int16_t>;

struct Encoder {
  // Every pixel of these is written by its macroblock before any other macroblock reads it.
  base::RawBytes recon_y_bytes, recon_u_bytes, recon_v_bytes;
  ReconPlane recon_y, recon_u, recon_v;
  // In raster order, mb_cols × mb_rows.
  std::vector<Macroblock, base::DefaultInit<Macroblock>> macroblocks;
  // The coded levels (never exceeding 2048) of each macroblock row, so that rows are coded at once
  // on several threads.
  std::vector<LevelPool> row_levels;
  const Yuv420Frame* frame = nullptr;
  std::uint32_t mb_cols = 0;
  std::uint32_t mb_rows = 0;
  std::int32_t y1_dc = 0, y1_ac = 0, y2_dc = 0, y2_ac = 0, uv_dc = 0, uv_ac = 0;
  // Cleared only by the second attempt after a first partition that did not fit its length field.
  bool bpred_allowed = true;

  // Codes macroblock (mbx, mby) into its record and its row's levels. It reads the reconstruction
  // of (mbx - 1, mby) and of (mbx - 1 .. mbx + 1, mby - 1), which must be complete.
  void encode_macroblock(std::uint32_t mbx, std::uint32_t mby);
};

// 16 raster-order coefficients to 16 raster-order levels.
std::array<std::int32_t, 16> quantize_block(const std::array<std::int32_t, 16>& coeffs,
                                            std::int32_t dc_factor, std::int32_t ac_factor);

// The quantiser index of a quality 0..100 (the hub's quality estimate inverts this formula).
std::uint8_t quantizer_index(std::uint8_t quality);
std::uint8_t loop_filter_level(std::uint8_t q);

struct EncodeSettings {
  // The largest first partition that is written; a larger one is coded again without sub-block
  // modes, and a frame that still does not fit fails.
  std::size_t first_partition_limit = MAX_FIRST_PARTITION;
  // Receives the encoder's final state, so tests can hold its reconstruction against a decoder's.
  Encoder* inspect = nullptr;
};

// A frame coded as its rows arrive: each macroblock row is coded once the planes hold its rows, so
// the coding overlaps whatever fills them. The planes are sized in full before it begins, stay in
// place until it finishes, and are filled top to bottom.
class FrameCoder {
 public:
  static std::expected<FrameCoder, Vp8Error> begin(const Yuv420Frame& frame, std::uint8_t quality,
                                                   const EncodeSettings& settings = {});
  FrameCoder(FrameCoder&&) noexcept;
  FrameCoder& operator=(FrameCoder&&) noexcept;
  ~FrameCoder();

  // The first `rows` rows of Y are final, and the U and V rows of each complete pair of them (of
  // every row once all are in): codes the macroblock rows they complete.
  void rows_ready(std::uint32_t rows);
  // The frame bytes; every row must be final.
  std::expected<std::vector<std::uint8_t>, Vp8Error> finish();

 private:
  FrameCoder();
  struct State;
  std::unique_ptr<State> state_;
};

// The frame bytes; the quality is clamped to 100 by the caller.
std::expected<std::vector<std::uint8_t>, Vp8Error> encode_frame(const Yuv420Frame& frame,
                                                                std::uint8_t quality,
                                                                const EncodeSettings& settings = {});

}  // namespace ostrel::codecs::vp8

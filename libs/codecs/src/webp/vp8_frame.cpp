// The frame level of the VP8 encoder: quantiser from quality, the macroblock loop, token statistics
// that choose the frame's coefficient probabilities, the two partitions and the frame header.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "ostrel/base/heap_pages.hpp"
#include "ostrel/base/parallel.hpp"
#include "webp/vp8.hpp"
#include "webp/vp8_bool_encoder.hpp"
#include "webp/vp8_tables.hpp"

namespace ostrel::codecs::vp8 {
namespace {

// Token of a level's magnitude: 0..4 themselves, then the six categories.
std::uint8_t token_of(std::uint32_t m) {
  if (m <= 4) return static_cast<std::uint8_t>(m);
  if (m <= 6) return 5;
  if (m <= 10) return 6;
  if (m <= 18) return 7;
  if (m <= 34) return 8;
  if (m <= 66) return 9;
  return 10;
}

// Paths through the token tree, from node 0 and from node 2, for every token; found once.
struct TokenPaths {
  Path from_root[12];
  Path after_zero[12];
  TokenPaths() {
    for (std::uint8_t t = 0; t < 12; ++t) {
      tree_path::find(0, t, from_root[t]);
      tree_path::find(2, t, after_zero[t]);
    }
  }
};
const TokenPaths& token_paths() {
  static const TokenPaths paths;
  return paths;
}

// Nonzero flags of the blocks above (per macroblock column) and to the left (current row):
// Y 0..3, U 4..5, V 6..7, Y2 8.
using Flags = std::array<std::uint8_t, 9>;

// Walks the tokens of one macroblock with the contexts both passes share; the sink receives
// (type, band, ctx, path, level) per coded position and the end-of-block token. `up` is the flags
// the row above left in this column, `left` the row's own; both are updated for the next blocks.
template <class Sink>
void macroblock_tokens(const Macroblock& mb, const LevelPool& levels, Flags& up, Flags& left, Sink& sink) {
  const TokenPaths& paths = token_paths();
  auto code_block = [&](const Block& b, std::uint8_t type, std::uint8_t& a, std::uint8_t& l) {
    std::uint8_t ctx = static_cast<std::uint8_t>(a + l);
    bool prev_zero = false;
    for (std::uint8_t i = b.first; i < b.end; ++i) {
      const std::int32_t v = levels[b.offset + i - b.first];
      const std::uint32_t m = static_cast<std::uint32_t>(v < 0 ? -v : v);
      const std::uint8_t tok = token_of(m);
      const Path& path = prev_zero ? paths.after_zero[tok] : paths.from_root[tok];
      sink.token(type, COEFF_BANDS[i], ctx, path, v, tok);
      ctx = m == 0 ? 0 : (m == 1 ? 1 : 2);
      prev_zero = m == 0;
    }
    if (b.end < 16) sink.token(type, COEFF_BANDS[b.end], ctx, paths.from_root[DCT_EOB], 0, DCT_EOB);
    a = l = b.has_coeffs() ? 1 : 0;
  };
  if (mb.skip) {
    const std::size_t clear = mb.luma_mode == B_PRED ? 8 : 9;
    for (std::size_t k = 0; k < clear; ++k) up[k] = left[k] = 0;
    return;
  }
  if (mb.has_y2) code_block(mb.y2, 1, up[8], left[8]);
  const std::uint8_t ytype = mb.has_y2 ? 0 : 3;
  for (int i = 0; i < 16; ++i) code_block(mb.y_blocks[i], ytype, up[i % 4], left[i / 4]);
  for (int i = 0; i < 4; ++i) code_block(mb.u_blocks[i], 2, up[4 + i % 2], left[4 + i / 2]);
  for (int i = 0; i < 4; ++i) code_block(mb.v_blocks[i], 2, up[6 + i % 2], left[6 + i / 2]);
}

// How often each branch of each coefficient probability is taken.
using TokenCounts = std::array<std::array<std::uint32_t, 2>, COEFF_PROB_COUNT>;

struct Counter {
  TokenCounts& counts;
  void token(std::uint8_t type, std::uint8_t band, std::uint8_t ctx, const Path& path, std::int32_t,
             std::uint8_t) {
    for (std::uint8_t k = 0; k < path.size; ++k) {
      ++counts[prob_index(type, band, ctx, path.steps[k].index)][path.steps[k].bit];
    }
  }
};

struct Writer {
  BoolEncoder& enc;
  const CoeffProbs& probs;
  void token(std::uint8_t type, std::uint8_t band, std::uint8_t ctx, const Path& path, std::int32_t v,
             std::uint8_t tok) {
    for (std::uint8_t k = 0; k < path.size; ++k) {
      enc.put(probs[prob_index(type, band, ctx, path.steps[k].index)], path.steps[k].bit != 0);
    }
    if (tok == DCT_EOB || v == 0) return;
    if (tok >= 5) {
      const int cat = tok - 5;
      const std::uint32_t m = static_cast<std::uint32_t>(v < 0 ? -v : v);
      const std::uint32_t extra = m - static_cast<std::uint32_t>(CAT_BASE[cat]);
      int bits = 0;
      while (PCAT[cat][bits] != 0) ++bits;
      for (int b = 0; b < bits; ++b) enc.put(PCAT[cat][b], ((extra >> (bits - 1 - b)) & 1) != 0);
    }
    enc.put(128, v < 0);
  }
};

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

// The wavefront and its rows' progress lie outside the unnamed namespace: the frame coder's state
// holds them.

// How many macroblocks of a row are coded, on a cache line of its own.
struct alignas(64) RowProgress {
  std::atomic<std::uint32_t> done{0};
};

// Codes macroblocks and counts their tokens, a band of macroblock rows at a time. Rows run on the
// pool as a wavefront: they are taken in order from one counter, and a row codes macroblock x once
// the row above has coded x + 1 (the last pixels its predictions read). The token contexts pass
// down the columns the same way, so the counts are those of a walk in coding order.
struct Wavefront {
  std::vector<RowProgress> progress;
  std::vector<Flags> above;
  TokenCounts counts{};
  std::uint32_t coded = 0;  // rows

  explicit Wavefront(const Encoder& e) : progress(e.mb_rows), above(e.mb_cols, Flags{}) {}

  // For a second attempt at the whole frame.
  void restart(Encoder& e) {
    for (LevelPool& pool : e.row_levels) pool.clear();
    for (RowProgress& p : progress) p.done.store(0, std::memory_order_relaxed);
    std::fill(above.begin(), above.end(), Flags{});
    counts = {};
    coded = 0;
  }

  // Codes rows [coded, rows); every one of them has its source rows.
  void code(Encoder& e, std::uint32_t rows) {
    if (rows <= coded) return;
    const std::uint32_t cols = e.mb_cols;
    std::atomic<std::uint32_t> next_row{coded};
    std::atomic<bool> failed{false};
    const std::size_t tasks = std::clamp<std::size_t>(base::worker_count(), 1, rows - coded);
    std::vector<TokenCounts> task_counts(tasks);
    base::parallel_for(tasks, [&](std::size_t t) {
      Counter counter{task_counts[t]};
      try {
        for (std::uint32_t r; (r = next_row.fetch_add(1, std::memory_order_relaxed)) < rows;) {
          Flags left{};
          for (std::uint32_t x = 0; x < cols; ++x) {
            // The row above is done, or taken by a task that is coding it.
            if (r > 0) {
              const std::uint32_t need = std::min(x + 2, cols);
              for (unsigned spins = 0; progress[r - 1].done.load(std::memory_order_acquire) < need; ++spins) {
                // A row that failed never finishes: the rows below it stop too.
                if (failed.load(std::memory_order_relaxed)) return;
                if (spins < 1024) {
                  pause_briefly();
                } else {
                  std::this_thread::yield();
                }
              }
            }
            e.encode_macroblock(x, r);
            macroblock_tokens(e.macroblocks[std::size_t{r} * cols + x], e.row_levels[r], above[x], left,
                              counter);
            progress[r].done.store(x + 1, std::memory_order_release);
          }
        }
      } catch (...) {
        failed.store(true, std::memory_order_relaxed);
        throw;
      }
    });
    // Integer sums: the same totals whatever rows each task took.
    for (const TokenCounts& c : task_counts)
      for (std::size_t k = 0; k < COEFF_PROB_COUNT; ++k) {
        counts[k][0] += c[k][0];
        counts[k][1] += c[k][1];
      }
    coded = rows;
  }
};

namespace {

// The token partition, in coding order.
std::vector<std::uint8_t> token_partition(const Encoder& e, const CoeffProbs& probs) {
  const std::size_t pixels = std::size_t{e.frame->width} * e.frame->height;
  BoolEncoder tokens(pixels / 4 + 64);
  Writer writer{tokens, probs};
  std::vector<Flags> above(e.mb_cols, Flags{});
  for (std::uint32_t r = 0; r < e.mb_rows; ++r) {
    Flags left{};
    const Macroblock* row = &e.macroblocks[std::size_t{r} * e.mb_cols];
    for (std::uint32_t x = 0; x < e.mb_cols; ++x)
      macroblock_tokens(row[x], e.row_levels[r], above[x], left, writer);
  }
  return std::move(tokens).finish();
}

// Probabilities chosen from the frame's own statistics where the saving pays for the update.
CoeffProbs choose_probs(const TokenCounts& counts) {
  CoeffProbs probs = DEFAULT_COEFF_PROBS;
  for (std::size_t k = 0; k < COEFF_PROB_COUNT; ++k) {
    const std::uint64_t c0 = counts[k][0], c1 = counts[k][1], n = c0 + c1;
    if (n < 24) continue;
    std::uint64_t p = (256 * c0 + n / 2) / n;
    p = std::clamp<std::uint64_t>(p, 1, 255);
    const double d = DEFAULT_COEFF_PROBS[k];
    const double pf = static_cast<double>(p);
    const double cost_new = static_cast<double>(c0) * std::log2(pf / 256.0) +
                            static_cast<double>(c1) * std::log2(1.0 - pf / 256.0);
    const double cost_old =
        static_cast<double>(c0) * std::log2(d / 256.0) + static_cast<double>(c1) * std::log2(1.0 - d / 256.0);
    if (cost_new - cost_old > 18.0) probs[k] = static_cast<std::uint8_t>(p);
  }
  return probs;
}

// Sub-block mode of a neighbour across the macroblock edge (index 0..3 along that edge).
std::uint8_t implied_submode(const Macroblock& mb, bool above, int k) {
  if (mb.luma_mode == B_PRED) return above ? mb.sub_modes[12 + k] : mb.sub_modes[4 * k + 3];
  constexpr std::uint8_t implied[4] = {0, 2, 3, 1};  // DC, V, H, TM to B_DC, B_VE, B_HE, B_TM
  return implied[mb.luma_mode];
}

std::vector<std::uint8_t> first_partition(const Encoder& e, const CoeffProbs& probs, std::uint8_t q,
                                          std::uint8_t level) {
  BoolEncoder enc(e.macroblocks.size() * 2 + 2048);
  enc.put_literal(0, 1);  // colour space
  enc.put_literal(0, 1);  // clamping type
  enc.put_literal(0, 1);  // segmentation
  enc.put_literal(0, 1);  // normal loop filter
  enc.put_literal(level, 6);
  enc.put_literal(0, 3);  // sharpness
  enc.put_literal(0, 1);  // no filter adjustments
  enc.put_literal(0, 2);  // one token partition
  enc.put_literal(q, 7);
  for (int k = 0; k < 5; ++k) enc.put_literal(0, 1);  // no quantiser deltas
  enc.put_literal(1, 1);                              // refresh entropy probabilities
  for (std::size_t k = 0; k < COEFF_PROB_COUNT; ++k) {
    const bool changed = probs[k] != DEFAULT_COEFF_PROBS[k];
    enc.put(COEFF_UPDATE_PROBS[k], changed);
    if (changed) enc.put_literal(probs[k], 8);
  }
  enc.put_literal(1, 1);  // skip flags in use
  const std::uint64_t n = std::max<std::size_t>(e.macroblocks.size(), 1);
  std::uint64_t s = 0;
  for (const Macroblock& mb : e.macroblocks) s += mb.skip ? 1 : 0;
  const std::uint8_t prob_skip =
      static_cast<std::uint8_t>(std::clamp<std::uint64_t>(((n - s) * 256 + n / 2) / n, 1, 255));
  enc.put_literal(prob_skip, 8);

  for (std::size_t idx = 0; idx < e.macroblocks.size(); ++idx) {
    const Macroblock& mb = e.macroblocks[idx];
    const std::size_t col = idx % e.mb_cols, row = idx / e.mb_cols;
    enc.put(prob_skip, mb.skip);
    enc.put_tree(KF_YMODE_TREE, KF_YMODE_PROBS, mb.luma_mode);
    if (mb.luma_mode == B_PRED) {
      const Macroblock* up = row > 0 ? &e.macroblocks[idx - e.mb_cols] : nullptr;
      const Macroblock* lf = col > 0 ? &e.macroblocks[idx - 1] : nullptr;
      for (int i = 0; i < 16; ++i) {
        const int r = i / 4, c = i % 4;
        const std::uint8_t a = r > 0 ? mb.sub_modes[i - 4] : (up ? implied_submode(*up, true, c) : 0);
        const std::uint8_t l = c > 0 ? mb.sub_modes[i - 1] : (lf ? implied_submode(*lf, false, r) : 0);
        enc.put_tree(BMODE_TREE, std::span(KF_BMODE_PROBS).subspan((a * 10 + l) * 9, 9), mb.sub_modes[i]);
      }
    }
    enc.put_tree(UV_MODE_TREE, KF_UV_MODE_PROBS, mb.uv_mode);
  }
  return std::move(enc).finish();
}

}  // namespace

std::uint8_t quantizer_index(std::uint8_t quality) {
  const double x = 127.0 * std::pow((100.0 - quality) / 100.0, 1.1);
  const double r = std::round(x);  // halves away from zero
  return static_cast<std::uint8_t>(std::clamp(r, 0.0, 127.0));
}

std::uint8_t loop_filter_level(std::uint8_t q) {
  return q == 0 ? 0 : static_cast<std::uint8_t>(std::min(q / 2, 59) + 4);
}

struct FrameCoder::State {
  std::uint8_t q, level;  // first: the encoder is made from them
  Encoder e;
  EncodeSettings settings;
  Wavefront wavefront;

  State(const Yuv420Frame& frame, std::uint8_t quality, const EncodeSettings& s)
      : q(quantizer_index(std::min<std::uint8_t>(quality, 100))), level(loop_filter_level(q)),
        e(make_encoder(frame, q)), settings(s), wavefront(e) {}

  static Encoder make_encoder(const Yuv420Frame& frame, std::uint8_t q) {
    Encoder e;
    e.frame = &frame;
    e.mb_cols = (frame.width + 15) / 16;
    e.mb_rows = (frame.height + 15) / 16;
    const std::size_t luma_w = std::size_t{e.mb_cols} * 16, chroma_w = std::size_t{e.mb_cols} * 8;
    e.recon_y_bytes.resize(luma_w * e.mb_rows * 16);
    e.recon_u_bytes.resize(chroma_w * e.mb_rows * 8);
    e.recon_v_bytes.resize(chroma_w * e.mb_rows * 8);
    e.macroblocks.resize(std::size_t{e.mb_cols} * e.mb_rows);
    // Left untouched here: the rows' threads fault their pages in as they write them.
    base::advise_heap_growth();
    e.row_levels.resize(e.mb_rows);
    e.recon_y = {e.recon_y_bytes, luma_w};
    e.recon_u = {e.recon_u_bytes, chroma_w};
    e.recon_v = {e.recon_v_bytes, chroma_w};
    e.y1_dc = DC_QLOOKUP[q];
    e.y1_ac = AC_QLOOKUP[q];
    e.y2_dc = 2 * DC_QLOOKUP[q];
    e.y2_ac = std::max(AC_QLOOKUP[q] * 155 / 100, 8);
    e.uv_dc = std::min<std::int32_t>(DC_QLOOKUP[q], 132);
    e.uv_ac = AC_QLOOKUP[q];
    return e;
  }
};

std::expected<FrameCoder, Vp8Error> FrameCoder::begin(const Yuv420Frame& frame, std::uint8_t quality,
                                                      const EncodeSettings& settings) {
  const std::uint32_t w = frame.width, h = frame.height;
  if (w < 1 || w > 16383 || h < 1 || h > 16383) return std::unexpected(Vp8Error::Dimensions);
  const std::size_t chroma = std::size_t{(w + 1) / 2} * ((h + 1) / 2);
  if (frame.y.size() != std::size_t{w} * h || frame.u.size() != chroma || frame.v.size() != chroma) {
    return std::unexpected(Vp8Error::PlaneSizes);
  }
  FrameCoder coder;
  coder.state_ = std::make_unique<State>(frame, quality, settings);
  return coder;
}

FrameCoder::FrameCoder() = default;
FrameCoder::FrameCoder(FrameCoder&&) noexcept = default;
FrameCoder& FrameCoder::operator=(FrameCoder&&) noexcept = default;
FrameCoder::~FrameCoder() = default;

void FrameCoder::rows_ready(std::uint32_t rows) {
  State& s = *state_;
  const std::uint32_t h = s.e.frame->height;
  s.wavefront.code(s.e, rows >= h ? s.e.mb_rows : rows / 16);
}

std::expected<std::vector<std::uint8_t>, Vp8Error> FrameCoder::finish() {
  State& s = *state_;
  Encoder& e = s.e;
  const std::uint32_t w = e.frame->width, h = e.frame->height;
  std::vector<std::uint8_t> p1;
  CoeffProbs probs;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) {
      // Every macroblock rewrites its record, its levels and its area of the reconstruction.
      e.bpred_allowed = false;
      s.wavefront.restart(e);
    }
    rows_ready(h);
    probs = choose_probs(s.wavefront.counts);
    p1 = first_partition(e, probs, s.q, s.level);
    // Sub-block modes are most of a large first partition; whole-block modes cost a few bits each.
    if (p1.size() <= s.settings.first_partition_limit) break;
    if (attempt == 1) return std::unexpected(Vp8Error::FirstPartitionTooLarge);
  }

  std::vector<std::uint8_t> p2 = token_partition(e, probs);

  std::vector<std::uint8_t> out(10 + p1.size() + p2.size());
  const std::uint32_t tag = 0x10u | (static_cast<std::uint32_t>(p1.size()) << 5);
  out[0] = static_cast<std::uint8_t>(tag);
  out[1] = static_cast<std::uint8_t>(tag >> 8);
  out[2] = static_cast<std::uint8_t>(tag >> 16);
  out[3] = 0x9d;
  out[4] = 0x01;
  out[5] = 0x2a;
  out[6] = static_cast<std::uint8_t>(w);
  out[7] = static_cast<std::uint8_t>(w >> 8);
  out[8] = static_cast<std::uint8_t>(h);
  out[9] = static_cast<std::uint8_t>(h >> 8);
  std::memcpy(out.data() + 10, p1.data(), p1.size());
  std::memcpy(out.data() + 10 + p1.size(), p2.data(), p2.size());
  if (s.settings.inspect) {
    e.frame = nullptr;
    *s.settings.inspect = std::move(e);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, Vp8Error> encode_frame(const Yuv420Frame& frame,
                                                                std::uint8_t quality,
                                                                const EncodeSettings& settings) {
  auto coder = FrameCoder::begin(frame, quality, settings);
  if (!coder) return std::unexpected(coder.error());
  return coder->finish();
}

}  // namespace ostrel::codecs::vp8

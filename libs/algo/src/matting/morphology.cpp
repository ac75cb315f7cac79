/*
 * Grows or shrinks bright areas of a float image by taking the maximum or minimum over a
 * neighbourhood of a given radius. The shape is defined by alternating passes of 3 × 3 squares and
 * crosses. Because such passes can be reordered, the fast route gathers the squares into one large
 * square, done by rows and then columns, and the crosses into one diamond built in a few doubling
 * steps. Large images with a modest radius run that route tile by tile, others as a whole. Tiny
 * radii, and images where the order of operands could show, run the passes one by one.
 */
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/algo/matting/morphology.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/algo/photo_util/par_rows.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::matting {
namespace {

constexpr std::uint64_t PARALLEL_VALUES = std::uint64_t{1} << 18;
constexpr std::uint64_t TILED_VALUES = std::uint64_t{1} << 20;
// With this radius a full tile and its halo measure at most 384 × 256 = 98304 values. That is
// below PARALLEL_VALUES, so the crosses inside a tile stay on the worker that owns it.
constexpr std::uint64_t TILED_MAX_RADIUS = 64;
constexpr std::uint64_t BAND_ROWS = 128;
constexpr std::uint64_t TILE_COLUMNS = 256;
constexpr std::size_t TRANSPOSE_BLOCK = 32;

// IEEE maxNum / minNum, written out so the compiler keeps them inline.
template <bool Dilate>
inline float ext(float a, float b) {
  // The test b != b is true for NaN alone, so a NaN loses to a number on either side. On a tie b
  // is returned, which makes the sign of a zero depend on the order of operands.
  if constexpr (Dilate) {
    return (a > b || b != b) ? a : b;
  } else {
    return (a < b || b != b) ? a : b;
  }
}

// The value that loses to every finite sample, used to pad a line past its ends.
template <bool Dilate>
constexpr float identity() {
  return Dilate ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

// Finds the extreme of each window of 2q + 1 values with a cost per value that does not depend on
// q. The padded line is cut into blocks of the window's length, so a window touches at most two:
// suf covers its part up to the block's end, pre its part from the next block's start. For 1, 5, 2
// with q = 1 and maximum, suf starts 5, 5, 5 and pre holds 5, 2, 2 from index 2, giving 5, 5, 5.
template <bool Dilate>
void running_extreme_t(std::span<const float> line, std::span<float> output, std::uint64_t q,
                       std::vector<float>& pre, std::vector<float>& suf) {
  const std::size_t n = line.size();
  if (n == 0) return;
  const std::size_t qq = static_cast<std::size_t>(q);
  const std::size_t b = 2 * qq + 1;
  const std::size_t total = (n + 2 * qq + b - 1) / b * b;
  // Both scratch lines start as the line padded with identities, then are scanned block by block.
  pre.assign(total, identity<Dilate>());
  std::copy(line.begin(), line.end(), pre.begin() + static_cast<std::ptrdiff_t>(qq));
  // The copy must be taken before the scan below overwrites pre with its running extremes.
  suf.assign(pre.begin(), pre.end());
  for (std::size_t start = 0; start < total; start += b) {
    for (std::size_t i = start + 1; i < start + b; ++i) pre[i] = ext<Dilate>(pre[i - 1], pre[i]);
    // The decrement in the test makes the first index start + b - 2, since the last value of a
    // block has nothing after it. With b = 1 the body does not run.
    for (std::size_t i = start + b - 1; i-- > start;) suf[i] = ext<Dilate>(suf[i + 1], suf[i]);
  }
  for (std::size_t k = 0; k < n; ++k) output[k] = ext<Dilate>(suf[k], pre[k + 2 * qq]);
}

void running(std::span<const float> line, std::span<float> output, std::uint64_t q, bool dilate,
             std::vector<float>& a, std::vector<float>& b) {
  if (dilate) {
    running_extreme_t<true>(line, output, q, a, b);
  } else {
    running_extreme_t<false>(line, output, q, a, b);
  }
}

void transpose(const float* src, float* dst, std::size_t rows, std::size_t cols) {
  // src is rows × cols; dst becomes cols × rows. One task per block of 32 source columns.
  const std::size_t blocks = (cols + TRANSPOSE_BLOCK - 1) / TRANSPOSE_BLOCK;
  base::parallel_for(blocks, [&](std::size_t bi) {
    // Each source column becomes a row of dst, so tasks with separate column ranges write to
    // separate rows.
    const std::size_t c0 = bi * TRANSPOSE_BLOCK, c1 = std::min(cols, c0 + TRANSPOSE_BLOCK);
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = c0; c < c1; ++c) dst[c * rows + r] = src[r * cols + c];
    }
  });
}

// Combines a pixel with just four others, exactly k away to the left, right, above and below; the
// pixels between are not read. A position past the border is clamped to the edge pixel: x = 1 with
// k = 3 reads column 0. dst must be separate from src, as rows are still read after others have
// been written.
template <bool Dilate>
void cross_t(std::span<const float> src, std::span<float> dst, std::size_t w, std::size_t h, std::size_t k) {
  auto row = [&](std::size_t y) {
    const float* s = src.data() + y * w;
    const float* up = src.data() + (y >= k ? y - k : 0) * w;
    const float* down = src.data() + std::min(y + k, h - 1) * w;
    float* d = dst.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      float v = s[x];
      v = ext<Dilate>(v, s[x - std::min(k, x)]);
      v = ext<Dilate>(v, s[std::min(x + k, w - 1)]);
      v = ext<Dilate>(v, up[x]);
      v = ext<Dilate>(v, down[x]);
      d[x] = v;
    }
  };
  if (std::uint64_t{w} * h < PARALLEL_VALUES) {
    for (std::size_t y = 0; y < h; ++y) row(y);
  } else {
    base::parallel_for(h, row);
  }
}

// r passes of 3 × 3 squares (even passes) and crosses (odd passes), in a fixed order of operands so
// that NaN and negative zero give the same result every time.
template <bool Dilate>
std::vector<float> direct(std::span<const float> values, std::size_t w, std::size_t h, std::uint64_t r) {
  std::vector<float> a(values.begin(), values.end()), b = a;
  for (std::uint64_t p = 0; p < r; ++p) {
    // The buffers swap roles each pass, so a pass reads finished values and its rows can run in
    // parallel. The last pass writes b when r is odd and a when it is even.
    const std::vector<float>& src = p % 2 == 0 ? a : b;
    std::vector<float>& dst = p % 2 == 0 ? b : a;
    const bool square = p % 2 == 0;
    base::parallel_for(h, [&](std::size_t y) {
      for (std::size_t x = 0; x < w; ++x) {
        float v = src[y * w + x];
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            // The centre is already in v, and a cross pass also leaves out the corners.
            if ((dx == 0 && dy == 0) || (!square && dx != 0 && dy != 0)) continue;
            const std::int64_t nx = static_cast<std::int64_t>(x) + dx, ny = static_cast<std::int64_t>(y) + dy;
            if (nx < 0 || ny < 0 || nx >= static_cast<std::int64_t>(w) || ny >= static_cast<std::int64_t>(h)) continue;
            v = ext<Dilate>(v, src[static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx)]);
          }
        }
        dst[y * w + x] = v;
      }
    });
  }
  return r % 2 == 1 ? b : a;
}

}  // namespace

// The scratch vectors are resized and overwritten, so a caller can pass the same pair for many
// lines. The output needs room for as many values as the line has.
void running_extreme(std::span<const float> line, std::span<float> output, std::uint64_t q, bool dilate,
                     std::vector<float>& scratch_a, std::vector<float>& scratch_b) {
  running(line, output, q, dilate, scratch_a, scratch_b);
}

namespace {

// Reused per worker, so a run over many tiles does not fault in fresh memory for each one.
struct Buffers {
  std::vector<float> tile, across, a, b, line, col, s1, s2;
};

Buffers& buffers() {
  thread_local Buffers b;
  return b;
}

// max_square into `out`, on the calling thread.
void square_serial(std::span<const float> values, std::size_t W, std::size_t H, std::uint64_t q, bool dilate,
                   std::vector<float>& out, Buffers& buf) {
  buf.across.resize(W * H);
  out.resize(W * H);
  if (W == 0 || H == 0) return;
  // A radius of W - 1 already reaches the whole line from either end, so more would just lengthen
  // the padding. The empty case must return first, or W - 1 would wrap.
  const std::uint64_t qx = std::min<std::uint64_t>(q, W - 1), qy = std::min<std::uint64_t>(q, H - 1);
  for (std::size_t y = 0; y < H; ++y)
    running(values.subspan(y * W, W), std::span(buf.across).subspan(y * W, W), qx, dilate, buf.s1, buf.s2);
  buf.line.resize(H);
  buf.col.resize(H);
  for (std::size_t x = 0; x < W; ++x) {
    for (std::size_t y = 0; y < H; ++y) buf.line[y] = buf.across[y * W + x];
    running(buf.line, buf.col, qy, dilate, buf.s1, buf.s2);
    for (std::size_t y = 0; y < H; ++y) out[y * W + x] = buf.col[y];
  }
}

// The diamond of radius c from sparse crosses, ping-ponging between a and b; true when the result
// ended in a.
bool diamond(std::vector<float>& a, std::vector<float>& b, std::uint64_t w, std::uint64_t h, std::uint64_t c,
             bool dilate) {
  bool in_a = true;
  if (c == 0) return in_a;
  b.resize(a.size());
  auto apply = [&](std::uint64_t k) {
    morphology::cross(in_a ? a : b, in_a ? b : a, w, h, k, dilate);
    in_a = !in_a;
  };
  // Reads c from its highest bit down. A cross at distance u turns a diamond of radius u into one
  // of 2u, and a set bit adds one more step. For c = 5, binary 101, the distances are 1, 1, 2, 1
  // and the radius goes 1, 2, 4, 5. Zero had to return earlier, because __builtin_clzll is
  // undefined for it.
  const int top = 63 - __builtin_clzll(c);
  apply(1);
  std::uint64_t u = 1;
  for (int bit = top - 1; bit >= 0; --bit) {
    apply(u);
    u *= 2;
    if ((c >> bit) & 1) {
      apply(1);
      u += 1;
    }
  }
  return in_a;
}

// Splits r passes into their r - r / 2 squares and r / 2 crosses: r = 7 gives a square of 4 and a
// diamond of 3. Both are capped at the farthest distance inside the image. Width and height must
// be at least 1, or the subtraction wraps.
std::pair<std::uint64_t, std::uint64_t> square_and_diamond(std::uint64_t w, std::uint64_t h, std::uint64_t r) {
  return {std::min(r - r / 2, std::max(w, h) - 1), std::min(r / 2, w + h >= 2 ? w + h - 2 : 0)};
}

}  // namespace

std::vector<float> max_square(std::span<const float> values, std::uint64_t w, std::uint64_t h, std::uint64_t q,
                              bool dilate) {
  std::vector<float> out;
  Buffers buf;
  square_serial(values, static_cast<std::size_t>(w), static_cast<std::size_t>(h), q, dilate, out, buf);
  return out;
}

namespace morphology {

std::vector<float> parallel_square(std::span<const float> values, std::uint64_t w, std::uint64_t h,
                                   std::uint64_t q, bool dilate) {
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(h);
  auto across = base::mapped_vector<float>(W * H);
  if (W == 0 || H == 0) return across;
  const std::uint64_t qx = std::min(q, w - 1), qy = std::min(q, h - 1);
  photo_util::par_rows(std::span(across), W, [&](std::size_t y, std::span<float> row) {
    // Fetched inside the task so that each worker gets its own scratch memory.
    Buffers& s = buffers();
    running(values.subspan(y * W, W), row, qx, dilate, s.s1, s.s2);
  });
  auto columns = base::mapped_vector<float>(W * H);
  // After the transpose a column lies contiguous in memory, so the second pass can hand out
  // columns as rows.
  transpose(across.data(), columns.data(), H, W);
  photo_util::par_rows(std::span(columns), H, [&](std::size_t, std::span<float> column) {
    Buffers& s = buffers();
    s.line.assign(column.begin(), column.end());
    running(s.line, column, qy, dilate, s.s1, s.s2);
  });
  // The dimensions are swapped to turn the image back, and the first buffer is reused for the
  // result.
  transpose(columns.data(), across.data(), W, H);
  return across;
}

std::vector<float> dense(std::span<const float> values, std::uint64_t w, std::uint64_t h, std::uint64_t r,
                         bool dilate) {
  const auto [s, c] = square_and_diamond(w, h, r);
  std::vector<float> a, b;
  // Both branches produce the same square; small images skip the cost of handing rows to the pool.
  if (w * h >= PARALLEL_VALUES) {
    a = parallel_square(values, w, h, s, dilate);
  } else {
    square_serial(values, static_cast<std::size_t>(w), static_cast<std::size_t>(h), s, dilate, a, buffers());
  }
  return diamond(a, b, w, h, c, dilate) ? a : b;
}

void cross(std::span<const float> source, std::span<float> target, std::uint64_t w, std::uint64_t h,
           std::uint64_t k, bool dilate) {
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(h);
  if (W == 0 || H == 0) return;
  // Beyond the longer side the clamped positions no longer change, and the cap keeps y + k from
  // overflowing.
  const std::size_t K = static_cast<std::size_t>(std::min<std::uint64_t>(k, std::max(w, h)));
  if (dilate) {
    cross_t<true>(source, target, W, H, K);
  } else {
    cross_t<false>(source, target, W, H, K);
  }
}

std::vector<float> tiled(std::span<const float> values, std::uint64_t w, std::uint64_t h, std::uint64_t r,
                         bool dilate) {
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(h);
  const std::size_t R = static_cast<std::size_t>(r);
  auto out = base::mapped_vector<float>(W * H);
  const std::size_t bands = (H + BAND_ROWS - 1) / BAND_ROWS;
  // Each band writes its own rows of out, so the bands need no locking.
  base::parallel_for(bands, [&](std::size_t band) {
    Buffers& buf = buffers();
    const std::size_t y0 = band * BAND_ROWS, y1 = std::min(H, y0 + BAND_ROWS);
    // The halo holds every pixel that can reach the tile within r passes. Band 1 with R = 10
    // covers rows 128 to 256 and reads 118 to 266.
    const std::size_t hy0 = y0 > R ? y0 - R : 0, hy1 = std::min(H, y1 + R);
    for (std::size_t x0 = 0; x0 < W; x0 += TILE_COLUMNS) {
      const std::size_t x1 = std::min(W, x0 + TILE_COLUMNS);
      const std::size_t hx0 = x0 > R ? x0 - R : 0, hx1 = std::min(W, x1 + R);
      const std::size_t tw = hx1 - hx0, th = hy1 - hy0;
      // The extreme over a constant area is that constant, so a uniform tile, halo included, is
      // filled without filtering. Masks with large flat areas gain most from this.
      const float first = values[hy0 * W + hx0];
      bool uniform = true;
      for (std::size_t y = hy0; y < hy1 && uniform; ++y) {
        const float* row = values.data() + y * W;
        uniform = std::all_of(row + hx0, row + hx1, [&](float v) { return v == first; });
      }
      if (uniform) {
        for (std::size_t y = y0; y < y1; ++y) std::fill_n(out.data() + y * W + x0, x1 - x0, first);
        continue;
      }
      buf.tile.resize(tw * th);
      for (std::size_t y = 0; y < th; ++y)
        std::copy_n(values.data() + (hy0 + y) * W + hx0, tw, buf.tile.data() + y * tw);
      // Every haloed tile is far below the parallel threshold, so this is the serial form of dense.
      const auto [s, c] = square_and_diamond(tw, th, r);
      // The square goes to buf.a because diamond starts reading there; it uses buf.b as the other
      // side and reports which one holds the result.
      square_serial(buf.tile, tw, th, s, dilate, buf.a, buf);
      const std::vector<float>& done = diamond(buf.a, buf.b, tw, th, c, dilate) ? buf.a : buf.b;
      // Skips the halo rows and columns, whose results lack neighbours beyond the tile buffer.
      for (std::size_t y = y0; y < y1; ++y)
        std::copy_n(done.data() + (y - hy0) * tw + (x0 - hx0), x1 - x0, out.data() + y * W + x0);
    }
  });
  return out;
}

}  // namespace morphology

std::vector<float> morph(std::span<const float> values, std::uint64_t w, std::uint64_t h, std::uint64_t radius,
                         bool dilate) {
  std::uint64_t n = 0;
  // A size that overflows, or an image shorter than w * h, yields an empty vector.
  if (__builtin_mul_overflow(w, h, &n) || values.size() < n) return {};
  if (radius == 0 || n == 0) return {values.begin(), values.end()};
  if (radius >= 3) {
    const std::span<const float> image = values.first(static_cast<std::size_t>(n));
    // The fast route combines values in another order than the passes. That does not matter for
    // ordinary numbers, but it could change the outcome for NaN and negative zero, so those images
    // go to direct.
    const bool plain = std::ranges::none_of(image, [](float v) { return std::isnan(v) || (v == 0 && std::signbit(v)); });
    if (plain) {
      // A 1024 × 1024 image has exactly 2^20 values: radius 10 goes to tiled, and radius 65 to
      // dense.
      std::vector<float> out = n >= TILED_VALUES && h >= BAND_ROWS && w >= TILE_COLUMNS && radius <= TILED_MAX_RADIUS
                                   ? morphology::tiled(image, w, h, radius, dilate)
                                   : morphology::dense(image, w, h, radius, dilate);
      // Values after the first w * h are passed on unchanged, as direct does by copying its whole
      // input.
      out.insert(out.end(), values.begin() + static_cast<std::ptrdiff_t>(n), values.end());
      return out;
    }
  }
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(h);
  // Beyond twice the longer side every pixel already holds the extreme of the whole image.
  const std::uint64_t passes = std::min(radius, 2 * std::max(w, h) + 2);
  // A 10 × 4 image with radius 1000 runs 22 passes.
  return dilate ? direct<true>(values, W, H, passes) : direct<false>(values, W, H, passes);
}

}  // namespace ostrel::algo::matting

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
constexpr std::uint64_t TILED_MAX_RADIUS = 64;
constexpr std::uint64_t BAND_ROWS = 128;
constexpr std::uint64_t TILE_COLUMNS = 256;
constexpr std::size_t TRANSPOSE_BLOCK = 32;

template <bool Dilate>
float ext(float a, float b) {
  if constexpr (Dilate) {
    return std::fmax(a, b);
  } else {
    return std::fmin(a, b);
  }
}

template <bool Dilate>
constexpr float identity() {
  return Dilate ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

template <bool Dilate>
void running_extreme_t(std::span<const float> line, std::span<float> output, std::uint64_t q,
                       std::vector<float>& pre, std::vector<float>& suf) {
  const std::size_t n = line.size();
  if (n == 0) return;
  const std::size_t qq = static_cast<std::size_t>(q);
  const std::size_t b = 2 * qq + 1;
  const std::size_t total = (n + 2 * qq + b - 1) / b * b;
  pre.resize(total);
  suf.resize(total);
  auto padded = [&](std::size_t i) { return i < qq || i >= qq + n ? identity<Dilate>() : line[i - qq]; };
  for (std::size_t i = 0; i < total; ++i) pre[i] = i % b == 0 ? padded(i) : ext<Dilate>(pre[i - 1], padded(i));
  for (std::size_t i = total; i-- > 0;) suf[i] = i % b == b - 1 ? padded(i) : ext<Dilate>(suf[i + 1], padded(i));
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

struct Scratch {
  std::vector<float> a, b, line, out;
};

Scratch& worker_scratch() {
  thread_local Scratch s;
  return s;
}

void transpose(const float* src, float* dst, std::size_t rows, std::size_t cols) {
  // src is rows × cols; dst becomes cols × rows. One task per block of 32 source columns.
  const std::size_t blocks = (cols + TRANSPOSE_BLOCK - 1) / TRANSPOSE_BLOCK;
  base::parallel_for(blocks, [&](std::size_t bi) {
    const std::size_t c0 = bi * TRANSPOSE_BLOCK, c1 = std::min(cols, c0 + TRANSPOSE_BLOCK);
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = c0; c < c1; ++c) dst[c * rows + r] = src[r * cols + c];
    }
  });
}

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
    const std::vector<float>& src = p % 2 == 0 ? a : b;
    std::vector<float>& dst = p % 2 == 0 ? b : a;
    const bool square = p % 2 == 0;
    base::parallel_for(h, [&](std::size_t y) {
      for (std::size_t x = 0; x < w; ++x) {
        float v = src[y * w + x];
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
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

void running_extreme(std::span<const float> line, std::span<float> output, std::uint64_t q, bool dilate,
                     std::vector<float>& scratch_a, std::vector<float>& scratch_b) {
  running(line, output, q, dilate, scratch_a, scratch_b);
}

std::vector<float> max_square(std::span<const float> values, std::uint64_t w, std::uint64_t h, std::uint64_t q,
                              bool dilate) {
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(h);
  std::vector<float> across(W * H), out(W * H);
  if (W == 0 || H == 0) return out;
  std::vector<float> a, b, line(H), col(H);
  const std::uint64_t qx = std::min(q, w - 1), qy = std::min(q, h - 1);
  for (std::size_t y = 0; y < H; ++y)
    running(values.subspan(y * W, W), std::span(across).subspan(y * W, W), qx, dilate, a, b);
  for (std::size_t x = 0; x < W; ++x) {
    for (std::size_t y = 0; y < H; ++y) line[y] = across[y * W + x];
    running(line, col, qy, dilate, a, b);
    for (std::size_t y = 0; y < H; ++y) out[y * W + x] = col[y];
  }
  return out;
}

namespace morphology {

std::vector<float> parallel_square(std::span<const float> values, std::uint64_t w, std::uint64_t h,
                                   std::uint64_t q, bool dilate) {
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(h);
  std::vector<float> across(W * H);
  if (W == 0 || H == 0) return across;
  const std::uint64_t qx = std::min(q, w - 1), qy = std::min(q, h - 1);
  photo_util::par_rows(std::span(across), W, [&](std::size_t y, std::span<float> row) {
    Scratch& s = worker_scratch();
    running(values.subspan(y * W, W), row, qx, dilate, s.a, s.b);
  });
  std::vector<float> columns(W * H);
  transpose(across.data(), columns.data(), H, W);
  photo_util::par_rows(std::span(columns), H, [&](std::size_t, std::span<float> column) {
    Scratch& s = worker_scratch();
    s.line.assign(column.begin(), column.end());
    running(s.line, column, qy, dilate, s.a, s.b);
  });
  transpose(columns.data(), across.data(), W, H);
  return across;
}

std::vector<float> dense(std::span<const float> values, std::uint64_t w, std::uint64_t h, std::uint64_t r,
                         bool dilate) {
  const std::uint64_t n = w * h;
  const std::uint64_t s = std::min(r - r / 2, std::max(w, h) - 1);
  const std::uint64_t c = std::min(r / 2, w + h >= 2 ? w + h - 2 : 0);
  std::vector<float> a = n >= PARALLEL_VALUES ? parallel_square(values, w, h, s, dilate)
                                              : max_square(values, w, h, s, dilate);
  if (c == 0) return a;
  std::vector<float> b(a.size());
  bool in_a = true;
  auto apply = [&](std::uint64_t k) {
    const std::vector<float>& src = in_a ? a : b;
    std::vector<float>& dst = in_a ? b : a;
    cross(src, dst, w, h, k, dilate);
    in_a = !in_a;
  };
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
  return in_a ? a : b;
}

void cross(std::span<const float> source, std::span<float> target, std::uint64_t w, std::uint64_t h,
           std::uint64_t k, bool dilate) {
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(h);
  if (W == 0 || H == 0) return;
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
  std::vector<float> out(W * H, 0.0f);
  const std::size_t bands = (H + BAND_ROWS - 1) / BAND_ROWS;
  base::parallel_for(bands, [&](std::size_t band) {
    std::vector<float> tile;
    const std::size_t y0 = band * BAND_ROWS, y1 = std::min(H, y0 + BAND_ROWS);
    const std::size_t hy0 = y0 > R ? y0 - R : 0, hy1 = std::min(H, y1 + R);
    for (std::size_t x0 = 0; x0 < W; x0 += TILE_COLUMNS) {
      const std::size_t x1 = std::min(W, x0 + TILE_COLUMNS);
      const std::size_t hx0 = x0 > R ? x0 - R : 0, hx1 = std::min(W, x1 + R);
      const std::size_t tw = hx1 - hx0, th = hy1 - hy0;
      const float first = values[hy0 * W + hx0];
      bool uniform = true;
      for (std::size_t y = hy0; y < hy1 && uniform; ++y) {
        const float* row = values.data() + y * W;
        for (std::size_t x = hx0; x < hx1; ++x) {
          if (row[x] != first) {
            uniform = false;
            break;
          }
        }
      }
      if (uniform) {
        for (std::size_t y = y0; y < y1; ++y) std::fill(out.begin() + static_cast<std::ptrdiff_t>(y * W + x0),
                                                        out.begin() + static_cast<std::ptrdiff_t>(y * W + x1), first);
        continue;
      }
      tile.resize(tw * th);
      for (std::size_t y = 0; y < th; ++y)
        std::copy_n(values.data() + (hy0 + y) * W + hx0, tw, tile.data() + y * tw);
      const std::vector<float> done = dense(tile, tw, th, r, dilate);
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
  if (__builtin_mul_overflow(w, h, &n) || values.size() < n) return {};
  if (radius == 0 || n == 0) return {values.begin(), values.end()};
  if (radius >= 3) {
    const std::span<const float> image = values.first(static_cast<std::size_t>(n));
    const bool plain = std::ranges::none_of(image, [](float v) { return std::isnan(v) || (v == 0 && std::signbit(v)); });
    if (plain) {
      std::vector<float> out = n >= TILED_VALUES && h >= BAND_ROWS && w >= TILE_COLUMNS && radius <= TILED_MAX_RADIUS
                                   ? morphology::tiled(image, w, h, radius, dilate)
                                   : morphology::dense(image, w, h, radius, dilate);
      out.insert(out.end(), values.begin() + static_cast<std::ptrdiff_t>(n), values.end());
      return out;
    }
  }
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(h);
  // Beyond twice the longer side every pixel already holds the extreme of the whole image.
  const std::uint64_t passes = std::min(radius, 2 * std::max(w, h) + 2);
  return dilate ? direct<true>(values, W, H, passes) : direct<false>(values, W, H, passes);
}

}  // namespace ostrel::algo::matting

// Mosaic, Minimum, Maximum and Offset.

#include <algorithm>
#include <cmath>
#include <limits>

#include "later_bodies.hpp"
#include "stylize_util.hpp"

namespace ostrel::algo {

using namespace stylize_util;

namespace {

// Shifts the remainder into 0..b-1, since % takes the sign of a: for a = -3 and b = 10 it gives
// -3, which becomes 7. b must be positive.
inline std::int64_t fmod_pos(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t m = a % b;
  return m < 0 ? m + b : m;
}

}  // namespace

namespace stylize {

// Cells are laid out from the corner of cx.bounds, not of the tile, and averaged over their whole
// area inside the bounds, so tiles that share a cell paint it alike. The window must therefore
// reach past the tile to the edges of the cells it touches.
Samples mosaic(const Window& w, const Tile& t, const FilterContext& cx, float cell_size) {
  const std::size_t c = w.channels;
  if (t.is_empty() || c == 0) return {};
  Samples out(t.area() * c, 0.0f);
  const geom::Rect& b = cx.bounds;
  // std::max would let a NaN through here, so it is replaced first; the floor of 1 keeps the
  // divisor s from being zero.
  const float raised = std::isnan(cell_size) ? 1.0f : std::max(cell_size, 1.0f);
  const std::int64_t s = std::min<std::int64_t>(detail::round_half_away(raised), INT32_MAX);
  // x1 and y1 are exclusive, hence the - 1. With bounds at 0, s = 8 and a tile from 10 to 20, the
  // columns run from 10 / 8 = 1 to 19 / 8 = 2.
  const std::int64_t i0 = fdiv(std::int64_t{t.x0} - b.x0, s), i1 = fdiv(std::int64_t{t.x1} - 1 - b.x0, s);
  const std::int64_t j0 = fdiv(std::int64_t{t.y0} - b.y0, s), j1 = fdiv(std::int64_t{t.y1} - 1 - b.y0, s);
  std::vector<float> acc(c);
  for (std::int64_t j = j0; j <= j1; ++j) {
    for (std::int64_t i = i0; i <= i1; ++i) {
      const std::int64_t cl = b.x0 + i * s, cr = cl + s, ct = b.y0 + j * s, cb = ct + s;
      std::fill(acc.begin(), acc.end(), 0.0f);
      float count = 0;
      for (std::int64_t y = std::max<std::int64_t>(b.y0, ct); y < std::min<std::int64_t>(b.y1, cb); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(b.x0, cl); x < std::min<std::int64_t>(b.x1, cr); ++x) {
          count += 1;
          const float* p = at(w, x, y);
          if (!p) continue;
          if (!cx.alpha) {
            for (std::size_t k = 0; k < c; ++k) acc[k] += p[k];
          } else {
            const float a = p[c - 1];
            for (std::size_t k = 0; k + 1 < c; ++k) acc[k] += p[k] * a;
            acc[c - 1] += a;
          }
        }
      }
      if (count > 0) {
        for (float& v : acc) v /= count;
      }
      // Undoes the alpha weighting of the sums. Colour 1 at alpha 1 beside colour 0 at alpha 0
      // gives 0.5 / 0.5 = 1 at alpha 0.5, so hidden colour does not bleed in.
      if (cx.alpha && c > 1) {
        const float m = acc[c - 1];
        for (std::size_t k = 0; k + 1 < c; ++k) acc[k] = m > 0.0000001f ? acc[k] / m : 0.0f;
      }
      for (std::int64_t y = std::max<std::int64_t>(t.y0, ct); y < std::min<std::int64_t>(t.y1, cb); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(t.x0, cl); x < std::min<std::int64_t>(t.x1, cr); ++x) {
          float* px = out.data() + (static_cast<std::size_t>(y - t.y0) * t.width() + static_cast<std::size_t>(x - t.x0)) * c;
          std::copy(acc.begin(), acc.end(), px);
        }
      }
    }
  }
  return out;
}

}  // namespace stylize

namespace other {

namespace {

// The extreme of two values; a NaN loses against any number.
inline float extreme(float a, float b, bool maximum) noexcept {
  // std::max and std::min return their first argument when either one is NaN, so without these
  // tests the result would depend on argument order.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return maximum ? std::max(a, b) : std::min(a, b);
}

}  // namespace

// Sets out[j] to the extreme of s[j..j+n-1] at a cost that does not grow with n. g runs forward
// and h backward, both restarting at blocks of n, and a window is the tail of one block (h) plus
// the head of the next (g). For the maximum of {3,1,4,1,5} with n = 3, g = {3,3,4,1,5}, h =
// {4,4,4,5,5} and out = {4,4,5}. out must not be the storage behind s, as it is cleared first.
void running_extreme(std::span<const float> s, std::size_t n, bool maximum, std::vector<float>& out) {
  out.clear();
  if (n < 2) {
    out.assign(s.begin(), s.end());
    return;
  }
  const std::size_t len = s.size();
  // Too short an input leaves out empty; the unsigned len - n + 1 below relies on this test.
  if (len < n) return;
  std::vector<float> g(len), h(len);
  for (std::size_t i = 0; i < len; ++i) g[i] = i % n == 0 ? s[i] : extreme(g[i - 1], s[i], maximum);
  for (std::size_t i = len; i-- > 0;) h[i] = (i + 1) % n == 0 || i + 1 == len ? s[i] : extreme(h[i + 1], s[i], maximum);
  out.resize(len - n + 1);
  for (std::size_t j = 0; j + n <= len; ++j) out[j] = extreme(h[j], g[j + n - 1], maximum);
}

// Squareness runs a row pass and then a column pass; otherwise a disc is built up from one
// horizontal run per dy. Alpha is treated like the other channels, and a radius below 1 returns
// the crop unchanged.
Samples min_max_preserve(const Window& w, const Tile& t, bool maximum, filters::Preserve preserve, float radius) {
  const float r = std::isnan(radius) ? 0.0f : std::max(radius, 0.0f);
  // The cap comes before the cast because converting an out-of-range float to an integer is
  // undefined.
  const auto R = static_cast<std::int64_t>(std::min(r, 1e6f));
  Samples out = image::crop(w, t);
  const std::size_t c = w.channels;
  if (R == 0 || c == 0 || t.is_empty()) return out;
  const std::size_t tw = t.width(), th = t.height();
  std::vector<float> line, result;
  if (preserve == filters::Preserve::Squareness) {
    // The R extra rows above and below are used up by the column pass: th + 2R values with a
    // window of 2R + 1 leave exactly th.
    const std::size_t rows = th + 2 * static_cast<std::size_t>(R);
    const std::size_t win = 2 * static_cast<std::size_t>(R) + 1;
    std::vector<float> across(rows * tw);
    for (std::size_t k = 0; k < c; ++k) {
      for (std::size_t j = 0; j < rows; ++j) {
        const std::int64_t y = std::int64_t{t.y0} - R + static_cast<std::int64_t>(j);
        line.resize(tw + 2 * static_cast<std::size_t>(R));
        for (std::size_t i = 0; i < line.size(); ++i) line[i] = sample(w, std::int64_t{t.x0} - R + static_cast<std::int64_t>(i), y, k);
        running_extreme(line, win, maximum, result);
        std::copy(result.begin(), result.end(), across.begin() + static_cast<std::ptrdiff_t>(j * tw));
      }
      line.resize(rows);
      for (std::size_t i = 0; i < tw; ++i) {
        for (std::size_t j = 0; j < rows; ++j) line[j] = across[j * tw + i];
        running_extreme(line, win, maximum, result);
        for (std::size_t j = 0; j < th; ++j) out[(j * tw + i) * c + k] = result[j];
      }
    }
    return out;
  }
  // The seed loses to the samples of the first row merged, so the cropped values do not take part.
  const float start = maximum ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
  std::fill(out.begin(), out.end(), start);
  for (std::int64_t dy = -R; dy <= R; ++dy) {
    const float fdy = static_cast<float>(dy);
    // Half the disc's width at this row: r = 2.5 and dy = 2 give sqrt(2.25) = 1.5, cut to 1. The
    // small addend stops a root just under a whole number from losing a pixel.
    const auto half = static_cast<std::int64_t>(std::sqrt(std::max(r * r - fdy * fdy, 0.0f)) + 0.0001f);
    const std::size_t win = 2 * static_cast<std::size_t>(half) + 1;
    for (std::size_t k = 0; k < c; ++k) {
      for (std::size_t j = 0; j < th; ++j) {
        const std::int64_t y = std::int64_t{t.y0} + static_cast<std::int64_t>(j) + dy;
        line.resize(tw + 2 * static_cast<std::size_t>(half));
        for (std::size_t i = 0; i < line.size(); ++i) line[i] = sample(w, std::int64_t{t.x0} - half + static_cast<std::int64_t>(i), y, k);
        running_extreme(line, win, maximum, result);
        for (std::size_t i = 0; i < tw; ++i) {
          float& v = out[(j * tw + i) * c + k];
          v = extreme(v, result[i], maximum);
        }
      }
    }
  }
  return out;
}

// Works backwards from the output pixel to its source, so positive shifts move the picture right
// and down.
Samples offset(const Window& w, const Tile& t, const FilterContext& cx, const filters::Offset& f) {
  const std::size_t c = w.channels;
  Samples out(t.area() * c, 0.0f);
  const geom::Rect& b = cx.bounds;
  if (b.is_empty() || c == 0) return out;
  const std::int64_t bw = b.width(), bh = b.height();
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    // i advances in the loop header so that the continue below still steps over the pixel, leaving
    // it zero.
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      std::int64_t sx = std::int64_t{x} - f.horizontal, sy = std::int64_t{y} - f.vertical;
      switch (f.undefined) {
        case filters::UndefinedAreas::Wrap:
          // With bounds 0 to 100, x = 5 and a shift of 10, sx = -5 wraps to 95.
          sx = b.x0 + fmod_pos(sx - b.x0, bw);
          sy = b.y0 + fmod_pos(sy - b.y0, bh);
          break;
        case filters::UndefinedAreas::Repeat:
          sx = std::clamp<std::int64_t>(sx, b.x0, b.x1 - 1);
          sy = std::clamp<std::int64_t>(sy, b.y0, b.y1 - 1);
          break;
        case filters::UndefinedAreas::Transparent:
          if (sx < b.x0 || sx >= b.x1 || sy < b.y0 || sy >= b.y1) continue;
          break;
      }
      if (const float* p = at(w, sx, sy)) std::copy(p, p + c, out.data() + i);
    }
  }
  return out;
}

}  // namespace other
}  // namespace ostrel::algo

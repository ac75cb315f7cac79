// Color Halftone (a rotated lattice of dots per channel) and Mezzotint (seeded random thresholds).

#include <algorithm>
#include <cmath>
#include <numbers>

#include "later_bodies.hpp"
#include "stylize_util.hpp"

namespace ostrel::algo::pixelate {

using namespace stylize_util;

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float QUARTER_PI = 0.7853982f;

// Dot radius, in cell widths, that inks the fraction a of a cell. Up to a quarter of pi the disc
// fits inside the cell and its area formula is inverted. Beyond that the radius rises linearly
// from 0.5 to 0.7071 at a = 1, half the diagonal, where the dot covers the cell completely.
inline float dot_fraction(float a) noexcept {
  if (a <= QUARTER_PI) return std::sqrt(a / PI);
  return ((a - QUARTER_PI) / 0.21460181f) * 0.20710677f + 0.5f;
}

// One channel's screen over one tile: dot radii of the cells that can reach it, computed on first use.
class Screen {
 public:
  // Rotates the four tile corners into the lattice axes and takes the range of cells they span,
  // with two cells to spare on each side. A span of 0 to 40 with g = 10 covers cells -2 to 6.
  Screen(float cos, float sin, float g, const geom::Rect& t, float bx0, float by0) : g_(g) {
    float lo_u = INFINITY, hi_u = -INFINITY, lo_v = INFINITY, hi_v = -INFINITY;
    for (const float x : {static_cast<float>(t.x0) - bx0, static_cast<float>(t.x1) - bx0}) {
      for (const float y : {static_cast<float>(t.y0) - by0, static_cast<float>(t.y1) - by0}) {
        const float u = x * cos + y * sin, v = y * cos - x * sin;
        lo_u = std::min(lo_u, u), hi_u = std::max(hi_u, u), lo_v = std::min(lo_v, v), hi_v = std::max(hi_v, v);
      }
    }
    const float lim = 4'000'000.0f;
    // The negated form also rejects NaN. Returning early leaves the table empty, which turns off
    // caching but not the drawing.
    if (!(std::abs(lo_u) <= lim && std::abs(hi_u) <= lim && std::abs(lo_v) <= lim && std::abs(hi_v) <= lim)) return;
    n0_ = static_cast<std::int64_t>(std::floor(lo_u / g)) - 2;
    m0_ = static_cast<std::int64_t>(std::floor(lo_v / g)) - 2;
    cols_ = static_cast<std::int64_t>(std::floor(hi_u / g)) - n0_ + 3;
    rows_ = static_cast<std::int64_t>(std::floor(hi_v / g)) - m0_ + 3;
    if (cols_ <= 0 || rows_ <= 0 || cols_ * rows_ > 262'144) return;
    // NaN marks a cell whose radius has not been computed yet.
    radius_.assign(static_cast<std::size_t>(cols_ * rows_), NAN);
  }
  // Null means the cell has no cache entry, and the caller has to compute the radius each time.
  // The table is not resized after construction, so a returned pointer stays valid as long as the
  // screen does.
  float* slot(std::int64_t n, std::int64_t m) noexcept {
    if (radius_.empty() || n < n0_ || m < m0_ || n >= n0_ + cols_ || m >= m0_ + rows_) return nullptr;
    return &radius_[static_cast<std::size_t>((m - m0_) * cols_ + (n - n0_))];
  }
  float g() const noexcept { return g_; }

 private:
  float g_;
  std::int64_t n0_ = 0, m0_ = 0, cols_ = 0, rows_ = 0;
  std::vector<float> radius_;
};

}  // namespace

Samples color_halftone(const Window& w, const Tile& t, const FilterContext& cx, const filters::ColorHalftone& f) {
  Samples out = image::crop(w, t);
  const Convert cv(cx.mode, cx.alpha);
  const std::size_t c = w.channels;
  if (c == 0 || cv.channels() != c) return out;
  const bool lab = static_cast<color::ColorMode>(cx.mode) == color::ColorMode::Lab;
  const bool cmyk = cv.cmyk();
  const std::size_t colours = lab ? 3 : (cx.alpha ? c - 1 : c);
  // A radius of at least 1 keeps g above zero for the divisions by it.
  const float r = std::isnan(f.max_radius) ? 1.0f : std::max(f.max_radius, 1.0f);
  // Makes r half the diagonal of a cell, so a full dot reaches exactly to the corners.
  const float g = r * 1.4142135f;
  const float bx0 = static_cast<float>(cx.bounds.x0), by0 = static_cast<float>(cx.bounds.y0);
  geom::Rect clampr = w.rect.intersect(cx.bounds);
  if (clampr.is_empty()) clampr = w.rect;

  // The channel value at an image point, from the sRGB conversion in Lab.
  const auto value_at = [&](float px, float py, std::size_t k) {
    const std::int32_t x = std::clamp(floor_i32(px), clampr.x0, clampr.x1 - 1);
    const std::int32_t y = std::clamp(floor_i32(py), clampr.y0, clampr.y1 - 1);
    const float* p = at(w, x, y);
    if (!p) return 0.0f;
    if (lab) return cv.to_rgba(p)[k];
    return p[k];
  };

  std::vector<float> ink(t.area() * colours);
  for (std::size_t k = 0; k < colours; ++k) {
    // Channels after the fourth reuse the fourth angle.
    const float theta = f.angles[std::min<std::size_t>(k, 3)] * 0.017453292f;
    const float co = std::cos(theta), si = std::sin(theta);
    Screen screen(co, si, g, t, bx0, by0);
    const auto dot_radius = [&](std::int64_t n, std::int64_t m, float cxp, float cyp) {
      float* cached = screen.slot(n, m);
      if (cached && !std::isnan(*cached)) return *cached;
      // The tone of a cell is the mean of five points: its centre and four points a quarter cell
      // away along both lattice-independent image axes.
      const float q = g / 4.0f;
      float mean = (value_at(cxp, cyp, k) + value_at(cxp - q, cyp - q, k) + value_at(cxp + q, cyp - q, k) +
                    value_at(cxp - q, cyp + q, k) + value_at(cxp + q, cyp + q, k)) /
                   5.0f;
      mean = std::clamp(mean, 0.0f, 1.0f);
      // CMYK samples already measure ink; in the other modes a dark value has to produce a large
      // dot, so the mean is inverted.
      const float a = cmyk ? mean : 1.0f - mean;
      const float radius = g * dot_fraction(a);
      if (cached) *cached = radius;
      return radius;
    };
    std::size_t i = 0;
    for (std::int32_t y = t.y0; y < t.y1; ++y) {
      for (std::int32_t x = t.x0; x < t.x1; ++x, ++i) {
        const float X = static_cast<float>(x) + 0.5f - bx0, Y = static_cast<float>(y) + 0.5f - by0;
        const float pu = X * co + Y * si, pv = Y * co - X * si;
        const auto n0 = static_cast<std::int64_t>(std::floor(pu / g)), m0 = static_cast<std::int64_t>(std::floor(pv / g));
        float best = 0.0f;
        // A dot can reach up to 0.7071 cell widths from its centre and so spill into neighbouring
        // cells, which is why the cells around the pixel are searched too.
        for (std::int64_t m = m0 - 1; m <= m0 + 1; ++m) {
          for (std::int64_t n = n0 - 1; n <= n0 + 1; ++n) {
            const float cu = (static_cast<float>(n) + 0.5f) * g, cvv = (static_cast<float>(m) + 0.5f) * g;
            const float ix = bx0 + co * cu - si * cvv, iy = by0 + si * cu + co * cvv;
            const float ddx = static_cast<float>(x) + 0.5f - ix, ddy = static_cast<float>(y) + 0.5f - iy;
            const float d = std::sqrt(ddx * ddx + ddy * ddy);
            // No dot is larger than r, so from here on its coverage would be zero and the radius
            // need not be computed.
            if (!(d < r + 0.5f)) continue;
            const float R = dot_radius(n, m, ix, iy);
            // Coverage falls off over one pixel at the rim and is capped by the area of the dot.
            // At R = 0.2 and d = 0 the rim formula gives 0.7, but the cap lowers it to about 0.13.
            // Overlapping dots take the maximum, so ink does not add up.
            best = std::max(best, std::min(std::clamp(R - d + 0.5f, 0.0f, 1.0f), PI * R * R));
          }
        }
        ink[i * colours + k] = cmyk ? best : 1.0f - best;
      }
    }
  }
  // Written back only after every channel is screened, since Lab needs all three RGB results for
  // one conversion. Alpha keeps its cropped value.
  for (std::size_t i = 0; i < t.area(); ++i) {
    float* px = out.data() + i * c;
    const float* v = ink.data() + i * colours;
    if (lab) {
      cv.from_rgba({v[0], v[1], v[2], cx.alpha ? px[c - 1] : 1.0f}, px);
    } else {
      std::copy(v, v + colours, px);
    }
  }
  return out;
}

Samples mezzotint(const Window& w, const Tile& t, std::uint8_t mode, bool alpha, const filters::Mezzotint& f) {
  Samples out = image::crop(w, t);
  const Convert cv(mode, alpha);
  const std::size_t c = w.channels;
  if (c == 0 || cv.channels() != c) return out;
  const bool lab = static_cast<color::ColorMode>(mode) == color::ColorMode::Lab;
  const std::size_t colours = lab ? 3 : (alpha ? c - 1 : c);
  const std::uint32_t seed = f.seed;
  using K = filters::MezzotintType;
  // Depends only on the pixel position, the seed and the channel, so the pattern does not change
  // with the tile being rendered.
  const auto threshold = [&](std::int64_t x, std::int64_t y, std::uint32_t k) {
    const std::uint32_t C = k * 0xCB1AB31Fu;
    const auto h = [&](std::int64_t a, std::int64_t b, std::uint32_t salt) {
      return unit(clamp_i32(a), clamp_i32(b), seed, salt);
    };
    const auto lines = [&](std::int64_t L) {
      // Each row shifts its runs by its own random phase, which keeps their ends from lining up in
      // columns.
      const auto phase = static_cast<std::int64_t>(h(0, y, C + 0xBC2BFCD8u) * static_cast<float>(L));
      return h(fdiv(x + phase, L), y, C);
    };
    const auto strokes = [&](std::int64_t L) {
      // Constant along a diagonal, so it plays the part of the row. The sum x + y grows by 2 per
      // diagonal step, so a length of 10 covers about five pixels.
      const std::int64_t d = x - y;
      const auto phase = static_cast<std::int64_t>(h(d, 0, C + 0xAB36FC0Eu) * static_cast<float>(L));
      return h(fdiv(x + y + phase, L), d, C + 0x9A41FB44u);
    };
    switch (f.kind) {
      case K::FineDots: return h(x, y, C);
      case K::MediumDots: return h(fdiv(x, 2), fdiv(y, 2), C);
      case K::GrainyDots: return 0.5f * h(x, y, C) + 0.5f * h(fdiv(x, 3), fdiv(y, 3), C + 0x8DBAE5D9u);
      case K::CoarseDots: return h(fdiv(x, 3), fdiv(y, 3), C);
      case K::ShortLines: return lines(6);
      case K::MediumLines: return lines(14);
      case K::LongLines: return lines(32);
      case K::ShortStrokes: return strokes(5);
      case K::MediumStrokes: return strokes(10);
      case K::LongStrokes: return strokes(20);
    }
    // A kind outside the list falls back to a plain threshold at the middle.
    return 0.5f;
  };
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      float* px = out.data() + i;
      if (lab) {
        raster::Rgba rgba = cv.to_rgba(px);
        // Lab pixels are thresholded as RGB and converted back. A value equal to its threshold
        // becomes 0.
        for (std::uint32_t k = 0; k < 3; ++k) rgba[k] = rgba[k] > threshold(x, y, k) ? 1.0f : 0.0f;
        rgba[3] = alpha ? px[c - 1] : 1.0f;
        cv.from_rgba(rgba, px);
        continue;
      }
      for (std::size_t k = 0; k < colours; ++k) {
        px[k] = px[k] > threshold(x, y, static_cast<std::uint32_t>(k)) ? 1.0f : 0.0f;
      }
    }
  }
  return out;
}

}  // namespace ostrel::algo::pixelate

/*
 * Holds the smoothing filters for row-major float planes and the per-pixel arithmetic for haze,
 * edge masks and vignettes. The running box mean is the base: the guided filters derive local
 * linear coefficients from it, and the Gaussian blur is three box means in a row. Parallel loops
 * split the work so that tasks write to separate elements, which is why they need no locks. The
 * vignette works in two steps, with a shape computed from the settings and the picture size and
 * then applied row by row.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/algo/camera_raw/stages.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::camera_raw {

namespace {

// Columns handled together in the vertical pass of box_mean; it is also the size of that pass's
// array of sums.
constexpr std::size_t STRIP = 256;

// Repeats the border sample for positions outside the plane. n must not be zero, as n - 1 would
// wrap.
std::size_t clamped(std::ptrdiff_t k, std::size_t n) {
  if (k < 0) return 0;
  return std::min(static_cast<std::size_t>(k), n - 1);
}

// Element-wise work over a plane, cut into runs handed to the pool.
void each_index(std::size_t n, auto&& body) {
  // Runs may execute at the same time, so a body may write only to elements belonging to its own
  // index.
  base::parallel_for_ranges(n, 65536, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) body(i);
  });
}

// The local model is output = a * guide + b: a says how strongly the guide's detail is followed, b
// is the offset.
struct Coefficients {
  Plane a, b;
};

// The guided filter's smoothed linear coefficients; the products are reduced to their means as
// soon as they are made, so no more than five planes are held at once.
Coefficients coefficients(std::span<const float> I, std::span<const float> p, std::size_t w, std::size_t h,
                          std::size_t r, float eps) {
  const std::size_t n = w * h;
  const Plane mi = box_mean(I, w, h, r);
  const Plane mp = box_mean(p, w, h, r);
  Plane a, b;
  {
    // The inner block releases this scratch plane before the later means allocate theirs.
    Plane product(std::min(I.size(), p.size()));
    each_index(product.size(), [&](std::size_t i) { product[i] = I[i] * p[i]; });
    // Until the loop below rewrites them in place, a holds the mean of I * p and b the mean of I *
    // I.
    a = box_mean(product, w, h, r);
    each_index(product.size(), [&](std::size_t i) { product[i] = I[i] * I[i]; });
    b = box_mean(product, w, h, r);
  }
  // A slightly negative variance from rounding enters the division as it is.
  each_index(n, [&](std::size_t i) {
    // Covariance over variance plus eps. With both at 0.04 and eps 0.01 the slope is 0.8, so most
    // of an edge survives; where the guide is flat the slope falls to 0 and the result is the
    // plain mean of p. Both a[i] and b[i] are read here, so they may be overwritten only
    // afterwards.
    const float ai = (a[i] - mi[i] * mp[i]) / (eps + (b[i] - mi[i] * mi[i]));
    a[i] = ai;
    b[i] = mp[i] - ai * mi[i];
  });
  Coefficients out;
  out.a = box_mean(a, w, h, r);
  // Frees the unsmoothed slopes before the next box mean allocates its own planes.
  a = Plane();
  out.b = box_mean(b, w, h, r);
  return out;
}

// Averages f by f cells. The grid size must be rounded up, as guided_fast does, so that x / f
// stays below sw. With w = 10 and f = 4 the cells are 4, 4 and 2 columns wide, which is why
// samples are counted per cell.
Plane cell_means(std::span<const float> plane, std::size_t w, std::size_t h, std::size_t f, std::size_t sw,
                 std::size_t sh) {
  Plane out(sw * sh);
  base::parallel_for(sh, [&](std::size_t cy) {
    std::vector<double> sums(sw, 0.0);
    std::vector<std::size_t> counts(sw, 0);
    for (std::size_t y = cy * f; y < std::min(h, cy * f + f); ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        sums[x / f] += plane[y * w + x];
        ++counts[x / f];
      }
    }
    for (std::size_t cx = 0; cx < sw; ++cx) {
      out[cy * sw + cx] = static_cast<float>(sums[cx] / static_cast<double>(std::max<std::size_t>(counts[cx], 1)));
    }
  });
  return out;
}

}  // namespace

// Mean over a square window of side 2r + 1, done as a horizontal and then a vertical pass. Running
// sums make the cost per sample independent of r. A radius of zero returns a copy.
Plane box_mean(std::span<const float> plane, std::size_t w, std::size_t h, std::size_t r) {
  if (w == 0 || h == 0 || r == 0) return Plane(plane.begin(), plane.end());
  // The divisor stays the same at the borders because repeated edge samples fill the window: for
  // the row 1, 2, 3 and r = 1 the first mean is (1 + 1 + 2) / 3.
  const double window = static_cast<double>(2 * r + 1);
  const auto ir = static_cast<std::ptrdiff_t>(r);
  Plane across(w * h);
  base::parallel_for_ranges(h, std::max<std::size_t>(1, 16384 / w), [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
      const float* in = plane.data() + y * w;
      float* out = across.data() + y * w;
      // Double precision keeps the rounding error of the repeated additions and subtractions
      // small.
      double sum = 0;
      for (std::ptrdiff_t k = -ir; k <= ir; ++k) sum += in[clamped(k, w)];
      for (std::size_t x = 0; x < w; ++x) {
        out[x] = static_cast<float>(sum / window);
        const auto xi = static_cast<std::ptrdiff_t>(x);
        // Moves the window one sample on. Both positions are clamped like those of the initial
        // sum, so a sample leaves exactly as often as it entered.
        sum += in[clamped(xi + ir + 1, w)];
        sum -= in[clamped(xi - ir, w)];
      }
    }
  });
  Plane out(w * h);
  // The vertical pass walks down strips of columns, reading memory row by row instead of jumping a
  // whole row per sample. A width of 600 gives three strips, the last one 88 columns wide.
  const std::size_t strips = (w + STRIP - 1) / STRIP;
  base::parallel_for(strips, [&](std::size_t s) {
    const std::size_t x0 = s * STRIP;
    const std::size_t cols = std::min(STRIP, w - x0);
    std::array<double, STRIP> sums{};
    for (std::ptrdiff_t k = -ir; k <= ir; ++k) {
      const float* row = across.data() + clamped(k, h) * w + x0;
      for (std::size_t c = 0; c < cols; ++c) sums[c] += row[c];
    }
    for (std::size_t y = 0; y < h; ++y) {
      float* dst = out.data() + y * w + x0;
      for (std::size_t c = 0; c < cols; ++c) dst[c] = static_cast<float>(sums[c] / window);
      const auto yi = static_cast<std::ptrdiff_t>(y);
      const float* add = across.data() + clamped(yi + ir + 1, h) * w + x0;
      const float* sub = across.data() + clamped(yi - ir, h) * w + x0;
      for (std::size_t c = 0; c < cols; ++c) {
        sums[c] += add[c];
        sums[c] -= sub[c];
      }
    }
  });
  return out;
}

// Smooths p while following the edges of I, with the coefficients computed at full size.
Plane guided(std::span<const float> I, std::span<const float> p, std::size_t w, std::size_t h, std::size_t r,
             float eps) {
  const Coefficients c = coefficients(I, p, w, h, r, eps);
  Plane out(w * h);
  each_index(w * h, [&](std::size_t i) { out[i] = c.a[i] * I[i] + c.b[i]; });
  return out;
}

// Computes the coefficients on a grid reduced by f, then interpolates them and applies them to the
// full-size guide. Fine detail in the result therefore comes from I, while p enters through its
// cell means alone. f must not be zero.
Plane guided_fast(std::span<const float> I, std::span<const float> p, std::size_t w, std::size_t h, std::size_t r,
                  float eps, std::size_t f) {
  const std::size_t sw = (w + f - 1) / f;
  const std::size_t sh = (h + f - 1) / f;
  const Plane si = cell_means(I, w, h, f, sw, sh);
  const Plane sp = cell_means(p, w, h, f, sw, sh);
  // The radius shrinks with the grid, so 60 at f = 4 becomes 15; it stays at least 1 so that some
  // smoothing remains.
  const Coefficients c = coefficients(si, sp, sw, sh, std::max<std::size_t>(r / f, 1), eps);
  Plane out(w * h);
  const auto ff = static_cast<float>(f);
  base::parallel_for_ranges(h, std::max<std::size_t>(1, 16384 / std::max<std::size_t>(w, 1)),
                            [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
      // Maps pixel centres to cell centres. With f = 4, row 6 lands at 1.125, an eighth of the way
      // from cell row 1 to 2; row 0 would land at -0.375 and is held at 0.
      const float v = std::clamp((static_cast<float>(y) + 0.5f) / ff - 0.5f, 0.0f, static_cast<float>(sh - 1));
      const auto j = static_cast<std::size_t>(v);
      const std::size_t j1 = std::min(j + 1, sh - 1);
      const float fy = v - static_cast<float>(j);
      for (std::size_t x = 0; x < w; ++x) {
        const float u = std::clamp((static_cast<float>(x) + 0.5f) / ff - 0.5f, 0.0f, static_cast<float>(sw - 1));
        const auto i = static_cast<std::size_t>(u);
        const std::size_t i1 = std::min(i + 1, sw - 1);
        const float fx = u - static_cast<float>(i);
        const auto at = [&](const Plane& q) {
          const float s0 = q[j * sw + i] + fx * (q[j * sw + i1] - q[j * sw + i]);
          const float s1 = q[j1 * sw + i] + fx * (q[j1 * sw + i1] - q[j1 * sw + i]);
          return s0 + fy * (s1 - s0);
        };
        out[y * w + x] = at(c.b) + at(c.a) * I[y * w + x];
      }
    }
  });
  return out;
}

// Picks three odd box widths whose combined variance approximates that of a Gaussian. For sigma 2,
// v is 48, the lower width 3 and m rounds to 2, so the widths are 3, 3 and 5 and the radii 1, 1
// and 2.
std::array<std::size_t, 3> gauss_radii(float sigma) {
  // Far beyond any picture a wider blur changes nothing more; the cap keeps the widths countable.
  sigma = std::min(sigma, 65536.0f);
  const float v = 12.0f * sigma * sigma;
  auto wl = static_cast<std::int64_t>(std::floor(std::sqrt(v / 3.0f + 1.0f)));
  // An even width has no centre sample and would shift the picture.
  if (wl % 2 == 0) --wl;
  wl = std::max<std::int64_t>(wl, 1);
  const auto wf = static_cast<float>(wl);
  const float m = std::clamp(std::round((v - 3.0f * wf * wf - 12.0f * wf - 9.0f) / (-4.0f * wf - 4.0f)), 0.0f, 3.0f);
  std::array<std::size_t, 3> radii{};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::int64_t width = static_cast<float>(k) < m ? wl : wl + 2;
    radii[k] = static_cast<std::size_t>((width - 1) / 2);
  }
  // Small sigmas, such as 0.5, give three widths of 1, which would not blur at all; one pass of
  // radius 1 takes their place.
  if (radii[0] == 0 && radii[1] == 0 && radii[2] == 0) radii[0] = 1;
  return radii;
}

Plane gauss(std::span<const float> plane, std::size_t w, std::size_t h, float sigma) {
  // Written as a negation so that a NaN sigma also returns a copy and never reaches the integer
  // conversion in gauss_radii.
  if (!(sigma >= 0.3f)) return Plane(plane.begin(), plane.end());
  const auto radii = gauss_radii(sigma);
  Plane out = box_mean(plane, w, h, radii[0]);
  out = box_mean(out, w, h, radii[1]);
  return box_mean(out, w, h, radii[2]);
}

// Minimum over a square window cut off at the borders. Taking row minima first and then the minima
// of those down the columns gives the same result as scanning the square.
Plane dark_channel(std::span<const float> m, std::size_t gw, std::size_t gh, std::size_t radius) {
  // Skips NaN samples. As the search starts from NONE, a window holding nothing but NaN yields
  // that largest float.
  const auto lowest = [](float a, float b) { return std::isnan(b) ? a : std::min(a, b); };
  constexpr float NONE = std::numeric_limits<float>::max();
  Plane across(gw * gh), out(gw * gh);
  for (std::size_t y = 0; y < gh; ++y) {
    for (std::size_t x = 0; x < gw; ++x) {
      float v = NONE;
      // The comparison comes before the subtraction because an unsigned x - radius would wrap near
      // the left border.
      for (std::size_t k = x > radius ? x - radius : 0; k <= std::min(x + radius, gw - 1); ++k) v = lowest(v, m[y * gw + k]);
      across[y * gw + x] = v;
    }
  }
  for (std::size_t y = 0; y < gh; ++y) {
    for (std::size_t x = 0; x < gw; ++x) {
      float v = NONE;
      for (std::size_t k = y > radius ? y - radius : 0; k <= std::min(y + radius, gh - 1); ++k) v = lowest(v, across[k * gw + x]);
      out[y * gw + x] = v;
    }
  }
  return out;
}

// Reads T, a coarse grid with s pixels to a cell, bilinearly for one picture row. Positive k
// pushes channels away from A, negative k pulls them towards it, more strongly where t is low.
// With A = 0.9, a channel of 0.6 and t = 0.5, k = 1 gives 0.3 and k = -1 gives 0.7125.
void recover_row(std::size_t y, std::span<Rgba> row, std::span<const float> T, std::size_t gw, std::size_t gh, float s,
                 const std::array<float, 3>& A, float k) {
  const float v = std::clamp((static_cast<float>(y) + 0.5f) / s - 0.5f, 0.0f, static_cast<float>(gh - 1));
  const auto j = static_cast<std::size_t>(v);
  const std::size_t j1 = std::min(j + 1, gh - 1);
  const float fy = v - static_cast<float>(j);
  for (std::size_t x = 0; x < row.size(); ++x) {
    const float u = std::clamp((static_cast<float>(x) + 0.5f) / s - 0.5f, 0.0f, static_cast<float>(gw - 1));
    const auto i = static_cast<std::size_t>(u);
    const std::size_t i1 = std::min(i + 1, gw - 1);
    const float fx = u - static_cast<float>(i);
    const float t0 = T[j * gw + i] + fx * (T[j * gw + i1] - T[j * gw + i]);
    const float t1 = T[j1 * gw + i] + fx * (T[j1 * gw + i1] - T[j1 * gw + i]);
    // The floor of 0.1 limits the division below to a tenfold gain.
    const float t = std::clamp(t0 + fy * (t1 - t0), 0.1f, 1.0f);
    for (std::size_t c = 0; c < 3; ++c) {
      float& ch = row[x][c];
      if (k >= 0) {
        ch = ch + k * ((A[c] + (ch - A[c]) / t) - ch);
      } else {
        ch = ch + (A[c] - ch) * (-k) * 0.5f * (1.0f - 0.5f * t);
      }
    }
  }
}

// Rates sample n from 0 on flat ground to 1 on an edge. The differences span two samples, or one
// at the border, and the weight rises between m / 2 and m: with m = 0.2 a gradient of 0.15 gives
// about 0.5. The added 0.0001 keeps the divisor above zero when m is 0.
float edge_weight(std::size_t n, std::size_t w, std::span<const float> ys, std::size_t h, float m) {
  const std::size_t x = n % w;
  const std::size_t y = n / w;
  const float gx = ys[y * w + std::min(x + 1, w - 1)] - ys[y * w + (x > 0 ? x - 1 : 0)];
  const float gy = ys[std::min(y + 1, h - 1) * w + x] - ys[(y > 0 ? y - 1 : 0) * w + x];
  const float g = std::hypot(gx, gy);
  const float f = std::clamp((g - 0.5f * m) / ((m + 0.0001f) - 0.5f * m), 0.0f, 1.0f);
  return photo_util::smoothstep(f);
}

void vignette_row(std::size_t y, std::span<Rgba> row, const VignetteShape& v) {
  // The vertical part of the distance is the same for the whole row, so it is computed once.
  const float cy = std::pow(std::fabs(((static_cast<float>(y) + 0.5f) - v.cy) / v.ry), v.exponent);
  const bool overlay = v.style == "paintOverlay";
  const bool color_priority = v.style == "colorPriority";
  for (std::size_t x = 0; x < row.size(); ++x) {
    // Distance is 1 on the curve with half-axes rx and ry: an ellipse at exponent 2, closer to a
    // rectangle as the exponent grows.
    const float d =
        std::pow(std::pow(std::fabs(((static_cast<float>(x) + 0.5f) - v.cx) / v.rx), v.exponent) + cy, 1.0f / v.exponent);
    float f = std::clamp((d - v.inner) / (v.outer - v.inner), 0.0f, 1.0f);
    f = photo_util::smoothstep(f);
    if (!(f > 0)) continue;
    Rgba& px = row[x];
    const float Y = std::clamp(photo_util::luma709(px[0], px[1], px[2]), 0.0f, 1.0f);
    if (overlay) {
      const float target = v.amount < 0 ? 0.0f : 1.0f;
      const float fa = f * std::fabs(v.amount);
      for (std::size_t c = 0; c < 3; ++c) px[c] = px[c] + fa * (target - px[c]);
      continue;
    }
    // At full strength an amount of -1 gives a factor of 0.25 and +1 a factor of 4.
    float L = std::exp2(f * 2.0f * v.amount);
    if (v.amount < 0 && v.highlights > 0) {
      // When darkening, luminance above 0.6 moves the factor back towards 1; at luminance 1 with
      // highlights at 1 the pixel keeps its value.
      const float q = std::clamp((Y - 0.6f) / 0.39999998f, 0.0f, 1.0f);
      L = L + (1.0f - L) * (photo_util::smoothstep(q) * v.highlights);
    }
    if (color_priority) {
      // Adding one shared offset preserves the differences between channels, while the
      // multiplication in the other branch preserves their ratios.
      const float delta = Y * L - Y;
      for (std::size_t c = 0; c < 3; ++c) px[c] += delta;
    } else {
      for (std::size_t c = 0; c < 3; ++c) px[c] *= L;
    }
  }
}

VignetteShape vignette_shape(const CameraRaw& s, std::size_t width, std::size_t height) {
  VignetteShape v;
  v.amount = s.vignette_amount / 100.0f;
  v.cx = static_cast<float>(width) / 2.0f;
  v.cy = static_cast<float>(height) / 2.0f;
  const float q = std::clamp(s.vignette_roundness, -100.0f, 100.0f) / 100.0f;
  v.rx = v.cx;
  v.ry = v.cy;
  // Positive roundness shortens the longer half-axis towards the shorter: 150 by 100 becomes 125
  // by 100 at 0.5 and a circle at 1. Negative roundness leaves the axes alone and raises the
  // exponent, up to 8.
  if (!(q < 0) && v.cx != v.cy) {
    const float lo = std::min(v.cx, v.cy);
    const float hi = std::max(v.cx, v.cy);
    const float grown = lo + (hi - lo) * (1.0f - q);
    if (v.cx > v.cy) {
      v.rx = grown;
    } else {
      v.ry = grown;
    }
  }
  v.exponent = std::max(-q, 0.0f) * 6.0f + 2.0f;
  const float u = std::clamp(s.vignette_midpoint, 0.0f, 100.0f) / 100.0f;
  const float f = std::clamp(s.vignette_feather, 0.0f, 100.0f) / 100.0f;
  // A higher midpoint moves the falloff inwards. Midpoint 50 and feather 50 give base 0.6, inner
  // 0.45 and outer 0.82.
  const float base = 1.0f - 0.8f * u;
  v.inner = base * (1.0f - f / 2.0f);
  // The extra 0.02 keeps outer above inner at zero feather, since vignette_row divides by their
  // difference.
  v.outer = base + (f / 2.0f) * (1.4f - base) + 0.02f;
  v.highlights = std::clamp(s.vignette_highlights, 0.0f, 100.0f) / 100.0f;
  v.style = s.vignette_style;
  return v;
}

}  // namespace ostrel::algo::camera_raw

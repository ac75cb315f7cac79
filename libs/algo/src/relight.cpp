/*
 * Relights an image with one directional light, treating blurred brightness as a height map. Each
 * pixel is divided by the local brightness, which flattens the existing shading, then multiplied
 * by a new shade taken from the slope of that map and the light's direction, with a warmth tint on
 * top. Blur and slope read beyond the requested rectangle, so the work is done on a window grown
 * by a margin. Large requests are cut into horizontal bands that share one sigma and sampling
 * distance.
 */
#include "ostrel/algo/relight.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ostrel/algo/filters/fxutil.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/row_convert.hpp"

namespace ostrel::algo::relight {

namespace {

// Comparisons that let a NaN through, as the filter's halo computes the same sizes.
float pclamp(float x, float lo, float hi) {
  x = x < lo ? lo : x;
  return x > hi ? hi : x;
}
// Limits that take the lower end for a NaN.
float limit(float x, float lo, float hi) {
  return x >= lo ? (x > hi ? hi : x) : lo;
}

std::int64_t round_half_away(double v) {
  if (std::isnan(v)) return 0;
  return base::saturating_cast<std::int64_t>(std::round(v));
}

constexpr std::uint64_t kBandPixels = 8'000'000;
constexpr std::size_t kMaxBands = 1'000'000;
// Below this the brightness is too dark to divide by: the colour would explode.
constexpr float kFloor = 0.04f;

}  // namespace

// Derives the blur and sampling distance from the shorter side of bounds. Softness 50 on 1000 by
// 500 gives sigma 500 * 0.04 = 20, k = 20 and margin 60 + 1 + 20 = 81. A NaN softness passes
// through to sigma, while k falls to 1 and margin to 2.
Sizes sizes(float softness, const geom::Rect& bounds) noexcept {
  const float s = pclamp(softness, 1.0f, 100.0f) / 100.0f * 0.08f;
  const float side = bounds.is_empty()
                         ? 1.0f
                         : std::fmax(static_cast<float>(std::min(bounds.width(), bounds.height())), 1.0f);
  Sizes out;
  out.sigma = pclamp(side * s, 2.0f, 96.0f);
  out.k = static_cast<std::int32_t>(std::clamp<std::int64_t>(round_half_away(out.sigma), 1, 32));
  out.margin = base::sat_add(
      base::sat_add(base::saturating_cast<std::int32_t>(std::ceil(std::fmax(out.sigma, 0.0f) * 3.0f)), 1),
      out.k);
  return out;
}

std::vector<float> relight_rect(const image::Image& source, const geom::Rect& rect, color::ColorMode mode,
                                bool alpha, const filters::Relight& p, std::int32_t k, float sigma) {
  // Starting from the crop means that any pixel skipped later keeps its source value.
  std::vector<float> out = image::crop(source, rect);
  // Three sigmas for the blur plus k for the slope samples. This must stay equal to the margin in
  // sizes, which relight uses to plan its bands.
  const std::int32_t margin = base::sat_add(
      base::sat_add(base::saturating_cast<std::int32_t>(std::ceil(std::fmax(sigma, 0.0f) * 3.0f)), 1), k);
  const geom::Rect win = rect.inflate(margin);
  const std::size_t ch = source.channels;
  if (win.is_empty() || rect.is_empty() || ch == 0 || !source.consistent()) return out;

  const color::PixelFormat format{mode, color::SampleType::F32, alpha};
  const std::size_t fc = format.channels();
  // The image and the pixel format may differ in channel count; only the shared ones are copied,
  // and further image channels pass through untouched.
  const std::size_t take = std::min(ch, fc);
  const std::size_t alpha_at = fc - 1;
  const std::size_t ww = win.width(), wh = win.height();

  // Brightness and weight, blurred together so transparent or broken pixels do not darken the
  // estimate around them.
  std::vector<float> lw(ww * wh * 2);
  {
    std::vector<float> row(ww * fc);
    std::vector<raster::Rgba> rgba(ww);
    for (std::size_t j = 0; j < wh; ++j) {
      const std::int32_t y = win.y0 + static_cast<std::int32_t>(j);
      std::fill(row.begin(), row.end(), 0.0f);
      if (y >= source.rect.y0 && y < source.rect.y1) {
        for (std::size_t i = 0; i < ww; ++i) {
          const std::int32_t x = win.x0 + static_cast<std::int32_t>(i);
          if (x < source.rect.x0 || x >= source.rect.x1) continue;
          std::copy_n(source.pixel(x, y), take, row.data() + i * fc);
        }
      }
      raster::to_rgba_row(format, row, rgba);
      float* dst = lw.data() + j * ww * 2;
      for (std::size_t i = 0; i < ww; ++i) {
        const raster::Rgba& c = rgba[i];
        const bool valid = std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]) &&
                           std::isfinite(c[3]) && !(alpha && c[3] <= 0.0f);
        // Rejected pixels leave both brightness and weight at the zero the vector started with.
        if (valid) {
          dst[2 * i] = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
          dst[2 * i + 1] = 1.0f;
        }
      }
    }
  }
  fxutil::gauss_blur_n(lw, ww, wh, 2, sigma);
  std::vector<float> smooth(ww * wh);
  for (std::size_t i = 0; i < smooth.size(); ++i) {
    const float l = lw[2 * i], w = lw[2 * i + 1];
    // Dividing by the blurred weight makes up for rejected neighbours: brightness 0.3 over weight
    // 0.5 gives 0.6. Where almost no weight arrives, mid grey stands in.
    smooth[i] = (w > 0.000001f && std::isfinite(l) && std::isfinite(w)) ? l / w : 0.5f;
  }
  lw = {};

  constexpr float kDeg = std::numbers::pi_v<float> / 180.0f;
  const float a = p.angle * kDeg;
  const float e = limit(p.elevation, 0.0f, 90.0f) * kDeg;
  // y grows downwards, so the minus sign makes an angle of 90 degrees point up the image. An
  // elevation of 90 points straight at the viewer.
  float lx = std::cos(a) * std::cos(e), ly = -std::sin(a) * std::cos(e), lz = std::sin(e);
  const float len = std::sqrt(lx * lx + ly * ly + lz * lz);
  // Written as a negated test so that a NaN angle also falls back to light from straight ahead.
  if (!(len >= 1e-9f) || !std::isfinite(len)) {
    lx = 0.0f, ly = 0.0f, lz = 1.0f;
  } else {
    lx /= len, ly /= len, lz /= len;
  }
  const float w = limit(p.warmth, -100.0f, 100.0f) / 100.0f;
  // Full warmth scales red, green and blue by 1.15, 0.95 and 0.75; full cold by 0.8, 0.9 and 1.15.
  const float kr = w >= 0.0f ? 1.0f + 0.15f * w : 1.0f + 0.2f * w;
  const float kg = w >= 0.0f ? 1.0f - 0.05f * w : 1.0f + 0.1f * w;
  const float kb = w >= 0.0f ? 1.0f - 0.25f * w : 1.0f - 0.15f * w;
  const float a0 = limit(p.ambient, 0.0f, 100.0f) / 100.0f;
  const float i0 = limit(p.intensity, 0.0f, 100.0f) / 100.0f;

  const auto s_at = [&](std::int64_t i, std::int64_t j) {
    const auto ci =
        static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(ww) - 1));
    const auto cj =
        static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, static_cast<std::int64_t>(wh) - 1));
    const float v = smooth[cj * ww + ci];
    return std::isfinite(v) ? v : kFloor;
  };

  const std::size_t rw = rect.width(), rh = rect.height();
  std::vector<float> row(rw * fc);
  std::vector<raster::Rgba> rgba(rw);
  std::vector<std::uint8_t> keep(rw);
  // Offsets from rect to window coordinates, needed because smooth covers the window while out
  // covers only rect.
  const auto off_x = static_cast<std::int64_t>(rect.x0) - win.x0;
  const auto off_y = static_cast<std::int64_t>(rect.y0) - win.y0;
  for (std::size_t y = 0; y < rh; ++y) {
    float* dst = out.data() + y * rw * ch;
    std::fill(row.begin(), row.end(), 0.0f);
    for (std::size_t x = 0; x < rw; ++x) {
      const float* px = dst + x * ch;
      // Tests every image channel, so a non-finite value in an extra channel also leaves the pixel
      // as it was.
      bool ok = std::all_of(px, px + ch, [](float v) { return std::isfinite(v); });
      if (ok && alpha && alpha_at < ch && px[alpha_at] <= 0.0f) ok = false;
      keep[x] = ok ? 1 : 0;
      std::copy_n(px, take, row.data() + x * fc);
    }
    raster::to_rgba_row(format, row, rgba);
    const std::int64_t j = off_y + static_cast<std::int64_t>(y);
    for (std::size_t x = 0; x < rw; ++x) {
      raster::Rgba& c = rgba[x];
      if (!keep[x] || !std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]) ||
          !std::isfinite(c[3])) {
        keep[x] = 0;
        continue;
      }
      const std::int64_t i = off_x + static_cast<std::int64_t>(x);
      const float s = smooth[static_cast<std::size_t>(j) * ww + static_cast<std::size_t>(i)];
      const float b = std::isfinite(s) ? std::max(s, kFloor) : kFloor;
      // The normal leans towards the darker side, as on a hill whose bright part is the top.
      // Samples of 0.7 on the left and 0.5 on the right give gx = 0.4, tilting it to the right.
      const float gx = 2.0f * (s_at(i - k, j) - s_at(i + k, j));
      const float gy = 2.0f * (s_at(i, j - k) - s_at(i, j + k));
      float nx = gx, ny = gy, nz = 1.0f;
      const float nl = std::sqrt(nx * nx + ny * ny + nz * nz);
      if (!(nl >= 1e-9f) || !std::isfinite(nl)) {
        nx = 0.0f, ny = 0.0f, nz = 1.0f;
      } else {
        nx /= nl, ny /= nl, nz /= nl;
      }
      // Slopes facing away from the light are cut off at zero, leaving just the ambient part.
      const float shade = a0 + i0 * std::max(nx * lx + ny * ly + nz * lz, 0.0f);
      // A red of 0.3 over local brightness 0.6 with shade 0.8 becomes 0.4 before the tint. The
      // floor on b limits how far dark areas can be raised.
      const float r = c[0] / b * shade * kr, g = c[1] / b * shade * kg, bl = c[2] / b * shade * kb;
      if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(bl)) {
        keep[x] = 0;
        continue;
      }
      c = {r, g, bl, c[3]};
    }
    raster::from_rgba_row(format, rgba, row);
    for (std::size_t x = 0; x < rw; ++x) {
      if (!keep[x]) continue;
      float* px = dst + x * ch;
      const float old_alpha = (alpha && alpha_at < ch) ? px[alpha_at] : 0.0f;
      std::copy_n(row.data() + x * fc, take, px);
      // Puts back the exact alpha from before the round trip through the conversion.
      if (alpha && alpha_at < ch) px[alpha_at] = old_alpha;
    }
  }
  return out;
}

std::vector<float> relight(const image::Image& source, const geom::Rect& rect, const FilterContext& context,
                           const filters::Relight& p) {
  if (p.intensity == 0.0f || !std::isfinite(p.intensity) || rect.is_empty() || source.channels == 0) {
    return image::crop(source, rect);
  }
  // Uses the context's bounds rather than rect, so the look does not depend on which part is
  // requested.
  const Sizes z = sizes(p.softness, context.bounds);
  const auto mode = static_cast<color::ColorMode>(context.mode);
  const std::uint64_t m2 = 2 * static_cast<std::uint64_t>(z.margin);
  const std::uint64_t ww = rect.width() + m2;
  const std::uint64_t wh = rect.height() + m2;
  if (ww * wh <= kBandPixels) return relight_rect(source, rect, mode, context.alpha, p, z.k, z.sigma);
  const std::uint64_t fit = std::max<std::uint64_t>(kBandPixels / ww, 1);
  // Takes the margins out of the rows that fit the budget. With ww = 4000 and a margin of 81, fit
  // is 2000 and rows is 1838. At least one row is kept so the loop advances, even if the margins
  // alone exceed the budget.
  const std::uint64_t rows = fit > m2 + 1 ? fit - m2 : 1;
  // Past the budget test, this holds only for a rect one row high, which cannot be split further.
  if (rows >= rect.height()) return relight_rect(source, rect, mode, context.alpha, p, z.k, z.sigma);

  std::vector<float> out = image::crop(source, rect);
  const std::size_t stride = static_cast<std::size_t>(rect.width()) * source.channels;
  std::size_t bands = 0;
  // y is 64-bit so that stepping past the last band cannot overflow near the end of the 32-bit
  // coordinate range.
  for (std::int64_t y = rect.y0; y < rect.y1 && bands < kMaxBands;
       y += static_cast<std::int64_t>(rows), ++bands) {
    const auto y1 =
        static_cast<std::int32_t>(std::min<std::int64_t>(y + static_cast<std::int64_t>(rows), rect.y1));
    const geom::Rect band{rect.x0, static_cast<std::int32_t>(y), rect.x1, y1};
    const std::vector<float> part = relight_rect(source, band, mode, context.alpha, p, z.k, z.sigma);
    // Bands span the full width of rect, so each one is a contiguous block of out and a single
    // copy places it.
    std::copy(part.begin(), part.end(), out.begin() + static_cast<std::ptrdiff_t>((y - rect.y0) * stride));
  }
  return out;
}

}  // namespace ostrel::algo::relight

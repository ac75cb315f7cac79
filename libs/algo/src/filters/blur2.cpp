/*
 * Blurs interleaved float pixels held in a window and returns the ones inside a requested
 * rectangle, row by row. The smart blur averages neighbours that resemble the centre pixel, or
 * draws contrast edges instead. The lens blur premultiplies a copy of the window, brightens
 * highlights, builds row prefix sums, then averages polygonal apertures whose size follows depth,
 * and finally adds noise. Positions outside the window contribute zeros in both. Per-pixel work
 * uses stack arrays of eight channels, so both functions turn away larger channel counts before
 * touching them.
 */
#include "ostrel/algo/filters/blur2.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ostrel/algo/filters/fxutil.hpp"
#include "ostrel/algo/filters/noise.hpp"
#include "ostrel/algo/filters/shape_blur.hpp"
#include "ostrel/raster/rgba.hpp"
#include "pixel_ops.hpp"

namespace ostrel::algo::blur2 {
namespace {

std::vector<float> in_mode(std::uint8_t mode, bool alpha, const raster::Rgba& rgba) {
  const color::PixelFormat f{static_cast<color::ColorMode>(mode), color::SampleType::F32, alpha};
  return raster::from_rgba(f, rgba);
}

// Sample of the window at an absolute position, all zeros outside it.
const float* at_or_null(const image::Image& w, std::int64_t x, std::int64_t y) {
  // Coordinates stay 64-bit until this test passes, so a centre plus a large offset is rejected
  // here before it could be narrowed to a wrong position.
  if (x < w.rect.x0 || x >= w.rect.x1 || y < w.rect.y0 || y >= w.rect.y1) return nullptr;
  return w.pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
}

}  // namespace

// Starts from a plain crop of the source and overwrites it pixel by pixel, so whatever a branch
// skips keeps its source value. Unusable input returns that crop unchanged. Radius and quality
// matter only in Normal mode.
std::vector<float> smart_blur(const image::Image& window, const geom::Rect& rect, std::uint8_t mode, bool alpha,
                              filters::BlurQuality quality, filters::SmartBlurMode draw, float radius, float threshold) {
  std::vector<float> out = image::crop(window, rect);
  const std::size_t c = window.channels;
  if (c == 0 || c > 8 || out.empty() || !window.consistent()) return out;
  const auto clampf = [](float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };
  // NaN is replaced before clamping because both comparisons in clampf are false for NaN and would
  // let it through. The threshold is given on a 255 scale: 25.5 becomes 0.1.
  const float R = clampf(std::isnan(radius) ? 0.1f : radius, 0.1f, 100.0f);
  const float thr = clampf(std::isnan(threshold) ? 0.1f : threshold, 0.1f, 100.0f) / 255.0f;
  const std::size_t colours = alpha ? c - 1 : c;
  const std::size_t w = rect.width();
  const float zero[8] = {};
  const auto sample = [&](std::int64_t x, std::int64_t y) {
    const float* p = at_or_null(window, x, y);
    return p ? p : zero;
  };
  if (draw == filters::SmartBlurMode::Normal) {
    const std::int64_t q = quality == filters::BlurQuality::Low ? 4 : quality == filters::BlurQuality::Medium ? 7 : 12;
    const auto h = static_cast<std::int64_t>(std::ceil(R));
    // Ceiling division thins the grid as the radius grows, which bounds the cost per pixel. Radius
    // 30 at Low gives step (30 + 3) / 4 = 8 and offsets -30, -22, ..., 26 on each axis, so the
    // centre itself need not be on the grid.
    const std::int64_t step = std::max<std::int64_t>(1, (h + q - 1) / q);
    std::vector<std::pair<std::int64_t, std::int64_t>> grid;
    // The extra 0.5 rounds the disc outline. At the minimum radius of 0.1 the limit is 0.51, so
    // only offset (0, 0) survives and the pixel averages with itself alone.
    const float lim = R * R + 0.5f;
    for (std::int64_t dy = -h; dy <= h; dy += step) {
      for (std::int64_t dx = -h; dx <= h; dx += step) {
        if (static_cast<float>(dx * dx + dy * dy) <= lim) grid.emplace_back(dx, dy);
      }
    }
    for (std::size_t j = 0; j < rect.height(); ++j) {
      const std::int64_t y = rect.y0 + static_cast<std::int64_t>(j);
      for (std::size_t i = 0; i < w; ++i) {
        const std::int64_t x = rect.x0 + static_cast<std::int64_t>(i);
        float* o = out.data() + (j * w + i) * c;
        const float* centre = sample(x, y);
        float sums[8] = {};
        std::size_t count = 0;
        for (const auto& [dx, dy] : grid) {
          const float* s = sample(x + dx, y + dy);
          bool ok = true;
          // One colour channel beyond the threshold rejects the sample. Alpha is not compared.
          for (std::size_t k = 0; k < colours && ok; ++k) ok = std::fabs(s[k] - centre[k]) <= thr;
          if (!ok) continue;
          // Colours are weighted by alpha so that transparent samples don't tint the result.
          // Samples of 0.5 at alpha 1 and 0.6 at alpha 0 average to 0.25 with alpha 0.5, which
          // unpremultiplying turns back into 0.5.
          if (alpha) {
            const float a = s[c - 1];
            for (std::size_t k = 0; k < colours; ++k) sums[k] += s[k] * a;
            sums[c - 1] += a;
          } else {
            for (std::size_t k = 0; k < c; ++k) sums[k] += s[k];
          }
          ++count;
        }
        // Possible when the grid misses the centre and no sample is similar enough; the cropped
        // pixel then stands.
        if (count == 0) continue;
        for (std::size_t k = 0; k < c; ++k) o[k] = sums[k] / static_cast<float>(count);
        if (alpha && c > 1) detail::unpremultiply(std::span(o, c), c);
      }
    }
    return out;
  }
  const std::vector<float> white = in_mode(mode, alpha, {1, 1, 1, 1});
  const std::vector<float> black = in_mode(mode, alpha, {0, 0, 0, 1});
  constexpr std::int64_t nb[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (std::size_t j = 0; j < rect.height(); ++j) {
    const std::int64_t y = rect.y0 + static_cast<std::int64_t>(j);
    for (std::size_t i = 0; i < w; ++i) {
      const std::int64_t x = rect.x0 + static_cast<std::int64_t>(i);
      float* o = out.data() + (j * w + i) * c;
      const float* centre = sample(x, y);
      bool edge = false;
      // Compares with the four direct neighbours. Those outside the window read as zero, so the
      // window needs a one-pixel margin around the rectangle wherever the picture continues, or
      // its border can register as an edge.
      for (const auto& d : nb) {
        const float* s = sample(x + d[0], y + d[1]);
        for (std::size_t k = 0; k < colours && !edge; ++k) edge = std::fabs(s[k] - centre[k]) > thr;
        if (edge) break;
      }
      if (edge) {
        // Only colours are replaced, so alpha keeps its cropped value. Pixels that are not edges
        // turn black in EdgeOnly mode and otherwise keep the source.
        for (std::size_t k = 0; k < colours && k < white.size(); ++k) o[k] = white[k];
      } else if (draw == filters::SmartBlurMode::EdgeOnly) {
        for (std::size_t k = 0; k < colours && k < black.size(); ++k) o[k] = black[k];
      }
    }
  }
  return out;
}

// Returns an empty vector for unusable input, unlike smart_blur, which returns the crop. Otherwise
// the result holds area times channels floats.
std::vector<float> lens_blur(const image::Image& window, const geom::Rect& rect, std::uint8_t mode, bool alpha,
                             const filters::LensBlur& p) {
  const std::size_t c = window.channels;
  if (rect.is_empty() || c == 0 || c > 8 || !window.consistent()) return {};
  const auto clampf = [](float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };
  const float radius = clampf(std::isnan(p.radius) ? 0.0f : p.radius, 0.0f, 100.0f);
  const std::uint32_t blades = std::clamp<std::uint32_t>(p.blades, 3, 8);
  const float curvature = clampf(std::isnan(p.curvature) ? 0.0f : p.curvature, 0.0f, 100.0f) / 100.0f;
  const float rotation = p.rotation * 0.017453292f;
  const float focal = clampf(std::isnan(p.focal_distance) ? 0.0f : p.focal_distance, 0.0f, 255.0f) / 255.0f;
  const float boost = clampf(std::isnan(p.brightness) ? 0.0f : p.brightness, 0.0f, 100.0f) / 100.0f * 4.0f;
  const float T = clampf(std::isnan(p.threshold) ? 0.0f : p.threshold, 0.0f, 255.0f) / 255.0f;
  const float A = clampf(std::isnan(p.noise) ? 0.0f : p.noise, 0.0f, 100.0f) / 100.0f * 0.25f;
  const std::size_t n = alpha ? c - 1 : c;

  // Nine apertures of growing radius; level 0 is the single pixel.
  const float h = std::cos(std::numbers::pi_v<float> / static_cast<float>(blades));
  const float sector = 2.0f * std::numbers::pi_v<float> / static_cast<float>(blades);
  const float phase = rotation - std::numbers::pi_v<float> / 2.0f;
  std::vector<shape_blur::Spans> levels;
  for (int i = 0; i <= 8; ++i) {
    // Levels step by an eighth of the radius: radius 16 gives 0, 2, 4, up to 16.
    const float ri = radius * static_cast<float>(i) * 0.125f;
    levels.push_back(shape_blur::spans_of(ri, [&](float x, float y) {
      const float a = std::atan2(y, x);
      // Folds the angle into one blade's sector. fmod keeps the sign of its first argument, hence
      // the correction for negatives.
      float wv = std::fmod(a - phase, sector);
      if (wv < 0) wv += sector;
      // Distance to the polygon's side in this direction. With 4 blades it runs from 0.707 at
      // mid-side to 1 at a corner. Curvature then blends it towards 1, a full circle.
      const float pp = h / std::cos(wv - sector / 2.0f);
      return std::sqrt(x * x + y * y) <= pp + curvature * (1.0f - pp);
    }));
  }
  std::vector<float> work = fxutil::premul_window(window, window.rect, alpha);
  const auto cmode = static_cast<color::ColorMode>(mode);
  if (boost > 0) {
    const float T2 = T + 0.02f;
    std::vector<float> straight(c);
    for (std::size_t i = 0; i + c <= work.size(); i += c) {
      float* px = work.data() + i;
      const float a = alpha ? px[c - 1] : 1.0f;
      if (alpha && a <= 0) continue;
      // Luma is measured on straight colours, otherwise a translucent highlight would count as
      // dark.
      for (std::size_t k = 0; k < c; ++k) straight[k] = (alpha && k + 1 < c) ? px[k] / a : px[k];
      const float L = fxutil::luma(cmode, alpha, straight);
      float wgt;
      if (T2 > T) {
        const float s = clampf((L - T) / (T2 - T), 0.0f, 1.0f);
        // Smoothstep over a 0.02-wide ramp avoids a hard jump at the threshold. With T = 0.5 and
        // luma 0.51, s and the weight are both 0.5, so a boost of 4 gives a factor of 3.
        wgt = s * s * (3.0f - 2.0f * s);
      } else {
        wgt = L < T2 ? 0.0f : 1.0f;
      }
      const float f = boost * wgt + 1.0f;
      for (std::size_t k = 0; k < n; ++k) {
        // CMYK shrinks the gap to full value instead of multiplying: at alpha 1 and factor 3, 0.4
        // becomes 1 - 0.6 / 3 = 0.8. Other modes scale directly and may exceed 1.
        px[k] = cmode == color::ColorMode::Cmyk ? a - (a - px[k]) / f : px[k] * f;
      }
    }
  }
  // Per-row prefix sums of the working copy.
  const std::size_t W = window.width(), H = window.height();
  // One extra column holds a leading zero, so the sum over columns [l, r) is entry r minus entry
  // l, even for l = 0.
  const std::size_t stride = (W + 1) * c;
  std::vector<double>& pre = detail::scratch_f64(0, stride * H);
  for (std::size_t y = 0; y < H; ++y) {
    double* row = pre.data() + y * stride;
    for (std::size_t k = 0; k < c; ++k) row[k] = 0;
    for (std::size_t x = 0; x < W; ++x) {
      for (std::size_t k = 0; k < c; ++k) row[(x + 1) * c + k] = row[x * c + k] + work[(y * W + x) * c + k];
    }
  }
  // Takes window-relative coordinates and costs two lookups per span, whatever its length. Spans
  // are clipped to the window but the divisor stays the full aperture area, so missing pixels act
  // as transparent zeros. A span from -2 to 2 at x = 0 sums columns 0 to 2.
  const auto mean = [&](const shape_blur::Spans& s, std::int64_t x, std::int64_t y, double* m) {
    for (std::size_t k = 0; k < 8; ++k) m[k] = 0;
    for (const auto& sp : s.spans) {
      const std::int64_t row = y + sp.dy;
      if (row < 0 || row >= static_cast<std::int64_t>(H)) continue;
      const std::int64_t right = std::clamp<std::int64_t>(x + sp.x1 + 1, 0, static_cast<std::int64_t>(W));
      const std::int64_t left = std::clamp<std::int64_t>(x + sp.x0, 0, static_cast<std::int64_t>(W));
      const double* pr = pre.data() + static_cast<std::size_t>(row) * stride;
      for (std::size_t k = 0; k < c; ++k) m[k] += pr[static_cast<std::size_t>(right) * c + k] - pr[static_cast<std::size_t>(left) * c + k];
    }
    for (std::size_t k = 0; k < c; ++k) m[k] /= s.area;
  };
  const std::uint32_t S = p.seed * 0x9e3779b9u;
  std::vector<float> out;
  out.reserve(rect.area() * c);
  for (std::int64_t y = rect.y0; y < rect.y1; ++y) {
    for (std::int64_t x = rect.x0; x < rect.x1; ++x) {
      // Depth in eighths of the radius; without a depth source everything gets the full radius.
      float u = 8;
      bool has_depth = false;
      float v = 0;
      // A source that is selected but unavailable, such as Transparency without alpha or a mask
      // without a map, leaves has_depth false and so gets the full radius.
      if (p.depth == filters::DepthSource::Transparency && alpha) {
        has_depth = true;
        const float* px = at_or_null(window, x, y);
        v = px ? px[c - 1] : 0.0f;
      } else if (p.depth == filters::DepthSource::LayerMask && p.depth_map) {
        has_depth = true;
        const image::Image& dm = *p.depth_map;
        const float* px = dm.consistent() && dm.channels > 0 ? at_or_null(dm, x, y) : nullptr;
        v = px ? px[0] : 0.0f;
      }
      if (has_depth) {
        if (p.invert_depth) v = 1.0f - v;
        // Blur grows with distance from the focal depth. Depth 0.7 with focus 0.5 gives 1.6: level
        // 1 blended 60% towards level 2.
        u = std::min(std::fabs(v - focal) * 8.0f, 8.0f);
        // The negated test also catches NaN from the depth data, which must not reach the integer
        // conversion below.
        if (!(u >= 0)) u = 8;
      }
      const int o = static_cast<int>(std::floor(u));
      double m[8], m2[8];
      const std::int64_t lx = x - window.rect.x0, ly = y - window.rect.y0;
      mean(levels[static_cast<std::size_t>(o)], lx, ly, m);
      const double frac = static_cast<double>(u - static_cast<float>(o));
      // Level 8 has no successor to blend with, and a negligible fraction isn't worth a second
      // mean.
      if (o <= 7 && u - static_cast<float>(o) > 1e-4f) {
        mean(levels[static_cast<std::size_t>(o + 1)], lx, ly, m2);
        for (std::size_t k = 0; k < c; ++k) m[k] = m[k] + (m2[k] - m[k]) * frac;
      }
      float px[8];
      for (std::size_t k = 0; k < c; ++k) px[k] = static_cast<float>(m[k]);
      if (alpha && c > 1) detail::unpremultiply(std::span(px, c), c);
      // Noise goes onto straight colours after unpremultiplying; alpha is left alone and fully
      // transparent pixels are skipped.
      if (A > 0 && n > 0 && !(alpha && px[c - 1] <= 0)) {
        // Hashing the absolute position makes the noise independent of how the picture is split
        // into rectangles.
        const std::uint32_t P = noise::position_hash(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
        for (std::size_t k = 0; k < n; ++k) {
          // A shared index gives every colour channel the same offset, so monochromatic noise adds
          // no colour speckle.
          const std::uint32_t kk = p.monochromatic ? 0 : static_cast<std::uint32_t>(k);
          if (p.distribution == filters::Distribution::Uniform) {
            px[k] += A * (noise::unit_hash(P ^ S ^ (0xacdbf038u + kk * 0xcb1ab31fu)) - 0.5f) * 2.0f;
          } else {
            // Box-Muller transform: two differently salted hashes yield one normal value, scaled
            // to a deviation of A / 2. The floor of 1e-7 keeps the logarithm finite.
            const float u1 = std::fmax(noise::unit_hash(P ^ S ^ (0xacdbf038u + 0x2188ab3bu + kk * 0x9635663eu)), 1e-7f);
            const float u2 = noise::unit_hash(P ^ S ^ (0xacdbf038u + 0xeca35e5au + kk * 0x9635663eu));
            px[k] += A * 0.5f * std::sqrt(-2.0f * std::log(u1)) * std::cos(2.0f * std::numbers::pi_v<float> * u2);
          }
        }
      }
      out.insert(out.end(), px, px + c);
    }
  }
  return out;
}

}  // namespace ostrel::algo::blur2

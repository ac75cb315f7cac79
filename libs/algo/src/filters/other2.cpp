// Custom (a 5 × 5 correlation), HSB/HSL, De-Interlace, NTSC Colors and Colour to Alpha.

#include <algorithm>
#include <cmath>

#include "later_bodies.hpp"
#include "stylize_util.hpp"

namespace ostrel::algo {

using namespace stylize_util;

namespace other2 {

// Alpha, when present, keeps its cropped value, and results are not clamped to 0..1. A kernel with
// no non-zero weight returns the crop as it is.
Samples custom(const Window& w, const Tile& t, std::uint8_t mode, bool alpha, const filters::Custom& f) {
  Samples out = image::crop(w, t);
  const std::size_t c = w.channels;
  struct Tap {
    int dx, dy;
    float weight;
  };
  std::vector<Tap> taps;
  for (std::size_t i = 0; i < std::min<std::size_t>(f.kernel.size(), 25); ++i) {
    // The kernel is read row by row around its centre: index 7 gives dx = 2 - 2 = 0 and dy = 1 - 2
    // = -1, the pixel directly above. Zero weights are dropped to save sampling.
    if (f.kernel[i] != 0.0f) taps.push_back({static_cast<int>(i % 5) - 2, static_cast<int>(i / 5) - 2, f.kernel[i]});
  }
  if (taps.empty() || c == 0) return out;
  const float d = f.scale == 0.0f ? 1.0f : f.scale;
  // The offset is given in 0..255 steps while samples use 0..1, so 51 adds 0.2.
  const float o = f.offset / 255.0f;
  const bool cmyk = static_cast<color::ColorMode>(mode) == color::ColorMode::Cmyk;
  const std::size_t colours = alpha ? c - 1 : c;
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      for (std::size_t k = 0; k < colours; ++k) {
        float sum = 0.0f;
        for (const Tap& tap : taps) {
          const float v = sample(w, std::int64_t{x} + tap.dx, std::int64_t{y} + tap.dy, k);
          // CMYK samples are inverted before weighting and the total is inverted back, so a
          // positive offset lightens there too by lowering the ink. A lone centre weight of 1 with
          // no offset returns v unchanged.
          sum += tap.weight * (cmyk ? 1.0f - v : v) / d;
        }
        out[i + k] = cmyk ? 1.0f - (o + sum) : o + sum;
      }
    }
  }
  return out;
}

namespace {

// Turns hue, saturation and brightness or lightness, each in 0..1, into RGB. C is the spread
// between the largest and smallest channel and m the smallest. Hue 0.25 at full saturation and
// brightness gives h = 1.5 and X = 0.5, so sector 1 yields {0.5, 1, 0}.
std::array<float, 3> decode(filters::HsbModel model, float c0, float c1, float c2) {
  if (model == filters::HsbModel::Rgb) return {c0, c1, c2};
  float C, m;
  if (model == filters::HsbModel::Hsb) {
    C = c2 * c1;
    m = c2 - C;
  } else {
    C = (1.0f - std::abs(2.0f * c2 - 1.0f)) * c1;
    m = c2 - C / 2.0f;
  }
  // Dropping the whole part makes hue 1 the same as hue 0.
  const float h = (c0 - std::trunc(c0)) * 6.0f;
  const float X = C * (1.0f - std::abs(std::fmod(h, 2.0f) - 1.0f));
  std::array<float, 3> rgb;
  switch (static_cast<int>(std::trunc(h))) {
    case 0: rgb = {C, X, 0}; break;
    case 1: rgb = {X, C, 0}; break;
    case 2: rgb = {0, C, X}; break;
    case 3: rgb = {0, X, C}; break;
    case 4: rgb = {X, 0, C}; break;
    default: rgb = {C, 0, X}; break;
  }
  return {rgb[0] + m, rgb[1] + m, rgb[2] + m};
}

// The inverse of decode. Greys have no hue and report 0, which also avoids dividing by a zero C.
std::array<float, 3> encode(filters::HsbModel model, float R, float G, float B) {
  if (model == filters::HsbModel::Rgb) return {R, G, B};
  const float M = std::max({R, G, B}), n = std::min({R, G, B}), C = M - n;
  float hue = 0.0f;
  if (C > 0.0f) {
    float h;
    if (M == R) {
      h = std::fmod((G - B) / C, 6.0f);
      // fmod keeps the sign, so hues just below red come out negative: {1, 0, 0.5} gives -0.5,
      // moved to 5.5 and a hue of about 0.917.
      if (h < 0) h += 6.0f;
    } else if (M == G) {
      h = (B - R) / C + 2.0f;
    } else {
      h = (R - G) / C + 4.0f;
    }
    hue = h / 6.0f;
  }
  if (model == filters::HsbModel::Hsb) return {hue, M > 0.0f ? C / M : 0.0f, M};
  const float L = (M + n) / 2.0f;
  // The denominator nears zero close to black and white, so it is floored, and the quotient is
  // capped at 1.
  const float S = C > 0.0f ? std::min(C / std::max(1.0f - std::abs(2.0f * L - 1.0f), 1e-7f), 1.0f) : 0.0f;
  return {hue, S, L};
}

}  // namespace

// Reads the three colour channels as values of the input model and stores the output model's
// values in the same places, so for HSB output the hue lands where red was. Alpha passes through.
Samples hsb_hsl(const Window& w, const Tile& t, std::uint8_t mode, bool alpha, filters::HsbModel input,
                filters::HsbModel output) {
  Samples out = image::crop(w, t);
  const Convert cv(mode, alpha);
  const std::size_t c = w.channels;
  if (input == output || c != cv.channels()) return out;
  for (std::size_t i = 0; i < out.size(); i += c) {
    float* px = out.data() + i;
    const raster::Rgba rgba = cv.to_rgba(px);
    const auto unit_of_c = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    const auto rgb = decode(input, unit_of_c(rgba[0]), unit_of_c(rgba[1]), unit_of_c(rgba[2]));
    const auto v = encode(output, rgb[0], rgb[1], rgb[2]);
    cv.from_rgba({v[0], v[1], v[2], rgba[3]}, px);
  }
  return out;
}

}  // namespace other2

namespace video {

// Replaces alternate rows, counted from the top of the bounds, by the row above or the mean of
// both neighbours. eliminate_even drops the rows at odd offsets, that is the second, fourth and so
// on; otherwise the first, third and so on go. Sources are read from w, so rows already rewritten
// do not feed later ones.
Samples deinterlace(const Window& w, const Tile& t, const FilterContext& cx, bool eliminate_even, bool interpolate) {
  Samples out = image::crop(w, t);
  const std::size_t c = w.channels;
  const geom::Rect& b = cx.bounds;
  if (c == 0) return out;
  const std::int64_t e = eliminate_even ? 1 : 0;
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    const bool discarded = b.y0 <= y && y < b.y1 && (((std::int64_t{y} - b.y0) ^ e) & 1) == 0;
    std::int64_t sources[2];
    std::size_t k = 0;
    if (discarded) {
      // The top row has nothing above it and borrows from below even without interpolation. If the
      // bounds are one row high, k stays 0 and the row is kept.
      if (y == b.y0) {
        if (std::int64_t{y} + 1 < b.y1) sources[k++] = std::int64_t{y} + 1;
      } else if (!interpolate) {
        sources[k++] = std::int64_t{y} - 1;
      } else {
        sources[k++] = std::int64_t{y} - 1;
        if (std::int64_t{y} + 1 < b.y1) sources[k++] = std::int64_t{y} + 1;
      }
    }
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      if (k == 0 || x < b.x0 || x >= b.x1) continue;
      float* px = out.data() + i;
      const float weight = 1.0f / static_cast<float>(k);
      if (!cx.alpha) {
        for (std::size_t q = 0; q < c; ++q) {
          float s = 0.0f;
          for (std::size_t n = 0; n < k; ++n) s += weight * sample(w, x, sources[n], q);
          px[q] = s;
        }
        continue;
      }
      float a = 0.0f;
      for (std::size_t n = 0; n < k; ++n) a += sample(w, x, sources[n], c - 1) / static_cast<float>(k);
      for (std::size_t q = 0; q + 1 < c; ++q) {
        float s = 0.0f;
        for (std::size_t n = 0; n < k; ++n) {
          s += sample(w, x, sources[n], c - 1) * sample(w, x, sources[n], q) / static_cast<float>(k);
        }
        // The mean is weighted by alpha: colour 0.8 at alpha 1 with a transparent neighbour gives
        // 0.4 / 0.5 = 0.8.
        px[q] = a > 1e-7f ? s / a : 0.0f;
      }
      px[c - 1] = a;
    }
  }
  return out;
}

// Scales down chroma while holding luma Y, until Y + s and Y - s fit the two limits. Yellow {1, 1,
// 0} has Y = 0.886 and s of about 0.447, so k is about 0.74.
Samples ntsc(const Window& w, const Tile& t, std::uint8_t mode, bool alpha) {
  Samples out = image::crop(w, t);
  const Convert cv(mode, alpha);
  const std::size_t c = w.channels;
  if (c != cv.channels()) return out;
  for (std::size_t i = 0; i < out.size(); i += c) {
    float* px = out.data() + i;
    const raster::Rgba p = cv.to_rgba(px);
    float I = 0.595716f * p[0] - 0.274453f * p[1] - 0.321263f * p[2];
    float Q = 0.211456f * p[0] - 0.522591f * p[1] + 0.311135f * p[2];
    const float s = std::sqrt(I * I + Q * Q);
    // Written as a negation so that NaN is skipped along with greys, whose s would be a zero
    // divisor.
    if (!(s > 1e-7f)) continue;
    const float Y = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    float k = 1.0f;
    if (Y + s > 1.2162162f) k = std::min(std::max((1.2162162f - Y) / s, 0.0f), 1.0f);
    if (Y - s < -0.2972973f) k = std::min(k, std::max((Y + 0.2972973f) / s, 0.0f));
    // Pixels already within the limits skip the write, so they keep their exact samples.
    if (!(k < 1.0f)) continue;
    I *= k;
    Q *= k;
    cv.from_rgba({Y + 0.9563f * I + 0.621f * Q, Y - 0.2721f * I - 0.6474f * Q, Y - 1.107f * I + 1.7046f * Q, p[3]}, px);
  }
  return out;
}

}  // namespace video

namespace color_to_alpha {

Samples color_to_alpha(const Window& w, const Tile& t, std::uint8_t mode, bool alpha, const filters::ColorToAlpha& f) {
  Samples out = image::crop(w, t);
  const std::size_t n = w.channels;
  if (!alpha || n < 2) return out;
  const Convert cv(mode, alpha);
  if (cv.channels() != n) return out;
  // The target is converted to the image's own channels, so the comparison below is sample against
  // sample.
  const std::vector<float> T = cv.samples_of({f.color[0], f.color[1], f.color[2], 1.0f});
  const std::size_t k = std::min<std::size_t>(n - 1, 8);
  const float tt = f.transparency_threshold, ot = f.opacity_threshold;
  for (std::size_t i = 0; i < out.size(); i += n) {
    float* px = out.data() + i;
    float a = 0.0f;
    for (std::size_t q = 0; q < k; ++q) {
      const float x = px[q], tq = T[q];
      float d = 0.0f;
      if (x > tq) {
        // The distance is measured against the room left between the target and the end of the
        // range on that side, so the far end counts as 1.
        d = tq < 1.0f ? (x - tq) / (1.0f - tq) : 1.0f;
      } else if (x < tq) {
        d = tq > 0.0f ? (tq - x) / tq : 1.0f;
      }
      if (std::isfinite(d)) a = std::max(a, d);
    }
    a = std::clamp(a, 0.0f, 1.0f);
    const auto vanish = [&] {
      for (std::size_t q = 0; q < k; ++q) px[q] = T[q];
      px[n - 1] *= 0.0f;
    };
    if (a <= tt) {
      vanish();
      continue;
    }
    if (a >= ot) continue;
    // Both tests above have failed, so tt < a < ot and the divisor is positive.
    const float s = std::max((a - tt) / (ot - tt), 0.0f);
    if (s >= 1.0f) continue;
    if (s <= 0.0f) {
      vanish();
      continue;
    }
    for (std::size_t q = 0; q < k; ++q) px[q] = std::clamp(T[q] + (px[q] - T[q]) / s, 0.0f, 1.0f);
    px[n - 1] *= s;
  }
  return out;
}

}  // namespace color_to_alpha
}  // namespace ostrel::algo

// The Brush Strokes and Distort groups of the Filter Gallery, and Glowing Edges.

#include <algorithm>
#include <numbers>

#include "gallery_fx.hpp"

namespace ostrel::algo::artistic_fx {

using artistic::GalleryEffect;
using artistic::GalleryFilter;

namespace {

// One random value per integer a. angled_strokes uses it to give each band its own offset.
inline float noise_n(std::uint32_t seed, std::int64_t a) noexcept { return hash01(key(a, 0, seed)); }

// Fractional part that stays non-negative: -0.25 gives 0.75. Positions in a stroke segment
// therefore run the same way on both sides of zero.
inline float frac_up(float q) noexcept {
  float f = q - std::trunc(q);
  return f < 0 ? f + 1 : f;
}

// Finds edges on a blurred brightness plane, blurs the edge map to widen it, then lightens or
// darkens the pixels beneath it.
void accented_edges(const GalleryEffect& e, Win& w) {
  const float ew = e.get("edgeWidth"), eb = e.get("edgeBrightness"), sm = e.get("smoothness");
  std::vector<float> L = w.lum();
  blur(L, w.width, w.height, sm * 0.3f + 0.4f);
  std::vector<float> G = grad_mag(L, w.width, w.height);
  blur(G, w.width, w.height, ew * 0.5f);
  const float b = eb / 50;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const float edge = clamp01(6 * G[i]);
    // A brightness of 25 gives b = 0.5, where both formulas leave c unchanged. At 50 a full edge
    // becomes white, and at 0 it becomes black.
    for (float& c : w.data[i]) c = b >= 0.5f ? c + 2 * (b - 0.5f) * edge * (1 - c) : c * (1 - 2 * (0.5f - b) * edge);
  }
}

// Builds two versions of each pixel, one stroked along each diagonal, and blends them by
// brightness. Within a stroke segment, pixels all sample at the segment's middle along the
// diagonal, which gives the flat dabs. The samples come from a blurred copy, as w is overwritten
// meanwhile.
void angled_strokes(const GalleryEffect& e, Win& w) {
  const float sl = e.get("strokeLength"), db = e.get("directionBalance"), sh = e.get("sharpness");
  Win copy = w;
  blur(copy, 0.8f);
  const std::vector<float> L = copy.lum();
  // seg is a divisor below, so it is held at 3 or more, and NaN is replaced because std::max(sl,
  // 3.0f) would pass it through.
  const float seg = std::isnan(sl) ? 3.0f : std::max(sl, 3.0f);
  const float t = 1 - db / 100, s = 0.70710677f;
  for_each(w, [&](std::size_t i, std::int32_t x, std::int32_t y, Rgb& c) {
    const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
    const float m = ramp(t - 0.05f, t + 0.05f, L[i]);
    const float u = s * cx + s * cy;
    // Position across the stroke, halved and floored, so each band is two pixels wide. The band's
    // random offset on the next line staggers the segment ends between neighbours.
    const auto band = static_cast<std::int64_t>(std::floor(0.5f * (s * cy - s * cx)));
    const float f1 = frac_up((u + seg * noise_n(83, band)) / seg);
    // Signed distance to the segment's middle: with seg = 8 and f1 = 0.25 the sample lies 2 pixels
    // further along the diagonal.
    const float d1 = seg * (0.5f - f1);
    const Rgb A = copy.sample(cx + s * d1, cy + s * d1);
    const float u2 = s * cx - s * cy;
    const auto band2 = static_cast<std::int64_t>(std::floor(0.5f * (s * cx + s * cy)));
    const float f2 = frac_up((u2 + seg * noise_n(84, band2)) / seg);
    const float d2 = seg * (0.5f - f2);
    const Rgb B = copy.sample(cx + s * d2, cy - s * d2);
    const float k1 = strokes(x, y, 1, 85, seg * 0.5f, 0.7f), k2 = strokes(x, y, -1, 86, seg * 0.5f, 0.7f);
    const float j = ((k1 - 0.5f) * (1 - m) + (k2 - 0.5f) * m) * 0.1f;
    for (int k = 0; k < 3; ++k) c[k] = A[k] + m * (B[k] - A[k]) + j;
  });
  // Follows the stroking so that it sharpens the borders between dabs, which the blurred source
  // would leave soft.
  unsharp(w, 1.0f, sh / 10 * 2.3f + 0.2f);
}

void crosshatch(const GalleryEffect& e, Win& w) {
  const float sl = e.get("strokeLength"), sh = e.get("sharpness"), st = e.get("strength");
  // Gives the line blurs something to streak, since smooth areas would otherwise show no hatching.
  // The copy below is taken after this step, so both directions smear the same grain before being
  // averaged.
  for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
    const float h = white(x, y, 81);
    for (float& v : c) v += st * 0.12f * (h - 0.5f);
  });
  Win copy = w;
  const std::size_t r = utrunc(sl / 3);
  line_blur(copy, 1, 1, r);
  line_blur(w, 1, -1, r);
  for (std::size_t i = 0; i < w.size(); ++i)
    for (int k = 0; k < 3; ++k) w.data[i][k] = copy.data[i][k] + 0.5f * (w.data[i][k] - copy.data[i][k]);
  unsharp(w, 1.0f, sh / 20 * 3);
}

void dark_strokes(const GalleryEffect& e, Win& w) {
  const float bal = e.get("balance"), bi = e.get("blackIntensity"), wi = e.get("whiteIntensity");
  // Brightness is read before line_blur changes w, so the split between dark and light strokes
  // follows the unblurred image.
  const std::vector<float> L = w.lum();
  Win copy = w;
  line_blur(copy, 1, 1, 3);
  line_blur(w, 1, -1, 8);
  // The split point t runs from 0.25 to 0.75 for balances 0 to 10. Black intensity 10 leaves 15
  // percent of the dark strokes' colour.
  const float t = bal / 10 * 0.5f + 0.25f, d = 1 - 0.85f * bi / 10, wl = wi / 10;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const float m = ramp(t - 0.1f, t + 0.1f, L[i]);
    for (int k = 0; k < 3; ++k) {
      const float dark = copy.data[i][k] * d;
      const float W = w.data[i][k];
      const float light = W + 0.5f * wl * (1 - W);
      w.data[i][k] = dark + m * (light - dark);
    }
  }
}

void ink_outlines(const GalleryEffect& e, Win& w) {
  const float sl = e.get("strokeLength"), di = e.get("darkIntensity") / 50, li = e.get("lightIntensity") / 50;
  // Brightness and edges are measured before the strokes are smeared, which keeps the outlines
  // sharp over blurred colour.
  const std::vector<float> L = w.lum();
  const std::vector<float> G = grad_mag(L, w.width, w.height);
  line_blur(w, 1, 1, utrunc(sl * 0.5f));
  for (std::size_t i = 0; i < w.size(); ++i) {
    const float edge = clamp01(5 * G[i]);
    const float dark = smooth(clamp01(-2 * (L[i] - 0.5f))), light = smooth(clamp01(2 * (L[i] - 0.5f)));
    // At darkIntensity 50 an edge of 0.67 or more turns fully black, while the deepest shadow
    // keeps 20 percent of its value.
    const float outline = 1 - clamp01(1.5f * di * edge), shadow = 1 - 0.8f * di * dark;
    for (float& c : w.data[i]) c = outline * shadow * (c + li * light * (1 - c));
  }
}

void spatter(const GalleryEffect& e, Win& w) {
  const float r = e.get("sprayRadius"), sm = e.get("smoothness");
  const Win copy = w;
  const float scale = sm * 0.35f + 1;
  // Higher smoothness enlarges the noise and weakens the displacement, and the cap keeps amp at or
  // below r. With r = 10, smoothness 0 would give 12 and is cut to 10, while smoothness 4 gives 5.
  const float amp = std::fmin(r * 1.2f / scale, r);
  for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
    const float u = static_cast<float>(x) / scale, v = static_cast<float>(y) / scale;
    const float g1 = fbm(91, u, v), g2 = fbm(92, u, v);
    c = copy.sample(static_cast<float>(x) + 0.5f + amp * 3 * (g1 - 0.5f), static_cast<float>(y) + 0.5f + amp * 3 * (g2 - 0.5f));
  });
}

// Scatters pixels first and blurs along the stroke second, so the scattered specks are drawn out
// into ragged strokes. The reverse order would break up the finished strokes.
void sprayed_strokes(const GalleryEffect& e, Win& w) {
  const float sl = e.get("strokeLength"), r = e.get("sprayRadius");
  const Win copy = w;
  for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float g1 = vnoise(91, fx / 1.2f, fy / 1.2f), g2 = vnoise(92, fx / 1.2f, fy / 1.2f);
    c = copy.sample(fx + 0.5f + r * 2 * (g1 - 0.5f), fy + 0.5f + r * 2 * (g2 - 0.5f));
  });
  const auto [dx, dy] = stroke_step(e.choice("strokeDirection"));
  line_blur(w, dx, dy, utrunc(sl * 0.5f));
}

void sumi_e(const GalleryEffect& e, Win& w) {
  const float sw = e.get("strokeWidth"), sp = e.get("strokePressure"), ct = e.get("contrast");
  blur(w, sw * 0.2f);
  line_blur(w, 1, 1, utrunc(sw * 0.5f));
  // Pressure lowers the exponent p, from 1 at 0 to 0.5 at 15. Raising a value between 0 and 1 to a
  // smaller power increases it, so the ink spreads into the midtones.
  const float k = ct / 40, f = k + 1, a = 0.5f + k, p = 0.5f * (sp / -15) + 1;
  for (Rgb& c : w.data) {
    // Darkness before the contrast change: 0 at brightness 0.65 and above, 1 at 0.15 and below.
    const float d = clamp01((luma(c) - 0.65f) / -0.49999997f);
    const float ink = 1 - 0.9f * std::pow(smooth(d), p) * a;
    for (float& v : c) v = clamp01((v - 0.5f) * f + 0.5f) * ink;
  }
}

void diffuse_glow(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float g = e.get("graininess"), ga = e.get("glowAmount"), ca = e.get("clearAmount");
  const float t = ca / 20 * 0.7f + 0.2f, lo = t - 0.3f, hi = t + 0.1f, glow = ga / 20, grain = g / 10 * 0.3f;
  for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
    const float m = ramp(lo, hi, luma(c));
    float wt = 1.4f * glow * m;
    // The speck threshold grows with the glow, so grain gathers in bright areas. At graininess 10
    // a pixel with no glow has a threshold of 0.045.
    if (white(x, y, 101) < grain * (0.15f + wt)) wt += 0.5f;
    wt = clamp01(wt);
    for (int k = 0; k < 3; ++k) c[k] += wt * (ink.bg[k] - c[k]);
  });
}

// Treats the texture as a height field and shifts each sample by its slope, as refraction would. A
// smoother setting measures the slope over a longer step, which evens out fine detail.
void glass(const GalleryEffect& e, Win& w) {
  const float d = e.get("distortion"), sm = e.get("smoothness"), sc = e.get("scaling");
  const std::string_view tx = e.choice("texture");
  const Win copy = w;
  const float scale = std::clamp(sc / 100, 0.5f, 2.0f), sign = e.get("invert") == 0 ? 1.0f : -1.0f;
  // std::clamp needs its lower bound not to exceed its upper one, so distortion must not be
  // negative.
  const float step = 0.5f + 0.5f * sm, limit = 2 * d;
  for_each(w, [&](std::size_t, std::int32_t xi, std::int32_t yi, Rgb& c) {
    const auto x = static_cast<float>(xi), y = static_cast<float>(yi);
    const auto T = [&](float a, float b) { return texture(tx, a, b, scale); };
    const float gx = std::clamp((T(x + step, y) - T(x - step, y)) * sign * d * 3, -limit, limit);
    const float gy = std::clamp((T(x, y + step) - T(x, y - step)) * sign * d * 3, -limit, limit);
    c = copy.sample(x + 0.5f + gx, y + 0.5f + gy);
  });
}

void ocean_ripple(const GalleryEffect& e, Win& w) {
  const float rs = e.get("rippleSize"), rm = e.get("rippleMagnitude");
  const Win copy = w;
  const float cell = rs * 1.2f + 2, amp = rm * 0.9f;
  for_each(w, [&](std::size_t, std::int32_t xi, std::int32_t yi, Rgb& c) {
    const auto x = static_cast<float>(xi), y = static_cast<float>(yi);
    // Separate seeds let the two axes move independently. A value of 0.5 means no shift, and the
    // extremes shift by amp.
    const float g1 = vnoise(111, x / cell, y / cell), g2 = vnoise(112, x / cell, y / cell);
    c = copy.sample(x + 0.5f + amp * 2 * (g1 - 0.5f), y + 0.5f + amp * 2 * (g2 - 0.5f));
  });
}

// Replaces the picture with its edges: flat areas go to black. Each channel gets its own gradient,
// so an edge keeps a colour that shows which channels change across it.
void glowing_edges(const GalleryEffect& e, Win& w) {
  const float ew = e.get("edgeWidth"), eb = e.get("edgeBrightness"), sm = e.get("smoothness");
  blur(w, sm * 0.25f + 0.3f);
  std::vector<float> E(w.size() * 3, 0.0f), channel(w.size());
  for (int k = 0; k < 3; ++k) {
    for (std::size_t i = 0; i < w.size(); ++i) channel[i] = w.data[i][k];
    const std::vector<float> g = grad_mag(channel, w.width, w.height);
    for (std::size_t i = 0; i < w.size(); ++i) E[i * 3 + k] = g[i];
  }
  // E holds three interleaved values per pixel, so the blur is told there are 3 channels. It
  // widens the lines before the gain k brightens them.
  blur(E.data(), w.width, w.height, 3, ew * 0.4f);
  const float k = eb * 1.2f + 2;
  for (std::size_t i = 0; i < w.size(); ++i)
    for (int q = 0; q < 3; ++q) w.data[i][q] = clamp01(k * E[i * 3 + q]);
}

}  // namespace

// The ink colours go unused by this group, so the parameter is unnamed. An empty window or a
// filter from another group leaves w as it was.
void brush_strokes(const GalleryEffect& e, Win& w, const Ink&) {
  if (w.size() == 0) return;
  switch (e.filter) {
    case GalleryFilter::AccentedEdges: accented_edges(e, w); break;
    case GalleryFilter::AngledStrokes: angled_strokes(e, w); break;
    case GalleryFilter::Crosshatch: crosshatch(e, w); break;
    case GalleryFilter::DarkStrokes: dark_strokes(e, w); break;
    case GalleryFilter::InkOutlines: ink_outlines(e, w); break;
    case GalleryFilter::Spatter: spatter(e, w); break;
    case GalleryFilter::SprayedStrokes: sprayed_strokes(e, w); break;
    case GalleryFilter::SumiE: sumi_e(e, w); break;
    default: break;
  }
}

// Also handles GlowingEdges. Diffuse glow is the one filter here that receives the ink colours.
void distort(const GalleryEffect& e, Win& w, const Ink& ink) {
  if (w.size() == 0) return;
  switch (e.filter) {
    case GalleryFilter::DiffuseGlow: diffuse_glow(e, w, ink); break;
    case GalleryFilter::Glass: glass(e, w); break;
    case GalleryFilter::OceanRipple: ocean_ripple(e, w); break;
    case GalleryFilter::GlowingEdges: glowing_edges(e, w); break;
    default: break;
  }
}

}  // namespace ostrel::algo::artistic_fx

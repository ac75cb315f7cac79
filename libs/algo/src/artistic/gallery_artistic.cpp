// The Artistic group of the Filter Gallery: Colored Pencil to Watercolor.

#include <algorithm>

#include "gallery_fx.hpp"

namespace ostrel::algo::artistic_fx {

using artistic::GalleryEffect;
using artistic::GalleryFilter;

namespace {

// Lays strokes of the picture's own colour over paper tinted from the background colour. Tone and
// edges come from L and G, computed before the loop starts to overwrite pixels.
void colored_pencil(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float pw = e.get("pencilWidth"), sp = e.get("strokePressure"), pb = e.get("paperBrightness");
  const std::vector<float> L = w.lum();
  const std::vector<float> G = grad_mag(L, w.width, w.height);
  Rgb paper;
  for (int k = 0; k < 3; ++k) paper[k] = ink.bg[k] * (0.7f + 0.3f * pb / 50);
  const float length = 3 * pw + 5, width = 0.45f * pw + 0.5f, pressure = sp / 15 + 0.55f;
  for_each(w, [&](std::size_t i, std::int32_t x, std::int32_t y, Rgb& c) {
    const float inv = 1 - L[i];
    const float d = pressure * inv + 3 * G[i];
    const float p = strokes(x, y, 1, 11, length, width), q = strokes(x, y, -1, 12, length, width);
    // Strokes in the second direction come in with darkness: the argument of smooth is 0 up to inv
    // 0.3 and 1 from 0.8.
    const float a = smooth(clamp01(2 * (inv - 0.3f)));
    const float hatch = std::max(p, q * a);
    // On flat white d is 0, so without a stroke the sum is -0.55 and the paper stays bare, while a
    // hatch of 1 still covers a quarter.
    const float coverage = clamp01(d - 0.8f * (1 - hatch) + 0.25f);
    for (int k = 0; k < 3; ++k) c[k] = paper[k] + (0.88f * c[k] - paper[k]) * coverage;
  });
}

void cutout(const GalleryEffect& e, Win& w) {
  const float n = e.get("numberOfLevels"), es = e.get("edgeSimplicity"), ef = e.get("edgeFidelity");
  // Higher fidelity blurs less: with simplicity 4 the amount is 3.7, 2.5 or 1.3 for fidelity 1, 2
  // or 3.
  blur(w, es * (1.1f - 0.3f * ef) + 0.5f);
  const float N = std::round(n);
  const float L1 = std::max(N - 1, 1.0f), L2 = std::max(2 * N - 1, 1.0f);
  for (Rgb& c : w.data) {
    // The floor keeps the division below from dividing by zero on black pixels.
    const float l = std::max(luma(c), 0.0001f);
    // Luma is stepped first and the channels are scaled by one common factor, which keeps their
    // proportions; each channel is then stepped on its own. Four levels give L1 = 3 and L2 = 7.
    const float k = quant(std::min(l, 1.0f), L1) / l;
    for (float& v : c) v = quant(v * k, L2);
  }
}

void dry_brush(const GalleryEffect& e, Win& w, bool fresco) {
  const float bs = e.get("brushSize"), bd = e.get("brushDetail"), tx = e.get("texture");
  kuwahara(w, static_cast<std::uint32_t>(utrunc(bs) + 1));
  unsharp(w, 1, fresco ? 0.9f : 0.5f);
  std::vector<float> G;
  if (fresco) G = grad_mag(w.lum(), w.width, w.height);
  const float Q = std::max(bd + 2, 1.0f), a = 0.05f * (tx - 1) + 0.02f;
  for_each(w, [&](std::size_t i, std::int32_t x, std::int32_t y, Rgb& c) {
    const float noise = (white(x, y, 21) - 0.5f) * a;
    for (float& v : c) v = 0.4f * v + 0.6f * quant(v, Q) + noise;
    // G is filled for Fresco alone, so this return has to come before it is read.
    if (!fresco) return;
    const float f = 1 - 0.6f * clamp01(2.5f * G[i]);
    // The clamp must come before pow, since a negative base with the exponent 1.15 gives NaN.
    for (float& v : c) v = std::pow(clamp01((v - 0.5f) * 1.3f + 0.45f), 1.15f) * f;
  });
}

void film_grain(const GalleryEffect& e, Win& w) {
  const float g = e.get("grain"), ha = e.get("highlightArea"), it = e.get("intensity");
  const float A = g / 20, t0 = 1 - 0.75f * ha / 20, k = 1 - 0.06f * it;
  for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
    const float l = luma(c);
    // Grain is strongest in the mid-tones: the weight in brackets is 1 at l = 0.5 and 0.3 at black
    // and white. The three channels share one noise value, so the grain is grey.
    const float noise = (white(x, y, 31) - 0.5f) * A * 0.5f * (2.8f * l * (1 - l) + 0.3f);
    for (float& v : c) v += noise;
    if (ha > 0) {
      // A larger area lowers the start t0, from 1 down to 0.25 at 20, and a higher intensity
      // weakens the lift towards white: k is 0.4 at 10.
      const float m = k * ramp(t0, 1.02f, l);
      for (float& v : c) v += (1 - v) * m;
    }
  });
}

void neon_glow(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float gs = e.get("glowSize"), gb = e.get("glowBrightness");
  const std::vector<float> L = w.lum();
  std::vector<float> M = L;
  if (gs < 0) {
    // A negative size makes the dark parts glow instead of the light ones.
    for (float& v : M) v = 1 - v;
  }
  blur(M, w.width, w.height, 0.6f * std::abs(gs) + 0.5f);
  const float k = gb / 50;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const float g = 2 * k * clamp01(1.2f * M[i]);
    for (int q = 0; q < 3; ++q) {
      const float base = ink.fg[q] + (ink.bg[q] - ink.fg[q]) * L[i];
      // Screens the glow over a foreground-to-background blend driven by the unblurred L. g can
      // reach 2, and without the clamp a product above 1 would turn the second factor negative.
      w.data[i][q] = 1 - (1 - base) * (1 - clamp01(ink.color[q] * g));
    }
  }
}

void paint_daubs(const GalleryEffect& e, Win& w) {
  kuwahara(w, artistic::daubs_radius(e));
  const float s = e.get("sharpness") / 40;
  const std::string_view type = e.choice("brushType");
  if (type == "wideBlurry") {
    blur(w, 1.5f);
    return;
  }
  if (type == "wideSharp") {
    unsharp(w, 1.5f, 4 * s);
    return;
  }
  unsharp(w, 1.2f, 2.5f * s);
  if (type == "lightRough" || type == "darkRough") {
    const bool light = type == "lightRough";
    for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
      // Only noise above 0.5 counts, so the picture between the rough spots stays as it was.
      const float n = std::max(fbm(41, static_cast<float>(x) / 2, static_cast<float>(y) / 2) - 0.5f, 0.0f);
      for (float& v : c) v = light ? v + 0.35f * n : v * (1 - 0.7f * n);
    });
  } else if (type == "sparkle") {
    // Measured after smoothing and sharpening, so the sparkle follows the edges of the daubs, not
    // of the original picture.
    const std::vector<float> G = grad_mag(w.lum(), w.width, w.height);
    for_each(w, [&](std::size_t i, std::int32_t x, std::int32_t y, Rgb& c) {
      const float edge = clamp01(4 * G[i]);
      const float t = ramp(0.75f, 0.95f, white(x, y, 42));
      for (float& v : c) v += 0.8f * t * edge;
    });
  }
}

void palette_knife(const GalleryEffect& e, Win& w) {
  const float ss = e.get("strokeSize"), sd = e.get("strokeDetail"), so = e.get("softness");
  kuwahara(w, static_cast<std::uint32_t>(utrunc(std::max(ss / 3, 1.0f))));
  // Detail 1, 2 or 3 gives Q = 4, 7 or 10.
  const float Q = std::max(3 * sd + 1, 1.0f);
  for (Rgb& c : w.data)
    for (float& v : c) v = 0.5f * v + 0.5f * quant(v, Q);
  blur(w, 0.5f * so);
}

void plastic_wrap(const GalleryEffect& e, Win& w) {
  const float hs = e.get("highlightStrength"), dt = e.get("detail"), sm = e.get("smoothness");
  std::vector<float> L = w.lum();
  // Less detail means more blur: the defaults 9 and 7 give 5.2, while detail 15 with the same
  // smoothness gives 4.
  blur(L, w.width, w.height, 0.5f * sm + 0.5f + 0.2f * (15 - dt));
  std::vector<float> gx, gy;
  sobel(L, w.width, w.height, gx, gy);
  const float k = hs / 20;
  for (std::size_t i = 0; i < w.size(); ++i) {
    // Treats brightness as height: (nx, ny, 1) is the surface normal, and d below is its cosine
    // with a fixed unit vector.
    const float nx = -14 * gx[i], ny = -14 * gy[i];
    const float len = std::max(std::sqrt(nx * nx + ny * ny + 1), 1e-9f);
    const float d = std::max((nx * -0.18686022f + ny * -0.2699092f + 0.9445805f) / len, 0.0f);
    const float glint = std::pow(d, 30.0f);
    // This is 0 on flat ground and nears 1 as the slope steepens. Flat ground has d of about 0.94
    // and so a glint of its own, which the ramp over edge holds back.
    const float edge = 1 - 1 / len;
    const float h = glint * ramp(0.01f, 0.12f, edge) + 0.25f * ramp(0.25f, 0.6f, edge);
    for (float& v : w.data[i]) v = 0.88f * v + 1.3f * k * h;
  }
}

void poster_edges(const GalleryEffect& e, Win& w) {
  const float et = e.get("edgeThickness"), ei = e.get("edgeIntensity"), pz = e.get("posterization");
  std::vector<float> L = w.lum();
  blur(L, w.width, w.height, 0.6f * et + 0.6f);
  const std::vector<float> G = grad_mag(L, w.width, w.height);
  // Intensity 1 gives gain 1.3 and darkness 0.595; at 10 darkness is 1, so a full edge goes black.
  const float i10 = ei / 10, gain = 3 * i10 + 1, darkness = 0.45f * i10 + 0.55f, Q = std::max(pz + 1, 1.0f);
  for (std::size_t i = 0; i < w.size(); ++i) {
    const float edge = ramp(0.015f, 0.06f, gain * G[i]);
    for (float& v : w.data[i]) v = quant(v, Q) * (1 - darkness * edge);
  }
}

// The relief of a named paper lit from one side, stronger where the image is dark.
void pastel_relief(const GalleryEffect& e, Win& w) {
  const float relief = e.get("relief");
  // Without relief the shade below would be 1 everywhere and change nothing, so the work is
  // skipped.
  if (!(relief > 0)) return;
  const float scale = std::clamp(e.get("scaling") / 100, 0.5f, 2.0f);
  const auto [lx, ly] = light_dir(e.choice("light"));
  const float sign = e.get("invert") != 0 ? -1.0f : 1.0f;
  const float k = -3 * relief / 50;
  const std::string_view tex = e.choice("texture");
  for_each(w, [&](std::size_t, std::int32_t xi, std::int32_t yi, Rgb& c) {
    const auto x = static_cast<float>(xi), y = static_cast<float>(yi);
    const float gx = k * sign * (texture(tex, x + 1, y, scale) - texture(tex, x - 1, y, scale)) / 2;
    const float gy = k * sign * (texture(tex, x, y + 1, scale) - texture(tex, x, y - 1, scale)) / 2;
    const float shade = std::clamp((lx * gx + ly * gy + 1) / std::sqrt(gx * gx + gy * gy + 1), 0.0f, 2.0f);
    // The weight is 1 on black and 0.15 on white; a shade of 1, as on flat paper, leaves the pixel
    // alone at either.
    const float weight = 0.15f + 0.85f * (1 - clamp01(luma(c)));
    for (float& v : c) v *= 1 + weight * (shade - 1);
  });
}

void rough_pastels(const GalleryEffect& e, Win& w) {
  const float sl = e.get("strokeLength"), sd = e.get("strokeDetail");
  if (sl >= 1) {
    const float d = (sd - 1) / 19;
    // The loop reads pixels away from the one it writes, so it samples a separate, blurred copy.
    Win S = w;
    blur(S, 1.2f * (1 - d) + 0.6f);
    const float len = std::max(sl + 2, 1.0f), s = 0.70710677f;
    for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      // u runs along the diagonal on which x grows as y falls, and v across it in rows 1.5 pixels
      // wide.
      const float u = (px - py) * s, v = (px + py) * s / 1.5f;
      const auto row = static_cast<std::int64_t>(std::floor(v));
      const float h = hash01(key(row, 0, 51));
      // The hash offsets the segments from row to row. trunc rounds towards zero, so q = -0.3
      // leaves -0.3, which is then wrapped to 0.7.
      const float q = (u + len * h) / len;
      float fr = q - std::trunc(q);
      if (fr < 0) fr += 1;
      // Moves the sample to the middle of its segment: adding shift to x and taking it from y
      // changes u by (0.5 - fr) * len and leaves v alone, so pixels in line along a segment read
      // the same spot.
      const float shift = (0.5f - fr) * len * s;
      const Rgb sample = S.sample(px + shift, py - shift);
      const float n = strokes(x, y, -1, 52, 0.5f * sl + 2, 0.8f);
      const float o = 0.12f * (n - 0.5f) + 0.06f * (0.5f - std::abs(fr - 0.5f));
      for (int k = 0; k < 3; ++k) c[k] = sample[k] + 0.6f * d * (c[k] - sample[k]) + o;
    });
  }
  pastel_relief(e, w);
}

void smudge_stick(const GalleryEffect& e, Win& w) {
  const float sl = e.get("strokeLength"), ha = e.get("highlightArea"), it = e.get("intensity");
  line_blur(w, 1, 1, utrunc(1.5f * sl));
  const float t0 = 1 - 0.75f * ha / 20, k = 1 - 0.06f * it;
  for (Rgb& c : w.data) {
    // Read before the darkening below, so the highlight test still sees the blurred picture's own
    // brightness.
    const float l = luma(c);
    for (float& v : c) v *= 0.7f + 0.3f * l;
    if (ha > 0) {
      const float m = k * ramp(t0, 1.02f, l);
      for (float& v : c) v += (1 - v) * m;
    }
  }
}

void sponge(const GalleryEffect& e, Win& w) {
  const float bs = e.get("brushSize"), df = e.get("definition"), sm = e.get("smoothness");
  kuwahara(w, static_cast<std::uint32_t>(utrunc(bs) + 1));
  // At definition 0 both contrast and f are 1, so beyond the smoothing only the clamp acts; the
  // default 12 gives d = 0.48 and contrast 1.288.
  const float d = df / 25, scale = 0.5f * sm + 1.5f, contrast = 0.6f * d + 1;
  for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
    const float n = fbm(61, static_cast<float>(x) / scale, static_cast<float>(y) / scale);
    const float f = 1 - 0.4f * d * ramp(0.58f, 0.75f, n);
    for (float& v : c) v = clamp01((v - 0.5f) * contrast + 0.5f) * f;
  });
}

void underpainting(const GalleryEffect& e, Win& w) {
  const float bs = e.get("brushSize"), tc = e.get("textureCoverage");
  // Kept because blur overwrites w, and a fifth of the unblurred picture is mixed back in.
  const std::vector<Rgb> O = w.data;
  blur(w, 0.4f * bs + 0.5f);
  for (std::size_t i = 0; i < w.size(); ++i) {
    Rgb m;
    for (int k = 0; k < 3; ++k) m[k] = O[i][k] + 0.8f * (w.data[i][k] - O[i][k]);
    const float l = luma(m);
    // Pushes the channels 15% further from their luma; a grey pixel has no distance to widen and
    // stays as it is.
    for (int k = 0; k < 3; ++k) w.data[i][k] = l + 1.15f * (m[k] - l);
  }
  // The relief goes over the finished colours. Coverage scales it from 0.5 at 0 to 2 at 40, so the
  // defaults 4 and 16 give 4.4.
  texturize(w, e.choice("texture"), e.choice("light"), e.get("invert") != 0, e.get("scaling"),
            e.get("relief") * (1.5f * tc / 40 + 0.5f));
}

void watercolor(const GalleryEffect& e, Win& w) {
  const float bd = e.get("brushDetail"), si = e.get("shadowIntensity"), tx = e.get("texture");
  // More detail means a smaller radius: 9 passes 2.4 to utrunc and 14 passes 0.4, and the added 1
  // keeps the radius above 0.
  kuwahara(w, static_cast<std::uint32_t>(utrunc((15 - bd) / 2.5f) + 1));
  const std::vector<float> G = grad_mag(w.lum(), w.width, w.height);
  const float s = si / 10, a = 0.04f * (tx - 1), gain = 8 * s + 3, gamma = 0.6f * s + 1.1f;
  for_each(w, [&](std::size_t i, std::int32_t x, std::int32_t y, Rgb& c) {
    const float n = a * (fbm(71, static_cast<float>(x) / 3, static_cast<float>(y) / 3) - 0.5f);
    const float f = 1 - 0.6f * clamp01(gain * G[i]);
    const float l = luma(c);
    // Colours are spread from their luma by 1.2, darkened at edges by f and grained by n; the
    // clamp then keeps negative bases away from pow. gamma is at least 1.1, which deepens the
    // mid-tones.
    for (float& v : c) v = std::pow(clamp01(n + f * (l + 1.2f * (v - l))), gamma);
  });
}

}  // namespace

// Runs one effect in place on w and leaves w untouched for a filter of another group. Results are
// not clamped here: film_grain, for one, can end outside 0 to 1.
void artistic(const GalleryEffect& e, Win& w, const Ink& ink) {
  if (w.size() == 0) return;
  switch (e.filter) {
    case GalleryFilter::ColoredPencil: colored_pencil(e, w, ink); break;
    case GalleryFilter::Cutout: cutout(e, w); break;
    case GalleryFilter::DryBrush: dry_brush(e, w, false); break;
    case GalleryFilter::FilmGrain: film_grain(e, w); break;
    case GalleryFilter::Fresco: dry_brush(e, w, true); break;
    case GalleryFilter::NeonGlow: neon_glow(e, w, ink); break;
    case GalleryFilter::PaintDaubs: paint_daubs(e, w); break;
    case GalleryFilter::PaletteKnife: palette_knife(e, w); break;
    case GalleryFilter::PlasticWrap: plastic_wrap(e, w); break;
    case GalleryFilter::PosterEdges: poster_edges(e, w); break;
    case GalleryFilter::RoughPastels: rough_pastels(e, w); break;
    case GalleryFilter::SmudgeStick: smudge_stick(e, w); break;
    case GalleryFilter::Sponge: sponge(e, w); break;
    case GalleryFilter::Underpainting: underpainting(e, w); break;
    case GalleryFilter::Watercolor: watercolor(e, w); break;
    default: break;
  }
}

}  // namespace ostrel::algo::artistic_fx

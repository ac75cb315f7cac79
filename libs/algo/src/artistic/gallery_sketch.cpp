// The Sketch and Texture groups of the Filter Gallery.

#include <algorithm>

#include "gallery_fx.hpp"

namespace ostrel::algo::artistic_fx {

using artistic::GalleryEffect;
using artistic::GalleryFilter;

namespace {

// Per-channel blend that returns from at t = 0 and to at t = 1. It does not clamp t, so callers
// bound the weight themselves. Each channel is read before it is written, so c may be the same
// object as from or to.
inline void mix(Rgb& c, const Rgb& from, const Rgb& to, float t) {
  for (int k = 0; k < 3; ++k) c[k] = from[k] + t * (to[k] - from[k]);
}

// Truncation keeps the sign of the input, so 1.25 gives 0.25 and -1.25 gives -0.25.
inline float frac(float a) noexcept { return a - std::trunc(a); }

// Tone comes from the unblurred L0 and relief from the slope of the blurred L. A flat area gets a
// weight of 0.25 for black up to 0.75 for white, which leaves room on both sides for the relief
// term to lighten or darken.
void bas_relief(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float dt = e.get("detail"), sm = e.get("smoothness");
  std::vector<float> L = w.lum();
  const std::vector<float> L0 = L;
  // Lower detail widens the blur, so fewer small shapes reach the slope: detail 15 adds nothing,
  // while detail 5 adds 1.2.
  blur(L, w.width, w.height, sm * 0.5f + 0.3f + (15 - dt) * 0.12f);
  std::vector<float> gx, gy;
  sobel(L, w.width, w.height, gx, gy);
  const auto [lx, ly] = light_dir(e.choice("light"));
  const float k = dt * 0.4f + 3;
  for (std::size_t i = 0; i < w.size(); ++i)
    mix(w.data[i], ink.fg, ink.bg, clamp01(0.25f + 0.5f * L0[i] - k * (lx * gx[i] + ly * gy[i])));
}

// Starts each pixel from the halfway colour, moves it towards ink.fg by the charcoal weight wc,
// then towards ink.bg by the chalk weight wk scaled by 1 - wc. Where both apply, charcoal
// therefore wins. The two stroke fields use opposite directions and separate seeds, so they cross
// instead of coinciding.
void chalk_charcoal(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float ca = e.get("charcoalArea"), ka = e.get("chalkArea"), sp = e.get("strokePressure");
  const float a1 = 0.4f + 1.2f * ka / 20, b1 = 0.6f + 0.4f * sp / 5, a2 = 0.6f + 0.4f * sp / 5, b2 = 0.4f + 1.2f * ca / 20;
  Rgb mid;
  mix(mid, ink.fg, ink.bg, 0.5f);
  // The value handed to smooth runs from 0 at v = 0.4 to 1 at v = 0.75. With chalkArea 6, a1 is
  // 0.76, so a white pixel on a neutral stroke value of 0.5 already gets the full chalk weight.
  const auto weight = [](float v) { return smooth(clamp01((v - 0.15f - 0.25f) / 0.35000002f)); };
  for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
    const float L = luma(c);
    const float s1 = strokes(x, y, 1, 121, 9, 0.9f), s2 = strokes(x, y, -1, 122, 9, 0.9f);
    const float wk = weight(a1 * L + b1 * (s2 - 0.5f)), wc = weight(a2 * (s1 - 0.5f) + b2 * (1 - L));
    Rgb X;
    mix(X, mid, ink.fg, wc);
    for (int k = 0; k < 3; ++k) c[k] = X[k] + (1 - wc) * wk * (ink.bg[k] - X[k]);
  });
}

// Thresholds darkness that has been shifted by a stroke pattern, then adds edge strength so that
// outlines are drawn in light areas too. With detail 0, ed is 0 and the edges drop out.
void charcoal(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float th = e.get("charcoalThickness"), dt = e.get("detail"), bal = e.get("lightDarkBalance");
  std::vector<float> L = w.lum();
  blur(L, w.width, w.height, 1.0f);
  const std::vector<float> G = grad_mag(L, w.width, w.height);
  // A higher balance lowers the threshold and lays down more charcoal: 50 gives t = 0.5, so the
  // ramp below spans 0.3 to 0.7, while 80 moves it to 0 to 0.4.
  const float ed = dt / 5, length = th * 3 + 8, width = th * 0.5f + 0.6f, t = 1 - bal / 100;
  for_each(w, [&](std::size_t i, std::int32_t x, std::int32_t y, Rgb& c) {
    const float s = strokes(x, y, 1, 131, length, width);
    const float v = (1 - L[i]) + 0.6f * (s - 0.5f);
    const float m = ramp(t - 0.2f, t + 0.2f, v);
    mix(c, ink.bg, ink.fg, clamp01(m + std::min(std::max(6 * ed * G[i], 0.0f), 1.0f)));
  });
}

// Feeds brightness through a sine so that a smooth gradient turns into alternating light and dark
// bands, as on polished metal. The gradient term G shifts the phase near edges and bends the bands
// there. The result is grey and takes nothing from the ink colours.
void chrome(const GalleryEffect& e, Win& w) {
  const float dt = e.get("detail"), sm = e.get("smoothness");
  std::vector<float> L = w.lum();
  blur(L, w.width, w.height, sm / 10 * 4 + 1);
  const std::vector<float> G = grad_mag(L, w.width, w.height);
  // k is the number of full bands between black and white: 2.5 at detail 0 and 5.5 at detail 10.
  const float k = dt / 10 * 3 + 2.5f;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const float s = std::sin((k * L[i] + 6 * G[i]) * 2 * 3.1415927f);
    // Cuts the lowest and highest 5 percent of the wave, so crests and troughs become flat areas
    // instead of single-pixel peaks.
    const float v = smooth(clamp01((0.5f + 0.5f * s - 0.05f) / 0.9f));
    w.data[i] = {v, v, v};
  }
}

// Also called by conte_crayon, so a change to the options read here affects both filters.
void texturizer(const GalleryEffect& e, Win& w) {
  texturize(w, e.choice("texture"), e.choice("light"), e.get("invert") != 0, e.get("scaling"), e.get("relief"));
}

void conte_crayon(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float fl = e.get("foregroundLevel") / 15, bl = e.get("backgroundLevel") / 15;
  Rgb mid;
  mix(mid, ink.fg, ink.bg, 0.5f);
  for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
    const float L = luma(c);
    const float s = (strokes(x, y, -1, 141, 7, 1) - 0.5f) * 0.5f;
    // The two weights overlap for L between 0.4 and 0.6. The stroke value s is added to one and
    // subtracted from the other, so a stroke that strengthens ink.fg weakens ink.bg. At L = 0.5
    // with both levels at 1 and s = 0, each is 0.28, and the 1 - d factor below reduces the second
    // to about 0.2.
    const float d = clamp01(1.4f * fl * 2 * (0.6f - L) + s), l = clamp01(1.4f * bl * 2 * (L - 0.4f) - s);
    Rgb X;
    mix(X, mid, ink.fg, d);
    for (int k = 0; k < 3; ++k) c[k] = X[k] + l * (1 - d) * (ink.bg[k] - X[k]);
  });
  // Has to come last: the loop above replaces every pixel, so a texture applied earlier would
  // reach the drawing only through its effect on luma.
  texturizer(e, w);
}

// Smears per-pixel noise along the stroke direction, adds it to the brightness and cuts the sum at
// the balance. The narrow ramp of 0.08 keeps the result close to two colours, with the strokes'
// density carrying the grey levels.
void graphic_pen(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float sl = e.get("strokeLength"), bal = e.get("lightDarkBalance");
  const std::vector<float> L = w.lum();
  std::vector<float> N(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) N[i] = white(w.x_of(i), w.y_of(i), 151);
  const auto [dx, dy] = stroke_step(e.choice("strokeDirection"));
  const std::size_t r = utrunc(sl * 0.5f);
  line_blur(N, w.width, w.height, dx, dy, r);
  // Averaging 2r + 1 independent samples shrinks the noise spread by the square root of that
  // count, from 0.2887 for uniform noise on 0 to 1. Dividing by sd below cancels this, so long
  // strokes stay as strong as short ones: r = 4 gives sd of about 0.096.
  const float t = bal / 100, sd = 0.2887f / std::sqrt(static_cast<float>(2 * r + 1));
  for (std::size_t i = 0; i < w.size(); ++i) {
    const float v = L[i] + 0.16f * (N[i] - 0.5f) / sd;
    mix(w.data[i], ink.bg, ink.fg, ramp(t + 0.04f, t - 0.04f, v));
  }
}

// Compares a periodic pattern value with the pixel's contrast-adjusted darkness v, so darker
// pixels get wider lines, rings or dots. Any type other than line or circle is drawn as dots.
void halftone_pattern(const GalleryEffect& e, Win& w, const Ink& ink, const FilterContext& cx) {
  const float size = e.get("size"), ct = e.get("contrast");
  const std::string_view type = e.choice("patternType");
  std::vector<float> L = w.lum();
  blur(L, w.width, w.height, size * 0.3f + 0.5f);
  // P is the pattern period in pixels. The pattern value changes by 2 / P per pixel, so a ramp
  // from -hw to +hw spans about one pixel and smooths the edge at each size. For size 1, P is 5
  // and hw is 0.2.
  const float P = size * 2 + 3, hw = 1 / P, k = ct / 50 * 3 + 1;
  // The rings are centred on the context bounds and not on the window, so their centre does not
  // depend on which part of the image w covers.
  const float ccx = (static_cast<float>(cx.bounds.x0) + static_cast<float>(cx.bounds.x1)) / 2;
  const float ccy = (static_cast<float>(cx.bounds.y0) + static_cast<float>(cx.bounds.y1)) / 2;
  for_each(w, [&](std::size_t i, std::int32_t x, std::int32_t y, Rgb& c) {
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    const float v = clamp01(0.5f + k * ((1 - L[i]) - 0.5f));
    float wt;
    if (type == "line") {
      wt = ramp(v + hw, v - hw, std::abs(frac(py / P) - 0.5f) * 2);
    } else if (type == "circle") {
      const float dist = std::sqrt((px - ccx) * (px - ccx) + (py - ccy) * (py - ccy)) / P;
      wt = ramp(v + hw, v - hw, std::abs(frac(dist) - 0.5f) * 2);
    } else {
      // The square root makes the dot's area, not its radius, follow the darkness. The dot's
      // radius is r / 2 cells, so its area is about 1.04 v of a cell until neighbouring dots meet
      // at r = 1, near v = 0.76.
      const float r = 1.15f * std::sqrt(v);
      const float qx = frac(px / P) - 0.5f, qy = frac(py / P) - 0.5f;
      wt = ramp(r + hw, r - hw, 2 * std::sqrt(qx * qx + qy * qy));
    }
    mix(c, ink.bg, ink.fg, wt);
  });
}

// Turns the image into a soft two-level mask M, treats the mask as a height map and lights it from
// a fixed diagonal. The mask also picks the colour, so the shaded step falls on the border between
// the two inks.
void note_paper(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float ib = e.get("imageBalance"), gr = e.get("graininess"), rl = e.get("relief");
  std::vector<float> L = w.lum();
  blur(L, w.width, w.height, 1.0f);
  const float t = ib / 50;
  std::vector<float> M(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) M[i] = ramp(t - 0.05f, t + 0.05f, L[i]);
  // Widens the mask's steps before sobel reads them, so the raised edge has a visible slope.
  blur(M, w.width, w.height, 1.2f);
  std::vector<float> gx, gy;
  sobel(M, w.width, w.height, gx, gy);
  for_each(w, [&](std::size_t i, std::int32_t x, std::int32_t y, Rgb& c) {
    const float nx = -6 * rl / 25 * gx[i], ny = -6 * rl / 25 * gy[i];
    float shade = (1 - 0.70710677f * nx - 0.70710677f * ny) / (1.4142135f * std::sqrt(1 + nx * nx + ny * ny));
    // A flat area has a raw shade of 1 / 1.4142, so this division brings it to exactly 1 and
    // leaves its colour unchanged. Slopes end up between 0 and 2.
    shade = std::clamp(shade / 0.70710677f, 0.0f, 2.0f);
    const float grain = 0.3f * gr / 20 * (white(x, y, 161) - 0.5f);
    for (int k = 0; k < 3; ++k) c[k] = shade * (ink.fg[k] + M[i] * (ink.bg[k] - ink.fg[k]) + grain);
  });
}

// Draws two things: lines where a pixel is darker than its blurred surroundings, and a solid fill
// in deep shadow. B must start as a copy, because the difference needs the unblurred L as well.
void photocopy(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float dt = e.get("detail"), dk = e.get("darkness");
  const std::vector<float> L = w.lum();
  std::vector<float> B = L;
  blur(B, w.width, w.height, dt * 0.5f + 1);
  const float a = dk / 50 * 8 + 1, fill = dk / 50;
  for (std::size_t i = 0; i < w.size(); ++i) {
    // The negative divisor makes the value positive where L is below B, and the clamp drops the
    // opposite case. At darkness 0 a pixel 0.06 darker than its surroundings gets a full line; at
    // darkness 50 about 0.007 is enough.
    const float edge = smooth(clamp01(a * (L[i] - B[i]) / -0.06f));
    // Shadow weight input: 0 from brightness 0.35 upwards, 1 at 0.05 and below.
    const float k = smooth(clamp01((L[i] - 0.35f) / -0.29999998f));
    mix(w.data[i], ink.bg, ink.fg, clamp01(edge + 1.5f * fill * k));
  }
}

void plaster(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float ib = e.get("imageBalance"), sm = e.get("smoothness");
  std::vector<float> L = w.lum();
  blur(L, w.width, w.height, sm * 0.8f + 0.5f);
  const float t = ib / 50;
  std::vector<float> M(w.size());
  // The ramp's edges are passed high first, so M is high where the image is dark, the reverse of
  // the mask in note_paper.
  for (std::size_t i = 0; i < w.size(); ++i) M[i] = ramp(t + 0.1f, t - 0.1f, L[i]);
  blur(M, w.width, w.height, 1.5f);
  std::vector<float> gx, gy;
  sobel(M, w.width, w.height, gx, gy);
  const auto [lx, ly] = light_dir(e.choice("light"));
  const float N = std::sqrt(lx * lx + ly * ly + 1);
  for (std::size_t i = 0; i < w.size(); ++i) {
    const float nx = -6 * gx[i], ny = -6 * gy[i];
    // Cosine between the surface normal and the light vector (lx, ly, 1), whose length is N. A
    // flat surface gives 1 / N, and dividing by that on the next line makes it 1 for each light
    // direction.
    float shade = (1 + lx * nx + ly * ny) / (N * std::sqrt(1 + nx * nx + ny * ny));
    shade = std::clamp(shade / (1 / N), 0.0f, 2.0f);
    for (int k = 0; k < 3; ++k) w.data[i][k] = shade * (ink.bg[k] + 0.6f * M[i] * (ink.fg[k] - ink.bg[k]));
  }
}

// Chooses between two fixed colours by darkness plus noise, so grey levels appear as the density
// of specks. Both colours are blends from ink.bg to ink.fg: backgroundLevel takes A from 0 to 60
// percent, foregroundLevel takes B from 30 to 100 percent, for levels 0 to 50.
void reticulation(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float den = e.get("density"), fl = e.get("foregroundLevel"), bl = e.get("backgroundLevel");
  Rgb A, B;
  for (int k = 0; k < 3; ++k) {
    A[k] = ink.bg[k] + (ink.fg[k] - ink.bg[k]) * (bl / 50 * 0.6f);
    B[k] = ink.bg[k] + (ink.fg[k] - ink.bg[k]) * (fl / 50 * 0.7f + 0.3f);
  }
  const float amp = den / 50 * 1.2f + 0.4f;
  for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
    // Half per-pixel noise and half noise on a 1.8 pixel grid, so the specks clump slightly
    // instead of looking like plain static.
    const float n = 0.5f * white(x, y, 171) + 0.5f * vnoise(172, static_cast<float>(x) / 1.8f, static_cast<float>(y) / 1.8f);
    const float v = (1 - luma(c)) + amp * (n - 0.5f) - 0.45f;
    mix(c, A, B, smooth(clamp01(v / 0.10000002f)));
  });
}

// Blur followed by a hard cut: the blur rounds off small shapes, and the ramp of 0.04 leaves a
// thin soft edge. A balance of 25 cuts at brightness 0.5.
void stamp(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float bal = e.get("lightDarkBalance"), sm = e.get("smoothness");
  std::vector<float> L = w.lum();
  blur(L, w.width, w.height, sm * 0.3f + 0.3f);
  const float t = bal / 50;
  for (std::size_t i = 0; i < w.size(); ++i) mix(w.data[i], ink.bg, ink.fg, ramp(t + 0.02f, t - 0.02f, L[i]));
}

void torn_edges(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float ib = e.get("imageBalance"), sm = e.get("smoothness"), ct = e.get("contrast");
  std::vector<float> L = w.lum();
  blur(L, w.width, w.height, 1.0f);
  // Smoothness 1 lets the noise move the threshold with amp 0.35, and smoothness 15 with about
  // 0.023, so the tear gets straighter. Contrast narrows the transition: h is 0.25 at 1 and 0.01
  // at 25.
  const float t = ib / 50, amp = (16 - sm) / 15 * 0.35f, h = 0.25f / ct;
  for_each(w, [&](std::size_t i, std::int32_t x, std::int32_t y, Rgb& c) {
    const float v = L[i] + amp * (fbm(181, static_cast<float>(x) / 2, static_cast<float>(y) / 2) - 0.5f);
    mix(c, ink.bg, ink.fg, ramp(t + h, t - h, v));
  });
}

void water_paper(const GalleryEffect& e, Win& w) {
  const float fl = e.get("fiberLength"), br = e.get("brightness"), ct = e.get("contrast");
  const std::size_t r = utrunc(fl / 6);
  // The second pass works on the output of the first, so colour spreads both ways and not just
  // along a cross.
  line_blur(w, 1, 0, r);
  line_blur(w, 0, 1, r);
  const float k = ct / 100 * 1.6f + 0.2f, b = (br / 100 - 0.5f) * 0.8f;
  // F divides coordinates below, so it is kept at 0.5 or more. NaN needs its own test because
  // std::max(fl, 0.5f) would return the NaN.
  const float F = std::isnan(fl) ? 0.5f : std::max(fl, 0.5f);
  for_each(w, [&](std::size_t, std::int32_t xi, std::int32_t yi, Rgb& c) {
    const auto x = static_cast<float>(xi), y = static_cast<float>(yi);
    // The first field is stretched along x and the second along y, giving horizontal and vertical
    // fibres. Taking the larger lets the brighter fibre show on top where they cross.
    const float f = std::max(vnoise(191, x / F, y), vnoise(192, y / F, -x));
    const float g = 0.25f * f + 0.85f;
    for (float& v : c) v = (v * g - 0.5f) * k + 0.5f + b;
  });
}

// The casts wrap modulo 2^32, which is well defined, so negative coordinates hash like others. A
// different salt gives a different pattern for the same pixel.
inline float H(std::int64_t x, std::int64_t y, std::uint32_t salt) noexcept {
  return hash01((static_cast<std::uint32_t>(x) * 0x8DA6B343u) ^ (static_cast<std::uint32_t>(y) * 0xD8163841u) ^ salt);
}

void craquelure(const GalleryEffect& e, Win& w) {
  const float cs = e.get("crackSpacing"), cd = e.get("crackDepth"), cb = e.get("crackBrightness");
  const float cell = cs * 1.3f + 1, d = cd / 10, width = d * 0.8f + 0.8f, bright = cb / 10 * 0.5f + 0.55f;
  // Crack strength at a point: strongest where v.d2 - v.d1 is 0 and fading out once the difference
  // reaches width.
  const auto crack = [&](float px, float py) {
    const Voronoi v = voronoi(201, px, py, cell);
    return 1 - ramp(0, width, v.d2 - v.d1);
  };
  for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    // Two extra lookups, one pixel right and one pixel down, give the slope of the crack by
    // forward difference. Where all three agree the normal is flat and shade is 1, so just the
    // brightness and the darkening change the pixel.
    const float k0 = crack(px, py), kx = crack(px + 1, py), ky = crack(px, py + 1);
    const float nx = -2 * d * (kx - k0), ny = -2 * d * (ky - k0);
    float shade = (1 + 0.70710677f * nx + 0.70710677f * ny) / (std::sqrt(1 + nx * nx + ny * ny) * 1.4142135f);
    shade = std::min(std::max(shade / 0.70710677f, 0.0f), 2.0f);
    const float darken = 1 - 0.6f * k0 * d;
    for (float& v : c) v = shade * (v * bright * darken);
  });
}

// Adds one kind of noise chosen by name, then applies contrast. An empty type counts as regular,
// and a name that matches no branch gets the contrast step alone.
void grain(const GalleryEffect& e, Win& w, const Ink& ink) {
  const float i = e.get("intensity") / 100, k = e.get("contrast") / 100 + 0.5f;
  const std::string_view type = e.choice("grainType");
  for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
    const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
    if (type == "soft" || type == "regular" || type.empty()) {
      const float a = type == "soft" ? 0.4f : 0.8f;
      // A separate salt for each channel makes the grain coloured; the clumped branch adds one
      // value to all three and stays neutral.
      c[0] += a * i * (H(x, y, 0x67B9537Bu) - 0.5f);
      c[1] += a * i * (H(x, y, 0xACA3E064u) - 0.5f);
      c[2] += a * i * (H(x, y, 0xF18C3545u) - 0.5f);
    } else if (type == "sprinkles") {
      if (H(x, y, 0x06E94A26u) < 0.15f * i) c = ink.bg;
    } else if (type == "clumped") {
      const float n = 1.2f * i * (vnoise(212, fx / 2, fy / 2) - 0.5f);
      for (float& v : c) v += n;
    } else if (type == "contrasty") {
      const float h = H(x, y, 0x4BD39F07u);
      for (float& v : c) v = (v - 0.5f) * (2 * i + 1) + 0.5f + i * (h - 0.5f) / 2;
    } else if (type == "enlarged") {
      c[0] += i * (vnoise(213, fx / 3, fy / 3) - 0.5f);
      c[1] += i * (vnoise(214, fx / 3, fy / 3) - 0.5f);
      c[2] += i * (vnoise(215, fx / 3, fy / 3) - 0.5f);
    } else if (type == "stippled") {
      // Compares brightness with a random threshold, so a pixel of brightness 0.7 goes towards
      // ink.bg about 70 percent of the time. Choosing the target before the loop matters, as the
      // loop changes the c that luma reads.
      const Rgb& target = luma(c) > H(x, y, 0x903C2CE0u) ? ink.bg : ink.fg;
      for (int q = 0; q < 3; ++q) c[q] += (target[q] - c[q]) * (0.7f * i + 0.3f);
    } else if (type == "horizontal") {
      const float n = i * (vnoise(216, fx / 25, fy) - 0.5f);
      for (float& v : c) v += n;
    } else if (type == "vertical") {
      const float n = i * (vnoise(217, fx, fy / 25) - 0.5f);
      for (float& v : c) v += n;
    } else if (type == "speckle") {
      if (H(x, y, 0xA51961C1u) < 0.1f * i)
        for (int q = 0; q < 3; ++q) c[q] += (ink.fg[q] - c[q]) * 0.85f;
    }
    // Runs after each grain type, so the grain is scaled along with the picture. A contrast of 50
    // makes k = 1 and changes nothing.
    for (float& v : c) v = (v - 0.5f) * k + 0.5f;
  });
}

void mosaic_tiles(const GalleryEffect& e, Win& w) {
  const float t = e.get("tileSize"), gw = e.get("groutWidth"), lg = e.get("lightenGrout");
  // Distance from a point to the nearest tile border, after noise has moved the point by up to
  // 0.15 t on each axis to make the borders uneven. std::fmod keeps the sign, so negative
  // remainders are lifted by one tile: with t = 10, -3 becomes 7 and the distance is 3.
  const auto D = [t](float x, float y) {
    const float ox = 0.3f * t * (vnoise(221, 0.7f * x / t, 0.7f * y / t) - 0.5f);
    const float oy = 0.3f * t * (vnoise(222, 0.7f * x / t, 0.7f * y / t) - 0.5f);
    float mx = std::fmod(x + ox, t), my = std::fmod(y + oy, t);
    if (mx < 0) mx += std::abs(t);
    if (my < 0) my += std::abs(t);
    return std::min({mx, t - mx, my, t - my});
  };
  // Half the grout width, because the tiles on both sides of a border each give up their half.
  const float h = gw * 0.5f;
  for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    const float grout = ramp(h + 0.7f, h - 0.3f, D(px, py));
    // Compares the tile's profile one pixel up-left and one pixel down-right. Inside a tile both
    // are 1 and the bevel is 0; near the borders the difference changes the brightness by up to 35
    // percent.
    const float sa = ramp(h, h + 2.5f, D(px - 1, py - 1)), sb = ramp(h, h + 2.5f, D(px + 1, py + 1));
    const float bevel = 0.35f * (sa - sb);
    // Taken before the loop, which overwrites the channels that luma needs.
    const float gv = clamp01(0.5f * luma(c) + lg / 10 * 0.45f);
    for (float& v : c) {
      const float cp = v * (1 + bevel);
      v = cp + grout * (gv - cp);
    }
  });
}

void patchwork(const GalleryEffect& e, Win& w) {
  const float sq = e.get("squareSize"), rl = e.get("relief") / 25;
  // Each pixel takes its colour from its square's centre, so the source must survive while w is
  // being overwritten.
  const Win copy = w;
  const float s = sq * 1.5f + 3;
  // Height of the quilt at a point: a random level per square that drops to the seams over 1.5
  // pixels. std::floor, unlike truncation, keeps the squares on either side of zero apart.
  const auto height = [s](float ax, float ay) {
    float mx = std::fmod(ax, s), my = std::fmod(ay, s);
    if (mx < 0) mx += std::abs(s);
    if (my < 0) my += std::abs(s);
    const float edge = smooth(clamp01(std::min({mx, s - mx, my, s - my}) / 1.5f));
    const auto ix = static_cast<std::int64_t>(std::floor(ax / s)), iy = static_cast<std::int64_t>(std::floor(ay / s));
    return edge * hash01(key(ix, iy, 231));
  };
  for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    // Snaps to the centre of the square: with s = 6 and px = 8.5 the square index is 1 and the
    // pixel read is 9.
    const Rgb colour = copy.at(static_cast<std::int64_t>(std::trunc(s * (std::floor(px / s) + 0.5f))),
                               static_cast<std::int64_t>(std::trunc(s * (std::floor(py / s) + 0.5f))));
    const float shade = rl * (height(px - 1, py - 1) - height(px + 1, py + 1)) * 1.5f + 1;
    for (int k = 0; k < 3; ++k) c[k] = colour[k] * shade;
  });
}

void stained_glass(const GalleryEffect& e, Win& w, const Ink& ink, const FilterContext& cx) {
  const float cs = e.get("cellSize"), bt = e.get("borderThickness"), li = e.get("lightIntensity");
  const Win copy = w;
  const float cell = cs * 1.6f + 1, hb = bt * 0.5f;
  const geom::Rect& b = cx.bounds;
  const float ccx = (static_cast<float>(b.x0) + static_cast<float>(b.x1)) / 2;
  const float ccy = (static_cast<float>(b.y0) + static_cast<float>(b.y1)) / 2;
  // The lower limit of 1 keeps the division by R valid for empty bounds.
  const float R = std::max(static_cast<float>(std::max(b.width(), b.height())) * 0.5f, 1.0f);
  const float glow = li / 10 * 0.6f;
  for_each(w, [&](std::size_t, std::int32_t x, std::int32_t y, Rgb& c) {
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    const Voronoi v = voronoi(241, px, py, cell);
    const float border = ramp(hb + 0.6f, hb - 0.4f, 0.5f * (v.d2 - v.d1));
    const Rgb colour = copy.at(static_cast<std::int64_t>(std::trunc(v.fx)), static_cast<std::int64_t>(std::trunc(v.fy)));
    // Light falls off linearly from 1 + glow at the centre to 1 at distance R and beyond;
    // lightIntensity 10 gives a centre factor of 1.6.
    const float light =
        1 + (1 - std::min(std::sqrt((px - ccx) * (px - ccx) + (py - ccy) * (py - ccy)) / R, 1.0f)) * glow;
    for (int k = 0; k < 3; ++k) {
      const float cp = colour[k] * light;
      c[k] = cp + border * (ink.fg[k] - cp);
    }
  });
}

}  // namespace

// Picks the sketch filter, which rewrites w in place. An empty window returns before any filter
// runs, and a filter from another group leaves w unchanged.
void sketch(const GalleryEffect& e, Win& w, const Ink& ink, const FilterContext& cx) {
  if (w.size() == 0) return;
  switch (e.filter) {
    case GalleryFilter::BasRelief: bas_relief(e, w, ink); break;
    case GalleryFilter::ChalkCharcoal: chalk_charcoal(e, w, ink); break;
    case GalleryFilter::Charcoal: charcoal(e, w, ink); break;
    case GalleryFilter::Chrome: chrome(e, w); break;
    case GalleryFilter::ConteCrayon: conte_crayon(e, w, ink); break;
    case GalleryFilter::GraphicPen: graphic_pen(e, w, ink); break;
    case GalleryFilter::HalftonePattern: halftone_pattern(e, w, ink, cx); break;
    case GalleryFilter::NotePaper: note_paper(e, w, ink); break;
    case GalleryFilter::Photocopy: photocopy(e, w, ink); break;
    case GalleryFilter::Plaster: plaster(e, w, ink); break;
    case GalleryFilter::Reticulation: reticulation(e, w, ink); break;
    case GalleryFilter::Stamp: stamp(e, w, ink); break;
    case GalleryFilter::TornEdges: torn_edges(e, w, ink); break;
    case GalleryFilter::WaterPaper: water_paper(e, w); break;
    default: break;
  }
}

// Same contract as sketch for the texture group: w is edited in place, and an empty window or a
// foreign filter is a no-op.
void texture_fx(const GalleryEffect& e, Win& w, const Ink& ink, const FilterContext& cx) {
  if (w.size() == 0) return;
  switch (e.filter) {
    case GalleryFilter::Craquelure: craquelure(e, w); break;
    case GalleryFilter::Grain: grain(e, w, ink); break;
    case GalleryFilter::MosaicTiles: mosaic_tiles(e, w); break;
    case GalleryFilter::Patchwork: patchwork(e, w); break;
    case GalleryFilter::StainedGlass: stained_glass(e, w, ink, cx); break;
    case GalleryFilter::Texturizer: texturizer(e, w); break;
    default: break;
  }
}

}  // namespace ostrel::algo::artistic_fx

// Oil Paint: colour and a bristle pattern smeared along the edges of the smoothed structure tensor
// (a line integral convolution), optionally lit as a paint relief.

#include <algorithm>
#include <cmath>

#include "later_bodies.hpp"
#include "stylize_util.hpp"

namespace ostrel::algo::oil {

namespace {

// Position hash with values in [0, 1). The casts wrap negative coordinates modulo 2^32, so
// positions left of or above the origin hash just as well.
inline float bristle(std::int64_t X, std::int64_t Y) noexcept {
  std::uint32_t h = (static_cast<std::uint32_t>(X) * 0x8DA6B343u) ^ (static_cast<std::uint32_t>(Y) * 0xD8163841u) ^
                    0x5467AD99u;
  h = (h ^ (h >> 16)) * 0x7FEB352Du;
  h = (h ^ (h >> 15)) * 0x846CA68Bu;
  // XORing h >> 24 into h >> 8 folds the top bits down and leaves 24 bits, which a float holds
  // exactly, so the quotient stays below 1.
  return static_cast<float>((h >> 24) ^ (h >> 8)) / 16777216.0f;
}

struct Strokes {
  const float* P;  // premultiplied, smoothed colour of the window
  const float* D;  // direction along the edges, two floats per pixel
  std::size_t w, h;
  float step;
  // Steps taken on each side of the start pixel. It must not exceed 10, since smear keeps its
  // weights in an array of 11.
  int N;
  // Hashing document coordinates gives a pixel the same bristle value whichever window it is
  // computed from.
  std::int64_t ox, oy;  // the window's corner in document coordinates
};

// The line integral convolution over `area`: colour and bristle noise averaged along the stroke
// through each pixel, forwards and backwards. Positions along a stroke are its start pixel plus a
// float offset, so the arithmetic does not depend on where the window begins.
template <std::size_t C>
void smear(const Strokes& st, const geom::Rect& area, std::vector<float>& S, std::vector<float>& B) {
  const std::size_t w = st.w, h = st.h;
  const auto wl = static_cast<std::int64_t>(w) - 1, hl = static_cast<std::int64_t>(h) - 1;
  std::array<float, 11> weight{};
  // Weights fall linearly and never reach zero: N = 4 gives 0.8, 0.6, 0.4, 0.2. Slot 0 is unused,
  // as the start pixel is added separately with weight 1.
  for (int s = 1; s <= st.N; ++s) weight[static_cast<std::size_t>(s)] = 1.0f - static_cast<float>(s) / static_cast<float>(st.N + 1);
  // Adds wt times the bilinear sample at (bx + offx, by + offy) to the C values at acc. With bx =
  // 5 and offx = -0.25, floor gives -1 and fx = 0.75, so pixel 4 counts a quarter and pixel 5
  // three quarters.
  const auto add_bilinear = [&](std::int64_t bx, std::int64_t by, float offx, float offy, float wt, float* acc) {
    const float flx = std::floor(offx), fly = std::floor(offy);
    float fx = offx - flx, fy = offy - fly;
    std::int64_t x0 = bx + static_cast<std::int64_t>(flx), y0 = by + static_cast<std::int64_t>(fly);
    // Outside the window the edge pixel repeats. The fraction has to be cleared along with the
    // index, or a point left of column 0 would still blend in column 1.
    if (x0 < 0) x0 = 0, fx = 0;
    if (y0 < 0) y0 = 0, fy = 0;
    if (x0 >= wl) x0 = wl, fx = 0;
    if (y0 >= hl) y0 = hl, fy = 0;
    const auto xa = static_cast<std::size_t>(x0), ya = static_cast<std::size_t>(y0);
    const std::size_t xb = std::min(xa + 1, w - 1), yb = std::min(ya + 1, h - 1);
    const float* a = st.P + (ya * w + xa) * C;
    const float* b = st.P + (ya * w + xb) * C;
    const float* cq = st.P + (yb * w + xa) * C;
    const float* d = st.P + (yb * w + xb) * C;
    for (std::size_t k = 0; k < C; ++k) {
      const float top = a[k] + (b[k] - a[k]) * fx, bottom = cq[k] + (d[k] - cq[k]) * fx;
      acc[k] += wt * (top + (bottom - top) * fy);
    }
  };
  const std::size_t aw = area.width(), ah = area.height();
  for (std::size_t j = 0; j < ah; ++j) {
    for (std::size_t i = 0; i < aw; ++i) {
      const std::int64_t bx = static_cast<std::int64_t>(area.x0) + static_cast<std::int64_t>(i) - st.ox;
      const std::int64_t by = static_cast<std::int64_t>(area.y0) + static_cast<std::int64_t>(j) - st.oy;
      std::array<float, C> sum{};
      add_bilinear(bx, by, 0.0f, 0.0f, 1.0f, sum.data());
      float noise = bristle(bx + st.ox, by + st.oy);
      // Total weight, shared by colour and noise. Each side adds N / 2, so it ends near N + 1.
      float W = 1.0f;
      for (const float sign : {1.0f, -1.0f}) {
        float offx = 0, offy = 0, pdx = 0, pdy = 0;
        std::int64_t cx = bx, cy = by;  // the pixel under the stroke's current point
        for (int s = 1; s <= st.N; ++s) {
          // The direction comes from the single nearest pixel inside the window, not from a blend:
          // neighbouring vectors may point opposite ways along the same edge and would cancel out.
          const auto ix = static_cast<std::size_t>(std::clamp<std::int64_t>(cx, 0, wl));
          const auto iy = static_cast<std::size_t>(std::clamp<std::int64_t>(cy, 0, hl));
          float dx = st.D[(iy * w + ix) * 2], dy = st.D[(iy * w + ix) * 2 + 1];
          // An edge direction has no inherent sign. The first step takes sign to choose the half
          // of the stroke; later steps flip any vector that opposes the previous one, so the
          // stroke never doubles back on itself.
          if (s == 1) {
            dx *= sign, dy *= sign;
          } else if (dx * pdx + dy * pdy < 0) {
            dx = -dx, dy = -dy;
          }
          offx += st.step * dx, offy += st.step * dy;
          const float wi = weight[static_cast<std::size_t>(s)];
          add_bilinear(bx, by, offx, offy, wi, sum.data());
          cx = bx + static_cast<std::int64_t>(std::floor(offx)), cy = by + static_cast<std::int64_t>(std::floor(offy));
          noise += wi * bristle(cx + st.ox, cy + st.oy);
          W += wi;
          pdx = dx, pdy = dy;
        }
      }
      float* sp = S.data() + (j * aw + i) * C;
      for (std::size_t k = 0; k < C; ++k) sp[k] = sum[k] / W;
      // Centred on zero, so the bristles raise and lower the relief equally.
      B[j * aw + i] = noise / W - 0.5f;
    }
  }
}

// std::clamp would pass a NaN through, and it would then reach the conversion of the step count to
// int; here NaN becomes the lower bound.
inline float clampf(float v, float lo, float hi) noexcept { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

}  // namespace

// Paints tile t from the window: smooth, find edge directions, smear along them, then light.
// Unsupported input (no channels, more than 8, an inconsistent window) returns the plain crop. The
// smear switch relies on that limit, as its default case means exactly 8 channels.
Samples oil_paint(const Window& win, const Tile& t, std::uint8_t mode, bool alpha, const filters::OilPaint& f) {
  const std::size_t c = win.channels;
  Samples out = image::crop(win, t);
  if (c == 0 || c > 8 || !win.consistent() || t.is_empty()) return out;
  const std::size_t w = win.width(), h = win.height();
  const std::size_t cc = alpha ? c - 1 : c;
  const auto colour_mode = static_cast<color::ColorMode>(mode);
  const bool cmyk = colour_mode == color::ColorMode::Cmyk, lab = colour_mode == color::ColorMode::Lab;
  const float stylization = clampf(f.stylization, 0.1f, 10.0f), cleanliness = clampf(f.cleanliness, 0.0f, 10.0f);
  const float scale = clampf(f.scale, 0.1f, 10.0f), detail = clampf(f.bristle_detail, 0.0f, 10.0f);
  const float shine = clampf(f.shine, 0.0f, 10.0f);

  // 1–3: premultiplied, pre-smoothed colour and its intensity.
  std::vector<float> P = win.samples;
  // Premultiplying keeps the colour of transparent pixels from bleeding into the blur and the
  // strokes. Alpha itself is smoothed and smeared alongside, so dividing by it at the end restores
  // the colour.
  if (alpha) {
    for (std::size_t i = 0; i < P.size(); i += c)
      for (std::size_t k = 0; k < cc; ++k) P[i + k] *= P[i + c - 1];
  }
  stylize_util::local_gauss(P.data(), w, h, c, 0.25f * cleanliness);
  std::vector<float> I(w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    float s = 0;
    for (std::size_t k = 0; k < cc; ++k) s += P[i * c + k];
    I[i] = cc ? s / static_cast<float>(cc) : 0.0f;
  }
  // 4–6: the structure tensor, smoothed, and the direction along the edges.
  std::vector<float> T(w * h * 3, 0.0f);
  if (w >= 3 && h >= 3) {
    for (std::size_t y = 1; y + 1 < h; ++y) {
      for (std::size_t x = 1; x + 1 < w; ++x) {
        const auto v = [&](std::size_t xx, std::size_t yy) { return I[yy * w + xx]; };
        // Sobel differences. The window's outermost pixels keep a zero tensor until the blur below
        // spreads into them.
        const float gx = (v(x + 1, y - 1) + 2 * v(x + 1, y) + v(x + 1, y + 1)) - (v(x - 1, y - 1) + 2 * v(x - 1, y) + v(x - 1, y + 1));
        const float gy = (v(x - 1, y + 1) + 2 * v(x, y + 1) + v(x + 1, y + 1)) - (v(x - 1, y - 1) + 2 * v(x, y - 1) + v(x + 1, y - 1));
        float* tp = T.data() + (y * w + x) * 3;
        tp[0] = gx * gx, tp[1] = gx * gy, tp[2] = gy * gy;
      }
    }
  }
  // The products are blurred, not the gradients: the two sides of a thin line have opposite
  // gradients that would cancel, while their squares add up.
  stylize_util::local_gauss(T.data(), w, h, 3, 0.6f * scale + 0.8f);
  std::vector<float> D(w * h * 2);
  for (std::size_t i = 0; i < w * h; ++i) {
    const float a = T[i * 3], b = T[i * 3 + 1], d = T[i * 3 + 2];
    // l1 is the tensor's larger eigenvalue, whose eigenvector (b, l1 - a) points across the edge;
    // (l1 - a, -b) is perpendicular to it. For a = 0, b = 0, d = 4, l1 is 4 and the direction is
    // (1, 0), along a horizontal edge.
    const float l1 = (a + d + std::sqrt(4 * b * b + (a - d) * (a - d))) / 2;
    const float gap = 2 * l1 - (a + d);
    const float n = std::sqrt(b * b + (l1 - a) * (l1 - a));
    if (n >= 1e-6f && gap >= 1e-6f) {
      D[i * 2] = (l1 - a) / n, D[i * 2 + 1] = -b / n;
    } else {
      // Flat areas have no direction to normalise and take a unit diagonal instead.
      D[i * 2] = 0.70710677f, D[i * 2 + 1] = 0.70710677f;
    }
  }

  // 7–9: strokes over the tile grown by one pixel.
  const float L = 2 * stylization + 1.5f;
  // Short strokes move one pixel at a time, long ones in ten steps: stylization 4 gives L = 9.5,
  // step 1 and N = 9, while 10 gives L = 21.5 and step 2.15.
  const float step = std::max(L / 10.0f, 1.0f);
  const auto N = static_cast<int>(L / step);
  // The extra pixel on each side feeds the central differences of the lighting; at the window's
  // border s_at clamps instead.
  const geom::Rect area = geom::Rect{t.x0 - 1, t.y0 - 1, t.x1 + 1, t.y1 + 1}.intersect(win.rect);
  const std::size_t aw = area.width(), ah = area.height();
  std::vector<float> S(aw * ah * c), B(aw * ah);
  const Strokes strokes{P.data(), D.data(), w, h, step, N, win.rect.x0, win.rect.y0};
  switch (c) {
    case 1: smear<1>(strokes, area, S, B); break;
    case 2: smear<2>(strokes, area, S, B); break;
    case 3: smear<3>(strokes, area, S, B); break;
    case 4: smear<4>(strokes, area, S, B); break;
    case 5: smear<5>(strokes, area, S, B); break;
    case 6: smear<6>(strokes, area, S, B); break;
    case 7: smear<7>(strokes, area, S, B); break;
    default: smear<8>(strokes, area, S, B); break;
  }

  // 10: the tile, un-premultiplied and lit.
  const float theta = f.angle * 0.017453292f;
  // The light is the unit vector (lx, ly, 0.7071), 45° above the canvas. ly is negated because y
  // grows downwards, so 90° lights from the top.
  const float lx = std::cos(theta) * 0.70710677f, ly = -std::sin(theta) * 0.70710677f;
  // Length of the half vector between the light and a viewer straight above; 2.9142137 is
  // 1.7071068 squared.
  const float g = std::sqrt(lx * lx + ly * ly + 2.9142137f);
  // The highlight of level paint, subtracted later so that a flat spot gets glint 0 and shade 1
  // and keeps its colour.
  const float flat_glint = std::pow(1.7071068f / g, 40.0f);
  const float tdetail = detail / 10.0f;
  const auto s_at = [&](std::int64_t x, std::int64_t y) {
    const auto ax = static_cast<std::size_t>(std::clamp<std::int64_t>(x - area.x0, 0, static_cast<std::int64_t>(aw) - 1));
    const auto ay = static_cast<std::size_t>(std::clamp<std::int64_t>(y - area.y0, 0, static_cast<std::int64_t>(ah) - 1));
    return ay * aw + ax;
  };
  const auto height = [&](std::size_t a) {
    const float* sp = S.data() + a * c;
    float m = 0;
    for (std::size_t k = 0; k < cc; ++k) m += sp[k];
    m = cc ? m / static_cast<float>(cc) : 0.0f;
    // CMYK values are ink amounts, so they are inverted to make light paint stand higher, as in
    // the other modes.
    return (cmyk ? 1.0f - m : m) * 2.0f + 6.0f * tdetail * B[a];
  };
  std::size_t o = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x, o += c) {
      float* res = out.data() + o;
      const float* sp = S.data() + s_at(x, y) * c;
      std::copy(sp, sp + c, res);
      if (alpha) {
        const float a = sp[c - 1];
        for (std::size_t k = 0; k < cc; ++k) res[k] = a > 1e-7f ? res[k] / a : 0.0f;
        const float* src = stylize_util::at(win, x, y);
        // Alpha comes from the unsmeared source, so strokes do not alter the layer's transparency.
        res[c - 1] = src ? src[c - 1] : 0.0f;
      }
      if (!f.lighting) continue;
      // (sx, sy, 1) is the unnormalised surface normal from central height differences, and m its
      // length.
      const float sx = -0.5f * (height(s_at(std::int64_t{x} + 1, y)) - height(s_at(std::int64_t{x} - 1, y)));
      const float sy = -0.5f * (height(s_at(x, std::int64_t{y} + 1)) - height(s_at(x, std::int64_t{y} - 1)));
      const float m = std::sqrt(sx * sx + sy * sy + 1.0f);
      const float facing = std::max((1.7071068f + lx * sx + ly * sy) / (g * m), 0.0f);
      const float glint = std::max(std::pow(facing, 40.0f) - flat_glint, 0.0f) * (shine / 10.0f * 0.8f);
      const float shade = ((lx * sx + ly * sy + 0.70710677f) / m - 0.70710677f) * 1.2f + 1.0f;
      // In Lab only the first channel, lightness, is lit; scaling the colour axes would shift the
      // hue or saturation.
      const std::size_t lit = lab ? 1 : cc;
      for (std::size_t k = 0; k < lit; ++k) {
        // Ink is lit through its complement: 0.4 with shade 1.1 and no glint becomes 1 - 1.1 · 0.6
        // = 0.34, less ink and so brighter.
        res[k] = cmyk ? 1.0f - (glint + shade * (1.0f - res[k])) : glint + shade * res[k];
      }
    }
  }
  return out;
}

}  // namespace ostrel::algo::oil

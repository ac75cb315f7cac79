// The render filters: Lens Flare, Fibers and Lighting Effects. Each pixel depends only on its absolute
// position, the parameters and the window, so tiles may run in any order.

#include <algorithm>
#include <cmath>

#include "later_bodies.hpp"
#include "stylize_util.hpp"

namespace ostrel::algo::render {

using namespace stylize_util;

namespace {

// A ghost of the flare: t places it along the line from the flare centre through the frame's
// middle, and radius is in thousandths of the frame diagonal.
struct Element {
  float t, radius, r, g, b, strength;
};

// G is the reach of the bright core and H that of the halo, both in thousandths of the diagonal; S
// scales the rays. elements views the constant tables below and owns nothing.
struct Lens {
  float G, H, S;
  bool streak, ring;
  std::span<const Element> elements;
};

constexpr Element ZOOM[] = {{0.35f, 10, 0.6f, 0.8f, 1.0f, 0.18f}, {0.6f, 26, 0.5f, 1.0f, 0.6f, 0.1f},
                            {0.85f, 6, 1.0f, 0.7f, 0.4f, 0.25f},  {1.25f, 40, 0.7f, 0.5f, 1.0f, 0.08f},
                            {1.5f, 16, 1.0f, 0.6f, 0.5f, 0.15f},  {1.9f, 70, 0.5f, 0.7f, 1.0f, 0.06f}};
constexpr Element PRIME35[] = {{0.7f, 18, 0.6f, 1.0f, 0.7f, 0.12f}, {1.4f, 30, 1.0f, 0.7f, 0.5f, 0.09f}};
constexpr Element PRIME105[] = {{0.5f, 14, 1.0f, 0.8f, 0.5f, 0.12f}, {1.6f, 50, 0.6f, 0.7f, 1.0f, 0.07f}};
constexpr Element MOVIE[] = {{0.4f, 8, 0.5f, 0.7f, 1.0f, 0.2f}, {1.0f, 20, 0.4f, 0.6f, 1.0f, 0.12f},
                             {1.6f, 12, 0.5f, 0.8f, 1.0f, 0.16f}};

// Zoom breaks out to the final return, so a value outside the enum also gets the zoom lens.
Lens lens_of(filters::LensType type) {
  switch (type) {
    case filters::LensType::Prime35: return {12, 70, 0.3f, false, true, PRIME35};
    case filters::LensType::Prime105: return {22, 130, 0.8f, false, false, PRIME105};
    case filters::LensType::MoviePrime: return {10, 60, 0.2f, true, false, MOVIE};
    case filters::LensType::Zoom: break;
  }
  return {14, 90, 0.5f, false, false, ZOOM};
}

inline float sq(float v) noexcept { return v * v; }

// Value noise between hashed lattice corners with a smoothstep.
float value_noise(float u, float v, std::uint32_t k) noexcept {
  const float flu = std::floor(u), flv = std::floor(v);
  // Going through a signed 64-bit integer makes negative cells wrap, -1 becoming 0xFFFFFFFF;
  // casting a negative float straight to unsigned is undefined.
  const auto ix = static_cast<std::uint32_t>(static_cast<std::int64_t>(flu));
  const auto iy = static_cast<std::uint32_t>(static_cast<std::int64_t>(flv));
  const float fx = u - flu, fy = v - flv;
  // Adding the multiplier once equals hashing ix + 1, so neighbouring cells compute the same value
  // for a shared corner and the noise has no seams.
  const std::uint32_t hx0 = (ix * 0x8DA6B343u) ^ k, hx1 = ((ix * 0x8DA6B343u) + 0x8DA6B343u) ^ k;
  const std::uint32_t hy0 = iy * 0xD8163841u, hy1 = hy0 + 0xD8163841u;
  const auto corner = [](std::uint32_t hx, std::uint32_t hy) { return unit_of(finalise(hx ^ hy)); };
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const float top = corner(hx0, hy0) + (corner(hx1, hy0) - corner(hx0, hy0)) * sx;
  const float bottom = corner(hx0, hy1) + (corner(hx1, hy1) - corner(hx0, hy1)) * sx;
  return top + (bottom - top) * sy;
}

struct Vec {
  float x, y, z;
};
// The floor on the length turns a zero vector into zero instead of NaN.
inline Vec normalize(Vec v) noexcept {
  const float l = std::max(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1e-9f);
  return {v.x / l, v.y / l, v.z / l};
}
inline float dot(const Vec& a, const Vec& b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

Samples lens_flare(const Window& w, const Tile& t, const FilterContext& cx, const filters::LensFlare& f) {
  Samples out = image::crop(w, t);
  const Convert cv(cx.mode, cx.alpha);
  const std::size_t c = w.channels;
  // A layout that does not match the mode returns the cropped window unchanged.
  if (c == 0 || cv.channels() != c) return out;
  const geom::Rect& b = cx.bounds;
  const float bw = static_cast<float>(b.width());
  const float bh = static_cast<float>(b.height());
  const float diag = std::hypot(bw, bh);
  // One thousandth of the frame's diagonal, so the flare keeps its proportions at any picture
  // size.
  const float P = (std::isnan(diag) ? 1.0f : std::max(diag, 1.0f)) / 1000.0f;
  const float gain = (std::isnan(f.brightness) ? 10.0f : std::clamp(f.brightness, 10.0f, 300.0f)) / 100.0f;
  const float Cx = static_cast<float>(b.x0) + f.center_x * bw, Cy = static_cast<float>(b.y0) + f.center_y * bh;
  const float Mx = static_cast<float>(b.x0) + 0.5f * bw, My = static_cast<float>(b.y0) + 0.5f * bh;
  const float Ax = Mx - Cx, Ay = My - Cy;
  const Lens lens = lens_of(f.lens);
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      const float dx = px - Cx, dy = py - Cy;
      const float r = std::sqrt(dx * dx + dy * dy), theta = std::atan2(dy, dx);
      // With G = 14 and a diagonal of 1000 pixels, the Gaussian core falls to 1/e at 14 pixels;
      // the second term is the wider, weaker halo.
      const float core = std::exp(-sq(r / (P * lens.G))) + 0.35f * std::exp(-r / (P * lens.H));
      // The high powers narrow the sine peaks into 12 and 7 spikes around the centre, and the
      // exponential fades them with distance.
      const float rays = 0.6f * lens.S *
                         (std::pow(0.5f + 0.5f * std::sin(12 * theta), 8.0f) +
                          0.6f * std::pow(0.5f + 0.5f * std::sin(7 * theta + 1.3f), 12.0f)) *
                         std::exp(-r / (1.6f * P * lens.H));
      float L[3] = {rays + core, rays + 0.95f * core, rays + 0.85f * core};
      if (lens.streak) {
        // Fades over 450 units across but 2.5 units down, which leaves a thin horizontal line,
        // strongest in blue.
        const float s = std::exp(-std::abs(dx) / (450 * P)) * std::exp(-std::abs(dy) / (2.5f * P));
        L[0] += 0.5f * s, L[1] += 0.7f * s, L[2] += s;
      }
      if (lens.ring) {
        // Red, green and blue peak at radii of 93.6, 90 and 86.4 units, giving the ring its colour
        // fringe.
        const float R0 = 90 * P, W = 6 * P;
        L[0] += 0.18f * std::exp(-sq((r - 1.04f * R0) / W));
        L[1] += 0.18f * std::exp(-sq((r - R0) / W));
        L[2] += 0.18f * std::exp(-sq((r - 0.96f * R0) / W));
      }
      for (const Element& e : lens.elements) {
        // t = 0 falls on the flare centre, 0.5 on the middle of the frame and 1 on the mirrored
        // point.
        const float ex = Cx + 2 * e.t * Ax, ey = Cy + 2 * e.t * Ay;
        const float q = std::hypot(px - ex, py - ey) / (P * e.radius);
        if (!(q < 1.2f)) continue;
        const float weight = (q >= 0.85f ? 1.0f : 0.0f) * (0.4f * q + 0.6f) * e.strength;
        L[0] += e.r * weight, L[1] += e.g * weight, L[2] += e.b * weight;
      }
      float* p = out.data() + i;
      raster::Rgba s = cv.to_rgba(p);
      // Screen blending: light fills a share of the room left below one, so 0.5 under light 0.4
      // becomes 0.7. Samples already above one stay as they are, because their room counts as 0.
      for (int k = 0; k < 3; ++k) s[k] = s[k] + std::clamp(L[k] * gain, 0.0f, 1.0f) * std::max(1.0f - s[k], 0.0f);
      cv.from_rgba(s, p);
    }
  }
  return out;
}

// Paints new colour from noise and takes nothing from the window's pixels but the layout of the
// result.
Samples fibers(const Window& w, const Tile& t, std::uint8_t mode, bool alpha, const filters::Fibers& f) {
  Samples out = image::crop(w, t);
  const Convert cv(mode, alpha);
  const std::size_t c = w.channels;
  if (c == 0 || cv.channels() != c) return out;
  const float v = std::isnan(f.variance) ? 1.0f : std::clamp(f.variance, 1.0f, 64.0f);
  const float s = std::isnan(f.strength) ? 1.0f : std::clamp(f.strength, 1.0f, 64.0f);
  const float fx = 0.08f + 0.6f * v / 64.0f;
  // Makes the noise longer down than across. At variance 1 and strength 1 a lattice cell is about
  // 11 pixels wide and 74 high; higher strength stretches it further.
  const float fy = (0.5f + v / 32.0f) * fx / (2.0f + 1.5f * s);
  const float contrast = 1.6f + v / 40.0f;
  // Powers of 0.55, one for each doubling of frequency. They add up to 2.018875, the divisor below
  // that brings the sum back to a weighted mean, so both must change together.
  constexpr float WEIGHTS[4] = {1.0f, 0.55f, 0.3025f, 0.166375f};
  std::uint32_t keys[4];
  // A separate key per octave keeps the four lattices from repeating one pattern at different
  // scales.
  for (std::uint32_t o = 0; o < 4; ++o) keys[o] = f.seed * 0x9E3779B9u + o * 0xD1B78B09u;
  const std::uint32_t streak_key = (f.seed ^ 0x5BD1u) * 0x9E3779B9u;
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      const float X = static_cast<float>(x), Y = static_cast<float>(y);
      float fbm = 0.0f;
      for (int o = 0; o < 4; ++o) {
        const auto scale = static_cast<float>(1 << o);
        fbm += WEIGHTS[o] * value_noise(scale * fx * X, scale * fy * Y, keys[o]);
      }
      fbm /= 2.018875f;
      // Almost one cell per column and four times longer than the main noise, for fine strands.
      const float streak = value_noise(0.9f * X, 0.25f * fy * Y, streak_key);
      const float tt = std::clamp(0.5f + contrast * (fbm - 0.5f) + 0.25f * (streak - 0.5f), 0.0f, 1.0f);
      raster::Rgba col;
      // 0 gives the foreground and 1 the background, whatever their order in brightness.
      for (int k = 0; k < 3; ++k) col[k] = f.foreground[k] + tt * (f.background[k] - f.foreground[k]);
      col[3] = 1.0f;
      cv.from_rgba(col, out.data() + i);
    }
  }
  return out;
}

Samples lighting(const Window& w, const Tile& t, const FilterContext& cx, const filters::LightingEffects& f) {
  Samples out = image::crop(w, t);
  const Convert cv(cx.mode, cx.alpha);
  const std::size_t c = w.channels;
  if (c == 0 || cv.channels() != c) return out;
  const geom::Rect& b = cx.bounds;
  const float bw = static_cast<float>(b.width()), bh = static_cast<float>(b.height());
  const float scale = std::max(std::min(bw, bh), 1.0f);
  const auto clamp100 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -100.0f, 100.0f); };
  const float g = (clamp100(f.gloss) + 100) / 200;
  // Specular exponent: gloss -100 gives 2, 0 about 22.6 and 100 gives 256, so highlights tighten
  // as gloss rises.
  const float e = std::pow(2.0f, 1 + 7 * g);
  const float m = (clamp100(f.metallic) + 100) / 200;
  // Exposure doubles the result per 50: 50 gives 2 and -100 gives 0.25.
  const float k = std::pow(2.0f, clamp100(f.exposure) / 50);
  const float a = clamp100(f.ambience) / 100 * 0.5f;
  const float height = std::isnan(f.height) ? 0.0f : std::clamp(f.height, 0.0f, 100.0f);
  // Relief height in pixels for a full-range texture: a short side of 1000 at height 50 gives 30.
  const float bump = scale * height / 100 * 0.06f;
  const bool bumped = bump > 0 && f.texture != filters::TextureChannel::None && !b.is_empty();
  const std::vector<filters::Light> lights = f.lights;
  constexpr float RAD = 0.017453292f;
  const bool rgb = static_cast<color::ColorMode>(cx.mode) == color::ColorMode::Rgb;

  // Height of the texture at a pixel, read from the window and not from out, so pixels already lit
  // do not disturb the slopes of their neighbours. Positions beyond the bounds repeat the edge
  // pixel, while a missing window pixel reads as zeros; a bumped tile therefore needs a one-pixel
  // margin inside the bounds.
  const auto hs = [&](std::int64_t x, std::int64_t y) {
    x = std::clamp<std::int64_t>(x, b.x0, b.x1 - 1);
    y = std::clamp<std::int64_t>(y, b.y0, b.y1 - 1);
    const float* p = at(w, x, y);
    std::array<float, 9> zero{};
    if (!p) p = zero.data();
    float v = 0;
    switch (f.texture) {
      case filters::TextureChannel::Red:
      case filters::TextureChannel::Green:
      case filters::TextureChannel::Blue: {
        // Relies on Red, Green and Blue being numbered 1, 2 and 3 in the enum.
        const auto ch = static_cast<std::size_t>(f.texture) - 1;
        v = rgb ? p[ch] : cv.to_rgba(p)[ch];
        break;
      }
      case filters::TextureChannel::Alpha: v = cx.alpha ? p[c - 1] : 1.0f; break;
      case filters::TextureChannel::Luminance: v = cv.luma(p); break;
      case filters::TextureChannel::None: break;
    }
    return f.white_is_high ? v : 1.0f - v;
  };

  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      Vec n{0, 0, 1};
      if (bumped) {
        // Central difference over two pixels, hence the half; the minus tilts the normal away from
        // rising ground. Widening before adding one avoids overflow at the coordinate limit.
        const float nx = -(hs(std::int64_t{x} + 1, y) - hs(std::int64_t{x} - 1, y)) * 0.5f * bump;
        const float ny = -(hs(x, std::int64_t{y} + 1) - hs(x, std::int64_t{y} - 1)) * 0.5f * bump;
        n = normalize({nx, ny, 1});
      }
      float* p = out.data() + i;
      raster::Rgba s = cv.to_rgba(p);
      // D gathers diffuse light, starting from ambience, and Sp the highlights. s keeps the unlit
      // colour until all lights are summed, because the metallic tint reads it.
      float D[3] = {a, a, a}, Sp[3] = {0, 0, 0};
      for (const filters::Light& l : lights) {
        const Vec Lp{static_cast<float>(b.x0) + bw * l.x, static_cast<float>(b.y0) + bh * l.y, scale * l.z};
        Vec dir{0, 0, 1};
        float fall = 1.0f;
        switch (l.kind) {
          case filters::LightKind::Spot: {
            dir = normalize({Lp.x - px, Lp.y - py, Lp.z});
            const float tx = static_cast<float>(b.x0) + bw * l.target_x, ty = static_cast<float>(b.y0) + bh * l.target_y;
            const Vec beam = normalize({tx - Lp.x, ty - Lp.y, -Lp.z});
            // dir points to the light and beam away from it, so the negated product is the cosine
            // of the angle off the beam's axis.
            const float cos_theta = -dot(dir, beam);
            const float cone = (std::isnan(l.cone) ? 1.0f : std::clamp(l.cone, 1.0f, 89.0f)) * RAD;
            const float hot = std::isnan(l.hotspot) ? 0.0f : std::clamp(l.hotspot, 0.0f, 100.0f);
            // The small offset keeps the divisor below positive when the hotspot fills the cone.
            // With cone 60 and hotspot 50 the limits are 0.5 and 0.866, so a pixel 45 degrees off
            // axis gets 0.57, smoothed to about 0.6.
            const float co = std::cos(cone), ci = std::max(std::cos(cone * hot / 100), co + 0.0001f);
            const float tt = std::clamp((cos_theta - co) / (ci - co), 0.0f, 1.0f);
            fall = tt * tt * (3 - 2 * tt);
            // This continues the loop over lights, not the switch, so an unlit pixel skips the
            // shading below.
            if (!(fall > 0)) continue;
            break;
          }
          case filters::LightKind::Point: {
            const float dx = Lp.x - px, dy = Lp.y - py;
            const float reach = std::max(scale * l.radius, 1.0f);
            // Only distance in the picture plane counts, not the light's height. Halfway to the
            // reach gives 0.5, squared to 0.25.
            const float att = std::clamp(1 - std::sqrt(dx * dx + dy * dy) / reach, 0.0f, 1.0f);
            dir = normalize({dx, dy, Lp.z});
            fall = att * att;
            if (!(fall > 0)) continue;
            break;
          }
          case filters::LightKind::Infinite: {
            const float el = (std::isnan(l.elevation) ? 0.0f : std::clamp(l.elevation, 0.0f, 90.0f)) * RAD;
            const float an = l.angle * RAD;
            // y grows downwards, so the negated sine puts a light at angle 90 above the picture.
            dir = normalize({std::cos(an) * std::cos(el), -std::sin(an) * std::cos(el), std::sin(el)});
            break;
          }
        }
        // Intensity 50 is neutral and 100 doubles. A negative one takes diffuse light away but
        // adds no highlight, as fall is held at 0 there.
        fall *= clamp100(l.intensity) / 50;
        const float nl = std::max(dot(n, dir), 0.0f);
        // Half-way vector between the light and a viewer looking straight down at the picture.
        const Vec H = normalize({dir.x, dir.y, dir.z + 1});
        const float sp = std::pow(std::max(dot(n, H), 0.0f), e);
        for (int q = 0; q < 3; ++q) {
          // Metallic 100 tints the highlight with the surface's own colour, -100 with the light's.
          D[q] += l.color[q] * nl * fall;
          Sp[q] += (m * s[q] + (1 - m) * l.color[q]) * std::max(fall, 0.0f) * 0.7f * g * sp;
        }
      }
      // Held at 0 below but not capped above; alpha in s[3] is left alone.
      for (int q = 0; q < 3; ++q) s[q] = std::max((s[q] * D[q] + Sp[q]) * k, 0.0f);
      cv.from_rgba(s, p);
    }
  }
  return out;
}

}  // namespace ostrel::algo::render

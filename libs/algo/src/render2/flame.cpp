// The Flame generator: flames along, or standing on, flattened paths, or one candle flame.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ostrel/algo/render2.hpp"
#include "rng.hpp"

namespace ostrel::algo::render2 {
namespace {

// Turns each path into one or more spines and has draw_flame cover a spine with a soft glow and a
// bundle of tapering strokes. The flame type decides the spines; Spine then maps a distance to a
// point and direction, flame_colour shades by the fraction travelled, and the noise functions push
// the strokes sideways. One Rng runs through the paths and flames in order, so an extra draw or a
// reordered path alters the flames that follow. The output is held to MAX_PRIMS by checks along
// the way and a final trim.
constexpr float PI = std::numbers::pi_v<float>;
constexpr std::size_t MAX_PRIMS = 65536;

// cum[i] is the arc length from the first point to pts[i]: it starts at 0, never decreases and has
// one entry per point. The binary search in at() relies on that order.
struct Spine {
  Polyline pts;
  std::vector<float> cum;
  explicit Spine(Polyline p) : pts(std::move(p)) {
    cum.reserve(pts.size());
    float total = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      if (i) total += std::hypot(pts[i][0] - pts[i - 1][0], pts[i][1] - pts[i - 1][1]);
      cum.push_back(total);
    }
  }
  float length() const { return cum.empty() ? 0 : cum.back(); }
  // The point at arc length s and the unit direction of its segment.
  void at(float s, float& x, float& y, float& tx, float& ty) const {
    if (pts.empty()) {
      x = y = 0, tx = 1, ty = 0;
      return;
    }
    // A lone point has no segment to take a direction from, so it gets (0, -1), which is up
    // because y grows downwards.
    if (pts.size() == 1) {
      x = pts[0][0], y = pts[0][1], tx = 0, ty = -1;
      return;
    }
    s = std::clamp(s, 0.0f, length());
    // Finds the first vertex beyond s, so that a and b enclose it. With cum {0, 10, 30}, s = 10
    // gives k = 2 and f = 0; s = 30 gives 3, which the clamp brings back to 2, with f = 1.
    std::size_t k = static_cast<std::size_t>(std::upper_bound(cum.begin(), cum.end(), s) - cum.begin());
    k = std::clamp<std::size_t>(k, 1, pts.size() - 1);
    const auto& a = pts[k - 1];
    const auto& b = pts[k];
    const float dx = b[0] - a[0], dy = b[1] - a[1];
    // The floor avoids dividing by zero between coincident points; their direction then comes out
    // as (0, 0).
    const float len = std::max(std::hypot(dx, dy), 1e-6f);
    const float f = std::clamp((s - cum[k - 1]) / len, 0.0f, 1.0f);
    x = a[0] + dx * f, y = a[1] + dy * f, tx = dx / len, ty = dy / len;
  }
};

inline std::uint64_t key_of(std::uint64_t s) noexcept {
  const std::uint64_t z = mix64(s);
  return z ^ (z >> 31);
}

// Takes the top 24 bits of the hash, which a float holds exactly, to a value from -1 to just under
// 1.
inline float corner(std::uint64_t v) noexcept {
  return 2 * (static_cast<float>(mix64(v + 0x9E3779B97F4A7C15ull) >> 40) / 16777216.0f) - 1;
}

float noise(float x, std::uint64_t key) noexcept {
  const float fi = std::floor(x);
  // Goes through a signed integer because converting a negative float straight to an unsigned type
  // is undefined.
  const auto i = static_cast<std::uint64_t>(static_cast<std::int64_t>(fi));
  const float f = x - fi;
  const float a = corner((i * 0xD6E8FEB86659FD93ull) ^ key);
  // Adding the multiplier once more hashes i + 1, so a cell's right corner equals the next cell's
  // left corner and the curve has no jumps.
  const float b = corner((i * 0xD6E8FEB86659FD93ull + 0xD6E8FEB86659FD93ull) ^ key);
  return a + f * f * (3 - 2 * f) * (b - a);
}

// The two octaves sum to at most 1.5 in size, which is why callers divide the result by 1.5.
inline float noise2(float x, std::uint64_t k1, std::uint64_t k2) noexcept {
  return noise(x, k1) + 0.5f * noise(2.13f * x + 7.1f, k2);
}

struct Ramp {
  float r, g, b, a;
};

// t runs from 0 at the root to 1 at the tip, and alpha falls from 1 to 0 along it (about 0.6 at t
// = 0.5). A custom colour starts as a tint near white, reaches its own value at t = 0.35 and
// darkens to 60% at the tip.
Ramp flame_colour(const FlameParams& p, float t) {
  const float tc = std::clamp(t, 0.0f, 1.0f);
  const float u = 1 - t;
  float alpha = u * 0.1f + std::pow(std::max(u, 0.0f), 0.7f) * 0.9f;
  if (p.use_custom_color) {
    const Rgba& c = p.color;
    float out[3];
    for (int k = 0; k < 3; ++k) {
      const float light = 0.6f + 0.4f * c[k];
      out[k] = tc < 0.35f ? light + (c[k] - light) * (tc / 0.35f) : c[k] + (0.6f * c[k] - c[k]) * ((tc - 0.35f) / 0.65f);
    }
    return {out[0], out[1], out[2], alpha * c[3]};
  }
  static constexpr float STOPS[5][4] = {{0, 1.0f, 0.98f, 0.85f}, {0.2f, 1.0f, 0.86f, 0.35f}, {0.45f, 1.0f, 0.55f, 0.08f},
                                        {0.75f, 0.9f, 0.25f, 0.02f}, {1.0f, 0.6f, 0.08f, 0.0f}};
  // Picks the pair of stops around tc. For tc = 0.3, i ends at 2 and f is 0.4, so green is 0.86 -
  // 0.31 * 0.4 = 0.736.
  std::size_t i = 1;
  while (i < 4 && tc > STOPS[i][0]) ++i;
  const float f = (tc - STOPS[i - 1][0]) / (STOPS[i][0] - STOPS[i - 1][0]);
  Ramp out{};
  float* o[3] = {&out.r, &out.g, &out.b};
  for (int k = 0; k < 3; ++k) *o[k] = STOPS[i - 1][k + 1] + (STOPS[i][k + 1] - STOPS[i - 1][k + 1]) * f;
  out.a = alpha;
  return out;
}

// Half-width factor at fraction b of the flame. Oval starts at about 0.59, peaks at 1.3 near b =
// 0.41 and closes at the tip; Spread doubles from root to tip.
float profile(FlameShape shape, float b) {
  switch (shape) {
    case FlameShape::ToCenter: return 1 - b;
    case FlameShape::Spread: return 1 + b;
    case FlameShape::Oval: return 1.3f * std::sin((0.85f * b + 0.15f) * PI);
    case FlameShape::Pointed: return (1 - b) * (1 - b);
    case FlameShape::Parallel: break;
  }
  return 1 - 0.6f * b;
}

void draw_flame(std::vector<Prim>& out, const Spine& spine, const FlameParams& p, Rng& rng, float width) {
  const float L = spine.length();
  // Written as a negated test so that a NaN length is rejected along with short spines.
  if (!(L >= 1)) return;
  const float opacity = std::clamp(p.opacity, 0.0f, 100.0f) / 100;
  const int n = static_cast<int>(std::round(std::clamp(p.flame_lines, 1.0f, 100.0f) * 0.6f + 3));
  static constexpr int Q[5] = {6, 10, 16, 24, 36};
  // One step per 12 units of length, but no fewer than the quality level asks for and no more than
  // 160. A 600-unit spine at quality 2 gets max(16, 50) = 50.
  const int steps = std::min(std::max(Q[std::min<std::uint32_t>(p.quality, 4)], static_cast<int>(std::floor(L / 12))), 160);
  float turb = std::clamp(p.turbulent, 0.0f, 100.0f) / 100, jag = std::clamp(p.jag, 0.0f, 100.0f) / 100;
  if (p.flame_style == FlameStyle::Violent) {
    turb = std::min(1.8f * turb + 0.2f, 2.0f), jag = std::min(1.8f * jag + 0.15f, 2.0f);
  } else if (p.flame_style == FlameStyle::Flat) {
    turb *= 0.35f, jag *= 0.35f;
  }
  FlameShape shape = p.flame_shape;
  if (p.randomize_shapes) {
    rng.draw();
    shape = static_cast<FlameShape>(key_of(rng.s) % 5);
  }
  // Moves the state on for each flame, so K0 and all the noise keyed from it differ between flames
  // even when nothing else was drawn.
  rng.s += 0x9E3779B97F4A7C15ull;
  const std::uint64_t K0 = key_of(rng.s);
  const float t = std::max(width, 1.0f) / 2;
  // Sideways drift shared by the glow and all strokes, which keeps them together. The power of b
  // holds the root still and lets the tip swing most.
  const auto sway = [&](float b) {
    return t * turb * 1.6f * noise2(1.7f * b, K0 ^ 0x5A5Aull, K0 ^ 0xFFFFull) / 1.5f * std::pow(b, 1.4f);
  };
  for (int i = 0; i < 6 && out.size() < MAX_PRIMS; ++i) {
    const float b = 0.05f + 0.75f * static_cast<float>(i) / 6;
    float px, py, tx, ty;
    spine.at(L * b, px, py, tx, ty);
    const float s = sway(b);
    const float rx = (1.25f - b) * t + 2, ry = 1.2f * rx;
    const Ramp c = flame_colour(p, b);
    out.push_back(Prim::ellipse(rx, ry, std::atan2(ty, tx), px - s * ty, py + s * tx, {c.r, c.g, c.b, 0.16f * opacity},
                                {c.r, 0.6f * c.g, 0.3f * c.b, 0}, std::max(rx, 2.0f), Prim::Add));
  }
  const float w0 = std::clamp(t / static_cast<float>(n) * 2.2f, 0.8f, 10.0f);
  const float bottom = std::clamp(p.flame_bottom_alignment, 0.0f, 100.0f) / 100;
  for (int j = 0; j < n; ++j) {
    // Spreads the strokes evenly across the flame, from -1 at one side to 1 at the other.
    const float a = n == 1 ? 0.0f : 2.0f * static_cast<float>(j) / static_cast<float>(n - 1) - 1;
    const float s0 = 0.4f * bottom * rng.draw();
    // Outer strokes reach less far: the factor is 1 at a = 0 and 0.45 at the sides. Since s0 is at
    // most 0.4, the lower clamp bound stays below 1 and each stroke covers at least 0.05 of the
    // spine.
    const float e = std::clamp(s0 + (1 - 0.55f * std::pow(std::abs(a), 1.5f)) * (0.7f + 0.3f * rng.draw()) * (1 - s0),
                               s0 + 0.05f, 1.0f);
    const float lw = w0 * (0.6f + 0.7f * rng.draw());
    const std::uint64_t Kj = (static_cast<std::uint64_t>(j) * 0x00517CC1B727220Aull) ^ K0;
    float prev_x = 0, prev_y = 0, prev_r = 0, prev_b = 0;
    for (int k = 0; k <= steps; ++k) {
      const float b = s0 + (e - s0) * static_cast<float>(k) / static_cast<float>(steps);
      float px, py, tx, ty;
      spine.at(L * b, px, py, tx, ty);
      // Offset along the normal: slow turbulence, fine jag about every 5 units, the stroke's place
      // in the shape, then the shared sway. Multiplying both noise terms by b keeps the roots from
      // shaking.
      const float d = b * noise2(L * b / (0.2f * L + 6) + 0.37f * static_cast<float>(j), Kj, Kj ^ 0xA5A5ull) / 1.5f *
                          (0.5f * t * turb) +
                      b * noise(L * b / 5, Kj ^ 0x77ull) * (0.25f * t * jag) + profile(shape, b) * t * a + sway(b);
      const float x = px - d * ty, y = py + d * tx;
      const float r = lw * (1 - 0.75f * b);
      if (k > 0 && out.size() < MAX_PRIMS) {
        // Two fades on top of the colour's alpha: 1 - f³ brings a stroke to zero at its own end,
        // even if it stops short of the flame's tip, and the square root eases it in over the
        // first 0.08 after s0.
        const auto end_alpha = [&](float bb, float f) {
          return opacity * flame_colour(p, bb).a * (1 - f * f * f) *
                 std::sqrt(std::clamp((bb - s0) / 0.08f, 0.0f, 1.0f));
        };
        const float f0 = static_cast<float>(k - 1) / static_cast<float>(steps), f1 = static_cast<float>(k) / static_cast<float>(steps);
        const Ramp ca = flame_colour(p, prev_b), cb = flame_colour(p, b);
        out.push_back(Prim::segment(prev_r, r, prev_x, prev_y, x, y, {ca.r, ca.g, ca.b, end_alpha(prev_b, f0)},
                                    {cb.r, cb.g, cb.b, end_alpha(b, f1)}, 1 + 0.6f * lw, Prim::Lighten));
      }
      prev_x = x, prev_y = y, prev_r = r, prev_b = b;
    }
  }
}

}  // namespace

std::vector<Prim> flame(const FlameParams& p, const std::vector<Polyline>& paths) {
  std::vector<Prim> out;
  Rng rng{(static_cast<std::uint64_t>(p.seed) << 32) ^ 0xD3AFD56064501B42ull};
  const float length = std::clamp(p.length, 1.0f, 1000.0f), width = std::clamp(p.width, 1.0f, 1000.0f);
  const float interval = std::clamp(p.interval, 1.0f, 1000.0f);
  for (const Polyline& poly : paths) {
    if (poly.empty() || out.size() >= MAX_PRIMS) continue;
    const Spine path(poly);
    const float L = path.length();
    if (p.flame_type == FlameType::OneFlameAlongPath) {
      if (poly.size() > 1 && L >= 1) draw_flame(out, path, p, rng, width);
      continue;
    }
    if (p.flame_type == FlameType::CandleLight) {
      const float m = std::min(length, 400.0f);
      const auto& o = poly.front();
      // Works on a copy, so the oval shape and calmer motion don't leak into the parameters used
      // for other paths.
      FlameParams candle = p;
      candle.flame_shape = FlameShape::Oval;
      candle.randomize_shapes = false;
      candle.turbulent = p.turbulent * 0.3f;
      candle.jag = p.jag * 0.2f;
      draw_flame(out, Spine({{o[0], o[1]}, {o[0], o[1] - m}}), candle, rng, std::max(0.6f * width, 4.0f));
      const Ramp c = flame_colour(p, 0.05f);
      const float opacity = std::clamp(p.opacity, 0.0f, 100.0f) / 100;
      out.push_back(Prim::ellipse(std::max(0.12f * width, 1.5f), 0.22f * m, 0, o[0], o[1] - 0.28f * m,
                                  {c.r, c.g, c.b, 0.9f * opacity}, {c.r, c.g, c.b, 0}, 2, Prim::Add));
      continue;
    }
    // Closed means more than two points, with the ends within one unit of each other on both axes.
    const bool closed = poly.size() > 2 && std::abs(poly.front()[0] - poly.back()[0]) <= 1 &&
                        std::abs(poly.front()[1] - poly.back()[1]) <= 1;
    float spacing = interval;
    std::size_t M;
    if (closed && p.adjust_interval_for_loops) {
      // Rounds to a whole number of flames and stretches the spacing to match. L = 100 with
      // interval 30 gives 3 flames 33.3 apart and none at 100, where it would land on the first.
      // The open case gives 4, at 0, 30, 60 and 90.
      M = static_cast<std::size_t>(std::clamp(std::round(L / interval), 1.0f, 2048.0f));
      spacing = L / static_cast<float>(M);
    } else {
      M = std::min<std::size_t>(static_cast<std::size_t>(std::floor(L / interval)) + 1, 2048);
    }
    for (std::size_t i = 0; i < M && out.size() < MAX_PRIMS; ++i) {
      float len = length;
      const bool varied = p.flame_type == FlameType::MultipleFlamesVariousLength;
      if (p.randomize_length || varied) {
        const float S = varied ? 0.7f : 0.4f;
        // Scales the length by 0.3 to 1.35 for the varied type and by 0.6 to 1.2 for plain
        // randomizing.
        len = length * (1 - S + 1.5f * S * rng.draw());
      }
      float x, y, tx, ty;
      path.at(spacing * static_cast<float>(i), x, y, tx, ty);
      float dx, dy;
      if (p.flame_type == FlameType::MultipleFlamesPathDirections) {
        dx = tx, dy = ty;
      } else if (p.flame_type == FlameType::MultipleFlamesOneDirection) {
        const float a = p.angle * PI / 180;
        // Angle 0 points up and 90 points right.
        dx = std::sin(a), dy = -std::cos(a);
      } else {
        // The path's normal: a path running right, (1, 0), gets flames pointing up, (0, -1).
        dx = ty, dy = -tx;
      }
      draw_flame(out, Spine({{x, y}, {x + dx * len, y + dy * len}}), p, rng, width);
    }
  }
  // The candle's inner ellipse is added without checking the count, so the limit is enforced once
  // more here.
  if (out.size() > MAX_PRIMS) out.resize(MAX_PRIMS);
  return out;
}

}  // namespace ostrel::algo::render2

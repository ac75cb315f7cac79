// Tips and texture patterns drawn in code. Every value is a pure function of the arguments: hashes
// of lattice points and pixel positions keyed by the seed, never a stream whose state could depend
// on the order of evaluation, so every tile is the same on every machine and in every run.

#include "ostrel/brush/procedural.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ostrel::brush::procedural {
namespace {

// The multiplier is odd, so multiplying by it modulo 2^64 is one-to-one: different sums of seed
// and salt give different keys. Changing it changes the seeded tiles and patterns.
constexpr std::uint64_t KEY_MUL = 0xA24BAED4963EE407ULL;
constexpr float PI = std::numbers::pi_v<float>;

// The SplitMix64 step. The addition comes first because zero would otherwise map to zero; each
// later step can be undone, so different inputs never give the same output. Unsigned overflow is
// intended.
std::uint64_t mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Keeps the top 24 bits, as many as a float holds exactly, so the result is at least 0 and at most
// 1 - 2^-24, never 1.
float hash01(std::uint64_t z) {
  return static_cast<float>(mix(z) >> 40) * 0x1p-24f;
}
// Each seeded tip passes its own salt, so equal seeds do not give two kinds of tip the same
// hashes. The seed is widened before the addition, so large seeds do not wrap at 32 bits.
std::uint64_t key(std::uint32_t seed, std::uint64_t salt) {
  return (std::uint64_t{seed} + salt) * KEY_MUL;
}
// Packs i into the high half and j into the low half. Both must stay below 2^32, or different
// points would share a value.
float lattice(std::uint64_t k, std::uint64_t i, std::uint64_t j) {
  return hash01(k ^ ((i << 32) | j));
}
// Maps 0 to 0 and 1 to 1 with zero slope at both ends, so neighbouring noise cells join without
// visible creases.
float smooth(float t) {
  return t * t * (3.0f - 2.0f * t);
}
// Uses floor, so negative input still counts upwards within its cell: -0.25 gives 0.75, not -0.25.
float frac(float t) {
  return t - std::floor(t);
}
float lerp(float a, float b, float t) {
  return a + (b - a) * t;
}
float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// The % operator keeps the sign of the left side, so a negative remainder is moved up by p. With p
// = 8, v = -0.5 floors to -1 and becomes 7. p must not be zero.
std::uint64_t wrap(float v, std::uint64_t p) {
  const auto i = static_cast<std::int64_t>(std::floor(v)) % static_cast<std::int64_t>(p);
  return static_cast<std::uint64_t>(i < 0 ? i + static_cast<std::int64_t>(p) : i);
}

// Value noise with p cells across 0..1, wrapping so that it tiles.
float noise(std::uint64_t k, std::uint64_t p, float u, float v) {
  const float up = u * static_cast<float>(p);
  const float vp = v * static_cast<float>(p);
  const std::uint64_t ix = wrap(up, p), iy = wrap(vp, p);
  // The neighbour wraps as well, which is what makes opposite edges meet. With p = 8 and u = 0.95,
  // up is 7.6, so the value blends column 7 with column 0.
  const std::uint64_t ix1 = (ix + 1) % p, iy1 = (iy + 1) % p;
  const float sx = smooth(frac(up)), sy = smooth(frac(vp));
  const float top = lerp(lattice(k, ix, iy), lattice(k, ix1, iy), sx);
  const float bottom = lerp(lattice(k, ix, iy1), lattice(k, ix1, iy1), sx);
  return lerp(top, bottom, sy);
}

// The lattice value between four points, the index reduced by `mask`.
float bilinear(std::uint64_t k, std::int64_t i, std::int64_t j, float fx, float fy, std::uint64_t mask) {
  // Unlike noise, this expects fx and fy already smoothed by the caller. The mask must be a power
  // of two minus one; negative indices then wrap properly, as -1 & 63 is 63.
  const auto at = [&](std::int64_t a, std::int64_t b) {
    return lattice(k, static_cast<std::uint64_t>(a) & mask, static_cast<std::uint64_t>(b) & mask);
  };
  return lerp(lerp(at(i, j), at(i + 1, j), fx), lerp(at(i, j + 1), at(i + 1, j + 1), fx), fy);
}

// Clamps, then rounds to the nearest step: 0.5 becomes 32768 and 1 becomes 65535. Because of the
// clamp, drawing functions may overshoot 0..1 a little.
std::uint16_t sample(float v) {
  return static_cast<std::uint16_t>(std::min(std::floor(clamp01(v) * 65535.0f + 0.5f), 65535.0f));
}

// The same pixel in three forms: x and y are its indices, dx and dy its centre's offset from the
// tile's middle in pixels, nx and ny that offset divided by half the side. In a 64-pixel tile, x =
// 0 gives dx = -31.5 and nx = -0.984.
struct Frame {
  std::uint32_t x, y;
  float dx, dy, nx, ny;
};

// One value per pixel, from its centre relative to the tile's middle.
template <class F>
GrayTile per_pixel(std::uint32_t size, F&& f) {
  // The side is widened before multiplying so that the count does not overflow 32 bits. Storage is
  // row by row, which the index y * size + x below relies on.
  std::vector<std::uint16_t> out(static_cast<std::size_t>(size) * size);
  const float c = static_cast<float>(size) / 2.0f;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - c;
      const float dy = static_cast<float>(y) + 0.5f - c;
      out[static_cast<std::size_t>(y) * size + x] = sample(f(Frame{x, y, dx, dy, dx / c, dy / c}));
    }
  }
  return GrayTile(size, size, std::move(out));
}

}  // namespace

// Multiplies two masks: a ragged round outline and a noise field cut off at a threshold, which
// leaves the pores. The noise sums three scales, and the division by 1.75 (1 + 0.5 + 0.25) brings
// it back to 0..1.
GrayTile sponge_tip(std::uint32_t size, std::uint32_t seed) {
  const std::uint64_t k0 = key(seed, 606), k1 = key(seed, 606 + 7919), k2 = key(seed, 606 + 2 * 7919);
  const float side = static_cast<float>(size);
  const float c = side / 2.0f;
  return per_pixel(size, [&](const Frame& p) {
    const float u = static_cast<float>(p.x) / side, v = static_cast<float>(p.y) / side;
    const float body =
        (noise(k0, 6, u, v) + 0.5f * noise(k1, 12, u, v) + 0.25f * noise(k2, 24, u, v)) / 1.75f;
    // The angle runs from 0 to 2 pi, so a runs from 0 to about 15.7 and its cells are 0 to 15.
    // Masking with 15 joins the last cell to the first.
    const float a = 2.5f * (std::atan2(p.dy, p.dx) + PI);
    const auto i = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(a))) & 15;
    const std::uint64_t i1 = (i + 1) & 15;
    const float sa = smooth(frac(a));
    const float rim =
        (lerp(lattice(k0, i, 0), lattice(k0, i1, 0), sa) + lerp(lattice(k0, i, 1), lattice(k0, i1, 1), sa)) /
        2.0f;
    const float r = std::sqrt(p.dx * p.dx + p.dy * p.dy) / c;
    // The outline lies between 0.78 and 0.98 of the half side, depending on rim. The factor 6
    // makes each edge a ramp 1/6 wide: noise of 0.42 or less is empty and noise from about 0.587
    // is solid.
    return clamp01(6.0f * (0.78f + 0.2f * rim - r)) * clamp01(6.0f * (body - 0.42f));
  });
}

GrayTile bristle_tip(std::uint32_t size, std::uint32_t seed) {
  const std::uint64_t k = key(seed, 303);
  return per_pixel(size, [&](const Frame& p) {
    // The index depends on y alone, so a bristle is a horizontal streak with one strength along
    // its length. Rows 0 and 1 share streak 0, row 2 is streak 1, and rows 3 and 4 are streak 2.
    const auto b = static_cast<std::uint64_t>(std::floor(static_cast<float>(p.y) / 1.5f));
    float g = hash01(k ^ b);
    // About a quarter of the streaks become gaps. The rest are lifted to between 0.625 and 1, so
    // no streak is faint.
    g = g < 0.25f ? 0.0f : 0.5f + 0.5f * g;
    const float e = (1.8f * p.ny) * (1.8f * p.ny);
    const float d = std::sqrt(e + p.nx * p.nx);
    if (d > 1.0f) return 0.0f;
    const float d2 = d * d;
    return g * (1.0f - d2 * d2);
  });
}

// Places the drops once, then measures each pixel against all of them, so the work grows with size
// * size * drops. With no drops the tile is empty.
GrayTile spatter_tip(std::uint32_t size, std::uint32_t seed, std::uint32_t drops) {
  const std::uint64_t k = key(seed, 202);
  const float side = static_cast<float>(size);
  const float c = side / 2.0f;
  struct Drop {
    float x, y, r;
  };
  std::vector<Drop> ds;
  ds.reserve(drops);
  for (std::uint64_t i = 0; i < drops; ++i) {
    const float theta = 2.0f * PI * hash01(k ^ (i << 32));
    // The square root spreads drops evenly over the disc's area; without it they would crowd the
    // middle. The low bits 0, 1 and 2 give a drop separate hashes for angle, distance and radius.
    const float rho = 0.38f * side * std::sqrt(hash01(k ^ ((i << 32) | 1)));
    const float h = hash01(k ^ ((i << 32) | 2));
    // Squaring h favours small drops. Radii run from 0.03 to 0.12 of the side, and 0.38 + 0.12 =
    // 0.5, so even the farthest large drop stays within the tile.
    ds.push_back({c + rho * std::cos(theta), c + rho * std::sin(theta), side * (0.03f + 0.09f * h * h)});
  }
  return per_pixel(size, [&](const Frame& p) {
    float v = 0.0f;
    for (const Drop& d : ds) {
      const float dist =
          std::hypot(static_cast<float>(p.x) + 0.5f - d.x, static_cast<float>(p.y) + 0.5f - d.y);
      // A one-pixel soft edge: full at d.r - 0.5 from the centre and zero at d.r + 0.5. Taking the
      // maximum merges overlapping drops without brightening their edges.
      v = std::max(v, clamp01(d.r + 0.5f - dist));
    }
    return v;
  });
}

GrayTile charcoal_tip(std::uint32_t size, std::uint32_t seed) {
  const std::uint64_t e = std::uint64_t{seed} + 404;
  const std::uint64_t k = e * KEY_MUL, ks = (e ^ 0x13) * KEY_MUL, kg = (e ^ 0x77) * KEY_MUL;
  return per_pixel(size, [&](const Frame& p) {
    const float squash = (1.6f * p.ny) * (1.6f * p.ny);
    const float strength = 0.35f + 0.65f * hash01(k ^ p.y);
    // The 9 keeps the scaled position between 3 and 15. The row strength above reads lattice
    // column 0 under the same key, and the outline never reaches that column.
    const float ey = 6.0f * p.ny + 9.0f;
    const float gy = static_cast<float>(p.y) / 1.5f;
    const float d = std::sqrt(squash + p.nx * p.nx);
    const float ex = 6.0f * p.nx + 9.0f;
    const float edge = 0.85f + 0.15f * bilinear(k, static_cast<std::int64_t>(std::floor(ex)),
                                                static_cast<std::int64_t>(std::floor(ey)), smooth(frac(ex)),
                                                smooth(frac(ey)), 63);
    if (d > edge) return 0.0f;
    const float falloff = clamp01(6.0f * (edge - d));
    // Grain cells are 6 pixels wide but only 1.5 high, which stretches the grain into horizontal
    // streaks.
    const float gx = static_cast<float>(p.x) / 6.0f;
    const float grain =
        bilinear(kg, static_cast<std::int64_t>(std::floor(gx)), static_cast<std::int64_t>(std::floor(gy)),
                 smooth(frac(gx)), smooth(frac(gy)), 4095);
    const float v = strength * (0.4f + 0.6f * grain);
    const float speck = hash01(ks ^ ((std::uint64_t{p.x} << 32) | p.y));
    // About 15 pixels in 100 drop to a fifth of their strength, as specks that keep a trace of
    // tone instead of turning into holes.
    return (speck >= 0.15f ? v : 0.2f * v) * falloff;
  });
}

GrayTile leaf_tip(std::uint32_t size) {
  const float c = static_cast<float>(size) / 2.0f;
  return per_pixel(size, [&](const Frame& p) {
    const float ay = std::abs(p.ny);
    const float m = c * ay;
    const float midrib = 1.0f - 0.45f * (1.0f - std::min(m / 1.2f, 1.0f));
    const float t = clamp01((p.nx + 1.0f) / 2.0f);
    // Half the leaf's width at t, from 0 at the left end to 1 at the right. The sine closes both
    // ends and the last factor slims the right half; at t = 0.5 it gives 0.42 * 0.875, about 0.37.
    const float w = 0.42f * std::sin(PI * t) * (1.0f - 0.25f * t);
    const float edge = clamp01(c * (w - ay));
    const float q = 7.0f * p.nx - 5.0f * ay;
    const float f = q - std::trunc(q);
    const float vein = std::min(8.0f * std::abs(f - 0.5f), 1.0f);
    const float shade = 1.0f - 0.2f * (1.0f - vein);
    const float stem = p.nx < -0.75f && m < 0.9f ? 1.0f : 0.0f;
    return std::min(std::max(shade * midrib * edge, stem), 1.0f);
  });
}

GrayTile rake_tip(std::uint32_t size, std::uint32_t seed, std::uint32_t teeth) {
  // At least one tooth, since the side is divided by this count below.
  const std::uint32_t t = std::max<std::uint32_t>(teeth, 1);
  const std::uint64_t k = key(seed, 707);
  const float side = static_cast<float>(size);
  struct Tooth {
    float x, y, r;
  };
  std::vector<Tooth> ts;
  ts.reserve(t);
  for (std::uint64_t i = 0; i < t; ++i) {
    const float tf = static_cast<float>(t);
    // Teeth sit at equal steps across the width, with up to 4% of the side as wobble up or down. A
    // radius is at most 0.4 of the step, so two neighbours together cover no more than 0.8 of the
    // gap between their centres.
    ts.push_back({(static_cast<float>(i) + 0.5f) * side / tf,
                  side / 2.0f + (hash01(k ^ (i << 32)) - 0.5f) * side * 0.08f,
                  (0.22f + 0.18f * hash01(k ^ ((i << 32) | 1))) * side / tf});
  }
  return per_pixel(size, [&](const Frame& p) {
    float v = 0.0f;
    for (const Tooth& d : ts) {
      const float dist =
          std::hypot(static_cast<float>(p.x) + 0.5f - d.x, static_cast<float>(p.y) + 0.5f - d.y);
      v = std::max(v, 0.9f * clamp01(d.r + 0.5f - dist));
    }
    return v;
  });
}

GrayTile star_tip(std::uint32_t size) {
  return per_pixel(size, [](const Frame& p) {
    const float ax = std::abs(p.nx), ay = std::abs(p.ny);
    const float glow = std::max(1.0f - 2.5f * std::sqrt(p.nx * p.nx + p.ny * p.ny), 0.0f);
    const float core = glow * glow;
    const float horizontal =
        std::max((1.0f - ax) * (1.0f - std::min(ay / (0.08f * (1.0f - ax) + 0.005f), 1.0f)), 0.0f);
    const float vertical =
        std::max((1.0f - ay) * (1.0f - std::min(ax / (0.08f * (1.0f - ay) + 0.005f), 1.0f)), 0.0f);
    return std::min(std::max({horizontal, vertical, core}), 1.0f);
  });
}

GrayTile chalk_tip(std::uint32_t size, std::uint32_t seed) {
  const std::uint64_t k = key(seed, 101);
  const float c = static_cast<float>(size) / 2.0f;
  return per_pixel(size, [&](const Frame& p) {
    // The angle scaled by 3 runs from 0 to about 18.85, hence the 19 lattice points around the
    // rim, with point 18 followed by point 0.
    const float a = 3.0f * (std::atan2(p.dy, p.dx) + PI);
    const auto fa = static_cast<std::int64_t>(std::floor(a));
    const auto i = static_cast<std::uint64_t>(((fa % 19) + 19) % 19);
    const auto i1 = static_cast<std::uint64_t>((((fa + 1) % 19) + 19) % 19);
    const float sa = smooth(frac(a));
    const float rim =
        (lerp(lattice(k, i, 0), lattice(k, i1, 0), sa) + lerp(lattice(k, i, 1), lattice(k, i1, 1), sa)) /
        2.0f;
    const float body = clamp01(8.0f * (0.8f + 0.15f * rim - std::sqrt(p.dx * p.dx + p.dy * p.dy) / c));
    float g = hash01(k ^ ((std::uint64_t{p.x} << 32) | p.y));
    // One pixel in five falls to 0.2 and the others lie between 0.76 and 1, which gives the grain
    // hard, pixel-sized contrast.
    g = g >= 0.2f ? 0.7f + 0.3f * g : 0.2f;
    return g * body;
  });
}

GrayTile grass_tip(std::uint32_t size, std::uint32_t seed, std::uint32_t blades) {
  const std::uint64_t k = key(seed, 505);
  const float side = static_cast<float>(size);
  struct Blade {
    float x, h, lean, w;
  };
  std::vector<Blade> bs;
  bs.reserve(blades);
  for (std::uint64_t i = 0; i < blades; ++i) {
    const auto u = [&](std::uint64_t j) { return hash01(k ^ ((i << 32) | j)); };
    bs.push_back({side * (0.3f + 0.4f * u(0)), side * (0.55f + 0.42f * u(1)), 0.9f * (u(2) - 0.5f),
                  side * (0.025f + 0.025f * u(3))});
  }
  return per_pixel(size, [&](const Frame& p) {
    // Height above the tile's bottom edge, because y counts down from the top.
    const float a = side - (static_cast<float>(p.y) + 0.5f);
    float v = 0.0f;
    for (const Blade& b : bs) {
      // Skips blades that end below this pixel, which also keeps t at 1 or less, so the width
      // below cannot turn negative.
      if (a > b.h) continue;
      const float t = a / b.h;
      // The lean grows with the square of the height, so a blade leaves the ground upright and
      // bends towards its tip. With b.h = 60 and b.lean = 0.4 the shift is 6 pixels halfway up and
      // 24 at the tip.
      const float centre = b.x + t * t * b.h * b.lean;
      const float half = (1.0f - t) * b.w + 0.3f;
      v = std::max(v, clamp01(half - std::abs(static_cast<float>(p.x) + 0.5f - centre)));
    }
    return v;
  });
}

std::vector<float> pattern_values(std::uint32_t style, std::uint32_t size, std::uint32_t seed) {
  // The result holds n * n values for the clamped n, not for the size asked for. pattern() repeats
  // this clamp, and the two must stay equal or its tile's sides would not match the data.
  const std::uint32_t n = std::clamp<std::uint32_t>(size, 8, 1024);
  const std::uint64_t base = std::uint64_t{seed} * 0x100000001B3ULL + 17;
  std::uint64_t k[4];
  for (std::uint64_t i = 0; i < 4; ++i) k[i] = (base + 7919 * i) * KEY_MUL;
  const std::uint64_t kg = (base ^ 85) * KEY_MUL;
  std::vector<float> out(std::size_t{n} * n);
  const float nf = static_cast<float>(n);
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / nf;
      const float v = (static_cast<float>(y) + 0.5f) / nf;
      const std::uint64_t cell = (std::uint64_t{x} << 32) | y;
      float value;
      switch (style) {
        case 0:
          value = (noise(k[0], 8, u, v) + 0.5f * noise(k[1], 16, u, v) + 0.25f * noise(k[2], 32, u, v) +
                   0.125f * noise(k[3], 64, u, v)) /
                  1.875f;
          break;
        case 1: {
          const float ax = (static_cast<float>(x) + 0.5f) / 8.0f;
          const float ay = (static_cast<float>(y) + 0.5f) / 8.0f;
          // Cells of 8 by 8 pixels alternate like a chessboard, and each is shaded across x or
          // across y, so threads seem to pass over and under. The weave repeats every 16 pixels
          // and joins at the tile's edges when n is a multiple of 16.
          const bool even =
              (static_cast<std::int64_t>(std::floor(ax)) + static_cast<std::int64_t>(std::floor(ay))) % 2 ==
              0;
          const float thread = std::sin(PI * frac(even ? ax : ay));
          value = clamp01(0.25f + 0.65f * thread + 0.15f * (hash01(k[0] ^ cell) - 0.5f));
          break;
        }
        case 2: {
          const float grain = (noise(k[0], 16, u, v) + 0.5f * noise(k[1], 32, u, v) +
                               0.25f * noise(k[2], 64, u, v) + 0.125f * noise(k[3], 128, u, v)) /
                              1.875f;
          // Stretches contrast around the middle, so grain of 0.6 becomes 0.72, then adds up to
          // 0.175 of per-pixel speckle either way. The clamp is needed because the stretch can
          // leave 0..1.
          value = clamp01((grain - 0.5f) * 2.2f + 0.5f + 0.35f * (hash01(kg ^ cell) - 0.5f));
          break;
        }
        // Style numbers other than 0 to 2 end up here. The dots are dark on light: the value is 0
        // up to 0.3 of a cell from its centre and 1 from 0.4 outwards.
        default: {
          const float fx = frac((static_cast<float>(x) + 0.5f) / 8.0f) - 0.5f;
          const float fy = frac((static_cast<float>(y) + 0.5f) / 8.0f) - 0.5f;
          const float e = clamp01((0.35f - std::sqrt(fx * fx + fy * fy)) / 0.1f + 0.5f);
          value = 1.0f - smooth(e);
          break;
        }
      }
      out[std::size_t{y} * n + x] = value;
    }
  }
  return out;
}

GrayTile pattern(PatternStyle style, std::uint32_t size, std::uint32_t seed) {
  const std::uint32_t n = std::clamp<std::uint32_t>(size, 8, 1024);
  const std::vector<float> v = pattern_values(static_cast<std::uint32_t>(style), size, seed);
  std::vector<std::uint16_t> out(v.size());
  std::transform(v.begin(), v.end(), out.begin(), sample);
  return GrayTile(n, n, std::move(out));
}

}  // namespace ostrel::brush::procedural

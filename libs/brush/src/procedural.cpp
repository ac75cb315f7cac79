// Tips and texture patterns drawn in code. Randomness comes from a SplitMix64 stream seeded from
// the arguments only, so every tile is the same on every machine and in every run.

#include "ostrel/brush/procedural.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace ostrel::brush::procedural {
namespace {

class Random {
 public:
  Random(std::uint32_t seed, std::uint64_t salt) : state_((std::uint64_t{seed} << 32) ^ salt) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // In [0, 1).
  float unit() { return static_cast<float>(next() >> 40) / static_cast<float>(1 << 24); }
  float between(float lo, float hi) { return lo + (hi - lo) * unit(); }

 private:
  std::uint64_t state_;
};

std::uint16_t to_sample(float coverage) {
  return static_cast<std::uint16_t>(std::lround(std::clamp(coverage, 0.0f, 1.0f) * 65535.0f));
}

// A square tile whose coverage at a point (pixel units, pixel centres at +0.5) is f, averaged
// over 4 × 4 points per pixel.
template <class F>
GrayTile supersampled(std::uint32_t size, F&& f) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(size) * size);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      float sum = 0.0f;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          sum += f(static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / 4.0f,
                   static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / 4.0f);
        }
      }
      out[static_cast<std::size_t>(y) * size + x] = to_sample(sum / 16.0f);
    }
  }
  return GrayTile(size, size, std::move(out));
}

// One coverage value per pixel, from the pixel's centre.
template <class F>
GrayTile per_pixel(std::uint32_t size, F&& f) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(size) * size);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      out[static_cast<std::size_t>(y) * size + x] = to_sample(f(x, y));
    }
  }
  return GrayTile(size, size, std::move(out));
}

struct Dot {
  float x, y, r;
};

// Random dots inside the disc of radius `spread` around the centre.
std::vector<Dot> scatter_dots(Random& rng, std::uint32_t n, float c, float spread, float rmin, float rmax) {
  std::vector<Dot> dots;
  dots.reserve(std::min<std::uint32_t>(n, 4096));
  for (std::uint32_t i = 0; i < n; ++i) {
    const float a = rng.unit() * 2.0f * std::numbers::pi_v<float>;
    const float d = std::sqrt(rng.unit()) * spread;
    dots.push_back({c + d * std::cos(a), c + d * std::sin(a), rng.between(rmin, rmax)});
  }
  return dots;
}

// Coverage at 4 × 4 points per pixel, painted shape by shape: a dot costs its own area, not the
// tile's, so tips with many dots stay cheap to build for every new session.
class SampleGrid {
 public:
  explicit SampleGrid(std::uint32_t size) : size_(size), side_(std::size_t{size} * 4), on_(side_ * side_) {}

  // Sets every point inside the dot to `value`.
  void paint(const Dot& d, bool value) {
    if (side_ == 0 || !(d.r > 0.0f)) return;
    const auto lo = [&](float v) {
      return static_cast<std::size_t>(std::clamp(std::floor(v * 4.0f - 0.5f), 0.0f, static_cast<float>(side_ - 1)));
    };
    const auto hi = [&](float v) {
      return static_cast<std::size_t>(std::clamp(std::ceil(v * 4.0f - 0.5f), 0.0f, static_cast<float>(side_ - 1)));
    };
    for (std::size_t gy = lo(d.y - d.r); gy <= hi(d.y + d.r); ++gy) {
      const float dy = (static_cast<float>(gy) + 0.5f) / 4.0f - d.y;
      for (std::size_t gx = lo(d.x - d.r); gx <= hi(d.x + d.r); ++gx) {
        const float dx = (static_cast<float>(gx) + 0.5f) / 4.0f - d.x;
        if (dx * dx + dy * dy <= d.r * d.r) on_[gy * side_ + gx] = value;
      }
    }
  }

  // Sets every point where f(x, y) holds.
  template <class F>
  void fill(F&& f) {
    for (std::size_t gy = 0; gy < side_; ++gy) {
      for (std::size_t gx = 0; gx < side_; ++gx) {
        on_[gy * side_ + gx] = f((static_cast<float>(gx) + 0.5f) / 4.0f, (static_cast<float>(gy) + 0.5f) / 4.0f);
      }
    }
  }

  GrayTile tile() const {
    std::vector<std::uint16_t> out(std::size_t{size_} * size_);
    for (std::size_t y = 0; y < size_; ++y) {
      for (std::size_t x = 0; x < size_; ++x) {
        int n = 0;
        for (std::size_t sy = 0; sy < 4; ++sy) {
          for (std::size_t sx = 0; sx < 4; ++sx) n += on_[(y * 4 + sy) * side_ + x * 4 + sx];
        }
        out[y * size_ + x] = to_sample(static_cast<float>(n) / 16.0f);
      }
    }
    return GrayTile(size_, size_, std::move(out));
  }

 private:
  std::uint32_t size_;
  std::size_t side_;
  std::vector<std::uint8_t> on_;
};

GrayTile dots_tile(std::uint32_t size, const std::vector<Dot>& dots) {
  SampleGrid grid(size);
  for (const Dot& d : dots) grid.paint(d, true);
  return grid.tile();
}

// Per-pixel noise smoothed over a few pixels: the grain of paper and chalk.
std::vector<float> smooth_noise(std::uint32_t size, Random& rng, int radius) {
  const std::size_t n = static_cast<std::size_t>(size) * size;
  std::vector<float> raw(n), out(n);
  for (float& v : raw) v = rng.unit();
  const int s = static_cast<int>(size);
  for (int y = 0; y < s; ++y) {
    for (int x = 0; x < s; ++x) {
      float sum = 0.0f;
      int count = 0;
      for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
          // Wrapped, so that a pattern tiles without seams.
          const int sx = ((x + dx) % s + s) % s;
          const int sy = ((y + dy) % s + s) % s;
          sum += raw[static_cast<std::size_t>(sy) * size + static_cast<std::size_t>(sx)];
          ++count;
        }
      }
      out[static_cast<std::size_t>(y) * size + static_cast<std::size_t>(x)] = sum / static_cast<float>(count);
    }
  }
  return out;
}

float disc_edge(float x, float y, float c, float r) {
  const float d = std::hypot(x - c, y - c);
  return std::clamp(r - d + 0.5f, 0.0f, 1.0f);
}

}  // namespace

GrayTile chalk_tip(std::uint32_t size, std::uint32_t seed) {
  Random rng(seed, 0x6368616c6bULL);
  const std::vector<float> grain = smooth_noise(size, rng, 1);
  const float c = static_cast<float>(size) / 2.0f;
  return per_pixel(size, [&](std::uint32_t x, std::uint32_t y) {
    const float g = grain[static_cast<std::size_t>(y) * size + x];
    const float edge = disc_edge(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, c, c * 0.9f);
    // Grain that breaks the stroke: the lower grains stay empty, the rest fill in unevenly.
    return edge * std::clamp((g - 0.35f) * 3.0f, 0.0f, 1.0f);
  });
}

GrayTile charcoal_tip(std::uint32_t size, std::uint32_t seed) {
  Random rng(seed, 0x63686172636fULL);
  std::vector<float> streak(size);
  for (float& s : streak) s = rng.between(0.3f, 1.0f);
  const std::vector<float> grain = smooth_noise(size, rng, 0);
  const float c = static_cast<float>(size) / 2.0f;
  return per_pixel(size, [&](std::uint32_t x, std::uint32_t y) {
    const float dx = (static_cast<float>(x) + 0.5f - c) / (c * 0.95f);
    const float dy = (static_cast<float>(y) + 0.5f - c) / (c * 0.6f);
    const float inside = std::clamp((1.0f - std::sqrt(dx * dx + dy * dy)) * 4.0f, 0.0f, 1.0f);
    return inside * streak[y] * (0.5f + 0.5f * grain[static_cast<std::size_t>(y) * size + x]);
  });
}

GrayTile bristle_tip(std::uint32_t size, std::uint32_t seed) {
  Random rng(seed, 0x627269737465ULL);
  const float s = static_cast<float>(size);
  const std::uint32_t n = std::max<std::uint32_t>(8, size / 2);
  return dots_tile(size, scatter_dots(rng, n, s / 2.0f, s * 0.42f, s * 0.025f, s * 0.06f));
}

GrayTile rake_tip(std::uint32_t size, std::uint32_t seed, std::uint32_t teeth) {
  Random rng(seed, 0x72616b65ULL);
  const float s = static_cast<float>(size);
  const std::uint32_t n = std::clamp<std::uint32_t>(teeth, 1, std::max<std::uint32_t>(size, 1));
  const float step = s / static_cast<float>(n);
  std::vector<Dot> dots;
  dots.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    dots.push_back({step * (static_cast<float>(i) + 0.5f), s / 2.0f + rng.between(-0.08f, 0.08f) * s,
                    step * rng.between(0.25f, 0.4f)});
  }
  return dots_tile(size, dots);
}

GrayTile sponge_tip(std::uint32_t size, std::uint32_t seed) {
  Random rng(seed, 0x73706f6e6765ULL);
  const float s = static_cast<float>(size);
  const std::vector<Dot> holes = scatter_dots(rng, std::max<std::uint32_t>(6, size / 2), s / 2.0f, s * 0.45f,
                                              s * 0.02f, s * 0.07f);
  const float c = s / 2.0f;
  SampleGrid grid(size);
  grid.fill([&](float x, float y) { return (x - c) * (x - c) + (y - c) * (y - c) <= c * c * 0.85f; });
  for (const Dot& d : holes) grid.paint(d, false);
  return grid.tile();
}

GrayTile spatter_tip(std::uint32_t size, std::uint32_t seed, std::uint32_t dots) {
  Random rng(seed, 0x7370617474ULL);
  const float s = static_cast<float>(size);
  return dots_tile(size, scatter_dots(rng, dots, s / 2.0f, s * 0.4f, s * 0.02f, s * 0.1f));
}

GrayTile leaf_tip(std::uint32_t size) {
  const float s = static_cast<float>(size);
  const float c = s / 2.0f;
  const float half_length = s * 0.45f;
  const float half_width = s * 0.22f;
  return supersampled(size, [&](float x, float y) {
    // Along the leaf from its tip (t = −1) to its stalk (t = 1); the blade is widest a little
    // towards the stalk, and the midrib is left lighter.
    const float t = (y - c) / half_length;
    if (t <= -1.0f || t >= 1.0f) return 0.0f;
    const float w = half_width * (1.0f - t * t) * (1.0f + 0.25f * t);
    const float off = std::fabs(x - c);
    if (off > w) return 0.0f;
    return off < s * 0.015f ? 0.6f : 1.0f;
  });
}

GrayTile grass_tip(std::uint32_t size, std::uint32_t seed, std::uint32_t blades) {
  Random rng(seed, 0x6772617373ULL);
  const float s = static_cast<float>(size);
  struct Blade {
    float base_x, height, lean, width;
  };
  std::vector<Blade> bs;
  bs.reserve(std::min<std::uint32_t>(blades, 4096));
  for (std::uint32_t i = 0; i < blades; ++i) {
    bs.push_back({rng.between(0.2f, 0.8f) * s, rng.between(0.5f, 0.95f) * s, rng.between(-0.3f, 0.3f),
                  rng.between(0.025f, 0.05f) * s});
  }
  return supersampled(size, [&](float x, float y) {
    const float up = s - y;  // height above the bottom edge
    for (const Blade& b : bs) {
      if (up < 0.0f || up > b.height) continue;
      const float t = up / b.height;
      // Bending more towards the tip, narrowing to a point.
      const float centre = b.base_x + b.lean * b.height * t * t;
      if (std::fabs(x - centre) <= b.width * (1.0f - t) * 0.5f) return 1.0f;
    }
    return 0.0f;
  });
}

GrayTile star_tip(std::uint32_t size) {
  const float s = static_cast<float>(size);
  const float c = s / 2.0f;
  std::array<std::pair<float, float>, 10> pts{};
  for (int i = 0; i < 10; ++i) {
    const float r = (i % 2 == 0) ? s * 0.46f : s * 0.19f;
    const float a = -std::numbers::pi_v<float> / 2.0f + static_cast<float>(i) * std::numbers::pi_v<float> / 5.0f;
    pts[static_cast<std::size_t>(i)] = {c + r * std::cos(a), c + r * std::sin(a)};
  }
  return supersampled(size, [&](float x, float y) {
    bool inside = false;
    for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
      const auto [xi, yi] = pts[i];
      const auto [xj, yj] = pts[j];
      if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside ? 1.0f : 0.0f;
  });
}

GrayTile pattern(PatternStyle style, std::uint32_t size, std::uint32_t seed) {
  const std::uint32_t side = std::clamp<std::uint32_t>(size, 8, 1024);
  Random rng(seed, 0x7061747465726eULL + static_cast<std::uint64_t>(style));
  switch (style) {
    case PatternStyle::Noise: {
      return per_pixel(side, [&](std::uint32_t, std::uint32_t) { return rng.unit(); });
    }
    case PatternStyle::Canvas: {
      const std::vector<float> grain = smooth_noise(side, rng, 0);
      return per_pixel(side, [&](std::uint32_t x, std::uint32_t y) {
        // A plain weave: threads four pixels wide crossing over and under.
        const bool over = ((x / 4) + (y / 4)) % 2 == 0;
        const float across = 0.5f + 0.5f * std::sin(static_cast<float>(over ? y : x) * std::numbers::pi_v<float> / 4.0f);
        return 0.35f + 0.45f * across + 0.2f * grain[static_cast<std::size_t>(y) * side + x];
      });
    }
    case PatternStyle::Paper: {
      const std::vector<float> fine = smooth_noise(side, rng, 1);
      const std::vector<float> coarse = smooth_noise(side, rng, 3);
      return per_pixel(side, [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t i = static_cast<std::size_t>(y) * side + x;
        return std::clamp(0.5f + 1.5f * (fine[i] - 0.5f) + 2.0f * (coarse[i] - 0.5f), 0.0f, 1.0f);
      });
    }
    case PatternStyle::Dots:
      break;
  }
  // Dots on an eight-pixel grid, their radii varied a little by the seed.
  std::vector<float> radii(static_cast<std::size_t>((side + 7) / 8) * ((side + 7) / 8));
  for (float& r : radii) r = rng.between(2.2f, 3.2f);
  const std::uint32_t cells = (side + 7) / 8;
  return supersampled(side, [&](float x, float y) {
    const auto cx = static_cast<std::uint32_t>(x) / 8;
    const auto cy = static_cast<std::uint32_t>(y) / 8;
    const float dx = x - (static_cast<float>(cx) * 8.0f + 4.0f);
    const float dy = y - (static_cast<float>(cy) * 8.0f + 4.0f);
    const float r = radii[static_cast<std::size_t>(cy) * cells + cx];
    return dx * dx + dy * dy <= r * r ? 1.0f : 0.0f;
  });
}

}  // namespace ostrel::brush::procedural

// The Filter Gallery renderer: a stack of effects over an RGB working window, and their shared routines.

#include "gallery_fx.hpp"

#include <algorithm>
#include <limits>
#include <numbers>

#include "../filters/later_bodies.hpp"
#include "../filters/stylize_util.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::algo::artistic_fx {

// Applies a list of effects to a crop of an image: run converts the samples to RGB in a Win, sends
// each effect in turn through apply, then clamps the result and writes it back over the requested
// area. The effect groups rewrite the Win in place, so each sees what the one before it left. The
// noise, paper texture, lighting, gradient and blur routines between are their shared tools.
// Patterns are functions of document coordinates and a seed, which lets neighbouring windows agree
// on them; x0 and y0 link those coordinates to indices in data.
const Rgb& Win::at(std::int64_t x, std::int64_t y) const noexcept {
  // Coordinates outside the window take the nearest edge pixel: with x0 = 10 and width 5, x = 8
  // gives column 0 and x = 20 gives column 4. The window must hold at least one pixel, or the
  // clamp's upper bound falls below its lower one.
  const auto i = static_cast<std::size_t>(std::clamp<std::int64_t>(x - x0, 0, static_cast<std::int64_t>(width) - 1));
  const auto j = static_cast<std::size_t>(std::clamp<std::int64_t>(y - y0, 0, static_cast<std::int64_t>(height) - 1));
  return data[j * width + i];
}

std::vector<float> Win::lum() const {
  std::vector<float> out(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) out[i] = luma(data[i]);
  return out;
}

// Positions are split into whole and fractional parts in document coordinates, so a sample does not
// depend on where the window begins.
Rgb Win::sample(float x, float y) const noexcept {
  const auto split = [](float p, std::int32_t origin, std::size_t n, std::size_t& i0, float& t) {
    const float fl = std::floor(p);
    t = p - fl;
    const std::int64_t i = static_cast<std::int64_t>(fl) - origin;
    const auto last = static_cast<std::int64_t>(n) - 1;
    if (i < 0 || std::isnan(p)) {
      // Zeroing t along with the index makes positions past an edge return the edge pixel
      // unblended; the branch for the last column or row does the same.
      i0 = 0, t = 0;
    } else if (i >= last) {
      i0 = static_cast<std::size_t>(last), t = 0;
    } else {
      i0 = static_cast<std::size_t>(i);
    }
  };
  std::size_t i0, j0;
  float tx, ty;
  // Pixel centres lie at half coordinates, so x = 3.5 returns column 3 exactly. With x0 = 10, x =
  // 12.75 becomes 12.25, giving index 2 and t = 0.25: three quarters of column 2 and one quarter
  // of column 3.
  split(x - 0.5f, x0, width, i0, tx);
  split(y - 0.5f, y0, height, j0, ty);
  const std::size_t i1 = std::min(i0 + 1, width - 1), j1 = std::min(j0 + 1, height - 1);
  const Rgb &a = data[j0 * width + i0], &b = data[j0 * width + i1], &c = data[j1 * width + i0],
            &d = data[j1 * width + i1];
  Rgb out;
  for (int k = 0; k < 3; ++k) {
    const float top = a[k] + (b[k] - a[k]) * tx, bottom = c[k] + (d[k] - c[k]) * tx;
    out[k] = top + (bottom - top) * ty;
  }
  return out;
}

// Smoothstep from 0 at e0 to 1 at e1. The edges may be given in descending order, since the signed
// span reverses the ramp: e0 = 1, e1 = 0, v = 0.25 gives 0.75 before smoothing. Edges that nearly
// coincide become a hard step at e1, which avoids dividing by zero.
float ramp(float e0, float e1, float v) noexcept {
  const float span = e1 - e0;
  if (std::abs(span) < 1e-9f) return v >= e1 ? 1.0f : 0.0f;
  return smooth(std::clamp((v - e0) / span, 0.0f, 1.0f));
}

// Value noise: hashes at the four surrounding integer points are blended with smoothed weights.
// Adjacent cells share their corner hashes, so the result is continuous across cell borders, and
// it stays within the 0 to 1 range of hash01.
float vnoise(std::uint32_t seed, float x, float y) noexcept {
  const float fi = std::floor(x), fj = std::floor(y);
  const auto i = static_cast<std::int64_t>(fi), j = static_cast<std::int64_t>(fj);
  const float fx = smooth(x - fi), fy = smooth(y - fj);
  const auto h = [seed](std::int64_t a, std::int64_t b) { return hash01(key(a, b, seed)); };
  const float top = h(i, j) + (h(i + 1, j) - h(i, j)) * fx;
  const float bottom = h(i, j + 1) + (h(i + 1, j + 1) - h(i, j + 1)) * fx;
  return top + (bottom - top) * fy;
}

// The three weights add up to 1, which keeps the sum in the range of vnoise. Each octave has its
// own seed, so the finer layers are not scaled copies of the coarse one.
float fbm(std::uint32_t seed, float x, float y) noexcept {
  return 0.57f * vnoise(seed, x, y) + 0.29f * vnoise(seed ^ 0x51u, 2.03f * x, 2.03f * y) +
         0.14f * vnoise(seed ^ 0xA3u, 4.1f * x, 4.1f * y);
}

// Rotates the position into a coordinate along the direction (1, slope) and one across it, then
// divides by length and width so the noise is stretched into streaks. With slope 0, length 8 and
// width 1, the point (8, 3) samples the noise at (1, 3). The lower limits on length and width keep
// the divisions finite.
float strokes(std::int64_t x, std::int64_t y, float slope, std::uint32_t seed, float length, float width) noexcept {
  const float d = std::max(std::sqrt(slope * slope + 1), 1e-6f);
  const float ux = 1 / d, uy = slope / d;
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  const float a = (ux * fx + uy * fy) / std::max(length, 0.5f);
  const float b = (ux * fy - uy * fx) / std::max(width, 0.3f);
  return vnoise(seed, a, b);
}

namespace {
inline float pos_mod(float a, float m) noexcept {
  float r = std::fmod(a, m);
  // fmod keeps the sign of a, so negative remainders are moved up by one period: -1 with period 24
  // gives 23. Patterns therefore repeat evenly across the document origin.
  if (r < 0) r += std::abs(m);
  return r;
}
}  // namespace

float weave(float x, float y, float cell, float mix) noexcept {
  const auto cx = static_cast<std::int64_t>(std::floor(x / cell)), cy = static_cast<std::int64_t>(std::floor(y / cell));
  // Cells alternate like a checkerboard between a thread profile that varies along y and one that
  // varies along x. The sine is 0 at the cell's edges and 1 in its middle, so threads look
  // rounded.
  const float t = ((cx + cy) % 2 == 0) ? y : x;
  const float m = pos_mod(t, cell);
  const float profile = std::sin(std::numbers::pi_v<float> * m / cell);
  return (1 - mix) * profile + mix * vnoise(97, x / (0.7f * cell), y / (2 * cell));
}

// Finds the distances to the nearest and second nearest feature points among the 3 by 3 cells
// around the position, plus the location of the nearest. d2 - d1 shrinks to 0 on the border
// between two regions.
Voronoi voronoi(std::uint32_t seed, float x, float y, float cell) noexcept {
  const auto cx = static_cast<std::int64_t>(std::floor(x / cell)), cy = static_cast<std::int64_t>(std::floor(y / cell));
  Voronoi v{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), 0, 0};
  for (std::int64_t j = cy - 1; j <= cy + 1; ++j) {
    for (std::int64_t i = cx - 1; i <= cx + 1; ++i) {
      const std::uint32_t k = key(i, j, seed);
      // The point stays between 0.1 and 0.9 of its cell, away from the cell's edges. Different XOR
      // constants give x and y separate offsets from the same key.
      const float px = (static_cast<float>(i) + 0.1f + 0.8f * hash01(k ^ 0xBA25B255u)) * cell;
      const float py = (static_cast<float>(j) + 0.1f + 0.8f * hash01(k ^ 0x85406574u)) * cell;
      const float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
      if (d < v.d1) {
        // The old nearest must move to d2 before d1 is overwritten. Distances 5, 3, 4 in that
        // order leave d1 = 3 and d2 = 4.
        v.d2 = v.d1, v.d1 = d, v.fx = px, v.fy = py;
      } else if (d < v.d2) {
        v.d2 = d;
      }
    }
  }
  return v;
}

// Returns a paper height at a document position; a larger scale enlarges the pattern. An unknown
// name gives a constant 0.5, which has no slope, so texturize then leaves the pixels as they are.
float texture(std::string_view name, float x, float y, float scale) noexcept {
  const float u = x / scale, v = y / scale;
  if (name == "canvas") return weave(u, v, 3.5f, 0.18f);
  if (name == "burlap") return weave(u, v, 7, 0.35f);
  if (name == "brick") {
    const auto row = static_cast<std::int64_t>(std::floor(v / 12));
    // Odd rows shift by half of the 24 unit brick length. Testing for a nonzero remainder also
    // covers negative odd rows, where row % 2 is -1.
    const float bx = pos_mod(row % 2 != 0 ? u + 12 : u, 24), by = pos_mod(v, 12);
    const float e = std::min({bx, 24 - bx, by, 12 - by});
    // e is the distance to the nearest brick edge: up to 0.6 is mortar at height 0, 2.2 and beyond
    // is full brick, and 1.4 lies halfway.
    const float m = std::clamp((e - 0.6f) / 1.6f, 0.0f, 1.0f);
    return smooth(m) * (0.85f + 0.15f * vnoise(91, u / 3, v / 3));
  }
  if (name == "sandstone") {
    return 0.7f * fbm(93, u / 7, v / 7) +
           0.3f * hash01(key(static_cast<std::int64_t>(std::trunc(u)), static_cast<std::int64_t>(std::trunc(v)), 94));
  }
  if (name == "frosted") return fbm(95, u / 2.5f, v / 2.5f);
  if (name == "blocks") {
    const float bx = pos_mod(u, 18) / 18, by = pos_mod(v, 18) / 18;
    return std::min(4 * std::min({bx, 1 - bx, by, 1 - by}), 1.0f);
  }
  if (name == "tinyLens") {
    const float px = pos_mod(u, 12) / 12 - 0.5f, py = pos_mod(v, 12) / 12 - 0.5f;
    // A dome of height 1 at the cell centre; the max keeps the corners outside its circle flat at
    // 0 instead of taking the root of a negative number.
    return std::sqrt(std::max(1 - (2 * px) * (2 * px) - (2 * py) * (2 * py), 0.0f));
  }
  return 0.5f;
}

// Unit vectors toward the light with y pointing down, so the fallback for "top" or an unlisted
// name is (0, -1).
std::array<float, 2> light_dir(std::string_view name) noexcept {
  constexpr float s = 0.70710677f;
  if (name == "left") return {-1, 0};
  if (name == "right") return {1, 0};
  if (name == "bottom") return {0, 1};
  if (name == "topLeft") return {-s, -s};
  if (name == "topRight") return {s, -s};
  if (name == "bottomLeft") return {-s, s};
  if (name == "bottomRight") return {s, s};
  return {0, -1};
}

void texturize(Win& w, std::string_view tex, std::string_view light, bool invert, float scaling, float relief) {
  if (!(relief > 0)) return;
  const auto [lx, ly] = light_dir(light);
  const float scale = std::clamp(scaling / 100, 0.5f, 2.0f);
  const float k = -3 * relief / 50;
  const float sign = invert ? -1.0f : 1.0f;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const auto x = static_cast<float>(w.x_of(i)), y = static_cast<float>(w.y_of(i));
    const float gx = k * sign * (texture(tex, x + 1, y, scale) - texture(tex, x - 1, y, scale)) / 2;
    const float gy = k * sign * (texture(tex, x, y + 1, scale) - texture(tex, x, y - 1, scale)) / 2;
    // Lambert style shading of the surface normal (gx, gy, 1), scaled so that flat paper gives 1
    // and keeps its colour. With relief 50, light from the left and height rising 0.1 per pixel to
    // the right, gx is -0.3 and shade is 1.3 / 1.044, about 1.25.
    const float shade = std::clamp((lx * gx + ly * gy + 1) / std::sqrt(gx * gx + gy * gy + 1), 0.0f, 2.0f);
    for (float& c : w.data[i]) c *= shade;
  }
}

void sobel(const std::vector<float>& a, std::size_t width, std::size_t height, std::vector<float>& gx,
           std::vector<float>& gy) {
  gx.assign(a.size(), 0.0f);
  gy.assign(a.size(), 0.0f);
  if (width == 0 || height == 0) return;
  base::parallel_for(height, [&](std::size_t y) {
    const auto v = [&](std::int64_t xx, std::int64_t yy) {
      xx = std::clamp<std::int64_t>(xx, 0, static_cast<std::int64_t>(width) - 1);
      yy = std::clamp<std::int64_t>(yy, 0, static_cast<std::int64_t>(height) - 1);
      return a[static_cast<std::size_t>(yy) * width + static_cast<std::size_t>(xx)];
    };
    const auto Y = static_cast<std::int64_t>(y);
    for (std::size_t x = 0; x < width; ++x) {
      const auto X = static_cast<std::int64_t>(x);
      // Dividing by 8 (weights summing to 4 over a distance of 2 pixels) turns the result into
      // change per pixel: a ramp rising by 1 per column gives gx = 1 away from the borders. Each
      // task writes its own row and reads only a, so rows can run in parallel.
      gx[y * width + x] = ((v(X + 1, Y - 1) + 2 * v(X + 1, Y) + v(X + 1, Y + 1)) -
                           (v(X - 1, Y - 1) + 2 * v(X - 1, Y) + v(X - 1, Y + 1))) / 8;
      gy[y * width + x] = ((v(X - 1, Y + 1) + 2 * v(X, Y + 1) + v(X + 1, Y + 1)) -
                           (v(X - 1, Y - 1) + 2 * v(X, Y - 1) + v(X + 1, Y - 1))) / 8;
    }
  });
}

std::vector<float> grad_mag(const std::vector<float>& a, std::size_t width, std::size_t height) {
  std::vector<float> gx, gy;
  sobel(a, width, height, gx, gy);
  for (std::size_t i = 0; i < gx.size(); ++i) gx[i] = std::sqrt(gx[i] * gx[i] + gy[i] * gy[i]);
  return gx;
}

void blur(float* data, std::size_t width, std::size_t height, std::size_t channels, float sigma) {
  stylize_util::local_gauss(data, width, height, channels, sigma);
}

void blur(std::vector<float>& a, std::size_t width, std::size_t height, float sigma) {
  blur(a.data(), width, height, 1, sigma);
}

// Passes the pixels as one interleaved float array, relying on Rgb being three packed floats.
void blur(Win& w, float sigma) { blur(w.data.data()->data(), w.width, w.height, 3, sigma); }

// Adds back the difference from a blurred copy. Results are not clamped here: 0.9 over a blurred
// 0.6 with amount 1 becomes 1.2, and run limits it at the end.
void unsharp(Win& w, float sigma, float amount) {
  if (!(amount > 0)) return;
  std::vector<Rgb> blurred = w.data;
  blur(blurred.data()->data(), w.width, w.height, 3, sigma);
  for (std::size_t i = 0; i < w.size(); ++i)
    for (int k = 0; k < 3; ++k) w.data[i][k] += amount * (w.data[i][k] - blurred[i][k]);
}

// Edge preserving smoothing: each pixel takes the mean colour of whichever of four diagonal
// neighbourhoods has the least luminance variance. The means are computed into a separate buffer
// first, so overwriting w.data in parallel does not affect later choices.
void kuwahara(Win& w, std::uint32_t size) {
  if (w.size() == 0) return;
  // Half of size rounded up, at least 1: size 5 gives 3, size 4 gives 2.
  const std::size_t r = std::max<std::size_t>(size - size / 2, 1);
  std::vector<float> means(w.size() * 5);
  for (std::size_t i = 0; i < w.size(); ++i) {
    const float l = luma(w.data[i]);
    float* m = means.data() + i * 5;
    m[0] = w.data[i][0], m[1] = w.data[i][1], m[2] = w.data[i][2], m[3] = l, m[4] = l * l;
  }
  stylize_util::local_box(means.data(), w.width, w.height, 5, r);
  const auto W = static_cast<std::int64_t>(w.width), H = static_cast<std::int64_t>(w.height);
  const auto R = static_cast<std::int64_t>(r);
  base::parallel_for(w.height, [&](std::size_t y) {
    for (std::size_t x = 0; x < w.width; ++x) {
      Rgb choice{0, 0, 0};
      float best = std::numeric_limits<float>::max();
      bool first = true;
      for (const auto& [dx, dy] : {std::pair{-R, -R}, {R, -R}, {-R, R}, {R, R}}) {
        const auto xx = static_cast<std::size_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(x) + dx, 0, W - 1));
        const auto yy = static_cast<std::size_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(y) + dy, 0, H - 1));
        const float* m = means.data() + (yy * w.width + xx) * 5;
        // Variance is the mean of the squared luminance minus the square of its mean, which is why
        // channels 3 and 4 were averaged alongside the colour.
        const float var = m[4] - m[3] * m[3];
        if (first) {
          first = false;
          // A NaN or infinite variance fails this test, leaving black as the choice until a later
          // quadrant offers a finite one. On ties the earlier quadrant wins, because the
          // comparisons are strict.
          if (var < std::numeric_limits<float>::max()) choice = {m[0], m[1], m[2]}, best = var;
          continue;
        }
        if (var < best) choice = {m[0], m[1], m[2]}, best = var;
      }
      w.data[y * w.width + x] = choice;
    }
  });
}

void line_blur(float* values, std::size_t channels, std::size_t width, std::size_t height, int dx, int dy,
               std::size_t radius) {
  if (width == 0 || height == 0 || radius == 0) return;
  const std::size_t n_ch = std::min<std::size_t>(channels, 3);
  const auto W = static_cast<std::int64_t>(width), H = static_cast<std::int64_t>(height);
  const auto R = static_cast<std::int64_t>(radius);
  std::vector<std::size_t> line;
  std::vector<float> v;
  for (std::int64_t y = 0; y < H; ++y) {
    for (std::int64_t x = 0; x < W; ++x) {
      const std::int64_t px = x - dx, py = y - dy;
      // A line starts at a pixel whose predecessor is outside the window, so each pixel is handled
      // once. This expects dx of 0 or more, as stroke_step returns, since the right edge is not
      // tested.
      if (!(py < 0 || py >= H || px < 0)) continue;
      line.clear();
      for (std::int64_t cx = x, cy = y; cx >= 0 && cx < W && cy >= 0 && cy < H; cx += dx, cy += dy) {
        line.push_back(static_cast<std::size_t>(cy * W + cx));
        // A zero step would stay on the same pixel forever, so the line ends after one.
        if (dx == 0 && dy == 0) break;
      }
      const auto n = static_cast<std::int64_t>(line.size());
      v.resize(line.size());
      for (std::size_t ch = 0; ch < n_ch; ++ch) {
        // The line is copied before any output is written, so the sums read unblurred values. Past
        // the ends the end value repeats: for radius 1, the first output of 3, 6, 9 is (3 + 3 + 6)
        // / 3 = 4.
        for (std::size_t k = 0; k < line.size(); ++k) v[k] = values[line[k] * channels + ch];
        // Each output summed from its own neighbours: the sums do not depend on where the line starts.
        for (std::int64_t k = 0; k < n; ++k) {
          double sum = 0;
          for (std::int64_t j = k - R; j <= k + R; ++j) sum += v[static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, n - 1))];
          values[line[static_cast<std::size_t>(k)] * channels + ch] = static_cast<float>(sum / static_cast<double>(2 * R + 1));
        }
      }
    }
  }
}

void line_blur(Win& w, int dx, int dy, std::size_t radius) {
  line_blur(w.data.data()->data(), 3, w.width, w.height, dx, dy, radius);
}

void line_blur(std::vector<float>& a, std::size_t width, std::size_t height, int dx, int dy, std::size_t radius) {
  line_blur(a.data(), 1, width, height, dx, dy, radius);
}

// Rounds to the nearest of q + 1 evenly spaced levels: t = 0.6 with q = 4 gives 2.4, then 2, then
// 0.5. q must not be 0.
float quant(float t, float q) noexcept { return std::round(clamp01(t) * q) / q; }

// Pixel step for line_blur, with y pointing down: "leftDiagonal" runs down to the right, and
// unlisted names run up to the right.
std::array<int, 2> stroke_step(std::string_view direction) noexcept {
  if (direction == "vertical") return {0, 1};
  if (direction == "leftDiagonal") return {1, 1};
  if (direction == "horizontal") return {1, 0};
  return {1, -1};
}

void apply(const artistic::GalleryEffect& e, Win& w, const FilterContext& cx) {
  const Ink ink{{e.foreground[0], e.foreground[1], e.foreground[2]},
                {e.background[0], e.background[1], e.background[2]},
                {e.color[0], e.color[1], e.color[2]}};
  // Dispatch depends on the numeric order of the filter enum, so reordering its values would send
  // effects to the wrong group. Value 40 belongs with the distort group although it follows the
  // sketch range.
  const auto index = static_cast<std::size_t>(e.filter);
  if (index <= 14) {
    artistic(e, w, ink);
  } else if (index <= 22) {
    brush_strokes(e, w, ink);
  } else if (index <= 25 || index == 40) {
    distort(e, w, ink);
  } else if (index <= 39) {
    sketch(e, w, ink, cx);
  } else {
    texture_fx(e, w, ink, cx);
  }
}

}  // namespace ostrel::algo::artistic_fx

namespace ostrel::algo::artistic_fx {

Samples run(const std::vector<artistic::GalleryEffect>& effects, const Window& src, const Tile& area,
            const FilterContext& cx) {
  // The output starts as the unchanged crop, which is also what the early returns deliver for
  // empty input or a channel count that does not match the format.
  Samples out = image::crop(src, area);
  if (src.rect.is_empty() || effects.empty() || src.channels == 0) return out;
  const color::PixelFormat f{static_cast<color::ColorMode>(cx.mode), color::SampleType::F32, cx.alpha};
  const std::size_t c = src.channels;
  if (f.channels() != c || !src.consistent()) return out;
  Win w;
  w.x0 = src.rect.x0, w.y0 = src.rect.y0, w.x1 = src.rect.x1, w.y1 = src.rect.y1;
  w.width = src.rect.width(), w.height = src.rect.height();
  // The window covers the whole source rectangle, not just area, so effects can read neighbours
  // beyond the requested pixels.
  w.data.resize(w.width * w.height);
  for (std::size_t i = 0; i < w.data.size(); ++i) {
    const raster::Rgba p = raster::to_rgba(f, std::span<const float>(src.samples.data() + i * c, c));
    w.data[i] = {p[0], p[1], p[2]};
  }
  for (const artistic::GalleryEffect& e : effects) apply(e, w, cx);
  std::size_t i = 0;
  for (std::int32_t y = area.y0; y < area.y1; ++y) {
    for (std::int32_t x = area.x0; x < area.x1; ++x, i += c) {
      float* p = out.data() + i;
      // Alpha is read from the crop before the pixel is overwritten and stored again after the
      // conversion, so the effects change colour but not transparency.
      const float a = cx.alpha ? p[c - 1] : 1.0f;
      const Rgb& v = w.at(x, y);
      raster::from_rgba_into(f, {clamp01(v[0]), clamp01(v[1]), clamp01(v[2]), a}, std::span<float>(p, c));
      if (cx.alpha) p[c - 1] = a;
    }
  }
  return out;
}

}  // namespace ostrel::algo::artistic_fx

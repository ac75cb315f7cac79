/*
 * Runs an SVG filter as a chain of primitives over premultiplied float layers. apply_filter()
 * finds the pixels of the filter region and starts a Chain, which draws the primitives in order,
 * each from the source, a named result or the one before. Every layer in the chain covers the same
 * region, so one pair of coordinates addresses inputs and outputs alike. A result remembers its
 * colour space and is converted when a primitive works in the other one; the last is handed back
 * in sRGB. If a layer cannot be made, the whole filter gives nothing.
 */
#include "render_filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::io::svg::render::detail {

using geom::Affine;
using geom::Point;
namespace f = tree::filter;

// The length in pixels of a user-space unit step along x, whatever the rotation: m[0] = 3 and m[1]
// = 4 give 5.
double scale_x(const Affine& t) noexcept {
  return std::hypot(t.m[0], t.m[1]);
}
double scale_y(const Affine& t) noexcept {
  return std::hypot(t.m[2], t.m[3]);
}

std::optional<Affine> invert(const Affine& t) noexcept {
  const auto& m = t.m;
  const double det = m[0] * m[3] - m[1] * m[2];
  // Written as a negated comparison so that a NaN determinant is refused too.
  if (!(std::fabs(det) > 1e-300) || !std::isfinite(det)) return std::nullopt;
  const double a = m[3] / det, b = -m[1] / det, c = -m[2] / det, d = m[0] / det;
  // The translation is the original one taken back through the inverted linear part: a scale of 2
  // with a shift of 10 inverts to a scale of 0.5 with a shift of -5.
  return Affine{{a, b, c, d, -(a * m[4] + c * m[5]), -(b * m[4] + d * m[5])}};
}

namespace {

// One result of the chain: premultiplied pixels over the filter region, in the colour space they
// were made in, and the subregion that made them (what a tile repeats).
struct Image {
  // Shared and const: one layer may at once be a named result, the previous result and an input,
  // so whoever wants to change pixels has to copy them first.
  std::shared_ptr<const Layer> layer;
  bool linear = false;
  IRect subregion;
};

// The filter region's working copy of a layer, converted to the colour space asked for.
std::shared_ptr<const Layer> in_space(const Image& img, bool linear) {
  // Without a conversion the same layer is passed on; otherwise a copy is converted, since later
  // primitives may still read this one in its own space.
  if (img.linear == linear) return img.layer;
  auto copy = std::make_shared<Layer>(*img.layer);
  convert_layer(*copy, linear);
  return copy;
}

float clamp01(float v) noexcept {
  return unit(v);
}

// Keeps colour at or below alpha and everything within 0..1.
void fix_premultiplied(float* p) noexcept {
  p[3] = clamp01(p[3]);
  for (int c = 0; c < 3; ++c) p[c] = limit(p[c], 0.0f, p[3]);
}

// Blurs one channel-interleaved row or column (n samples of 4 floats at `stride`) with a box of
// `size` pixels whose window starts `lead` pixels before the output pixel.
void box_line(float* data, std::size_t n, std::size_t stride, int size, int lead, std::vector<float>& tmp) {
  if (size <= 1) return;
  tmp.resize(n * 4);
  // The line is written in place, so the window reads from a copy; otherwise it would pick up
  // samples that are already blurred.
  for (std::size_t i = 0; i < n; ++i) std::copy_n(data + i * stride, 4, tmp.data() + i * 4);
  std::array<double, 4> sum{};
  const auto ni = static_cast<std::int64_t>(n);
  // The window for output i covers [i - lead, i - lead + size).
  for (std::int64_t k = std::max<std::int64_t>(0, -lead); k < std::min<std::int64_t>(ni, -lead + size); ++k) {
    for (int c = 0; c < 4; ++c) sum[c] += tmp[static_cast<std::size_t>(k) * 4 + c];
  }
  for (std::int64_t i = 0; i < ni; ++i) {
    float* o = data + static_cast<std::size_t>(i) * stride;
    // The divisor is the full size even where the window hangs over an end, so what lies outside
    // counts as transparent. With size 3 and lead 1, the samples 3, 6, 9 become 3, 6, 5.
    for (int c = 0; c < 4; ++c) o[c] = static_cast<float>(sum[c] / size);
    // Going from output i to i + 1, the window loses sample `out` and gains sample `in`. The cost
    // per pixel therefore does not depend on the size of the box.
    const std::int64_t out = i - lead, in = i - lead + size;
    for (int c = 0; c < 4; ++c) {
      if (out >= 0 && out < ni) sum[c] -= tmp[static_cast<std::size_t>(out) * 4 + c];
      if (in >= 0 && in < ni) sum[c] += tmp[static_cast<std::size_t>(in) * 4 + c];
    }
  }
}

// A true Gaussian for small deviations, where three boxes would be coarse.
void gauss_line(float* data, std::size_t n, std::size_t stride, const std::vector<float>& kernel,
                std::vector<float>& tmp) {
  // The kernel has an odd number of weights, 2r + 1, with the middle one on the output pixel.
  const auto r = static_cast<std::int64_t>(kernel.size() / 2);
  tmp.resize(n * 4);
  for (std::size_t i = 0; i < n; ++i) std::copy_n(data + i * stride, 4, tmp.data() + i * 4);
  const auto ni = static_cast<std::int64_t>(n);
  for (std::int64_t i = 0; i < ni; ++i) {
    float acc[4] = {0, 0, 0, 0};
    for (std::int64_t k = -r; k <= r; ++k) {
      const std::int64_t j = i + k;
      // Samples past the ends are left out without rescaling the other weights, so the picture
      // fades towards the edge as it does with the boxes.
      if (j < 0 || j >= ni) continue;
      const float w = kernel[static_cast<std::size_t>(k + r)];
      for (int c = 0; c < 4; ++c) acc[c] += w * tmp[static_cast<std::size_t>(j) * 4 + c];
    }
    std::copy_n(acc, 4, data + static_cast<std::size_t>(i) * stride);
  }
}

// Blurs along one axis with deviation `sigma` in pixels: three boxes for larger deviations (their
// sizes as the SVG blur defines), an exact kernel below 2.
void blur_axis(Layer& l, double sigma, bool horizontal) {
  // Zero, negative and NaN deviations leave this axis as it is.
  if (!(sigma > 0)) return;
  const auto w = static_cast<std::size_t>(l.rect.width()), h = static_cast<std::size_t>(l.rect.height());
  const std::size_t lines = horizontal ? h : w, n = horizontal ? w : h;
  // In floats: along a row the next sample is one pixel away, down a column a whole row.
  const std::size_t stride = horizontal ? 4 : w * 4;
  std::vector<float> tmp;
  if (sigma < 2.0) {
    // Three deviations to each side hold nearly all of the curve: sigma = 1.5 gives r = 5 and 11
    // weights.
    const int r = static_cast<int>(std::ceil(sigma * 3));
    std::vector<float> kernel(static_cast<std::size_t>(2 * r + 1));
    double sum = 0;
    for (int k = -r; k <= r; ++k)
      sum += kernel[static_cast<std::size_t>(k + r)] =
          static_cast<float>(std::exp(-k * k / (2 * sigma * sigma)));
    // The cut-off, sampled curve does not add up to 1 by itself; without this step a flat area
    // would change its brightness.
    for (float& k : kernel) k = static_cast<float>(k / sum);
    for (std::size_t i = 0; i < lines; ++i) {
      gauss_line(l.px.data() + (horizontal ? i * w * 4 : i * 4), n, stride, kernel, tmp);
    }
    return;
  }
  // The cap keeps the conversion to int defined for huge deviations. sigma = 2.5 gives d = 5, and
  // sigma = 2, the smallest that gets here, gives d = 4.
  const int d =
      static_cast<int>(std::min(1e8, std::floor(sigma * 3 * std::sqrt(2 * std::numbers::pi) / 4 + 0.5)));
  // Three boxes of d pixels when d is odd; when it is even, two boxes of d pixels, one centred
  // between the pixel and its left (upper) neighbour, one between it and its right (lower) one,
  // then one of d + 1 centred on the pixel.
  using Pass = std::pair<int, int>;  // size, pixels of the window before the output pixel
  // For d = 4 the windows are [i - 2, i + 2), [i - 1, i + 3) and [i - 2, i + 3). The first two are
  // off centre by half a pixel in opposite directions, which cancels out, so the picture does not
  // move.
  const std::array<Pass, 3> passes = d % 2 == 1
                                         ? std::array<Pass, 3>{{{d, d / 2}, {d, d / 2}, {d, d / 2}}}
                                         : std::array<Pass, 3>{{{d, d / 2}, {d, d / 2 - 1}, {d + 1, d / 2}}};
  if (horizontal) {
    for (std::size_t i = 0; i < lines; ++i) {
      for (const auto& [size, lead] : passes) box_line(l.px.data() + i * w * 4, n, stride, size, lead, tmp);
    }
    return;
  }
  // Down the columns a whole row of sums moves at once, so that memory is read row by row.
  std::vector<double> sums(w * 4);
  const auto nh = static_cast<std::int64_t>(h);
  // Each pass reads the layer and writes the other buffer, which then becomes the layer.
  tmp.resize(l.px.size());
  for (const auto& [size, lead] : passes) {
    if (size <= 1) continue;
    std::fill(sums.begin(), sums.end(), 0.0);
    const auto add = [&](std::int64_t row, double sign) {
      // Rows outside the layer add nothing, which makes them transparent here as well.
      if (row < 0 || row >= nh) return;
      const float* r = l.px.data() + static_cast<std::size_t>(row) * w * 4;
      for (std::size_t k = 0; k < w * 4; ++k) sums[k] += sign * r[k];
    };
    // Fills the sums with the window of row 0. From then on each row takes off the row that leaves
    // and adds the one that enters, as box_line() does for single samples.
    for (std::int64_t k = std::max<std::int64_t>(0, -lead); k < std::min<std::int64_t>(nh, -lead + size); ++k)
      add(k, 1);
    for (std::int64_t y = 0; y < nh; ++y) {
      float* o = tmp.data() + static_cast<std::size_t>(y) * w * 4;
      for (std::size_t k = 0; k < w * 4; ++k) o[k] = static_cast<float>(sums[k] / size);
      add(y - lead, -1);
      add(y - lead + size, 1);
    }
    // The buffers trade places, so the next pass reads what this one wrote and, after the last,
    // the layer owns the result.
    l.px.swap(tmp);
  }
}

// A Gaussian splits into one pass along the rows and one down the columns, which costs far less
// than a square window.
void blur(Layer& l, double sx, double sy) {
  blur_axis(l, sx, true);
  blur_axis(l, sy, false);
}

// The pixel shift of a user-space offset.
std::pair<std::int64_t, std::int64_t> pixel_offset(const Affine& t, double dx, double dy) {
  // Only the linear part of the transform is used: an offset is a distance, so the translation
  // must not enter. At a scale of 2, dx = 1.3 becomes 2.6 and then 3 pixels.
  const double px = t.m[0] * dx + t.m[2] * dy, py = t.m[1] * dx + t.m[3] * dy;
  if (!std::isfinite(px) || !std::isfinite(py)) return {0, 0};
  // The limit keeps the rounding defined, and the subtraction of the shift from a pixel coordinate
  // within range.
  const auto r = [](double v) { return static_cast<std::int64_t>(std::llround(std::clamp(v, -1e9, 1e9))); };
  return {r(px), r(py)};
}

void shift(const Layer& in, Layer& out, std::int64_t dx, std::int64_t dy) {
  const IRect& r = out.rect;
  for (std::int64_t y = r.y0; y < r.y1; ++y) {
    for (std::int64_t x = r.x0; x < r.x1; ++x) {
      const std::int64_t sx = x - dx, sy = y - dy;
      // Pixels whose origin lies outside the input are not written, so `out` has to be transparent
      // on entry.
      if (in.rect.contains(sx, sy)) std::copy_n(in.at(sx, sy), 4, out.at(x, y));
    }
  }
}

void straight(const float* p, float* out) noexcept {
  const float a = p[3];
  // A transparent pixel has no colour to recover; it reads as transparent black instead of
  // dividing by zero.
  if (a <= 0) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c) out[c] = clamp01(p[c] / a);
  out[3] = a;
}

void premultiply(const float* s, float* out) noexcept {
  // Limiting the straight values before multiplying guarantees colour at or below alpha, so
  // callers may pass results that overshot 0..1.
  const float a = clamp01(s[3]);
  for (int c = 0; c < 3; ++c) out[c] = clamp01(s[c]) * a;
  out[3] = a;
}

// Returns four rows of five factors, one row per output channel: the weights of straight R, G, B
// and A, then a constant. The colours and constants are on a scale of 0..1.
std::array<float, 20> color_matrix(const f::ColorMatrix& cm) {
  using K = f::ColorMatrix::Kind;
  switch (cm.kind) {
    case K::Saturate: {
      // s = 1 gives the identity (0.213 + 0.787 = 1, 0.715 - 0.715 = 0); s = 0 gives all three
      // rows the same weights and so a grey.
      const float s = cm.value;
      return {0.213f + 0.787f * s,
              0.715f - 0.715f * s,
              0.072f - 0.072f * s,
              0,
              0,
              0.213f - 0.213f * s,
              0.715f + 0.285f * s,
              0.072f - 0.072f * s,
              0,
              0,
              0.213f - 0.213f * s,
              0.715f - 0.715f * s,
              0.072f + 0.928f * s,
              0,
              0,
              0,
              0,
              0,
              1,
              0};
    }
    case K::HueRotate: {
      const double a = cm.value * std::numbers::pi / 180;
      // At 0 degrees the cosine is 1 and the sine 0, which leaves the identity. In each colour row
      // the cosine terms add up to 0 and so do the sine terms, so greys keep their value at any
      // angle.
      const auto c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
      return {0.213f + c * 0.787f - s * 0.213f,
              0.715f - c * 0.715f - s * 0.715f,
              0.072f - c * 0.072f + s * 0.928f,
              0,
              0,
              0.213f - c * 0.213f + s * 0.143f,
              0.715f + c * 0.285f + s * 0.140f,
              0.072f - c * 0.072f - s * 0.283f,
              0,
              0,
              0.213f - c * 0.213f - s * 0.787f,
              0.715f - c * 0.715f + s * 0.715f,
              0.072f + c * 0.928f + s * 0.072f,
              0,
              0,
              0,
              0,
              0,
              1,
              0};
    }
    case K::LuminanceToAlpha:
      // The colour rows are zero, so the result is black whose alpha is the luminance of the
      // straight input colour.
      return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.2125f, 0.7154f, 0.0721f, 0, 0};
    default:
      return cm.matrix;
  }
}

// Expects c within 0..1, because it turns c into a table index; the result may leave that range,
// and the caller limits it.
float transfer(const f::TransferFunction& fn, float c) {
  using K = f::TransferFunction::Kind;
  switch (fn.kind) {
    case K::Table: {
      const std::size_t n = fn.table.size();
      if (n == 0) return c;
      if (n == 1) return fn.table[0];
      const float pos = c * static_cast<float>(n - 1);
      // n values span n - 1 segments. For the table (0, 0.2, 1) and c = 0.75, pos is 1.5 and the
      // result 0.2 + 0.5 × 0.8 = 0.6. At c = 1 the limit n - 2 keeps k + 1 inside the table.
      const auto k = std::min(static_cast<std::size_t>(pos), n - 2);
      return fn.table[k] + (pos - static_cast<float>(k)) * (fn.table[k + 1] - fn.table[k]);
    }
    case K::Discrete: {
      const std::size_t n = fn.table.size();
      if (n == 0) return c;
      // n equal steps without interpolation: a table of two values switches at c = 0.5. c = 1
      // would index entry n, hence the limit.
      const auto k = std::min(static_cast<std::size_t>(c * static_cast<float>(n)), n - 1);
      return fn.table[k];
    }
    case K::Linear:
      return fn.slope * c + fn.intercept;
    case K::Gamma:
      return fn.amplitude * std::pow(c, fn.exponent) + fn.offset;
    default:
      return c;
  }
}

// Min or max over a (2 rx + 1) × (2 ry + 1) window, one axis at a time, in time independent of the
// radius: the running extremes within blocks of the window's size, forwards and backwards (van Herk
// and Gil-Werman). Outside the region counts as transparent black.
void morph_axis(Layer& l, std::int64_t radius, bool dilate, bool horizontal) {
  if (radius <= 0) return;
  const auto w = l.rect.width(), h = l.rect.height();
  const std::int64_t lines = horizontal ? h : w, n = horizontal ? w : h;
  // A window that reaches past both ends sees the whole line anyway, so a larger radius changes
  // nothing but the size of the buffers.
  radius = std::min(radius, n);
  const std::int64_t size = 2 * radius + 1, padded = n + 2 * radius;
  const auto pick = [dilate](float a, float b) { return dilate ? std::max(a, b) : std::min(a, b); };
  std::vector<float> src(static_cast<std::size_t>(padded)), fwd(src.size()), bwd(src.size());
  for (std::int64_t i = 0; i < lines; ++i) {
    const auto idx = [&](std::int64_t k) {
      return static_cast<std::size_t>(horizontal ? (i * w + k) * 4 : (k * w + i) * 4);
    };
    // Each premultiplied channel is handled by itself. Colour stays at or below alpha: if that
    // holds in every pixel, it also holds between the minima and between the maxima.
    for (int c = 0; c < 4; ++c) {
      // The zeros left on both sides stand for the transparent surroundings; erosion therefore
      // eats in from the edges of the layer.
      std::fill(src.begin(), src.end(), 0.0f);
      for (std::int64_t k = 0; k < n; ++k) src[static_cast<std::size_t>(k + radius)] = l.px[idx(k) + c];
      for (std::int64_t k = 0; k < padded; ++k) {
        const auto u = static_cast<std::size_t>(k);
        // fwd[k] is the extreme from the start of k's block up to k; the loop below makes bwd[k]
        // the extreme from k to the end of its block.
        fwd[u] = k % size == 0 ? src[u] : pick(fwd[u - 1], src[u]);
      }
      for (std::int64_t k = padded - 1; k >= 0; --k) {
        const auto u = static_cast<std::size_t>(k);
        bwd[u] = (k + 1) % size == 0 || k == padded - 1 ? src[u] : pick(bwd[u + 1], src[u]);
      }
      // The window of output k covers padded [k, k + size).
      for (std::int64_t k = 0; k < n; ++k) {
        // A window is as long as a block and so crosses at most one block boundary. With radius 1,
        // output 1 covers padded 1 to 3: bwd[1] answers for 1 and 2, fwd[3] for 3.
        l.px[idx(k) + c] =
            pick(bwd[static_cast<std::size_t>(k)], fwd[static_cast<std::size_t>(k + size - 1)]);
      }
    }
  }
}

// The noise of the reference turbulence algorithm.
class Turbulence {
 public:
  explicit Turbulence(std::int64_t seed) {
    constexpr std::int64_t RAND_M = 2147483647, RAND_A = 16807, RAND_Q = 127773, RAND_R = 2836;
    const auto random = [&](std::int64_t s) {
      // Computes RAND_A × s modulo RAND_M without forming the full product (Schrage's method);
      // RAND_M equals RAND_A × RAND_Q + RAND_R. s = 1 gives 16807.
      s = RAND_A * (s % RAND_Q) - RAND_R * (s / RAND_Q);
      if (s <= 0) s += RAND_M;
      return s;
    };
    // The generator needs a seed from 1 to RAND_M - 1. Zero becomes 1 and -5 becomes 6; the next
    // line limits the upper end.
    if (seed <= 0) seed = -(seed % (RAND_M - 1)) + 1;
    if (seed > RAND_M - 1) seed = RAND_M - 1;
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < BSIZE; ++i) {
        lattice_[i] = i;
        for (int j = 0; j < 2; ++j) {
          // The gradients and the shuffle below draw from one sequence of numbers. Changing the
          // order or the count of the draws changes the noise for every seed.
          seed = random(seed);
          // Maps the remainder 0..511 to -1 up to just below 1: 384 gives 0.5. The pair is then
          // scaled to unit length, unless both parts are zero.
          gradient_[k][i][j] = static_cast<double>((seed % (BSIZE + BSIZE)) - BSIZE) / BSIZE;
        }
        const double s =
            std::sqrt(gradient_[k][i][0] * gradient_[k][i][0] + gradient_[k][i][1] * gradient_[k][i][1]);
        if (s > 0) {
          gradient_[k][i][0] /= s;
          gradient_[k][i][1] /= s;
        }
      }
    }
    // Shuffles by swapping, so the table remains a permutation of 0..255. Here j ranges over the
    // whole table, not only up to i.
    for (int i = BSIZE - 1; i > 0; --i) {
      const int k = lattice_[i];
      seed = random(seed);
      const auto j = static_cast<int>(seed % BSIZE);
      lattice_[i] = lattice_[j];
      lattice_[j] = k;
    }
    // Repeats the start of both tables behind their end, so the sum of a table value and a masked
    // coordinate, at most 255 + 255, can be looked up without another mask.
    for (int i = 0; i < BSIZE + 2; ++i) {
      lattice_[BSIZE + i] = lattice_[i];
      for (int k = 0; k < 4; ++k) {
        gradient_[k][BSIZE + i] = gradient_[k][i];
      }
    }
  }

  struct Stitch {
    // In lattice cells: the size of the tile, and the first cell past its right and lower edges,
    // counted with the PERLIN_N offset that noise2() adds.
    std::int64_t width = 0, height = 0, wrap_x = 0, wrap_y = 0;
  };

  // The value of colour channel `channel` at point (x, y) of the noise's space.
  double at(int channel, double x, double y, double base_x, double base_y, int octaves, bool fractal,
            std::optional<Stitch> stitch) const {
    double sum = 0, ratio = 1;
    double vx = x * base_x, vy = y * base_y;
    for (int o = 0; o < octaves; ++o) {
      const double n = noise2(channel, vx, vy, stitch);
      // Each octave has twice the frequency and half the weight of the one before. Fractal noise
      // adds signed values around 0, turbulence their magnitudes.
      sum += fractal ? n / ratio : std::fabs(n) / ratio;
      vx *= 2;
      vy *= 2;
      ratio *= 2;
      if (stitch) {
        stitch->width *= 2;
        // wrap_x is the tile's end plus PERLIN_N, and only the end may double: a tile of 8 cells
        // at 0 goes from 4104 to 4112, which is 4096 + 16. `stitch` came in by value, so the next
        // call starts from the undoubled numbers.
        stitch->wrap_x = 2 * stitch->wrap_x - PERLIN_N;
        stitch->height *= 2;
        stitch->wrap_y = 2 * stitch->wrap_y - PERLIN_N;
      }
    }
    return sum;
  }

  // Added to coordinates before they are cut to integers. Truncation then works as a floor down to
  // -4096: -0.25 becomes 4095.75, which is cell 4095 with a fraction of 0.75.
  static constexpr int PERLIN_N = 0x1000;

 private:
  static constexpr int BSIZE = 0x100, BM = 0xff;

  static double s_curve(double t) { return t * t * (3. - 2. * t); }
  static double lerp(double t, double a, double b) { return a + t * (b - a); }

  double noise2(int channel, double x, double y, const std::optional<Stitch>& stitch) const {
    // Far out the lattice repeats anyway; keeping t in range keeps the integer parts defined.
    const auto whole = [](double t) {
      return std::isfinite(t) ? static_cast<std::int64_t>(std::clamp(t, -1e15, 1e15)) : std::int64_t{0};
    };
    double t = x + PERLIN_N;
    std::int64_t bx0 = whole(t), bx1 = bx0 + 1;
    const double rx0 = std::isfinite(t) ? t - static_cast<double>(bx0) : 0, rx1 = rx0 - 1.0;
    t = y + PERLIN_N;
    std::int64_t by0 = whole(t), by1 = by0 + 1;
    const double ry0 = std::isfinite(t) ? t - static_cast<double>(by0) : 0, ry1 = ry0 - 1.0;
    // Has to come before the masking below, since the limits count unmasked cells. The two edges
    // wrap separately: in the last cell only bx1 goes back, so its right side uses the gradients
    // of the tile's first column.
    if (stitch) {
      if (bx0 >= stitch->wrap_x) bx0 -= stitch->width;
      if (bx1 >= stitch->wrap_x) bx1 -= stitch->width;
      if (by0 >= stitch->wrap_y) by0 -= stitch->height;
      if (by1 >= stitch->wrap_y) by1 -= stitch->height;
    }
    bx0 &= BM;
    bx1 &= BM;
    by0 &= BM;
    by1 &= BM;
    // The column picks a table entry, and that plus the row picks the gradient of a corner, so
    // that neighbouring corners get unrelated directions.
    const int i = lattice_[bx0], j = lattice_[bx1];
    const int b00 = lattice_[i + by0], b10 = lattice_[j + by0], b01 = lattice_[i + by1],
              b11 = lattice_[j + by1];
    // Smoothed weights with no slope at 0 and 1, so cells join without visible creases: 0.25
    // becomes 0.15625 and 0.5 stays 0.5.
    const double sx = s_curve(rx0), sy = s_curve(ry0);
    const auto& g = gradient_[channel];
    // Each corner contributes its gradient times the distance from that corner to the point. The
    // four values are joined along x first, then along y.
    double u = rx0 * g[b00][0] + ry0 * g[b00][1];
    double v = rx1 * g[b10][0] + ry0 * g[b10][1];
    const double a = lerp(sx, u, v);
    u = rx0 * g[b01][0] + ry1 * g[b01][1];
    v = rx1 * g[b11][0] + ry1 * g[b11][1];
    const double b = lerp(sx, u, v);
    return lerp(sy, a, b);
  }

  std::array<int, BSIZE + BSIZE + 2> lattice_{};
  std::array<std::array<std::array<double, 2>, BSIZE + BSIZE + 2>, 4> gradient_{};
};

// Borrows the light from the primitive being drawn and must not outlive it.
struct Light {
  const f::Light* light;
  Affine t;  // user space to pixels
  // Turns user-space heights into pixels, so that z compares with the mapped x and y.
  double z_scale = 1;
  // The unit vector from the surface point (x, y, z) in pixels towards the light, and the light's
  // colour factor there (spot lights fall off).
  std::array<double, 3> towards(double x, double y, double z, double& falloff) const {
    falloff = 1;
    if (const auto* d = std::get_if<f::DistantLight>(light)) {
      const double az = d->azimuth * std::numbers::pi / 180, el = d->elevation * std::numbers::pi / 180;
      // Depends on the angles only, not on the point or the transform: an elevation of 90 degrees
      // gives about (0, 0, 1), straight at the viewer.
      return {std::cos(az) * std::cos(el), std::sin(az) * std::cos(el), std::sin(el)};
    }
    const auto unit = [](double a, double b, double c) -> std::array<double, 3> {
      const double l = std::sqrt(a * a + b * b + c * c);
      // A light exactly at the surface point has no direction; it is taken to shine from straight
      // above, which avoids dividing by zero.
      if (!(l > 0)) return {0, 0, 1};
      return {a / l, b / l, c / l};
    };
    if (const auto* p = std::get_if<f::PointLight>(light)) {
      const Point q = t.apply({p->x, p->y});
      return unit(q.x - x, q.y - y, p->z * z_scale - z);
    }
    const auto& s = std::get<f::SpotLight>(*light);
    const Point q = t.apply({s.x, s.y});
    const Point at = t.apply({s.at_x, s.at_y});
    const auto l = unit(q.x - x, q.y - y, s.z * z_scale - z);
    const auto dir = unit(at.x - q.x, at.y - q.y, (s.at_z - s.z) * z_scale);
    // The cosine of the angle between the axis of the spot and the ray to the point: 1 on the
    // axis, 0 at right angles to it.
    const double minus_l_dot_s = -(l[0] * dir[0] + l[1] * dir[1] + l[2] * dir[2]);
    if (minus_l_dot_s <= 0) {
      falloff = 0;
    } else if (s.cone && minus_l_dot_s < std::cos(std::fabs(*s.cone) * std::numbers::pi / 180)) {
      // With a cone of 30 degrees the limit is 0.866, so a point 45 degrees off the axis (0.707)
      // gets no light.
      falloff = 0;
    } else {
      // The base is above zero here, so any finite exponent is defined; an exponent of 2 turns a
      // cosine of 0.8 into 0.64.
      falloff = std::pow(minus_l_dot_s, s.exponent);
    }
    return l;
  }
};

// Holds the state of one filter run: the source brought to the region, the named results and the
// latest one. Filter and source are held by reference and must outlive the object.
class Chain {
 public:
  Chain(const tree::Filter& filter, const Layer& source, const Affine& t, const IRect& region)
      : filter_(filter), source_(source), t_(t), region_(region) {}

  std::optional<Layer> run();

 private:
  std::optional<Layer> blank() const { return Layer::make(region_); }
  // The input in the colour space of the primitive; the previous result when nothing is named.
  std::optional<Image> input(const f::Input& in);
  std::shared_ptr<const Layer> source_graphic();
  std::optional<Layer> primitive(const f::Primitive& p, const IRect& sub, bool linear);
  void cut(Layer& l, const IRect& sub) const;

  const tree::Filter& filter_;
  const Layer& source_;
  Affine t_;
  IRect region_;
  // Made on first use and then shared by all primitives that ask for the source or its alpha.
  std::shared_ptr<const Layer> graphic_, alpha_;
  // In the order they were made. A name may occur more than once; input() searches from the back,
  // so the latest one wins.
  std::vector<std::pair<std::string, Image>> results_;
  std::optional<Image> last_;
};

// Copies the part of the source that lies in the filter region into a layer of the region's own
// size; the rest stays transparent. Returns null when that layer cannot be made.
std::shared_ptr<const Layer> Chain::source_graphic() {
  if (!graphic_) {
    auto l = blank();
    if (!l) return nullptr;
    const IRect in = l->rect.intersect(source_.rect);
    for (std::int64_t y = in.y0; y < in.y1; ++y)
      std::copy_n(source_.at(in.x0, y), in.width() * 4, l->at(in.x0, y));
    graphic_ = std::make_shared<Layer>(std::move(*l));
  }
  return graphic_;
}

std::optional<Image> Chain::input(const f::Input& in) {
  if (const auto* r = std::get_if<f::Reference>(&in)) {
    for (auto it = results_.rbegin(); it != results_.rend(); ++it) {
      if (it->first == r->name) return it->second;
    }
    // An unknown name reads as the previous result, or the source for the first primitive.
  } else if (std::holds_alternative<f::SourceAlpha>(in)) {
    // The source's alpha on black. It is built from a copy, because the source graphic itself may
    // be read again.
    if (!alpha_) {
      const auto g = source_graphic();
      if (!g) return std::nullopt;
      auto a = std::make_shared<Layer>(*g);
      for (std::size_t i = 0; i < a->px.size(); i += 4) a->px[i] = a->px[i + 1] = a->px[i + 2] = 0;
      alpha_ = std::move(a);
    }
    return Image{alpha_, false, region_};
  } else {
    const auto g = source_graphic();
    if (!g) return std::nullopt;
    return Image{g, false, region_};
  }
  // Reached only by a reference whose name was not found.
  if (last_) return last_;
  const auto g = source_graphic();
  if (!g) return std::nullopt;
  return Image{g, false, region_};
}

// Clears what lies outside the subregion; an empty subregion clears the whole layer.
void Chain::cut(Layer& l, const IRect& sub) const {
  for (std::int64_t y = l.rect.y0; y < l.rect.y1; ++y) {
    float* row = l.row(y);
    for (std::int64_t x = l.rect.x0; x < l.rect.x1; ++x) {
      if (!sub.contains(x, y)) std::fill_n(row + (x - l.rect.x0) * 4, 4, 0.0f);
    }
  }
}

// Draws one primitive into a fresh layer of the region. Unusable parameters leave a transparent
// result and the chain goes on; nothing is returned only if an input or a layer could not be made.
std::optional<Layer> Chain::primitive(const f::Primitive& prim, const IRect& sub, bool linear) {
  const auto get = [&](const f::Input& in) -> std::shared_ptr<const Layer> {
    const auto img = input(in);
    if (!img) return nullptr;
    return in_space(*img, linear);
  };
  const double sx = scale_x(t_), sy = scale_y(t_);
  auto out = blank();
  if (!out) return std::nullopt;
  const IRect& r = region_;
  // Visits the pixels of the subregion, which run() has cut to the filter region, so at() stays
  // within the layers here.
  const auto each = [&](auto&& fn) {
    for (std::int64_t y = sub.y0; y < sub.y1; ++y) {
      for (std::int64_t x = sub.x0; x < sub.x1; ++x) fn(x, y, out->at(x, y));
    }
  };
  const auto color_of = [&](const tree::Color& c, float opacity, float* p) {
    float s[4] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, clamp01(opacity)};
    // Document colours are sRGB; for a primitive in linear light they are converted while still
    // straight, before alpha is multiplied in.
    if (linear) {
      for (int i = 0; i < 3; ++i) s[i] = to_linear(s[i]);
    }
    premultiply(s, p);
  };

  // A `return` inside the visitor leaves only the visitor, so a failed input is reported through
  // this flag.
  bool ok = true;
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, f::GaussianBlur>) {
          const auto in = get(k.input);
          if (!in) return void(ok = false);
          *out = *in;
          // Before the blur, so that pixels outside the subregion cannot bleed in; the cut at the
          // end then trims what the blur has spread outwards.
          cut(*out, sub);
          if (k.std_x < 0 || k.std_y < 0) return void(std::fill(out->px.begin(), out->px.end(), 0.0f));
          blur(*out, k.std_x * sx, k.std_y * sy);
        } else if constexpr (std::is_same_v<K, f::Offset>) {
          const auto in = get(k.input);
          if (!in) return void(ok = false);
          const auto [dx, dy] = pixel_offset(t_, k.dx, k.dy);
          shift(*in, *out, dx, dy);
        } else if constexpr (std::is_same_v<K, f::Flood>) {
          float c[4];
          color_of(k.color, k.opacity, c);
          each([&](auto, auto, float* p) { std::copy_n(c, 4, p); });
        } else if constexpr (std::is_same_v<K, f::Merge>) {
          for (const f::Input& i : k.inputs) {
            const auto in = get(i);
            if (!in) return void(ok = false);
            // The layer starts transparent and each input goes over the ones before, so the first
            // input ends up at the bottom.
            each([&](auto x, auto y, float* p) { blend_pixel(tree::BlendMode::Normal, in->at(x, y), p); });
          }
        } else if constexpr (std::is_same_v<K, f::ColorMatrix>) {
          const auto in = get(k.input);
          if (!in) return void(ok = false);
          const auto m = color_matrix(k);
          each([&](auto x, auto y, float* p) {
            float s[4], o[4];
            // The matrix is defined on straight colours; premultiplied ones would let alpha scale
            // every weight.
            straight(in->at(x, y), s);
            for (int row = 0; row < 4; ++row) {
              const float* mr = m.data() + row * 5;
              o[row] = mr[0] * s[0] + mr[1] * s[1] + mr[2] * s[2] + mr[3] * s[3] + mr[4];
            }
            premultiply(o, p);
          });
        } else if constexpr (std::is_same_v<K, f::Composite>) {
          const auto a = get(k.in1);
          const auto b = get(k.in2);
          if (!a || !b) return void(ok = false);
          using Op = f::Composite::Op;
          each([&](auto x, auto y, float* p) {
            const float* s = a->at(x, y);
            const float* d = b->at(x, y);
            const float as = s[3], ad = d[3];
            // The formulas work on premultiplied values, so the same line serves colour and alpha.
            // `In` with s = 0.6 and ad = 0.5 gives 0.3.
            for (int c = 0; c < 4; ++c) {
              switch (k.op) {
                case Op::Over:
                  p[c] = s[c] + d[c] * (1 - as);
                  break;
                case Op::In:
                  p[c] = s[c] * ad;
                  break;
                case Op::Out:
                  p[c] = s[c] * (1 - ad);
                  break;
                case Op::Atop:
                  p[c] = s[c] * ad + d[c] * (1 - as);
                  break;
                case Op::Xor:
                  p[c] = s[c] * (1 - ad) + d[c] * (1 - as);
                  break;
                case Op::Arithmetic:
                  p[c] = k.k1 * s[c] * d[c] + k.k2 * s[c] + k.k3 * d[c] + k.k4;
                  break;
              }
            }
            // Needed for the arithmetic operator above all: k2 = k3 = 1 with 0.7 and 0.5 gives
            // 1.2, and k4 can lift colour above alpha.
            fix_premultiplied(p);
          });
        } else if constexpr (std::is_same_v<K, f::Blend>) {
          const auto a = get(k.in1);
          const auto b = get(k.in2);
          if (!a || !b) return void(ok = false);
          each([&](auto x, auto y, float* p) {
            // The second input is the backdrop, the first is blended onto it; swapping them
            // changes every mode that is not symmetric.
            std::copy_n(b->at(x, y), 4, p);
            blend_pixel(k.mode, a->at(x, y), p);
            fix_premultiplied(p);
          });
        } else if constexpr (std::is_same_v<K, f::ComponentTransfer>) {
          const auto in = get(k.input);
          if (!in) return void(ok = false);
          each([&](auto x, auto y, float* p) {
            float s[4];
            straight(in->at(x, y), s);
            // Alpha has a function of its own, and the colours are then multiplied by the new
            // alpha, not by the one they came with.
            s[0] = clamp01(transfer(k.r, s[0]));
            s[1] = clamp01(transfer(k.g, s[1]));
            s[2] = clamp01(transfer(k.b, s[2]));
            s[3] = clamp01(transfer(k.a, s[3]));
            premultiply(s, p);
          });
        } else if constexpr (std::is_same_v<K, f::Morphology>) {
          const auto in = get(k.input);
          if (!in) return void(ok = false);
          *out = *in;
          cut(*out, sub);
          // A zero or negative radius leaves the input as it is.
          if (!(k.rx > 0 && k.ry > 0)) return;
          // Radii are scaled to pixels and rounded down. One that ends up below a pixel becomes 0,
          // and morph_axis() then skips that axis while the other still runs.
          const auto rx = static_cast<std::int64_t>(std::min(1e6, std::floor(k.rx * sx)));
          const auto ry = static_cast<std::int64_t>(std::min(1e6, std::floor(k.ry * sy)));
          morph_axis(*out, rx, k.dilate, true);
          morph_axis(*out, ry, k.dilate, false);
        } else if constexpr (std::is_same_v<K, f::Tile>) {
          const auto img = input(k.input);
          if (!img) return void(ok = false);
          const auto in = in_space(*img, linear);
          // The tile is the area the input was made for, not the whole region; for the source the
          // two are the same.
          const IRect src = img->subregion.intersect(r);
          // Also protects the remainder below from a division by zero.
          if (src.empty()) return;
          each([&](auto x, auto y, float* p) {
            const auto wrap = [](std::int64_t v, std::int64_t o, std::int64_t n) {
              // In C++ the remainder takes the sign of v - o, so left of or above the tile n is
              // added back: v = -1, o = 0, n = 10 gives 9.
              const std::int64_t m = (v - o) % n;
              return o + (m < 0 ? m + n : m);
            };
            std::copy_n(in->at(wrap(x, src.x0, src.width()), wrap(y, src.y0, src.height())), 4, p);
          });
        } else if constexpr (std::is_same_v<K, f::ImageContent>) {
          if (!k.root) return;
          draw_group_content(*k.root, t_, region_, *out);
          // The content is drawn as sRGB, while run() will mark this result as linear, so the
          // pixels have to match that mark.
          if (linear) convert_layer(*out, true);
        } else if constexpr (std::is_same_v<K, f::DisplacementMap>) {
          const auto a = get(k.in1);
          const auto b = get(k.in2);
          if (!a || !b) return void(ok = false);
          const double kx = k.scale * sx, ky = k.scale * sy;
          // Uses the enum value as an index into the pixel, so its order has to be R, G, B, A.
          const auto ch = [](f::DisplacementMap::Channel c) { return static_cast<int>(c); };
          each([&](auto x, auto y, float* p) {
            float m[4];
            straight(b->at(x, y), m);
            // A channel value of 0.5 moves nothing. With kx = 20 and a value of 1, pixel 5 reads
            // from floor(5.5 + 10) = 15. The 0.5 added to x starts from the pixel's centre.
            const double fx = std::floor(static_cast<double>(x) + 0.5 + kx * (m[ch(k.x)] - 0.5));
            const double fy = std::floor(static_cast<double>(y) + 0.5 + ky * (m[ch(k.y)] - 0.5));
            // Displaced past any region (or by a scale that is no number): transparent.
            if (!(std::fabs(fx) < 1e15 && std::fabs(fy) < 1e15)) return;
            const auto qx = static_cast<std::int64_t>(fx), qy = static_cast<std::int64_t>(fy);
            if (a->rect.contains(qx, qy)) std::copy_n(a->at(qx, qy), 4, p);
          });
        } else if constexpr (std::is_same_v<K, f::Turbulence>) {
          // The noise is evaluated in user space, so the pattern scales and turns with the
          // drawing; without an inverse there is no way back from pixels, and nothing is drawn.
          const auto inv = invert(t_);
          if (!inv || k.base_x < 0 || k.base_y < 0) return;
          // The seed is truncated towards zero.
          const Turbulence noise(
              std::isfinite(k.seed) ? static_cast<std::int64_t>(std::clamp(k.seed, -2e9f, 2e9f)) : 0);
          std::optional<Turbulence::Stitch> stitch;
          // Each octave counts half as much as the last, so those past 24 would not show; the
          // limit also bounds the doublings of the stitch numbers.
          const int octaves = static_cast<int>(std::min<std::uint32_t>(k.octaves, 24));
          double bx = k.base_x, by = k.base_y;
          if (k.stitch) {
            // Tile size in user space: the primitive subregion.
            const tree::Box& box = prim.rect;
            if (bx != 0) {
              const double lo = std::floor(box.width * bx) / box.width,
                           hi = std::ceil(box.width * bx) / box.width;
              // Picks the nearer frequency, by ratio, that fits a whole number of cells into the
              // tile. A width of 100 at 0.034 holds 3.4 cells: lo = 0.03 is off by 1.13, hi = 0.04
              // by 1.18, so 0.03 is used. If lo is 0, its ratio is infinite and hi is taken.
              bx = (bx / lo < hi / bx) ? lo : hi;
            }
            if (by != 0) {
              const double lo = std::floor(box.height * by) / box.height,
                           hi = std::ceil(box.height * by) / box.height;
              by = (by / lo < hi / by) ? lo : hi;
            }
            // Tiles past a billion lattice cells never repeat within a picture; the bound keeps
            // the doubling per octave within range.
            const auto cells = [](double v) {
              return std::isfinite(v) ? static_cast<std::int64_t>(std::clamp(v, -1e9, 1e9)) : std::int64_t{0};
            };
            Turbulence::Stitch s;
            // Adding 0.5 rounds the count, which is whole but for floating-point error. Width 100
            // at 0.03 and box.x = 0 give width 3 and wrap_x = 4096 + 3 = 4099.
            s.width = cells(box.width * bx + 0.5);
            s.wrap_x = cells(box.x * bx + Turbulence::PERLIN_N) + s.width;
            s.height = cells(box.height * by + 0.5);
            s.wrap_y = cells(box.y * by + Turbulence::PERLIN_N) + s.height;
            if (box.width > 0 && box.height > 0) stitch = s;
          }
          each([&](auto x, auto y, float* p) {
            const Point u = inv->apply({static_cast<double>(x), static_cast<double>(y)});
            float s[4];
            for (int c = 0; c < 4; ++c) {
              const double v = noise.at(c, u.x, u.y, bx, by, octaves, k.fractal_noise, stitch);
              // Fractal noise lies around 0 and is moved so that 0 becomes 0.5; turbulence is a
              // sum of magnitudes and used as it is. The values count as straight colour in the
              // primitive's own space.
              s[c] = static_cast<float>(k.fractal_noise ? (v + 1) / 2 : v);
            }
            premultiply(s, p);
          });
        } else if constexpr (std::is_same_v<K, f::ConvolveMatrix>) {
          const auto in = get(k.input);
          if (!in) return void(ok = false);
          const std::uint32_t cols = k.columns, rows = k.rows;
          // A kernel of the wrong size, a target outside it or a zero divisor gives a transparent
          // result. The product is formed in size_t, so large dimensions do not wrap in 32 bits.
          if (cols == 0 || rows == 0 || k.kernel.size() != std::size_t{cols} * rows || k.target_x >= cols ||
              k.target_y >= rows || k.divisor == 0) {
            return;
          }
          const IRect src = r;
          using E = f::ConvolveMatrix::Edge;
          const auto fetch = [&](std::int64_t x, std::int64_t y, float* px) {
            // The edge rules apply at the border of the filter region, not of the subregion, so
            // pixels between the two are read as they are.
            if (!src.contains(x, y)) {
              if (k.edge == E::None) {
                px[0] = px[1] = px[2] = px[3] = 0;
                return;
              }
              if (k.edge == E::Duplicate) {
                x = std::clamp(x, src.x0, src.x1 - 1);
                y = std::clamp(y, src.y0, src.y1 - 1);
              } else {
                const auto wrap = [](std::int64_t v, std::int64_t o, std::int64_t n) {
                  const std::int64_t m = (v - o) % n;
                  return o + (m < 0 ? m + n : m);
                };
                x = wrap(x, src.x0, src.width());
                y = wrap(y, src.y0, src.height());
              }
            }
            // With alpha preserved only colour is convolved, and it must be straight so that
            // neighbouring alphas do not weigh in.
            if (k.preserve_alpha) {
              straight(in->at(x, y), px);
            } else {
              std::copy_n(in->at(x, y), 4, px);
            }
          };
          each([&](auto x, auto y, float* p) {
            float acc[4] = {0, 0, 0, 0};
            for (std::uint32_t j = 0; j < rows; ++j) {
              for (std::uint32_t i = 0; i < cols; ++i) {
                float px[4];
                fetch(x - static_cast<std::int64_t>(k.target_x) + i,
                      y - static_cast<std::int64_t>(k.target_y) + j, px);
                // The kernel is applied rotated by 180 degrees.
                const float kv = k.kernel[(rows - 1 - j) * cols + (cols - 1 - i)];
                for (int c = 0; c < 4; ++c) acc[c] += kv * px[c];
              }
            }
            if (k.preserve_alpha) {
              float s[4];
              for (int c = 0; c < 3; ++c) s[c] = acc[c] / k.divisor + k.bias;
              // Alpha comes unchanged from the pixel itself; what the kernel summed up in acc[3]
              // is not used.
              s[3] = in->at(x, y)[3];
              premultiply(s, p);
            } else {
              // The bias is a straight value: premultiplied it scales with the result's alpha.
              p[3] = acc[3] / k.divisor + k.bias;
              for (int c = 0; c < 3; ++c) p[c] = acc[c] / k.divisor + k.bias * clamp01(p[3]);
              fix_premultiplied(p);
            }
          });
        } else if constexpr (std::is_same_v<K, f::DiffuseLighting> ||
                             std::is_same_v<K, f::SpecularLighting>) {
          const auto in = get(k.input);
          if (!in) return void(ok = false);
          float lc[3] = {k.color.r / 255.0f, k.color.g / 255.0f, k.color.b / 255.0f};
          if (linear) {
            for (float& c : lc) c = to_linear(c);
          }
          const Light light{&k.light, t_, (sx + sy) / 2};
          const IRect& a = sub;
          // The alpha of the input serves as the height of the surface. Coordinates are held
          // inside the subregion.
          const auto alpha = [&](std::int64_t x, std::int64_t y) {
            x = std::clamp(x, a.x0, a.x1 - 1);
            y = std::clamp(y, a.y0, a.y1 - 1);
            return in->at(x, y)[3];
          };
          const double ss = k.surface_scale;
          each([&](auto x, auto y, float* p) {
            // Sobel normals; along the edges and at the corners of the image the kernels shrink to
            // the pixels there are, with their factors scaled to match.
            const auto slope = [&](bool along_x) {
              const std::int64_t c = along_x ? x : y, lo = along_x ? a.x0 : a.y0, hi = along_x ? a.x1 : a.y1;
              const std::int64_t cl = c > lo ? c - 1 : c, cr = c + 1 < hi ? c + 1 : c;
              // A subregion one pixel across has no neighbour on this axis: the surface counts as
              // flat and the division below is avoided.
              if (cr == cl) return 0.0;
              const std::int64_t o = along_x ? y : x, olo = along_x ? a.y0 : a.x0,
                                 ohi = along_x ? a.y1 : a.x1;
              double sum = 0, weights = 0;
              // Inside this loop k is a pixel index and hides the primitive of the same name.
              for (std::int64_t k = std::max(o - 1, olo); k <= std::min(o + 1, ohi - 1); ++k) {
                const double w = k == o ? 2 : 1;
                sum += w * (along_x ? alpha(cr, k) - alpha(cl, k) : alpha(k, cr) - alpha(k, cl));
                weights += w;
              }
              // Inside the image the weights add up to 4 and the pixels are 2 apart, which gives
              // sum / 4. On the left edge the distance is 1 and the result sum / 2; in a corner
              // the weights are 3 and it is sum × 2 / 3.
              return sum / weights * 2 / static_cast<double>(cr - cl);
            };
            const double nx = -ss * slope(true);
            const double ny = -ss * slope(false);
            const double nl = std::sqrt(nx * nx + ny * ny + 1);
            // The slopes tilt the normal away from rising alpha; where alpha is even it is (0, 0,
            // 1).
            const double n[3] = {nx / nl, ny / nl, 1 / nl};
            double fall = 1;
            const auto l =
                light.towards(static_cast<double>(x), static_cast<double>(y), ss * alpha(x, y), fall);
            float s[4];
            if constexpr (std::is_same_v<K, f::DiffuseLighting>) {
              const double nd = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
              // Surfaces turned away from the light would give a negative product, which is cut to
              // black; the result stays opaque either way.
              const double kd = k.diffuse * std::max(0.0, nd) * fall;
              for (int c = 0; c < 3; ++c) s[c] = clamp01(static_cast<float>(kd * lc[c]));
              s[3] = 1;
            } else {
              // The halfway vector between the light and a viewer straight above at (0, 0, 1).
              // Light from above on a flat surface gives (0, 0, 2) and nh = 1, the full highlight.
              double h[3] = {l[0], l[1], l[2] + 1};
              const double hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
              const double nh = hl > 0 ? (n[0] * h[0] + n[1] * h[1] + n[2] * h[2]) / hl : 0;
              const double ks = k.specular * std::pow(std::max(0.0, nh), k.exponent) * fall;
              // The highlight is its own premultiplied colour: alpha is its brightest channel.
              for (int c = 0; c < 3; ++c) p[c] = clamp01(static_cast<float>(ks * lc[c]));
              p[3] = std::max({p[0], p[1], p[2]});
              // p is already premultiplied, so the shared premultiply() call after the branches
              // must not run.
              return;
            }
            premultiply(s, p);
          });
        } else if constexpr (std::is_same_v<K, f::DropShadow>) {
          const auto in = get(k.input);
          if (!in) return void(ok = false);
          auto shadow = blank();
          if (!shadow) return void(ok = false);
          const auto [dx, dy] = pixel_offset(t_, k.dx, k.dy);
          // The whole shifted input is kept here, also outside the subregion, so those pixels
          // still feed the blur.
          shift(*in, *shadow, dx, dy);
          if (k.std_x > 0 || k.std_y > 0)
            blur(*shadow, std::max(0.0f, k.std_x) * sx, std::max(0.0f, k.std_y) * sy);
          float c[4];
          color_of(k.color, k.opacity, c);
          each([&](auto x, auto y, float* p) {
            const float a = shadow->at(x, y)[3];
            // Only the alpha of the shadow layer matters. c is premultiplied, so one factor scales
            // all four channels: opacity 0.5 under a shadow alpha of 0.8 gives 0.4.
            for (int i = 0; i < 4; ++i) p[i] = c[i] * a;
            blend_pixel(tree::BlendMode::Normal, in->at(x, y), p);
          });
        }
      },
      prim.kind);
  if (!ok) return std::nullopt;
  // Some primitives, such as an offset, a blur or drawn content, also write outside the subregion;
  // this removes it for all of them.
  cut(*out, sub);
  return out;
}

std::optional<Layer> Chain::run() {
  for (const f::Primitive& p : filter_.primitives) {
    const bool linear = p.color_space == f::ColorSpace::LinearRGB;
    // The primitive's rectangle in pixels, kept inside the region that the layers cover.
    const IRect sub = pixel_bounds(p.rect, t_).intersect(region_);
    auto out = primitive(p, sub, linear);
    if (!out) return std::nullopt;
    Image img{std::make_shared<Layer>(std::move(*out)), linear, sub};
    // The named entry is a copy of the record that shares its pixels, and it has to be made before
    // img is moved away below.
    if (!p.result.empty()) results_.emplace_back(p.result, img);
    last_ = std::move(img);
  }
  if (!last_) return blank();  // a filter without primitives draws nothing
  auto layer = in_space(*last_, false);
  // Copied rather than moved, since the named results may still share this layer.
  return Layer(*layer);
}

}  // namespace

// Filters `source` over the part of the filter region that lies inside `work`. The returned layer
// covers that part, not the rectangle of the source, and is in sRGB; an empty overlap returns
// nothing.
std::optional<Layer> apply_filter(const tree::Filter& filter, const Layer& source, const Affine& t,
                                  const IRect& work) {
  const IRect region = pixel_bounds(filter.rect, t).intersect(work);
  if (region.empty()) return std::nullopt;
  return Chain(filter, source, t, region).run();
}

}  // namespace ostrel::io::svg::render::detail

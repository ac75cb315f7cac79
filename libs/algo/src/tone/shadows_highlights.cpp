#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "knots.hpp"
#include "ostrel/algo/filters/fxutil.hpp"
#include "ostrel/algo/tone.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::tone {

namespace {

// (α, β) of the beta density behind the tonal mask, for tone 0, 5, …, 95.
constexpr std::array<std::array<float, 2>, 20> SHAPES = {{
    {1.9468f, 22.9366f}, {1.777f, 18.3471f}, {1.6403f, 14.7559f}, {1.527f, 11.9346f}, {1.4269f, 9.6467f},
    {1.347f, 7.843f},    {1.2807f, 6.4038f}, {1.224f, 5.2384f},   {1.1772f, 4.2967f}, {1.1373f, 3.535f},
    {1.1021f, 2.9109f},  {1.0755f, 2.4186f}, {1.0508f, 2.0189f},  {1.0307f, 1.7034f}, {1.014f, 1.4583f},
    {1.0015f, 1.2758f},  {1.0f, 1.1403f},    {1.0f, 1.051f},      {1.0f, 1.0002f},    {1.0f, 1.0f},
}};

constexpr std::array<Knot, 11> MIDTONE_GAIN = {{{-100, -0.6955f},
                                                 {-75, -0.5873f},
                                                 {-50, -0.4429f},
                                                 {-25, -0.2514f},
                                                 {-10, -0.1088f},
                                                 {0, 0},
                                                 {10, 0.1206f},
                                                 {25, 0.3262f},
                                                 {50, 0.7423f},
                                                 {75, 1.2635f},
                                                 {100, 1.9032f}}};
constexpr std::array<Knot, 11> MIDTONE_EXPONENT = {{{-100, 2.267f},
                                                     {-75, 2.362f},
                                                     {-50, 2.492f},
                                                     {-25, 2.667f},
                                                     {-10, 2.803f},
                                                     {0, 2.9f},
                                                     {10, 3.016f},
                                                     {25, 3.216f},
                                                     {50, 3.625f},
                                                     {75, 4.16f},
                                                     {100, 4.85f}}};
constexpr std::array<Knot, 12> COLOR_UP = {{{0, 0},
                                            {1, 0.1566f},
                                            {2, 0.2271f},
                                            {5, 0.3776f},
                                            {10, 0.5653f},
                                            {20, 0.8669f},
                                            {30, 1.1299f},
                                            {40, 1.3748f},
                                            {50, 1.6093f},
                                            {60, 1.8375f},
                                            {75, 2.1721f},
                                            {100, 2.7193f}}};
constexpr std::array<Knot, 9> COLOR_DOWN = {{{0, 0},
                                             {1, -0.0145f},
                                             {5, -0.0709f},
                                             {10, -0.1373f},
                                             {20, -0.257f},
                                             {30, -0.3612f},
                                             {50, -0.5312f},
                                             {75, -0.6866f},
                                             {100, -0.7968f}}};

constexpr std::size_t LEVELS = 17;
constexpr std::size_t CLIP_BINS = 4096;

// Rows per task: enough work to outweigh handing it out.
std::size_t row_grain(std::size_t width) {
  return std::max<std::size_t>(1, 16384 / std::max<std::size_t>(width, 1));
}

void for_rows(std::size_t height, std::size_t width, auto&& body) {
  base::parallel_for_ranges(height, row_grain(width), [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) body(y);
  });
}

float strength(float amount) {
  const float p = std::pow(std::clamp(amount, 0.0f, 100.0f) / 100.0f, 0.6216f);
  return p <= 0.3f ? p / 0.3f : (20.0f * p + 1.0f) / 7.0f;
}

// The tone curve of a strength: a blend of x^n and x^2n, n doubling with each whole step.
struct Curve {
  int n = 1;
  float f = 0;
  explicit Curve(float s) {
    const float k = std::clamp(std::floor(s), 0.0f, 2.0f);
    f = std::clamp(s - k, 0.0f, 1.0f);
    n = 1 << static_cast<int>(k);
  }
  float operator()(float x) const {
    float xn = x;
    for (int i = 1; i < n; ++i) xn *= x;
    return (1.0f - f) * xn + f * xn * xn;
  }
};

// A buffer whose pages are first touched by the parallel loop that fills it, not by zeroing.
std::unique_ptr<float[]> scratch(std::size_t n) {
  return std::make_unique_for_overwrite<float[]>(n);
}

std::size_t level_index(float v) {
  return static_cast<std::size_t>(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// The channels the tone steps see. Below 0 there is no light to lift, and the result is held at 0
// and above anyway; taken as they stand, such channels (which 32-bit Levels, resampling and
// sharpening leave) give a pixel a luminance below 0 while another channel shows, a new luminance
// of 0 around which no colour fits, and a change of luminance measured against 10^-6, whose
// exponential overflows the colour restoration. Held at 0 the pixel is the nearest one the steps
// were made for, and what shows stays showing.
std::array<float, 3> lit(const Rgba& c) {
  return {std::max(c[0], 0.0f), std::max(c[1], 0.0f), std::max(c[2], 0.0f)};
}

// The colour restoration of one pixel around its new luminance j, in the arithmetic of T.
template <class T>
void restore_colour(Rgba& px, float j, float color, float color_y) {
  const std::array<float, 3> c = lit(px);
  const T jt = j;
  const T in = T(0.299f) * c[0] + T(0.587f) * c[1] + T(0.114f) * c[2];
  const T d = std::fabs(jt - in) / std::max({jt, in, T(0.000001f)});
  const T u = color > 0 ? std::exp(d * T(color_y)) : color < 0 ? T(1) + T(color_y) * d : T(1);
  std::array<T, 3> offset{};
  T t = 1;
  for (std::size_t k = 0; k < 3; ++k) {
    offset[k] = (T(c[k]) - in) * u;
    if (offset[k] > T(0.000000001f)) {
      t = std::min(t, (T(1) - jt) / offset[k]);
    } else if (offset[k] < -T(0.000000001f)) {
      t = std::min(t, jt / -offset[k]);
    }
  }
  t = std::clamp(t, T(0), T(1));
  for (std::size_t k = 0; k < 3; ++k) px[k] = static_cast<float>(std::clamp(jt + offset[k] * t, T(0), T(1)));
}

}  // namespace

std::optional<std::uint64_t> shadows_highlights_working_bytes(std::size_t width, std::size_t height,
                                                              const ShadowsHighlightsParams& p) {
  std::uint64_t n = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), &n) ||
      n > (std::uint64_t{1} << 56)) {
    return std::nullopt;
  }
  // One neighbourhood: its guide and result, the 17 levels of the grid and, while they are
  // splatted, a two-channel grid per level.
  const auto neighbourhood_bytes = [&](float radius) -> std::uint64_t {
    const float sigma = radius * 1.1424f;
    if (!(sigma >= 0.3f)) return 2 * n * sizeof(float);
    const auto factor = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::floor(sigma / 4.0f)), 1);
    const std::uint64_t cells = ((width + factor - 1) / factor) * ((height + factor - 1) / factor);
    return (2 * n + LEVELS * cells + 2 * LEVELS * cells) * sizeof(float);
  };
  std::uint64_t bytes = n * sizeof(float);
  if (p.shadow_amount > 0) bytes += neighbourhood_bytes(p.shadow_radius);
  if (p.highlight_amount > 0) bytes += neighbourhood_bytes(p.highlight_radius);
  return bytes;
}

std::array<float, 256> tonal_mask(float tone) {
  const float a = std::clamp(tone, 0.0f, 95.0f) / 5.0f;
  const auto i = static_cast<std::size_t>(std::min(std::floor(a), 18.0f));
  const float u = a - static_cast<float>(i);
  const float alpha = SHAPES[i][0] + u * (SHAPES[i + 1][0] - SHAPES[i][0]);
  const float beta = SHAPES[i][1] + u * (SHAPES[i + 1][1] - SHAPES[i][1]);
  std::array<double, 256> partial{};
  double sum = 0;
  for (std::size_t j = 0; j < 4080; ++j) {
    const double x = (static_cast<double>(j) + 0.5) / 4080.0;
    sum += std::exp((static_cast<double>(alpha) - 1.0) * std::log(x) + (static_cast<double>(beta) - 1.0) * std::log(1.0 - x));
    if ((j + 1) % 16 == 0 && (j + 1) / 16 < 256) partial[(j + 1) / 16] = sum;
  }
  const double total = std::max(sum, 2.2250738585072014e-308);
  std::array<float, 256> mask{};
  for (std::size_t k = 0; k < 256; ++k) mask[k] = static_cast<float>(1.0 - partial[k] / total);
  return mask;
}

std::vector<float> neighbourhood(std::span<const float> luminance, std::size_t width, std::size_t height,
                                 float radius) {
  std::vector<float> guide(luminance.begin(), luminance.end());
  fxutil::gauss_blur_n(guide, width, height, 1, 1.3559f);
  const float sigma = radius * 1.1424f;
  if (sigma < 0.3f) return guide;

  // A bilateral grid: the luminance splatted onto a grid reduced by about a quarter of the blur's
  // size, once per intensity level, blurred there and sliced back, so large radii cost no more than
  // small ones.
  const std::size_t factor = std::max<std::size_t>(static_cast<std::size_t>(std::floor(sigma / 4.0f)), 1);
  const std::size_t gw = (width + factor - 1) / factor;
  const std::size_t gh = (height + factor - 1) / factor;
  const std::size_t cells = gw * gh;
  std::vector<float> levels(LEVELS * cells);
  // Each level is accumulated by one task in pixel order, so the sums do not depend on the
  // number of threads.
  base::parallel_for(LEVELS, [&](std::size_t k) {
    const float t = static_cast<float>(k) / 16.0f;
    std::vector<float> grid(cells * 2, 0.0f);
    for (std::size_t y = 0; y < height; ++y) {
      const float* row = luminance.data() + y * width;
      float* grid_row = grid.data() + (y / factor) * gw * 2;
      for (std::size_t x = 0; x < width; ++x) {
        const float u = row[x];
        const float w = std::max(1.0f - std::fabs(u - t) / 1.0152f, 0.0f);
        float* cell = grid_row + (x / factor) * 2;
        cell[0] += u * w;
        cell[1] += w;
      }
    }
    fxutil::gauss_blur_n(grid, gw, gh, 2, sigma / static_cast<float>(factor));
    float* level = levels.data() + k * cells;
    for (std::size_t c = 0; c < cells; ++c) level[c] = grid[2 * c + 1] > 0.000001f ? grid[2 * c] / grid[2 * c + 1] : t;
  });

  std::vector<float> out(width * height);
  const float f = static_cast<float>(factor);
  for_rows(height, width, [&](std::size_t y) {
    const float gy = std::clamp((static_cast<float>(y) + 0.5f) / f - 0.5f, 0.0f, static_cast<float>(gh - 1));
    const auto y0 = static_cast<std::size_t>(gy);
    const std::size_t y1 = std::min(y0 + 1, gh - 1);
    const float fy = gy - static_cast<float>(y0);
    for (std::size_t x = 0; x < width; ++x) {
      const float e = std::min(std::clamp(guide[y * width + x], 0.0f, 1.0f) / 0.0625f, 15.9999f);
      const auto l = static_cast<std::size_t>(e);
      const float v = e - static_cast<float>(l);
      const float gx = std::clamp((static_cast<float>(x) + 0.5f) / f - 0.5f, 0.0f, static_cast<float>(gw - 1));
      const auto x0 = static_cast<std::size_t>(gx);
      const std::size_t x1 = std::min(x0 + 1, gw - 1);
      const float fx = gx - static_cast<float>(x0);
      const auto at = [&](std::size_t k) {
        const float* level = levels.data() + k * cells;
        const float top = level[y0 * gw + x0] + (level[y0 * gw + x1] - level[y0 * gw + x0]) * fx;
        const float bottom = level[y1 * gw + x0] + (level[y1 * gw + x1] - level[y1 * gw + x0]) * fx;
        return top + (bottom - top) * fy;
      };
      out[y * width + x] = (1.0f - v) * at(l) + v * at(l + 1);
    }
  });
  return out;
}

void shadows_highlights(std::span<Rgba> pixels, std::size_t width, std::size_t height,
                        const ShadowsHighlightsParams& p) {
  if (pixels.empty() || pixels.size() != width * height) return;
  const std::size_t n = pixels.size();
  const std::unique_ptr<float[]> lum_buffer = scratch(n);
  const std::span<float> lum(lum_buffer.get(), n);
  for_rows(height, width, [&](std::size_t y) {
    for (std::size_t i = y * width; i < (y + 1) * width; ++i) {
      const std::array<float, 3> c = lit(pixels[i]);
      // Held within the floats: channels near the largest float sum to an infinity, which the box
      // passes of the blurs below would take less an infinity for no number.
      const float l = 0.5f * (0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2] + max3(c[0], c[1], c[2]));
      lum[i] = std::min(l, std::numeric_limits<float>::max());
    }
  });
  std::optional<std::vector<float>> shadow_n;
  std::optional<std::vector<float>> highlight_own;
  if (p.shadow_amount > 0) shadow_n = neighbourhood(lum, width, height, p.shadow_radius);
  // Both sides only read their neighbourhood, so equal radii share one.
  const std::vector<float>* highlight_n = nullptr;
  if (p.highlight_amount > 0) {
    if (shadow_n && std::fabs(p.highlight_radius - p.shadow_radius) < 0.001f) {
      highlight_n = &*shadow_n;
    } else {
      highlight_own = neighbourhood(lum, width, height, p.highlight_radius);
      highlight_n = &*highlight_own;
    }
  }
  const std::array<float, 256> shadow_mask = tonal_mask(p.shadow_tone);
  const std::array<float, 256> highlight_mask = tonal_mask(p.highlight_tone);
  const Curve shadow_curve(strength(p.shadow_amount));
  const Curve highlight_curve(strength(p.highlight_amount));
  const bool midtone = p.midtone != 0;
  const float mid_gain = lookup(MIDTONE_GAIN, p.midtone);
  const float mid_exp = lookup(MIDTONE_EXPONENT, p.midtone);

  // The new luminance reuses the base luminance's storage.
  const std::span<float> m = lum;
  for_rows(height, width, [&](std::size_t y) {
    for (std::size_t i = y * width; i < (y + 1) * width; ++i) {
      const std::array<float, 3> c = lit(pixels[i]);
      std::array<float, 3> out = c;
      if (shadow_n) {
        const float mask = shadow_mask[level_index((*shadow_n)[i])];
        for (std::size_t k = 0; k < 3; ++k) {
          out[k] += mask * ((1.0f - shadow_curve(std::clamp(1.0f - c[k], 0.0f, 1.0f))) - c[k]);
        }
      }
      if (highlight_n) {
        const float mask = highlight_mask[255 - level_index((*highlight_n)[i])];
        for (std::size_t k = 0; k < 3; ++k) out[k] -= mask * (c[k] - highlight_curve(std::clamp(c[k], 0.0f, 1.0f)));
      }
      float v = std::clamp(0.299f * out[0] + 0.587f * out[1] + 0.114f * out[2], 0.0f, 1.0f);
      if (midtone) {
        v = std::clamp(v + (v - 0.5f) * mid_gain * std::pow(std::max(4.0f * v * (1.0f - v), 0.0f), mid_exp), 0.0f,
                       1.0f);
      }
      m[i] = v;
    }
  });

  if (p.black_clip > 0 || p.white_clip > 0) {
    std::vector<std::uint32_t> bins(CLIP_BINS, 0);
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!(pixels[i][3] > 0)) continue;
      ++bins[static_cast<std::size_t>(std::round(std::clamp(m[i], 0.0f, 1.0f) * 4095.0f))];
      ++count;
    }
    if (count > 0) {
      const auto target = [&](float clip) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::min(clip, 50.0f) / 100.0f * static_cast<float>(count)));
      };
      float lo = 0;
      float hi = 1;
      if (p.black_clip > 0) {
        lo = 1;
        const std::uint64_t t = target(p.black_clip);
        std::uint64_t run = 0;
        for (std::size_t b = 0; b < CLIP_BINS; ++b) {
          run += bins[b];
          if (run > t) {
            lo = static_cast<float>(b) / 4095.0f;
            break;
          }
        }
      }
      if (p.white_clip > 0) {
        hi = 0;
        const std::uint64_t t = target(p.white_clip);
        std::uint64_t run = 0;
        for (std::size_t b = CLIP_BINS; b-- > 0;) {
          run += bins[b];
          if (run > t) {
            hi = static_cast<float>(b) / 4095.0f;
            break;
          }
        }
      }
      if (hi - lo >= 0.001f) {
        const float span = hi - lo;
        for_rows(height, width, [&](std::size_t y) {
          for (std::size_t i = y * width; i < (y + 1) * width; ++i) m[i] = std::clamp((m[i] - lo) / span, 0.0f, 1.0f);
        });
      }
    }
  }

  const float color = p.color;
  const float color_y = color > 0 ? lookup(COLOR_UP, color) : color < 0 ? lookup(COLOR_DOWN, -color) : 0.0f;
  for_rows(height, width, [&](std::size_t y) {
    for (std::size_t i = y * width; i < (y + 1) * width; ++i) {
      Rgba& px = pixels[i];
      if (!(px[3] > 0)) continue;
      const Rgba given = px;
      restore_colour<float>(px, m[i], color, color_y);
      // Channels near the largest float overflow single precision in the offsets, and an infinite
      // offset times a gamut scale of 0 is no number; in double precision the same steps reach
      // the limit they tend to.
      if (std::isnan(px[0]) || std::isnan(px[1]) || std::isnan(px[2])) [[unlikely]] {
        px = given;
        restore_colour<double>(px, m[i], color, color_y);
      }
    }
  });
}

}  // namespace ostrel::algo::tone

// Highlights and shadows: a local Laplacian filter on base-2 log luminance, run on a copy reduced to
// at most 1600 pixels a side and carried back to full size by a guided filter.

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/algo/camera_raw/stages.hpp"
#include "ostrel/algo/photo_util/par_rows.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::camera_raw {

namespace {

// Binomial weights 1, 4, 6, 4, 1 over 16. They sum to 1, so blurring leaves a constant plane
// unchanged.
constexpr std::array<float, 5> KERNEL = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
// Element count from which loops go to the pool; smaller pyramid levels are handled on the calling
// thread.
constexpr std::size_t PARALLEL_FROM = 32768;

// Strengths at five evenly spaced points of the tonal range, darkest first, read through lerp5.
// The sign of the slider chooses between this table and the next.
constexpr std::array<float, 5> HIGHLIGHTS_UP = {0.156f, 0.08f, 0.175f, 0.049f, 1.261f};
constexpr std::array<float, 5> HIGHLIGHTS_DOWN = {0.179f, 0.141f, 0.196f, 0.629f, 2.07f};
// These two are multiplied together in shadows_pass: this one is looked up by the pixel's own
// value, SHADOWS_LEVEL by the level gamma.
constexpr std::array<float, 5> SHADOWS_OWN = {-0.017f, 0.466f, 0.886f, 1.221f, -0.081f};
constexpr std::array<float, 5> SHADOWS_LEVEL = {4.566f, 4.067f, 1.088f, 0.149f, 0.878f};

// Reflects an index at the borders without repeating the edge sample: for n = 5, -2 becomes 2 and
// 5 becomes 3. With n = 1 the period is zero and the remainder undefined, so callers handle that
// size themselves.
std::size_t mirror(std::ptrdiff_t i, std::size_t n) {
  const auto p = static_cast<std::ptrdiff_t>(2 * n - 2);
  std::ptrdiff_t m = i % p;
  if (m < 0) m += p;
  if (m >= static_cast<std::ptrdiff_t>(n)) m = p - m;
  return static_cast<std::size_t>(m);
}

// Rows of an output plane, on the pool when the plane is large enough to pay for it.
void rows_of(std::vector<float>& out, std::size_t w, auto&& body) {
  if (out.size() >= PARALLEL_FROM) {
    photo_util::par_rows(std::span<float>(out), w, body);
  } else {
    for (std::size_t y = 0; w > 0 && y * w < out.size(); ++y) body(y, std::span<float>(out).subspan(y * w, w));
  }
}

// Above the threshold the order of the calls is not fixed, so a body must touch no element but its
// own.
void each_of(std::size_t n, auto&& body) {
  if (n >= PARALLEL_FROM) {
    base::parallel_for_ranges(n, 16384, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) body(i);
    });
  } else {
    for (std::size_t i = 0; i < n; ++i) body(i);
  }
}

// One pyramid step: blurs and halves the height, then the width. Odd sizes round up, so 5 becomes
// 3, and up relies on the same rounding.
TonePlane blur_step(const TonePlane& p) {
  const std::size_t h2 = (p.h + 1) / 2;
  const std::size_t w2 = (p.w + 1) / 2;
  TonePlane down{p.w, h2, std::vector<float>(p.w * h2)};
  rows_of(down.v, p.w, [&](std::size_t r, std::span<float> row) {
    std::array<const float*, 5> src{};
    for (std::size_t k = 0; k < 5; ++k) {
      // Output row r is centred on input row 2r. The sum is made signed before 2 is taken off, so
      // the first row can reach -2 and be mirrored.
      const std::size_t y = p.h == 1 ? 0 : mirror(static_cast<std::ptrdiff_t>(2 * r + k) - 2, p.h);
      src[k] = p.v.data() + y * p.w;
    }
    for (std::size_t x = 0; x < p.w; ++x) {
      float s = 0;
      for (std::size_t k = 0; k < 5; ++k) s += KERNEL[k] * src[k][x];
      row[x] = s;
    }
  });
  TonePlane out{w2, h2, std::vector<float>(w2 * h2)};
  rows_of(out.v, w2, [&](std::size_t r, std::span<float> row) {
    const float* src = down.v.data() + r * p.w;
    for (std::size_t x = 0; x < w2; ++x) {
      float s = 0;
      for (std::size_t k = 0; k < 5; ++k) {
        const std::size_t c = p.w == 1 ? 0 : mirror(static_cast<std::ptrdiff_t>(2 * x + k) - 2, p.w);
        s += KERNEL[k] * src[c];
      }
      row[x] = s;
    }
  });
  return out;
}

// Interpolates a five-entry table at p from 0 to 1, treating NaN as 0. The index stops at 3 so
// that p = 1 still has a right neighbour. For p = 0.3, q is 1.2, giving a fifth of the way from
// entry 1 to entry 2.
float lerp5(const std::array<float, 5>& t, float p) {
  p = std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
  const float q = 4.0f * p;
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(std::floor(q)), 3);
  return t[i] + (t[i + 1] - t[i]) * (q - static_cast<float>(i));
}

// The generic local Laplacian filter: for K levels γ, remap the plane around γ, build its Laplacian
// pyramid and keep, per element, the coefficients of the levels nearest the guide's value there.
template <class Remap>
TonePlane llf(const TonePlane& P, Remap&& remap, float anchor) {
  // Adds levels until the shorter side would drop below 2. A side of 16 gives four levels: 16, 8,
  // 4 and 2.
  std::size_t n = 1;
  for (std::size_t m = std::min(P.w, P.h); m >= 3; m = (m + 1) / 2) ++n;
  const std::vector<TonePlane> G = gaussian(P, n);
  float top = -std::numeric_limits<float>::infinity();
  for (const float v : P.v) top = std::fmax(top, v);
  // A low quantile replaces the true minimum so that a few very dark pixels do not stretch the
  // range the levels must cover.
  const float bottom = std::min(quantile(P.v, 0.001f), top);
  const float extent = top - bottom;
  TonePlane R;
  // A flat plane is passed through, which also keeps step from becoming zero; the negated test
  // catches a NaN extent too.
  if (!(extent > 1e-6f)) {
    R = P;
  } else if (n == 1) {
    R = P;
  } else {
    // Spaces the levels at most an eighth of a unit apart until the cap of 96 is reached: an
    // extent of 10 gives 81 levels with a step of 0.125.
    const auto K = static_cast<std::size_t>(std::clamp(std::ceil(8.0f * extent) + 1.0f, 2.0f, 96.0f));
    const float step = extent / static_cast<float>(K - 1);
    // Collects the blended detail of all but the coarsest level. Adding to it inside the loop
    // means one remapped pyramid is held at a time instead of K of them.
    std::vector<TonePlane> acc(n - 1);
    for (std::size_t l = 0; l + 1 < n; ++l) acc[l] = {G[l].w, G[l].h, std::vector<float>(G[l].v.size(), 0.0f)};
    TonePlane Q{P.w, P.h, std::vector<float>(P.v.size())};
    for (std::size_t k = 0; k < K; ++k) {
      const float gamma = static_cast<float>(k) * step + bottom;
      // The remap is prepared once per level, so whatever depends on gamma alone is not recomputed
      // per pixel.
      const auto map = remap(gamma);
      each_of(P.v.size(), [&](std::size_t i) { Q.v[i] = map(P.v[i]); });
      const std::vector<TonePlane> GQ = gaussian(Q, n);
      for (std::size_t l = 0; l + 1 < n; ++l) {
        const TonePlane U = up(GQ[l + 1], G[l].w, G[l].h);
        each_of(G[l].v.size(), [&](std::size_t j) {
          const float v = std::clamp(G[l].v[j], bottom, top);
          // Triangular weights that add up to 1 over the two nearest levels: with a step of 0.125,
          // a value a quarter of a step above gamma takes 0.75 from this level and 0.25 from the
          // next.
          const float wgt = std::max(1.0f - std::fabs(v - gamma) / step, 0.0f);
          if (wgt > 0) acc[l].v[j] += wgt * (GQ[l].v[j] - U.v[j]);
        });
      }
    }
    // Rebuilding starts from the coarsest level of the untouched input, so the remapping acts
    // through the detail levels alone.
    TonePlane C = G[n - 1];
    for (std::size_t l = n - 1; l-- > 0;) {
      TonePlane U = up(C, G[l].w, G[l].h);
      each_of(U.v.size(), [&](std::size_t j) { U.v[j] += acc[l].v[j]; });
      C = std::move(U);
    }
    R = std::move(C);
  }
  // Shifts the result so that its anchor quantile matches the input's. Highlights anchor at 0.01
  // and so hold the dark end, shadows anchor at 0.99 and hold the bright end.
  const float shift = quantile(P.v, anchor) - quantile(R.v, anchor);
  for (float& v : R.v) v += shift;
  return R;
}

// An exponent of 0 selects the sRGB curve; a positive one is a plain power law.
float linear(float c, float g) {
  return g > 0 ? std::pow(std::fmax(c, 0.0f), g) : photo_util::srgb_decode(c);
}

}  // namespace

// Averages s by s blocks, with the size rounded up. Blocks at the right and bottom edges may be
// smaller and are divided by their real pixel count.
TonePlane shrink(const TonePlane& p, std::size_t s) {
  const std::size_t w = (p.w + s - 1) / s;
  const std::size_t h = (p.h + s - 1) / s;
  TonePlane out{w, h, std::vector<float>(w * h)};
  photo_util::par_rows(std::span<float>(out.v), w, [&](std::size_t y, std::span<float> row) {
    const std::size_t y1 = std::min(y * s + s, p.h);
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t x1 = std::min(x * s + s, p.w);
      double sum = 0;
      for (std::size_t yy = y * s; yy < y1; ++yy) {
        for (std::size_t xx = x * s; xx < x1; ++xx) sum += p.v[yy * p.w + xx];
      }
      row[x] = static_cast<float>(sum / static_cast<double>((y1 - y * s) * (x1 - x * s)));
    }
  });
  return out;
}

float quantile(std::span<const float> values, float q) {
  std::vector<float> sorted(values.begin(), values.end());
  std::ranges::sort(sorted, [](float a, float b) { return photo_util::total_less(a, b); });
  const auto index = static_cast<std::size_t>(std::round(q * static_cast<float>(sorted.size() - 1)));
  return sorted[index];
}

// Estimates the tonal range as the 1% and 99% quantiles of block means, so single extreme pixels
// hardly count. Blocks are sized to leave at most 256 a side: a longest side of 1600 gives blocks
// of 7 and 229 of them.
std::pair<float, float> range(const TonePlane& p) {
  const std::size_t longest = std::max(p.w, p.h);
  const std::size_t b = longest <= 256 ? 1 : (longest + 255) / 256;
  const std::size_t bw = (p.w + b - 1) / b;
  const std::size_t bh = (p.h + b - 1) / b;
  std::vector<float> means;
  means.reserve(bw * bh);
  for (std::size_t by = 0; by < bh; ++by) {
    for (std::size_t bx = 0; bx < bw; ++bx) {
      double sum = 0;
      std::size_t count = 0;
      for (std::size_t y = by * b; y < std::min(by * b + b, p.h); ++y) {
        for (std::size_t x = bx * b; x < std::min(bx * b + b, p.w); ++x) {
          sum += p.v[y * p.w + x];
          ++count;
        }
      }
      if (count > 0) means.push_back(static_cast<float>(sum / static_cast<double>(count)));
    }
  }
  return {quantile(means, 0.01f), quantile(means, 0.99f)};
}

// Level 0 is a copy of the input and each further level is a blur_step of the one before, so
// levels must be at least 1.
std::vector<TonePlane> gaussian(const TonePlane& p, std::size_t levels) {
  std::vector<TonePlane> out;
  out.reserve(levels);
  out.push_back(p);
  for (std::size_t i = 1; i < levels; ++i) out.push_back(blur_step(out.back()));
  return out;
}

// Enlarges a level to W by H, treating its samples as the even positions of the larger grid with
// zeros between. Callers pass the size of the next finer level, because rounding up in blur_step
// makes it impossible to recover from p.
TonePlane up(const TonePlane& p, std::size_t W, std::size_t H) {
  const std::size_t E = std::min((W + 1) / 2, p.w);
  const std::size_t U = std::min((H + 1) / 2, p.h);
  TonePlane mid{E, H, std::vector<float>(E * H)};
  rows_of(mid.v, E, [&](std::size_t r, std::span<float> row) {
    for (std::size_t x = 0; x < E; ++x) {
      // Starting from negative zero leaves the sign of a zero sum to the terms; a positive zero
      // would turn -0 into +0.
      float s = -0.0f;
      for (std::size_t k = 0; k < 5; ++k) {
        if (H == 1) {
          s += 4.0f * KERNEL[k] * p.v[x];
          continue;
        }
        const std::size_t m = mirror(static_cast<std::ptrdiff_t>(r + k) - 2, H);
        // Odd positions hold the implied zeros and add nothing. The remaining weights sum to one
        // half, which the factor 4 raises to 2 here and the horizontal pass brings back to 1.
        if (m % 2 != 0 || m / 2 >= U) continue;
        s += 4.0f * KERNEL[k] * p.v[(m / 2) * p.w + x];
      }
      row[x] = s;
    }
  });
  TonePlane out{W, H, std::vector<float>(W * H)};
  rows_of(out.v, W, [&](std::size_t r, std::span<float> row) {
    const float* src = mid.v.data() + r * E;
    for (std::size_t c = 0; c < W; ++c) {
      float s = -0.0f;
      for (std::size_t k = 0; k < 5; ++k) {
        if (W == 1) {
          s += KERNEL[k] * src[0];
          continue;
        }
        const std::size_t m = mirror(static_cast<std::ptrdiff_t>(c + k) - 2, W);
        if (m % 2 != 0 || m / 2 >= E) continue;
        s += KERNEL[k] * src[m / 2];
      }
      row[c] = s;
    }
  });
  return out;
}

// Remaps values above each level gamma, raising them for positive a and lowering them for negative
// a. The strength follows the level's place in the tonal range.
TonePlane highlights_pass(const TonePlane& p, float a) {
  const auto [low, high] = range(p);
  const float lo = low;
  // The floor of 1 keeps a low-contrast picture from being stretched over the whole table, and
  // avoids dividing by zero.
  const float span = std::max(high - low, 1.0f);
  const std::array<float, 5>& T = a >= 0 ? HIGHLIGHTS_UP : HIGHLIGHTS_DOWN;
  return llf(
      p,
      [&](float gamma) {
        const float strength = a * lerp5(T, (gamma - lo) / span);
        // Captures by value because the returned function outlives the gamma parameter it uses.
        return [=](float x) {
          const float d = std::max(x - gamma, 0.0f);
          // Subtracting the tanh term makes the change start gently: a distance of 0.05 above
          // gamma counts as about 0.012, a distance of 1 as 0.95. Slight texture near the level is
          // thus almost untouched.
          return x + (d - 0.05f * std::tanh(d / 0.05f)) * strength;
        };
      },
      0.01f);
}

// Changes values below each level gamma, with a positive a raising them over most of the range.
// Unlike the highlights, the strength depends on both the level and the pixel's own value.
TonePlane shadows_pass(const TonePlane& p, float a) {
  const auto [low, high] = range(p);
  const float lo = low;
  const float span = std::max(high - low, 1.0f);
  return llf(
      p,
      [&](float gamma) {
        const float level = lerp5(SHADOWS_LEVEL, (gamma - lo) / span);
        return [=](float x) {
          // The effect fades in smoothly over 0.571 below gamma; halfway there the weight is one
          // half. At or above gamma the value returns unchanged.
          const float u = std::clamp((gamma - x) / 0.571f, 0.0f, 1.0f);
          if (u == 0) return x;
          return x + u * u * (3.0f - 2.0f * u) * (level * (a * lerp5(SHADOWS_OWN, (x - lo) / span)));
        };
      },
      0.99f);
}

// Works out a change in log luminance per pixel and applies it as one gain to the three colour
// channels in linear light, which keeps their ratios. g is the encoding exponent, 0 for sRGB.
void local_tone(std::span<Rgba> px, std::size_t W, std::size_t H, const CameraRaw& s, float g) {
  TonePlane L{W, H, std::vector<float>(W * H)};
  photo_util::par_rows(std::span<float>(L.v), W, [&](std::size_t y, std::span<float> row) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      const Rgba& c = px[y * W + x];
      const float Y = photo_util::luma709(linear(c[0], g), linear(c[1], g), linear(c[2], g));
      // The small offset keeps the logarithm finite; black becomes -16.
      row[x] = std::log2(std::fmax(Y, 0.0f) + 1.52587890625e-05f);
    }
  });
  // Smallest whole factor that brings the longer side to 1600 or less: 4000 gives 3 and a side of
  // 1334, while 1600 stays at 1.
  const std::size_t factor = (std::max(W, H) + 1599) / 1600;
  const TonePlane S = factor >= 2 ? shrink(L, factor) : L;
  // S must stay as it is, since the change is later measured against it. Shadows run on the result
  // of the highlights.
  TonePlane S2 = S;
  if (s.highlights != 0) S2 = highlights_pass(S2, std::clamp(s.highlights, -100.0f, 100.0f) / 100.0f);
  if (s.shadows != 0) {
    float a = std::clamp(s.shadows, -100.0f, 100.0f) / 100.0f;
    // Darkening is weakened: a slider at -100 acts as -0.808.
    if (!(a > 0)) a *= 0.808f;
    S2 = shadows_pass(S2, a);
  }
  std::vector<float> D(W * H);
  if (factor >= 2) {
    const std::size_t ws = S.w, hs = S.h;
    std::vector<float> change(S.v.size());
    for (std::size_t i = 0; i < change.size(); ++i) change[i] = S2.v[i] - S.v[i];
    std::vector<float> ip(change.size()), ii(change.size());
    for (std::size_t i = 0; i < change.size(); ++i) {
      ip[i] = S.v[i] * change[i];
      ii[i] = S.v[i] * S.v[i];
    }
    // A guided filter of radius 2 that explains the change as a linear function of the reduced
    // luminance. The 0.01 added to the variance below drives the slope to 0 in flat areas, leaving
    // the mean change.
    const Plane mi = box_mean(S.v, ws, hs, 2), mp = box_mean(change, ws, hs, 2);
    const Plane mip = box_mean(ip, ws, hs, 2), mii = box_mean(ii, ws, hs, 2);
    Plane a(change.size()), b(change.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = (mip[i] - mi[i] * mp[i]) / (0.01f + (mii[i] - mi[i] * mi[i]));
      b[i] = mp[i] - a[i] * mi[i];
    }
    const Plane ma = box_mean(a, ws, hs, 2), mb = box_mean(b, ws, hs, 2);
    // Uses the real size ratio instead of 1 / factor, because the reduced size was rounded up.
    const float rx = static_cast<float>(ws) / static_cast<float>(W);
    const float ry = static_cast<float>(hs) / static_cast<float>(H);
    photo_util::par_rows(std::span<float>(D), W, [&](std::size_t y, std::span<float> row) {
      const float Y = std::clamp((static_cast<float>(y) + 0.5f) * ry - 0.5f, 0.0f, static_cast<float>(hs - 1));
      const auto y0 = static_cast<std::size_t>(std::floor(Y));
      const std::size_t y1 = std::min(y0 + 1, hs - 1);
      const float fy = Y - static_cast<float>(y0);
      for (std::size_t x = 0; x < row.size(); ++x) {
        const float X = std::clamp((static_cast<float>(x) + 0.5f) * rx - 0.5f, 0.0f, static_cast<float>(ws - 1));
        const auto x0 = static_cast<std::size_t>(std::floor(X));
        const std::size_t x1 = std::min(x0 + 1, ws - 1);
        const float fx = X - static_cast<float>(x0);
        const auto bilinear = [&](const Plane& v) {
          const float t = v[y0 * ws + x0] + fx * (v[y0 * ws + x1] - v[y0 * ws + x0]);
          const float u = v[y1 * ws + x0] + fx * (v[y1 * ws + x1] - v[y1 * ws + x0]);
          return t + fy * (u - t);
        };
        // Interpolated coefficients meet the full-size luminance here, so the change follows edges
        // the reduced copy has lost.
        row[x] = bilinear(mb) + bilinear(ma) * L.v[y * W + x];
      }
    });
  } else {
    // Without reduction the filtered plane already matches the picture pixel for pixel, so a plain
    // difference is enough.
    for (std::size_t i = 0; i < D.size(); ++i) D[i] = S2.v[i] - L.v[i];
  }
  photo_util::par_rows(px, W, [&](std::size_t y, std::span<Rgba> row) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      // The change is in base-2 logarithms: 1 doubles the light, -1 halves it.
      const float gain = std::exp2(D[y * W + x]);
      for (std::size_t c = 0; c < 3; ++c) {
        float& v = row[x][c];
        if (g > 0) {
          // Negative channels are raised to 0 before the power, which would otherwise give NaN for
          // fractional exponents.
          v = std::pow(std::fmax(std::pow(std::fmax(v, 0.0f), g) * gain, 0.0f), 1.0f / g);
        } else {
          v = photo_util::srgb_encode(photo_util::srgb_decode(v) * gain);
        }
      }
    }
  });
}

}  // namespace ostrel::algo::camera_raw

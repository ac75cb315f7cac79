// The develop stages that are one pixel pass over planes built before it: white balance and
// exposure, contrast with texture and clarity, the colour pass, dehaze, detail, vignette and grain.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ostrel/algo/camera_raw/stages.hpp"
#include "ostrel/algo/photo_util/par_rows.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::camera_raw {

namespace {

using photo_util::luma709;
using photo_util::smoothstep;
using photo_util::srgb_decode;
using photo_util::srgb_encode;

// Weighs the channels as they are stored, without decoding them to linear light, and ignores the
// fourth one.
float luma(const Rgba& c) {
  return luma709(c[0], c[1], c[2]);
}

// A hue range in degrees: its weight is 1 at the centre and falls linearly to 0 at the distances
// below and above.
struct Band {
  float centre, below, above;
};
// Each reach equals the distance to the neighbouring centre, so the weights at any hue add up to
// 1: hue 45 takes 0.5 from the band at 30 and 0.5 from the one at 60. Moving a centre means
// adjusting both neighbours. The order is that of the entries in hsl_hue, hsl_sat and hsl_lum.
constexpr std::array<Band, 8> BANDS = {{{0, 60, 30},
                                        {30, 30, 30},
                                        {60, 30, 60},
                                        {120, 60, 60},
                                        {180, 60, 60},
                                        {240, 60, 30},
                                        {270, 30, 30},
                                        {300, 30, 60}}};

// Returns degrees from 0 up to 360. The argument mx has to be exactly one of the three channels,
// because the branch is picked by equality, and d is the largest minus the smallest. Greys have no
// hue and get 0. For (1, 0, 0.5) the first branch gives -0.5, wrapped to 5.5, which is 330
// degrees.
float hsv_hue(float r, float g, float b, float mx, float d) {
  if (!(d > 1e-9f)) return 0;
  float h;
  if (mx == r) {
    h = std::fmod((g - b) / d, 6.0f);
    if (h < 0) h += 6;
  } else if (mx == g) {
    h = (b - r) / d + 2;
  } else {
    h = (r - g) / d + 4;
  }
  return h * 60.0f;
}

// Expects h in 0 to 360; the default case covers the last sector and also h = 360 exactly.
std::array<float, 3> hsv_rgb(float h, float s, float v) {
  const float C = v * s;
  const auto sector = static_cast<int>(h / 60.0f);
  // The inner term is h / 60 modulo 2, so X rises and falls once per 120 degrees. For h = 90 with
  // s and v at 1 it is 1.5, X becomes 0.5 and sector 1 gives (0.5, 1, 0).
  const float X = C * (1.0f - std::fabs((h / 60.0f - 2.0f * std::floor(h / 120.0f)) - 1.0f));
  std::array<float, 3> c;
  switch (sector) {
    case 0: c = {C, X, 0}; break;
    case 1: c = {X, C, 0}; break;
    case 2: c = {0, C, X}; break;
    case 3: c = {0, X, C}; break;
    case 4: c = {X, 0, C}; break;
    default: c = {C, 0, X}; break;
  }
  const float m = v - C;
  for (float& ch : c) ch += m;
  return c;
}

// Subtracting the luma of the pure hue leaves an offset whose own luma is zero, so adding it
// shifts colour but not brightness. Red at saturation 100 gives about (0.236, -0.064, -0.064).
std::array<float, 3> grading_tint(const Wheel& w) {
  float h = std::fmod(w.hue, 360.0f);
  if (h < 0) h += 360;
  const auto [r, g, b] = hsv_rgb(h, 1, 1);
  const float L = luma709(r, g, b);
  const float k = w.sat / 100.0f * 0.3f;
  return {(r - L) * k, (g - L) * k, (b - L) * k};
}

bool grading_active(const CameraRaw& s) {
  for (const Wheel* w : {&s.grade_shadows, &s.grade_midtones, &s.grade_highlights, &s.grade_global}) {
    if (w->sat != 0 || w->lum != 0) return true;
  }
  return false;
}

// An empty result tells color_pass to skip the lookup. The 0.001 tolerance matches curve_neutral
// in the settings, so a curve reported as straight there costs nothing here.
std::optional<std::vector<float>> point_lut(const PointCurve& c) {
  if (c.size() < 2) return std::nullopt;
  const bool bent = std::ranges::any_of(c, [](const auto& p) { return std::fabs(p.first - p.second) >= 0.001f; });
  if (!bent) return std::nullopt;
  return curve_lut(c, 1024);
}

// The 64-bit lattice hash of the grain.
float lattice(std::uint64_t i, std::uint64_t j, std::uint64_t seed) {
  // The products rely on unsigned wraparound, which is well defined, so the same cell and seed
  // give the same value on every run.
  std::uint64_t h = (i * 0x9E3779B97F4A7C15ull) ^ seed ^ (j * 0xC2B2AE3D27D4EB4Full);
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  // The shift keeps the top 24 bits, which a float holds exactly; dividing by 2^24 gives a value
  // from 0 up to but not including 1.
  return static_cast<float>(h >> 40) / 16777216.0f;
}

// A lattice index; coordinates no picture reaches (a grain size of −25 or less) fold to 0.
std::uint64_t lattice_index(float f) {
  // The detour through a signed integer is needed because converting a negative float straight to
  // unsigned is undefined. The bound lies just under 2^63, and NaN fails the comparison and also
  // becomes 0.
  return std::fabs(f) < 9.2e18f ? static_cast<std::uint64_t>(static_cast<std::int64_t>(f)) : 0;
}

// Blends the hashes of the four surrounding lattice corners. The smoothstep weights flatten the
// blend at the corners, which hides the grid lines a plain linear mix would show.
float value_noise(float X, float Y, std::uint64_t seed) {
  const float fi = std::floor(X);
  const float fj = std::floor(Y);
  const std::uint64_t i = lattice_index(fi);
  const std::uint64_t j = lattice_index(fj);
  const float sx = smoothstep(X - fi);
  const float sy = smoothstep(Y - fj);
  // The neighbour index wraps as an unsigned number, so the cell after -1 is 0 and the noise runs
  // on without a seam across the origin.
  const float c00 = lattice(i, j, seed), c10 = lattice(i + 1, j, seed);
  const float c01 = lattice(i, j + 1, seed), c11 = lattice(i + 1, j + 1, seed);
  const float top = c00 + sx * (c10 - c00);
  const float bottom = c01 + sx * (c11 - c01);
  return top + sy * (bottom - top);
}

}  // namespace

void white_balance(std::span<Rgba> px, std::size_t w, const CameraRaw& s) {
  // Far outside their slider range the factors could reach a zero or negative luminance, which
  // would make the gains infinite or negative.
  const auto slider = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -100.0f, 100.0f) / 100.0f; };
  const float T = slider(s.temperature);
  const float N = slider(s.tint);
  const float E = std::exp2(s.exposure);
  const float red = 1 + 0.35f * T, green = 1 - 0.25f * N, blue = 1 - 0.35f * T;
  // Dividing by the luminance of the three factors keeps a grey at its brightness while its colour
  // shifts. At temperature 100 and tint 0 the factors are 1.35, 1 and 0.65, L is about 1.049 and
  // the gains are about 1.287, 0.953 and 0.620 before exposure, which doubles them per unit.
  const float L = luma709(red, green, blue);
  const std::array<float, 3> gain = {E * red / L, E * green / L, E * blue / L};
  photo_util::par_rows(px, w, [&](std::size_t, std::span<Rgba> row) {
    for (Rgba& c : row) {
      // The gains act on linear light, hence the decode and encode around them. Taking the maximum
      // with 0 also turns a NaN channel into 0.
      for (std::size_t k = 0; k < 3; ++k) c[k] = srgb_encode(std::fmax(srgb_decode(c[k]) * gain[k], 0.0f));
    }
  });
}

// Works on one luma plane and carries the change back to the three channels at the end, so the
// filters run once rather than per channel. Clarity and texture both measure their detail against
// the untouched luma; contrast then bends their combined result. px has to hold w * h pixels.
void presence(std::span<Rgba> px, std::size_t w, std::size_t h, const CameraRaw& s, float scale) {
  const std::size_t n = w * h;
  Plane Y(n), Yc(n);
  base::parallel_for_ranges(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      Y[i] = std::fmax(luma(px[i]), 0.0f);
      // The filters see luma clipped at 1, so blown highlights do not spread into their
      // surroundings. Y keeps the full value, and the part above 1 is put back later.
      Yc[i] = std::min(Y[i], 1.0f);
    }
  });
  const std::size_t longest = std::max(w, h);
  std::optional<Plane> clarity_base, texture_base;
  if (s.clarity != 0) {
    // The radius is 2% of the longer side, so the effect looks alike at different picture sizes. A
    // side of 6000 gives r = 120 and a reduction of 15 held to 8; below r = 16 the factor is 1 and
    // the full-resolution filter runs.
    const std::size_t r = std::max<std::size_t>(static_cast<std::size_t>(0.02f * static_cast<float>(longest)), 3);
    const std::size_t f = std::clamp<std::size_t>(r / 8, 1, 8);
    clarity_base = f == 1 ? guided(Yc, Yc, w, h, r, 0.005f) : guided_fast(Yc, Yc, w, h, r, 0.005f, f);
  }
  if (s.texture != 0) {
    texture_base = gauss(Yc, w, h, std::max(0.002f * static_cast<float>(longest), 1.5f * scale));
  }
  const float c = s.contrast / 100.0f * 0.6f;
  const float k = s.clarity / 100.0f * 0.8f;
  const float t = s.texture / 100.0f * 0.9f;
  constexpr float TAU = 2.0f * std::numbers::pi_v<float>;
  photo_util::par_rows(px, w, [&](std::size_t y, std::span<Rgba> row) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      const std::size_t i = y * w + x;
      const float yv = Y[i];
      const float l = Yc[i];
      float v = l;
      if (clarity_base) {
        const float m = std::clamp(l, 0.0f, 1.0f);
        const float q = 2 * m - 1;
        // The factor 1 - q * q is 1 at mid-grey, 0.75 at 0.25 and 0 at black and white, so clarity
        // leaves both ends of the range alone.
        v = l + (1 - q * q) * k * (l - (*clarity_base)[i]);
      }
      // Limiting the difference to 0.1 keeps strong edges from growing halos while fine texture
      // passes in full.
      if (texture_base) v = v + t * std::clamp(l - (*texture_base)[i], -0.1f, 0.1f);
      if (c != 0) {
        const float m = std::clamp(v, 0.0f, 1.0f);
        // An S-curve that fixes 0, 0.5 and 1. At contrast 100, c is 0.6, so the slope is 1.6 in
        // the middle and 0.4 at the ends; it stays positive while c is below 1 in size, so tones
        // keep their order.
        v = v - c * std::sin(TAU * m) / TAU;
      }
      v = std::fmax(v, 0.0f);
      // Returns the part above 1 that was clipped: with yv = 1.3 and l = 1, a result v of 0.9
      // becomes 1.2.
      const float next = (yv - l) + v;
      Rgba& p = row[x];
      // Scaling by a ratio keeps the proportions between the channels, but near black the ratio
      // would explode, so the change is added there instead.
      if (yv > 1e-5f) {
        const float ratio = next / yv;
        for (std::size_t ch = 0; ch < 3; ++ch) p[ch] *= ratio;
      } else {
        for (std::size_t ch = 0; ch < 3; ++ch) p[ch] += next - yv;
      }
    }
  });
}

// The steps run in a fixed order, each on the result of the one before: vibrance and saturation,
// parametric curve, master curve, channel curves, the eight hue bands, grading. Tables, tints and
// flags are prepared once before the rows start and are only read by them; an empty optional or a
// false flag skips its step.
void color_pass(std::span<Rgba> px, std::size_t w, const CameraRaw& s) {
  const std::optional<std::vector<float>> parametric = parametric_lut(s);
  const std::optional<std::vector<float>> master = point_lut(s.point_curve);
  const std::optional<std::vector<float>> red = point_lut(s.point_curve_red);
  const std::optional<std::vector<float>> green = point_lut(s.point_curve_green);
  const std::optional<std::vector<float>> blue = point_lut(s.point_curve_blue);
  const bool vib = s.vibrance != 0 || s.saturation != 0;
  const bool hsl = !hsl_neutral(s);
  const bool grading = grading_active(s);
  const std::array<std::array<float, 3>, 4> tints = {grading_tint(s.grade_shadows), grading_tint(s.grade_midtones),
                                                     grading_tint(s.grade_highlights), grading_tint(s.grade_global)};
  const std::array<float, 4> lums = {s.grade_shadows.lum, s.grade_midtones.lum, s.grade_highlights.lum,
                                     s.grade_global.lum};
  // The clamps bound blend to 0.15..0.5 and pivot to 0.25..0.75. That keeps the divisors pivot +
  // blend and 1 - (pivot - blend) in the grading step at about 0.4 or more.
  const float blend = std::clamp(s.grade_blending, 0.0f, 100.0f) / 100.0f * 0.35f + 0.15f;
  const float pivot = 0.5f + std::clamp(s.grade_balance, -100.0f, 100.0f) / 100.0f * 0.25f;
  photo_util::par_rows(px, w, [&](std::size_t, std::span<Rgba> row) {
    for (Rgba& p : row) {
      float R = p[0], G = p[1], B = p[2];
      if (vib) {
        const float mx = std::max({R, G, B});
        const float d = mx - std::min({R, G, B});
        const float hue = hsv_hue(R, G, B, mx, d);
        const float muted = mx > 1e-6f ? 1 - d / mx : 1.0f;
        const float skin = std::clamp(1 - std::fabs(hue - 25) / 25, 0.0f, 1.0f);
        // Vibrance acts more on muted colours and half as much at hue 25. With vibrance 100 and a
        // pixel of saturation 0.5, f is 1.5 for hues far from 25 and 1.25 at 25 itself. The floor
        // of 0 stops at grey instead of inverting the colours.
        const float f = std::max(1 + s.saturation / 100 + s.vibrance / 100 * muted * (1 - 0.5f * skin), 0.0f);
        const float Y = luma709(R, G, B);
        R = Y + (R - Y) * f;
        G = Y + (G - Y) * f;
        B = Y + (B - Y) * f;
      }
      if (parametric) {
        R = sample_lut(*parametric, R);
        G = sample_lut(*parametric, G);
        B = sample_lut(*parametric, B);
      }
      if (master) {
        R = sample_lut(*master, R);
        G = sample_lut(*master, G);
        B = sample_lut(*master, B);
      }
      if (red) R = sample_lut(*red, R);
      if (green) G = sample_lut(*green, G);
      if (blue) B = sample_lut(*blue, B);
      if (hsl) {
        // Negative channels are cut for finding hue and saturation; the luma restored below still
        // comes from the uncut values.
        const float r = std::fmax(R, 0.0f), g = std::fmax(G, 0.0f), b = std::fmax(B, 0.0f);
        const float mx = std::max({r, g, b});
        const float d = mx - std::min({r, g, b});
        const float hue = hsv_hue(r, g, b, mx, d);
        const float S = mx > 1e-9f ? d / mx : 0.0f;
        // Close to grey the hue is mostly noise, so such pixels pass through unchanged.
        if (S > 1e-4f) {
          float Hs = 0, Ss = 0, Ls = 0;
          for (std::size_t k = 0; k < 8; ++k) {
            // The signed distance the short way round the circle. Hue 350 against centre 0 gives
            // 890, then 170, then -10, so the pixel falls on the lower side of that band with a
            // weight of about 0.83.
            const float delta = std::fmod(hue - BANDS[k].centre + 540.0f, 360.0f) - 180.0f;
            const float half = delta >= 0 ? BANDS[k].above : BANDS[k].below;
            const float wk = std::max(1 - std::fabs(delta) / half, 0.0f);
            Hs += wk * s.hsl_hue[k];
            Ss += wk * s.hsl_sat[k];
            Ls += wk * s.hsl_lum[k];
          }
          const float S2 = std::clamp(S * (1 + Ss / 100), 0.0f, 1.0f);
          float h2 = std::fmod(hue + 0.3f * Hs, 360.0f);
          if (h2 < 0) h2 += 360;
          auto c = hsv_rgb(h2, S2, mx);
          const float Y = luma709(R, G, B);
          const float Y2 = luma709(c[0], c[1], c[2]);
          if (Y2 > 1e-6f) {
            // Rotating the hue or changing saturation alters luma, so the colour is scaled back to
            // the luma it had. Brightness then changes through the lightness sliders alone.
            for (float& ch : c) ch *= Y / Y2;
          }
          // Multiplying by S fades the lightness change out towards grey, which avoids a visible
          // edge at the cut-off above. A fully saturated colour at slider 100 doubles.
          const float gain = std::exp2(S * Ls / 100);
          R = c[0] * gain;
          G = c[1] * gain;
          B = c[2] * gain;
        }
      }
      if (grading) {
        const float Y = std::clamp(luma709(R, G, B), 0.0f, 1.0f);
        const float ws = 1 - smoothstep(std::clamp(Y / (pivot + blend), 0.0f, 1.0f));
        const float wh = smoothstep(std::clamp((Y - (pivot - blend)) / (1 - (pivot - blend)), 0.0f, 1.0f));
        // Midtones take what shadows and highlights leave. With blending and balance both at 100,
        // luma 1 has a shadow weight of about 0.10 and a highlight weight of 1, so the remainder
        // would be negative without the maximum.
        const float wm = std::max(1 - ws - wh, 0.0f);
        const std::array<float, 4> weights = {ws, wm, wh, 1.0f};
        // The weights come from the luma before grading and stay fixed, but the wheels act in
        // sequence: a later gain also scales the tints added before it, so reordering them changes
        // the picture.
        for (std::size_t k = 0; k < 4; ++k) {
          R += weights[k] * tints[k][0];
          G += weights[k] * tints[k][1];
          B += weights[k] * tints[k][2];
          if (lums[k] != 0) {
            const float gain = std::exp2(k == 3 ? lums[k] / 100 * 0.6f : lums[k] * weights[k] / 100 * 0.6f);
            R *= gain;
            G *= gain;
            B *= gain;
          }
        }
      }
      p[0] = R;
      p[1] = G;
      p[2] = B;
    }
  });
}

// Estimates the haze on a small grid and applies the correction at full size. Cell means give a
// first dark channel, which picks the haze colour A; a second one, taken after dividing by A,
// gives the transmission t, which is smoothed into T. The pixels stay untouched until the last
// step.
void dehaze(std::span<Rgba> px, std::size_t w, std::size_t h, const CameraRaw& s) {
  const std::size_t longest = std::max(w, h);
  // Rounding up keeps the longer grid side at 768 cells or fewer: 6000 pixels give f = 8 and 750
  // cells.
  const std::size_t f = std::max<std::size_t>((longest + 767) / 768, 1);
  const std::size_t gw = (w + f - 1) / f, gh = (h + f - 1) / f, n = gw * gh;
  std::vector<std::array<float, 3>> means(n);
  {
    std::vector<std::array<double, 3>> sums(n, {0, 0, 0});
    std::vector<std::size_t> counts(n, 0);
    // Each band of grid rows gathers its own cells, in pixel order.
    base::parallel_for(gh, [&](std::size_t cy) {
      for (std::size_t y = cy * f; y < std::min(h, cy * f + f); ++y) {
        for (std::size_t x = 0; x < w; ++x) {
          const std::size_t cell = cy * gw + x / f;
          const Rgba& c = px[y * w + x];
          for (std::size_t k = 0; k < 3; ++k) sums[cell][k] += std::clamp(c[k], 0.0f, 1.0f);
          ++counts[cell];
        }
      }
    });
    for (std::size_t i = 0; i < n; ++i) {
      // Cells on the right and bottom edge can hold fewer than f * f pixels, so the real count is
      // the divisor.
      const auto d = static_cast<double>(std::max<std::size_t>(counts[i], 1));
      for (std::size_t k = 0; k < 3; ++k) means[i][k] = static_cast<float>(sums[i][k] / d);
    }
  }
  const std::size_t rho = std::max<std::size_t>(std::max(gw, gh) / 60, 2);
  Plane m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = std::min({means[i][0], means[i][1], means[i][2]});
  const Plane d1 = dark_channel(m, gw, gh, rho);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Swapping the arguments sorts from high to low, and the stable sort keeps equal cells in grid
  // order, so the same picture picks the same haze cells every time.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return photo_util::total_less(d1[b], d1[a]); });
  // The haze colour is the mean over the top thousandth of the cells, and at least one: 375000
  // cells use 375.
  const std::size_t k = std::max<std::size_t>(n / 1000, 1);
  std::array<float, 3> A{0, 0, 0};
  for (std::size_t j = 0; j < k; ++j) {
    for (std::size_t c = 0; c < 3; ++c) A[c] += means[order[j]][c] / static_cast<float>(k);
  }
  // The floor of 0.2 keeps the divisions by A from blowing up in a dark picture.
  for (float& a : A) a = std::max(a, 0.2f);
  Plane q(n), guide(n);
  for (std::size_t i = 0; i < n; ++i) {
    q[i] = std::min({means[i][0] / A[0], means[i][1] / A[1], means[i][2] / A[2]});
    guide[i] = luma709(means[i][0], means[i][1], means[i][2]);
  }
  const Plane d2 = dark_channel(q, gw, gh, rho);
  Plane t(n);
  // The factor 0.95 leaves some transmission even in full haze: a dark channel of 1 gives 0.05,
  // not 0.
  for (std::size_t i = 0; i < n; ++i) t[i] = 1 - 0.95f * d2[i];
  const Plane T = guided(guide, t, gw, gh, 2 * rho, 0.001f);
  const float strength = s.dehaze / 100.0f;
  const auto sf = static_cast<float>(f);
  photo_util::par_rows(px, w, [&](std::size_t y, std::span<Rgba> row) { recover_row(y, row, T, gw, gh, sf, A, strength); });
}

// Splits each pixel into luma and the blue and red differences from it, treats the planes, and
// joins them again. The order matters: sharpening works on luma that has already been denoised, so
// it does not amplify the noise just removed.
void detail(std::span<Rgba> px, std::size_t w, std::size_t h, const CameraRaw& s, float scale) {
  const std::size_t n = w * h;
  Plane Y(n), Db(n), Dr(n);
  base::parallel_for_ranges(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      Y[i] = luma(px[i]);
      Db[i] = px[i][2] - Y[i];
      Dr[i] = px[i][0] - Y[i];
    }
  });
  // The ranges may run in parallel, so a body may write to its own index only and must not read
  // neighbours from a plane it is writing.
  const auto each = [&](auto&& body) {
    base::parallel_for_ranges(n, 65536, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) body(i);
    });
  };
  if (s.noise_luminance > 0) {
    const float nl = s.noise_luminance / 100.0f;
    const float rounded = std::round(scale * (3 * nl + 1));
    // NaN and anything below 1 become radius 1. The cap comes before the conversion because a
    // float too large for the integer type is undefined there.
    const std::size_t r = rounded >= 1 ? static_cast<std::size_t>(std::min(rounded, 65536.0f)) : 1;
    const float eps = (0.06f * nl) * (0.06f * nl) + 1e-6f;
    const Plane G = guided(Y, Y, w, h, r, eps);
    const float d = s.noise_luminance_detail / 100.0f * 0.5f;
    // The detail slider hands back part of what the filter removed, half of it at 100.
    each([&](std::size_t i) { Y[i] = G[i] + d * (Y[i] - G[i]); });
  }
  if (s.noise_color > 0) {
    const float sigma = std::max(s.noise_color / 100.0f * 6.0f * scale, 0.3f);
    const Plane Bb = gauss(Db, w, h, sigma);
    const Plane Br = gauss(Dr, w, h, sigma);
    const float keep = s.noise_color_detail / 100.0f * 0.3f;
    each([&](std::size_t i) {
      Db[i] = Bb[i] + keep * (Db[i] - Bb[i]);
      Dr[i] = Br[i] + keep * (Dr[i] - Br[i]);
    });
  }
  if (s.sharpen_amount > 0) {
    const float sigma = std::max(std::clamp(s.sharpen_radius, 0.5f, 3.0f) * scale, 0.3f);
    // The blur is a separate plane finished before the loop, which makes it possible to sharpen Y
    // in place.
    const Plane blur = gauss(Y, w, h, sigma);
    std::optional<Plane> mask;
    if (s.sharpen_masking > 0) {
      const Plane ys = gauss(Y, w, h, std::max(scale, 0.5f));
      const float m = s.sharpen_masking / 100.0f * 0.08f;
      mask.emplace(n);
      each([&](std::size_t i) { (*mask)[i] = edge_weight(i, w, ys, h, m); });
    }
    // Below −10 (or NaN) the detail slider would turn the halo limit negative, for which clamping
    // has no meaning; it is held to the slider's range first.
    const float detail_value = std::isnan(s.sharpen_detail) ? 0.0f : std::clamp(s.sharpen_detail, 0.0f, 100.0f);
    const float t = detail_value / 100.0f;
    const float limit = 0.3f * t + 0.03f;
    const float amount = s.sharpen_amount / 100.0f * 1.2f;
    const float gain = 0.5f * t + 0.5f;
    each([&](std::size_t i) {
      const float weight = mask ? (*mask)[i] : 1.0f;
      // Clamping the difference bounds the halo. At amount 100 without a mask the largest step is
      // 0.03 * 0.5 * 1.2 = 0.018 for detail 0 and 0.33 * 1.2, about 0.4, for detail 100.
      Y[i] = Y[i] + gain * std::clamp(Y[i] - blur[i], -limit, limit) * amount * weight;
    });
  }
  each([&](std::size_t i) {
    Rgba& p = px[i];
    p[0] = Y[i] + Dr[i];
    p[2] = Y[i] + Db[i];
    // Green is solved from the luma formula so that the pixel's luma is exactly Y, which needs red
    // and blue written first. With Y = 0.5, Dr = 0.1 and Db = 0, red is 0.6, blue 0.5 and green
    // about 0.470.
    p[1] = (Y[i] - 0.2126f * p[0] - 0.0722f * p[2]) / 0.7152f;
  });
}

void vignette(std::span<Rgba> px, std::size_t w, std::size_t h, const CameraRaw& s) {
  const VignetteShape shape = vignette_shape(s, w, h);
  photo_util::par_rows(px, w, [&](std::size_t y, std::span<Rgba> row) { vignette_row(y, row, shape); });
}

// The noise depends on pixel position and seed alone, so the result is the same however the rows
// are shared out. Dividing by scale ties the pattern to the picture: pixel 100 at scale 1 and
// pixel 50 at scale 0.5 read the same spot.
void grain(std::span<Rgba> px, std::size_t w, const CameraRaw& s, float scale) {
  const float z = s.grain_size / 25.0f + 1.0f;
  const float rough = s.grain_roughness / 100.0f;
  const float k = s.grain_amount / 100.0f * 0.12f;
  const std::uint64_t sigma1 = static_cast<std::uint64_t>(s.seed) * 0x165667B19E3779F9ull;
  // The second layer gets its own seed, so that it does not repeat the first at another size.
  const std::uint64_t sigma2 = sigma1 - 0x63A32A24AC7BAA31ull;
  const float inverse = 1.0f / scale;
  photo_util::par_rows(px, w, [&](std::size_t y, std::span<Rgba> row) {
    const float Yc = inverse * static_cast<float>(y) / z;
    for (std::size_t x = 0; x < row.size(); ++x) {
      const float Xc = inverse * static_cast<float>(x) / z;
      const float o1 = value_noise(Xc, Yc, sigma1);
      const float o2 = value_noise(2.3f * Xc, 2.3f * Yc, sigma2);
      // Both layers lie in 0..1, so for a roughness of 0 to 100 the mix is centred on 0 and stays
      // within -1..1.
      const float g = 2 * ((1 - rough) * o1 + rough * o2 - 0.5f);
      Rgba& p = row[x];
      const float Y = std::clamp(luma(p), 0.0f, 1.0f);
      // Grain is strongest at mid-grey, with weight 1, and falls to 0.4 at black and white. The
      // same delta goes to all three channels, so the grain carries no colour of its own.
      const float weight = 2.4f * Y * (1 - Y) + 0.4f;
      const float delta = weight * k * g;
      for (std::size_t c = 0; c < 3; ++c) p[c] += delta;
    }
  });
}

}  // namespace ostrel::algo::camera_raw

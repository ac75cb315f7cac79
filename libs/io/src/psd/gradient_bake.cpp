/*
 * Resamples a colour gradient at 97 evenly spaced positions, so that its midpoints, smoothness and
 * interpolation method end up in plain stops. The stops are sorted, moved into the space the
 * method blends in, interpolated gap by gap and converted back to RGB, or kept in Lab when a
 * classic gradient has nothing but Lab stops. A classic gradient that a straight blend already
 * describes is returned as it came. The two lookups turn a descriptor code or a name into the
 * method. The functions share no mutable state, so calls do not depend on each other.
 */
#include "ostrel/io/gradient_bake.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace ostrel::io::gradient_bake {
namespace {

// 97 samples make 96 steps, so sample 48 falls exactly on 0.5. The divisor 96 in bake is this
// count less one, and the two must change together.
constexpr int kSamples = 97;
constexpr float kTiny = 1e-6f;
// Seventeen knots bound sixteen equal spans of the eased position. bake reads entry r + 1 as well,
// so r must stay at 15 or below.
constexpr std::array<float, 17> kEase{0.0f,    0.0438f, 0.099f,  0.1644f, 0.2303f, 0.2988f, 0.3667f, 0.433f, 0.4974f,
                                      0.5642f, 0.6302f, 0.6985f, 0.7656f, 0.8333f, 0.8945f, 0.9517f, 1.0f};

// Maps the bits of a float to an integer that sorts in the same order, with -0 (key -1) just
// before +0 (key 0). NaN also gets a fixed place, whereas comparing NaN floats directly would
// break the ordering std::stable_sort requires.
std::int32_t total_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

// The sRGB curve to linear light: 0.5 becomes about 0.214. Small and negative values take the
// straight branch, so pow does not see a negative base.
float decode(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
float encode(float v) { return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f; }

using V3 = std::array<float, 3>;

// Expects linear-light RGB. cbrt is defined for negative input, unlike pow with a fractional
// exponent.
V3 to_oklab(V3 c) {
  const float l = 0.4122214708f * c[0] + 0.5363325363f * c[1] + 0.0514459929f * c[2];
  const float m = 0.2119034982f * c[0] + 0.6806995451f * c[1] + 0.1073969566f * c[2];
  const float s = 0.0883024619f * c[0] + 0.2817188376f * c[1] + 0.6299787005f * c[2];
  const float l_ = std::cbrt(l), m_ = std::cbrt(m), s_ = std::cbrt(s);
  return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
          1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
          0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}

// Colours blended in Oklab can leave the RGB range here, which is why bake clamps the result
// before encoding it.
V3 from_oklab(V3 c) {
  const float l_ = c[0] + 0.3963377774f * c[1] + 0.2158037573f * c[2];
  const float m_ = c[0] - 0.1055613458f * c[1] - 0.0638541728f * c[2];
  const float s_ = c[0] - 0.0894841775f * c[1] - 1.2914855480f * c[2];
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
          -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
          -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
}

// False only for a classic gradient with no smoothness, not wholly Lab, whose midpoints all lie
// within 0.001 of one half: 0.5005 passes and 0.502 does not. A NaN midpoint asks for baking, and
// an empty list does not.
bool needs_baking(std::span<const std::pair<float, color::Color>> stops, std::span<const float> midpoints,
                  Method method, float smoothness, bool all_lab) {
  if (method != Method::Classic) return true;
  if (!(smoothness <= 0.0f)) return true;  // NaN counts as smooth
  if (all_lab) return true;
  return std::any_of(midpoints.begin(), midpoints.end(), [](float m) { return !(std::abs(m - 0.5f) < 0.001f); });
}

}  // namespace

// Codes are compared exactly, including the trailing space of the linear one. A missing or unknown
// code falls back to Classic.
Method method_from_code(std::optional<std::string_view> code) {
  if (!code) return Method::Classic;
  if (*code == "Perc") return Method::Perceptual;
  if (*code == "Lnr ") return Method::Linear;
  if (*code == "Smoo") return Method::Smooth;
  return Method::Classic;
}

// Case is ignored by lowering the ASCII capitals of the given name; the table must therefore stay
// in lower case. "LINEAR" matches, and "line" fails on length.
std::optional<Method> method_from_name(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Method>, 4> kNames{{{"classic", Method::Classic},
                                                                              {"perceptual", Method::Perceptual},
                                                                              {"linear", Method::Linear},
                                                                              {"smooth", Method::Smooth}}};
  for (const auto& [n, m] : kNames)
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        }))
      return m;
  return std::nullopt;
}

// Fewer than two stops, or a gradient that needs no baking, come back in the given order, since
// sorting happens later. Midpoint i belongs to the gap between sorted stops i and i + 1.
Stops bake(std::span<const std::pair<float, color::Color>> stops, std::span<const float> midpoints, Method method,
           float smoothness) {
  Stops sorted(stops.begin(), stops.end());
  if (sorted.size() < 2) return sorted;
  const bool all_lab = method == Method::Classic && std::all_of(sorted.begin(), sorted.end(), [](const auto& s) {
                         return s.second.mode == color::ColorMode::Lab;
                       });
  if (!needs_baking(stops, midpoints, method, smoothness, all_lab)) return sorted;
  // The sort is stable so that two stops at one position, a hard edge, keep which colour comes
  // first.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return total_key(a.first) < total_key(b.first); });

  struct W {
    float loc;
    V3 v;
  };
  std::vector<W> w;
  w.reserve(sorted.size());
  for (const auto& [loc, c] : sorted) {
    V3 v;
    if (all_lab) {
      v = {c.c[0], c.c[1], c.c[2]};
    } else {
      const auto rgb = c.to_rgb();
      v = {rgb[0], rgb[1], rgb[2]};
      if (method != Method::Classic)
        for (float& x : v) x = decode(x);
      if (method == Method::Perceptual || method == Method::Smooth) v = to_oklab(v);
    }
    w.push_back(W{loc, v});
  }
  const float sigma = std::isnan(smoothness) ? 1.0f : std::clamp(smoothness, 0.0f, 1.0f);
  const std::size_t n = w.size();

  Stops out;
  out.reserve(kSamples);
  for (int j = 0; j < kSamples; ++j) {
    const float t = static_cast<float>(j) / 96.0f;
    V3 comp;
    // Alpha follows the same bent position through the gap as the colour, so that a ramp of alpha
    // between two stops stays a ramp.
    float alpha;
    if (n == 1 || t <= w.front().loc) {
      comp = w.front().v;
      alpha = sorted.front().second.alpha;
    } else if (t >= w.back().loc) {
      comp = w.back().v;
      alpha = sorted.back().second.alpha;
    } else {
      std::size_t i = 0;
      // The first gap that contains t wins. With two stops at 0.5, the sample at 0.5 takes the
      // colour of the first and the next sample starts from the second.
      for (std::size_t k = 0; k + 1 < n; ++k)
        if (w[k].loc <= t && t <= w[k + 1].loc) {
          i = k;
          break;
        }
      const W& a = w[i];
      const W& b = w[i + 1];
      const float d = std::max(b.loc - a.loc, kTiny);
      const float u = (t - a.loc) / d;
      const float m = std::clamp(i < midpoints.size() ? midpoints[i] : 0.5f, 0.05f, 0.95f);
      // Bends the position so that the midpoint maps to one half. With m = 0.25, u = 0.25 gives
      // 0.5 and u = 0.625 gives 0.75. The clamp on m keeps both divisors above zero.
      float s = u <= m ? 0.5f * u / m : 0.5f + 0.5f * (u - m) / (1.0f - m);
      const float a_alpha = sorted[i].second.alpha, b_alpha = sorted[i + 1].second.alpha;
      alpha = a_alpha + std::clamp(s, 0.0f, 1.0f) * (b_alpha - a_alpha);
      if (method == Method::Smooth) {
        s = std::clamp(s, 0.0f, 1.0f);
        const float k = 16.0f * s;
        // At s = 1, k is 16; limiting r to 15 leaves a fraction of 1 and yields the last knot. At
        // s = 0.25, r is 4 and the eased value is 0.2303.
        const int r = std::min(static_cast<int>(std::floor(k)), 15);
        const float e = kEase[r] + (k - static_cast<float>(r)) * (kEase[r + 1] - kEase[r]);
        for (int c = 0; c < 3; ++c) comp[c] = a.v[c] + e * (b.v[c] - a.v[c]);
        alpha = a_alpha + e * (b_alpha - a_alpha);
      } else {
        // The other methods blend a straight line with a Hermite curve, sigma being the curve's
        // share. Slopes come from the stops on either side; at the ends of the gradient the
        // missing neighbour is replaced by the gap's own stop and the slope is halved.
        const W& p = i == 0 ? a : w[i - 1];
        const W& q = i + 2 < n ? w[i + 2] : b;
        const float f0 = i == 0 ? 0.5f : 1.0f;
        const float f1 = i + 2 >= n ? 0.5f : 1.0f;
        const float s2 = s * s, s3 = s2 * s;
        for (int c = 0; c < 3; ++c) {
          const float av = a.v[c], bv = b.v[c];
          const float straight = av + s * (bv - av);
          const float m0 = f0 * (bv - p.v[c]) / std::max(b.loc - p.loc, kTiny);
          const float m1 = f1 * (q.v[c] - av) / std::max(q.loc - a.loc, kTiny);
          const float h = av * (2 * s3 - 3 * s2 + 1) + bv * (3 * s2 - 2 * s3) + d * (s3 - 2 * s2 + s) * m0 +
                          d * (s3 - s2) * m1;
          float v = straight + sigma * (h - straight);
          // Keeps the curve from overshooting the two colours of its gap. A non-finite end gives
          // no usable range, so the clamp is skipped.
          if (std::isfinite(av) && std::isfinite(bv)) v = std::clamp(v, std::min(av, bv), std::max(av, bv));
          comp[c] = v;
        }
      }
    }
    color::Color col;
    if (all_lab) {
      col.mode = color::ColorMode::Lab;
      for (int c = 0; c < 3; ++c) col.c[c] = std::clamp(comp[c], 0.0f, 1.0f);
    } else {
      col.mode = color::ColorMode::Rgb;
      if (method == Method::Perceptual || method == Method::Smooth) comp = from_oklab(comp);
      for (int c = 0; c < 3; ++c) {
        const float v = std::clamp(comp[c], 0.0f, 1.0f);
        // Classic blends values that are still encoded; the other methods worked in linear light
        // or Oklab and must be encoded again.
        col.c[c] = method == Method::Classic ? v : encode(v);
      }
    }
    col.alpha = alpha;
    if (!out.empty() && std::abs(t - out.back().first) <= kTiny) continue;
    out.emplace_back(t, col);
  }
  return out;
}

}  // namespace ostrel::io::gradient_bake

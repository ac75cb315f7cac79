/*
 * Holds the per-colour and per-area arithmetic of retouching dabs. dodge_burn and sponge map one
 * colour to another, and pass through fit_gamut when luma is to be held. local_blur and
 * local_sharpen read a rectangle of a sample buffer, repeating edge samples beyond it, and return
 * new samples for that rectangle without touching the buffer. An empty rectangle or a buffer too
 * small for its stated size gives an empty vector, which callers have to expect. Nothing is kept
 * between calls.
 */
#include <algorithm>
#include <cmath>

#include "ostrel/algo/retouch.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::algo::retouch {

namespace {

// The weights sum to 1, so a grey has its own value as luma, and scaling a colour's distance from
// its luma leaves that luma unchanged. fit_gamut and sponge depend on this.
float luma(const Rgb& c) noexcept {
  return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
}

// Pulls the colour towards its grey of luma `target` until it fits 0..1: hue and luma stay.
Rgb fit_gamut(const Rgb& c, float target) noexcept {
  // Luma is kept only if the colour's own luma equals target and target lies in 0..1.
  const float l = std::clamp(target, 0.0f, 1.0f);
  const float hi = std::max({c[0], c[1], c[2]});
  const float lo = std::min({c[0], c[1], c[2]});
  float t = 1.0f;
  // t is the largest share of the distance from grey that still fits. With l = 0.5 and a highest
  // channel of 1.5, t is 0.5 and that channel lands on 1. The difference is checked first so that
  // the division is never by almost nothing.
  if (hi > 1.0f && hi - l > 1e-9f) t = std::min(t, (1.0f - l) / (hi - l));
  if (lo < 0.0f && l - lo > 1e-9f) t = std::min(t, l / (l - lo));
  return {l + (c[0] - l) * t, l + (c[1] - l) * t, l + (c[2] - l) * t};
}

// Needs v at or above 0, which callers ensure; v may exceed 1, so the shape is taken from the
// capped x. e is the strength, from 0 to 1.
float tone_curve(float v, ToneRange range, bool burn, float e) noexcept {
  const float x = std::min(v, 1.0f);
  switch (range) {
    case ToneRange::Shadows: {
      // Strongest at black and zero at white. With v = 0.25 and e = 0.5, k is 0.28125: dodging
      // gives about 0.461 and burning about 0.180.
      const float d = 1.0f - x;
      const float k = e * d * d;
      return burn ? v - v * k : v + d * k;
    }
    case ToneRange::Midtones: {
      // The weight is 1 at mid grey and 0 at both ends, and stays 0 above 1, so such values pass
      // unchanged. With v = 0.5 and e = 1, dodging gives about 0.707 and burning 0.25.
      const float w = std::clamp(4.0f * v * (1.0f - v), 0.0f, 1.0f);
      const float gamma = burn ? 1.0f + e : 1.0f / (1.0f + e);
      return v + (std::pow(x, gamma) - v) * w;
    }
    case ToneRange::Highlights: {
      // Strongest at white. Dodging fades out as x nears 1, so it never pushes a value past 1,
      // while burning darkens white by the full e.
      const float k = e * x * x;
      return burn ? v - v * k : v + (1.0f - x) * k;
    }
  }
  return v;
}

// Sample index clamped into 0..n − 1 for a position that may lie outside.
std::size_t clamp_index(std::int64_t v, std::size_t n) noexcept {
  // n must be at least 1, since n - 1 would wrap at 0; usable turns empty buffers away before this
  // is called.
  if (v < 0) return 0;
  const auto u = static_cast<std::uint64_t>(v);
  return u >= n ? n - 1 : static_cast<std::size_t>(u);
}

bool usable(const SampleBuffer& b) noexcept {
  if (b.width == 0 || b.height == 0 || b.channels == 0) return false;
  std::size_t n = 0;
  // A wrapped product could come out small and pass the size test below, so overflow counts as
  // unusable.
  if (__builtin_mul_overflow(b.width, b.height, &n) || __builtin_mul_overflow(n, b.channels, &n))
    return false;
  return b.samples.size() >= n;
}

}  // namespace

Rgb dodge_burn(const Rgb& colour, ToneRange range, bool burn, bool protect_tones, float exposure) noexcept {
  // Negated so that a NaN exposure also returns the colour unchanged.
  if (!(exposure > 0.0f)) return colour;
  const float e = std::min(exposure, 1.0f);
  if (!protect_tones) {
    // Per channel on purpose: hues shift and values may leave 0..1 the way the curve takes them.
    return {tone_curve(std::max(colour[0], 0.0f), range, burn, e),
            tone_curve(std::max(colour[1], 0.0f), range, burn, e),
            tone_curve(std::max(colour[2], 0.0f), range, burn, e)};
  }
  const float l = luma(colour);
  const float target = tone_curve(std::max(l, 0.0f), range, burn, e);
  Rgb scaled;
  if (l > 1e-6f) {
    // One factor for all three channels keeps their ratios, and with them the hue: a luma of 0.4
    // with a target of 0.5 scales each by 1.25.
    const float f = target / l;
    scaled = {colour[0] * f, colour[1] * f, colour[2] * f};
  } else {
    // Near black there is no reliable ratio to scale by, so the result is a grey of the target
    // luma.
    scaled = {target, target, target};
  }
  return fit_gamut(scaled, target);
}

Rgb sponge(const Rgb& colour, bool saturate, bool vibrance, float amount) noexcept {
  const float a = std::clamp(amount, 0.0f, 1.0f);
  // std::clamp lets a NaN through, and the negated test then catches it.
  if (!(a > 0.0f)) return colour;
  const float hi = std::max({colour[0], colour[1], colour[2]});
  const float lo = std::min({colour[0], colour[1], colour[2]});
  const float s = hi > 1e-6f ? std::clamp((hi - lo) / hi, 0.0f, 1.0f) : 0.0f;
  float k;
  if (!vibrance) {
    k = saturate ? 1.0f + a : 1.0f - a;
  } else if (saturate) {
    // Vibrance favours dull colours: at a = 1 a grey-like colour gets k near 2, while a fully
    // saturated one gets 1 and stays put.
    k = 1.0f + a * (1.0f - s);
  } else {
    // When desaturating, strong colours lose the most: at a = 1, k is 0 for s = 1 but 0.75 for s =
    // 0.
    k = 1.0f - a * (0.75f * s + 0.25f);
  }
  const float l = luma(colour);
  return fit_gamut({l + k * (colour[0] - l), l + k * (colour[1] - l), l + k * (colour[2] - l)}, l);
}

std::vector<float> local_blur(const SampleBuffer& b, const Area& rect, float sigma) {
  const std::size_t rw = rect.width(), rh = rect.height(), ch = b.channels;
  if (rw == 0 || rh == 0 || !usable(b)) return {};
  const bool alpha = b.has_alpha && b.alpha_index < ch;

  // The brushes ask for a few pixels; the ceiling only keeps an absurd sigma from wrapping the sizes.
  constexpr std::size_t kMaxReach = std::size_t{1} << 16;
  // Three sigmas each way: a sigma of 1 gives a reach of 3 and seven weights.
  const std::size_t r =
      std::clamp<std::size_t>(base::saturating_cast<std::size_t>(std::ceil(3.0f * sigma)), 1, kMaxReach);
  // The floor avoids 0/0 at a sigma of 0. Neighbours then weigh practically nothing, and the blur
  // returns its input.
  const float denom = std::max(2.0f * sigma * sigma, 1e-6f);
  std::vector<float> w(2 * r + 1);
  float sum = 0.0f;
  for (std::size_t j = 0; j < w.size(); ++j) {
    const float i = static_cast<float>(static_cast<std::int64_t>(j) - static_cast<std::int64_t>(r));
    w[j] = std::exp(-(i * i) / denom);
    sum += w[j];
  }
  for (float& v : w) v /= sum;

  // One source row, clamped at the ends and premultiplied, padded by r on each side.
  const std::size_t pw = rw + 2 * r;
  std::vector<float> row(pw * ch);
  // The horizontal pass also covers r rows above and below the rectangle, because the vertical
  // pass reads them.
  const std::size_t rows = rh + 2 * r;
  std::vector<float> mid(rows * rw * ch);
  const auto x0 = static_cast<std::int64_t>(rect.x0) - static_cast<std::int64_t>(r);
  const auto y0 = static_cast<std::int64_t>(rect.y0) - static_cast<std::int64_t>(r);
  for (std::size_t j = 0; j < rows; ++j) {
    const std::size_t sy = clamp_index(y0 + static_cast<std::int64_t>(j), b.height);
    const float* src = b.samples.data() + sy * b.width * ch;
    for (std::size_t i = 0; i < pw; ++i) {
      const float* px = src + clamp_index(x0 + static_cast<std::int64_t>(i), b.width) * ch;
      float* out = row.data() + i * ch;
      const float a = alpha ? px[b.alpha_index] : 1.0f;
      for (std::size_t c = 0; c < ch; ++c) out[c] = (alpha && c != b.alpha_index) ? px[c] * a : px[c];
    }
    float* dst = mid.data() + j * rw * ch;
    for (std::size_t x = 0; x < rw; ++x) {
      for (std::size_t c = 0; c < ch; ++c) {
        float acc = 0.0f;
        for (std::size_t k = 0; k < w.size(); ++k) acc += w[k] * row[(x + k) * ch + c];
        dst[x * ch + c] = acc;
      }
    }
  }

  std::vector<float> out(rw * rh * ch);
  const std::size_t stride = rw * ch;
  for (std::size_t y = 0; y < rh; ++y) {
    float* dst = out.data() + y * stride;
    for (std::size_t i = 0; i < stride; ++i) {
      float acc = 0.0f;
      // Row y + k of mid is source row rect.y0 + y + k - r, so the middle weight, k = r, falls on
      // the output's own row.
      for (std::size_t k = 0; k < w.size(); ++k) acc += w[k] * mid[(y + k) * stride + i];
      dst[i] = acc;
    }
    if (!alpha) continue;
    const std::size_t sy = clamp_index(static_cast<std::int64_t>(rect.y0 + y), b.height);
    for (std::size_t x = 0; x < rw; ++x) {
      float* px = dst + x * ch;
      const float a = px[b.alpha_index];
      if (a > 1e-6f) {
        for (std::size_t c = 0; c < ch; ++c)
          if (c != b.alpha_index) px[c] /= a;
      } else {
        // Nothing opaque around: the pixel keeps its own colour rather than a 0/0.
        const std::size_t sx = clamp_index(static_cast<std::int64_t>(rect.x0 + x), b.width);
        const float* src = b.samples.data() + (sy * b.width + sx) * ch;
        for (std::size_t c = 0; c < ch; ++c)
          if (c != b.alpha_index) px[c] = src[c];
      }
    }
  }
  return out;
}

std::vector<float> local_sharpen(const SampleBuffer& b, const Area& rect, float amount, bool protect_detail) {
  // The blur is overwritten in place. That works because each sample needs only its own blurred
  // value, and neighbours are read from the buffer.
  std::vector<float> out = local_blur(b, rect, 1.0f);
  if (out.empty()) return out;
  const std::size_t rw = rect.width(), rh = rect.height(), ch = b.channels;
  const bool alpha = b.has_alpha && b.alpha_index < ch;
  for (std::size_t y = 0; y < rh; ++y) {
    const auto py = static_cast<std::int64_t>(rect.y0 + y);
    const std::size_t sy = clamp_index(py, b.height);
    for (std::size_t x = 0; x < rw; ++x) {
      const auto px = static_cast<std::int64_t>(rect.x0 + x);
      const float* o = b.samples.data() + (sy * b.width + clamp_index(px, b.width)) * ch;
      float* v = out.data() + (y * rw + x) * ch;
      for (std::size_t c = 0; c < ch; ++c) {
        if (alpha && c == b.alpha_index) {
          // Alpha goes back to the source value, so sharpening changes colour and not coverage.
          v[c] = o[c];
          continue;
        }
        // Moves away from the blur: a sample of 0.6 over a blur of 0.5 becomes 0.7 at an amount of
        // 1. Without protection it may leave 0..1.
        float s = o[c] + amount * (o[c] - v[c]);
        if (protect_detail) {
          // The limits come from the unsharpened 3 by 3 neighbourhood, the sample included, so an
          // edge can get steeper but cannot overshoot into a halo.
          float lo = o[c], hi = o[c];
          for (std::int64_t dy = -1; dy <= 1; ++dy) {
            const std::size_t ny = clamp_index(py + dy, b.height);
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
              const float n = b.samples[(ny * b.width + clamp_index(px + dx, b.width)) * ch + c];
              lo = std::min(lo, n);
              hi = std::max(hi, n);
            }
          }
          s = std::clamp(s, lo, hi);
        }
        v[c] = s;
      }
    }
  }
  return out;
}

}  // namespace ostrel::algo::retouch

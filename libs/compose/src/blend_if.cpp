// Channel restrictions and Blend If: both mix a layer's composited result back toward the backdrop it
// was composited onto.

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

#include "ostrel/compose/context.hpp"
#include "ostrel/compose/stack.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/doc/blend_if.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose {

using color::ColorMode;

namespace {

bool grey_class(ColorMode mode) {
  return mode == ColorMode::Grayscale || mode == ColorMode::Duotone;
}

// One slider's ramps, kept as floats so the per-pixel weight needs no conversion.
struct Ramp {
  bool full = true;
  float black_low = 0, black_high = 0, white_low = 255, white_high = 255;

  explicit Ramp(const doc::BlendRange& r)
      : full(r.is_full()),
        black_low(r.black[0]),
        black_high(r.black[1]),
        white_low(r.white[0]),
        white_high(r.white[1]) {}
  Ramp() = default;

  float weight(float v) const noexcept {
    float b;
    if (black_high > black_low) {
      b = (v - black_low) / (black_high - black_low);
      b = b < 0.0f ? 0.0f : (b > 1.0f ? 1.0f : b);
    } else {
      b = v >= black_low ? 1.0f : 0.0f;
    }
    float w;
    if (white_high > white_low) {
      w = (white_high - v) / (white_high - white_low);
      w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
    } else {
      w = v <= white_high ? 1.0f : 0.0f;
    }
    return b * w;
  }
};

// The sliders a mode reads, for one side (0: this layer, 1: underlying); entries the layer does
// not store count as full.
struct Side {
  std::array<Ramp, 4> ramps;
};

std::array<Side, 2> sides_of(const doc::BlendIf& blend_if) {
  std::array<Side, 2> sides;
  for (std::size_t e = 0; e < 4 && e < blend_if.ranges.size(); ++e) {
    for (std::size_t s = 0; s < 2; ++s) sides[s].ramps[e] = Ramp(blend_if.ranges[e][s]);
  }
  return sides;
}

// A channel on the 0..255 scale; values that float arithmetic left a hair off a whole number count as
// that number, so an exported 100 does not land on the wrong side of a slider at 100.
float scaled(float c) noexcept {
  const float v = (c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c)) * 255.0f;
  const float r = std::round(v);
  return std::fabs(v - r) <= 0.0001f ? r : v;
}

// Multiplies t by the sliders of one sample; false once t has reached 0.
template <bool kRgb>
bool weigh(const Side& side, const Rgba& p, float& t) noexcept {
  if constexpr (kRgb) {
    const float r = scaled(p[0]), g = scaled(p[1]), b = scaled(p[2]);
    const float values[4] = {0.299f * r + 0.587f * g + 0.114f * b, r, g, b};
    for (int e = 0; e < 4; ++e) {
      if (side.ramps[e].full) continue;
      t *= side.ramps[e].weight(values[e]);
      if (!(t > 0.0f)) return false;
    }
  } else {
    const float v = scaled(p[0]);
    for (int e = 0; e < 2; ++e) {
      if (side.ramps[e].full) continue;
      t *= side.ramps[e].weight(v);
      if (!(t > 0.0f)) return false;
    }
  }
  return true;
}

// interpolate(backdrop, composited, t) with the colour clamped to 0..1.
Rgba mix_back(const Rgba& A, const Rgba& B, float t) noexcept {
  const float a = A[3] + t * (B[3] - A[3]);
  if (!(a > 0.0f)) return {0, 0, 0, 0};
  Rgba r;
  for (int c = 0; c < 3; ++c) {
    const float v = (A[c] * A[3] + t * (B[c] * B[3] - A[c] * A[3])) / a;
    r[c] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  }
  r[3] = a;
  return r;
}

template <bool kRgb>
void blend_if_rows(const std::array<Side, 2>& sides, const Pixels* own, const Buffer& backdrop,
                   Buffer& composited) {
  for (std::size_t i = 0; i < composited.pixels.size(); ++i) {
    Rgba& out = composited.pixels[i];
    const Rgba& below = backdrop.pixels[i];
    // An adjustment layer has no pixels of its own: its sample is what it made of the backdrop.
    const Rgba& mine = own ? (*own)[i] : out;
    float t = 1.0f;
    const bool go_on = !(mine[3] > 0.0f) || weigh<kRgb>(sides[0], mine, t);
    if (go_on && below[3] > 0.0f) weigh<kRgb>(sides[1], below, t);
    if (t >= 1.0f) continue;
    out = mix_back(below, out, t > 0.0f ? t : 0.0f);
  }
}

}  // namespace

void restrict_channels(const std::array<float, 3>& weights, const Buffer& backdrop, Buffer& composited) {
  for (std::size_t i = 0; i < composited.pixels.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      const float s = backdrop.pixels[i][c];
      composited.pixels[i][c] = s + (composited.pixels[i][c] - s) * weights[c];
    }
  }
}

std::optional<std::array<float, 3>> channel_weights(const doc::Layer& layer, ColorMode mode) {
  const std::uint32_t bits = layer.excluded_channels;
  if (bits == 0) return std::nullopt;
  if (grey_class(mode)) {
    if (bits & 1u) return std::array<float, 3>{0.0f, 0.0f, 0.0f};
    return std::nullopt;
  }
  if (mode != ColorMode::Rgb) return std::nullopt;
  const std::array<float, 3> w{(bits & 1u) ? 0.0f : 1.0f, (bits & 2u) ? 0.0f : 1.0f,
                               (bits & 4u) ? 0.0f : 1.0f};
  if (w[0] == 1.0f && w[1] == 1.0f && w[2] == 1.0f) return std::nullopt;
  return w;
}

bool blend_if_active(const doc::Layer& layer, ColorMode mode) {
  if (mode != ColorMode::Rgb && !grey_class(mode)) return false;
  return !layer.blend_if.all_full();
}

void apply_blend_if(const doc::Layer& layer, const Buffer& backdrop, Buffer& composited, const Ctx& ctx) {
  if (!backdrop.same_shape(composited)) return;
  const std::array<Side, 2> sides = sides_of(layer.blend_if);
  std::optional<Buffer> own;
  if (!layer.content.adjustment()) {
    own = render_content(layer, composited.rect, ctx);
    if (own && own->pixels.size() != composited.pixels.size()) own.reset();
    // A layer whose pixels cannot be produced has no sample anywhere.
    if (!own) own = Buffer::transparent(composited.rect);
  }
  const Pixels* mine = own ? &own->pixels : nullptr;
  if (ctx.mode == ColorMode::Rgb) {
    blend_if_rows<true>(sides, mine, backdrop, composited);
  } else if (grey_class(ctx.mode)) {
    blend_if_rows<false>(sides, mine, backdrop, composited);
  }
}

}  // namespace ostrel::compose

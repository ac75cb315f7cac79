#pragma once
// How the compositor puts one layer's pixels onto the backdrop: the blend-mode formulas of the colour
// library combined with alpha, opacity and fill opacity, four modes with thresholds of their own, the
// fill behaviour of the fill-sensitive modes, Dissolve noise, Normal mixed in Lab for Lab documents,
// unclamped additive modes for 32-bit documents and the gamma space of text layers.
//
// Pixels are straight-alpha RGBA floats. The row operations dispatch on the mode once per call.

#include <array>
#include <cstddef>
#include <span>

#include "ostrel/color/blend.hpp"
#include "ostrel/compose/buffer.hpp"

namespace ostrel::compose::psblend {

using color::blend::BlendMode;
using Rgb = std::array<float, 3>;

// ColorBurn, LinearBurn, ColorDodge, LinearDodge, VividLight, LinearLight, HardMix, Difference: a fill
// opacity below 1 weakens the blend colour instead of the coverage.
bool is_fill_sensitive(BlendMode mode) noexcept;

// The calling thread's flags: HDR while a 32-bit float document renders (additive modes do not clip
// at white), LAB_MIX while a Lab document renders (Normal mixes in CIELAB).
bool hdr() noexcept;
bool lab_mix() noexcept;

// Sets both flags on the calling thread and puts the previous values back when it ends.
class FlagScope {
 public:
  FlagScope(bool hdr, bool lab_mix) noexcept;
  ~FlagScope();
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool hdr_;
  bool lab_mix_;
};

// The gamma text layers blend in, process-wide; 1.45 at start. Storing keeps 1.45 for a value that is
// not finite and clamps the others to 1.0..2.2.
float text_gamma_setting() noexcept;
void set_text_gamma_setting(float gamma) noexcept;

Rgb blend_rgb(BlendMode mode, const Rgb& base, const Rgb& blend) noexcept;
Rgb blend_rgb_fill(BlendMode mode, const Rgb& base, const Rgb& blend, float fill) noexcept;
Rgba composite(BlendMode mode, const Rgba& dst, const Rgba& src, float opacity) noexcept;
Rgba composite_gamma(BlendMode mode, const Rgba& dst, const Rgba& src, float opacity, float gamma) noexcept;
Rgba composite_fill(BlendMode mode, const Rgba& dst, const Rgba& src, float opacity, float fill,
                    float gamma) noexcept;

// composite_fill of every source pixel whose alpha is above 0 onto the destination pixel.
void composite_fill_rows(std::span<Rgba> dst, std::span<const Rgba> src, BlendMode mode, float opacity,
                         float fill, float gamma);

// A clipped layer onto its base: where the base's alpha is above 0 its colour becomes that of
// composite_gamma over the base taken as opaque; the base's alpha never changes.
void composite_atop_rows(std::span<Rgba> base, std::span<const Rgba> src, BlendMode mode, float opacity,
                         float gamma);

// An adjustment's result mixed into the colour of dst: dst.rgb + (blend_rgb(dst, adjusted) − dst.rgb)·w
// where w = weight × mask value (weight alone without a mask) is above 0. Alpha is left alone.
void mix_adjusted_rows(std::span<Rgba> dst, std::span<const Rgba> adjusted, BlendMode mode, float weight,
                       const float* mask);

}  // namespace ostrel::compose::psblend

namespace ostrel::compose {

// Composites `src` (one pixel per destination pixel) onto `dst` in place; source pixels whose alpha is
// 0 or less are skipped. Normal at gamma 1 outside Lab documents is a straight source-over without a
// call per pixel; Dissolve draws noise fixed by document position.
void blend_into_g(Buffer& dst, std::span<const Rgba> src, color::blend::BlendMode mode, float opacity,
                  float gamma);
// The same onto pixels that cover `rect` row-major (a run of whole rows of a larger buffer).
void blend_into_region(std::span<Rgba> dst, const geom::Rect& rect, std::span<const Rgba> src,
                       color::blend::BlendMode mode, float opacity, float gamma);

}  // namespace ostrel::compose

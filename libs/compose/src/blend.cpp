/*
 * Blends rows of RGBA float pixels whose colour is not multiplied by alpha. The entry points
 * choose the blend mode and HDR variant once through px::dispatch, then loop over the per-pixel
 * kernels, so the choice is not repeated for each pixel. The HDR and Lab flags are read from the
 * calling thread when an entry point runs, so a FlagScope must be open on that thread beforehand.
 * blend_into_region tries the vector rows first, then plain Normal and Dissolve, and leaves the
 * rest to the generic loop.
 */
#include "ostrel/compose/blend.hpp"

#include <atomic>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "blend_px.hpp"
#include "blend_simd.hpp"
#include "ostrel/base/panic.hpp"

namespace ostrel::compose::psblend {

namespace {

// Per thread: a worker starts with both flags false and does not inherit a FlagScope opened on
// another thread.
thread_local bool t_hdr = false;
thread_local bool t_lab_mix = false;
std::atomic<float> g_text_gamma{1.45f};

void check_lengths(std::size_t dst, std::size_t src) {
  // The row loops index the source by the destination's size, so a shorter source would be read
  // past its end.
  if (dst != src) base::panic_assert_eq(dst, src, "source and destination pixel counts differ");
}

// f(maps) for a row loop: the remembering maps where there are powers to raise, the plain ones
// (never called) where gamma is 1.
template <class F>
void with_gamma_maps(float gamma, F&& f) {
  if (gamma == 1.0f) {
    px::GammaMaps g(gamma);
    f(g);
  } else {
    // The memo lives for one call, so its tables are never shared between threads. The two
    // branches pass different types, so f has to be generic.
    px::GammaMemo g(gamma);
    f(g);
  }
}

}  // namespace

bool is_fill_sensitive(BlendMode m) noexcept {
  using enum BlendMode;
  return m == ColorBurn || m == LinearBurn || m == ColorDodge || m == LinearDodge || m == VividLight ||
         m == LinearLight || m == HardMix || m == Difference;
}

bool hdr() noexcept { return t_hdr; }
bool lab_mix() noexcept { return t_lab_mix; }

// The members take the old flags before the body overwrites them, and the destructor puts them
// back. Nested scopes must therefore end in reverse order, on the thread that opened them.
FlagScope::FlagScope(bool hdr, bool lab_mix) noexcept : hdr_(t_hdr), lab_mix_(t_lab_mix) {
  t_hdr = hdr;
  t_lab_mix = lab_mix;
}

FlagScope::~FlagScope() {
  t_hdr = hdr_;
  t_lab_mix = lab_mix_;
}

float text_gamma_setting() noexcept { return g_text_gamma.load(std::memory_order_relaxed); }

void set_text_gamma_setting(float gamma) noexcept {
  // Finite settings are clamped to 1..2.2 and anything else falls back to 1.45: 3.0 stores 2.2,
  // 0.5 stores 1.0, NaN stores 1.45.
  float v = 1.45f;
  if (std::isfinite(gamma)) v = gamma < 1.0f ? 1.0f : (gamma > 2.2f ? 2.2f : gamma);
  g_text_gamma.store(v, std::memory_order_relaxed);
}

Rgba px::lab_normal(const Rgba& d, const Rgba& s, float c, float x, float a) noexcept {
  const auto ld = color::convert::srgb_to_lab(d[0], d[1], d[2]);
  const auto ls = color::convert::srgb_to_lab(s[0], s[1], s[2]);
  // The caller passes a = c + x, above 0, so the weights sum to 1: c = 0.75 and x = 0.25 give 0.75
  // and 0.25.
  const float wd = c / a, ws = x / a;
  const auto rgb = color::convert::lab_to_srgb(ld[0] * wd + ls[0] * ws, ld[1] * wd + ls[1] * ws,
                                               ld[2] * wd + ls[2] * ws);
  return {rgb[0], rgb[1], rgb[2], a};
}

Rgb blend_rgb(BlendMode mode, const Rgb& base, const Rgb& blend) noexcept {
  Rgb out;
  px::dispatch(mode, t_hdr, [&](auto m, auto h) { px::blend_rgb<m(), h()>(base.data(), blend.data(), out.data()); });
  return out;
}

Rgb blend_rgb_fill(BlendMode mode, const Rgb& base, const Rgb& blend, float fill) noexcept {
  Rgb out;
  px::dispatch(mode, t_hdr,
               [&](auto m, auto h) { px::blend_rgb_fill<m(), h()>(base.data(), blend.data(), fill, out.data()); });
  return out;
}

Rgba composite(BlendMode mode, const Rgba& dst, const Rgba& src, float opacity) noexcept {
  return px::dispatch(mode, t_hdr,
                      [&](auto m, auto h) { return px::composite<m(), h()>(dst, src, opacity, t_lab_mix); });
}

Rgba composite_gamma(BlendMode mode, const Rgba& dst, const Rgba& src, float opacity, float gamma) noexcept {
  // A single pixel gains little from remembered powers, so the plain maps avoid filling the memo's
  // tables.
  px::GammaMaps g(gamma);
  return px::dispatch(mode, t_hdr, [&](auto m, auto h) {
    // The Lab flag counts only at gamma 1; at any other gamma the mix is done in gamma space.
    return px::composite_any_gamma<m(), h()>(dst, src, opacity, g, t_lab_mix);
  });
}

Rgba composite_fill(BlendMode mode, const Rgba& dst, const Rgba& src, float opacity, float fill,
                    float gamma) noexcept {
  px::GammaMaps g(gamma);
  return px::dispatch(mode, t_hdr, [&](auto m, auto h) {
    return px::composite_fill<m(), h()>(dst, src, opacity, fill, g, t_lab_mix);
  });
}

void composite_fill_rows(std::span<Rgba> dst, std::span<const Rgba> src, BlendMode mode, float opacity,
                         float fill, float gamma) {
  check_lengths(dst.size(), src.size());
  const bool lab = t_lab_mix;
  with_gamma_maps(gamma, [&](auto& g) {
    px::dispatch(mode, t_hdr, [&](auto m, auto h) {
      for (std::size_t i = 0; i < dst.size(); ++i) {
        // Written as a negated comparison so that a NaN alpha is skipped along with zero.
        if (!(src[i][3] > 0.0f)) continue;
        dst[i] = px::composite_fill<m(), h()>(dst[i], src[i], opacity, fill, g, lab);
      }
    });
  });
}

void composite_atop_rows(std::span<Rgba> base, std::span<const Rgba> src, BlendMode mode, float opacity,
                         float gamma) {
  check_lengths(base.size(), src.size());
  const bool lab = t_lab_mix;
  with_gamma_maps(gamma, [&](auto& g) {
    px::dispatch(mode, t_hdr, [&](auto m, auto h) {
      for (std::size_t i = 0; i < base.size(); ++i) {
        Rgba& b = base[i];
        if (!(b[3] > 0.0f)) continue;
        // With base alpha taken as 1 the source's colour enters only through the blend, and the
        // real alpha is never written. In Normal, base 0.2 at alpha 0.5 under source 1.0 at weight
        // 0.25 becomes 0.2 * 0.75 + 1.0 * 0.25 = 0.4, still at alpha 0.5.
        const Rgba r = px::composite_any_gamma<m(), h()>({b[0], b[1], b[2], 1.0f}, src[i], opacity, g, lab);
        b[0] = r[0], b[1] = r[1], b[2] = r[2];
      }
    });
  });
}

void mix_adjusted_rows(std::span<Rgba> dst, std::span<const Rgba> adjusted, BlendMode mode, float weight,
                       const float* mask) {
  check_lengths(dst.size(), adjusted.size());
  if (!mask && !(weight > 0.0f)) return;
  px::dispatch(mode, t_hdr, [&](auto m, auto h) {
    for (std::size_t i = 0; i < dst.size(); ++i) {
      // A mask must hold one value per destination pixel; its length is not checked here. Weight
      // 0.5 and mask 0.5 give w = 0.25, which moves 0.4 toward a blended 0.8 as far as 0.5. Alpha
      // stays as it was.
      const float w = mask ? weight * mask[i] : weight;
      if (!(w > 0.0f)) continue;
      Rgba& d = dst[i];
      float B[3];
      px::blend_rgb<m(), h()>(d.data(), adjusted[i].data(), B);
      for (int c = 0; c < 3; ++c) d[c] = d[c] + (B[c] - d[c]) * w;
    }
  });
}

}  // namespace ostrel::compose::psblend

namespace ostrel::compose {

using color::blend::BlendMode;

namespace {

// Straight source-over with the layer's opacity: the common case of every render. The three colour
// channels and alpha go through one vector division; the operations are those of the scalar
// formula, so the bits are the same.
void normal_over(std::span<Rgba> dst, std::span<const Rgba> src, float opacity) {
  for (std::size_t i = 0; i < dst.size(); ++i) {
    const Rgba& s = src[i];
    const float e = opacity * s[3];
    if (!(e > 0.0f)) continue;
    Rgba& d = dst[i];
    // What the source leaves of the backdrop: e = 0.5 over alpha 0.5 gives g = 0.25 and a = 0.75.
    const float g = (1.0f - e) * d[3];
    const float a = e + g;
    if (!(a > 0.0f)) {
      d = {0, 0, 0, 0};
      continue;
    }
#if defined(__SSE2__)
    const __m128 num = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(s.data()), _mm_set1_ps(e)),
                                  _mm_mul_ps(_mm_loadu_ps(d.data()), _mm_set1_ps(g)));
    _mm_storeu_ps(d.data(), _mm_div_ps(num, _mm_set1_ps(a)));
    // The division also filled the alpha lane, with a value that is not the alpha, so this store
    // must come after it.
    d[3] = a;
#else
    d = {(s[0] * e + d[0] * g) / a, (s[1] * e + d[1] * g) / a, (s[2] * e + d[2] * g) / a, a};
#endif
  }
}

// A noise value of the document position, fixed so that tiles join and renders repeat.
inline float dissolve_noise(std::int32_t x, std::int32_t y) noexcept {
  // Unsigned arithmetic makes the wraparound well defined, for negative coordinates too.
  std::uint32_t h = (static_cast<std::uint32_t>(x) * 2376512323u) ^
                    ((static_cast<std::uint32_t>(y) * 3625334849u) ^ 2654435769u);
  h ^= h >> 15;
  h *= 739982445u;
  h ^= h >> 12;
  // The result runs from 0 to 65535/65536, never 1, so full coverage passes the test in dissolve
  // at every pixel and zero coverage at none.
  return static_cast<float>(h & 0xFFFFu) / 65536.0f;
}

void dissolve(std::span<Rgba> dst, const geom::Rect& rect, std::span<const Rgba> src, float opacity) {
  const std::size_t w = rect.width();
  // The width divides the index below, so an empty rect has to leave here.
  if (w == 0) return;
  const bool lab = psblend::lab_mix();
  const bool hdr = psblend::hdr();
  for (std::size_t i = 0; i < dst.size(); ++i) {
    const Rgba& s = src[i];
    if (!(s[3] > 0.0f)) continue;
    // Turns the row index into a document position: with width 4 and x0 = 10, index 6 is x = 12,
    // one row below y0.
    const auto x = static_cast<std::int32_t>(rect.x0 + static_cast<std::int64_t>(i % w));
    const auto y = static_cast<std::int32_t>(rect.y0 + static_cast<std::int64_t>(i / w));
    // Opacity and alpha act as a probability, not a weight: at coverage 0.3 a noise of 0.2 paints
    // the pixel solid and 0.7 leaves it alone. Opacity is spent here, so the composite below takes
    // 1.
    const Rgba solid{s[0], s[1], s[2], dissolve_noise(x, y) < opacity * s[3] ? 1.0f : 0.0f};
    if (hdr) {
      dst[i] = psblend::px::composite<BlendMode::Normal, true>(dst[i], solid, 1.0f, lab);
    } else {
      dst[i] = psblend::px::composite<BlendMode::Normal, false>(dst[i], solid, 1.0f, lab);
    }
  }
}

}  // namespace

void blend_into_g(Buffer& dst, std::span<const Rgba> src, BlendMode mode, float opacity, float gamma) {
  blend_into_region(dst.pixels, dst.rect, src, mode, opacity, gamma);
}

void blend_into_region(std::span<Rgba> d, const geom::Rect& rect, std::span<const Rgba> src, BlendMode mode,
                       float opacity, float gamma) {
  psblend::check_lengths(d.size(), src.size());
  const bool lab = psblend::lab_mix();
  // The vector rows take neither gamma nor the Lab flag, so they are tried only when both are
  // neutral. A false return passes the rows on to the paths below.
  if (gamma == 1.0f && !lab && psblend::simd::blend_rows(d, src, mode, opacity)) return;
  if (mode == BlendMode::Normal && gamma == 1.0f && !lab) {
    normal_over(d, src, opacity);
    return;
  }
  // Tested before the generic dispatch because this mode needs the rect for its noise; gamma plays
  // no part in it.
  if (mode == BlendMode::Dissolve) {
    dissolve(d, rect, src, opacity);
    return;
  }
  psblend::px::dispatch(mode, psblend::hdr(), [&](auto m, auto h) {
    if (gamma == 1.0f) {
      for (std::size_t i = 0; i < d.size(); ++i) {
        if (!(src[i][3] > 0.0f)) continue;
        d[i] = psblend::px::composite<m(), h()>(d[i], src[i], opacity, lab);
      }
    } else {
      // Made once outside the loop so that powers raised for one pixel serve the later ones.
      psblend::px::GammaMemo g(gamma);
      for (std::size_t i = 0; i < d.size(); ++i) {
        if (!(src[i][3] > 0.0f)) continue;
        d[i] = psblend::px::composite_gamma<m(), h()>(d[i], src[i], opacity, g);
      }
    }
  });
}

}  // namespace ostrel::compose

// CMYK documents composited in ink amounts (0..1, 1 = full ink).

#include <algorithm>

#include "adjust/round_trip.hpp"
#include "adjust/stored.hpp"
#include "native_band.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/adjust/brightness_contrast.hpp"
#include "ostrel/compose/adjust/evaluate.hpp"
#include "ostrel/compose/adjust/tone_luts.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::compose::native {

using geom::Rect;
namespace da = doc::adjust;

namespace {

// Four inks and alpha, all zero. With alpha 0 the first raster brings in its own colour undiluted:
// at w = 0.5 raster_pixels computes (0.5 × s + 0) / 0.5 = s. An adjustment below every raster
// changes nothing, because mix_adjusted passes over pixels without alpha.
constexpr std::array<float, 5> kStart{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

using Payload = std::variant<NativeRaster, Tables, Stored, Cmy, RoundTrip>;

// The item an adjustment layer becomes in an ink stack: its own form on inks where it has one,
// else the round trip through its RGB evaluation.
Payload ink_payload(const da::Adjustment& a, adjust::Depth depth, std::optional<float> tone_gamma) {
  // The tables sit behind a shared pointer to const, so copying an item does not copy them. The
  // identity flags are read through t.luts because the luts parameter has been moved from by then;
  // composite uses them to leave a channel alone.
  const auto tables = [](std::array<adjust::Lut, 4> luts) {
    Tables t{std::make_shared<const std::array<adjust::Lut, 4>>(std::move(luts)), {}};
    for (std::size_t c = 0; c < 4; ++c) t.identity[c] = adjust::is_identity_lut((*t.luts)[c]);
    return t;
  };
  if (const auto* bc = a.get_if<da::BrightnessContrast>()) {
    const adjust::Lut lut = adjust::ink_brightness_contrast_lut(bc->legacy, bc->brightness, bc->contrast);
    return tables({lut, lut, lut, lut});
  }
  // Levels and curves get ink tables only when their own space is Cmyk. In another space they fall
  // through to the round trip at the end.
  const auto* levels = a.get_if<da::Levels>();
  const auto* curves = a.get_if<da::Curves>();
  if ((levels && levels->space == da::ToneSpace::Cmyk) || (curves && curves->space == da::ToneSpace::Cmyk))
    return tables(adjust::tone_luts_depth(a, depth));
  // Cmy and Stored keep the address of the adjustment, so the document has to outlive the stack. A
  // colorizing hue/saturation is not taken here and ends in the round trip.
  if (const auto* hs = a.get_if<da::HueSaturation>(); hs && !hs->colorize) return Cmy{&a};
  if (a.get_if<da::ColorBalance>()) return Cmy{&a};
  // These three kinds must match the branches of with_stored_rule: a kind added only here would
  // call no mix there and the layer would have no effect.
  if (a.get_if<da::Invert>() || a.get_if<da::Posterize>() || a.get_if<da::Threshold>()) return Stored{&a};
  return RoundTrip{adjust::PreparedAdjustment::shared(a, tone_gamma, adjust::stored_rgb_depth(a, depth),
                                                      color::ColorMode::Cmyk)};
}

// Turns band pixels of five floats into the samples of the target format. No ink is white, so
// laying a pixel over paper is just scaling: ink 0.8 at alpha 0.25 becomes 0.2. With both flags
// set the result is also marked opaque.
template <bool Alpha, bool Matte>
void encode(const float* v, std::size_t n, float* out) {
  constexpr std::size_t C = Alpha ? 5 : 4;
  for (std::size_t i = 0; i < n; ++i) {
    const float* p = v + 5 * i;
    float* o = out + C * i;
    const float a = p[4];
    if constexpr (Alpha) {
      const float k = Matte && a < 1.0f ? a : 1.0f;
      for (int c = 0; c < 4; ++c) o[c] = p[c] * k;
      o[4] = Matte ? 1.0f : a;
    } else if constexpr (Matte) {
      // Ink over white paper.
      const float k = std::min(a, 1.0f);
      for (int c = 0; c < 4; ++c) o[c] = p[c] * k;
    } else {
      // Alpha is dropped without weighting the inks: 0.8 at alpha 0.25 stays 0.8, and a pixel
      // nothing was drawn on stays at the zero inks of kStart.
      std::copy_n(p, 4, o);
    }
  }
}

using Encoder = void (*)(const float*, std::size_t, float*);

// The alpha argument has to be that of the target format, since flatten sizes its output by the
// format's channel count and the encoder writes five or four samples per pixel accordingly.
Encoder encoder_for(bool alpha, bool matte) {
  if (alpha) return matte ? encode<true, true> : encode<true, false>;
  return matte ? encode<false, true> : encode<false, false>;
}

// The stored-channel rule of the adjustment, chosen once for a whole band.
template <class Mix>
void with_stored_rule(const da::Adjustment& a, adjust::Depth depth, Mix&& mix) {
  using color::ColorMode;
  // mix receives a differently typed rule in each branch, so the kind is tested once and the pixel
  // loop inside mix is built for that rule.
  if (a.get_if<da::Invert>()) {
    mix([&](float* v) { adjust::detail::stored_invert(ColorMode::Cmyk, depth, v, 4); });
  } else if (const auto* p = a.get_if<da::Posterize>()) {
    const unsigned levels = p->levels;
    mix([&](float* v) { adjust::detail::stored_posterize(levels, ColorMode::Cmyk, depth, v, 4); });
  } else if (const auto* t = a.get_if<da::Threshold>()) {
    const float level = t->level;
    mix([&](float* v) { adjust::detail::stored_threshold(level, ColorMode::Cmyk, v, 4); });
  }
}

}  // namespace

// On false, items may already hold the layers gathered before the refusal, so the caller must drop
// the list.
bool collect(std::span<const doc::Layer> layers, adjust::Depth depth, std::optional<float> tone_gamma,
             bool allow_adjustments, std::vector<Item>& items, std::size_t level) {
  return native_band::collect(
      layers, color::ColorMode::Cmyk, allow_adjustments, items, level,
      [](Item& item, const raster::Surface& s) {
        // The content bounds stay unset here; InkStack::create fills them in once the whole list
        // is known to be usable.
        item.payload = NativeRaster{&s, {}};
      },
      [&](Item& item, const da::Adjustment& a) {
        // Every adjustment finds some payload, at worst the round trip, so this callback never
        // refuses.
        item.payload = ink_payload(a, depth, tone_gamma);
        return true;
      });
}

// Gives no stack without a document, for a mode other than Cmyk, or when collect refuses a layer.
// The items point into ctx.doc.
std::optional<InkStack> InkStack::create(const Ctx& ctx) {
  if (!ctx.doc || ctx.doc->mode != color::ColorMode::Cmyk) return std::nullopt;
  InkStack stack;
  stack.depth = ctx.doc->depth;
  if (!collect(ctx.doc->layers, stack.depth, ctx.tone_gamma, true, stack.items, 0)) return std::nullopt;
  stack.space = color::convert::CmykSpace::for_profile(ctx.doc->icc_profile);
  // Done before the stack is handed out, because composite is const and several workers run it at
  // once on the same items.
  for (Item& item : stack.items) {
    if (auto* r = std::get_if<NativeRaster>(&item.payload)) native_band::note_content(*r);
  }
  return stack;
}

// Applies the items in list order, each working on what the earlier ones left in band. The band
// holds five floats for each pixel of rect. All scratch lists are local, so concurrent calls on
// different bands do not disturb each other.
void InkStack::composite(const Rect& rect, std::span<float> band) const {
  native_band::Scratch scratch;
  std::vector<std::array<float, 4>> inks;
  std::vector<float> alpha;
  adjust::RoundTripScratch round_trip;
  for (const Item& item : items) {
    if (const auto* r = std::get_if<NativeRaster>(&item.payload)) {
      native_band::composite_raster<4>(*r, item.opacity, item.mask, rect, band, scratch);
      continue;
    }
    if (!(item.opacity > 0.0f)) continue;
    const float* mask = native_band::mask_values(item.mask, rect, scratch.mask);
    if (const auto* t = std::get_if<Tables>(&item.payload)) {
      if (std::ranges::all_of(t->identity, [](bool i) { return i; })) continue;
      // The tables are indexed by light, not ink, hence the inversion on both sides: ink 0.3 is
      // looked up at 0.7, and a table value of 0.8 gives ink 0.2. Identity channels are copied to
      // keep their exact value.
      const auto& luts = *t->luts;
      native_band::mix_adjusted<4>(item.opacity, mask, band, [&](std::size_t, const float* v, float* out) {
        for (std::size_t c = 0; c < 4; ++c)
          out[c] = t->identity[c] ? v[c] : 1.0f - adjust::lut_lookup(luts[c], 1.0f - v[c]);
      });
    } else if (const auto* s = std::get_if<Stored>(&item.payload)) {
      with_stored_rule(*s->adjustment, depth, [&](auto&& rule) {
        native_band::mix_adjusted<4>(item.opacity, mask, band, [&](std::size_t, const float* v, float* out) {
          // The rule overwrites its argument, so it works on a copy; mix_adjusted still needs the
          // old values in the band for partial coverage.
          std::copy_n(v, 4, out);
          rule(out);
        });
      });
    } else if (const auto* c = std::get_if<Cmy>(&item.payload)) {
      native_band::mix_band_op<4>(item.opacity, mask, band, inks,
                                  [&](auto& values) { adjust::apply_cmy(*c->adjustment, values); });
    } else if (const auto* t = std::get_if<RoundTrip>(&item.payload)) {
      if (t->rgb.changes_nothing()) continue;
      native_band::alpha_of<4>(band, alpha);
      native_band::mix_band_op<4>(item.opacity, mask, band, inks, [&](auto& values) {
        // Installed on whichever worker runs this chunk, and only for the length of the
        // conversion.
        color::convert::Restore guard(space);
        adjust::ink_round_trip(t->rgb, rect, values, alpha, round_trip);
      });
    }
  }
}

bool render_cmyk(const Ctx& ctx, const Rect& rect, std::int32_t tile, Buffer& out) {
  const auto stack = InkStack::create(ctx);
  if (!stack) return false;
  // A stack of rasters alone is declined, and so is an empty one, for which all_of is true. Out
  // has not been touched at that point.
  if (std::ranges::all_of(stack->items,
                          [](const Item& i) { return std::holds_alternative<NativeRaster>(i.payload); })) {
    return false;
  }
  native_band::render<4>(*stack, rect, tile, kStart, out, [&](const float* v, std::size_t n, Rgba* px) {
    color::convert::Restore guard(stack->space);
    native_band::runs_to_rgb<4>(
        v, n, px, [](const float* p) { return color::convert::cmyk_to_rgb(p[0], p[1], p[2], p[3]); });
  });
  return true;
}

std::optional<raster::Surface> flatten_cmyk(const Ctx& ctx, const Rect& rect,
                                            const color::PixelFormat& format, bool matte) {
  // Unlike render_cmyk, this accepts a stack without adjustments; only the format's mode or a
  // failed create gives no surface.
  if (format.mode != color::ColorMode::Cmyk) return std::nullopt;
  const auto stack = InkStack::create(ctx);
  if (!stack) return std::nullopt;
  return native_band::flatten<4>(*stack, rect, format, kStart, encoder_for(format.alpha, matte));
}

}  // namespace ostrel::compose::native

// Lab documents composited in their stored values: L/100, (a + 128)/255, (b + 128)/255.

#include <algorithm>

#include "adjust/round_trip.hpp"
#include "native_band.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/adjust/lab_stored_op.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::compose::native_lab {

using geom::Rect;

namespace {

// The stored form of a = 0 or b = 0, about 0.502; a stored zero would mean -128 instead.
constexpr float kNeutral = 128.0f / 255.0f;
constexpr std::array<float, 4> kStart{0.0f, kNeutral, kNeutral, 0.0f};

// Lets render_lab decline stacks made of rasters alone, and empty ones.
bool any_adjustment(const std::vector<Item>& items) {
  return std::ranges::any_of(items, [](const Item& i) { return i.adjustment; });
}

// Undoes the storage scaling before converting: a stored L of 0.5 becomes 50, and kNeutral becomes
// 0.
void to_rgb(const float* v, std::size_t n, Rgba* out) {
  native_band::runs_to_rgb<3>(v, n, out, [](const float* p) {
    return color::convert::lab_to_srgb(100.0f * p[0], 255.0f * p[1] - 128.0f, 255.0f * p[2] - 128.0f);
  });
}

// Turns band pixels of four floats into three or four samples. Matte lays them over white, which
// in stored Lab is L = 1 with both colour axes at kNeutral, so unlike ink the values must be mixed
// and not merely scaled.
template <bool Alpha, bool Matte>
void encode(const float* v, std::size_t n, float* out) {
  constexpr std::size_t C = Alpha ? 4 : 3;
  for (std::size_t i = 0; i < n; ++i) {
    const float* p = v + 4 * i;
    float* o = out + C * i;
    const float a = p[3];
    if constexpr (Matte) {
      // For example, L 0.4 at alpha 0.5 gives 0.5 + 0.2 = 0.7.
      o[0] = (1.0f - a) + a * p[0];
      o[1] = (1.0f - a) * kNeutral + a * p[1];
      o[2] = (1.0f - a) * kNeutral + a * p[2];
      if constexpr (Alpha) o[3] = 1.0f;
    } else if (!(a > 0.0f)) {
      // Pixels without alpha are written as zeros, not as the kNeutral values of kStart, and so
      // equal the all-zero default of the surface that flatten creates.
      std::fill_n(o, C, 0.0f);
    } else {
      std::copy_n(p, C, o);
    }
  }
}

using Encoder = void (*)(const float*, std::size_t, float*);

Encoder encoder_for(bool alpha, bool matte) {
  if (alpha) return matte ? encode<true, true> : encode<true, false>;
  return matte ? encode<false, true> : encode<false, false>;
}

}  // namespace

bool collect(std::span<const doc::Layer> layers, adjust::Depth depth, std::optional<float> tone_gamma,
             bool allow_adjustments, std::vector<Item>& items, std::size_t level) {
  return native_band::collect(
      layers, color::ColorMode::Lab, allow_adjustments, items, level,
      [](Item& item, const raster::Surface& s) { item.raster.surface = &s; },
      [&](Item& item, const doc::adjust::Adjustment& a) {
        // Exactly one of op and rgb ends up set for an adjustment. composite relies on this: when
        // op is empty it dereferences rgb without a test.
        item.op = adjust::lab_stored_op(a, depth);
        if (!item.op) {
          item.rgb = adjust::PreparedAdjustment::shared(a, tone_gamma, adjust::stored_rgb_depth(a, depth),
                                                        color::ColorMode::Lab);
        }
        item.adjustment = true;
        return true;
      });
}

// Gives no stack without a document, in another mode, or when collect refuses a layer. The raster
// items keep pointers to the document's surfaces, so the document must outlive the stack.
std::optional<LabStack> LabStack::create(const Ctx& ctx) {
  if (!ctx.doc || ctx.doc->mode != color::ColorMode::Lab) return std::nullopt;
  LabStack stack;
  if (!collect(ctx.doc->layers, ctx.doc->depth, ctx.tone_gamma, true, stack.items, 0)) return std::nullopt;
  for (Item& item : stack.items) {
    // Adjustment items are left out because their raster.surface was never set, and note_content
    // dereferences it.
    if (!item.adjustment) native_band::note_content(item.raster);
  }
  return stack;
}

// Runs the items in list order over a band of four floats per pixel. Workers call it at the same
// time on one stack, so everything it writes is either local or in the caller's band.
void LabStack::composite(const Rect& rect, std::span<float> band) const {
  native_band::Scratch scratch;
  std::vector<std::array<float, 3>> adjusted;
  std::vector<float> alpha;
  adjust::RoundTripScratch round_trip;
  for (const Item& item : items) {
    if (!item.adjustment) {
      native_band::composite_raster<3>(item.raster, item.opacity, item.mask, rect, band, scratch);
      continue;
    }
    if (!(item.opacity > 0.0f)) continue;
    const float* mask = native_band::mask_values(item.mask, rect, scratch.mask);
    if (item.op) {
      native_band::mix_band_op<3>(item.opacity, mask, band, adjusted,
                                  [&](auto& values) { item.op->apply(values); });
    } else if (!item.rgb->changes_nothing()) {
      // The round trip takes alpha as a separate list, since mix_band_op hands over colour values
      // only. Mixing leaves alpha as it was.
      native_band::alpha_of<3>(band, alpha);
      native_band::mix_band_op<3>(item.opacity, mask, band, adjusted, [&](auto& values) {
        adjust::lab_round_trip(*item.rgb, rect, values, alpha, round_trip);
      });
    }
  }
}

bool render_lab(const Ctx& ctx, const Rect& rect, std::int32_t tile, Buffer& out) {
  const auto stack = LabStack::create(ctx);
  // Returns before out is written, so a declined render leaves the caller's buffer as it was.
  if (!stack || !any_adjustment(stack->items)) return false;
  native_band::render<3>(*stack, rect, tile, kStart, out, to_rgb);
  return true;
}

std::optional<raster::Surface> flatten_lab(const Ctx& ctx, const Rect& rect, const color::PixelFormat& format,
                                           bool matte) {
  // A raster-only stack is accepted here, unlike in render_lab.
  if (format.mode != color::ColorMode::Lab) return std::nullopt;
  const auto stack = LabStack::create(ctx);
  if (!stack) return std::nullopt;
  return native_band::flatten<3>(*stack, rect, format, kStart, encoder_for(format.alpha, matte));
}

}  // namespace ostrel::compose::native_lab

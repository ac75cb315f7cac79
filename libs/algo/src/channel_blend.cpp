/*
 * Blends float samples with a per-sample formula and mixes the outcome back over the old value by
 * opacity, mask and selection. One switch turns the blend into a functor type, and the entry
 * points hand that switch a generic lambda, so their loops are compiled around a single formula.
 * Plain planes run in parallel ranges; surfaces run tile by tile through the tile driver, whose
 * Stop is passed back to the caller. Source planes, masks and selections are laid out row by row
 * over the canvas rectangle and must cover it.
 */
#include "ostrel/algo/channel_blend.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::channel_blend {
namespace {

using color::blend::BlendMode;
namespace td = raster::tile_driver;

// NaN has to leave first: comparisons with it are false, so the clamp would let it through.
// Infinities do clamp, to 0 or 1.
inline float finish(float r) noexcept {
  if (std::isnan(r)) return 0.0f;
  return std::clamp(r, 0.0f, 1.0f);
}

// The formulas, written once; each pass instantiates its loop for one of them so that the loop
// body holds the formula itself, not a choice among them.
template <BlendMode M>
struct ModeFn {
  float operator()(float a, float b) const noexcept { return finish(raw(a, b)); }

  // In the surface passes a is the value already there and b is the source, so swapping them
  // changes the asymmetric modes. Results may leave 0..1, because operator() runs them through
  // finish.
  static float raw(float a, float b) noexcept {
    if constexpr (M == BlendMode::Darken) {
      return std::min(a, b);
    } else if constexpr (M == BlendMode::Multiply) {
      return a * b;
    } else if constexpr (M == BlendMode::ColorBurn) {
      // Testing a before b keeps white white even under a black source, and keeps b = 0 out of the
      // division. For a = 0.8, b = 0.5: 0.2 / 0.5 = 0.4, giving 0.6.
      return a >= 1.0f ? 1.0f : b <= 0.0f ? 0.0f : 1.0f - std::min((1.0f - a) / b, 1.0f);
    } else if constexpr (M == BlendMode::LinearBurn) {
      return std::max(a + b - 1.0f, 0.0f);
    } else if constexpr (M == BlendMode::Lighten) {
      return std::max(a, b);
    } else if constexpr (M == BlendMode::Screen) {
      return a + b - a * b;
    } else if constexpr (M == BlendMode::ColorDodge) {
      // The mirror of ColorBurn: black stays black even when b is 1, and the divisor never reaches
      // zero. For a = 0.2, b = 0.5 the result is 0.4.
      return a <= 0.0f ? 0.0f : b >= 1.0f ? 1.0f : std::min(a / (1.0f - b), 1.0f);
    } else if constexpr (M == BlendMode::LinearDodge) {
      return std::min(a + b, 1.0f);
    } else if constexpr (M == BlendMode::Overlay) {
      // The choice hangs on a. Both branches give b at a = 0.5, so there is no jump where they
      // meet.
      if (a <= 0.5f) return 2.0f * a * b;
      const float t = 2.0f * a - 1.0f;
      return b + t - b * t;
    } else if constexpr (M == BlendMode::SoftLight) {
      // Both halves reduce to a at b = 0.5, so they join without a step. The max keeps a negative
      // a from making the square root NaN.
      return b <= 0.5f ? 2.0f * a * b + a * a * (1.0f - 2.0f * b)
                       : 2.0f * a * (1.0f - b) + std::sqrt(std::max(a, 0.0f)) * (2.0f * b - 1.0f);
    } else if constexpr (M == BlendMode::HardLight) {
      // Overlay with the roles of a and b exchanged: here the source picks the branch.
      if (b <= 0.5f) return 2.0f * a * b;
      const float t = 2.0f * b - 1.0f;
      return a + t - a * t;
    } else if constexpr (M == BlendMode::VividLight) {
      // The extremes of b return early, which keeps 2b above zero in the burn half below.
      if (b <= 0.0f) return 0.0f;
      if (b >= 1.0f) return 1.0f;
      if (b <= 0.5f) return a >= 1.0f ? 1.0f : 1.0f - std::min((1.0f - a) / (2.0f * b), 1.0f);
      if (a <= 0.0f) return 0.0f;
      // Stretches the upper half of b to 0..1 for the dodge: b = 0.75 gives t = 0.5, so a = 0.3
      // becomes 0.6.
      const float t = 2.0f * (b - 0.5f);
      return t >= 1.0f ? 1.0f : std::min(a / (1.0f - t), 1.0f);
    } else if constexpr (M == BlendMode::LinearLight) {
      // Spans −1..2 for inputs in 0..1 and relies on finish to cut it back.
      return a + 2.0f * b - 1.0f;
    } else if constexpr (M == BlendMode::PinLight) {
      return b <= 0.5f ? std::min(a, 2.0f * b) : std::max(a, 2.0f * b - 1.0f);
    } else if constexpr (M == BlendMode::HardMix) {
      float v;
      if (b <= 0.5f) {
        // A burn or dodge as in VividLight, but with small tolerances at the ends of a, so an
        // almost white or almost black value counts as the end itself.
        v = a >= 0.9999f ? 1.0f : b <= 0.0f ? 0.0f : 1.0f - std::min((1.0f - a) / (2.0f * b), 1.0f);
      } else {
        v = a <= 0.0001f ? 0.0f : b >= 1.0f ? 1.0f : std::min(a / (2.0f * (1.0f - b)), 1.0f);
      }
      // The threshold sits just under one half so that a tie counts as white despite rounding: a =
      // b = 0.5 gives v = 0.5 and returns 1.
      return v < 0.499999f ? 0.0f : 1.0f;
    } else if constexpr (M == BlendMode::Difference) {
      return std::abs(a - b);
    } else if constexpr (M == BlendMode::Exclusion) {
      return a + b - 2.0f * a * b;
    } else if constexpr (M == BlendMode::Subtract) {
      return std::max(a - b, 0.0f);
    } else if constexpr (M == BlendMode::Divide) {
      // Division by zero is settled by hand: anything positive over zero is 1, and zero over zero
      // is 0.
      return b <= 0.0f ? (a > 0.0f ? 1.0f : 0.0f) : std::min(a / b, 1.0f);
    } else if constexpr (M == BlendMode::Reflect) {
      return b >= 1.0f ? 1.0f : std::min(a * a / (1.0f - b), 1.0f);
    } else if constexpr (M == BlendMode::Glow) {
      return a >= 1.0f ? 1.0f : std::min(b * b / (1.0f - a), 1.0f);
    } else if constexpr (M == BlendMode::Negation) {
      return 1.0f - std::abs(1.0f - a - b);
    } else if constexpr (M == BlendMode::Xor) {
      // Clamping comes before the cast because a negative float has no defined conversion to
      // unsigned. For 0.2 and 1.0 the bytes are 51 and 255, their xor is 204, and the result is
      // 0.8.
      auto byte = [](float v) {
        return static_cast<unsigned>(std::min(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f), 255.0f));
      };
      return static_cast<float>(byte(a) ^ byte(b)) / 255.0f;
    } else if constexpr (M == BlendMode::PaintNetColorBurn) {
      // Differs from ColorBurn at one corner: a = 1 over b = 0 gives 0 here and 1 there.
      return b <= 0.0f ? 0.0f : std::max(1.0f - (1.0f - a) / b, 0.0f);
    } else if constexpr (M == BlendMode::PaintNetColorDodge) {
      // Differs from ColorDodge at one corner: a = 0 with b = 1 gives 1 here and 0 there.
      return b >= 1.0f ? 1.0f : std::min(a / (1.0f - b), 1.0f);
    } else {
      return b;  // Normal, and the modes that are refused before a blend is made
    }
  }
};

// The scale divides the sum, so scale 2 with offset 0 is an average: 0.4 and 0.8 give 0.6.
struct AddFn {
  float scale, offset;
  float operator()(float a, float b) const noexcept { return finish((a + b) / scale + offset); }
};

struct SubtractFn {
  float scale, offset;
  float operator()(float a, float b) const noexcept { return finish((a - b) / scale + offset); }
};

// Calls f with the formula of the blend: the one switch of a pass.
template <class F>
void with_formula(const Blend& blend, F&& f) {
  // The operation is looked at before the mode, so Add and Subtract ignore blend.mode.
  // Op::Subtract carries scale and offset, unlike BlendMode::Subtract.
  if (blend.op == Op::Add) return f(AddFn{blend.scale, blend.offset});
  if (blend.op == Op::Subtract) return f(SubtractFn{blend.scale, blend.offset});
  switch (blend.mode) {
// Each case instantiates the caller's lambda again. A mode given a formula in ModeFn must be
// listed here too, or it falls to the default and merely copies the source.
#define OSTREL_BLEND_CASE(M) \
  case BlendMode::M:         \
    return f(ModeFn<BlendMode::M>{});
    OSTREL_BLEND_CASE(Darken)
    OSTREL_BLEND_CASE(Multiply)
    OSTREL_BLEND_CASE(ColorBurn)
    OSTREL_BLEND_CASE(LinearBurn)
    OSTREL_BLEND_CASE(Lighten)
    OSTREL_BLEND_CASE(Screen)
    OSTREL_BLEND_CASE(ColorDodge)
    OSTREL_BLEND_CASE(LinearDodge)
    OSTREL_BLEND_CASE(Overlay)
    OSTREL_BLEND_CASE(SoftLight)
    OSTREL_BLEND_CASE(HardLight)
    OSTREL_BLEND_CASE(VividLight)
    OSTREL_BLEND_CASE(LinearLight)
    OSTREL_BLEND_CASE(PinLight)
    OSTREL_BLEND_CASE(HardMix)
    OSTREL_BLEND_CASE(Difference)
    OSTREL_BLEND_CASE(Exclusion)
    OSTREL_BLEND_CASE(Subtract)
    OSTREL_BLEND_CASE(Divide)
    OSTREL_BLEND_CASE(Reflect)
    OSTREL_BLEND_CASE(Glow)
    OSTREL_BLEND_CASE(Negation)
    OSTREL_BLEND_CASE(Xor)
    OSTREL_BLEND_CASE(PaintNetColorBurn)
    OSTREL_BLEND_CASE(PaintNetColorDodge)
#undef OSTREL_BLEND_CASE
    default:
      return f(ModeFn<BlendMode::Normal>{});
  }
}

// Enough planes for a list of indices 0..n−1 to stay on the stack; colour modes have at most four.
constexpr std::size_t MAX_COLORS = 15;

// Rows of a pass's bands: whole planes split into runs long enough to outweigh the hand-out.
constexpr std::size_t GRAIN = std::size_t{1} << 15;

// Index of a canvas point in a row-by-row plane. The subtraction is done in 64 bits, since the
// distance between two 32-bit coordinates may not fit in 32. With x0 = −10, y0 = 5 and width 100,
// the point (−8, 7) is 2 · 100 + 2 = 202. The point must lie inside the canvas, as a negative
// difference would wrap to a huge index.
std::size_t plane_index(const geom::Rect& canvas, std::int32_t x, std::int32_t y) {
  return static_cast<std::size_t>(static_cast<std::int64_t>(y) - canvas.y0) * canvas.width() +
         static_cast<std::size_t>(static_cast<std::int64_t>(x) - canvas.x0);
}

}  // namespace

// Goes through the switch on every call, which suits single values; whole planes belong in
// calculate, where the switch runs once.
float blend_value(const Blend& blend, float a, float b) noexcept {
  float r = 0.0f;
  with_formula(blend, [&](auto fn) { r = fn(a, b); });
  return r;
}

// Moves a towards the formula's result by opacity times mask: a = 0.2, result 0.8, opacity 0.5 and
// mask 0.5 give 0.35. The length comes from out, and longer inputs are simply not read to their
// end. An empty mask means full strength. Index k reads only index k, so out may be exactly the
// same storage as a or b, but not a shifted overlap. The mix itself is not clamped.
void calculate(const Blend& blend, std::span<const float> a, std::span<const float> b, float opacity,
               std::span<const float> mask, std::span<float> out) {
  const std::size_t count = out.size();
  if (a.size() < count || b.size() < count || (!mask.empty() && mask.size() < count))
    throw base::Panic("calculate: a plane is shorter than the result");
  with_formula(blend, [&](auto fn) {
    base::parallel_for_ranges(count, GRAIN, [&](std::size_t begin, std::size_t end) {
      if (mask.empty()) {
        for (std::size_t k = begin; k < end; ++k) out[k] = a[k] + (fn(a[k], b[k]) - a[k]) * opacity;
      } else {
        for (std::size_t k = begin; k < end; ++k) out[k] = a[k] + (fn(a[k], b[k]) - a[k]) * opacity * mask[k];
      }
    });
  });
}

// Blends the average of the source planes into the first channel of the target and returns a new
// surface; the target is only read. Other channels of the pixels it works on are set to zero.
std::expected<raster::Surface, td::Stop> blend_into_channel(const Blend& blend, const raster::Surface& target,
                                                            const geom::Rect& canvas,
                                                            std::span<const std::vector<float>> source,
                                                            const Coverage& coverage) {
  const std::size_t planes = source.size();
  if (planes == 0) throw base::Panic("blend_into_channel: no source planes");
  auto positions = td::positions(canvas);
  if (!positions) return std::unexpected(positions.error());
  const color::PixelFormat format = target.format();
  const std::size_t stride = format.channels();
  const float count = static_cast<float>(planes);
  const td::Source from(target);
  raster::Surface out(format);
  std::expected<void, td::Stop> ran;
  with_formula(blend, [&](auto fn) {
    auto kernel = [&](const td::Position& p) {
      // A surface holding just this tile, so reading the region touches no other tile of the
      // target.
      raster::Surface scratch(format);
      scratch.put_tiles(raster::TileEntry{p.coord, from.at(p.coord)});
      std::vector<float> samples;
      scratch.read_region_into(p.rect, samples);
      const std::size_t w = p.rect.width();
      for (std::int32_t y = p.rect.y0; y < p.rect.y1; ++y) {
        // Two layouts meet here: source and masks are indexed across the whole canvas, while
        // samples hold p.rect alone and step by its own width.
        const std::size_t at = plane_index(canvas, p.rect.x0, y);
        float* row = samples.data() + static_cast<std::size_t>(y - p.rect.y0) * w * stride;
        for (std::size_t x = 0; x < w; ++x) {
          const std::size_t k = at + x;
          float s = 0.0f;
          for (std::size_t c = 0; c < planes; ++c) s += source[c][k];
          s /= count;
          float cover = coverage.opacity;
          if (!coverage.mask.empty()) cover *= coverage.mask[k];
          if (!coverage.selection.empty()) cover *= coverage.selection[k];
          float* px = row + x * stride;
          const float d = px[0];
          const float v = d + (fn(d, s) - d) * cover;
          // Clamped again after the mix, because opacity, mask and selection are taken as given
          // and could push the value out of range.
          px[0] = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
          std::fill(px + 1, px + stride, 0.0f);
        }
      }
      raster::Surface made(format);
      made.write_region(p.rect, samples);
      // begin() may be dereferenced only if the write left a tile behind; otherwise the driver is
      // told to keep what is there.
      if (made.tiles().empty()) return td::Result::keep();
      return td::Result::put_encoded(made.tiles().begin()->second);
    };
    // The driver is started inside the callback because the kernel's type depends on fn. The
    // outcome leaves through ran, as with_formula returns nothing.
    ran = td::run(out, *positions, kernel, {.prune = true});
  });
  if (!ran) return std::unexpected(ran.error());
  return out;
}

// Edits the layer in place. The last channel is alpha and the others are colours.
std::expected<void, td::Stop> blend_into_layer(const Blend& blend, raster::Surface& layer, const geom::Rect& canvas,
                                               std::span<const std::vector<float>> source, const Coverage& coverage,
                                               bool preserve_transparency, bool prune) {
  const std::size_t stride = layer.format().channels();
  if (stride < 2 || stride - 1 > MAX_COLORS || source.empty())
    throw base::Panic("blend_into_layer: needs colour samples with alpha and a source plane");
  const std::size_t colors = stride - 1;
  std::array<const float*, MAX_COLORS> planes{};
  // Colours without a plane of their own reuse the first one, so a single grey plane can feed red,
  // green and blue alike.
  for (std::size_t c = 0; c < colors; ++c) planes[c] = source[c < source.size() ? c : 0].data();
  auto positions = td::positions(canvas);
  if (!positions) return std::unexpected(positions.error());
  const td::Source from(layer);
  std::expected<void, td::Stop> ran;
  with_formula(blend, [&](auto fn) {
    auto edit = [&](const td::Position& p, std::span<float> samples) {
      bool changed = false;
      const std::size_t w = p.rect.width();
      std::array<float, MAX_COLORS> t{};
      for (std::int32_t y = p.rect.y0; y < p.rect.y1; ++y) {
        const std::size_t at = plane_index(canvas, p.rect.x0, y);
        float* row = samples.data() + static_cast<std::size_t>(y - p.rect.y0) * w * stride;
        for (std::size_t x = 0; x < w; ++x) {
          const std::size_t k = at + x;
          float* px = row + x * stride;
          const float a = std::clamp(px[colors], 0.0f, 1.0f);
          float cover = coverage.opacity;
          if (!coverage.mask.empty()) cover *= coverage.mask[k];
          if (!coverage.selection.empty()) cover *= coverage.selection[k];
          for (std::size_t c = 0; c < colors; ++c) {
            const float s = planes[c][k];
            // Fades the formula by the backdrop's alpha: over a transparent pixel the plain source
            // remains, over an opaque one the full formula. With s = 0.8, formula 0.4 and a = 0.5
            // this is 0.6.
            t[c] = s + a * (fn(px[c], s) - s);
          }
          if (preserve_transparency) {
            // Alpha keeps its clamped value here; colours move by alpha times coverage, so a fully
            // transparent pixel is left untouched.
            const float kk = a * cover;
            if (kk <= 0.0f) continue;
            for (std::size_t c = 0; c < colors; ++c) px[c] += kk * (t[c] - px[c]);
            px[colors] = a;
          } else {
            if (cover <= 0.0f) continue;
            // Union of the two coverages: cover 0.5 over alpha 0.5 gives 0.75, with colour weights
            // 0.5 and 0.25 divided by that sum. A positive cover and an alpha within 0..1 keep the
            // divisor above zero.
            const float out = cover + a * (1.0f - cover);
            for (std::size_t c = 0; c < colors; ++c) px[c] = (cover * t[c] + a * (1.0f - cover) * px[c]) / out;
            px[colors] = out;
          }
          changed = true;
        }
      }
      // Stays false when every pixel was skipped, which tells edit_samples that the tile's samples
      // are as they were.
      return changed;
    };
    auto kernel = [&](const td::Position& p) {
      return td::edit_samples(from, p, [&](std::span<float> samples) { return edit(p, samples); });
    };
    ran = td::run(layer, *positions, kernel, {.prune = prune});
  });
  return ran;
}

}  // namespace ostrel::algo::channel_blend

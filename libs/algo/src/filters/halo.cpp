/*
 * Works out how far around a pixel each filter may read, then which area a filter can change and
 * how large its tiles should be. A FilterParams goes through std::visit into HaloOf, which answers
 * with a Halo that is either global or local with a margin in pixels. For a filter gallery the
 * margin is the sum of effect_margin over its effects, while halo_for swaps the fixed Relight
 * margin for one computed from the bounds. output_area and tile_side both start from halo_for, so
 * changing one margin here moves the result area and can move the tile size too.
 */
#include <algorithm>
#include <cmath>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/filters/fxutil.hpp"
#include "ostrel/base/saturating.hpp"
#include "pixel_ops.hpp"

namespace ostrel::algo {
namespace {

using namespace filters;
using base::sat_add;
using artistic::GalleryFilter;

std::int32_t ceil_i(float x) { return base::saturating_cast<std::int32_t>(std::ceil(x)); }
// Drops the fraction where ceil_i would round up: a RoughPastels strokeLength of 5 gives 3.5, so
// 3, and a margin of 3 + 8 = 11.
std::int32_t trunc_i(float x) { return base::saturating_cast<std::int32_t>(x); }
// max and clamp by plain comparisons, so a NaN passes through them.
float pmax(float x, float a) { return x < a ? a : x; }
float pmin(float x, float b) { return x > b ? b : x; }
float pclamp(float x, float a, float b) { return pmin(pmax(x, a), b); }
// max(x, 0) and max(x, 1) that take the other operand for a NaN.
float max0(float x) { return std::fmax(x, 0.0f); }

Halo local(std::int32_t m) { return {false, m}; }
constexpr Halo kGlobal{true, 0};

// The radii are summed in 64 bits and clamped once at the end, so adding them cannot overflow the
// 32-bit margin.
std::int32_t reach_of(float sigma) {
  std::int64_t sum = 0;
  for (std::size_t r : fxutil::gauss_radii(sigma)) sum += static_cast<std::int64_t>(r);
  return base::clamp_cast<std::int32_t>(sum);
}
// σ ≥ 0.3 ? R(σ) + x : y
std::int32_t g(float sigma, std::int32_t x, std::int32_t y) { return sigma >= 0.3f ? sat_add(reach_of(sigma), x) : y; }
// A NaN fails x > 0 and so counts as 0, as do negative values; only positive values reach the
// cast.
std::uint32_t floor_plus(float x) { return x > 0 ? base::saturating_cast<std::uint32_t>(x) : 0; }
// Half of n rounded up, but at least 1. Writing it as n - n / 2 avoids the overflow that n + 1
// could cause: 5 gives 5 - 2 = 3, and 0 is lifted to 1.
std::int32_t halfup(std::uint64_t n) {
  const std::uint64_t h = n - n / 2;
  return base::clamp_cast<std::int32_t>(h < 1 ? 1 : h);
}

// Margin for one gallery effect, computed from the same named settings the effect is given.
// Effects that blur use g, whose sigma is built from the settings; the others use a fixed number
// or scale a length, and 0 means the effect needs nothing beyond the pixel itself.
std::int32_t effect_margin(const artistic::GalleryEffect& e) {
  auto v = [&](std::string_view k) { return e.get(k); };
  switch (e.filter) {
    case GalleryFilter::ColoredPencil:
    case GalleryFilter::TornEdges: return 2;
    case GalleryFilter::FilmGrain:
    case GalleryFilter::DiffuseGlow:
    case GalleryFilter::ChalkCharcoal:
    case GalleryFilter::ConteCrayon:
    case GalleryFilter::Reticulation:
    case GalleryFilter::Craquelure:
    case GalleryFilter::Grain:
    case GalleryFilter::MosaicTiles:
    case GalleryFilter::Texturizer: return 0;
    // Higher edgeFidelity shrinks the sigma: edgeSimplicity 4 with edgeFidelity 2 gives 4 * (1.1 -
    // 0.6) + 0.5 = 2.5, so the margin is the reach of 2.5 plus 1.
    case GalleryFilter::Cutout: return g(v("edgeSimplicity") * (1.1f - 0.3f * v("edgeFidelity")) + 0.5f, 1, 0);
    case GalleryFilter::DryBrush:
    // With brushSize 2, halfup(3) is 2, so the margin is 2 * 2 + 5 = 9.
    case GalleryFilter::Fresco: return sat_add(2 * halfup(std::uint64_t{floor_plus(v("brushSize"))} + 1), 5);
    case GalleryFilter::Sponge: return sat_add(2 * halfup(std::uint64_t{floor_plus(v("brushSize"))} + 1), 1);
    case GalleryFilter::NeonGlow: return g(0.6f * std::fabs(v("glowSize")) + 0.5f, 1, 0);
    case GalleryFilter::PaintDaubs: return sat_add(2 * halfup(artistic::daubs_radius(e)), 6);
    case GalleryFilter::PaletteKnife:
      // The stroke part and the softness part add up. A strokeSize of 12 gives 12 / 3 = 4, halved
      // to 2, so 2 * 2 + 1 = 5; softness then adds its blur reach plus 1, or nothing while its
      // sigma is below 0.3.
      return sat_add(sat_add(2 * halfup(floor_plus(std::fmax(v("strokeSize") / 3.0f, 1.0f))), 1),
                     g(0.5f * v("softness"), 1, 0));
    // Less detail means a wider blur: smoothness 2 with detail 10 gives 1 + 0.5 + 0.2 * 5 = 2.5,
    // whereas detail 15 adds nothing to the sigma.
    case GalleryFilter::PlasticWrap: return g(0.5f * v("smoothness") + 0.5f + 0.2f * (15.0f - v("detail")), 3, 2);
    case GalleryFilter::PosterEdges: return g(0.6f * v("edgeThickness") + 0.6f, 3, 2);
    case GalleryFilter::RoughPastels: return sat_add(trunc_i((v("strokeLength") + 2.0f) * 0.5f), 8);
    case GalleryFilter::SmudgeStick: return sat_add(trunc_i(1.5f * v("strokeLength")), 2);
    case GalleryFilter::Underpainting: return g(0.4f * v("brushSize") + 0.5f, 1, 0);
    case GalleryFilter::Watercolor:
      return sat_add(2 * halfup(std::uint64_t{floor_plus((15.0f - v("brushDetail")) / 2.5f)} + 1), 3);
    case GalleryFilter::AccentedEdges:
      // Two margins are added here. The first is never below 2, while the edge part drops to 0
      // once 0.5 * edgeWidth falls under 0.3.
      return sat_add(g(0.3f * v("smoothness") + 0.4f, 3, 2), g(0.5f * v("edgeWidth"), 1, 0));
    // Strokes shorter than 3 count as 3, so the smallest margin is trunc(1.5) + 7 = 8.
    case GalleryFilter::AngledStrokes: return sat_add(trunc_i(0.5f * std::fmax(v("strokeLength"), 3.0f)), 7);
    case GalleryFilter::Crosshatch: return sat_add(trunc_i(v("strokeLength") / 3.0f), 4);
    case GalleryFilter::DarkStrokes: return 9;
    case GalleryFilter::InkOutlines: return sat_add(trunc_i(0.5f * v("strokeLength")), 3);
    case GalleryFilter::Spatter: return sat_add(ceil_i(1.5f * v("sprayRadius")), 2);
    case GalleryFilter::SprayedStrokes:
      return sat_add(sat_add(ceil_i(v("sprayRadius")), trunc_i(0.5f * v("strokeLength"))), 3);
    case GalleryFilter::SumiE: return sat_add(g(0.2f * v("strokeWidth"), 3, 2), trunc_i(0.5f * v("strokeWidth")));
    case GalleryFilter::Glass: return sat_add(ceil_i(2.0f * v("distortion")), 2);
    case GalleryFilter::OceanRipple: return sat_add(ceil_i(0.9f * v("rippleMagnitude")), 2);
    case GalleryFilter::BasRelief: return g(0.5f * v("smoothness") + 0.3f + 0.12f * (15.0f - v("detail")), 3, 2);
    case GalleryFilter::Charcoal: return 4;
    case GalleryFilter::Chrome: return g(0.4f * v("smoothness") + 1.0f, 3, 2);
    case GalleryFilter::GraphicPen: return sat_add(trunc_i(0.5f * v("strokeLength")), 2);
    case GalleryFilter::HalftonePattern: return g(0.3f * v("size") + 0.5f, 1, 0);
    case GalleryFilter::NotePaper: return 7;
    case GalleryFilter::Photocopy: return g(0.5f * v("detail") + 1.0f, 1, 0);
    case GalleryFilter::Plaster: return g(0.8f * v("smoothness") + 0.5f, 7, 6);
    case GalleryFilter::Stamp: return g(0.3f * v("smoothness") + 0.3f, 1, 0);
    // Truncation comes before the doubling: fiberLength 15 gives 2.5, cut to 2, so 2 * 2 + 2 = 6
    // and not 7.
    case GalleryFilter::WaterPaper: return sat_add(2 * trunc_i(v("fiberLength") / 6.0f), 2);
    case GalleryFilter::GlowingEdges:
      return sat_add(g(0.25f * v("smoothness") + 0.3f, 3, 2), g(0.4f * v("edgeWidth"), 1, 0));
    case GalleryFilter::Patchwork: return sat_add(ceil_i(1.5f * v("squareSize") + 3.0f), 2);
    // A cellSize of 10 gives 2.5 * 17 = 42.5, rounded up to 43, plus 2 for a margin of 45.
    case GalleryFilter::StainedGlass: return sat_add(ceil_i(2.5f * (1.6f * v("cellSize") + 1.0f)), 2);
  }
  // Reached only by a filter value that has no case above; it gets no margin.
  return 0;
}

// Margin for the largest blur among a set of pins. A blur of 10 gives 10 * 0.6 * 3 + 2 = 20, plus
// 1 for 21; the cap at 500 keeps the margin at 903 or less.
std::int32_t blur_pin_margin(float largest) {
  return sat_add(ceil_i(pclamp(largest, 0.0f, 500.0f) * 0.6f * 3.0f + 2.0f), 1);
}

// Visitor with one overload per filter. std::visit needs an overload for each alternative of the
// variant, so a filter added there does not compile until it has a margin here.
struct HaloOf {
  // Three radii rounded up, plus one pixel: a radius of 2.5 gives 8 + 1 = 9. A negative or NaN
  // radius counts as 0 and leaves a margin of 1.
  Halo operator()(const GaussianBlur& f) const { return local(sat_add(ceil_i(3.0f * max0(f.radius)), 1)); }
  Halo operator()(const SmartSharpen& f) const { return local(sat_add(ceil_i(3.0f * max0(f.radius)), 1)); }
  Halo operator()(const HighPass& f) const { return local(sat_add(ceil_i(3.0f * max0(f.radius)), 1)); }
  Halo operator()(const BoxBlur& f) const { return radius(f.radius); }
  Halo operator()(const SurfaceBlur& f) const { return radius(f.radius); }
  Halo operator()(const Median& f) const { return radius(f.radius); }
  Halo operator()(const DustAndScratches& f) const { return radius(f.radius); }
  Halo operator()(const Minimum& f) const { return radius(f.radius); }
  Halo operator()(const Maximum& f) const { return radius(f.radius); }
  Halo operator()(const SmartBlur& f) const { return radius(f.radius); }
  Halo operator()(const LensBlur& f) const { return radius(f.radius); }
  // Half the distance is enough on either side, and fabs makes the sign irrelevant: 9 or -9 gives
  // 5 + 2 = 7.
  Halo operator()(const MotionBlur& f) const { return local(sat_add(ceil_i(std::fabs(f.distance) * 0.5f), 2)); }
  Halo operator()(const UnsharpMask& f) const {
    const float r = f.radius;
    // Outside this range, and for NaN or infinity, the margin is 0, not the 1 that GaussianBlur
    // keeps for an unusable radius.
    if (std::isfinite(r) && r >= 0 && r <= 15446.0f) return local(sat_add(ceil_i(3.0f * r), 1));
    return local(0);
  }
  Halo operator()(const Mosaic& f) const { return local(sat_add(ceil_i(std::fmax(f.cell_size, 1.0f)), 1)); }
  Halo operator()(const Emboss& f) const { return local(sat_add(ceil_i(std::fabs(f.height)), 2)); }
  Halo operator()(const FindEdges&) const { return local(1); }
  Halo operator()(const ColorHalftone& f) const { return local(sat_add(ceil_i(max0(3.0f * f.max_radius)), 1)); }
  Halo operator()(const Crystallize& f) const {
    return local(sat_add(ceil_i(3.0f * std::fmax(f.cell_size, 1.0f)), 1));
  }
  Halo operator()(const Pointillize& f) const {
    return local(sat_add(ceil_i(2.0f * std::fmax(f.cell_size, 1.0f)), 1));
  }
  Halo operator()(const Facet&) const { return local(4); }
  Halo operator()(const Fragment&) const { return local(5); }
  Halo operator()(const Diffuse&) const { return local(2); }
  Halo operator()(const TraceContour&) const { return local(2); }
  Halo operator()(const LightingEffects&) const { return local(2); }
  Halo operator()(const DeInterlace&) const { return local(2); }
  Halo operator()(const Extrude& f) const {
    // Both settings are clamped first, so the margin cannot pass 831. Size 30 with depth 30 gives
    // 90 + 7.5 + 1 = 98.5, rounded up to 99, plus 1 for 100.
    return local(sat_add(ceil_i(3.0f * pclamp(f.size, 2.0f, 255.0f) + 0.25f * pclamp(f.depth, 0.0f, 255.0f) + 1.0f), 1));
  }
  Halo operator()(const OilPaint& f) const {
    // Clamping both settings bounds the sum. Stylization 4 and scale 1 give 8 + 1.5 + 3 * 1.4 +
    // 11.5 = 25.2, hence a margin of 27.
    const float v = 2.0f * pclamp(f.stylization, 0.1f, 10.0f) + 1.5f +
                    3.0f * (0.6f * pclamp(f.scale, 0.1f, 10.0f) + 0.8f) + 7.5f + 4.0f;
    return local(sat_add(ceil_i(v), 1));
  }
  Halo operator()(const Wind& f) const {
    switch (f.method) {
      case WindMethod::Wind: return local(17);
      case WindMethod::Blast: return local(41);
      case WindMethod::Stagger: return local(13);
    }
    return local(17);
  }
  // 321 is the largest value relight_margin can return, 289 + 32, so it holds for bounds of any
  // size. Change the caps there and this number has to follow.
  Halo operator()(const Relight& f) const { return local(f.intensity == 0 ? 0 : 321); }
  Halo operator()(const ReduceNoise&) const { return local(35); }
  Halo operator()(const ShapeBlur& f) const {
    // Infinity is treated like radius 0 here, not clamped to 1000.
    if (!std::isfinite(f.radius)) return local(1);
    return local(sat_add(ceil_i(pclamp(f.radius, 0.0f, 1000.0f)), 1));
  }
  Halo operator()(const TiltShift& f) const {
    // The outer max0 is for NaN, which pclamp lets through: such a blur ends with a margin of 1,
    // while a blur of 0 gives 2 + 1 = 3.
    return local(sat_add(ceil_i(max0(pclamp(f.blur, 0.0f, 500.0f) * 0.6f * 3.0f + 2.0f)), 1));
  }
  Halo operator()(const IrisBlur& f) const { return pins(f.pins); }
  Halo operator()(const FieldBlur& f) const { return pins(f.pins); }
  Halo operator()(const PathBlur& f) const {
    // Equals what the formula below gives for speed 0, so an empty list and motionless paths
    // agree.
    if (f.paths.empty()) return local(2);
    float m = 0;
    for (const auto& p : f.paths) m = std::fabs(p.speed) > m ? std::fabs(p.speed) : m;
    return local(sat_add(ceil_i(0.5f * m + 1.0f), 1));
  }
  Halo operator()(const Custom&) const { return local(3); }
  Halo operator()(const FilterGallery& f) const {
    std::int32_t sum = 0;
    // Margins add up along the effect list: TornEdges (2) with Charcoal (4) needs 6, and an empty
    // list needs 0.
    for (const auto& e : f.effects) sum = sat_add(sum, effect_margin(e));
    return local(sum);
  }
  // Per-pixel filters.
  Halo operator()(const AddNoise&) const { return local(0); }
  Halo operator()(const Solarize&) const { return local(0); }
  Halo operator()(const Invert&) const { return local(0); }
  Halo operator()(const Desaturate&) const { return local(0); }
  Halo operator()(const Mezzotint&) const { return local(0); }
  Halo operator()(const Fibers&) const { return local(0); }
  Halo operator()(const LensFlare&) const { return local(0); }
  Halo operator()(const HsbHsl&) const { return local(0); }
  Halo operator()(const ColorToAlpha&) const { return local(0); }
  Halo operator()(const NtscColors&) const { return local(0); }
  // Filters that may read anywhere in the image.
  Halo operator()(const RadialBlur&) const { return kGlobal; }
  Halo operator()(const Offset&) const { return kGlobal; }
  Halo operator()(const Twirl&) const { return kGlobal; }
  Halo operator()(const Pinch&) const { return kGlobal; }
  Halo operator()(const Spherize&) const { return kGlobal; }
  Halo operator()(const Wave&) const { return kGlobal; }
  Halo operator()(const Ripple&) const { return kGlobal; }
  Halo operator()(const PolarCoordinates&) const { return kGlobal; }
  Halo operator()(const Tiles&) const { return kGlobal; }
  Halo operator()(const Displace&) const { return kGlobal; }
  Halo operator()(const Shear&) const { return kGlobal; }
  Halo operator()(const ZigZag&) const { return kGlobal; }
  Halo operator()(const SpinBlur&) const { return kGlobal; }

  static Halo radius(float r) { return local(sat_add(ceil_i(max0(r)), 1)); }
  template <class Pins>
  static Halo pins(const Pins& ps) {
    float m = 0;
    // A NaN blur fails the comparison and is skipped; with no pins m stays 0 and the margin is 3.
    for (const auto& p : ps) m = p.blur > m ? p.blur : m;
    return local(blur_pin_margin(m));
  }
};

// Margin for a Relight of nonzero intensity, scaled to the shorter side of the bounds. Softness 50
// on a shorter side of 1000 gives s = 0.04 and l = 40, so a = 121, bb = 32 and the margin is 153.
std::int32_t relight_margin(const Relight& f, const geom::Rect& b) {
  // Without an area to scale by, fall back to the upper limit.
  if (b.is_empty()) return 321;
  const float s = pclamp(f.softness, 1.0f, 100.0f) / 100.0f * 0.08f;
  const float side = std::fmax(static_cast<float>(std::min(b.width(), b.height())), 1.0f);
  const float l = pclamp(side * s, 2.0f, 96.0f);
  const std::int32_t a = sat_add(ceil_i(max0(l) * 3.0f), 1);
  const std::int64_t r = detail::round_half_away(l);
  // Capped at 32 while l itself may go up to 96; l = 96 gives 289 + 32 = 321.
  const std::int32_t bb = static_cast<std::int32_t>(std::min<std::int64_t>(std::max<std::int64_t>(r, 1), 32));
  return sat_add(a, bb);
}

}  // namespace

Halo halo(const FilterParams& params) { return std::visit(HaloOf{}, params.variant()); }

// Prefers the tighter margin where the bounds are known to matter. A Relight with intensity 0 goes
// on to halo, which gives it 0.
Halo halo_for(const FilterParams& params, const geom::Rect& bounds) {
  if (const auto* r = std::get_if<Relight>(&params); r && r->intensity != 0) return local(relight_margin(*r, bounds));
  return halo(params);
}

// Area the filter may change: all of bounds for a global filter, otherwise the content grown by
// the margin. A local result is not cut to bounds, so it can reach past them unless a clip is
// given.
geom::Rect output_area(const FilterParams& params, const geom::Rect& content, const geom::Rect& bounds,
                       const std::optional<geom::Rect>& clip) {
  geom::Rect out;
  const Halo h = halo_for(params, bounds);
  // Fibers needs its own test because its halo is local with margin 0, which would confine it to
  // the existing content.
  if (h.global || std::holds_alternative<Fibers>(params)) {
    // Fibers draws new content everywhere.
    out = bounds;
  } else {
    out = content.is_empty() ? geom::Rect{} : content.inflate(h.margin);
  }
  if (clip) {
    out = out.intersect(*clip);
  }
  return out;
}

// Picks a tile side of at least twice the margin, rounded up to a multiple of 64, so the margins
// around a tile add no more than its own side until the 2048 cap is reached. A margin of 150 gives
// 300, rounded up to 320; margins up to 128 stay at 256.
std::int32_t tile_side(const FilterParams& params, const geom::Rect& bounds) {
  const Halo h = halo_for(params, bounds);
  if (h.global) return 256;
  const std::int64_t t = ((2 * static_cast<std::int64_t>(h.margin) + 63) / 64) * 64;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(t, 256, 2048));
}

}  // namespace ostrel::algo

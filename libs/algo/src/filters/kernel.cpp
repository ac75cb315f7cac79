/*
 * Runs one filter on one tile and blends a filtered tile with its source through a selection.
 * kernel visits the variant with Dispatch, which unpacks the filter's settings and hands them,
 * with the window, the tile and the needed parts of the context, to the routine that does the
 * work. The window is the input and the tile is the area wanted back, as interleaved floats.
 * mix_selection works in place on such samples, pixel by pixel, and weighs colour by alpha where
 * the two alphas differ.
 */
#include <algorithm>

#include "later_bodies.hpp"
#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/algo/filters/blur2.hpp"
#include "ostrel/algo/filters/denoise.hpp"
#include "ostrel/algo/filters/gallery_blur.hpp"
#include "ostrel/algo/filters/motion.hpp"
#include "ostrel/algo/filters/noise.hpp"
#include "ostrel/algo/filters/radial.hpp"
#include "ostrel/algo/filters/shape_blur.hpp"
#include "ostrel/algo/filters/sharpen.hpp"
#include "ostrel/algo/filters/surface_blur.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo {
namespace {

using namespace filters;

// Crops the tile first and then flips the colour in that copy, so the window is not changed.
// Pixels the window lacks come out of crop as 0 and so turn into 1 in the colour channels, while
// an alpha channel stays 0 there.
std::vector<float> invert(const image::Image& window, const geom::Rect& tile, bool alpha) {
  std::vector<float> out = image::crop(window, tile);
  const std::size_t c = window.channels;
  // With no channels there are no samples, and going on would wrap c - 1 around and give the loop
  // a step of 0.
  if (c == 0) return out;
  // Alpha is left out: with four channels only the first three change, so a colour of 0.25 becomes
  // 0.75 and its opacity stays.
  const std::size_t n = alpha ? c - 1 : c;
  for (std::size_t i = 0; i < out.size(); i += c) {
    for (std::size_t k = 0; k < n; ++k) out[i + k] = 1.0f - out[i + k];
  }
  return out;
}

// Holds references only, so it must not outlive the arguments of the call that builds it. Like
// HaloOf, it needs an overload for each alternative of the variant; a new filter takes an entry in
// both, and the two should be changed together, since the margin given there has to cover what the
// routine called here reads.
struct Dispatch {
  const image::Image& w;
  const geom::Rect& t;
  const FilterContext& cx;

  std::vector<float> operator()(const GaussianBlur& f) const { return blur::gaussian(w, t, cx.alpha, f.radius); }
  std::vector<float> operator()(const BoxBlur& f) const { return blur::boxed(w, t, cx.alpha, f.radius); }
  std::vector<float> operator()(const MotionBlur& f) const { return blur::motion(w, t, cx.alpha, f.angle, f.distance); }
  std::vector<float> operator()(const RadialBlur& f) const {
    return blur::radial::radial(w, t, cx.bounds, cx.alpha, f.method, f.quality, f.amount, f.center_x, f.center_y);
  }
  std::vector<float> operator()(const SurfaceBlur& f) const {
    return blur::surface(w, t, cx.alpha, f.radius, f.threshold);
  }
  std::vector<float> operator()(const UnsharpMask& f) const {
    return sharpen::unsharp(w, t, cx.alpha, f.amount, f.radius, f.threshold);
  }
  std::vector<float> operator()(const SmartSharpen& f) const {
    return sharpen::smart(w, t, cx.alpha, f.amount, f.radius, f.reduce_noise);
  }
  std::vector<float> operator()(const HighPass& f) const { return sharpen::high_pass(w, t, cx.alpha, f.radius); }
  std::vector<float> operator()(const AddNoise& f) const {
    return noise::add(w, t, cx.alpha, f.distribution, f.monochromatic, f.seed, f.amount);
  }
  // Median and DustAndScratches share one routine. The flag and the threshold tell them apart:
  // Median passes false and 0, DustAndScratches passes true and its own threshold.
  std::vector<float> operator()(const Median& f) const { return noise::median(w, t, false, f.radius, 0); }
  std::vector<float> operator()(const DustAndScratches& f) const {
    return noise::median(w, t, true, f.radius, f.threshold);
  }
  // The bool picks the direction, false for Minimum and true for Maximum.
  std::vector<float> operator()(const Minimum& f) const { return other::min_max_preserve(w, t, false, f.preserve, f.radius); }
  std::vector<float> operator()(const Maximum& f) const { return other::min_max_preserve(w, t, true, f.preserve, f.radius); }
  std::vector<float> operator()(const Offset& f) const { return other::offset(w, t, cx, f); }
  std::vector<float> operator()(const Mosaic& f) const { return stylize::mosaic(w, t, cx, f.cell_size); }
  std::vector<float> operator()(const Emboss& f) const { return stylize::emboss(w, t, cx.mode, cx.alpha, f); }
  std::vector<float> operator()(const FindEdges&) const { return stylize::find_edges(w, t, cx.mode, cx.alpha); }
  std::vector<float> operator()(const Solarize&) const { return stylize::solarize(w, t, cx.mode, cx.alpha); }
  std::vector<float> operator()(const Invert&) const { return invert(w, t, cx.alpha); }
  std::vector<float> operator()(const Desaturate&) const { return stylize::desaturate(w, t, cx.mode, cx.alpha); }
  std::vector<float> operator()(const Twirl& f) const { return distort::twirl(w, t, cx, f.angle); }
  std::vector<float> operator()(const Pinch& f) const { return distort::pinch(w, t, cx, f.amount); }
  std::vector<float> operator()(const Spherize& f) const { return distort::spherize(w, t, cx, f.mode, f.amount); }
  std::vector<float> operator()(const Wave& f) const { return distort::wave(w, t, cx, f); }
  std::vector<float> operator()(const Ripple& f) const { return distort::ripple(w, t, cx, f.size, f.amount); }
  std::vector<float> operator()(const PolarCoordinates& f) const { return distort::polar(w, t, cx, f.mode); }
  std::vector<float> operator()(const ColorHalftone& f) const { return pixelate::color_halftone(w, t, cx, f); }
  std::vector<float> operator()(const Crystallize& f) const { return pixelate::crystallize(w, t, cx, f.seed, f.cell_size); }
  std::vector<float> operator()(const Facet&) const { return pixelate::facet(w, t, cx.mode, cx.alpha); }
  std::vector<float> operator()(const Fragment&) const { return pixelate::fragment(w, t, cx.alpha); }
  std::vector<float> operator()(const Mezzotint& f) const { return pixelate::mezzotint(w, t, cx.mode, cx.alpha, f); }
  std::vector<float> operator()(const Pointillize& f) const { return pixelate::pointillize(w, t, cx, f); }
  std::vector<float> operator()(const Diffuse& f) const { return stylize2::diffuse(w, t, cx.mode, cx.alpha, f); }
  std::vector<float> operator()(const Extrude& f) const { return stylize2::extrude(w, t, cx, f); }
  std::vector<float> operator()(const OilPaint& f) const { return oil::oil_paint(w, t, cx.mode, cx.alpha, f); }
  std::vector<float> operator()(const Tiles& f) const { return stylize2::tiles(w, t, cx, f); }
  std::vector<float> operator()(const TraceContour& f) const { return stylize2::trace_contour(w, t, cx, f.upper, f.level); }
  std::vector<float> operator()(const Wind& f) const { return stylize2::wind(w, t, cx.mode, cx.alpha, f); }
  std::vector<float> operator()(const Displace& f) const { return distort2::displace(w, t, cx, f); }
  std::vector<float> operator()(const Shear& f) const { return distort2::shear(w, t, cx, f.points, f.undefined); }
  std::vector<float> operator()(const ZigZag& f) const { return distort2::zigzag(w, t, cx, f.style, f.amount, f.ridges); }
  std::vector<float> operator()(const Fibers& f) const { return render::fibers(w, t, cx.mode, cx.alpha, f); }
  std::vector<float> operator()(const LensFlare& f) const { return render::lens_flare(w, t, cx, f); }
  std::vector<float> operator()(const LightingEffects& f) const { return render::lighting(w, t, cx, f); }
  std::vector<float> operator()(const Relight& f) const { return relight::relight(w, t, cx, f); }
  // HaloOf reports a fixed margin of 35 for this filter whatever these settings are, so a setting
  // that made the routine read farther would need a change there too.
  std::vector<float> operator()(const ReduceNoise& f) const {
    return denoise::reduce_noise(w, t, cx.mode, cx.alpha, f.strength, f.preserve_details, f.reduce_color_noise,
                                 f.sharpen_details, f.remove_jpeg_artifact);
  }
  std::vector<float> operator()(const SmartBlur& f) const {
    return blur2::smart_blur(w, t, cx.mode, cx.alpha, f.quality, f.mode, f.radius, f.threshold);
  }
  std::vector<float> operator()(const LensBlur& f) const { return blur2::lens_blur(w, t, cx.mode, cx.alpha, f); }
  std::vector<float> operator()(const ShapeBlur& f) const {
    // The shape crosses over as a plain number, so renumbering the enumerators of f.shape would
    // change what shape_blur receives without any compile error.
    return shape_blur::shape_blur(w, t, cx.alpha, static_cast<std::uint8_t>(f.shape), f.radius);
  }
  std::vector<float> operator()(const TiltShift& f) const { return gallery::tilt_shift(w, t, cx, f); }
  // IrisBlur and FieldBlur get a local margin from their largest pin blur, whereas SpinBlur, which
  // also takes pins, counts as global.
  std::vector<float> operator()(const IrisBlur& f) const { return gallery::iris(w, t, cx, f.pins); }
  std::vector<float> operator()(const FieldBlur& f) const { return gallery::field(w, t, cx, f.pins); }
  std::vector<float> operator()(const SpinBlur& f) const { return gallery::spin(w, t, cx, f.pins); }
  std::vector<float> operator()(const PathBlur& f) const { return gallery::path(w, t, cx, f.paths); }
  std::vector<float> operator()(const Custom& f) const { return other2::custom(w, t, cx.mode, cx.alpha, f); }
  std::vector<float> operator()(const HsbHsl& f) const { return other2::hsb_hsl(w, t, cx.mode, cx.alpha, f.input, f.output); }
  std::vector<float> operator()(const ColorToAlpha& f) const {
    return color_to_alpha::color_to_alpha(w, t, cx.mode, cx.alpha, f);
  }
  std::vector<float> operator()(const DeInterlace& f) const {
    return video::deinterlace(w, t, cx, f.eliminate_even, f.interpolate);
  }
  std::vector<float> operator()(const NtscColors&) const { return video::ntsc(w, t, cx.mode, cx.alpha); }
  // The whole effect list runs in one call on one window, which is why its halo is the sum of the
  // effects' margins.
  std::vector<float> operator()(const FilterGallery& f) const { return artistic_fx::run(f.effects, w, t, cx); }
};

}  // namespace

// The Dispatch is a temporary that lives until the visit returns, so its references to window,
// tile and context stay valid throughout.
std::vector<float> kernel(const FilterParams& params, const image::Image& window, const geom::Rect& tile,
                          const FilterContext& context) {
  return std::visit(Dispatch{window, tile, context}, params.variant());
}

// Blends filtered samples with the source in place: selection 1 keeps the filtered pixel, 0
// restores the source, and values between mix the two. samples must be laid out like the tile, row
// by row, with the source's channel count.
void mix_selection(std::span<float> samples, const geom::Rect& tile, const raster::Surface& selection,
                   const image::Image& source, bool alpha) {
  const std::size_t c = source.channels;
  if (c == 0 || tile.is_empty()) return;
  const std::size_t w = tile.width(), h = tile.height();
  std::vector<float> sel;
  // The selection is read once for the whole tile; only the first of its sc channels is used as
  // the weight.
  selection.read_region_into(tile, sel);
  const std::size_t sc = selection.format().channels();
  const bool has_source = source.consistent();
  const std::size_t last = c - 1;
  for (std::size_t j = 0; j < h; ++j) {
    const auto y = static_cast<std::int32_t>(tile.y0 + static_cast<std::int64_t>(j));
    for (std::size_t i = 0; i < w; ++i) {
      const std::size_t p = j * w + i;
      // Ends the whole blend once samples is too short for another full pixel, which prevents a
      // write past its end.
      if ((p + 1) * c > samples.size()) return;
      float* f = samples.data() + p * c;
      // A position the selection buffer does not cover counts as unselected.
      const float raw = p * sc < sel.size() ? sel[p * sc] : 0.0f;
      const float s = std::clamp(raw, 0.0f, 1.0f);
      if (s >= 1) continue;
      const auto x = static_cast<std::int32_t>(tile.x0 + static_cast<std::int64_t>(i));
      // A null pointer stands for a source pixel that is not there, and the code below reads it as
      // 0 in each channel, alpha included.
      const float* o = has_source && source.rect.contains(x, y) ? source.pixel(x, y) : nullptr;
      if (s <= 0) {
        for (std::size_t k = 0; k < c; ++k) f[k] = o ? o[k] : 0.0f;
        continue;
      }
      const float ao = o ? o[last] : 0.0f;
      // With different alphas the colours have to be weighted by their own alpha, or a nearly
      // transparent pixel would count as much as an opaque one. With equal alphas the weights
      // cancel out, so the plain mix below gives the same colour without a division.
      if (alpha && ao != f[last]) {
        const float af = f[last];
        const float A = ao + s * (af - ao);
        for (std::size_t k = 0; k < last; ++k) {
          const float ok = o ? o[k] : 0.0f;
          // Source colour 0.2 at alpha 1, filtered colour 0.8 at alpha 0.5 and s = 0.5 give A =
          // 0.75 and (0.1 + 0.2) / 0.75 = 0.4. If A is 0 the colour is set to 0 to avoid dividing
          // by it.
          f[k] = A > 0 ? ((1 - s) * ao * ok + s * af * f[k]) / A : 0.0f;
        }
        f[last] = A;
        continue;
      }
      // Plain mix over all channels: source 0.2, filtered 0.6 and s = 0.25 give 0.3. When alpha is
      // set, the last channel is equal on both sides here and keeps its value.
      for (std::size_t k = 0; k < c; ++k) {
        const float ok = o ? o[k] : 0.0f;
        f[k] = ok + s * (f[k] - ok);
      }
    }
  }
}

}  // namespace ostrel::algo

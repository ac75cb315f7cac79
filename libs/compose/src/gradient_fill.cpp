/*
 * Turns a layer's gradient or solid fill into pixels, as RGBA floats in a Buffer or as CMYK rows
 * for a Surface. Both gradient paths first build a stop list sorted by position, then ask a probe
 * paint for the parameter t at each pixel centre, look t up in the stops, and optionally add
 * dither noise. Rows are split over parallel tasks that share read-only ramp state and write to
 * separate parts of the output. CMYK fills have a solid shortcut and are written to the surface
 * band by band.
 */
#include "ostrel/compose/gradient_fill.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "gradient_probe.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/vector/gradient_stops.hpp"

namespace ostrel::compose::gradient_fill {
namespace {

using geom::Rect;

using vector::gradient_stops::dither_noise;
using vector::gradient_stops::sort_by_position;

// Rows handed to one task: a few thousand pixels each.
std::size_t row_grain(std::size_t width) {
  // A width of 1000 gives 4 rows per task and a width of 5000 gives 1. The inner max keeps a zero
  // width from dividing by zero.
  return std::max<std::size_t>(1, 4096 / std::max<std::size_t>(width, 1));
}

// Calls pixel(x, y, t) for every pixel of rows [r0, r1) of `region`, t being the gradient parameter.
// The probe's variant is settled once, outside the rows.
template <class F>
void for_each_t(const vector::Paint& probe, const Rect& region, std::size_t r0, std::size_t r1, F&& pixel) {
  // Pixels are visited row by row and left to right; callers rely on this order, as they advance a
  // plain output pointer instead of computing an index.
  probe.visit([&](const auto& sampler) {
    for (std::size_t r = r0; r < r1; ++r) {
      const std::int32_t y = region.y0 + static_cast<std::int32_t>(r);
      const double cy = static_cast<double>(y) + 0.5;
      // Sampling is at the pixel centre, hence the 0.5. The probe's three colour channels are
      // equal, so channel 0 is enough to read t.
      for (std::int32_t x = region.x0; x < region.x1; ++x)
        pixel(x, y, sampler.at(static_cast<double>(x) + 0.5, cy)[0]);
    }
  });
}

}  // namespace

std::optional<Ramp> Ramp::make(const doc::Fill& fill, const color::light::ColorIntake& colors) {
  const doc::GradientFill* g = fill.gradient();
  // Only gradient fills have a ramp; callers take nullopt as "nothing to sample".
  if (!g) return std::nullopt;
  Ramp ramp;
  ramp.colors_ = colors;
  ramp.stops_.reserve(g->stops.size());
  // Colours are converted once per stop here, so sampling only mixes values that are already
  // converted.
  for (const auto& [position, colour] : g->stops) ramp.stops_.emplace_back(position, colors.shown_rgba(colour));
  sort_by_position(ramp.stops_);
  ramp.midpoints_ = g->midpoints;
  ramp.opacity_ = g->opacity_stops;
  sort_by_position(ramp.opacity_);
  return ramp;
}

Rgba Ramp::sample(float t) const noexcept {
  return vector::gradient_stops::sample(stops_, midpoints_, opacity_, t);
}

// Gives a transparent buffer when the fill is not a gradient or the region is empty. `region`
// chooses the pixels produced, while `frame` alone fixes the gradient's geometry, so rendering in
// tiles does not shift it.
Buffer render_quantized(const doc::Fill& fill, const Rect& region, const Rect& frame, bool quantise,
                        float levels, const color::light::ColorIntake& colors) {
  const auto ramp = Ramp::make(fill, colors);
  if (!ramp || region.is_empty()) return Buffer::transparent(region);
  const doc::GradientFill& g = *fill.gradient();
  const vector::Paint probe = gradient_probe::make(g, frame);
  // Starting uninitialised is sound only because the tasks together cover every row and each
  // writes its full width.
  Buffer out = Buffer::uninitialized(region);
  const std::size_t width = region.width();
  const bool dither = g.dither;
  // No steps to round to would turn every dithered colour into NaN.
  quantise = quantise && levels > 0.0f;
  base::parallel_for_ranges(region.height(), row_grain(width), [&](std::size_t r0, std::size_t r1) {
    Rgba* px = out.pixels.data() + r0 * width;
    for_each_t(probe, region, r0, r1, [&](std::int32_t x, std::int32_t y, float t) {
      Rgba c = ramp->sample(t);
      if (dither) {
        // One noise value is shared by the three colour channels, so dithering shifts them
        // together; alpha is left out. The noise depends on absolute x and y, which keeps the
        // pattern continuous across regions.
        const float noise = dither_noise(x, y);
        for (int i = 0; i < 3; ++i) {
          c[i] = std::clamp(c[i] + noise, 0.0f, 1.0f);
          // Rounds to the nearest of the steps: with levels 255, a value of 0.5 becomes
          // floor(128.0) / 255, about 0.502. It sits inside the dither branch, so an undithered
          // fill is not rounded even when `quantise` is set.
          if (quantise) c[i] = std::floor(c[i] * levels + 0.5f) / levels;
        }
      }
      *px++ = c;
    });
    // Runs after the task's rows are complete and covers just those rows, so tasks do not touch
    // each other's pixels.
    ramp->take_in(std::span(out.pixels).subspan(r0 * width, (r1 - r0) * width));
  });
  return out;
}

// Patterns give nullopt. A solid fill sets only `solid_`; a gradient sets the stops and the probe,
// and render() picks its path by whether `solid_` is set.
std::optional<CmykFillRows> CmykFillRows::make(const doc::Fill& fill, const Rect& frame) {
  if (fill.pattern()) return std::nullopt;
  CmykFillRows out;
  if (const color::Color* solid = fill.solid()) {
    const color::Color ink = solid->in_mode(color::ColorMode::Cmyk);
    // Alpha is taken from the original colour, not from the converted ink, and becomes the fifth
    // value.
    out.solid_ = Inks{ink.c[0], ink.c[1], ink.c[2], ink.c[3], solid->alpha};
    return out;
  }
  const doc::GradientFill& g = *fill.gradient();
  out.stops_.reserve(g.stops.size());
  for (const auto& [position, colour] : g.stops) {
    const color::Color ink = colour.in_mode(color::ColorMode::Cmyk);
    out.stops_.emplace_back(position, Inks{ink.c[0], ink.c[1], ink.c[2], ink.c[3], colour.alpha});
  }
  sort_by_position(out.stops_);
  out.midpoints_ = g.midpoints;
  out.opacity_ = g.opacity_stops;
  sort_by_position(out.opacity_);
  out.probe_ = gradient_probe::make(g, frame);
  out.dither_ = g.dither;
  return out;
}

// `out` must hold width × height × 5 floats, laid out row by row as four inks and alpha.
void CmykFillRows::render(const Rect& region, std::span<float> out) const {
  const std::size_t width = region.width();
  if (solid_) {
    for (std::size_t i = 0; i + 5 <= out.size(); i += 5) std::copy(solid_->begin(), solid_->end(), out.begin() + i);
    return;
  }
  base::parallel_for_ranges(region.height(), row_grain(width), [&](std::size_t r0, std::size_t r1) {
    float* at = out.data() + r0 * width * 5;
    for_each_t(*probe_, region, r0, r1, [&](std::int32_t x, std::int32_t y, float t) {
      Inks v = vector::gradient_stops::sample(stops_, midpoints_, opacity_, t);
      if (dither_) {
        const float noise = dither_noise(x, y);
        // The loop stops at 4 so that noise reaches the inks but not the alpha.
        for (int i = 0; i < 4; ++i) v[i] = std::clamp(v[i] + noise, 0.0f, 1.0f);
      }
      at = std::copy(v.begin(), v.end(), at);
    });
  });
}

std::optional<raster::Surface> render_cmyk_fill(const doc::Fill& fill, const Rect& region, const Rect& frame,
                                                color::SampleType sample) {
  const std::optional<CmykFillRows> rows = CmykFillRows::make(fill, frame);
  if (!rows) return std::nullopt;
  raster::Surface surface(color::PixelFormat{color::ColorMode::Cmyk, sample, true});
  // This must come before the band size is worked out, which divides by the width.
  if (region.is_empty()) return surface;
  if (rows->solid()) {
    surface.fill_rect(region, *rows->solid());
    return surface;
  }
  // Band by band, so that a large region never holds more than one band of samples.
  const std::size_t width = region.width();
  // A width of 65536 gives 64 rows and a width of 1000 is capped at 256. Widths above 4194304
  // would give 0, so the lower bound of 1 keeps the loop advancing.
  const std::size_t band = std::clamp<std::size_t>(4194304 / width, 1, 256);
  std::vector<float> values;
  for (std::size_t b0 = 0; b0 < region.height(); b0 += band) {
    const std::size_t b1 = std::min<std::size_t>(region.height(), b0 + band);
    values.resize((b1 - b0) * width * 5);
    // The band keeps absolute coordinates, so t and the dither noise match those of a single
    // unbanded pass.
    const Rect rows_of{region.x0, region.y0 + static_cast<std::int32_t>(b0), region.x1,
                       region.y0 + static_cast<std::int32_t>(b1)};
    rows->render(rows_of, values);
    surface.write_region(rows_of, values);
  }
  surface.prune();
  return surface;
}

}  // namespace ostrel::compose::gradient_fill

#pragma once
// The pixels of gradient fills: the colour ramp with its midpoints and opacity stops, the gradient
// drawn as straight sRGB (dithered and quantised to the document depth on request) and drawn straight
// into ink values for CMYK documents. A document of linear light keeps its stops in its own units but
// ramps between them as they are given at 8 bits, as the Gradient tool does, and takes each sample in
// as a given colour: a depth change keeps the gradient's picture.

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/color/linear_light.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/vector/paint.hpp"

namespace ostrel::compose::gradient_fill {

class Ramp {
 public:
  // (position, sRGB with the stop colour's alpha)
  using Stop = std::pair<float, Rgba>;

  // None for a solid or pattern fill. Stops are sorted by position; equal positions keep their order.
  // The stops are the fill's colours as `colors` shows them (ColorIntake::shown_rgba).
  static std::optional<Ramp> make(const doc::Fill& fill, const color::light::ColorIntake& colors = {});

  // Straight RGBA at t, as given: the colour between its stops (bent by the gap's midpoint), its
  // alpha times the opacity at t.
  Rgba sample(float t) const noexcept;
  // Samples taken into the document's units, after any dither.
  void take_in(std::span<Rgba> samples) const noexcept { colors_.rgba(samples); }
  // The sample at t in the document's units, as its records keep a colour and its pixels show it.
  Rgba sample_in(float t) const noexcept { return colors_.rgba(sample(t)); }

  const std::vector<Stop>& stops() const noexcept { return stops_; }
  const std::vector<float>& midpoints() const noexcept { return midpoints_; }
  const std::vector<std::pair<float, float>>& opacity_stops() const noexcept { return opacity_; }

 private:
  std::vector<Stop> stops_;
  std::vector<float> midpoints_;
  std::vector<std::pair<float, float>> opacity_;
  color::light::ColorIntake colors_;
};

// The gradient over `region`, laid out in `frame`, in the units of a document of `colors`;
// transparent when the fill is not a gradient. Dithered colours are quantised to `levels` steps when
// `quantise` is set; without dither nothing is.
Buffer render_quantized(const doc::Fill& fill, const geom::Rect& region, const geom::Rect& frame,
                        bool quantise, float levels, const color::light::ColorIntake& colors = {});

// The fill over `region` as a CMYK surface with alpha of the given depth, every other pixel zero;
// none for a pattern fill. Gradients are interpolated between ink values, never through RGB.
std::optional<raster::Surface> render_cmyk_fill(const doc::Fill& fill, const geom::Rect& region,
                                                const geom::Rect& frame, color::SampleType sample);

// The values render_cmyk_fill stores, for a writer that takes a few rows at a time: the fill's inks
// found once, through the calling thread's CMYK space, then any region's pixels as C, M, Y, K and
// alpha from any thread.
class CmykFillRows {
 public:
  using Inks = std::array<float, 5>;

  // None for a pattern fill.
  static std::optional<CmykFillRows> make(const doc::Fill& fill, const geom::Rect& frame);
  // Five values a pixel of `region`, row after row, into `out` (five times its area long).
  void render(const geom::Rect& region, std::span<float> out) const;
  // The one value of a solid fill, none for a gradient.
  const std::optional<Inks>& solid() const noexcept { return solid_; }

 private:
  CmykFillRows() = default;

  std::optional<Inks> solid_;
  std::vector<std::pair<float, Inks>> stops_;
  std::vector<float> midpoints_;
  std::vector<std::pair<float, float>> opacity_;
  std::optional<vector::Paint> probe_;
  bool dither_ = false;
};

}  // namespace ostrel::compose::gradient_fill

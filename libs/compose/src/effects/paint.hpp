#pragma once
// What effects paint with and how their masks are reshaped: solid colours, gradients and document
// patterns composited through a mask of per-pixel strengths, and the contour tables that remap
// shadow, glow, satin and bevel masks. Targets are straight RGBA over a rectangle, row-major, with
// one mask value per pixel.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "effects/map.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/effects/contour.hpp"
#include "ostrel/doc/effects/glow.hpp"
#include "ostrel/doc/effects/gradient.hpp"
#include "ostrel/doc/effects/paint.hpp"
#include "ostrel/doc/effects/satin.hpp"
#include "ostrel/doc/gradient_style.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::vector::pattern {
class PreparedPatterns;
}
namespace ostrel::compose {
namespace pattern = ::ostrel::vector::pattern;
}

namespace ostrel::compose::effects {

using raster::Rgba;
using color::blend::BlendMode;
using Origin = std::array<double, 2>;

// ---- Compositing one source pixel per target pixel ----

// Each source pixel whose alpha is above 0 goes onto its target pixel in `mode` at opacity 1; the
// mode is chosen once for the whole run.
void composite_sources(std::span<Rgba> target, std::span<const Rgba> sources, BlendMode mode);
// The same in the gamma space of text layers (gamma 1 is composite_sources).
void composite_sources_gamma(std::span<Rgba> target, std::span<const Rgba> sources, BlendMode mode, float gamma);
// (rgb, opacity × weight[i]) onto each target pixel.
void composite_solid(std::span<Rgba> target, std::span<const float> weight, const std::array<float, 3>& rgb,
                     float opacity, BlendMode mode);

// ---- Gradients ----

// A gradient's stops ready for sampling, in their stored order: the colours as a document of
// `light` shows them, ramped between as given, as the Gradient tool ramps (a depth change keeps the
// picture).
struct PreparedGradient {
  std::vector<std::array<float, 4>> colors;     // position, r, g, b
  std::vector<std::array<float, 2>> opacities;  // position, opacity
  color::light::ColorIntake light;

  static PreparedGradient make(const doc::effects::Gradient& gradient, const color::light::ColorIntake& light = {});
  // As given.
  Rgba sample(float t) const noexcept;
  // In the document's units.
  Rgba sample_in(float t) const noexcept { return light.rgba(sample(t)); }
};

// A gradient laid out in a box, answering the position along it of any point.
class GradientFrame {
 public:
  GradientFrame(doc::GradientStyle style, bool reverse, const geom::Rect& box, float angle, float scale,
                float offset_x, float offset_y) noexcept;
  float t(float x, float y) const noexcept;

 private:
  doc::GradientStyle style_;
  bool reverse_;
  float theta_, s_, c_, cx_, cy_, la_, lb_, h_;
};

float gradient_t(doc::GradientStyle style, bool reverse, const geom::Rect& box, float angle, float scale,
                 float offset_x, float offset_y, float x, float y) noexcept;

// ---- Paints through a mask ----

// Where a pattern lies: origin in document pixels, rotation and document-to-pattern scale.
struct PatternPlacement {
  double x = 0, y = 0;
  double cos = 1, sin = 0;
  double inv_scale = 1;
};

// Gradients ramp as a document of `colors` ramps them (PreparedGradient).
void paint_fx(std::span<Rgba> target, std::span<const float> mask, const doc::effects::FxPaint& paint,
              const geom::Rect& box, const geom::Rect& rect, BlendMode blend, float opacity, const Origin& origin,
              const pattern::PreparedPatterns& patterns, const color::light::ColorIntake& colors = {});
// A glow's paint; a gradient is indexed by the glow's strength, its first stop where the glow is
// strongest.
void paint_glow(std::span<Rgba> target, std::span<const float> mask, const doc::effects::Glow& glow,
                const geom::Rect& box, const geom::Rect& rect, const pattern::PreparedPatterns& patterns,
                const Origin& origin, const color::light::ColorIntake& colors = {});
void paint_pattern(std::span<Rgba> target, std::span<const float> mask, const pattern::PreparedPatterns& patterns,
                   std::string_view id, std::string_view name, float opacity, const PatternPlacement& placement,
                   const geom::Rect& rect, BlendMode blend);

// ---- Contour tables; an absent table is the identity ----

using Lut = std::optional<std::vector<float>>;

// Entries of the tables made here.
inline constexpr std::size_t kLutEntries = 4096;

// The value looked up with linear interpolation; NaN stays NaN.
float lut_at(std::span<const float> table, float v) noexcept;
void apply_lut(Map& map, const Lut& table);
void apply_contour(Map& map, const doc::effects::Contour& contour);
// A custom contour's table; absent for the linear one.
Lut contour_lut(const doc::effects::Contour& contour);
// The contour squeezed into the first `range` of the inputs.
Lut ranged_lut(const doc::effects::Contour& contour, float range);
// The satin's contour read backwards from its last value.
Lut satin_lut(const doc::effects::Satin& satin);

}  // namespace ostrel::compose::effects

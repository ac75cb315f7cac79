#pragma once
// A brush prepared for one stroke (its tip pyramids and texture image, built once) and the
// rasterising of one dab into coverage: 32-bit floats 0..1, one per pixel of a rectangle, row by
// row, each the dab's flow times how strongly the tip touches the pixel's centre.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ostrel/brush/settings.hpp"
#include "ostrel/brush/texture.hpp"
#include "ostrel/brush/tile.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/stroke.hpp"

namespace ostrel::paint {

// A texture ready to sample: values 0..1 row by row, width and height at least 1.
struct PatternImage {
  std::vector<float> values;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class BrushContext {
 public:
  // Never fails: an unusable tip is drawn round, an unusable texture is left off.
  explicit BrushContext(const brush::BrushSettings& brush);

  const brush::BrushSettings& brush() const noexcept { return brush_; }
  const std::shared_ptr<const brush::Mips>& tip() const noexcept { return tip_; }
  const std::shared_ptr<const brush::Mips>& dual_tip() const noexcept { return dual_tip_; }
  const std::shared_ptr<const PatternImage>& texture() const noexcept { return texture_; }

  // A square holding every pixel the dab can reach (the dual brush's tip when `dual`).
  geom::Rect dab_rect(const Dab& dab, bool dual) const noexcept;

  // Replaces `out` with the coverage of `rect` (and `edges`, when given, with 1 − the normalised
  // distance from the centre for every pixel the dab reached; wet edges are then left to whoever
  // accumulates them). The lists' storage is reused from call to call.
  void rasterize_into(const Dab& dab, bool dual, const geom::Rect& rect, std::vector<float>& out,
                      std::vector<float>* edges) const;

  // The texture at a document pixel, repeating across the canvas and magnified by the scale.
  static float texture_at(const PatternImage& texture, std::int32_t x, std::int32_t y, float scale) noexcept;

  // The stroke-level shaping of one pixel's accumulated coverage for callers that accumulate
  // coverage themselves: wet edges from the edge value, the dual brush, the stroke's texture.
  float stroke_mask_wet(bool wet, bool dual, std::int32_t x, std::int32_t y, float c, float edge,
                        float dual_value) const noexcept;

 private:
  brush::BrushSettings brush_;
  std::shared_ptr<const brush::Mips> tip_;
  std::shared_ptr<const brush::Mips> dual_tip_;
  std::shared_ptr<const PatternImage> texture_;
};

// The axis-aligned path of round tips with angle 0: writes every value of the whole rows of
// `rect` that fit in `out`. The rectangle must not be empty.
void rasterize_round(const Dab& dab, const geom::Rect& rect, std::span<float> out, float hardness,
                     bool aliased) noexcept;

// Coverage c combined with a texture or second-tip value t at depth d, 0..1.
float mask_combine(brush::MaskMode mode, float c, float t, float d) noexcept;
// As mask_combine, with the texture's own forms of the subtract, dodge, burn and height modes.
float texture_combine(brush::MaskMode mode, float c, float t, float d) noexcept;

}  // namespace ostrel::paint

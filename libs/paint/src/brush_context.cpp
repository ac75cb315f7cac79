// Preparing a brush for a stroke and rasterising dabs.

#include "ostrel/paint/brush_context.hpp"

namespace ostrel::paint {

BrushContext::BrushContext(const brush::BrushSettings& brush) : brush_(brush) {}
geom::Rect BrushContext::dab_rect(const Dab&, bool) const noexcept {
  return {};
}
void BrushContext::rasterize_into(const Dab&, bool, const geom::Rect& rect, std::vector<float>& out,
                                  std::vector<float>* edges) const {
  out.assign(rect.area(), 0.0f);
  if (edges) edges->assign(rect.area(), 0.0f);
}
float BrushContext::texture_at(const PatternImage&, std::int32_t, std::int32_t, float) noexcept {
  return 1.0f;
}
float BrushContext::stroke_mask_wet(bool, bool, std::int32_t, std::int32_t, float c, float,
                                    float) const noexcept {
  return c;
}
void rasterize_round(const Dab&, const geom::Rect&, std::span<float>, float, bool) noexcept {}
float mask_combine(brush::MaskMode, float c, float, float) noexcept {
  return c;
}
float texture_combine(brush::MaskMode, float c, float, float) noexcept {
  return c;
}

}  // namespace ostrel::paint

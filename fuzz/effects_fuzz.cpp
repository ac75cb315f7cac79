// Layer styles read from arbitrary JSON and rendered on a raster layer or a shape layer: whatever
// settings a document or preset can carry (NaN, infinities, huge or negative sizes, odd contours,
// missing patterns, any blending), the effects renderer must neither crash nor run unbounded. Styles
// reaching beyond 48 pixels are skipped only to keep each run short.

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/compose/effects/cache.hpp"
#include "ostrel/compose/effects/install.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/effects/json.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/vector/render.hpp"
#include "ostrel/vector/shapes.hpp"

using namespace ostrel;
namespace json = ostrel::base::json;

namespace {

constexpr color::PixelFormat kRgbaF{color::ColorMode::Rgb, color::SampleType::F32, true};

// A disc with a hole and soft edges, so that every distance field and edge pass has work.
raster::Surface ring(std::int32_t w, std::int32_t h) {
  std::vector<float> px(static_cast<std::size_t>(w) * h * 4, 0.0f);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const float d = std::hypot(static_cast<float>(x) + 0.5f - 12.0f, static_cast<float>(y) + 0.5f - 10.0f);
      const float a = std::clamp(7.3f - d, 0.0f, 1.0f) * std::clamp(d - 2.2f, 0.0f, 1.0f);
      float* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = 0.8f, p[1] = 0.3f, p[2] = 0.1f, p[3] = a;
    }
  }
  raster::Surface s(kRgbaF);
  s.write_region({0, 0, w, h}, px);
  return s;
}

float number_or(const json::Value& v, std::string_view key, float fallback) {
  const json::Value* m = json::is_object(v) ? json::member(v, key) : nullptr;
  if (!m || json::kind_of(*m) == json::Kind::Null) return fallback;
  auto f = json::read<float>(*m);
  return f ? *f : fallback;
}

bool flag_or(const json::Value& v, std::string_view key, bool fallback) {
  const json::Value* m = json::is_object(v) ? json::member(v, key) : nullptr;
  if (!m) return fallback;
  auto b = json::read<bool>(*m);
  return b ? *b : fallback;
}

// A shape layer, filled, with a shape stroke aligned by `align` (0 none, 1 inside, 2 outside), its
// cache rendered.
doc::Layer shape_layer(int align) {
  doc::vector::ShapeLayer s;
  s.path = vector::shapes::rect(5, 4, 13, 11);
  s.fill = doc::Fill(color::Color{color::ColorMode::Rgb, {0.2f, 0.5f, 0.9f, 0}, 1});
  if (align > 0) {
    doc::vector::ShapeStroke st;
    st.width = 2;
    st.align = align == 1 ? doc::vector::StrokeAlign::Inside : doc::vector::StrokeAlign::Outside;
    s.stroke = st;
  }
  s.cache = vector::CompiledShape(s, {0, 0, 24, 20}, 0.01).render(kRgbaF, {0, 0, 24, 20});
  return doc::Layer("shape", doc::LayerContent(std::move(s)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    compose::effects::install();
    compose::FX_CACHE_BUDGET.store(std::uint64_t{16} << 20);
    return true;
  }();
  (void)ready;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  if (!v || !json::is_object(*v)) return 0;
  const json::Value* items = json::member(*v, "items");
  if (!items) return 0;
  auto effects = json::read<std::vector<doc::effects::Effect>>(*items);
  if (!effects) return 0;

  const float shape = number_or(*v, "shape", 0.0f);
  doc::Layer layer = shape >= 1.0f ? shape_layer(shape >= 3.0f ? 2 : shape >= 2.0f ? 1 : 0)
                                   : doc::Layer("styled", doc::LayerContent(ring(24, 20)));
  layer.effects.items = std::move(*effects);
  if (compose::effects_renderer().margin(layer) > 50) return 0;
  layer.fill_opacity = number_or(*v, "fill_opacity", 1.0f);
  layer.opacity = number_or(*v, "opacity", 1.0f);
  layer.advanced.transparency_shapes = flag_or(*v, "transparency_shapes", true);
  layer.advanced.blend_interior = flag_or(*v, "blend_interior", false);
  if (const json::Value* blend = json::member(*v, "blend")) {
    if (auto b = json::read<color::blend::BlendMode>(*blend)) layer.blend = *b;
  }
  if (const json::Value* reference = json::member(*v, "reference")) {
    layer.effects.reference = geom::Point{number_or(*reference, "x", 0.0f), number_or(*reference, "y", 0.0f)};
  }

  doc::Document d("fuzz", 24, 20, color::ColorMode::Rgb, color::SampleType::U8);
  d.global_light = {number_or(*v, "angle", 120.0f), number_or(*v, "altitude", 30.0f)};
  raster::Surface pattern(kRgbaF);
  pattern.fill_rect({0, 0, 3, 2}, std::array<float, 4>{0.2f, 0.9f, 0.4f, 1.0f});
  pattern.fill_rect({0, 0, 1, 2}, std::array<float, 4>{1.0f, 1.0f, 1.0f, 0.5f});
  d.patterns.emplace_back("p", std::move(pattern), 3, 2);
  d.patterns.back().id = "p";
  raster::Surface white(kRgbaF);
  white.fill_rect({0, 0, 24, 20}, std::array<float, 4>{1, 1, 1, 1});
  d.layers.emplace_back("white", doc::LayerContent(std::move(white)));
  d.layers.push_back(layer);
  (void)compose::render_tiled(d, {0, 0, 24, 20}, 7);
  (void)compose::flatten_to_surface(d, {color::ColorMode::Rgb, color::SampleType::U8, false}, std::nullopt);
  return 0;
}

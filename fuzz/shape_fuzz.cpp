// The shape record readers on arbitrary JSON, and rendering whatever a reader accepts and the shape
// limits let through: never crash, never run unbounded.

#include <cstdint>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/json.hpp"
#include "ostrel/doc/vector/json.hpp"
#include "ostrel/vector/flatten.hpp"
#include "ostrel/vector/render.hpp"

using namespace ostrel;
namespace json = ostrel::base::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  if (!v) return 0;
  (void)json::read<doc::Fill>(*v);
  (void)json::read<doc::vector::LiveShape>(*v);
  (void)json::read<doc::vector::VectorMask>(*v);
  (void)json::read<doc::vector::ClippingPath>(*v);
  doc::vector::ShapeLayer shape;
  if (v->is_object() && v->contains("path")) {
    auto path = json::read<doc::vector::Path>((*v)["path"]);
    if (!path) return 0;
    shape.path = std::move(*path);
    if (v->contains("stroke")) {
      auto stroke = json::read<std::optional<doc::vector::ShapeStroke>>((*v)["stroke"]);
      if (!stroke) return 0;
      shape.stroke = std::move(*stroke);
    }
    if (v->contains("fill")) {
      auto fill = json::read<std::optional<doc::Fill>>((*v)["fill"]);
      if (!fill) return 0;
      shape.fill = std::move(*fill);
    }
    // What a shape command would store: only shapes within the limits reach rendering.
    if (vector::flatten::validate_shape(shape.path, shape.stroke)) return 0;
    const geom::Rect canvas{0, 0, 64, 64};
    vector::CompiledShape compiled(shape, canvas, 0.01);
    (void)compiled.render(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true}, canvas);
    (void)json::text_of(shape.path);
  } else {
    (void)json::read<doc::vector::Path>(*v);
    (void)json::read<doc::vector::ShapeStroke>(*v);
  }
  return 0;
}

#include "render.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "caches.hpp"
#include "contents.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/render_authorization.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using engine::EngineError;
using engine::EngineResult;
using engine::fail;

constexpr std::int32_t MAX_SIDE = std::numeric_limits<std::int32_t>::max();

EngineError not_available(std::string_view what) {
  return EngineError::failed(fmt::format("{} is not available in this build", what));
}

// The whole-pixel move a placement amounts to, or nothing when it needs resampling.
std::optional<std::array<std::int32_t, 2>> whole_pixel_move(const doc::SmartObject& smart) {
  const auto& m = smart.transform.m;
  const auto near = [](double v, double to) { return std::abs(v - to) <= 1e-9; };
  if (!near(m[0], 1) || !near(m[1], 0) || !near(m[2], 0) || !near(m[3], 1)) return std::nullopt;
  std::array<std::int32_t, 2> out{};
  for (int i = 0; i < 2; ++i) {
    const double t = m[4 + i];
    const double r = std::round(t);
    if (!near(t, r) || r < std::numeric_limits<std::int32_t>::min() || r > MAX_SIDE) return std::nullopt;
    out[i] = static_cast<std::int32_t>(r);
  }
  return out;
}

EngineResult<SourceImage> source_image(const Contents& contents, const color::PixelFormat& format) {
  const SourceKey key{source_key(*contents.bytes), format};
  if (auto hit = cache_get(key)) return std::move(*hit);
  auto imported =
      io::import_with_svg_group_depth_and_interrupt(contents.file_name, *contents.bytes, io::SVG_GROUP_DEPTH, {});
  if (!imported) {
    return fail(EngineError::failed(fmt::format("can't read smart object contents \"{}\": {}", contents.file_name,
                                                imported.error().message())));
  }
  const doc::Document& d = imported->document;
  auto surface = compose::flatten_to_surface(d, format, std::nullopt);
  if (!surface) return fail(EngineError::failed(surface.error().message()));
  const geom::Rect rect{0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(d.size.width, MAX_SIDE)),
                        static_cast<std::int32_t>(std::min<std::uint32_t>(d.size.height, MAX_SIDE))};
  auto shared = std::make_shared<const raster::Surface>(std::move(*surface));
  cache_put(key, shared, rect);
  return SourceImage{std::move(shared), rect};
}

}  // namespace

color::PixelFormat target_format(const doc::Document& document) {
  color::ColorMode mode = document.mode;
  if (mode == color::ColorMode::Bitmap || mode == color::ColorMode::Duotone) mode = color::ColorMode::Grayscale;
  if (mode == color::ColorMode::Indexed || mode == color::ColorMode::Multichannel) mode = color::ColorMode::Rgb;
  return color::PixelFormat{mode, document.depth, true};
}

EngineResult<std::optional<raster::Surface>> render(const doc::Document& document, const doc::SmartObject& smart) {
  std::vector<const doc::SmartFilter*> visible;
  if (smart.filters_enabled) {
    for (const doc::SmartFilter& f : smart.smart_filters)
      if (f.visible) visible.push_back(&f);
  }
  // Smart filters run as if their commands ran directly: the caller's hook may refuse them.
  if (const engine::CommandHook hook = engine::render_authorization::current(); hook && *hook) {
    for (const doc::SmartFilter* f : visible) {
      if (auto allowed = (*hook)(f->command, f->params.get()); !allowed) return fail(std::move(allowed.error()));
    }
  }
  auto contents = source_bytes(document.metadata, smart.source);
  if (!contents) return std::optional<raster::Surface>{};

  if (!visible.empty()) return fail(not_available("re-rendering smart filters"));
  if (smart.stack_mode) return fail(not_available("rendering a smart object by a stack mode"));
  const auto move = whole_pixel_move(smart);
  if (smart.perspective || (smart.warp && !smart.warp->is_identity()) || !move)
    return fail(not_available("placing smart object contents other than by whole pixels"));

  const color::PixelFormat format = target_format(document);
  const geom::Rect output{0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(document.size.width, MAX_SIDE)),
                          static_cast<std::int32_t>(std::min<std::uint32_t>(document.size.height, MAX_SIDE))};
  Hasher base;
  base.update(*contents->bytes);
  for (double v : smart.transform.m) base.update_f64(v);
  base.update(fmt::format("{},{},{}|warp:none|perspective:none|stack:none|{},{},{},{}",
                          static_cast<int>(format.mode), static_cast<int>(format.sample), format.alpha, output.x0,
                          output.y0, output.x1, output.y1));
  const Hash key = base.finish();
  if (auto hit = stack_cache::get(key)) return std::optional<raster::Surface>(std::move(hit->surface));

  auto image = source_image(*contents, format);
  if (!image) return fail(std::move(image.error()));
  raster::Surface placed =
      image->surface->translated((*move)[0], (*move)[1], compose::bounds::content_bounds(*image->surface));
  const geom::Rect bounds = compose::bounds::content_bounds(placed);
  geom::Rect frame = output;
  if (output.is_empty()) {
    frame = bounds;
  } else if (!bounds.is_empty()) {
    frame = {std::min(output.x0, bounds.x0), std::min(output.y0, bounds.y0), std::max(output.x1, bounds.x1),
             std::max(output.y1, bounds.y1)};
  }
  stack_cache::put(key, Stage{frame, placed});
  return std::optional<raster::Surface>(std::move(placed));
}

EngineResult<bool> refresh(doc::Document& document, doc::LayerId id) {
  doc::Layer* layer = document.layer_mut(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  doc::SmartObject* smart = layer->content.smart();
  if (!smart) return fail(EngineError::failed("the layer is not a smart object"));
  auto rendered = render(document, *smart);
  if (!rendered) return fail(std::move(rendered.error()));
  if (!*rendered) return false;
  smart->cache = std::move(**rendered);
  return true;
}

}  // namespace ostrel::cmds::smart_cmds

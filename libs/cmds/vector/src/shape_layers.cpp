#include "shape_layers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fmt/format.h>
#include <limits>

#include "live_params.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/vector/render.hpp"
#include "path_stand_in.hpp"
#include "shape_paint.hpp"

namespace ostrel::cmds::vector_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

EngineResult<doc::LayerId> layer_id(const engine::Session& session, const Value& params) {
  if (const Value* v = engine::params::member(params, "layer")) {
    if (const auto id = engine::params::non_negative(*v)) return doc::LayerId{*id};
  }
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return fail(EngineError::failed("no active layer"));
  return *state->active;
}

color::PixelFormat layer_format(const doc::Document& document) {
  return {color::layer_mode(document.mode), document.depth, true};
}

void refresh_shape(const doc::Document& document, doc::vector::ShapeLayer& shape) {
  constexpr std::uint32_t cap = std::numeric_limits<std::int32_t>::max();
  const geom::Rect canvas{0, 0, static_cast<std::int32_t>(std::min(document.size.width, cap)),
                          static_cast<std::int32_t>(std::min(document.size.height, cap))};
  shape.cache = ostrel::vector::render_shape(shape, layer_format(document), canvas);
}

std::string not_a_shape(doc::LayerId id, const doc::Layer& layer) {
  static constexpr std::array<std::string_view, 7> NAMES{"Pixel", "Group", "Adjustment",  "Fill",
                                                         "Type",  "Shape", "Smart Object"};
  const doc::LayerKind kind = layer.content.kind();
  return fmt::format("layer {} is {} {} layer, not a shape layer", id.value,
                     kind == doc::LayerKind::Adjustment ? "an" : "a", NAMES[static_cast<std::size_t>(kind)]);
}

bool shape_locked(const doc::Document& document, doc::LayerId id) {
  const doc::Locks locks = document.effective_locks(id);
  return locks.pixels || locks.all;
}

color::Color foreground(const engine::Session& session) {
  const auto& f = session.tools.foreground;
  return color::Color{color::ColorMode::Rgb, {f[0], f[1], f[2], 0.0f}, f[3]};
}

namespace {

Value info_of(doc::LayerId id, const doc::Layer& layer, const doc::vector::ShapeLayer& shape) {
  Value bounds;
  if (shape.cache) {
    const geom::Rect b = shape.cache->content_bounds();
    if (!b.is_empty()) bounds = Value::array({b.x0, b.y0, b.width(), b.height()});
  }
  return Value{{"layer", id.value},
               {"name", std::string(layer.name)},
               {"kind", kind_word(shape.live)},
               {"path", path_json(shape.path)},
               {"fill", shape.fill ? fill_json(*shape.fill) : Value()},
               {"stroke", shape.stroke ? stroke_json(*shape.stroke) : Value()},
               {"live", shape.live ? live_json(*shape.live) : Value()},
               {"bounds", std::move(bounds)}};
}

}  // namespace

EngineResult<Value> shape_info(const engine::Session& session, doc::LayerId id) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* layer = state->document().layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  const doc::vector::ShapeLayer* shape = layer->content.shape();
  if (!shape) return fail(EngineError::failed(not_a_shape(id, *layer)));
  return info_of(id, *layer, *shape);
}

EngineResult<void> with_shape(engine::Session& session, doc::LayerId id, std::string_view label, ShapeChange change) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (state->document().layer(id) && shape_locked(state->document(), id)) {
    return fail(EngineError::failed("shape layer is locked"));
  }
  return session.edit(label, [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = d.layer_mut(id);
    if (!layer) return fail(EngineError::no_such_layer(id));
    doc::vector::ShapeLayer* shape = layer->content.shape();
    if (!shape) return fail(EngineError::failed(not_a_shape(id, *layer)));
    if (auto done = change(d, *shape); !done) return done;
    refresh_shape(d, *shape);
    return {};
  });
}

}  // namespace ostrel::cmds::vector_cmds

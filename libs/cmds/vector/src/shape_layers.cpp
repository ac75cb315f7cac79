/*
 * Carries out the steps that the shape commands have in common, from the lock test to the answer.
 * A change runs through `with_shape`, which tests the lock, opens one edit, applies the caller's
 * callback, copies missing patterns into the document and redraws. That order matters, since
 * drawing needs the patterns and the final outline. `redraw` estimates the memory before it
 * renders, and `shape_info` then reads the layer again by id to build the record.
 */
#include "shape_layers.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/vector/path_json.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/tile.hpp"
#include "ostrel/vector/vector_transform.hpp"
#include "shape_live.hpp"
#include "shape_paint.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::vector_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

std::string not_a_shape(doc::LayerId id, const doc::Layer& layer) {
  // Indexed by the numeric value of `LayerKind`, so the names must stay in the enum's order and a
  // new kind needs an entry here.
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

EngineResult<void> redraw(const doc::Document& document, doc::vector::ShapeLayer& shape) {
  const double width = std::min<double>(document.size.width, std::numeric_limits<std::int32_t>::max());
  const double height = std::min<double>(document.size.height, std::numeric_limits<std::int32_t>::max());
  std::array<double, 4> reach{0, 0, width, height};
  // An inverted fill paints everything outside its outline, so it may touch the whole canvas.
  // Without a fill only the stroke near the outline can draw, and the tighter box holds.
  if (!(shape.fill && shape.path.inverted)) {
    const auto box = shape.path.control_bounds();
    // No control points means nothing to estimate, but the refresh still runs so that the cache
    // matches the empty outline.
    if (!box) {
      ostrel::vector::refresh_shape(document, shape);
      return {};
    }
    // A miter reaches half the stroke's width times the limit from the outline; an inside or
    // outside stroke is drawn twice as wide. Curves stay within their control points.
    double grow = 2;
    // For width 10 and miter limit 4 this gives 2 + 40 = 42 pixels on each side. A limit below 1
    // counts as 1, so the stroke's own width stays covered.
    if (shape.stroke && shape.stroke->width > 0) {
      grow += static_cast<double>(shape.stroke->width) *
              std::max(static_cast<double>(shape.stroke->miter_limit), 1.0);
    }
    // Clamping to the canvas makes a shape wholly outside it an empty range, which counts zero
    // tiles.
    reach = {std::clamp((*box)[0] - grow, 0.0, width), std::clamp((*box)[1] - grow, 0.0, height),
             std::clamp((*box)[2] + grow, 0.0, width), std::clamp((*box)[3] + grow, 0.0, height)};
  }
  // Counts the tiles that the half-open range from `lo` to `hi` touches. From 0 to exactly
  // `TILE_SIZE` is one tile, because of the `hi - 1`; one pixel more makes it two.
  const auto tiles = [](double lo, double hi) {
    return hi > lo ? std::floor((hi - 1) / geom::TILE_SIZE) - std::floor(lo / geom::TILE_SIZE) + 1 : 0.0;
  };
  // Computed in floating point so that a huge canvas cannot wrap the product round to a small
  // number and pass the check; the cast below saturates.
  const double bytes =
      tiles(reach[0], reach[2]) * tiles(reach[1], reach[3]) *
      static_cast<double>(raster::TILE_PIXELS * ostrel::vector::layer_format(document).bytes_per_pixel());
  if (auto ok =
          engine::allocation::admit_bytes(base::saturating_cast<std::uint64_t>(bytes), "drawing the shape");
      !ok)
    return ok;
  ostrel::vector::refresh_shape(document, shape);
  return {};
}

color::Color foreground(const engine::Session& session) {
  const auto& f = session.tools.foreground;
  // The fourth component is zero because RGB uses three.
  return color::Color{color::ColorMode::Rgb, {f[0], f[1], f[2], 0.0f}, f[3]};
}

namespace {

Value info_of(doc::LayerId id, const doc::Layer& layer, const doc::vector::ShapeLayer& shape,
              const color::light::ColorIntake& intake) {
  Value bounds;
  if (shape.cache) {
    const geom::Rect b = shape.cache->content_bounds();
    // Given as position and size, not as two corners: a box from (10, 20) to (40, 60) reads [10,
    // 20, 30, 40]. Without a cache, or with an empty one, `bounds` keeps its default value.
    if (!b.is_empty()) bounds = Value::array({b.x0, b.y0, b.width(), b.height()});
  }
  return Value{{"layer", id.value},
               {"name", std::string(layer.name)},
               {"kind", kind_word(shape.live)},
               {"path", doc::vector::path_json(shape.path)},
               {"fill", shape.fill ? fill_json(*shape.fill, intake) : Value()},
               {"stroke", shape.stroke ? stroke_json(*shape.stroke, intake) : Value()},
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
  return info_of(id, *layer, *shape, doc::color_intake(state->document()));
}

void adopt_patterns(const engine::Session& session, doc::Document& document,
                    const doc::vector::ShapeLayer& shape) {
  const auto adopt = [&](const doc::Fill* paint) {
    const doc::PatternFill* p = paint ? paint->pattern() : nullptr;
    // Looking in the document first prevents duplicates: when fill and stroke name the same
    // pattern, the second call finds the copy just added. A pattern found in neither place is left
    // out without an error.
    if (!p || doc::Pattern::find(document.patterns, p->id, p->name)) return;
    if (const doc::Pattern* found = doc::Pattern::find(session.patterns(), p->id, p->name)) {
      document.patterns.push_back(*found);
    }
  };
  adopt(shape.fill ? &*shape.fill : nullptr);
  adopt(shape.stroke ? &shape.stroke->paint : nullptr);
}

EngineResult<void> with_shape(engine::Session& session, doc::LayerId id, std::string_view label,
                              ShapeChange change) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // A missing layer passes this test and is reported inside the edit.
  if (state->document().layer(id) && shape_locked(state->document(), id)) {
    return fail(EngineError::failed("shape layer is locked"));
  }
  return session.edit(label, [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = d.layer_mut(id);
    if (!layer) return fail(EngineError::no_such_layer(id));
    doc::vector::ShapeLayer* shape = layer->content.shape();
    if (!shape) return fail(EngineError::failed(not_a_shape(id, *layer)));
    if (auto done = change(d, *shape); !done) return done;
    adopt_patterns(session, d, *shape);
    return redraw(d, *shape);
  });
}

}  // namespace ostrel::cmds::vector_cmds

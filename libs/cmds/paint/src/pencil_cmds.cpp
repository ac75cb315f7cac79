// paint.pencil: a hard-edged stroke, or with `block` the Eraser's Block mode, a square of sixteen
// screen pixels whatever the brush says.

#include <algorithm>
#include <cmath>

#include "brush_settings.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "paint_family.hpp"
#include "stroke.hpp"

namespace ostrel::cmds::brush_cmds {

using base::json::Value;
using brush::BrushSettings;
using engine::EngineResult;
using engine::fail;

namespace {

// Runs the pencil stroke by resolving a brush, forcing it hard and aliased or swapping it for a
// square block, and handing it to stroke_with. The blend mode is applied before that choice,
// because the block keeps only the erase flag that "clear" may have set. Flags count only when
// they are the boolean true, so 1 or "true" leaves them off.
bool is_true(const Value* v) {
  return v && v->is_boolean() && v->get<bool>();
}
bool is_number(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  return v && v->is_number();
}

// The block: fresh brush defaults (no dynamics, texture or dual tip), only the paint, the seed and
// the smoothing of the resolved brush kept.
BrushSettings block_brush(const BrushSettings& resolved, double zoom) {
  BrushSettings b;
  // The size in document pixels shrinks as the zoom grows: 16 at zoom 1, 5 at zoom 3 (5.33
  // rounded), 1 at zoom 100, and 5000 at most when far zoomed out. The caller must pass a finite
  // zoom above zero, as the division depends on it.
  b.size = static_cast<float>(std::clamp(std::round(16.0 / zoom), 1.0, 5000.0));
  b.hardness = 1.0f;
  b.spacing = 0.25f;
  b.opacity = 1.0f;
  b.flow = 1.0f;
  b.angle = 0.0f;
  b.roundness = 1.0f;
  b.buildUpRate = 20.0f;
  b.spacingEnabled = true;
  b.pressureSize = false;
  b.pressureOpacity = false;
  b.flipX = b.flipY = false;
  b.aliased = true;
  b.square = true;
  b.mode = brush::BlendMode::Normal;
  b.erase = resolved.erase;
  b.seed = resolved.seed;
  b.color = resolved.color;
  b.cmyk_pick = resolved.cmyk_pick;
  b.background = resolved.background;
  b.smoothing = resolved.smoothing;
  return b;
}

}  // namespace

EngineResult<Value> pencil(engine::Session& session, const Value& params) {
  constexpr std::string_view id = "paint.pencil";
  auto points = parse_points(params, id);
  if (!points) return fail(std::move(points.error()));
  auto resolved = resolve_brush(session, params, id);
  if (!resolved) return fail(std::move(resolved.error()));
  BrushSettings brush = with_blend_mode(std::move(*resolved), params);
  if (is_true(engine::params::member(params, "block"))) {
    double zoom = 1.0;
    if (const Value* z = engine::params::member(params, "zoom")) {
      // A zoom of the wrong type becomes 0 so that the test below refuses it with the same message
      // as a negative one.
      zoom = z->is_number() ? z->get<double>() : 0.0;
      if (!(std::isfinite(zoom) && zoom > 0.0)) return fail(bad(id, "`zoom` must be a positive number"));
    }
    brush = block_brush(brush, zoom);
  } else {
    brush.aliased = true;
    // Only a number in the command's own parameters keeps a softer edge; a hardness that came with
    // the resolved brush is overridden. Flow follows the same rule.
    if (!is_number(params, "hardness")) brush.hardness = 1.0f;
    if (!is_number(params, "flow")) brush.flow = 1.0f;
  }
  // Erasing asked for through "clear" is still labelled as the pencil; an erase flag from
  // elsewhere gives the Eraser label. This reads the brush, so it must come before the move below.
  const std::string_view label = brush.erase && !mode_is_clear(params) ? "Eraser" : "Pencil";
  const bool auto_erase = is_true(engine::params::member(params, "autoErase"));
  return stroke_with(session, id, params, label, std::move(brush), std::move(*points), auto_erase);
}

}  // namespace ostrel::cmds::brush_cmds

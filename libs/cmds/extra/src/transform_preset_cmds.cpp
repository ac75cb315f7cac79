// Edit > Transform's rotations and flips: Free Transform with the exact matrix that turns or mirrors
// the frame of what would be transformed about its centre, sampled nearest so that every pixel lands
// on a whole pixel.
#include <array>
#include <cmath>

#include "extra_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/layer_transform/layer_transform.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::extra_cmds {

using base::json::Value;
using engine::EngineError;
using engine::fail;
using engine::Session;
using geom::Rect;

// The entries a to f send (x, y) to (a*x + c*y + e, b*x + d*y + f). The last two are chosen so
// that the frame's centre maps to itself before rounding.
std::array<double, 6> preset_matrix(std::string_view preset, const Rect& frame) {
  const double x0 = frame.x0, y0 = frame.y0, x1 = frame.x1, y1 = frame.y1;
  const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  // std::round takes halves away from zero, so a centre on a half pixel still lands on whole ones.
  if (preset == "rotate180") return {-1, 0, 0, -1, x0 + x1, y0 + y1};
  // A frame from (0, 0) to (101, 50) has its centre at (50.5, 25), so the offsets 75.5 and -25.5
  // become 76 and -26. The presets that add two opposite edges need no rounding when the edges are
  // whole.
  if (preset == "rotate90Cw") return {0, 1, -1, 0, std::round(cx + cy), std::round(cy - cx)};
  if (preset == "rotate90Ccw") return {0, -1, 1, 0, std::round(cx - cy), std::round(cx + cy)};
  if (preset == "flipHorizontal") return {-1, 0, 0, 1, x0 + x1, 0};
  // A name not matched above ends here as a vertical flip, so a new preset needs its own branch
  // before this line.
  return {1, 0, 0, -1, 0, y0 + y1};
}

EngineResult<Value> transform_preset(Session& session, const Value& params, std::string_view preset) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  // Success still has two outcomes: a lone target, whose own content gives the frame, or none, in
  // which case the active layer is measured as a whole.
  auto lone = layer_transform::lone_target(document, state->active, params);
  if (!lone) return fail(std::move(lone.error()));
  Rect frame;
  Value request = Value::object();
  if (*lone) {
    frame = (*lone)->content_bounds();
    if (frame.is_empty()) frame = canvas_of(document);
    if (document.selection) {
      const Rect selected = document.selection->content_bounds();
      // The selection's full bounds become the frame, not just their overlap with the content. A
      // selection that misses the content gives an empty frame, which is refused below.
      frame = selected.intersect(frame).is_empty() ? Rect{} : selected;
    }
    const Value* target = engine::params::member(params, "target");
    request["target"] = target ? *target : Value();
  } else {
    if (!state->active) return fail(EngineError::failed("no active layer"));
    const doc::Layer* layer = document.layer(*state->active);
    if (!layer) return fail(EngineError::no_such_layer(*state->active));
    frame = layer_transform::whole_layer_bounds(*layer);
    request["layer"] = state->active->value;
  }
  if (frame.is_empty()) return fail(EngineError::failed("nothing to transform"));
  const auto m = preset_matrix(preset, frame);
  // The frame only serves to build the matrix. The request carries the matrix and the target or
  // layer, and edit.transform does the work.
  request["matrix"] = Value::array({m[0], m[1], m[2], m[3], m[4], m[5]});
  request["interpolation"] = "nearest";
  return session.execute("edit.transform", std::move(request));
}

void install_transform_presets(engine::Installer& in) {
  // Each lambda captures nothing, so the unary plus can turn it into a plain function pointer, and
  // the preset name is fixed in its body.
  in.bind(
      "edit.transform.rotate180", has_layer,
      +[](Session& s, const Value& p) { return transform_preset(s, p, "rotate180"); });
  in.bind(
      "edit.transform.rotate90Cw", has_layer,
      +[](Session& s, const Value& p) { return transform_preset(s, p, "rotate90Cw"); });
  in.bind(
      "edit.transform.rotate90Ccw", has_layer,
      +[](Session& s, const Value& p) { return transform_preset(s, p, "rotate90Ccw"); });
  in.bind(
      "edit.transform.flipHorizontal", has_layer,
      +[](Session& s, const Value& p) { return transform_preset(s, p, "flipHorizontal"); });
  in.bind(
      "edit.transform.flipVertical", has_layer,
      +[](Session& s, const Value& p) { return transform_preset(s, p, "flipVertical"); });
}

}  // namespace ostrel::cmds::extra_cmds

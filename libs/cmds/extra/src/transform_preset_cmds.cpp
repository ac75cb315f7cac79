// Edit > Transform's rotations and flips: Free Transform with the exact matrix that turns or mirrors
// the frame of what would be transformed about its centre, sampled nearest so that every pixel lands
// on a whole pixel.
#include <fmt/format.h>

#include <array>
#include <cmath>

#include "extra_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/layer_transform/layer_transform.hpp"

namespace ostrel::cmds::extra_cmds {

using base::json::Value;
using engine::EngineError;
using engine::fail;
using engine::Session;
using geom::Rect;

namespace {

using Kind = engine::channel_view::EditTarget::Kind;

// The surface that turns on its own (an unlinked mask, an alpha channel, the Quick Mask); null for
// the layer's pixels, which a linked mask follows.
EngineResult<const raster::Surface*> lone_target(const doc::Document& document,
                                                 std::optional<doc::LayerId> layer, const Value& params) {
  const auto target = engine::channel_view::target_of(params);
  switch (target.kind) {
    case Kind::Pixels:
      return nullptr;
    case Kind::Mask: {
      if (!layer) return fail(EngineError::failed("no active layer"));
      const doc::Layer* l = document.layer(*layer);
      if (!l) return fail(EngineError::no_such_layer(*layer));
      if (!l->mask) return fail(EngineError::failed("layer has no mask"));
      return l->mask->linked ? nullptr : &l->mask->surface;
    }
    case Kind::Alpha:
      if (target.channel >= document.channels.size()) {
        return fail(EngineError::failed(
            fmt::format("no alpha channel {} (document has {})", target.channel, document.channels.size())));
      }
      return &document.channels[target.channel].surface;
    case Kind::QuickMask:
      if (!document.quick_mask) return fail(EngineError::failed("not in Quick Mask mode"));
      return &document.quick_mask->surface;
  }
  return nullptr;
}

double round_away(double v) {
  return std::round(v);
}

}  // namespace

std::array<double, 6> preset_matrix(std::string_view preset, const Rect& frame) {
  const double x0 = frame.x0, y0 = frame.y0, x1 = frame.x1, y1 = frame.y1;
  const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  if (preset == "rotate180") return {-1, 0, 0, -1, x0 + x1, y0 + y1};
  if (preset == "rotate90Cw") return {0, 1, -1, 0, round_away(cx + cy), round_away(cy - cx)};
  if (preset == "rotate90Ccw") return {0, -1, 1, 0, round_away(cx - cy), round_away(cx + cy)};
  if (preset == "flipHorizontal") return {-1, 0, 0, 1, x0 + x1, 0};
  return {1, 0, 0, -1, 0, y0 + y1};
}

EngineResult<Value> transform_preset(Session& session, const Value& params, std::string_view preset) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  auto lone = lone_target(document, state->active, params);
  if (!lone) return fail(std::move(lone.error()));
  Rect frame;
  Value request = Value::object();
  if (*lone) {
    frame = (*lone)->content_bounds();
    if (frame.is_empty()) frame = canvas_of(document);
    if (document.selection) {
      const Rect selected = document.selection->content_bounds();
      frame = selected.intersect(frame).is_empty() ? Rect{} : selected;
    }
    request["target"] = params.is_object() && params.contains("target") ? params["target"] : Value();
  } else {
    if (!state->active) return fail(EngineError::failed("no active layer"));
    const doc::Layer* layer = document.layer(*state->active);
    if (!layer) return fail(EngineError::no_such_layer(*state->active));
    frame = layer_transform::whole_layer_bounds(*layer);
    request["layer"] = state->active->value;
  }
  if (frame.is_empty()) return fail(EngineError::failed("nothing to transform"));
  const auto m = preset_matrix(preset, frame);
  request["matrix"] = Value::array({m[0], m[1], m[2], m[3], m[4], m[5]});
  request["interpolation"] = "nearest";
  return session.execute("edit.transform", std::move(request));
}

void install_transform_presets(engine::Installer& in) {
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

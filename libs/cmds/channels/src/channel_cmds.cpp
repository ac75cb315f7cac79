#include "channel_cmds.hpp"

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::channel_cmds {
namespace {

using base::json::Value;
using engine::DocState;
using engine::channel_view::ChannelTargetKind;
using engine::channel_view::EditTarget;

bool has_layer_mask(const doc::Document& document, std::optional<doc::LayerId> id) {
  if (!id) return false;
  const doc::Layer* layer = document.layer(*id);
  return layer && layer->mask;
}

// The layer-mask view is on only while it shows the active layer and that layer has a mask.
bool mask_view_on(const DocState& state) {
  const auto& view = state.view.mask_view;
  return view && state.active && view->layer == *state.active &&
         has_layer_mask(state.document(), state.active);
}

}  // namespace

bool routed(std::string_view id) {
  return engine::commands::flags_of(id).has(engine::CommandFlag::Routed);
}

Value inject_target(const engine::Session& session, std::string_view id, Value params) {
  if (!routed(id)) return params;
  if (params.is_object() && params.contains("target")) return params;
  const DocState* state = session.active_doc();
  if (!state) return params;
  const doc::Document& document = state->document();
  Value target;
  switch (state->view.target.kind) {
    case ChannelTargetKind::Composite:
      if (document.quick_mask) {
        target = "quickMask";
      } else if (mask_view_on(*state)) {
        target = "mask";
      }
      break;
    case ChannelTargetKind::Alpha:
      if (state->view.target.index < document.channels.size())
        target = Value{{"channel", state->view.target.index}};
      break;
    case ChannelTargetKind::LayerMask:
      target = "mask";
      break;
    case ChannelTargetKind::Color:
    case ChannelTargetKind::VectorMask:
      break;
  }
  if (target.is_null()) return params;
  if (params.is_object()) {
    params["target"] = std::move(target);
    return params;
  }
  return Value{{"target", std::move(target)}};
}

std::optional<std::size_t> color_restriction(const engine::Session& session, std::string_view id,
                                             const Value& params) {
  if (!routed(id) || engine::channel_view::target_of(params).kind != EditTarget::Kind::Pixels) return std::nullopt;
  const DocState* state = session.active_doc();
  if (!state || state->view.target.kind != ChannelTargetKind::Color) return std::nullopt;
  return static_cast<std::size_t>(state->view.target.index);
}

}  // namespace ostrel::cmds::channel_cmds

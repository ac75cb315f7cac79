/*
 * Ties channel commands to what is being viewed and to the parameters they are given. For commands
 * flagged as routed, the view's target becomes a `target` parameter or a restriction to one colour
 * channel. Changing that target also resets channel visibility and may swap the tool colours, and
 * it is the only operation here that alters the session. The rest reads document and channel
 * indices out of loosely typed JSON, or answers whether a command can run, with the reason as text
 * when it can't.
 */
#include "channel_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "channel_refs.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/tool_state.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::channel_cmds {
namespace {

using base::json::Value;
using engine::DocState;
using engine::channel_view::ChannelTargetKind;
using engine::channel_view::EditTarget;

// Takes a layer id, unlike the session-wide check of the same name further down. No id, an id the
// document doesn't know and a layer without a mask all give false.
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

// Gate for the two functions below: a command without the flag keeps its parameters as they are
// and gets no colour restriction.
bool routed(std::string_view id) {
  return engine::commands::flags_of(id).has(engine::CommandFlag::Routed);
}

// Adds the viewed channel or mask as `target`, unless the caller already named one. If `target` is
// still null after the switch, the view calls for no addition and the parameters come back
// unchanged.
Value inject_target(const engine::Session& session, std::string_view id, Value params) {
  if (!routed(id)) return params;
  if (engine::params::has(params, "target")) return params;
  const DocState* state = session.active_doc();
  if (!state) return params;
  const doc::Document& document = state->document();
  Value target;
  switch (state->view.target.kind) {
    case ChannelTargetKind::Composite:
      // Quick Mask goes before the layer-mask view when both are on.
      if (document.quick_mask) {
        target = "quickMask";
      } else if (mask_view_on(*state)) {
        target = "mask";
      }
      break;
    case ChannelTargetKind::Alpha:
      // An index beyond the channel list adds no target. Index 1 among three channels gives
      // {"channel": 1}.
      if (state->view.target.index < document.channels.size())
        target = Value{{"channel", state->view.target.index}};
      break;
    case ChannelTargetKind::LayerMask:
      target = "mask";
      break;
    // Neither adds a target; a colour channel is reported by `color_restriction` instead.
    case ChannelTargetKind::Color:
    case ChannelTargetKind::VectorMask:
      break;
  }
  if (target.is_null()) return params;
  // Only an object can take another key. Any other value, null included, is replaced by an object
  // holding just the target.
  if (params.is_object()) {
    params["target"] = std::move(target);
    return params;
  }
  return Value{{"target", std::move(target)}};
}

// The colour channel a pixel edit is confined to, or nothing. Parameters that name a channel or
// mask rule it out even while a colour channel is viewed. The index is passed on without a check
// against the number of colour channels.
std::optional<std::size_t> color_restriction(const engine::Session& session, std::string_view id,
                                             const Value& params) {
  if (!routed(id) || engine::channel_view::target_of(params).kind != EditTarget::Kind::Pixels) return std::nullopt;
  const DocState* state = session.active_doc();
  if (!state || state->view.target.kind != ChannelTargetKind::Color) return std::nullopt;
  return static_cast<std::size_t>(state->view.target.index);
}

// Switches the view, then the tool colours. The second half runs even with no document open, since
// the tools belong to the session.
void target(engine::Session& session, ChannelTargetKind kind, std::uint64_t index) {
  if (DocState* state = session.active_doc()) {
    engine::channel_view::ChannelView& view = state->view;
    view.target = {kind, index};
    const std::size_t n = engine::channel_view::color_channel_count(state->document().mode);
    switch (kind) {
      case ChannelTargetKind::Composite:
        view.color_hidden.clear();
        view.alpha_visible.clear();
        break;
      case ChannelTargetKind::Color:
        // Hides all, then reveals one: index 1 of three gives hidden, shown, hidden. An index past
        // the end reveals none.
        view.color_hidden.assign(n, true);
        if (index < n) view.color_hidden[index] = false;
        view.alpha_visible.clear();
        break;
      case ChannelTargetKind::Alpha:
        view.color_hidden.assign(n, true);
        // Sized to the current channel list so that flags and channels line up by index.
        view.alpha_visible.assign(state->document().channels.size(), false);
        if (index < view.alpha_visible.size()) view.alpha_visible[index] = true;
        break;
      case ChannelTargetKind::LayerMask:
      case ChannelTargetKind::VectorMask:
        // Colour channels are no longer hidden, but alpha visibility stays as it was.
        view.color_hidden.clear();
        break;
    }
    // Runs once the target and both lists are set, and before `view_changed`, so that the change
    // is announced for the corrected view.
    engine::channel_view::fix_view(*state);
    state->view_changed();
  }
  // Colours picked while a mask is targeted stay with the mask.
  engine::ToolState& tools = session.tools;
  const bool mask = kind == ChannelTargetKind::LayerMask;
  // The flag limits the swap to real changes: from mask to mask nothing happens, from mask to any
  // other kind the pairs swap back. Without it, a repeated call would exchange them again.
  if (mask != tools.mask_colors_active) {
    tools.mask_colors_active = mask;
    std::swap(tools.foreground, tools.mask_foreground);
    std::swap(tools.background, tools.mask_background);
  }
}

// An index that is given but too large is an error. A missing, non-numeric or non-finite value, or
// a negative integer, falls back to the active document.
engine::EngineResult<std::size_t> doc_index(const engine::Session& session, const Value& params) {
  std::optional<std::uint64_t> index;
  if (const Value* it = engine::params::member(params, "document")) {
    if (it->is_number()) {
      // Unsigned is tested first because `is_number_integer` also holds for unsigned values, and a
      // huge one read as int64 would turn negative. Fractions are rounded, 1.5 to 2, and must stay
      // below 2^64 because converting a larger double is undefined.
      if (it->is_number_unsigned()) {
        index = it->get<std::uint64_t>();
      } else if (it->is_number_integer()) {
        if (const auto i = it->get<std::int64_t>(); i >= 0) index = static_cast<std::uint64_t>(i);
      } else if (const double d = it->get<double>(); std::isfinite(d)) {
        // std::round takes halves away from zero.
        if (const double r = std::round(d); r >= 0 && r < 18446744073709551616.0) index = static_cast<std::uint64_t>(r);
      }
    }
  }
  if (index) {
    if (*index < session.docs.size()) return static_cast<std::size_t>(*index);
    return engine::fail(engine::EngineError::failed(fmt::format("no open document {}", *index)));
  }
  if (!session.active_doc()) return engine::fail(engine::EngineError::no_document());
  return *session.active;
}

// Resolves `channel` to a position that exists in `document.channels`. With three channels, index
// 3 gets the message that states the count; a missing value, or one that doesn't refer to an alpha
// channel, gets the general message.
engine::EngineResult<std::size_t> alpha_index(const doc::Document& document, const Value& params, std::string_view id) {
  const Value* value = engine::params::member(params, "channel");
  const std::optional<ChannelRef> ref = value ? parse_ref(*value, document) : std::nullopt;
  if (ref && ref->kind == ChannelRef::Kind::Alpha) {
    if (ref->index < document.channels.size()) return static_cast<std::size_t>(ref->index);
    return engine::fail(
        bad(id, fmt::format("no alpha channel {} (document has {})", ref->index, document.channels.size())));
  }
  return engine::fail(bad(id, "`channel` must name an alpha channel (index or name)"));
}

// Takes a short and a long spelling, matched exactly. A missing value, a wrong type and an unknown
// word all give nullopt, so the caller can't tell them apart.
std::optional<doc::ColorIndicates> indicates_param(const Value* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& s = value->get_ref<const std::string&>();
  if (s == "masked" || s == "maskedAreas") return doc::ColorIndicates::MaskedAreas;
  if (s == "selected" || s == "selectedAreas") return doc::ColorIndicates::SelectedAreas;
  return std::nullopt;
}

engine::EngineError bad(std::string_view id, std::string message) {
  return engine::EngineError::invalid_params(std::string(id), std::move(message));
}

namespace {

// Shared first step of the checks below. On success the pointer is never null, so they dereference
// it without testing.
std::expected<const DocState*, std::string> open_doc(const engine::Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  return state;
}

// With no default case, compilers can warn when a kind is added. The return after the switch
// covers values outside the enum.
std::string_view kind_name(doc::LayerKind kind) {
  switch (kind) {
    case doc::LayerKind::Raster:
      return "Pixel";
    case doc::LayerKind::Group:
      return "Group";
    case doc::LayerKind::Adjustment:
      return "Adjustment";
    case doc::LayerKind::Fill:
      return "Fill";
    case doc::LayerKind::Text:
      return "Type";
    case doc::LayerKind::Shape:
      return "Shape";
    case doc::LayerKind::Smart:
      return "Smart Object";
  }
  return "Pixel";
}

}  // namespace

std::expected<void, std::string> has_channels(const engine::Session& session) {
  auto state = open_doc(session);
  if (!state) return std::unexpected(std::move(state.error()));
  if ((*state)->document().channels.empty()) return std::unexpected(std::string("the document has no alpha channels"));
  return {};
}

std::expected<void, std::string> has_selection(const engine::Session& session) {
  auto state = open_doc(session);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!(*state)->document().selection) return std::unexpected(std::string("no selection"));
  return {};
}

std::expected<void, std::string> has_layer_mask(const engine::Session& session) {
  auto state = open_doc(session);
  if (!state) return std::unexpected(std::move(state.error()));
  // An active id that the document can't resolve ends up as null too, and is reported like having
  // no active layer.
  const doc::Layer* layer = (*state)->active ? (*state)->document().layer(*(*state)->active) : nullptr;
  if (!layer) return std::unexpected(std::string("no active layer"));
  if (!layer->mask) return std::unexpected(std::string("the active layer has no layer mask"));
  return {};
}

std::expected<void, std::string> has_spot(const engine::Session& session) {
  auto state = open_doc(session);
  if (!state) return std::unexpected(std::move(state.error()));
  const auto& channels = (*state)->document().channels;
  if (std::ranges::none_of(channels, [](const doc::AlphaChannel& c) { return c.spot.has_value(); }))
    return std::unexpected(std::string("the document has no spot channels"));
  return {};
}

// The Quick Mask or an existing alpha channel can be written whatever the active layer is, even
// with none. Every other case, an alpha index past the end included, comes down to needing a pixel
// layer.
std::expected<void, std::string> has_apply_target(const engine::Session& session) {
  auto state = open_doc(session);
  if (!state) return std::unexpected(std::move(state.error()));
  const doc::Document& document = (*state)->document();
  const engine::channel_view::ChannelTarget& t = (*state)->view.target;
  if (t.kind == ChannelTargetKind::Composite && document.quick_mask) return {};
  if (t.kind == ChannelTargetKind::Alpha && t.index < document.channels.size()) return {};
  const doc::Layer* layer = (*state)->active ? document.layer(*(*state)->active) : nullptr;
  if (!layer) return std::unexpected(std::string("no active layer"));
  const doc::LayerKind kind = layer->content.kind();
  if (kind == doc::LayerKind::Raster) return {};
  // Adjustment is the only kind whose word starts with a vowel, hence "an Adjustment layer" but "a
  // Smart Object layer".
  return std::unexpected(fmt::format("Apply Image needs a pixel layer (active layer is {} {} layer)",
                                     kind == doc::LayerKind::Adjustment ? "an" : "a", kind_name(kind)));
}

}  // namespace ostrel::cmds::channel_cmds

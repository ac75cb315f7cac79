/*
 * Picks the channel the Channels panel targets and the channels it shows, and answers with the
 * panel's JSON. The target commands resolve a reference or a slot number against the active
 * document, check that it exists there, and hand it to channel_cmds::target. Visibility is written
 * straight into the view kept beside the document, after which fix_view and view_changed have to
 * run. Each numbered slot is a pair of template instances, slot_ok to say whether it reaches a
 * channel and target_slot to go there, and the two must count channels alike.
 */
#include "panel_cmds.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "channel_cmds.hpp"
#include "channel_refs.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::panel_cmds {
namespace {

using base::json::Value;
using channel_cmds::bad;
using channel_cmds::ChannelRef;
using engine::DocState;
using engine::EngineError;
using engine::EngineResult;
using engine::Session;
using engine::channel_view::ChannelTargetKind;

constexpr std::string_view TARGET = "channel.target";
constexpr std::string_view SET_VISIBLE = "channel.setVisible";

// Colour channels the slot shortcuts count: none in single-channel modes.
std::size_t slot_colors(color::ColorMode mode) {
  const std::size_t n = engine::channel_view::color_channel_count(mode);
  // With a count of 1 turned to 0, the first alpha channel of a single-channel mode sits at slot
  // 3.
  return n == 1 ? 0 : n;
}

// In a mode not listed here, target_cmd refuses a reference to a single colour channel.
bool targets_colors(color::ColorMode mode) {
  using color::ColorMode;
  return mode == ColorMode::Indexed || mode == ColorMode::Rgb || mode == ColorMode::Cmyk || mode == ColorMode::Lab ||
         mode == ColorMode::Multichannel;
}

// Gives a null value when no document is open.
Value panel(const Session& session) {
  const DocState* state = session.active_doc();
  return state ? engine::channels_json::channels_json(*state) : Value();
}

EngineResult<Value> list(Session& session, const Value&) {
  return panel(session);
}

EngineResult<Value> target_cmd(Session& session, const Value& params) {
  DocState* state = session.active_doc();
  if (!state) return engine::fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const Value* value = engine::params::member(params, "channel");
  // Leaving out `channel` altogether targets the composite, while a value that can't be resolved
  // is an error.
  if (!value) {
    channel_cmds::target(session, ChannelTargetKind::Composite, 0);
    return panel(session);
  }
  const doc::Layer* active = state->active ? document.layer(*state->active) : nullptr;
  const std::optional<ChannelRef> ref = channel_cmds::parse_ref(*value, document);
  using Kind = ChannelRef::Kind;
  // An index out of range fails its branch and falls through to the refusal at the end; the two
  // mask kinds have refusals of their own, which say what the active layer lacks.
  if (ref && ref->kind == Kind::Composite) {
    channel_cmds::target(session, ChannelTargetKind::Composite, 0);
  } else if (ref && ref->kind == Kind::Color &&
             ref->index < engine::channel_view::color_channel_count(document.mode) && targets_colors(document.mode)) {
    channel_cmds::target(session, ChannelTargetKind::Color, ref->index);
  } else if (ref && ref->kind == Kind::Alpha && ref->index < document.channels.size()) {
    channel_cmds::target(session, ChannelTargetKind::Alpha, ref->index);
  } else if (ref && ref->kind == Kind::LayerMask) {
    if (!active) return engine::fail(bad(TARGET, "no active layer"));
    if (!active->mask) return engine::fail(bad(TARGET, "the active layer has no layer mask"));
    channel_cmds::target(session, ChannelTargetKind::LayerMask, 0);
  } else if (ref && ref->kind == Kind::VectorMask) {
    if (!active) return engine::fail(bad(TARGET, "no active layer"));
    if (!active->vector_mask) return engine::fail(bad(TARGET, "the active layer has no vector mask"));
    channel_cmds::target(session, ChannelTargetKind::VectorMask, 0);
  } else {
    return engine::fail(bad(
        TARGET, "`channel` must be \"composite\", \"mask\", \"vectorMask\", a colour channel name or an alpha channel"));
  }
  return panel(session);
}

// What a numbered slot reaches: colour channels first (none in single-channel modes), then the
// alpha channels.
std::optional<std::pair<ChannelTargetKind, std::uint64_t>> slot_target(const doc::Document& document, int slot) {
  if (slot == 2) return std::pair{ChannelTargetKind::Composite, std::uint64_t{0}};
  // Slot 2 has returned by now, so slots count from 3; a smaller number would wrap round to a huge
  // index.
  const auto s = static_cast<std::size_t>(slot - 3);
  const std::size_t k = slot_colors(document.mode);
  if (s < k) return std::pair{ChannelTargetKind::Color, std::uint64_t{s}};
  // s is at least k here, so the difference can't wrap. In RGB, where k is 3, slot 4 gives s = 1,
  // the second colour, and slot 7 gives s = 4, the alpha channel with index 1.
  if (s - k < document.channels.size()) return std::pair{ChannelTargetKind::Alpha, std::uint64_t{s - k}};
  return std::nullopt;
}

// Shared by slot_ok and target_slot, so both refuse in the same words.
std::string no_channel(int slot) {
  return fmt::format("no channel for {}{}", "⌘", slot);
}

// The slot is a template argument because a bound handler receives only the session and the
// params; each number thus becomes a function of its own.
template <int Slot>
EngineResult<Value> target_slot(Session& session, const Value&) {
  const DocState* state = session.active_doc();
  if (!state) return engine::fail(EngineError::no_document());
  const auto target = slot_target(state->document(), Slot);
  // Tested again although slot_ok gates the command, since the optional target is dereferenced
  // next.
  if (!target) return engine::fail(EngineError::failed(no_channel(Slot)));
  channel_cmds::target(session, target->first, target->second);
  return panel(session);
}

template <int Slot>
std::expected<void, std::string> slot_ok(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const doc::Document& document = state->document();
  // The highest slot in use is 2, the composite, plus the colour and alpha counts. RGB with one
  // alpha channel gives 1 + 3 + 2 = 6, so slot 6 passes and slot 7 is refused.
  if (document.channels.size() + slot_colors(document.mode) + 2 >= static_cast<std::size_t>(Slot)) return {};
  return std::unexpected(no_channel(Slot));
}

// Goes through target_cmd so that the checks for an active layer and its mask apply here too.
EngineResult<Value> target_layer_mask(Session& session, const Value&) {
  return target_cmd(session, Value{{"channel", "mask"}});
}

EngineResult<Value> set_visible(Session& session, const Value& params) {
  DocState* state = session.active_doc();
  if (!state) return engine::fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const Value* value = engine::params::member(params, "channel");
  const std::optional<ChannelRef> ref = value ? channel_cmds::parse_ref(*value, document) : std::nullopt;
  if (!ref) return engine::fail(bad(SET_VISIBLE, "missing or unknown `channel`"));
  // Stays empty when `visible` is missing or not a boolean, and the command then toggles what is
  // shown.
  std::optional<bool> given;
  if (const Value* v = engine::params::member(params, "visible"); v && v->is_boolean()) given = v->get<bool>();

  engine::channel_view::ChannelView& view = state->view;
  const std::size_t n = engine::channel_view::color_channel_count(document.mode);
  using Kind = ChannelRef::Kind;
  switch (ref->kind) {
    case Kind::Alpha: {
      if (ref->index >= document.channels.size()) return engine::fail(bad(SET_VISIBLE, "that channel has no visibility"));
      const std::size_t i = ref->index;
      // An alpha channel beyond the end of the list counts as hidden, so a first toggle shows it.
      const bool shown = i < view.alpha_visible.size() && view.alpha_visible[i];
      view.set_alpha_visible(i, given.value_or(!shown));
      break;
    }
    case Kind::QuickMask:
      // Kept outside Quick Mask mode too: the next Quick Mask shows or hides by it.
      view.quick_mask_hidden = !given.value_or(view.quick_mask_hidden);
      break;
    case Kind::Color: {
      if (ref->index >= n) return engine::fail(bad(SET_VISIBLE, "that channel has no visibility"));
      const std::size_t i = ref->index;
      // The colour list records the opposite, what is hidden, so a channel beyond its end counts
      // as shown.
      const bool shown = i >= view.color_hidden.size() || !view.color_hidden[i];
      view.set_color_visible(i, given.value_or(!shown));
      break;
    }
    case Kind::Composite: {
      bool show;
      if (given) {
        show = *given;
      } else {
        // The toggle hides the colours only if all of them are shown. With green alone hidden in
        // RGB it shows all three, and the next toggle hides all three.
        bool all_shown = true;
        for (std::size_t i = 0; i < n; ++i) {
          if (i < view.color_hidden.size() && view.color_hidden[i]) all_shown = false;
        }
        show = !all_shown;
      }
      // Also brings the list to exactly one entry for each colour channel, whatever length it had.
      view.color_hidden.assign(n, !show);
      break;
    }
    default:
      return engine::fail(bad(SET_VISIBLE, "that channel has no visibility"));
  }
  // Reached only by the cases that changed the view; each refusal above returns before writing to
  // it.
  engine::channel_view::fix_view(*state);
  state->view_changed();
  return panel(session);
}

}  // namespace

void install(engine::Installer& in) {
  const auto has_doc = engine::commands::has_doc;
  in.bind("channel.list", has_doc, list);
  in.bind("channel.target", has_doc, target_cmd).own_words("channel.target", {"channel"});
  in.bind("channel.setVisible", has_doc, set_visible).own_words("channel.setVisible", {"channel"});
  in.bind("channel.target.composite", has_doc, target_slot<2>);
  in.bind("channel.target.layerMask", channel_cmds::has_layer_mask, target_layer_mask);
  in.bind("channel.target.slot3", slot_ok<3>, target_slot<3>);
  in.bind("channel.target.slot4", slot_ok<4>, target_slot<4>);
  in.bind("channel.target.slot5", slot_ok<5>, target_slot<5>);
  in.bind("channel.target.slot6", slot_ok<6>, target_slot<6>);
  in.bind("channel.target.slot7", slot_ok<7>, target_slot<7>);
  in.bind("channel.target.slot8", slot_ok<8>, target_slot<8>);
  in.bind("channel.target.slot9", slot_ok<9>, target_slot<9>);
}

}  // namespace ostrel::cmds::panel_cmds

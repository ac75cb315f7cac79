/*
 * Turns the state of one open document into the JSON object behind the Channels panel. The
 * document supplies the alpha channels, the quick mask and the colour mode; the view kept beside
 * it supplies visibility flags, the selected target and the layer mask view. channels_json
 * assembles the object with the small helpers for colours and targets, while mask_view_json can
 * also be called alone. Nothing here changes the state.
 */
#include "channels_json.hpp"

#include <array>
#include <span>
#include <string_view>

#include "inspect_values.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/engine/doc_state.hpp"

namespace ostrel::engine::channels_json {
namespace {

using base::json::Value;
using channel_view::ChannelTarget;
using channel_view::ChannelTargetKind;
using channel_view::ChannelView;

// Both members are views and own no text. They may outlive the call to names_of because the arrays
// and literals they point to have static storage.
struct PanelNames {
  std::string_view composite;
  std::span<const std::string_view> colors;
};

// Bitmap and Duotone documents are named like Grayscale ones, Indexed and Multichannel like RGB.
PanelNames names_of(color::ColorMode mode) {
  static constexpr std::array<std::string_view, 1> GRAY{"Gray"};
  static constexpr std::array<std::string_view, 3> RGB{"Red", "Green", "Blue"};
  static constexpr std::array<std::string_view, 4> CMYK{"Cyan", "Magenta", "Yellow", "Black"};
  static constexpr std::array<std::string_view, 3> LAB{"Lightness", "a", "b"};
  switch (mode) {
    case color::ColorMode::Bitmap:
    case color::ColorMode::Grayscale:
    case color::ColorMode::Duotone:
      return {"Gray", GRAY};
    case color::ColorMode::Cmyk:
      return {"CMYK", CMYK};
    case color::ColorMode::Lab:
      return {"Lab", LAB};
    default:
      return {"RGB", RGB};
  }
}

Value rgb(const color::Color& c) {
  const std::array<float, 3> v = c.to_rgb();
  return Value::array(
      {inspect::values::number(v[0]), inspect::values::number(v[1]), inspect::values::number(v[2])});
}

Value indicates(doc::ColorIndicates i) {
  return i == doc::ColorIndicates::SelectedAreas ? "selectedAreas" : "maskedAreas";
}

// Only colour and alpha targets carry an index; the other kinds are complete with their kind word,
// so a reader must not expect the key there.
Value target(const ChannelTarget& t) {
  Value out = Value::object();
  switch (t.kind) {
    case ChannelTargetKind::Composite:
      out["kind"] = "composite";
      break;
    case ChannelTargetKind::Color:
      out["kind"] = "color";
      out["index"] = t.index;
      break;
    case ChannelTargetKind::Alpha:
      out["kind"] = "alpha";
      out["index"] = t.index;
      break;
    case ChannelTargetKind::LayerMask:
      out["kind"] = "layerMask";
      break;
    case ChannelTargetKind::VectorMask:
      out["kind"] = "vectorMask";
      break;
  }
  return out;
}

}  // namespace

Value channels_json(const DocState& state) {
  const doc::Document& document = state.document();
  const ChannelView& view = state.view;
  const PanelNames names = names_of(document.mode);

  Value out = Value::object();
  Value alpha = Value::array();
  for (std::size_t i = 0; i < document.channels.size(); ++i) {
    const doc::AlphaChannel& ch = document.channels[i];
    Value a = Value::object();
    a["color"] = rgb(ch.color);
    a["index"] = i;
    a["indicates"] = indicates(ch.indicates);
    a["name"] = ch.name;
    a["opacity"] = inspect::values::number(ch.opacity);
    if (ch.spot) {
      Value spot = Value::object();
      spot["color"] = rgb(ch.spot->first);
      spot["solidity"] = inspect::values::number(ch.spot->second);
      a["spot"] = std::move(spot);
    } else {
      // The key is written even for a plain alpha channel, as null, so the objects in this array
      // have the same keys.
      a["spot"] = nullptr;
    }
    // A channel without a stored flag counts as hidden: with three channels and two flags, the
    // third gives false.
    a["visible"] = i < view.alpha_visible.size() && view.alpha_visible[i];
    alpha.push_back(std::move(a));
  }
  out["alpha"] = std::move(alpha);

  Value colors = Value::array();
  std::size_t shown = 0;
  for (std::size_t i = 0; i < names.colors.size(); ++i) {
    // The default is the reverse of the one for alpha channels: a colour without a stored flag is
    // visible, so an empty color_hidden shows them all.
    const bool visible = i >= view.color_hidden.size() || !view.color_hidden[i];
    if (visible) ++shown;
    Value c = Value::object();
    c["name"] = names.colors[i];
    c["visible"] = visible;
    colors.push_back(std::move(c));
  }
  out["colors"] = std::move(colors);
  out["composite"] = names.composite;
  // True only when no colour is hidden. In CMYK with Black hidden, shown is 3 against 4 names,
  // which gives false.
  out["compositeVisible"] = shown == names.colors.size();
  out["layerMaskView"] = mask_view_json(state);

  if (document.quick_mask) {
    const doc::AlphaChannel& qm = *document.quick_mask;
    Value q = Value::object();
    q["color"] = rgb(qm.color);
    q["indicates"] = indicates(qm.indicates);
    q["opacity"] = inspect::values::number(qm.opacity);
    q["visible"] = !view.quick_mask_hidden;
    out["quickMask"] = std::move(q);
  } else {
    out["quickMask"] = nullptr;
  }
  out["target"] = target(view.target);
  return out;
}

Value mask_view_json(const DocState& state) {
  const std::optional<channel_view::LayerMaskView>& view = state.view.mask_view;
  // The stored view counts only while it names the active layer and that layer still has its mask.
  if (!view || state.active != view->layer) return nullptr;
  // The stored id may outlast its layer, so a failed lookup is answered with null, like a missing
  // mask.
  const doc::Layer* layer = state.document().layer(view->layer);
  if (!layer || !layer->mask) return nullptr;
  Value out = Value::object();
  out["layer"] = view->layer.value;
  out["mode"] = view->overlay ? "overlay" : "gray";
  return out;
}

}  // namespace ostrel::engine::channels_json

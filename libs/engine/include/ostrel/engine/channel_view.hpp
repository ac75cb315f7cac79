#pragma once
// Which surface an editing command works on: the `target` parameter, and the Channels panel state
// each document keeps, repaired by the session after every change. The panel's part in dispatch (its
// target added to a routed command's parameters, the one colour channel such a command may change)
// is the channel commands' service (services.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/color_indicates.hpp"
#include "ostrel/doc/ids.hpp"

namespace ostrel::engine {

struct DocState;

namespace channel_view {

// What the `target` parameter resolves to.
struct EditTarget {
  enum class Kind : std::uint8_t { Pixels, Mask, Alpha, QuickMask };
  Kind kind = Kind::Pixels;
  std::uint64_t channel = 0;  // the alpha channel of Kind::Alpha
  friend bool operator==(const EditTarget&, const EditTarget&) = default;
};

// The Channels panel's target. The index counts only for Color and Alpha.
enum class ChannelTargetKind : std::uint8_t { Composite, Color, Alpha, LayerMask, VectorMask };
struct ChannelTarget {
  ChannelTargetKind kind = ChannelTargetKind::Composite;
  std::uint64_t index = 0;
  friend bool operator==(const ChannelTarget&, const ChannelTarget&) = default;
};

// The layer mask shown in place of the image.
struct LayerMaskView {
  doc::LayerId layer;
  bool overlay = false;  // over the image rather than alone in grey
  friend bool operator==(const LayerMaskView&, const LayerMaskView&) = default;
};

// The Channels panel of one open document.
struct ChannelView {
  ChannelTarget target;
  std::vector<bool> color_hidden;   // entry i true: colour channel i hidden; missing entries are shown
  std::vector<bool> alpha_visible;  // entry i true: alpha channel i shown; missing entries are hidden
  std::optional<LayerMaskView> mask_view;
  bool quick_mask_hidden = false;

  void set_color_visible(std::size_t i, bool visible);
  void set_alpha_visible(std::size_t i, bool visible);

  friend bool operator==(const ChannelView&, const ChannelView&) = default;
};

// The options the channel commands use when they create a Quick Mask.
struct QuickMaskOptions {
  color::Color color{color::ColorMode::Rgb, {1, 0, 0, 0}, 1};
  float opacity = 0.5f;
  doc::ColorIndicates indicates = doc::ColorIndicates::MaskedAreas;
  friend bool operator==(const QuickMaskOptions&, const QuickMaskOptions&) = default;
};

// Colour channels the panel can target: 1 for Bitmap, Grayscale and Duotone, 4 for CMYK, else 3.
std::size_t color_channel_count(color::ColorMode mode) noexcept;

// "mask", "quickMask" and {"channel": n} name the layer mask, the Quick Mask and alpha channel n;
// anything else (and params that are no object) means the layer's pixels. Never fails.
EditTarget target_of(const base::json::Value& params);

// Makes the panel consistent with the document: drops flags of channels that are gone, returns the
// target to the composite when its channel is gone, switches off a mask view that lost its mask,
// and shows the colour channels again when nothing would be visible.
void fix_view(DocState& state);

}  // namespace channel_view

namespace channels_json {

// The Channels panel of one open document: composite and colour channels with their visibility,
// alpha and spot channels, the Quick Mask, the layer-mask view and the target.
base::json::Value channels_json(const DocState& state);
// {"layer": id, "mode": "gray" | "overlay"} while the view shows the active layer's pixel mask in
// place of (or over) the image, else null.
base::json::Value mask_view_json(const DocState& state);

}  // namespace channels_json
}  // namespace ostrel::engine

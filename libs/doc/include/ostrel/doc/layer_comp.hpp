#pragma once
// Layer comps: named snapshots of the visibility, position and appearance of layers, which the
// layer-comp commands create, update and apply.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/color/blend.hpp"
#include "ostrel/doc/effects_container.hpp"
#include "ostrel/doc/ids.hpp"

namespace ostrel::doc {

struct Document;

struct CompAppearance {
  color::blend::BlendMode blend = color::blend::BlendMode::Normal;
  float opacity = 1;
  float fill_opacity = 1;
  Effects effects;  // a full copy of the layer's container
  friend bool operator==(const CompAppearance&, const CompAppearance&) = default;
};

// One captured layer. A part that was not captured is absent (a Photoshop file may carry only some).
struct CompLayerState {
  LayerId layer;
  std::optional<bool> visible;
  std::optional<std::pair<std::int32_t, std::int32_t>> position;  // top-left of the layer's bounds
  std::optional<CompAppearance> appearance;
  friend bool operator==(const CompLayerState&, const CompLayerState&) = default;
};

struct LayerComp {
  std::uint32_t id = 0;  // unique among the document's comps
  std::string name;
  std::string comment;
  bool apply_visibility = false;
  bool apply_position = false;
  bool apply_appearance = false;
  std::vector<CompLayerState> states;  // capture order

  // The layers of `states` that the document no longer holds, in state order, repeats included.
  std::vector<LayerId> missing_layers(const Document& document) const;

  friend bool operator==(const LayerComp&, const LayerComp&) = default;
};

}  // namespace ostrel::doc

#pragma once
// Manifest forms of a layer comp, of one layer's state in it and of that layer's appearance.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/color/blend.hpp"
#include "ostrel/format/manifest/effects.hpp"

namespace ostrel::format::manifest {

struct CompAppearanceM {
  color::blend::BlendMode blend = color::blend::BlendMode::Normal;
  float opacity = 1;
  float fill_opacity = 1;
  EffectsM effects;

  friend bool operator==(const CompAppearanceM&, const CompAppearanceM&) = default;
};

struct CompStateM {
  std::uint64_t layer = 0;  // may name a layer that no longer exists
  std::optional<bool> visible;
  std::optional<std::array<std::int32_t, 2>> position;  // top-left of the content bounds
  std::optional<CompAppearanceM> appearance;

  friend bool operator==(const CompStateM&, const CompStateM&) = default;
};

struct LayerCompM {
  std::uint32_t id = 0;
  std::string name;
  std::string comment;
  bool apply_visibility = false;
  bool apply_position = false;
  bool apply_appearance = false;
  std::vector<CompStateM> states;

  friend bool operator==(const LayerCompM&, const LayerCompM&) = default;
};

}  // namespace ostrel::format::manifest

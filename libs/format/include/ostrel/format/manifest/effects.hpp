#pragma once
// The manifest form of a layer style: the master switch, the effects in the effects model's own
// form, and what a Photoshop file carried (its raw style block as a blob, its reference point).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/doc/effects/effect.hpp"

namespace ostrel::format::manifest {

struct EffectsM {
  bool enabled = true;
  std::vector<doc::effects::Effect> items;
  std::optional<std::string> psd_raw;  // blob hash of the raw style data
  std::optional<std::pair<double, double>> reference;

  friend bool operator==(const EffectsM&, const EffectsM&) = default;
};

}  // namespace ostrel::format::manifest

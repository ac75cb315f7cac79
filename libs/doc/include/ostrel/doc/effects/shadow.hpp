#pragma once
// The settings of the drop shadow and the inner shadow.

#include <string>

#include "ostrel/color/color.hpp"
#include "ostrel/doc/effects/contour.hpp"
#include "ostrel/doc/effects/fx_common.hpp"

namespace ostrel::doc::effects {

struct Shadow {
  FxCommon common;
  color::Color color;
  float angle = 0;  // degrees; ignored while use_global_light is set
  bool use_global_light = false;
  float distance = 0;  // pixels
  float spread = 0;    // 0..1
  float size = 0;      // blur size, pixels
  Contour contour;
  bool anti_alias = false;
  float noise = 0;          // 0..1
  bool knocks_out = false;  // drop shadows: the layer's own shape knocks the shadow out beneath it

  std::string debug_string() const;
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

}  // namespace ostrel::doc::effects

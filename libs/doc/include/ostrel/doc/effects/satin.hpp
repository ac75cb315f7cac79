#pragma once
// The settings of the satin effect.

#include <string>

#include "ostrel/color/color.hpp"
#include "ostrel/doc/effects/contour.hpp"
#include "ostrel/doc/effects/fx_common.hpp"

namespace ostrel::doc::effects {

struct Satin {
  FxCommon common;
  color::Color color;
  float angle = 0;     // degrees
  float distance = 0;  // pixels
  float size = 0;      // blur size, pixels
  Contour contour;
  bool anti_alias = false;
  bool invert = false;

  std::string debug_string() const;
  friend bool operator==(const Satin&, const Satin&) = default;
};

}  // namespace ostrel::doc::effects

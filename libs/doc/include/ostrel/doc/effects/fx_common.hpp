#pragma once
// The blending settings every layer effect carries (the bevel carries two, one per lit side).

#include <string>

#include "ostrel/color/blend.hpp"

namespace ostrel::doc::effects {

struct FxCommon {
  bool enabled = true;
  color::blend::BlendMode blend = color::blend::BlendMode::Normal;
  float opacity = 1;  // 0..1

  std::string debug_string() const;
  friend bool operator==(const FxCommon&, const FxCommon&) = default;
};

}  // namespace ostrel::doc::effects

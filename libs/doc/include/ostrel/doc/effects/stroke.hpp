#pragma once
// The settings of the stroke effect.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/doc/effects/fx_common.hpp"
#include "ostrel/doc/effects/paint.hpp"

namespace ostrel::doc::effects {

// Where the stroke lies against the layer's edge.
enum class StrokePosition : std::uint8_t { Outside, Inside, Center };

struct StrokeFx {
  FxCommon common;
  float size = 0;  // width, pixels
  StrokePosition position = StrokePosition::Outside;
  FxPaint paint;

  std::string debug_string() const;
  friend bool operator==(const StrokeFx&, const StrokeFx&) = default;
};

}  // namespace ostrel::doc::effects

template <>
struct ostrel::base::EnumNames<ostrel::doc::effects::StrokePosition> {
  static constexpr std::array<std::string_view, 3> names{"Outside", "Inside", "Center"};
};

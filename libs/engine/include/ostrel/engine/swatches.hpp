#pragma once
// What the Swatches panel needs of the session's swatch library (see preset_state.hpp): the built-in
// groups, and every swatch's colour in the RGB working space.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/engine/preset_state.hpp"

namespace ostrel::engine {

class Session;

namespace swatches {
// Grays, RGB, Pastel, Pure and Dark: 46 ordinary rgb swatches, no name used twice.
std::vector<SwatchGroup> builtin();
// The six-sector hexcone; a hue that is not finite counts as 0, everything is clamped to 0..1.
std::array<float, 3> hsb_to_rgb(float hue, float saturation, float brightness);
}  // namespace swatches

// Swatch colours in the RGB working space: the CMYK, Lab and gray colours through colour
// management, from the working spaces of the session's settings.
class SwatchConv {
 public:
  static SwatchConv with(const Session& session);
  std::array<float, 3> rgb(const SwatchColor& color) const;

 private:
  cms::TransformPtr cmyk_;
  cms::TransformPtr lab_;
  cms::TransformPtr gray_;
};

}  // namespace ostrel::engine

#pragma once
// The mixer brush's paint between strokes, kept by the session's tools: small on purpose, since
// the session's tool state includes it.

#include <array>
#include <optional>

namespace ostrel::paint {

// Colours are straight sRGB RGBA.
struct MixerState {
  std::optional<std::array<float, 4>> reservoir;  // none: a clean, empty brush
  std::optional<std::array<float, 4>> pickup;     // none: nothing picked up yet
  float level = 0.0f;                             // reservoir paint left, 0..1
  friend bool operator==(const MixerState&, const MixerState&) = default;
};

}  // namespace ostrel::paint

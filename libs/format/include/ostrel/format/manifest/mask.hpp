#pragma once
// Manifest forms of a pixel mask (a layer's mask, a smart object's filter mask) and of an alpha or
// spot channel.

#include <optional>
#include <string>
#include <utility>

#include "ostrel/color/color.hpp"
#include "ostrel/doc/color_indicates.hpp"
#include "ostrel/format/manifest/surface.hpp"

namespace ostrel::format::manifest {

struct MaskM {
  SurfaceM surface;
  bool enabled = true;
  bool linked = true;
  float density = 1;
  float feather = 0;

  friend bool operator==(const MaskM&, const MaskM&) = default;
};

struct ChannelM {
  std::string name;
  SurfaceM surface;
  std::optional<std::pair<color::Color, float>> spot;  // ink colour and solidity; none: an alpha channel
  color::Color color{color::ColorMode::Rgb, {1, 0, 0, 0}, 1};  // overlay colour
  float opacity = 0.5f;
  doc::ColorIndicates indicates = doc::ColorIndicates::MaskedAreas;

  friend bool operator==(const ChannelM&, const ChannelM&) = default;
};

}  // namespace ostrel::format::manifest

#pragma once
// A crop that reaches past the picture (or the corners a turned crop opens) filled with content
// synthesised from the picture around each uncovered area.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::cmds::crop_fill {

// Where a pixel of the new canvas lay before the crop: (u, v) came from
// (m0·u + m1·v + m4, m2·u + m3·v + m5) on a canvas of old_width × old_height.
struct CropMap {
  double m[6];
  double old_width, old_height;
  bool rotated;
};

// Label of an uncovered pixel not yet given to an area.
inline constexpr std::uint32_t UNLABELLED = 0xFFFF'FFFF;

// Fills the pixels of the Background (else the active pixel layer) that no pixel of the old picture
// covers; runs on the already cropped document and changes nothing when it fails.
engine::EngineResult<void> fill_uncovered(doc::Document& document, std::optional<doc::LayerId> active,
                                          const CropMap& map);

// Gives every 8-connected area of UNLABELLED pixels its number (1, 2, … in the order of its first
// pixel) and returns the areas' bounds in that order.
engine::EngineResult<std::vector<geom::Rect>> label_components(std::span<std::uint32_t> labels, std::size_t width,
                                                               std::size_t height);

}  // namespace ostrel::cmds::crop_fill

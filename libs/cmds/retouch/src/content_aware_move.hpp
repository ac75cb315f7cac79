#pragma once
// Content-Aware Move's own pieces: the Transform On Drop placement, the bounds of a rectangle
// through it, and where the selection lands in a window.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "dragged_selection.hpp"
#include "ostrel/algo/transform.hpp"

namespace ostrel::cmds::content_aware_move {

// The placement of the dropped content: scaled by `scaleX`, `scaleY` (percent, negative flips) and
// turned clockwise by `rotate` degrees about the area's centre, then moved by the offset; none for
// a pure translation.
engine::EngineResult<std::optional<algo::transform::Homography>> placement(const base::json::Value& params,
                                                                           const geom::Rect& area,
                                                                           std::int32_t dx, std::int32_t dy);

// The whole-pixel bounds of the rectangle's corners through the map; {0, 0, 0, 0} when one of them
// is not finite.
geom::Rect mapped_bounds(const algo::transform::Homography& map, const geom::Rect& rect);

// Set where the window pixel's centre, taken back through `inverse`, falls on a pixel of the area
// whose coverage (one entry per area pixel) is above 0.
Mask landed_mask(std::span<const float> coverage, const geom::Rect& area,
                 const algo::transform::Homography& inverse, const geom::Rect& window);

// The Content-Aware Move command: enabled with a pixel target and a selection.
std::expected<void, std::string> enabled(const engine::Session& session);
void install(engine::Installer& installer);

}  // namespace ostrel::cmds::content_aware_move

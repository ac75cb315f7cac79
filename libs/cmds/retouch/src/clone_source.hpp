#pragma once
// Where the sampling tools read from: the request's source point or offset, or the session's active
// clone source, with its transform (scale, rotation, flips), as a map from destination pixels to
// source positions.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/retouch.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::clone_source {

// A destination position p samples S + M·(p − A).
struct CloneMapping {
  std::array<double, 4> m{1.0, 0.0, 0.0, 1.0};  // a, b, c, d: x' uses a and b, y' uses c and d
  double sx = 0.0, sy = 0.0;
  double ax = 0.0, ay = 0.0;
  // The stroke samples the active clone source aligned: A is to be kept as its anchor.
  bool pin = false;

  std::pair<double, double> map(double px, double py) const noexcept {
    return {sx + m[0] * (px - ax) + m[1] * (py - ay), sy + m[2] * (px - ax) + m[3] * (py - ay)};
  }
  // S − A to whole pixels (halves away from zero), saturated to 32 bits.
  std::pair<std::int32_t, std::int32_t> offset() const noexcept;
};

// The mapping of a request: `offset` [dx, dy] (from `anchor` or the first point), else `source`
// [sx, sy], else the active clone source; the transform from `scale`, `rotation`, `flipH` and
// `flipV`, or the active clone source's when the request gives none of them.
engine::EngineResult<CloneMapping> resolve(const engine::Session& session, const base::json::Value& params,
                                           std::string_view id, double first_x, double first_y);
// Keeps an aligned stroke's pairing in the active clone source, so later aligned strokes go on with
// the same offset.
void pin_anchor(engine::Session& session, const CloneMapping& mapping);

// The window's pixels sampled bilinearly through the mapping at every pixel centre of `rect`;
// outside the window counts as zero; with alpha, colour is interpolated premultiplied.
paint::Region resample(const paint::Region& window, const geom::Rect& rect, const CloneMapping& mapping,
                       bool alpha, std::size_t alpha_index);

}  // namespace ostrel::cmds::clone_source

#pragma once
// The one reader of an envelope warp from a command's parameters, so that a warp is written the same
// way wherever a command takes one: a named style with bend and distortions, a custom mesh, an
// undistorted grid, or a whole warp record.

#include <expected>
#include <string>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/geom/warp.hpp"

namespace ostrel::geom {

// The warp the parameters describe over `box` (a whole "warp" record keeps its own bounds). The error
// is the message; the caller wraps it in its own invalid-parameters error.
std::expected<Warp, std::string> warp_from_params(const base::json::Value& params, const WarpBounds& box);

}  // namespace ostrel::geom

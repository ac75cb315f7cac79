#pragma once
// Vanishing Point: the scene of perspective planes from the parameters, pastes laid on the planes
// and clone strokes painted along them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/algo/vanishing.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::vp_cmds {

using base::json::Value;
using engine::EngineResult;

// An array whose first two elements are numbers.
std::optional<geom::Point> pt(const Value& v);
engine::EngineError bad(std::string_view message);
std::expected<void, std::string> has_layer(const engine::Session& session);
EngineResult<algo::vanishing::Scene> scene(const Value& params, const geom::Rect& canvas);
// Straight-alpha over within the source's content; a destination without alpha takes the source by
// its coverage.
void over(raster::Surface& destination, const raster::Surface& source);
EngineResult<Value> vanishing_point(engine::Session& session, const Value& params);

}  // namespace ostrel::cmds::vp_cmds

#pragma once
// Carrying a cubic segment through an arbitrary point map, such as an envelope warp.

#include <cstdint>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::vector::map {

// Appends to `out` the image of `segment` under `f` as cubic segments joined end to end, splitting the
// segment in halves (at most `depth` levels deep) wherever mapping only its control points would stray
// more than 0.1 from the true image of the curve.
void split_mapped(const doc::vector::Segment& segment, base::FunctionRef<geom::Point(geom::Point)> f,
                  std::uint32_t depth, std::vector<doc::vector::Segment>& out);

}  // namespace ostrel::vector::map

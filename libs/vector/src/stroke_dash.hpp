#pragma once

#include <cstdint>
#include <deque>

#include "ostrel/vector/flatten.hpp"
#include "ostrel/vector/stroke.hpp"

namespace ostrel::vector::stroke::detail {

// Cuts one polyline into dashes, appending them to `pieces`. `steps` is the budget of dash steps left
// for the whole stroke; once it is spent, the rest of the path is drawn solid.
void dash_polyline(const flatten::Polyline& polyline, const StrokeStyle& style, std::uint64_t& steps,
                   std::deque<flatten::Polyline>& pieces);

}  // namespace ostrel::vector::stroke::detail

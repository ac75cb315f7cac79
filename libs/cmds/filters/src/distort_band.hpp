#pragma once
// The distortion filters (Twirl, Pinch, Spherize, Ripple, Wave, Polar Coordinates, ZigZag, Shear) on a
// freshly opened Background a band of rows at a time: each band reads the source rows its mapping can reach.

#include <optional>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"

namespace ostrel::engine {
struct BandFilter;
}

namespace ostrel::cmds::filters::distort_band {

// The filters family's band_filters service for the distortions; none for another command, params
// the command refuses, or a distortion the rows cannot give exactly.
std::optional<engine::BandFilter> band_filter(std::string_view id, const base::json::Value& params);

}  // namespace ostrel::cmds::filters::distort_band

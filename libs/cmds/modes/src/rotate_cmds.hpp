#pragma once
// Image › Image Rotation › Arbitrary: the canvas turned by any angle and grown to hold the turned
// image. Every raster of the document is resampled through one map, the vector data and marks are
// carried through it, and the Background takes the background colour where canvas is uncovered.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/algo/transform/affine_band.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
struct BandFilter;
}

namespace ostrel::cmds::rotate_cmds {

// {"width": W, "height": H} of the new canvas.
engine::EngineResult<base::json::Value> rotate_arbitrary(engine::Session& session, const base::json::Value& params);

// The Background of an opaque flat picture (width × height, `colours` samples a pixel, 16-bit where
// `wide`) turned as the command turns it in a fresh session, made a band of rows at a time: its
// canvas after the turn and the band maker. None where the params turn nothing or are refused, or
// the turn cannot be made so: the session then makes it (and gives its answer).
struct TurnedBackground {
  algo::transform::AffineBand band;
  std::uint32_t width = 0, height = 0;
};
// The turn of a flat file's Background on the file road (engine::Services::band_filters).
std::optional<engine::BandFilter> band_filter(std::string_view id, const base::json::Value& params);

std::optional<TurnedBackground> turned_background(const base::json::Value& params, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t colours, bool wide);

}  // namespace ostrel::cmds::rotate_cmds

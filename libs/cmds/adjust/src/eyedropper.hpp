#pragma once
// The Set Black, Gray and White Point pickers of Levels and Curves: a sample colour becomes the
// settings that make it black, neutral or white.

#include <optional>
#include <span>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/doc/ids.hpp"
#include "param_reader.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::cmds::adjust_params {

enum class Point : unsigned char { Black, Gray, White };

struct Sample {
  Point point;
  Rgb color;
};

// From "color", else by sampling the composite at "at" (with `hidden` made invisible first).
EngineResult<Sample> eyedropper_sample(const doc::Document& document, std::optional<doc::LayerId> hidden,
                                       const base::json::Value& eyedropper);
EngineResult<doc::adjust::Adjustment> levels_eyedropper(const base::json::Value& params, Point point, Rgb color,
                                                        color::ColorMode mode);
EngineResult<doc::adjust::Adjustment> curves_eyedropper(const base::json::Value& params, Point point, Rgb color,
                                                        color::ColorMode mode);
void move_curve_endpoint(std::vector<doc::adjust::CurvePoint>& curve, bool black, float x);
// Whether the points come back from their parameters unchanged in number, with (x, y) among them.
bool curve_round_trip_keeps_anchor(std::span<const doc::adjust::CurvePoint> points, float x, float y);

}  // namespace ostrel::cmds::adjust_params

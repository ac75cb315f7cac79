#pragma once
// Levels and Curves: which keys address which channel in each tone space, the two forms of a curve
// (control points, or a drawn map of 256 levels) and the conversions between them, and the writers
// that give a channel or a curve back in the notation the readers take.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "param_reader.hpp"

namespace ostrel::cmds::adjust_params {

using doc::adjust::CurvePoint;
using Curve = std::vector<CurvePoint>;

// Curve points closer than half a level are one point.
inline constexpr float HALF_LEVEL = 0.5f / 255.0f;
inline constexpr std::size_t MAX_CURVE_POINTS = 19;
// The two points (0, 0) and (1, 1).
const Curve& identity_curve();

// The keys of the three per-channel slots of a tone space ("red", "green", "blue"…); a Cmyk space
// also has "black".
std::array<std::string_view, 3> channel_keys(doc::adjust::ToneSpace space);

EngineResult<doc::adjust::Levels> levels(const Reader& reader, const doc::adjust::Levels* base,
                                         color::ColorMode mode);
EngineResult<doc::adjust::Curves> curves(const Reader& reader, const doc::adjust::Curves* base,
                                         color::ColorMode mode);

EngineResult<doc::adjust::LevelsChannel> levels_channel(const Reader& reader,
                                                        const doc::adjust::LevelsChannel& current);
// A curve in the form the pencil flag asks for, from either notation.
EngineResult<Curve> parse_curve_in(std::string_view label, std::string_view key, const base::json::Value& value,
                                   bool pencil);
// 2..19 control points from [input, output] pairs in 0..255.
EngineResult<Curve> parse_curve(std::string_view label, std::string_view key, const base::json::Value& value);
// At most 16 points that follow a drawn curve within a level.
Curve map_to_points(std::span<const CurvePoint> map);
// The 256-point drawn form of a point curve.
Curve points_to_map(std::span<const CurvePoint> points);

base::json::Value levels_obj(const doc::adjust::LevelsChannel& channel);
base::json::Value curve_arr(std::span<const CurvePoint> curve);
// A single-precision number as the engine's JSON holds it: widened, or null when not finite.
base::json::Value number(float v);

}  // namespace ostrel::cmds::adjust_params

#pragma once
// Pattern Stamp: a brush stroke that reveals a pattern laid over the canvas at a phase, scale and
// angle, or, impressionist, shows the pattern at a random offset of its own in every dab.

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/stroke.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/vector/pattern.hpp"

namespace ostrel::engine {
class Session;
class Installer;
}  // namespace ostrel::engine

namespace ostrel::cmds::pattern_stamp {

inline constexpr std::uint64_t MAX_STROKE_PIXELS = 67108864;

// One SplitMix64 step: the state advanced by the golden-ratio increment, then finalised.
constexpr std::uint64_t splitmix(std::uint64_t z) noexcept {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::expected<void, std::string> enabled(const engine::Session& session);
engine::EngineResult<base::json::Value> run(engine::Session& session, const base::json::Value& params);

// The document point the pattern's origin lies on: "phase" when given, else (0, 0) for an aligned
// stroke and its first point for an unaligned one.
engine::EngineResult<std::array<float, 2>> stamp_phase(const base::json::Value& params, bool aligned,
                                                       const paint::StrokePoint& first);
// Refuses a stroke whose padded bounding box passes the pixel limit, before any pixel is touched.
engine::EngineResult<void> reject_huge_stroke(const paint::Stroke& stroke);
// "seed" when it is a non-negative integer, else a hash of the points' compact JSON text, so the same
// request paints the same picture.
std::uint64_t stamp_seed(const base::json::Value& params);

struct Stamp {
  const vector::pattern::Tile* tile = nullptr;
  std::uint32_t pattern_width = 0, pattern_height = 0;
  std::array<float, 2> phase{};
  float scale = 1.0f;
  float angle = 0.0f;  // degrees
  color::blend::BlendMode mode = color::blend::BlendMode::Normal;
  bool impressionist = false;
  std::uint64_t seed = 0;
};

// Paints the stroke onto the target and returns the damaged rectangle; a stroke too large to paint
// is refused with the surface unchanged.
engine::EngineResult<geom::Rect> paint(raster::Surface& target, const paint::Stroke& stroke,
                                       const Stamp& stamp, const raster::Surface* selection, bool lock_alpha);

}  // namespace ostrel::cmds::pattern_stamp

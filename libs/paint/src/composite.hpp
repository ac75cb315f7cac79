#pragma once
// The per-pixel half of a stroke's composite: the coverage of every 64 × 64 tile, already shaped by
// the brush (wet edges, dual tip, texture), laid over the surface as it was before the stroke.
// Surface tiles are the unit of work on the pool; the pixels of one tile depend on nothing but their
// own position, coverage and base samples, so any thread count gives the same bits.

#include <array>
#include <cstdint>
#include <expected>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/coverage.hpp"
#include "ostrel/raster/allocation_error.hpp"

namespace ostrel::raster {
class Surface;
}

namespace ostrel::paint::detail {

struct CompositeSettings {
  float opacity = 1.0f;                            // clamped to 0..1
  std::array<float, color::MAX_CHANNELS> paint{};  // the paint colour in the target's samples
  color::blend::BlendMode mode = color::blend::BlendMode::Normal;
  bool erase = false;
  bool dither = false;     // 8-bit target and a brush that is not aliased
  std::uint64_t seed = 0;  // the brush's, for Dissolve
};

// Shapes the raw coverage of one row of one coverage tile in place: x0..x1 are document columns
// of row y inside the tile; c[k] belongs to column x0 + k and is above zero on entry only where
// the tile's coverage is. Called from worker threads, so it may only read.
using RowShaper = base::FunctionRef<void(const CovTile& tile, const CovKey& key, std::int32_t y,
                                         std::int32_t x0, std::int32_t x1, float* c)>;

// Composites `coverage` onto `target`, reading the pixels from `base` (the surface before the
// stroke) and the selection's first sample as a factor. Runs the surface tiles on the pool and
// installs the calling thread's CMYK space on every worker. On failure `target` is unchanged.
std::expected<geom::Rect, raster::AllocationError> composite(
    const CoverageMap& coverage, const CompositeSettings& settings, const RowShaper* shaper,
    const raster::Surface& base, raster::Surface& target, const raster::Surface* selection, bool lock_alpha);

// The 24 high bits of the stroke hash of a 64-bit key, as a number in [0, 1).
inline float unit_hash(std::uint64_t key) noexcept {
  std::uint64_t z = key + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<float>(z >> 40) / 16777216.0f;
}

inline std::uint64_t pixel_key(std::int32_t x, std::int32_t y) noexcept {
  return std::uint64_t{static_cast<std::uint32_t>(y)} + (std::uint64_t{static_cast<std::uint32_t>(x)} << 32);
}

inline constexpr std::uint64_t DISSOLVE_MULTIPLIER = 0xA24BAED4963EE407ull;
inline constexpr std::uint64_t DITHER_SALT = 0xACFD85B086D04E1Eull;

}  // namespace ostrel::paint::detail

#pragma once
// A stroked shape rendered as two rasters over the canvas, the fill without its stroke and the
// stroke without its fill, for the steps that put something between the two: clipped layers that
// clip to the fill only, and effects drawn between fill and stroke. The pair is rendered once for
// the whole canvas and kept in a process-wide cache (at most 32 entries and 256 MiB) that the purge
// command empties.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "ostrel/color/linear_light.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc::vector {
struct ShapeLayer;
}

namespace ostrel::vector::pattern {
class PreparedPatterns;
}

namespace ostrel::compose {
namespace pattern = ::ostrel::vector::pattern;
}

namespace ostrel::compose::shape_split {

inline constexpr std::uint64_t CACHE_BYTES = 268435456;
inline constexpr std::size_t CACHE_ENTRIES = 32;

// Fill part and stroke part, RGB with alpha at `depth`; none when the shape has no stroke. When the
// shape carries a cached raster, the stroke part is corrected so that stroke over fill gives the
// cached pixels wherever the fill is not opaque. Pattern paints draw the tiles of `patterns`; the
// cache tells the pattern pixels they were drawn with from any others, so a changed pattern renders
// again. Gradients ramp through `colors`, the render's, as the shape's cache was drawn.
std::optional<std::pair<raster::Surface, raster::Surface>> split(const doc::vector::ShapeLayer& shape,
                                                                 const geom::Rect& canvas,
                                                                 color::SampleType depth,
                                                                 const pattern::PreparedPatterns* patterns = nullptr,
                                                                 const color::light::ColorIntake& colors = {});

// Empties the cache and returns the bytes it held.
std::uint64_t purge_cache();
// Drops the entries made from a shape raster that no layer holds any more; the bytes they held.
std::uint64_t release_unheld();
// Bytes and entries the cache holds now.
std::uint64_t cache_bytes();
std::size_t cache_entries();
// Pairs rendered so far in this process (a cache hit renders none).
std::uint64_t renders();

}  // namespace ostrel::compose::shape_split

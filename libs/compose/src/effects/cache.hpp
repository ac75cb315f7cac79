#pragma once
// A layer's effect maps for the tile being painted: built once for a region around the layer, shared
// by every tile of the render through the render's memo and kept across renders in the process-wide
// cache.

#include <cstdint>
#include <memory>

#include "effects/paint.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Layer;
}

namespace ostrel::compose {

struct Ctx;
struct FxMaps;

namespace effects {

// The region the maps of a layer cover for a request of `rect`, and whether it was cut to the
// render's region.
struct MapRegion {
  geom::Rect rect;
  bool clamped = false;
};
MapRegion map_region(const doc::Layer& layer, const geom::Rect& rect, const Ctx& ctx);

// Where the effects' gradients, patterns and bevel textures start.
Origin effects_origin(const doc::Layer& layer, const geom::Rect& canvas);

// How many map records this process has built: a render served from the memo or the cache builds
// none.
std::uint64_t maps_built() noexcept;

// The maps of `layer` (an effects source) covering at least what `rect` needs.
std::shared_ptr<const FxMaps> effect_maps(const doc::Layer& layer, const geom::Rect& rect, const Ctx& ctx);

}  // namespace effects
}  // namespace ostrel::compose

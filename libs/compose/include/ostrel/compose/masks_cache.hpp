#pragma once
// Feathered masks need a blur that reaches across tiles, so the pixel and vector masks of a layer are
// combined and blurred once for the whole canvas into a 16-bit grey surface, and kept in a
// process-wide cache (at most 64 entries and 768 MiB) that the purge command empties. Concurrent
// requests for one mask wait for one computation.

#include <cstdint>
#include <optional>

#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {
struct Layer;
}

namespace ostrel::compose::masks {

inline constexpr std::uint64_t CACHE_BYTES = 805306368;
inline constexpr std::size_t CACHE_ENTRIES = 64;

// None unless the vector mask is present and enabled, or the pixel mask is present, enabled and
// feathered.
std::optional<raster::Surface> combined_mask(const doc::Layer& layer, const geom::Rect& canvas);
// Bytes held by the cache.
std::uint64_t cache_bytes();
// Drops the entries made from a pixel mask that no layer holds any more; the bytes they held.
std::uint64_t release_unheld();
// Empties the cache and returns the bytes it held; computations under way are not stored.
std::uint64_t purge_cache();
// Combined masks computed so far in this process (a cache hit computes none).
std::uint64_t computations();

}  // namespace ostrel::compose::masks

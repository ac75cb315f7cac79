#pragma once
// The process-wide cache of layer-effect maps: the distance fields, blurred masks and bevel shading
// of a layer are built once per layer and region and kept for later renders of the unchanged layer,
// within a byte budget. Entries leave first in, first out; nothing is invalidated explicitly, since
// any change of a layer gives it a new key.

#include <atomic>
#include <cstdint>

namespace ostrel::compose {

// The cache's budget in bytes, read at every eviction; applying preferences sets it from
// "performance.effectCacheMb".
inline std::atomic<std::uint64_t> FX_CACHE_BUDGET{805'306'368};

// The estimated bytes the cache holds.
std::uint64_t effect_cache_bytes();
// Empties the cache and gives back the bytes it held; maps a render still uses live until it ends.
std::uint64_t purge_effect_cache();
// Effect maps built in this process so far, cached or not (for tests).
std::uint64_t effect_maps_built() noexcept;
// Drops the entries of layers whose tiles are gone (a closed document's, a changed layer's earlier
// state) and gives back their bytes.
std::uint64_t release_stale_effect_maps();

}  // namespace ostrel::compose

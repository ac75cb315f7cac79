#pragma once
// The byte budget of the process-wide layer-effect map cache. The effects renderer keeps to it on
// any thread; the session overwrites it when preferences are applied. It lives here until the
// effects renderer, which owns it, is built.

#include <atomic>
#include <cstdint>

namespace ostrel::engine {

inline std::atomic<std::uint64_t> FX_CACHE_BUDGET{768ull * 1'048'576ull};

}  // namespace ostrel::engine

#pragma once
// The process-wide caches of compositing seen together (the content-bounds memo, the effect maps,
// the combined masks and the shape parts), for the callers that give back or judge what the process
// holds: a closed document's memory is not free while a cache still holds what was made from it,
// and a memory budget that counts only the documents misses what the caches keep beside them.

#include <cstdint>

namespace ostrel::compose::caches {

// Drops from every cache what describes no live layer any more: the tiles only the memo still
// holds and the entries made from tiles that nobody else holds. Gives back their bytes.
std::uint64_t release_unheld();
// What the caches hold of their own beside the documents' tiles, after releasing what describes no
// live layer.
std::uint64_t held_bytes();

}  // namespace ostrel::compose::caches

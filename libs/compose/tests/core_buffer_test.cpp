// Tile-sized buffers reuse freed blocks per thread, also when a buffer outlives the thread's blocks.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ostrel/compose/buffer.hpp"

namespace ostrel::compose {
namespace {

TEST(CoreBuffer, ThreadLocalBuffersMayOutliveTheThreadsBlocks) {
  // `kept` is made before the thread's first block, so it ends after the blocks: its memory must go
  // back to the system, not into the freed cache of blocks (which freed it once already).
  std::thread([] {
    thread_local Pixels kept;
    kept.resize(65536);
    std::vector<Pixels> others(8);
    for (Pixels& p : others) p.resize(65536);
    others.clear();  // the thread now keeps eight freed blocks
  }).join();
  SUCCEED();
}

}  // namespace
}  // namespace ostrel::compose

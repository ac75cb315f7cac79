// The failure paths of the `try_` operations, driven by a replacement of the global allocator that
// refuses large requests on demand.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <set>

#include "ostrel/raster/surface.hpp"
#include "test_support.hpp"

namespace {

// Requests of at least this many bytes fail once `allowed` of them have been granted, on every
// thread: the operations make their tiles on the pool.
std::atomic<std::size_t> fail_from{SIZE_MAX};
std::atomic<int> allowed{0};

// A failed exchange reloads left, so the zero test runs again and the count cannot go negative.
// With one grant left and two threads asking, one takes it and the other throws.
void* allocate(std::size_t n) {
  if (n >= fail_from.load()) {
    int left = allowed.load();
    do {
      if (left == 0) throw std::bad_alloc();
    } while (!allowed.compare_exchange_weak(left, left - 1));
  }
  // operator new must return a non-null pointer even for zero bytes, while malloc(0) may return
  // null.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

// Limits the refusal to a scope. Assertions that need large allocations of their own belong after
// it ends, when fail_from is back at SIZE_MAX; leftover grants then no longer matter.
class RefuseLargeAllocations {
 public:
  explicit RefuseLargeAllocations(std::size_t from, int grant = 0) {
    fail_from = from;
    allowed = grant;
  }
  ~RefuseLargeAllocations() { fail_from = SIZE_MAX; }
};

}  // namespace

// Replacing the global operators routes the standard containers and make_shared through allocate
// as well. Memory comes from malloc, so the matching deletes below must use free.
void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace ostrel::raster {
namespace {

using namespace testing;

// 4 bytes for each of 256 * 256 pixels, 262144 in all. Used as the threshold, it refuses RGBA8
// tile buffers but lets small bookkeeping allocations through.
constexpr std::size_t TILE_BYTES = 4 * TILE_PIXELS;
const AllocationError TILE_OOM = AllocationError::OutOfMemory{TILE_BYTES};

TEST(AllocationFailure, TryTileMutLeavesTheMapAsItWas) {
  Surface s(RGBA8);
  s.write_pixel(0, 0, Floats{1, 1, 1, 1});
  const Surface copy = s;  // shares tile (0, 0)
  const auto shared = tile_at(s, {0, 0});
  {
    RefuseLargeAllocations refuse(TILE_BYTES);
    // Tile (3, 3) is not stored and needs a new buffer; tile (0, 0) below is shared with copy and
    // needs a buffer of its own before it can be changed. Both requests must fail without touching
    // the map.
    auto absent = s.try_tile_mut(3, 3);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), TILE_OOM);
    auto copied = s.try_tile_mut(0, 0);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), TILE_OOM);
    EXPECT_EQ(Tile::try_filled(RGBA8, Bytes{1, 2, 3, 4}).error(), TILE_OOM);
  }
  EXPECT_EQ(coords(s), (std::vector<TileCoord>{{0, 0}}));
  EXPECT_EQ(tile_at(s, {0, 0}), shared);
  EXPECT_EQ(s, copy);
  // With the refusal lifted the same call succeeds, and the changed pointer shows that the tile
  // was detached from the copy.
  ASSERT_TRUE(s.try_tile_mut(0, 0));
  EXPECT_NE(tile_at(s, {0, 0}), shared);
}

TEST(AllocationFailure, TryWriteRegionKeepsTheTilesWrittenBeforeTheFailure) {
  Surface s(RGBA8);
  const Rect r{254, 0, 258, 1};  // tiles (0, 0) then (1, 0)
  auto e = [&] {
    // The single grant pays for tile (0, 0), and the request for tile (1, 0) fails. Of the four
    // pixels, the two at x = 254 and 255 are written, which is eight floats of 1, and the other
    // two read as the zero default.
    RefuseLargeAllocations refuse(TILE_BYTES, 1);
    return s.try_write_region(r, Floats(16, 1.0f));
  }();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), TILE_OOM);
  EXPECT_EQ(coords(s), (std::vector<TileCoord>{{0, 0}}));
  EXPECT_EQ(s.read_region(r), (Floats{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(AllocationFailure, TryTakeTilesRemovesNothingWhenTheDefaultTileFails) {
  Surface s(RGBA8);
  s.write_pixel(0, 0, Floats{1, 1, 1, 1});
  auto taken = [&] {
    RefuseLargeAllocations refuse(TILE_BYTES);
    // The rect covers tile (0, 0), which is stored, and tile (1, 0), which is not and needs a
    // default tile. That allocation fails, and the stored tile must still be in place.
    return s.try_take_tiles({0, 0, 512, 256});
  }();
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), TILE_OOM);
  EXPECT_EQ(coords(s), (std::vector<TileCoord>{{0, 0}}));
}

TEST(AllocationFailure, TryReadRegionReportsTheArrayBytes) {
  Surface s(RGBA8);
  auto read = [&] {
    // Four channels of four-byte floats for 512 * 512 pixels make 4194304 bytes, so the threshold
    // is the size of the result array itself.
    RefuseLargeAllocations refuse(4 * 4 * 512 * 512);
    return s.try_read_region({0, 0, 512, 512});
  }();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), AllocationError(AllocationError::OutOfMemory{4 * 4 * 512 * 512}));
}

// The refusal names the new tiles' bytes, one for each distinct tile, as a door would weigh them.
TEST(AllocationFailure, TryConvertDiscardsThePartialResult) {
  Surface s(RGBA8);
  s.fill_rect({0, 0, 600, 300}, Floats{1, 0, 0, 1});
  std::set<const Tile*> distinct;
  for (const auto& entry : s.tiles()) distinct.insert(entry.second.get());
  // More than two distinct tiles are needed, since the two grants below would otherwise cover the
  // whole conversion.
  ASSERT_GT(distinct.size(), 2u);
  const Surface before = s;
  const PixelFormat wide{ColorMode::Rgb, SampleType::U16, true};
  auto converted = [&] {
    // A pixel of the wide format takes 8 bytes, so each new tile asks for 524288. Two are made and
    // the third is refused, which leaves a partial result to discard.
    RefuseLargeAllocations refuse(8 * TILE_PIXELS, 2);
    return s.try_convert(wide);
  }();
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error(),
            AllocationError(AllocationError::OutOfMemory{8 * TILE_PIXELS * distinct.size()}));
  EXPECT_EQ(s, before);
  EXPECT_TRUE(s.try_convert(wide));
}

}  // namespace
}  // namespace ostrel::raster

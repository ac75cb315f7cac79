#include <gtest/gtest.h>

#include <atomic>

#include "caches.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

const color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};
const color::PixelFormat GRAY8{color::ColorMode::Grayscale, color::SampleType::U8, false};

// Keys no other test of this process uses: the caches are shared by the whole process.
Hash fresh_hash() {
  static std::atomic<std::uint64_t> next{0};
  const std::uint64_t n = next++;
  Hasher h;
  h.update("caches-test");
  h.update_f64(static_cast<double>(n));
  return h.finish();
}

std::shared_ptr<const raster::Surface> image() {
  return std::make_shared<const raster::Surface>(RGBA8);
}

// A surface of `tiles` RGBA8 tiles sharing one block: counted 256 KiB each, held once.
raster::Surface tiled(std::int32_t tiles) {
  raster::Surface s(RGBA8);
  const float red[4] = {1, 0, 0, 1};
  const auto tile = s.solid_tile(red);
  for (std::int32_t i = 0; i < tiles; ++i) s.put_tiles({geom::TileCoord{i, 0}, tile});
  return s;
}

TEST(SmartSourceCache, LeastRecentlyUsedEntriesLeaveFirst) {
  std::vector<SourceKey> keys;
  for (int i = 0; i < 32; ++i) {
    keys.push_back({fresh_hash(), RGBA8});
    cache_put(keys.back(), image(), {0, 0, 4, 4});
  }
  ASSERT_TRUE(cache_get(keys[0]));  // now the most recently used
  cache_put({fresh_hash(), RGBA8}, image(), {0, 0, 4, 4});
  EXPECT_TRUE(cache_get(keys[0]));
  EXPECT_FALSE(cache_get(keys[1]));
  EXPECT_TRUE(cache_get(keys[2]));
  EXPECT_EQ(source_cache_entries(), 32u);
}

TEST(SmartSourceCache, PixelFormatIsPartOfTheKeyAndBigEntriesEvictEachOther) {
  const Hash h = source_key(std::vector<std::uint8_t>{1, 2, 3});
  const auto rgb = image();
  const auto gray = std::make_shared<const raster::Surface>(GRAY8);
  cache_put({h, RGBA8}, rgb, {0, 0, 4, 4});
  cache_put({h, GRAY8}, gray, {0, 0, 4, 4});
  EXPECT_EQ(cache_get({h, RGBA8})->surface, rgb);
  EXPECT_EQ(cache_get({h, GRAY8})->surface, gray);

  // 4 channels × 4 bytes × 10000 × 5000 = 800 MB estimated: two do not fit in 1 GiB, one always does.
  const SourceKey first{fresh_hash(), RGBA8};
  const SourceKey second{fresh_hash(), RGBA8};
  cache_put(first, image(), {0, 0, 10000, 5000});
  ASSERT_TRUE(cache_get(first));
  cache_put(second, image(), {0, 0, 10000, 5000});
  EXPECT_FALSE(cache_get(first));
  EXPECT_TRUE(cache_get(second));
}

TEST(SmartStageCache, KeysAreUniqueAndBudgetsHold) {
  purge_stack_cache();
  EXPECT_EQ(purge_stack_cache(), 0u);
  const std::uint64_t tile = 256 * 256 * 4;

  const Hash a = fresh_hash();
  stack_cache::put(a, {{0, 0, 1, 1}, tiled(1)});
  stack_cache::put(a, {{0, 0, 2, 2}, tiled(2)});
  EXPECT_EQ(stack_cache_bytes(), 4 + 2 * tile);  // replaced, not added
  EXPECT_EQ(stack_cache::get(a)->frame, (geom::Rect{0, 0, 2, 2}));

  // The 65th entry pushes out the oldest.
  std::vector<Hash> keys{a};
  for (int i = 0; i < 64; ++i) {
    keys.push_back(fresh_hash());
    stack_cache::put(keys.back(), {{}, tiled(0)});
  }
  EXPECT_FALSE(stack_cache::get(a));
  EXPECT_TRUE(stack_cache::get(keys[1]));

  // Bytes: 2000 tiles, then 1100 more, exceed 768 MiB (3072 tiles): the oldest big one goes.
  purge_stack_cache();
  const Hash big = fresh_hash();
  const Hash bigger = fresh_hash();
  stack_cache::put(big, {{}, tiled(2000)});
  stack_cache::put(bigger, {{}, tiled(1100)});
  EXPECT_FALSE(stack_cache::get(big));
  EXPECT_TRUE(stack_cache::get(bigger));
  // A stage beyond the whole budget is not stored and leaves the cache as it was.
  stack_cache::put(fresh_hash(), {{}, tiled(3073)});
  EXPECT_EQ(stack_cache_bytes(), 4 + 1100 * tile);

  const Hash small = fresh_hash();
  cache_put({small, RGBA8}, image(), {0, 0, 1, 1});
  EXPECT_EQ(purge_stack_cache(), 4 + 1100 * tile);
  EXPECT_EQ(stack_cache_bytes(), 0u);
  EXPECT_TRUE(cache_get({small, RGBA8}));  // the purge leaves decoded contents alone
}

TEST(SmartStageCache, StoredStagesShareTilesAndStayUnchanged) {
  const Hash k = fresh_hash();
  raster::Surface s = tiled(1);
  stack_cache::put(k, {{0, 0, 1, 1}, s});
  const float blue[4] = {0, 0, 1, 1};
  s.fill_rect({0, 0, 256, 256}, blue);  // the caller's copy is written: the stored one is not
  const auto back = stack_cache::get(k);
  ASSERT_TRUE(back);
  EXPECT_NE(back->surface, s);
  EXPECT_EQ(back->surface, tiled(1));
}

TEST(SmartCacheKeys, StageKeysChainAndSeparateTheirParts) {
  const Hash base = source_key(std::vector<std::uint8_t>{9});
  const Hash k = stage_key(base, "filter.blur.gaussianBlur", "{\"radius\":2}", "normal", 1.0f);
  EXPECT_EQ(k, stage_key(base, "filter.blur.gaussianBlur", "{\"radius\":2}", "normal", 1.0f));
  EXPECT_NE(k, stage_key(base, "filter.blur.gaussianBlu", "r{\"radius\":2}", "normal", 1.0f));
  EXPECT_NE(k, stage_key(base, "filter.blur.gaussianBlur", "{\"radius\":2}", "normal", 0.5f));
  EXPECT_NE(k, stage_key(source_key(std::vector<std::uint8_t>{8}), "filter.blur.gaussianBlur", "{\"radius\":2}",
                         "normal", 1.0f));
  EXPECT_NE(stack_source_key(std::vector<std::uint8_t>{9}, "mean"), stack_source_key(std::vector<std::uint8_t>{9}, "median"));
  EXPECT_NE(svg_source_key(std::vector<std::uint8_t>{9}, 1.0), svg_source_key(std::vector<std::uint8_t>{9}, 2.0));
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds

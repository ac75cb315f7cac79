// What keeping a float surface to numbers costs: one float pass over a 4096 × 4096 RGBA surface of
// 32-bit floats (256 tiles, 256 MiB), each tile's samples read, changed (1 - v) and stored into a
// tile of its own, on the pool:
//
// - unguarded: the kernel stores its samples with memcpy and the tiles go straight into the
//   surface, as every float write did before;
// - encoded: the kernel stores them through encode_samples, which fuses the float rule into the
//   copy, and the tile driver takes the tiles as encoded (the road of a command's samples);
// - tested: the kernel stores them with memcpy, as a kernel making its own bytes does, and the tile
//   driver tests every tile (the safety net for such kernels, a second read of each tile).
//
// Beside them: Invert on the same surface through the adjustment engine (the road a command takes),
// the rule's copy of one tile against memcpy of it (in cache), and the driver's test of one tile
// alone. The file builds at commits from before the rule too, for the same passes there: encoded is
// then the driver with a plain copy, and Invert the engine as it was.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/adjust/surface_pass.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/raster/encode.hpp"
#if __has_include("ostrel/raster/finite.hpp")
#include "ostrel/raster/finite.hpp"
#define OSTREL_BENCH_FINITE 1
#define OSTREL_BENCH_PUT_ENCODED put_encoded
#else
#define OSTREL_BENCH_PUT_ENCODED put
#endif
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace {

using ostrel::color::ColorMode;
using ostrel::color::PixelFormat;
using ostrel::color::SampleType;
using ostrel::geom::Rect;
using ostrel::raster::Surface;
using ostrel::raster::Tile;
using ostrel::raster::TileEntry;
namespace td = ostrel::raster::tile_driver;

constexpr std::int32_t SIDE = 4096;
constexpr PixelFormat RGBA_F32{ColorMode::Rgb, SampleType::F32, true};
constexpr std::size_t TILE_SAMPLES = ostrel::raster::TILE_PIXELS * 4;
const Rect ALL{0, 0, SIDE, SIDE};

// Every tile its own, of numbers in and out of 0..1.
const Surface& picture() {
  static const Surface s = [] {
    Surface out(RGBA_F32);
    std::vector<float> row(static_cast<std::size_t>(SIDE) * 4);
    for (std::int32_t y = 0; y < SIDE; ++y) {
      for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<float>((i * 7 + static_cast<std::size_t>(y) * 13) % 509) / 251.0f - 0.5f;
      out.write_region({0, y, SIDE, y + 1}, row);
    }
    return out;
  }();
  return s;
}

// The pass's kernel: a tile's samples changed and stored into a new tile by `store`.
template <class Store>
std::shared_ptr<Tile> changed_tile(const Surface& source, const td::Position& at, Store&& store) {
  thread_local std::vector<float> samples;
  source.read_region_into(at.rect, samples);
  for (float& v : samples) v = 1.0f - v;
  auto tile = std::make_shared<Tile>();
  tile->data.resize(TILE_SAMPLES * 4);
  store(samples, tile->data);
  return tile;
}

const std::vector<td::Position>& all_positions() {
  static const std::vector<td::Position> p = td::positions(ALL).value();
  return p;
}

void copy_samples(const std::vector<float>& s, std::vector<std::uint8_t>& out) {
  std::memcpy(out.data(), s.data(), s.size() * 4);
}

void encode_floats(const std::vector<float>& s, std::vector<std::uint8_t>& out) {
  ostrel::raster::encode_samples(SampleType::F32, s, out);
}

void BM_FloatPassUnguarded(benchmark::State& state) {
  const Surface& source = picture();
  const auto& positions = all_positions();
  for (auto _ : state) {
    Surface target(RGBA_F32);
    std::vector<std::shared_ptr<Tile>> made(positions.size());
    ostrel::base::parallel_for(positions.size(), [&](std::size_t k) {
      made[k] = changed_tile(source, positions[k], copy_samples);
    });
    for (std::size_t k = 0; k < positions.size(); ++k) target.put_tiles(TileEntry{positions[k].coord, made[k]});
    benchmark::DoNotOptimize(target.tiles().size());
  }
  state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

void BM_FloatPassEncoded(benchmark::State& state) {
  const Surface& source = picture();
  const auto& positions = all_positions();
  for (auto _ : state) {
    Surface target(RGBA_F32);
    const auto done = td::run(target, positions, [&](const td::Position& at) {
      return td::Result::OSTREL_BENCH_PUT_ENCODED(changed_tile(source, at, encode_floats));
    });
    benchmark::DoNotOptimize(done.has_value());
  }
  state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

void BM_FloatPassTested(benchmark::State& state) {
  const Surface& source = picture();
  const auto& positions = all_positions();
  for (auto _ : state) {
    Surface target(RGBA_F32);
    const auto done = td::run(target, positions, [&](const td::Position& at) {
      return td::Result::put(changed_tile(source, at, copy_samples));
    });
    benchmark::DoNotOptimize(done.has_value());
  }
  state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

void BM_InvertThroughTheAdjustmentEngine(benchmark::State& state) {
  const ostrel::doc::adjust::Adjustment invert{ostrel::doc::adjust::Invert{}};
  for (auto _ : state) {
    Surface s = picture();
    const auto done = ostrel::compose::adjust::adjust_surface(s, invert, nullptr, ColorMode::Rgb, {}, false);
    benchmark::DoNotOptimize(done.has_value());
  }
  state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

// One tile's samples, in cache: memcpy against the rule's copy.
void BM_TileStoreMemcpy(benchmark::State& state) {
  std::vector<float> in(TILE_SAMPLES, 0.5f);
  std::vector<std::uint8_t> out(TILE_SAMPLES * 4);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), out.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_TileStoreFinite(benchmark::State& state) {
  std::vector<float> in(TILE_SAMPLES, 0.5f);
  std::vector<std::uint8_t> out(TILE_SAMPLES * 4);
  for (auto _ : state) {
    ostrel::raster::encode_samples(SampleType::F32, in, out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

#ifdef OSTREL_BENCH_FINITE
// The driver's test of a tile of numbers, which it reads and leaves.
void BM_TileTest(benchmark::State& state) {
  auto tile = std::make_shared<Tile>();
  tile->data.assign(TILE_SAMPLES * 4, 0x3e);
  for (auto _ : state) {
    ostrel::raster::make_finite(tile, RGBA_F32);
    benchmark::DoNotOptimize(tile.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tile->data.size()));
}
#endif

BENCHMARK(BM_FloatPassUnguarded)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FloatPassEncoded)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FloatPassTested)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_InvertThroughTheAdjustmentEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TileStoreMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileStoreFinite)->Unit(benchmark::kMicrosecond);
#ifdef OSTREL_BENCH_FINITE
BENCHMARK(BM_TileTest)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();

// Surface throughput on a large surface (8192 × 8192 Rgb/U8/alpha: 1024 tiles, 256 MiB), each beside
// memset or memcpy of the same number of bytes on one core; the tile-parallel variants run the tile
// cycle (take the tiles, transform each on the pool, put them back) or split a read into bands.
// Run under `taskset -c 0-N` to see how the parallel ones scale with the cores (the memory-bound
// ones stop where the memory bandwidth does; the conversion shows the compute scaling).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/surface.hpp"

namespace {

using ostrel::color::ColorMode;
using ostrel::color::PixelFormat;
using ostrel::color::SampleType;
using ostrel::geom::Rect;
using ostrel::raster::Rgba8;
using ostrel::raster::Surface;
using ostrel::raster::Tile;
using ostrel::raster::TileEntry;

constexpr std::int32_t SIDE = 8192;
constexpr PixelFormat RGBA8{ColorMode::Rgb, SampleType::U8, true};
constexpr std::size_t BYTES = std::size_t{SIDE} * SIDE * 4;
const Rect ALL{0, 0, SIDE, SIDE};

// A surface whose 1024 tiles are all distinct and held by it alone, so writes go in place.
Surface& stored_surface(const PixelFormat& format = RGBA8) {
  static Surface s = [&] {
    Surface out(format);
    std::vector<float> row(static_cast<std::size_t>(SIDE) * format.channels());
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<float>(i % 251) / 251.0f;
    for (std::int32_t y = 0; y < SIDE; ++y) out.write_region({0, y, SIDE, y + 1}, row);
    return out;
  }();
  return s;
}

// Pre-faulted buffers, so the baselines measure copying rather than page faults.
std::vector<std::uint8_t>& buffer(int which, std::size_t bytes) {
  static std::vector<std::uint8_t> bufs[3];
  auto& b = bufs[which];
  if (b.size() < bytes) b.assign(bytes, 1);
  return b;
}

void BM_Memset(benchmark::State& state) {
  auto& dst = buffer(0, BYTES);
  for (auto _ : state) {
    std::memset(dst.data(), 0x5a, BYTES);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
}

// memset into freshly allocated memory: the page faults that every new tile also pays.
void BM_MallocMemset(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[BYTES]);
    std::memset(fresh.get(), 0x5a, BYTES);
    benchmark::DoNotOptimize(fresh.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
}

void BM_Memcpy(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  auto& src = buffer(1, bytes);
  auto& dst = buffer(0, bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// memcpy in the access pattern of a tile-by-tile read: 1 KiB rows of each tile into a row-major
// output (normal stores, where one large memcpy streams past the cache).
void BM_MemcpyTileRows(benchmark::State& state) {
  auto& src = buffer(1, BYTES);
  auto& dst = buffer(0, BYTES);
  const std::size_t row = 256 * 4, stride = std::size_t{SIDE} * 4;
  for (auto _ : state) {
    const std::uint8_t* in = src.data();
    for (std::size_t ty = 0; ty < SIDE / 256; ++ty) {
      for (std::size_t tx = 0; tx < SIDE / 256; ++tx) {
        std::uint8_t* out = dst.data() + ty * 256 * stride + tx * row;
        for (std::size_t y = 0; y < 256; ++y, in += row) std::memcpy(out + y * stride, in, row);
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
}

// Fully covered tiles share one solid tile: the whole fill is a map update.
void BM_FillRect_WholeTiles(benchmark::State& state) {
  Surface s(RGBA8);
  const float v[] = {1.0f, 0.5f, 0.25f, 1.0f};
  for (auto _ : state) s.fill_rect(ALL, v);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
}

// Every tile covered in 255 of its 256 rows: each is written in place, row by row.
void BM_FillRect_InPlace(benchmark::State& state) {
  Surface& s = stored_surface();
  const float v[] = {1.0f, 0.5f, 0.25f, 1.0f};
  for (auto _ : state) {
    for (std::int32_t ty = 0; ty < SIDE / 256; ++ty) s.fill_rect({0, ty * 256, SIDE, ty * 256 + 255}, v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (BYTES / 256 * 255)));
}

// The same on a surface without tiles: every tile is made from the default first.
void BM_FillRect_NewTiles(benchmark::State& state) {
  const float v[] = {1.0f, 0.5f, 0.25f, 1.0f};
  for (auto _ : state) {
    Surface s(RGBA8);
    for (std::int32_t ty = 0; ty < SIDE / 256; ++ty) s.fill_rect({0, ty * 256, SIDE, ty * 256 + 255}, v);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (BYTES / 256 * 255)));
}

// Region reads and writes in bands of 256 rows (32 MiB of floats each, beyond the caches); bytes
// counted on the stored side.
void BM_ReadRegion_Bands(benchmark::State& state) {
  const Surface& s = stored_surface();
  std::vector<float> band;
  for (auto _ : state) {
    for (std::int32_t y = 0; y < SIDE; y += 256) {
      s.read_region_into({0, y, SIDE, y + 256}, band);
      benchmark::DoNotOptimize(band.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
}

void BM_WriteRegion_Bands(benchmark::State& state) {
  Surface& s = stored_surface();
  std::vector<float> band(static_cast<std::size_t>(SIDE) * 256 * 4);
  for (std::size_t i = 0; i < band.size(); ++i) band[i] = static_cast<float>(i % 1000) / 999.0f;
  for (auto _ : state) {
    for (std::int32_t y = 0; y < SIDE; y += 256) s.write_region({0, y, SIDE, y + 256}, band);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
}

// Tile by tile through one tile-sized float array (1 MiB), as a worker processes tiles.
void BM_ReadRegion_Tiles(benchmark::State& state) {
  const Surface& s = stored_surface();
  std::vector<float> tile;
  for (auto _ : state) {
    for (ostrel::geom::TileCoord t : ALL.tiles()) {
      s.read_region_into(t.rect(), tile);
      benchmark::DoNotOptimize(tile.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
}

void BM_WriteRegion_Tiles(benchmark::State& state) {
  Surface& s = stored_surface();
  std::vector<float> tile(256 * 256 * 4);
  for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<float>(i % 1000) / 999.0f;
  for (auto _ : state) {
    for (ostrel::geom::TileCoord t : ALL.tiles()) s.write_region(t.rect(), tile);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
}

// The float arrays of a region read or write are four times the stored bytes.
void BM_MemcpyFloatBands(benchmark::State& state) {
  const std::size_t band = static_cast<std::size_t>(SIDE) * 256 * 4 * sizeof(float);
  auto& src = buffer(1, band);
  auto& dst = buffer(2, band);
  for (auto _ : state) {
    for (int i = 0; i < SIDE / 256; ++i) {
      std::memcpy(dst.data(), src.data(), band);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
}

void BM_ReadRgba8(benchmark::State& state) {
  const Surface& s = stored_surface();
  std::vector<Rgba8> out(static_cast<std::size_t>(SIDE) * SIDE);
  for (auto _ : state) {
    s.read_rgba8_into(ALL, out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
}

// The tile cycle: every tile replaced by a new solid tile made on a worker.
void BM_Parallel_FillTiles(benchmark::State& state) {
  Surface& s = stored_surface();
  const PixelFormat format = s.format();
  const std::uint8_t pixel[] = {255, 128, 64, 255};
  for (auto _ : state) {
    std::vector<TileEntry> tiles = s.take_tiles(ALL);
    ostrel::base::parallel_for(tiles.size(), [&](std::size_t i) {
      tiles[i].second = std::make_shared<Tile>(Tile::filled(format, pixel));
    });
    s.put_tiles(std::move(tiles));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
  state.counters["workers"] = static_cast<double>(ostrel::base::worker_count());
}

// A whole-surface 8-bit read split into bands of one tile row.
void BM_Parallel_ReadRgba8(benchmark::State& state) {
  const Surface& s = stored_surface();
  std::vector<Rgba8> out(static_cast<std::size_t>(SIDE) * SIDE);
  for (auto _ : state) {
    ostrel::base::parallel_for(SIDE / 256, [&](std::size_t band) {
      const auto y = static_cast<std::int32_t>(band * 256);
      s.read_rgba8_into({0, y, SIDE, y + 256}, std::span(out).subspan(band * 256 * SIDE, 256 * SIDE));
    });
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
  state.counters["workers"] = static_cast<double>(ostrel::base::worker_count());
}

// The tile cycle with region writes: each worker writes its tile through a one-tile surface and
// hands the tile back.
void BM_Parallel_WriteRegion_Tiles(benchmark::State& state) {
  Surface& s = stored_surface();
  std::vector<float> tile(256 * 256 * 4);
  for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<float>(i % 1000) / 999.0f;
  for (auto _ : state) {
    std::vector<TileEntry> tiles = s.take_tiles(ALL);
    ostrel::base::parallel_for(tiles.size(), [&](std::size_t i) {
      Surface one(s.format());
      const Rect r = tiles[i].first.rect();
      one.put_tiles(std::move(tiles[i]));
      one.write_region(r, tile);
      tiles[i].second = one.tiles().begin()->second;
    });
    s.put_tiles(std::move(tiles));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
  state.counters["workers"] = static_cast<double>(ostrel::base::worker_count());
}

void BM_Parallel_ReadRegion_Tiles(benchmark::State& state) {
  const Surface& s = stored_surface();
  std::vector<ostrel::geom::TileCoord> coords;
  for (ostrel::geom::TileCoord t : ALL.tiles()) coords.push_back(t);
  for (auto _ : state) {
    ostrel::base::parallel_for(coords.size(), [&](std::size_t i) {
      thread_local std::vector<float> tile;
      s.read_region_into(coords[i].rect(), tile);
      benchmark::DoNotOptimize(tile.data());
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
  state.counters["workers"] = static_cast<double>(ostrel::base::worker_count());
}

// A compute-bound tile job: 64 tiles (4 Mi pixels) converted to Lab, one tile per task, each through
// a surface of its own.
void BM_Parallel_ConvertTilesToLab(benchmark::State& state) {
  const Surface& s = stored_surface();
  std::vector<TileEntry> entries(s.tiles().begin(), s.tiles().end());
  entries.resize(64);
  const PixelFormat lab{ColorMode::Lab, SampleType::U16, true};
  for (auto _ : state) {
    ostrel::base::parallel_for(entries.size(), [&](std::size_t i) {
      Surface one(s.format());
      one.put_tiles(entries[i]);
      benchmark::DoNotOptimize(one.convert(lab));
    });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries.size() * 65536));
  state.counters["workers"] = static_cast<double>(ostrel::base::worker_count());
}

// A whole surface's depth change in one call, as a layer, mask or alpha channel takes a new depth;
// its tiles are converted on the pool, of `range(0)` workers (0: the whole pool).
void BM_ConvertSurfaceDepth(benchmark::State& state) {
  const Surface& s = stored_surface();
  const PixelFormat wide{s.format().mode, SampleType::U16, s.format().alpha};
  std::optional<ostrel::base::WorkerLimit> limit;
  if (state.range(0) > 0) limit.emplace(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(s.convert(wide));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.tiles().size() * 65536));
  state.counters["workers"] = static_cast<double>(ostrel::base::worker_count());
}

void BM_Parallel_Memset(benchmark::State& state) {
  auto& dst = buffer(0, BYTES);
  const std::size_t chunk = BYTES / 1024;
  for (auto _ : state) {
    ostrel::base::parallel_for(1024,
                               [&](std::size_t i) { std::memset(dst.data() + i * chunk, 0x5a, chunk); });
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
}

BENCHMARK(BM_Memset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MallocMemset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(BYTES)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyTileRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillRect_WholeTiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillRect_InPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillRect_NewTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRgba8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFloatBands)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRegion_Bands)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRegion_Bands)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRegion_Tiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRegion_Tiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parallel_Memset)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parallel_FillTiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parallel_ReadRgba8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parallel_ReadRegion_Tiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parallel_WriteRegion_Tiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parallel_ConvertTilesToLab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertSurfaceDepth)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Undo history memory: snapshots share their tiles, so copying a document must not touch pixels,
// and a line of one-tile edits must cost one tile per step.
//
//   BM_CopyDocument/<kind>: copies a document of 100 layers holding 10,000 tile references and
//     counts what the copy allocates (a counting operator new below). The kinds hold the same tile
//     references over very different pixel bytes; the allocation per copy must not follow them.
//   BM_OneTileEdits: 1,000 edits of a 10,000 × 10,000 RGBA 8-bit document (copy the snapshot,
//     write one pixel, record, trim under a budget that keeps everything), reporting the table's
//     total and the growth of the process's resident memory beside base + 1,000 tiles.
//
// Run each on its own for clean resident-memory figures, e.g. --benchmark_filter=OneTileEdits.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/ops/history.hpp"
#include "ostrel/ops/tiles.hpp"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_bytes{0};
std::atomic<std::uint64_t> g_allocs{0};

void* counted_alloc(std::size_t n, std::size_t align) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_bytes.fetch_add(n, std::memory_order_relaxed);
    g_allocs.fetch_add(1, std::memory_order_relaxed);
  }
  if (n == 0) n = 1;
  void* p = align <= alignof(std::max_align_t) ? std::malloc(n)
                                               : std::aligned_alloc(align, (n + align - 1) / align * align);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) {
  return counted_alloc(n, 0);
}
void* operator new[](std::size_t n) {
  return counted_alloc(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return counted_alloc(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_alloc(n, static_cast<std::size_t>(a));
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
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace {

using ostrel::color::ColorMode;
using ostrel::color::PixelFormat;
using ostrel::color::SampleType;
using ostrel::doc::Document;
using ostrel::doc::Layer;

std::uint64_t resident_bytes() {
  unsigned long size = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return std::uint64_t{resident} * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

double mib(std::uint64_t bytes) {
  return static_cast<double>(bytes) / 1048576.0;
}

// 100 layers of 10 × 10 tiles: 10,000 tile references in every kind.
enum Kind : int {
  SolidGray8 = 0,     // each layer's 100 positions share one solid 64 KiB tile: 6.25 MiB of pixels
  SolidRgbaF32 = 1,   // the same with 1 MiB tiles: 100 MiB
  DistinctGray8 = 2,  // 10,000 distinct 64 KiB tiles: 625 MiB
};

std::unique_ptr<Document> hundred_layers(Kind kind) {
  const PixelFormat format = kind == SolidRgbaF32 ? PixelFormat{ColorMode::Rgb, SampleType::F32, true}
                                                  : PixelFormat{ColorMode::Grayscale, SampleType::U8, false};
  auto d = std::make_unique<Document>("Copy", 2560, 2560, ColorMode::Rgb, SampleType::U8);
  const std::array<float, 4> value{0.5f, 0.5f, 0.5f, 1};
  for (int l = 0; l < 100; ++l) {
    Layer layer = Layer::raster("Layer " + std::to_string(l + 1), format);
    auto& s = *layer.content.raster();
    if (kind == DistinctGray8) {
      for (int ty = 0; ty < 10; ++ty) {
        for (int tx = 0; tx < 10; ++tx) s.write_pixel(tx * 256, ty * 256, value);
      }
    } else {
      s.fill_rect({0, 0, 2560, 2560}, value);
    }
    d->layers.push_back(std::move(layer));
  }
  return d;
}

void BM_CopyDocument(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const auto source = hundred_layers(kind);
  ostrel::ops::SeenSet seen;
  const std::uint64_t pixel_bytes = ostrel::ops::tile_bytes(*source, seen);

  std::optional<Document> copy;
  std::uint64_t bytes = 0, allocs = 0;
  for (auto _ : state) {
    g_bytes = 0;
    g_allocs = 0;
    g_counting = true;
    copy.emplace(*source);
    g_counting = false;
    benchmark::DoNotOptimize(*copy);
    bytes = g_bytes;
    allocs = g_allocs;
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  state.counters["pixel_MiB"] = mib(pixel_bytes);
  state.counters["copy_alloc_KiB"] = static_cast<double>(bytes) / 1024.0;
  state.counters["copy_allocs"] = static_cast<double>(allocs);
  state.counters["alloc_B_per_tile_ref"] = static_cast<double>(bytes) / 10000.0;
}
BENCHMARK(BM_CopyDocument)
    ->Arg(SolidGray8)
    ->Arg(SolidRgbaF32)
    ->Arg(DistinctGray8)
    ->Unit(benchmark::kMicrosecond);

void BM_OneTileEdits(benchmark::State& state) {
  constexpr int SIDE = 10000;
  constexpr int TILES_PER_ROW = (SIDE + 255) / 256;  // 40
  constexpr int EDITS = 1000;
  constexpr std::uint64_t TILE = 4 * 256 * 256;
  const std::array<float, 4> base_px{0.2f, 0.3f, 0.4f, 1};

  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    const std::uint64_t rss_start = resident_bytes();
    auto base = std::make_shared<Document>("Edits", SIDE, SIDE, ColorMode::Rgb, SampleType::U8);
    base->layers.push_back(Layer::raster("Background", PixelFormat{ColorMode::Rgb, SampleType::U8, true}));
    auto& pixels = *base->layers[0].content.raster();
    for (int ty = 0; ty < TILES_PER_ROW; ++ty) {
      for (int tx = 0; tx < TILES_PER_ROW; ++tx) pixels.write_pixel(tx * 256, ty * 256, base_px);
    }
    const std::uint64_t base_tiles = pixels.tiles().size();
    const std::uint64_t rss_base = resident_bytes();

    ostrel::ops::History history;
    history.set_max_states(EDITS);
    history.set_memory_budget(std::uint64_t{64} << 30);  // in force, never reached: the table is kept
    std::shared_ptr<const Document> current = base;
    base.reset();
    g_bytes = 0;
    g_counting = true;
    state.ResumeTiming();

    for (int i = 0; i < EDITS; ++i) {
      auto next = std::make_shared<Document>(*current);
      const int t = i % static_cast<int>(base_tiles);
      const float v = static_cast<float>(i % 250) / 255.0f;
      const std::array<float, 4> px{v, v, v, 1};
      next->layers[0].content.raster()->write_pixel((t % TILES_PER_ROW) * 256 + 17,
                                                    (t / TILES_PER_ROW) * 256 + 17, px);
      history.record("Edit", current, {});
      benchmark::DoNotOptimize(history.trim_with(*next, {}));
      current = std::move(next);
    }

    state.PauseTiming();
    g_counting = false;
    const std::uint64_t allocated = g_bytes;
    const std::uint64_t rss_end = resident_bytes();
    const auto total = static_cast<std::uint64_t>(history.tiles()->total());
    const std::uint64_t base_bytes = base_tiles * TILE;
    const std::uint64_t expected = base_bytes + EDITS * TILE;
    state.counters["undo_states"] = static_cast<double>(history.undo_entries().size());
    state.counters["base_MiB"] = mib(base_bytes);
    state.counters["rss_base_MiB"] = mib(rss_base - rss_start);
    state.counters["tiles_total_MiB"] = mib(total);
    state.counters["history_only_MiB"] = mib(history.unique_bytes_besides(*current, {}));
    state.counters["rss_growth_MiB"] = mib(rss_end - rss_start);
    state.counters["base+1000_tiles_MiB"] = mib(expected);
    // Beyond the copied tile: the snapshot's own records and tile map, and the table's growth.
    state.counters["alloc_per_edit_KiB"] = static_cast<double>(allocated) / EDITS / 1024.0;
    state.counters["rss_over_expected_MiB"] = mib(rss_end - rss_start) - mib(expected);
    history.clear();
    current.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * EDITS);
}
BENCHMARK(BM_OneTileEdits)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

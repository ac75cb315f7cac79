// Native bundle saving and loading on an 8,000 × 8,000 RGBA 8-bit document (1,024 distinct tiles,
// 256 MiB of pixels):
//
//   BM_FirstSave:    a fresh writer: every tile hashed and compressed, the archive built in memory.
//   BM_FirstSaveToFile: the same written to disk atomically (temporary file, flush, rename).
//   BM_SecondSave:   the same writer again, nothing changed: nothing hashed or compressed.
//   BM_SecondPrepare: the manifest and object list of that re-save, without building the archive.
//   BM_OneTileSave:  one pixel written before each save: one tile hashed and compressed.
//   BM_PlainCopy:    the archive's objects copied into a plain new buffer (no huge-page advice): the
//                    baseline of the copy a re-save makes.
//   BM_FolderOneTileSave/<budget>: the folder form after a one-tile edit (one object file and the
//                    manifest written and flushed), with the default re-check budget and with none.
//   BM_Load:         the archive back into a document: every tile read, decoded and verified, on
//                    the worker pool.
//   BM_LoadFile:     the bundle file OSTREL_BENCH_BUNDLE names, read and loaded whole.
//
// The peers: the same 256 MiB of tile bytes as one file through `zstd -1 -T0` and `b3sum` for the
// saves, and through `zstd -d -T0` (to a file, as a load fills memory, and to /dev/null) and
// `b3sum` for the load (when both tools are installed), printed before the benchmarks run. Goals: a
// first save within 1.5 × the save peer; a one-tile save under 5 % of a first save; a load within
// 1.0 × the load peer; a one-tile folder save under 20 ms.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/store/writer.hpp"

namespace {

using namespace ostrel;
namespace fs = std::filesystem;

constexpr std::uint32_t SIDE = 8000;
constexpr color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};

// Smooth gradients with a little sensor-like noise: compressible the way photographs are, and no
// two tiles alike.
raster::Surface photo_like() {
  raster::Surface s(RGBA8);
  const std::int32_t tiles = (SIDE + 255) / 256;
  std::uint32_t state = 0x9e3779b9u;
  for (std::int32_t tx = 0; tx < tiles; ++tx) {
    for (std::int32_t ty = 0; ty < tiles; ++ty) {
      auto tile = std::make_shared<raster::Tile>();
      tile->data.resize(RGBA8.bytes_per_pixel() * raster::TILE_PIXELS);
      std::uint8_t* p = tile->data.data();
      for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
          state ^= state << 13;
          state ^= state >> 17;
          state ^= state << 5;
          const int gx = tx * 256 + x, gy = ty * 256 + y;
          const int noise = static_cast<int>(state & 7) - 3;
          *p++ = static_cast<std::uint8_t>((gx / 32 + noise) & 0xff);
          *p++ = static_cast<std::uint8_t>((gy / 32 + noise) & 0xff);
          *p++ = static_cast<std::uint8_t>(((gx + gy) / 64 + (noise >> 1)) & 0xff);
          *p++ = 255;
        }
      }
      s.put_tiles(raster::TileEntry{{tx, ty}, std::move(tile)});
    }
  }
  return s;
}

doc::Document& document() {
  static doc::Document d = [] {
    doc::Document out("bench", SIDE, SIDE, color::ColorMode::Rgb, color::SampleType::U8);
    out.layers.push_back(doc::Layer("pixels", doc::LayerContent(photo_like())));
    return out;
  }();
  return d;
}

fs::path scratch() {
  static const ostrel::test_support::TempFolder dir("ostrel-bundle-bench");
  return dir.path();
}

double seconds_of(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return rc == 0 ? s : -1;
}

// The peer tools over the same tile bytes, best of three: compression for the saves, and for the
// load decompression (to a file, as a load fills memory, and to nowhere) plus hashing.
void print_peer() {
  if (std::system("command -v zstd >/dev/null && command -v b3sum >/dev/null") != 0) {
    std::printf("peer: zstd or b3sum not installed\n");
    return;
  }
  const fs::path raw = scratch() / "tiles.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    for (const auto& [coord, tile] : document().layers[0].content.raster()->tiles())
      out.write(reinterpret_cast<const char*>(tile->data.data()),
                static_cast<std::streamsize>(tile->data.size()));
  }
  const std::string r = "'" + raw.string() + "'";
  const std::string z = "'" + raw.string() + ".zst'";
  const std::string out = "'" + raw.string() + ".out'";
  const std::string zstd = "zstd -1 -T0 -q -f " + r + " -o " + z;
  const std::string unzstd = "zstd -d -T0 -q -f " + z + " -o " + out;
  const std::string unzstd_null = "zstd -d -T0 -q -c " + z + " >/dev/null";
  const std::string b3 = "b3sum " + r + " >/dev/null";
  double best_z = 1e9, best_b = 1e9, best_d = 1e9, best_dn = 1e9;
  for (int i = 0; i < 3; ++i) {
    best_z = std::min(best_z, seconds_of(zstd));
    best_b = std::min(best_b, seconds_of(b3));
    best_d = std::min(best_d, seconds_of(unzstd));
    fs::remove(raw.string() + ".out");
    best_dn = std::min(best_dn, seconds_of(unzstd_null));
  }
  std::printf(
      "peer over %.0f MiB of tile bytes (compressed to %.1f MiB): zstd -1 -T0 %.1f ms, b3sum %.1f ms; "
      "save peer %.1f ms\n",
      static_cast<double>(fs::file_size(raw)) / 1048576.0,
      static_cast<double>(fs::file_size(raw.string() + ".zst")) / 1048576.0, best_z * 1e3, best_b * 1e3,
      (best_z + best_b) * 1e3);
  std::printf(
      "load peer: zstd -d -T0 to a file %.1f ms + b3sum = %.1f ms; zstd -d -T0 to /dev/null %.1f ms + "
      "b3sum = %.1f ms\n",
      best_d * 1e3, (best_d + best_b) * 1e3, best_dn * 1e3, (best_dn + best_b) * 1e3);
  fs::remove(raw);
  fs::remove(raw.string() + ".zst");
}

void BM_FirstSave(benchmark::State& state) {
  const doc::Document& d = document();
  std::size_t size = 0;
  for (auto _ : state) {
    format::store::QelpakWriter writer;
    auto bytes = writer.save_zip(d, {});
    if (!bytes) state.SkipWithError(bytes.error().message().c_str());
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["archive_MiB"] = static_cast<double>(size) / 1048576.0;
}

void BM_FirstSaveToFile(benchmark::State& state) {
  const doc::Document& d = document();
  const fs::path target = scratch() / "bench.qelpak";
  for (auto _ : state) {
    format::store::QelpakWriter writer;
    if (auto r = writer.save_path(d, target, {}); !r) state.SkipWithError(r.error().message().c_str());
  }
  fs::remove(target);
}

void BM_SecondSave(benchmark::State& state) {
  const doc::Document& d = document();
  format::store::QelpakWriter writer;
  (void)writer.save_zip(d, {});
  for (auto _ : state) {
    auto bytes = writer.save_zip(d, {});
    benchmark::DoNotOptimize(bytes);
  }
}

// The part of a re-save that is not copying the archive together: the manifest and the object list.
void BM_SecondPrepare(benchmark::State& state) {
  const doc::Document& d = document();
  format::store::QelpakWriter writer;
  (void)writer.save_zip(d, {});
  for (auto _ : state) {
    auto prepared = writer.prepare(d, {});
    benchmark::DoNotOptimize(prepared);
  }
}

void BM_OneTileSave(benchmark::State& state) {
  doc::Document d = document();  // shares the tiles; an edit copies one
  format::store::QelpakWriter writer;
  (void)writer.save_zip(d, {});
  std::int32_t x = 0;
  for (auto _ : state) {
    state.PauseTiming();
    x = (x + 256) % SIDE;
    const float v = static_cast<float>(x % 255) / 255.0f;
    d.layers[0].content.raster()->write_pixel(x, x, std::vector<float>{v, 0.5f, 0.25f, 1});
    state.ResumeTiming();
    auto bytes = writer.save_zip(d, {});
    benchmark::DoNotOptimize(bytes);
  }
}

// The objects of the last archive copied into one plain new buffer of the archive's size, page
// faults and all: the baseline of the copy every in-memory re-save makes.
void BM_PlainCopy(benchmark::State& state) {
  format::store::QelpakWriter writer;
  (void)writer.save_zip(document(), {});
  std::size_t total = 0;
  for (const auto& [name, object] : writer.compressed) total += object->bytes.size();
  for (auto _ : state) {
    std::vector<std::uint8_t> out;
    out.reserve(total);
    for (const auto& [name, object] : writer.compressed)
      out.insert(out.end(), object->bytes.begin(), object->bytes.end());
    benchmark::DoNotOptimize(out);
  }
}

// The folder form after a one-tile edit: one object file and the manifest written, each flushed.
void BM_FolderOneTileSave(benchmark::State& state) {
  doc::Document d = document();
  format::store::QelpakWriter writer;
  writer.recheck_budget = static_cast<std::uint64_t>(state.range(0));
  const fs::path folder = scratch() / "folder.qelpak";
  (void)writer.save_dir(d, folder, {});
  // The first save's thousand files are flushed before the timing starts, not during it.
  ::sync();
  std::int32_t x = 0;
  for (auto _ : state) {
    state.PauseTiming();
    x = (x + 256) % SIDE;
    const float v = static_cast<float>(x % 255) / 255.0f;
    d.layers[0].content.raster()->write_pixel(x, x, std::vector<float>{v, 0.5f, 0.25f, 1});
    state.ResumeTiming();
    if (auto r = writer.save_dir(d, folder, {}); !r) state.SkipWithError(r.error().message().c_str());
  }
  fs::remove_all(folder);
}

void BM_Load(benchmark::State& state) {
  static const std::vector<std::uint8_t> archive = *format::save_to_bytes(document(), {});
  for (auto _ : state) {
    auto loaded = format::load_from_bytes_with(archive, {});
    if (!loaded) state.SkipWithError(loaded.error().message().c_str());
    benchmark::DoNotOptimize(loaded);
    // Closing the document is not part of loading it.
    state.PauseTiming();
    loaded = std::unexpected(format::FormatError::corrupt(""));
    state.ResumeTiming();
  }
}

// A bundle file named by OSTREL_BENCH_BUNDLE (the 10-layer 6,000 × 4,000 document of
// stream_compare.sh, for one): read and loaded whole, as opening it does; skipped without it.
void BM_LoadFile(benchmark::State& state) {
  const char* path = std::getenv("OSTREL_BENCH_BUNDLE");
  if (!path) {
    state.SkipWithError("OSTREL_BENCH_BUNDLE names no bundle");
    return;
  }
  for (auto _ : state) {
    auto loaded = format::load_path_with(path, {});
    if (!loaded) state.SkipWithError(loaded.error().message().c_str());
    benchmark::DoNotOptimize(loaded);
    state.PauseTiming();
    loaded = std::unexpected(format::FormatError::corrupt(""));
    state.ResumeTiming();
  }
}

BENCHMARK(BM_FirstSave)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FirstSaveToFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SecondSave)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_SecondPrepare)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_OneTileSave)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_FolderOneTileSave)
    ->Arg(16 << 20)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseRealTime();
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)document();
  print_peer();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(scratch());
  return 0;
}

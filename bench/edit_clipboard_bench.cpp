// The clipboard on a 24-megapixel document of ten 8-bit layers: Copy Merged makes one composite and
// Paste shares its tiles; Copy of a layer and Paste share the layer's tiles, so memory stays flat
// however often it is done. Counters: new_mib (bytes of tiles that no document, history state or
// clip held before the command, each tile once), rss_mib (this process after the run).
//   edit_clipboard_bench --benchmark_filter=Merged

#include <benchmark/benchmark.h>

#include <vector>

#include "ostrel/cmds/catalog.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/ops/tiles.hpp"
#include "session_bench.hpp"

namespace {

using namespace ostrel::bench;
using ostrel::geom::Rect;

constexpr std::int32_t WIDTH = 6000, HEIGHT = 4000;

// Ten layers: a photo-like Background and nine half-transparent layers of their own pattern.
Session& ten_layers() {
  static Session* session = [] {
    ostrel::cmds::catalog::install();
    auto* s = new Session;
    ostrel::doc::Document d("Clip", WIDTH, HEIGHT, ColorMode::Rgb, SampleType::U8);
    const Rect canvas{0, 0, WIDTH, HEIGHT};
    for (int i = 0; i < 10; ++i) {
      ostrel::doc::Layer layer = ostrel::doc::Layer::raster("Layer " + std::to_string(i), RGBA8);
      Surface pixels = pattern_surface(RGBA8, canvas);
      if (i > 0) {
        // A different pattern per layer, half transparent, so that every layer holds tiles of its own.
        std::vector<float> tint{0.1f * static_cast<float>(i), 0.5f, 1.0f - 0.1f * static_cast<float>(i),
                                0.5f};
        pixels.fill_rect({i * 200, i * 100, WIDTH - i * 200, HEIGHT - i * 100}, tint);
        pixels.write_pixel(i, i, tint);
      }
      *layer.content.raster() = std::move(pixels);
      d.layers.push_back(std::move(layer));
    }
    s->add_document(std::move(d), std::nullopt);
    return s;
  }();
  return *session;
}

// Bytes of the tiles the session holds (its documents, history states and clip) that are not in
// `seen`, each once; marks them seen.
std::uint64_t held_bytes(const Session& s, ostrel::ops::SeenSet& seen) {
  std::uint64_t bytes = 0;
  for (const auto& state : s.docs) {
    bytes += ostrel::ops::tile_bytes(state.document(), seen);
    for (const auto& h : state.history.undo_entries()) bytes += ostrel::ops::tile_bytes(*h.document, seen);
  }
  if (s.clipboard) {
    ostrel::doc::Document clip("", 1, 1, ColorMode::Rgb, SampleType::U8);
    clip.layers.emplace_back("", ostrel::doc::LayerContent(s.clipboard->pixels));
    bytes += ostrel::ops::tile_bytes(clip, seen);
  }
  return bytes;
}

void run(benchmark::State& state, const char* id, const Value& params) {
  Session& s = ten_layers();
  double fresh = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ostrel::ops::SeenSet seen;
    held_bytes(s, seen);
    state.ResumeTiming();
    auto r = s.execute(id, params);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    state.PauseTiming();
    fresh = static_cast<double>(held_bytes(s, seen)) / 1048576.0;
    if (std::string_view(id) == "edit.paste") s.undo();
    state.ResumeTiming();
  }
  state.counters["new_mib"] = fresh;
  state.counters["rss_mib"] = status_mib("VmRSS");
}

void BM_CopyMerged(benchmark::State& state) {
  run(state, "edit.copyMerged", Value());
}
void BM_PasteMerged(benchmark::State& state) {
  if (!ten_layers().execute("edit.copyMerged", Value())) state.SkipWithError("copy merged failed");
  run(state, "edit.paste", Value());
}
void BM_CopyLayer(benchmark::State& state) {
  run(state, "edit.copy", Value());
}
void BM_PasteLayer(benchmark::State& state) {
  if (!ten_layers().execute("edit.copy", Value())) state.SkipWithError("copy failed");
  run(state, "edit.paste", Value());
}

BENCHMARK(BM_CopyMerged)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PasteMerged)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CopyLayer)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PasteLayer)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

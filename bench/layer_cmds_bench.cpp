// Layer structure commands at size, through the session.
//
// layer.translate of a 10,000 × 10,000 layer whose 1,600 tiles all differ, by whole tiles: the moved
// surface re-keys the tiles it shares with the state before, so no tile bytes are copied; the
// counters give the tiles shared with the previous state and the growth of resident memory.
// layer.moveTo and layer.copyToDocument by layer count and by layer size: the time follows the
// number of layers, not their pixels. The change detection of an edit step (step_notes::step_damage)
// on a 1,000-layer, 100-megapixel document after one layer moved: it compares tile identities and
// records, never pixels, so it costs the same whatever the layers hold.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "ostrel/cmds/catalog.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/step_notes.hpp"
#include "session_bench.hpp"

namespace {

using namespace ostrel::bench;

// One written pixel per tile makes every tile its own allocation.
ostrel::doc::Layer tiled_layer(std::string name, std::int32_t size) {
  ostrel::doc::Layer layer = ostrel::doc::Layer::raster(std::move(name), RGBA8);
  Surface& s = *layer.content.raster();
  for (std::int32_t y = 0; y < size; y += 256) {
    for (std::int32_t x = 0; x < size; x += 256) {
      const float px[4] = {float(x % 7) / 7, float(y % 5) / 5, 0.5f, 1};
      s.write_pixel(x, y, px);
    }
  }
  return layer;
}

void install_once() {
  ostrel::cmds::catalog::install();
}

void BM_TranslateWholeTiles(benchmark::State& state) {
  install_once();
  constexpr std::int32_t SIDE = 10'000;
  Session session;
  ostrel::doc::Document d("Big", SIDE, SIDE, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(tiled_layer("Big", SIDE));
  session.add_document(std::move(d), std::nullopt);
  const double before = status_mib("VmRSS");
  std::size_t shared = 0, tiles = 0;
  std::int64_t sign = 1;
  for (auto _ : state) {
    const auto previous = session.active_doc()->doc;
    auto r = session.execute("layer.translate", Value{{"dx", 256 * sign}, {"dy", 512 * sign}});
    if (!r) state.SkipWithError(r.error().message().c_str());
    sign = -sign;
    state.PauseTiming();
    std::unordered_set<const void*> old;
    for (const auto& [coord, tile] : previous->layers[0].content.raster()->tiles()) old.insert(tile.get());
    const auto& now = session.active_doc()->document().layers[0].content.raster()->tiles();
    tiles = now.size();
    shared = 0;
    for (const auto& [coord, tile] : now) shared += old.contains(tile.get()) ? 1 : 0;
    state.ResumeTiming();
  }
  state.counters["tiles"] = double(tiles);
  state.counters["tiles_shared"] = double(shared);
  state.counters["rss_growth_MiB"] = status_mib("VmRSS") - before;
}
BENCHMARK(BM_TranslateWholeTiles)->Unit(benchmark::kMillisecond)->Iterations(8);

// range(0): layers; range(1): side of each layer in pixels (one written pixel per tile).
Session& stack_session(std::int64_t layers, std::int32_t side) {
  static std::map<std::pair<std::int64_t, std::int32_t>, std::unique_ptr<Session>> made;
  auto& slot = made[{layers, side}];
  if (!slot) {
    slot = std::make_unique<Session>();
    ostrel::doc::Document d("Stack", side, side, ColorMode::Rgb, SampleType::U8);
    const ostrel::doc::Layer one = tiled_layer("L", side);
    for (std::int64_t i = 0; i < layers; ++i) {
      ostrel::doc::Layer copy = one;
      copy.reassign_ids();
      d.layers.push_back(std::move(copy));
    }
    slot->add_document(std::move(d), std::nullopt);
    ostrel::doc::Document dest("Dest", side, side, ColorMode::Rgb, SampleType::U8);
    dest.layers.push_back(ostrel::doc::Layer::raster("D", RGBA8));
    slot->add_document(std::move(dest), std::nullopt);
    slot->set_active(0);
  }
  return *slot;
}

void BM_MoveTo(benchmark::State& state) {
  install_once();
  Session& session = stack_session(state.range(0), static_cast<std::int32_t>(state.range(1)));
  session.set_active(0);
  const auto& layers = session.active_doc()->document().layers;
  const std::uint64_t bottom = layers.front().id.value, top = layers.back().id.value;
  for (auto _ : state) {
    auto r = session.execute("layer.moveTo", Value{{"layer", bottom}, {"target", top}});
    if (!r) state.SkipWithError(r.error().message().c_str());
    session.undo();
  }
}
BENCHMARK(BM_MoveTo)->Args({100, 2048})->Args({1000, 2048})->Args({100, 8192})->Unit(benchmark::kMicrosecond);

void BM_CopyToDocument(benchmark::State& state) {
  install_once();
  Session& session = stack_session(state.range(0), static_cast<std::int32_t>(state.range(1)));
  for (auto _ : state) {
    session.set_active(0);
    Value all = Value::array();
    for (const auto& l : session.active_doc()->document().layers) all.push_back(l.id.value);
    auto r = session.execute("layer.copyToDocument", Value{{"document", 1}, {"layers", std::move(all)}});
    if (!r) state.SkipWithError(r.error().message().c_str());
    session.undo();
  }
}
BENCHMARK(BM_CopyToDocument)->Args({100, 2048})->Args({1000, 2048})->Args({100, 8192})->Unit(benchmark::kMicrosecond);

void BM_ChangeDetection(benchmark::State& state) {
  install_once();
  // 1,000 layers over a 10,000 × 10,000 canvas, each holding a few tiles of its own.
  const std::int32_t side = static_cast<std::int32_t>(state.range(0));
  ostrel::doc::Document before("Many", side, side, ColorMode::Rgb, SampleType::U8);
  const ostrel::doc::Layer one = tiled_layer("L", 1024);
  for (int i = 0; i < 1000; ++i) {
    ostrel::doc::Layer copy = one;
    copy.reassign_ids();
    before.layers.push_back(std::move(copy));
  }
  ostrel::doc::Document after = before;
  Surface& moved = *after.layers[500].content.raster();
  moved = moved.translated(256, 0, moved.content_bounds());
  for (auto _ : state) {
    benchmark::DoNotOptimize(ostrel::engine::step_notes::step_damage(before, after));
  }
}
BENCHMARK(BM_ChangeDetection)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

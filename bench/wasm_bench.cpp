// The WebAssembly interpreter's speed in wasm instructions per second, on a loop-heavy module and
// on a call-heavy one, fuel metering on as plug-ins run; wasm_compare.sh runs wabt's wasm-interp
// on the same modules. And a plug-in filter (the test plug-in that inverts) over a 24-megapixel
// RGBA layer, with the process's peak memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/plugins/plugin.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/wasm/module.hpp"
#include "ostrel/wasm/store.hpp"

namespace {

using namespace ostrel;

std::vector<std::uint8_t> module_bytes(const char* name) {
  std::ifstream in(std::filesystem::path(OSTREL_BENCH_WASM) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void interpret(benchmark::State& state, const char* file) {
  const auto bytes = module_bytes(file);
  auto module = wasm::Module::compile(bytes);
  if (!module) {
    state.SkipWithError("the module is missing (wabt's wat2wasm makes it)");
    return;
  }
  wasm::Store store;
  auto inst = store.instantiate(*module, {});
  const wasm::Extern run = *store.find_export(*inst, "run");
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    // Metered as a plug-in call is: in slices, resumed each time the fuel runs out.
    store.set_fuel(20'000'000);
    std::uint64_t given = 20'000'000;
    wasm::Outcome out = store.call(run, {});
    while (out.status == wasm::Outcome::Status::OutOfFuel) {
      given += 20'000'000 - store.fuel();
      store.set_fuel(20'000'000);
      out = store.resume();
    }
    instructions = given - store.fuel();
    benchmark::DoNotOptimize(out.results[0].bits);
  }
  state.counters["instructions"] = static_cast<double>(instructions);
  state.counters["instr/s"] = benchmark::Counter(static_cast<double>(instructions) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

void BM_InterpreterLoop(benchmark::State& state) { interpret(state, "loop.wasm"); }
void BM_InterpreterCalls(benchmark::State& state) { interpret(state, "calls.wasm"); }
BENCHMARK(BM_InterpreterLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InterpreterCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_PluginInvert24MP(benchmark::State& state) {
  auto plugin = plugins::Plugin::load(module_bytes("invert.wasm"));
  if (!plugin) {
    state.SkipWithError("the invert plug-in is missing (clang for wasm32 builds it)");
    return;
  }
  const geom::Rect canvas{0, 0, 6000, 4000};
  raster::Surface layer(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
  const float fill[4] = {0.2f, 0.5f, 0.7f, 1.0f};
  layer.fill_rect(canvas, fill);
  const long before = peak_rss_kib();
  for (auto _ : state) {
    auto out = plugin->apply(layer, canvas, nullptr, base::json::Value());
    if (!out) {
      state.SkipWithError(out.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->tiles().size());
  }
  state.counters["megapixels/s"] =
      benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  state.counters["rss_added_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
}
BENCHMARK(BM_PluginInvert24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

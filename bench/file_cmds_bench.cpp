// The File menu's folder commands on real files: Image Processor over 100 JPEG photos (fitted into
// 800 pixels and written as JPEG at quality 8) beside a shell loop of `vips resize` doing the same
// to the same files one process each, and Layers to Files of a 50-layer document written as PNG.
// The inputs live in a folder under /tmp that the run removes again.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/cmds/file/routines.hpp"
#include "session_bench.hpp"

namespace ostrel::bench {
namespace {

namespace fs = std::filesystem;
constexpr int FILES = 100;
constexpr std::int32_t W = 1600, H = 1200;

struct Inputs {
  Inputs() {
    fs::create_directories(dir / "in");
    doc::Document d("photo", W, H, ColorMode::Rgb, SampleType::U8);
    d.layers.push_back(
        doc::Layer("Background", doc::LayerContent(pattern_surface(RGBA8, geom::Rect{0, 0, W, H}))));
    for (int i = 0; i < FILES; ++i) {
      const std::string path = (dir / "in" / ("p" + std::to_string(i) + ".jpg")).string();
      if (!cmds::file_cmds::save_doc(d, path, cmds::file_cmds::SaveOpts::with_quality(10.0))) std::abort();
    }
  }
  ~Inputs() { fs::remove_all(dir); }
  ostrel::test_support::TempFolder folder{"ostrel-file-bench"};
  fs::path dir = folder.path();
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

void BM_ImageProcessor(benchmark::State& state) {
  Session session;
  const fs::path out = inputs().dir / "out";
  const Value params{
      {"input", (inputs().dir / "in").string()}, {"output", out.string()}, {"width", 800}, {"height", 800}};
  for (auto _ : state) {
    auto r = session.execute("file.scripts.imageProcessor", params);
    if (!r || !(*r)["errors"].empty()) {
      state.SkipWithError("Image Processor failed");
      return;
    }
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.counters["files/s"] =
      benchmark::Counter(double(FILES) * state.iterations(), benchmark::Counter::kIsRate);
}

// The same job as a user's shell loop: one vips process per file, bicubic, quality 67 (our 8).
void BM_VipsLoop(benchmark::State& state) {
  if (!have("vips")) {
    state.SkipWithError("vips not found");
    return;
  }
  const std::string in = (inputs().dir / "in").string(), out = (inputs().dir / "vips").string();
  const std::string line = "mkdir -p " + out + " && for f in " + in + "/*.jpg; do vips resize \"$f\" " + out +
                           "/$(basename \"$f\")[Q=67] 0.5 --kernel cubic || exit 1; done";
  for (auto _ : state) {
    if (std::system(line.c_str()) != 0) {
      state.SkipWithError("vips failed");
      return;
    }
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.counters["files/s"] =
      benchmark::Counter(double(FILES) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_LayersToFiles(benchmark::State& state) {
  Session session;
  doc::Document d("poster", W, H, ColorMode::Rgb, SampleType::U8);
  const Surface pixels = pattern_surface(RGBA8, geom::Rect{0, 0, W, H});
  for (int i = 0; i < 50; ++i) {
    // Each layer a band of its own over transparency, as the layers of a real poster are.
    const std::int32_t y0 = (H / 50) * i;
    Surface band(RGBA8);
    const std::vector<float> row = pixels.read_region(geom::Rect{0, y0, W, std::min(H, y0 + H / 10)});
    band.write_region(geom::Rect{0, y0, W, std::min(H, y0 + H / 10)}, row);
    d.layers.push_back(doc::Layer("Layer " + std::to_string(i), doc::LayerContent(std::move(band))));
  }
  session.add_document(std::move(d), std::nullopt);
  const fs::path out = inputs().dir / "layers";
  const Value params{{"dir", out.string()}};
  for (auto _ : state) {
    auto r = session.execute("file.export.layersToFiles", params);
    if (!r || (*r)["files"].size() != 50) {
      state.SkipWithError("Layers to Files failed");
      return;
    }
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ImageProcessor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VipsLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LayersToFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace ostrel::bench

int main(int argc, char** argv) {
  ostrel::cmds::catalog::install();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

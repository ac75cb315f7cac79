// Render Video of 300 frames of 1920 × 1080 (a photo-like background under a video layer whose
// frames each hold a different moving block) to a PNG sequence and to an animated GIF, 20 artboards
// of 1920 × 1080 to a PDF, and the measurement of a 20,000 × 20,000 (400 MP) selection mask holding
// 10^6 separate regions. Outputs go to /dev/shm and are removed again, unless OSTREL_BENCH_KEEP
// names a folder: then the rendered frames, the PDF and the mask (as PGM) stay there for
// video_board_compare.sh, which runs the peers (ImageMagick, gifsicle, img2pdf) on the same inputs
// and each case under /usr/bin/time.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ostrel/algo/measure.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "session_bench.hpp"

namespace ostrel::bench {
namespace {

namespace fs = std::filesystem;
constexpr std::int32_t W = 1920, H = 1080;
constexpr std::uint64_t FRAMES = 300;

const char* kept() { return std::getenv("OSTREL_BENCH_KEEP"); }

fs::path scratch(const char* what) {
  if (kept()) return fs::path(kept()) / what;
  static const ostrel::test_support::TempFolder folder("ostrel-video-board-bench",
                                                  fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path());
  const fs::path dir = folder.path() / what;
  fs::remove_all(dir);
  return dir;
}

void done_with(const fs::path& dir) {
  if (!kept()) fs::remove_all(dir);
}

// The animation: the pattern background, then a video layer whose frame k shows a 200 × 200 block
// at a place of its own, in a colour of its own.
void open_animation(Session& session) {
  doc::Document d("clip.psd", W, H, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(doc::Layer("Background", doc::LayerContent(pattern_surface(RGBA8, geom::Rect{0, 0, W, H}))));
  doc::Layer video = doc::Layer::raster("Video Layer 1", doc::layer_format(d));
  std::vector<raster::Surface> frames;
  for (std::uint64_t k = 0; k < FRAMES; ++k) {
    raster::Surface frame(doc::layer_format(d));
    const auto x = static_cast<std::int32_t>(k * 6 % (W - 200)), y = static_cast<std::int32_t>(k * 3 % (H - 200));
    const float colour[4] = {float(k % 7) / 6, float(k % 11) / 10, float(k % 13) / 12, 1};
    frame.fill_rect({x, y, x + 200, y + 200}, colour);
    frames.push_back(std::move(frame));
  }
  video.video = doc::VideoData{frames, std::nullopt, doc::VideoBlank{}, 30, true};
  d.layers.push_back(std::move(video));
  d.timeline = doc::Timeline{30, FRAMES, 0, 0, FRAMES};
  session.add_document(std::move(d), std::nullopt);
}

void render(benchmark::State& state, const char* format) {
  Session session;
  open_animation(session);
  const fs::path out = scratch(format);
  for (auto _ : state) {
    auto r = session.execute("file.export.renderVideo", Value{{"dir", out.string()}, {"format", format}});
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
  }
  done_with(out);
  state.counters["frames/s"] = benchmark::Counter(double(FRAMES) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak MiB"] = status_mib("VmHWM");
}

void BM_RenderPngSequence(benchmark::State& state) { render(state, "png"); }
void BM_RenderGif(benchmark::State& state) { render(state, "gif"); }

void BM_ArtboardsToPdf(benchmark::State& state) {
  Session session;
  constexpr int BOARDS = 20;
  doc::Document d("boards.psd", W, H, ColorMode::Rgb, SampleType::U8);
  for (int k = 0; k < BOARDS; ++k) {
    const geom::Rect rect{k * (W + 100), 0, k * (W + 100) + W, H};
    doc::GroupContent group;
    group.artboard = doc::Artboard{rect, doc::ArtboardBackground::White{}, ""};
    group.children.push_back(doc::Layer("Picture", doc::LayerContent(pattern_surface(RGBA8, rect))));
    d.layers.emplace_back("Board " + std::to_string(k + 1), std::move(group));
  }
  d.size = {static_cast<std::uint32_t>(BOARDS * (W + 100)), static_cast<std::uint32_t>(H)};
  session.add_document(std::move(d), std::nullopt);
  const fs::path out = scratch("boards");
  fs::create_directories(out);
  for (auto _ : state) {
    auto r = session.execute("file.export.artboardsToPdf", Value{{"path", (out / "boards.pdf").string()}});
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
  }
  done_with(out);
  state.counters["pages/s"] = benchmark::Counter(double(BOARDS) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak MiB"] = status_mib("VmHWM");
}

// 1000 × 1000 cells of 20 × 20 pixels, each holding one region: a block of 8 to 15 pixels a side
// with a notch, so that contours and sizes vary; gray values follow a pattern.
void BM_Measure400Megapixels(benchmark::State& state) {
  constexpr std::uint32_t SIDE = 20000, CELL = 20;
  std::vector<std::uint8_t> mask(std::size_t{SIDE} * SIDE, 0);
  std::vector<float> gray(mask.size());
  base::parallel_for(SIDE, [&](std::size_t y) {
    for (std::size_t x = 0; x < SIDE; ++x) {
      const std::size_t cx = x / CELL, cy = y / CELL, ix = x % CELL, iy = y % CELL;
      const std::size_t size = 8 + (cx * 7 + cy * 3) % 8;
      const bool notch = ix == 2 && iy > 2 && iy < size - 2;
      mask[y * SIDE + x] = ix >= 1 && iy >= 1 && ix <= size && iy <= size && !notch;
      gray[y * SIDE + x] = float((x * 31 + y * 17) % 256) / 255;
    }
  });
  if (kept()) {
    fs::create_directories(kept());
    std::ofstream pgm(fs::path(kept()) / "mask.pgm", std::ios::binary);
    pgm << "P5\n" << SIDE << " " << SIDE << "\n255\n";
    std::vector<std::uint8_t> row(SIDE);
    for (std::size_t y = 0; y < SIDE; ++y) {
      for (std::size_t x = 0; x < SIDE; ++x) row[x] = mask[y * SIDE + x] ? 255 : 0;
      pgm.write(reinterpret_cast<const char*>(row.data()), SIDE);
    }
  }
  for (auto _ : state) {
    const algo::measure::Features f = algo::measure::measure_features(mask, gray, SIDE, SIDE, 0, 0, 255);
    if (f.features.size() != 1000000) {
      state.SkipWithError("the regions were not told apart");
      return;
    }
    benchmark::DoNotOptimize(f.summary.perimeter);
  }
  state.counters["MP/s"] = benchmark::Counter(400.0 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak MiB"] = status_mib("VmHWM");
}

BENCHMARK(BM_RenderPngSequence)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RenderGif)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ArtboardsToPdf)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Measure400Megapixels)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace ostrel::bench

int main(int argc, char** argv) {
  ostrel::cmds::catalog::install();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

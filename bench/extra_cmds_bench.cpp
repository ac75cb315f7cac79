// Equalize and Stamp Visible at 24 megapixels, through the session with undo outside the timing.
//
// Equalize on a 6,000 × 4,000 RGBA layer by thread count (its two tile passes run on the pool; every
// thread count must give the same pixels: the "hash" counter is checked against the first run),
// beside ImageMagick's -equalize on a memory-mapped MPC copy of the same layer. The peer's time
// includes starting the program and mapping the file; its read_only row measures that alone.
// ImageMagick equalizes each channel on its own histogram where ours pools red, green and blue into
// one curve, so the work is alike but the pixels differ.
//
// Stamp Visible composites a 24-megapixel document of four layers (two at 50 % opacity, one in
// Multiply) into a new layer by thread count.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/doc/document.hpp"
#include "session_bench.hpp"

namespace {

using namespace ostrel::bench;

constexpr std::int32_t kWidth = 6000, kHeight = 4000;

// Smooth tones in a narrow range with some texture, so equalizing has work to do.
Surface picture(std::int32_t w, std::int32_t h, std::uint32_t salt) {
  Surface s(RGBA8);
  std::vector<float> row(static_cast<std::size_t>(w) * 4);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint32_t noise = ((static_cast<std::uint32_t>(x) + salt) * 0x9E3779B1u ^
                                   static_cast<std::uint32_t>(y) * 0x85EBCA77u) >>
                                  27;
      const float g = static_cast<float>(x) / static_cast<float>(w);
      const float v = static_cast<float>(y) / static_cast<float>(h);
      float* p = row.data() + static_cast<std::size_t>(x) * 4;
      p[0] = 0.3f + 0.3f * g * g + static_cast<float>(noise) / 512.0f;
      p[1] = 0.25f + 0.4f * v * g;
      p[2] = 0.35f + 0.2f * (1.0f - v);
      p[3] = 1.0f;
    }
    s.write_region({0, y, w, y + 1}, row);
  }
  return s;
}

std::uint64_t fingerprint(const Surface& s) {
  std::uint64_t h = 1469598103934665603ull;
  std::vector<float> row;
  for (std::int32_t y = 0; y < kHeight; y += 7) {
    s.read_region_into({0, y, kWidth, y + 1}, row);
    for (float v : row) h = (h ^ static_cast<std::uint64_t>(v * 65535.0f)) * 1099511628211ull;
  }
  return h;
}

ostrel::doc::Layer layer_of(std::string name, Surface pixels) {
  ostrel::doc::Layer l = ostrel::doc::Layer::raster(std::move(name), RGBA8);
  *l.content.raster() = std::move(pixels);
  return l;
}

void open(Session& session, std::vector<ostrel::doc::Layer> layers) {
  ostrel::cmds::catalog::install();
  ostrel::doc::Document d("Bench", kWidth, kHeight, ColorMode::Rgb, SampleType::U8);
  for (auto& l : layers) d.layers.push_back(std::move(l));
  const auto id = d.layers.back().id;
  session.add_document(std::move(d), std::nullopt);
  session.active_doc()->active = id;
}

void BM_Equalize24(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  static std::optional<std::uint64_t> first;
  const ostrel::base::WorkerLimit limit(threads);
  Session session;
  std::vector<ostrel::doc::Layer> layers;
  layers.push_back(layer_of("Layer", picture(kWidth, kHeight, 0)));
  open(session, std::move(layers));
  run_undone(state, session, "image.adjustments.equalize", Value::object());
  if (!session.execute("image.adjustments.equalize", Value::object())) return;
  const std::uint64_t h = fingerprint(*session.active_doc()->document().layers[0].content.raster());
  if (!first) first = h;
  if (*first != h) state.SkipWithError("the output differs from the first thread count's");
  state.counters["hash"] = static_cast<double>(h % 1000000);
  state.counters["Mpx_per_s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight * 1e-6,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Equalize24)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_StampVisible24(benchmark::State& state) {
  const ostrel::base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  Session session;
  std::vector<ostrel::doc::Layer> layers;
  for (std::uint32_t i = 0; i < 4; ++i) {
    ostrel::doc::Layer l = layer_of("L" + std::to_string(i), picture(kWidth, kHeight, i * 977));
    if (i % 2 == 1) l.opacity = 0.5f;
    if (i == 2) l.blend = ostrel::color::blend::BlendMode::Multiply;
    layers.push_back(std::move(l));
  }
  open(session, std::move(layers));
  const double peak_before = status_mib("VmHWM");
  run_undone(state, session, "layer.stampVisible", Value::object());
  state.counters["peak_growth_MiB"] = status_mib("VmHWM") - peak_before;
  state.counters["Mpx_per_s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight * 1e-6,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StampVisible24)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

const std::filesystem::path& peer_dir() {
  static const ostrel::test_support::TempFolder dir("ostrel-extra-bench", "/dev/shm");
  return dir.path();
}

void prepare_peer() {
  static const bool ready = [] {
    std::filesystem::create_directories(peer_dir());
    const Surface s = picture(kWidth, kHeight, 0);
    const std::string d = peer_dir().string() + "/";
    {
      std::ofstream out(peer_dir() / "layer.pam", std::ios::binary);
      out << "P7\nWIDTH " << kWidth << "\nHEIGHT " << kHeight
          << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
      std::vector<float> row;
      std::vector<char> bytes;
      for (std::int32_t y = 0; y < kHeight; ++y) {
        s.read_region_into({0, y, kWidth, y + 1}, row);
        bytes.clear();
        for (float v : row) bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(v * 255.0f + 0.5f)));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      }
    }
    std::system(("convert " + d + "layer.pam " + d + "layer.mpc && rm -f " + d + "layer.pam").c_str());
    return true;
  }();
  (void)ready;
}

void BM_Peer(benchmark::State& state, std::string command) {
  if (!have("convert")) {
    state.SkipWithError("ImageMagick is not installed");
    return;
  }
  prepare_peer();
  const std::string line = "env MAGICK_THREAD_LIMIT=" + std::to_string(state.range(0)) + " " +
                           in_dir(command, peer_dir().string());
  for (auto _ : state) {
    if (std::system(line.c_str()) != 0) state.SkipWithError(("failed: " + line).c_str());
  }
  state.counters["Mpx_per_s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight * 1e-6,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_Peer, imagemagick_equalize, std::string("convert @layer.mpc -equalize null:"))
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Peer, imagemagick_read_only, std::string("convert @layer.mpc null:"))
    ->ArgName("threads")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

// The special adjustments at size, through the session with undo outside the timing.
//
// Shadows/Highlights and Replace Color on a 100 × 100 layer in a 100 × 100 and in a 30,000 × 30,000
// document: only the layer's content is read, converted and processed, so time and memory must not
// follow the canvas. Then both on a 6,000 × 4,000 (24-megapixel) RGBA layer by thread count; every
// thread count must give the same pixels (the "hash" counter, checked against the first run).
//
// Peers run as processes on a memory-mapped MPC (ImageMagick) or .v (libvips) copy of the same
// layer, at the same thread counts: no peer has Shadows/Highlights, so the nearest local-tone
// operations stand in (ImageMagick -local-contrast, libvips hist_local), and ImageMagick
// -fuzz -opaque for Replace Color (a hard replacement by colour distance, no hue shift). Their times
// include starting the program and mapping the file; the read_only rows measure that alone.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
// A picture with smooth tones, shadows and some texture.
Surface picture(std::int32_t w, std::int32_t h) {
  Surface s(RGBA8);
  std::vector<float> row(static_cast<std::size_t>(w) * 4);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint32_t noise = (static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u) >> 27;
      const float g = static_cast<float>(x) / static_cast<float>(w);
      const float v = static_cast<float>(y) / static_cast<float>(h);
      float* p = row.data() + static_cast<std::size_t>(x) * 4;
      p[0] = std::min(1.0f, g * g + static_cast<float>(noise) / 255.0f);
      p[1] = 0.5f * v + 0.3f * g;
      p[2] = 0.2f + 0.6f * (1.0f - v) * g;
      p[3] = 1.0f;
    }
    s.write_region({0, y, w, y + 1}, row);
  }
  return s;
}

Value params_of(const std::string& command) {
  if (command == "image.adjustments.replaceColor") {
    return Value{{"color", "#804030"}, {"fuzziness", 60}, {"hue", 40}, {"saturation", 20}};
  }
  return Value{{"shadowAmount", 50}, {"highlightAmount", 30}, {"shadowRadius", 30}, {"highlightRadius", 30}};
}

void open_with_layer(Session& session, std::uint32_t canvas, Surface layer) {
  ostrel::cmds::catalog::install();
  ostrel::doc::Document d("Bench", canvas, canvas, ColorMode::Rgb, SampleType::U8);
  ostrel::doc::Layer l = ostrel::doc::Layer::raster("Layer", RGBA8);
  *l.content.raster() = std::move(layer);
  d.layers.push_back(std::move(l));
  const auto id = d.layers.back().id;
  session.add_document(std::move(d), std::nullopt);
  session.active_doc()->active = id;
}

void run(benchmark::State& state, Session& session, const std::string& command) {
  const Value params = params_of(command);
  run_undone(state, session, command, params);
}

// A 100 × 100 layer on canvases of 100 and 30,000 pixels a side.
void BM_SmallLayer(benchmark::State& state, std::string command) {
  const auto canvas = static_cast<std::uint32_t>(state.range(0));
  Session session;
  open_with_layer(session, canvas, picture(100, 100));
  const double rss_before = status_mib("VmRSS");
  const double peak_before = status_mib("VmHWM");
  run(state, session, command);
  state.counters["rss_growth_MiB"] = status_mib("VmRSS") - rss_before;
  state.counters["peak_growth_MiB"] = status_mib("VmHWM") - peak_before;
}
BENCHMARK_CAPTURE(BM_SmallLayer, shadows_highlights, std::string("image.adjustments.shadowsHighlights"))
    ->ArgName("canvas")->Arg(100)->Arg(30000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SmallLayer, replace_color, std::string("image.adjustments.replaceColor"))
    ->ArgName("canvas")->Arg(100)->Arg(30000)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::uint64_t fingerprint(const Surface& s) {
  std::uint64_t h = 1469598103934665603ull;
  std::vector<float> row;
  for (std::int32_t y = 0; y < kHeight; y += 7) {
    s.read_region_into({0, y, kWidth, y + 1}, row);
    for (float v : row) h = (h ^ static_cast<std::uint64_t>(v * 65535.0f)) * 1099511628211ull;
  }
  return h;
}

// The 24-megapixel layer by thread count; the output must not depend on it.
void BM_Layer24(benchmark::State& state, std::string command) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  static std::map<std::string, std::uint64_t> first;
  const ostrel::base::WorkerLimit limit(threads);
  Session session;
  open_with_layer(session, static_cast<std::uint32_t>(kWidth), picture(kWidth, kHeight));
  run(state, session, command);
  if (!session.execute(command, params_of(command))) return;
  const std::uint64_t h = fingerprint(*session.active_doc()->document().layers[0].content.raster());
  const auto [it, fresh] = first.emplace(command, h);
  if (!fresh && it->second != h) state.SkipWithError("the output differs from the first thread count's");
  state.counters["hash"] = static_cast<double>(h % 1000000);
  state.counters["Mpx_per_s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight * 1e-6,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_Layer24, shadows_highlights, std::string("image.adjustments.shadowsHighlights"))
    ->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Layer24, replace_color, std::string("image.adjustments.replaceColor"))
    ->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

const std::filesystem::path& peer_dir() {
  static const ostrel::test_support::TempFolder dir("ostrel-adjust-bench", "/dev/shm");
  return dir.path();
}

bool prepare_peers() {
  static const bool ready = [] {
    std::filesystem::create_directories(peer_dir());
    const Surface s = picture(kWidth, kHeight);
    std::ofstream out(peer_dir() / "layer.pam", std::ios::binary);
    out << "P7\nWIDTH " << kWidth << "\nHEIGHT " << kHeight << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<float> row;
    std::vector<char> bytes;
    for (std::int32_t y = 0; y < kHeight; ++y) {
      s.read_region_into({0, y, kWidth, y + 1}, row);
      bytes.clear();
      for (float v : row) bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(v * 255.0f + 0.5f)));
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    out.close();
    const std::string d = peer_dir().string() + "/";
    if (have("convert")) std::system(("convert " + d + "layer.pam " + d + "layer.mpc").c_str());
    if (have("vips")) std::system(("vips copy " + d + "layer.pam " + d + "layer.v").c_str());
    return true;
  }();
  return ready;
}

void BM_Peer(benchmark::State& state, const char* program, std::string command) {
  if (!have(program)) {
    state.SkipWithError((std::string(program) + " is not installed").c_str());
    return;
  }
  prepare_peers();
  const std::string threads = std::to_string(state.range(0));
  const std::string line =
      "env MAGICK_THREAD_LIMIT=" + threads + " VIPS_CONCURRENCY=" + threads + " " + in_dir(command, peer_dir().string());
  for (auto _ : state) {
    if (std::system(line.c_str()) != 0) state.SkipWithError(("failed: " + line).c_str());
  }
  state.counters["Mpx_per_s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight * 1e-6,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_Peer, imagemagick_local_contrast, "convert", "convert @layer.mpc -local-contrast 30x50 null:")
    ->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_Peer, vips_hist_local, "vips", "vips hist_local @layer.v @out.v 61 61")
    ->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_Peer, imagemagick_fuzz_opaque, "convert",
                  "convert @layer.mpc -fuzz 24% -fill '#60a030' -opaque '#804030' null:")
    ->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_Peer, imagemagick_read_only, "convert", "convert @layer.mpc null:")
    ->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_Peer, vips_copy_only, "vips", "vips copy @layer.v @copy.v")
    ->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

// Core command handlers at size.
//
// Select All and Clear on documents up to 30,000 × 30,000 through the session: whole tiles are
// decided without touching pixels (one shared solid tile for the Background, dropped tiles for a
// layer), so time grows with the number of tiles and memory stays flat; the resident-memory
// counters show it.
//
// Levels, Curves and Hue/Saturation on a 6,000 × 4,000 (24-megapixel) RGBA layer at 8 and 16 bits
// through the destructive adjustment routine, beside ImageMagick `-level` and libvips `maplut` on
// the same pixels when /usr/bin/convert and vips are installed. The peers run as processes on
// memory-mapped native files (MPC, .v), so their figures include a process start and reading the
// file; ImageMagick writes to null:, libvips to a .v file, since it computes nothing it does not
// write.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/engine/pixels.hpp"
#include "session_bench.hpp"

namespace {

namespace adj = ostrel::doc::adjust;
using namespace ostrel::bench;
using ostrel::geom::Rect;

constexpr std::int32_t WIDTH = 6000, HEIGHT = 4000;

void must(const ostrel::engine::EngineResult<Value>& r, benchmark::State& state) {
  if (!r) state.SkipWithError(r.error().message().c_str());
}

// Select All, then Clear, on an n × n document: the Background (filled with the background colour)
// or a full layer above it (emptied). Each step is undone outside the timing.
void BM_SelectAllClear(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const bool layer = state.range(1) != 0;
  const double rss_before = status_mib("VmRSS");
  ostrel::cmds::catalog::install();
  Session session;
  auto d = ostrel::doc::Document::with_background("Big", n, n, ColorMode::Rgb, SampleType::U8,
                                                  {ColorMode::Rgb, {1, 1, 1, 0}, 1});
  if (layer) {
    ostrel::doc::Layer full = ostrel::doc::Layer::raster("Full", {ColorMode::Rgb, SampleType::U8, true});
    const float red[4] = {1, 0, 0, 1};
    full.content.raster()->fill_rect(Rect::from_size(n, n), red);
    d.layers.push_back(std::move(full));
  }
  session.add_document(std::move(d), std::nullopt);
  must(session.execute("tools.setColors", Value{{"background", "#3366cc"}}), state);
  const double rss_open = status_mib("VmRSS");
  for (auto _ : state) {
    must(session.execute("select.all", Value()), state);
    must(session.execute("edit.clear", Value()), state);
    state.PauseTiming();
    session.undo();
    session.undo();
    state.ResumeTiming();
  }
  const std::size_t tiles = static_cast<std::size_t>((n + 255) / 256) * ((n + 255) / 256);
  state.counters["tiles"] = static_cast<double>(tiles);
  state.counters["ns_per_tile"] =
      benchmark::Counter(static_cast<double>(tiles) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["doc_MiB"] = rss_open - rss_before;
  state.counters["rss_after_MiB"] = status_mib("VmRSS") - rss_before;
}
BENCHMARK(BM_SelectAllClear)
    ->ArgsProduct({{10000, 20000, 30000}, {0, 1}})
    ->ArgNames({"side", "layer"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The fill routine alone on an n × n opaque layer with alpha (a Background), without the session's
// history and selection: what the pixels cost.
void BM_FillRoutine(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const double rss_before = status_mib("VmRSS");
  Surface layer({ColorMode::Rgb, SampleType::U8, true});
  const float white[4] = {1, 1, 1, 1};
  layer.fill_rect({0, 0, n, n}, white);
  Surface selection({ColorMode::Grayscale, SampleType::U8, false});
  const float all[1] = {1};
  selection.fill_rect({0, 0, n, n}, all);
  bool red = false;
  for (auto _ : state) {
    red = !red;
    auto r = ostrel::engine::pixels::blend_into(layer, {0, 0, n, n},
                                                ostrel::algo::fill::Solid{{red ? 1.0f : 0.0f, 0, 0, 1}},
                                                &selection, {.preserve_transparency = true});
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
  state.counters["tiles"] = static_cast<double>(layer.tiles().size());
  state.counters["rss_after_MiB"] = status_mib("VmRSS") - rss_before;
}
BENCHMARK(BM_FillRoutine)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond)->UseRealTime();

std::uint32_t hash(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 12);
}

// A 24-megapixel opaque layer of smooth gradients with some noise, so no tile is uniform.
const Surface& layer_of(SampleType sample) {
  static std::map<SampleType, Surface> cache;
  auto it = cache.find(sample);
  if (it != cache.end()) return it->second;
  Surface s({ColorMode::Rgb, sample, true});
  std::vector<float> row(static_cast<std::size_t>(WIDTH) * 4);
  for (std::int32_t y = 0; y < HEIGHT; ++y) {
    for (std::int32_t x = 0; x < WIDTH; ++x) {
      const float noise = static_cast<float>(hash(x, y) & 0xFF) / 2550.0f;
      float* px = row.data() + static_cast<std::size_t>(x) * 4;
      px[0] = std::fmod(static_cast<float>(x) / WIDTH + noise, 1.0f);
      px[1] = std::fmod(static_cast<float>(y) / HEIGHT + noise, 1.0f);
      px[2] = std::fmod(static_cast<float>(x + y) / (WIDTH + HEIGHT) + noise, 1.0f);
      px[3] = 1.0f;
    }
    s.write_region({0, y, WIDTH, y + 1}, row);
  }
  return cache.emplace(sample, std::move(s)).first->second;
}

// The settings the peers get too: input black 10 %, input white 90 %, gamma 1.2.
adj::Adjustment levels() {
  adj::Levels l;
  l.master = {0.1f, 0.9f, 1.2f, 0.0f, 1.0f};
  return l;
}
adj::Adjustment curves() {
  adj::Curves c;
  c.master = {{0.0f, 0.0f}, {0.25f, 0.18f}, {0.5f, 0.55f}, {0.75f, 0.85f}, {1.0f, 1.0f}};
  return c;
}
adj::Adjustment hue_saturation() {
  adj::HueSaturation h;
  h.hue = 30.0f;
  h.saturation = 20.0f;
  h.lightness = -10.0f;
  return h;
}

void BM_Adjust(benchmark::State& state, adj::Adjustment (*make)(), SampleType sample) {
  const Surface& source = layer_of(sample);
  const adj::Adjustment adjustment = make();
  for (auto _ : state) {
    Surface work = source;  // shares the tiles, as the edit step's copy does
    auto r = ostrel::engine::pixels::adjust_surface(work, adjustment, nullptr, ColorMode::Rgb);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(work);
  }
  state.counters["Mpx_per_s"] = benchmark::Counter(static_cast<double>(WIDTH) * HEIGHT * 1e-6,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_Adjust, levels_8bit, levels, SampleType::U8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Adjust, levels_16bit, levels, SampleType::U16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Adjust, curves_8bit, curves, SampleType::U8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Adjust, curves_16bit, curves, SampleType::U16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Adjust, hue_saturation_8bit, hue_saturation, SampleType::U8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Adjust, hue_saturation_16bit, hue_saturation, SampleType::U16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Peers ----

const std::filesystem::path& peer_dir() {
  static const ostrel::test_support::TempFolder dir("ostrel-core-cmds-bench");
  return dir.path();
}

// The layer as a PAM file (RGB_ALPHA), 8- or 16-bit big-endian samples.
void write_pam(const Surface& s, const std::filesystem::path& path, bool sixteen) {
  std::ofstream out(path, std::ios::binary);
  out << "P7\nWIDTH " << WIDTH << "\nHEIGHT " << HEIGHT << "\nDEPTH 4\nMAXVAL " << (sixteen ? 65535 : 255)
      << "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::vector<float> row;
  std::vector<std::uint8_t> bytes;
  for (std::int32_t y = 0; y < HEIGHT; ++y) {
    s.read_region_into({0, y, WIDTH, y + 1}, row);
    bytes.clear();
    for (float v : row) {
      if (sixteen) {
        const auto q = static_cast<std::uint16_t>(v * 65535.0f + 0.5f);
        bytes.push_back(static_cast<std::uint8_t>(q >> 8));
        bytes.push_back(static_cast<std::uint8_t>(q & 0xFF));
      } else {
        bytes.push_back(static_cast<std::uint8_t>(v * 255.0f + 0.5f));
      }
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// The Levels mapping of levels() as a one-row lookup table for maplut (PGM, 256 or 65536 entries).
void write_lut(const std::filesystem::path& path, bool sixteen) {
  const std::uint32_t n = sixteen ? 65536 : 256;
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << n << " 1\n" << (n - 1) << "\n";
  for (std::uint32_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / (n - 1);
    const double t = std::clamp((x - 0.1) / 0.8, 0.0, 1.0);
    const auto q = static_cast<std::uint32_t>(std::pow(t, 1.0 / 1.2) * (n - 1) + 0.5);
    if (sixteen) {
      out.put(static_cast<char>(q >> 8));
      out.put(static_cast<char>(q & 0xFF));
    } else {
      out.put(static_cast<char>(q));
    }
  }
}

bool prepare_peers() {
  static const bool ready = [] {
    std::filesystem::create_directories(peer_dir());
    for (bool sixteen : {false, true}) {
      const std::string tag = sixteen ? "16" : "8";
      const auto pam = peer_dir() / ("layer" + tag + ".pam");
      write_pam(layer_of(sixteen ? SampleType::U16 : SampleType::U8), pam, sixteen);
      write_lut(peer_dir() / ("lut" + tag + ".pgm"), sixteen);
      const std::string d = peer_dir().string() + "/";
      if (have("/usr/bin/convert")) {
        std::system(("/usr/bin/convert " + d + "layer" + tag + ".pam " + d + "layer" + tag + ".mpc").c_str());
      }
      if (have("vips")) {
        std::system(("vips copy " + d + "layer" + tag + ".pam " + d + "layer" + tag + ".v").c_str());
        std::system(("vips copy " + d + "lut" + tag + ".pgm " + d + "lut" + tag + ".v").c_str());
      }
    }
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
  const std::string line = in_dir(command, peer_dir().string());
  for (auto _ : state) {
    if (std::system(line.c_str()) != 0) state.SkipWithError(("failed: " + line).c_str());
  }
  state.counters["Mpx_per_s"] = benchmark::Counter(static_cast<double>(WIDTH) * HEIGHT * 1e-6,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_Peer, imagemagick_level_8bit, "/usr/bin/convert",
                  "/usr/bin/convert @layer8.mpc -channel RGB -level 10%,90%,1.2 null:")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Peer, imagemagick_level_16bit, "/usr/bin/convert",
                  "/usr/bin/convert @layer16.mpc -channel RGB -level 10%,90%,1.2 null:")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Peer, vips_maplut_8bit, "vips", "vips maplut @layer8.v @out8.v @lut8.v")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Peer, vips_maplut_16bit, "vips", "vips maplut @layer16.v @out16.v @lut16.v")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The cost of starting the peer and reading its file, without the operation.
BENCHMARK_CAPTURE(BM_Peer, imagemagick_read_only_8bit, "/usr/bin/convert",
                  "/usr/bin/convert @layer8.mpc null:")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Peer, vips_copy_only_8bit, "vips", "vips copy @layer8.v @copy8.v")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Camera raw decoding and development of a 24-megapixel Bayer picture, from a lossless-JPEG DNG and
// from an uncompressed DNG, on one thread and on all of them. raw_compare.sh times whole runs of
// `ostrel-cli convert x.dng out.tif` beside LibRaw's dcraw_emu on the same files.
//
//   raw_bench --write-inputs=DIR   writes bayer24_ljpeg.dng and bayer24_u16.dng there

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "ostrel/base/parallel.hpp"
#include "ostrel/raw/decode.hpp"
#include "ostrel/raw/develop.hpp"
#include "raw_fixtures.hpp"

using namespace ostrel;

namespace {

constexpr std::uint32_t W = 6000, H = 4000;

// Both DNGs are built on the first call, whichever one is asked for, and kept for the life of the
// process. The returned reference therefore stays valid, and callers fetch it before their timed
// loop so that building the files is not measured.
const std::vector<std::uint8_t>& input(bool lossless) {
  static const auto make = [](bool ljpeg) {
    raw::fixture::DngParams s;
    s.width = W;
    s.height = H;
    s.black = 512;
    s.white = 16383;
    // 14 bits are just enough for the white level: 2^14 - 1 = 16383.
    s.bits = ljpeg ? 14 : 16;
    // TIFF compression codes: 7 is JPEG, 1 is none.
    s.compression = ljpeg ? 7 : 1;
    s.tile = ljpeg ? 256 : 0;
    s.jpeg_components = 1;  // the layout LibRaw reads alike
    s.samples = raw::fixture::mosaic(W, H, s.black, s.white, 17);
    return raw::fixture::dng(s);
  };
  static const std::vector<std::uint8_t> lj = make(true), u16 = make(false);
  return lossless ? lj : u16;
}

// The benchmark argument is a thread count, with 0 standing for as many threads as the hardware
// reports.
std::size_t threads(const benchmark::State& state) {
  return state.range(0) == 0 ? std::thread::hardware_concurrency() : static_cast<std::size_t>(state.range(0));
}

void BM_Decode(benchmark::State& state, bool lossless) {
  const auto& file = input(lossless);
  base::WorkerLimit limit(threads(state));
  for (auto _ : state) {
    auto s = raw::decode(file, raw::Limits{});
    if (!s) state.SkipWithError(s.error().message().c_str());
    benchmark::DoNotOptimize(s->samples.data());
  }
  // The value is the work of one iteration, 6000 * 4000 / 1e6 = 24; the library multiplies it by
  // the iterations and divides by the time, so 0.1 s per iteration shows as 240.
  state.counters["MP/s"] = benchmark::Counter(W * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DevelopAhd(benchmark::State& state) {
  // Decoded once, ahead of the loop and of the worker limit, so that only development is timed.
  const auto sensor = raw::decode(input(false), raw::Limits{});
  base::WorkerLimit limit(threads(state));
  for (auto _ : state) {
    auto d = raw::develop_sensor(*sensor, raw::DevelopOptions{});
    if (!d) state.SkipWithError(d.error().message().c_str());
    benchmark::DoNotOptimize(d->pixels.data());
  }
  state.counters["MP/s"] = benchmark::Counter(W * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Wall time is used because the main thread's CPU time would leave out work done on other threads.
BENCHMARK_CAPTURE(BM_Decode, lossless_jpeg, true)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, uncompressed, false)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DevelopAhd)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  // The flag is handled before the benchmark library starts; writing the files ends the program
  // without running a benchmark.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--write-inputs=", 0) == 0) {
      // 15 is the length of "--write-inputs=", so the rest of the argument is the directory.
      const std::string dir = arg.substr(15);
      for (const auto& [name, lossless] : {std::pair{"bayer24_ljpeg.dng", true}, std::pair{"bayer24_u16.dng", false}}) {
        const auto& b = input(lossless);
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
      }
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

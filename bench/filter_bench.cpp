// Filters on a 6,000 × 4,000 RGBA 8-bit layer at 1 and 8 threads: Gaussian Blur at σ 1 to 1000,
// Median at radius 1 to 100, Unsharp Mask at radius 1 to 1000 and Add Noise beside a copy of the
// same bytes. filter_compare.sh runs libvips and ImageMagick on the same picture;
// `filter_bench --write-input=FILE.pam` writes it and exits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/surface.hpp"

namespace {

using namespace ostrel;
using algo::FilterParams;

constexpr std::int32_t kW = 6000, kH = 4000;
constexpr geom::Rect kCanvas{0, 0, kW, kH};
constexpr color::PixelFormat kRgba8{color::ColorMode::Rgb, color::SampleType::U8, true};

// The value depends only on x, y and c, so the rows can be filled in any order on any number of
// threads, and the picture written by --write-input has the same bytes as the one the filters run
// on. The hash is unsigned because its products wrap.
std::uint8_t sample(std::int32_t x, std::int32_t y, int c) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u +
                    static_cast<std::uint32_t>(c) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  const int n = static_cast<int>((h ^ (h >> 16)) & 31u);
  if (c == 3) return 255;
  // The ramp stays within 0 to 223 and n within 0 to 31, so the sum is at most 254 and the cast
  // never wraps. At x 5999, y 3999, c 2 the ramp is (449 + 133) % 224 = 134, and the noise lifts
  // it to between 134 and 165.
  return static_cast<std::uint8_t>((x * (c + 1) / 40 + y * (3 - c) / 30) % 224 + n);
}

std::vector<std::uint8_t> pixels() {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kW) * kH * 4);
  // Each call writes only its own row of px, so the workers need no lock.
  base::parallel_for(kH, [&](std::size_t y) {
    for (std::int32_t x = 0; x < kW; ++x) {
      for (int c = 0; c < 4; ++c) px[(y * kW + static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(c)] = sample(x, static_cast<std::int32_t>(y), c);
    }
  });
  return px;
}

// Built on the first call and shared by every later row. run() calls it before setting its worker
// limit and before the timed loop, so making the picture is neither held to the row's thread count
// nor timed.
const raster::Surface& layer() {
  static const raster::Surface s = raster::Surface::from_interleaved(kRgba8, kCanvas, pixels());
  return s;
}

void run(benchmark::State& state, const FilterParams& p) {
  const raster::Surface& s = layer();
  // Argument 0 is the thread count. The limit lives until run() returns, so it covers the untimed
  // pass as well as the timed ones.
  base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  // One untimed run first: the figures are those of a session that has filtered before, whose freed
  // tiles and buffers are reused, as the libvips peer's best-of runs are.
  { auto warm = algo::apply_in(s, p, kCanvas, kCanvas, nullptr, kCanvas); }
  for (auto _ : state) {
    auto r = algo::apply_in(s, p, kCanvas, kCanvas, nullptr, kCanvas);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Counts pixels, 24,000,000 a pass, and leaves the scaling by thousands to the library's output.
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kCanvas.area()) * state.iterations(),
                                               benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

void BM_GaussianBlur(benchmark::State& state) { run(state, algo::filters::GaussianBlur{static_cast<float>(state.range(1))}); }
void BM_Median(benchmark::State& state) { run(state, algo::filters::Median{static_cast<float>(state.range(1))}); }
void BM_UnsharpMask(benchmark::State& state) {
  run(state, algo::filters::UnsharpMask{100, static_cast<float>(state.range(1)), 0});
}
void BM_AddNoise(benchmark::State& state) {
  run(state, algo::filters::AddNoise{25, algo::filters::Distribution::Uniform, false, 1});
  // Four bytes a pixel, once read and once written: 192,000,000 bytes a pass, the same count
  // BM_CopyBytes uses, so the two rates compare directly.
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(kCanvas.area()) * 4 * 2 * state.iterations(),
                                              benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}
// The bandwidth reference: reading and writing the layer's bytes once.
void BM_CopyBytes(benchmark::State& state) {
  const std::size_t n = kCanvas.area() * 4;
  // Filling both buffers touches their memory before the timing starts.
  std::vector<std::uint8_t> a(n, 1), b(n, 2);
  base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  const std::size_t chunks = 256;
  for (auto _ : state) {
    base::parallel_for(chunks, [&](std::size_t i) {
      // n is 96,000,000, so each of the 256 chunks is exactly 375,000 bytes and together they
      // cover the buffer. A size that 256 does not divide would leave bytes uncopied.
      std::memcpy(b.data() + i * n / chunks, a.data() + i * n / chunks, n / chunks);
    });
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(n) * 2 * state.iterations(),
                                              benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

// The first list is threads and the second the blur's argument, giving ten rows.
BENCHMARK(BM_GaussianBlur)->ArgsProduct({{1, 8}, {1, 4, 20, 100, 1000}})->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Median)->ArgsProduct({{1, 8}, {1, 10}})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// The largest radius runs at 8 threads only.
BENCHMARK(BM_Median)->Args({8, 100})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_UnsharpMask)->ArgsProduct({{1, 8}, {1, 64, 1000}})->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_AddNoise)->Args({1})->Args({8})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyBytes)->Args({1})->Args({8})->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Looked for before the benchmark library reads the arguments; a match writes the picture and
  // exits without running a benchmark.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--write-input=", 0) == 0) {
      const auto px = pixels();
      // The prefix is 14 characters long, so what remains is the path.
      FILE* f = std::fopen(a.substr(14).c_str(), "wb");
      if (!f) return 1;
      // The samples follow the header directly, in the interleaved RGBA order pixels() makes, one
      // byte each.
      std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", kW, kH);
      std::fwrite(px.data(), 1, px.size(), f);
      std::fclose(f);
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

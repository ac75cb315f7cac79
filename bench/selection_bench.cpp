// Selection algorithms at full size: the exact distance transform of an 8,192 × 8,192 mask beside
// OpenCV's precise distance transform on the same mask (when OpenCV is installed), and the magic
// wand on a 6,000 × 4,000 layer, contiguous and global, and on an 8,192 × 8,192 surface, beside
// OpenCV's flood fill.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ostrel/algo/selection/distance.hpp"
#include "ostrel/algo/selection/flood.hpp"
#include "ostrel/algo/selection/modify.hpp"
#include "ostrel/algo/selection/wand.hpp"
#include "ostrel/base/parallel.hpp"

#ifdef OSTREL_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace ostrel;

// Side of the square mask: 8,192 × 8,192 = 67,108,864 pixels, which is 64 MiB at one byte a pixel
// and 256 MiB as floats.
constexpr std::size_t kSide = 8192;

// Mixes the coordinates in wrapping 32-bit unsigned arithmetic. The value depends on position
// alone, so rows can be filled in parallel, in whatever order, and still give the same picture on
// every run. hash(0, 0) is 0.
std::uint32_t hash(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Blobs of many sizes and sparse specks: about a fifth of the pixels set.
const std::vector<std::uint8_t>& mask() {
  // Built on the first call and kept until the process ends. The library may call a benchmark
  // function several times while it settles the iteration count, and a local copy would be rebuilt
  // each time.
  static const std::vector<std::uint8_t> m = [] {
    std::vector<std::uint8_t> out(kSide * kSide, 0);
    base::parallel_for(kSide, [&](std::size_t y) {
      for (std::size_t x = 0; x < kSide; ++x) {
        const double v = std::sin(x * 0.004) * std::cos(y * 0.003) + 0.5 * std::sin((x + y) * 0.011);
        // Stores 0 or 1. The waves make the blobs, and the hash adds about one speck in 4,096
        // pixels. At (0, 0) the waves give 0, which is not above 0.9, but the hash is 0, so that
        // pixel is set as a speck. Each y writes its own row only, so the workers need no lock.
        out[y * kSide + x] = v > 0.9 || hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) % 4096 == 0;
      }
    });
    return out;
  }();
  return m;
}

// Call this after the timed loop, when the iteration count is final. The counter holds total
// pixels, which the library divides by the elapsed time and prints with a decimal suffix: 10
// iterations of 67,108,864 pixels in 5 s show as about 134M/s.
void rate(benchmark::State& state, std::size_t pixels) {
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(pixels) * state.iterations(),
                                               benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

void BM_DistanceTransform(benchmark::State& state) {
  const auto& m = mask();
  // Set after the mask is fetched, so that building the mask on first use does not run under this
  // limit.
  base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(algo::selection::distance::edt(m, kSide, kSide));
  rate(state, m.size());
}
// Wall time is measured because the work is spread over threads, and the main thread's CPU time
// would leave out what the workers do.
BENCHMARK(BM_DistanceTransform)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Expand by 20 pixels: one transform and one pass, as the Modify command runs it.
void BM_Expand(benchmark::State& state) {
  const auto& bits = mask();
  // The 0 and 1 bytes become 0.0 and 1.0 once, before the loop, so the conversion is not timed.
  static const std::vector<float> m(bits.begin(), bits.end());
  base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(algo::selection::expand(m, kSide, kSide, 20));
  rate(state, m.size());
}
BENCHMARK(BM_Expand)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef OSTREL_BENCH_OPENCV
// The distance to the nearest set pixel is OpenCV's distance to the nearest zero of the complement.
void BM_OpenCvDistanceTransform(benchmark::State& state) {
  // OpenCV keeps this as a process-wide setting, so it stays in force after the function returns.
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const auto& m = mask();
  cv::Mat src(static_cast<int>(kSide), static_cast<int>(kSide), CV_8UC1);
  // Set pixels become 0 and clear ones 255. A flat index is enough because a newly allocated Mat
  // has no padding between rows.
  for (std::size_t i = 0; i < m.size(); ++i) src.data[i] = m[i] ? 0 : 255;
  // Allocated by the first distanceTransform call and reused by later ones, since the size and
  // type stay the same.
  cv::Mat dst;
  for (auto _ : state) {
    cv::distanceTransform(src, dst, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
    benchmark::DoNotOptimize(dst.data);
  }
  rate(state, m.size());
}
BENCHMARK(BM_OpenCvDistanceTransform)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

constexpr std::int32_t kW = 6000, kH = 4000;

// Flat patches of a few colours with mild noise, so that a wand at tolerance 32 fills large
// irregular areas.
const std::vector<raster::Rgba8>& photo() {
  static const std::vector<raster::Rgba8> px = [] {
    std::vector<raster::Rgba8> out(static_cast<std::size_t>(kW) * kH);
    base::parallel_for(kH, [&](std::size_t y) {
      for (std::size_t x = 0; x < kW; ++x) {
        const double v = std::sin(x * 0.002) + std::cos(y * 0.0031) + 0.3 * std::sin((x * 3 + y) * 0.0007);
        // The three levels lie 80 apart and the noise adds 0 to 11, so red varies by at most 11
        // within a level and differs by at least 69 between levels. Tolerance 32 falls between the
        // two. At the wand's seed (3000, 2000), v is about 1.01, so the seed lies in a 200 patch.
        const auto base = static_cast<std::uint8_t>(v > 0.6 ? 200 : v > -0.4 ? 120 : 40);
        const auto n = static_cast<std::uint8_t>(hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) % 12);
        out[y * kW + x] = {static_cast<std::uint8_t>(base + n), static_cast<std::uint8_t>(base / 2 + n), 60, 255};
      }
    });
    return out;
  }();
  return px;
}

void BM_MagicWand(benchmark::State& state) {
  const auto& px = photo();
  const bool contiguous = state.range(0) != 0;
  base::WorkerLimit limit(static_cast<std::size_t>(state.range(1)));
  std::size_t hit = 0;
  for (auto _ : state) {
    auto r = algo::selection::wand_region(px, {0, 0, kW, kH}, kW / 2, kH / 2, contiguous, true, 32);
    // Counts the elements of the returned mask without testing their values, and reads 0 when
    // there is no result.
    hit = r ? r->mask.size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["region_Mpx"] = static_cast<double>(hit) / 1e6;
  // The rate is based on the whole layer, however small the region found.
  rate(state, px.size());
}
BENCHMARK(BM_MagicWand)->ArgNames({"contiguous", "threads"})->Args({1, 1})->Args({1, 8})->Args({0, 1})->Args({0, 8})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef OSTREL_BENCH_OPENCV
// A 4-connected fixed-range flood fill on the colour channels at the same tolerance.
void BM_OpenCvFloodFill(benchmark::State& state) {
  const auto& px = photo();
  cv::Mat img(kH, kW, CV_8UC3);
  for (std::size_t i = 0; i < px.size(); ++i) {
    // Alpha is dropped and the channels stay in RGB order rather than OpenCV's usual BGR. The
    // order does not matter here, as all three channels get the same tolerance.
    for (int c = 0; c < 3; ++c) img.data[i * 3 + static_cast<std::size_t>(c)] = px[i][static_cast<std::size_t>(c)];
  }
  // floodFill requires a mask one pixel larger than the image on every side.
  cv::Mat mask_img(kH + 2, kW + 2, CV_8UC1);
  for (auto _ : state) {
    // Nonzero mask pixels act as walls. Without this reset, the second iteration would find its
    // seed already marked and fill nothing. The clearing is part of the measured time.
    mask_img.setTo(0);
    // FLOODFILL_MASK_ONLY leaves the image untouched, so every iteration sees the same input and
    // the empty new colour is ignored. The value 255 << 8 is what gets written into the mask.
    cv::floodFill(img, mask_img, cv::Point(kW / 2, kH / 2), cv::Scalar(), nullptr, cv::Scalar(32, 32, 32),
                  cv::Scalar(32, 32, 32), 4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (255 << 8));
    benchmark::DoNotOptimize(mask_img.data);
  }
  rate(state, px.size());
}
BENCHMARK(BM_OpenCvFloodFill)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The wand on an 8,192 × 8,192 layer read straight from its surface, tile by tile (what the
// command does on a layer), beside OpenCV's flood fill of the same picture held as packed pixels.
constexpr std::int32_t kWand = 8192;

const std::vector<raster::Rgba8>& photo8k() {
  static const std::vector<raster::Rgba8> px = [] {
    std::vector<raster::Rgba8> out(static_cast<std::size_t>(kWand) * kWand);
    base::parallel_for(kWand, [&](std::size_t y) {
      for (std::size_t x = 0; x < static_cast<std::size_t>(kWand); ++x) {
        // Lower frequencies than in photo() give broader patches. At the centre seed (4096, 4096),
        // v is about -0.86, so the fill starts in a patch of level 40.
        const double v = std::sin(x * 0.0015) + std::cos(y * 0.0023) + 0.3 * std::sin((x * 3 + y) * 0.0005);
        const auto base = static_cast<std::uint8_t>(v > 0.6 ? 200 : v > -0.4 ? 120 : 40);
        const auto n = static_cast<std::uint8_t>(hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) % 12);
        out[y * kWand + x] = {static_cast<std::uint8_t>(base + n), static_cast<std::uint8_t>(base / 2 + n), 60, 255};
      }
    });
    return out;
  }();
  return px;
}

const raster::Surface& surface8k() {
  static const raster::Surface s = [] {
    const auto& px = photo8k();
    std::vector<std::uint8_t> bytes(px.size() * 4);
    // Copies the pixels as raw bytes, which relies on Rgba8 being exactly four packed bytes in the
    // order R, G, B, A.
    std::memcpy(bytes.data(), px.data(), bytes.size());
    return raster::Surface::from_interleaved({color::ColorMode::Rgb, color::SampleType::U8, true},
                                             {0, 0, kWand, kWand}, bytes);
  }();
  return s;
}

void BM_Flood8k(benchmark::State& state) {
  // The first call also builds photo8k(), and both happen before the worker limit and the timed
  // loop.
  const auto& s = surface8k();
  const bool contiguous = state.range(0) != 0;
  base::WorkerLimit limit(static_cast<std::size_t>(state.range(1)));
  std::size_t hit = 0;
  for (auto _ : state) {
    auto r = algo::flood::region(s, {0, 0, kWand, kWand}, kWand / 2, kWand / 2, {contiguous, true, 32});
    hit = r ? r->mask.size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["region_Mpx"] = static_cast<double>(hit) / 1e6;
  rate(state, static_cast<std::size_t>(kWand) * kWand);
}
BENCHMARK(BM_Flood8k)->ArgNames({"contiguous", "threads"})->Args({1, 1})->Args({1, 8})->Args({0, 8})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef OSTREL_BENCH_OPENCV
void BM_OpenCvFloodFill8k(benchmark::State& state) {
  const auto& px = photo8k();
  cv::Mat img(kWand, kWand, CV_8UC3);
  for (std::size_t i = 0; i < px.size(); ++i) {
    for (int c = 0; c < 3; ++c) img.data[i * 3 + static_cast<std::size_t>(c)] = px[i][static_cast<std::size_t>(c)];
  }
  // Two extra rows and columns again, for the border that floodFill needs.
  cv::Mat mask_img(kWand + 2, kWand + 2, CV_8UC1);
  for (auto _ : state) {
    mask_img.setTo(0);
    cv::floodFill(img, mask_img, cv::Point(kWand / 2, kWand / 2), cv::Scalar(), nullptr, cv::Scalar(32, 32, 32),
                  cv::Scalar(32, 32, 32), 4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (255 << 8));
    benchmark::DoNotOptimize(mask_img.data);
  }
  rate(state, px.size());
}
BENCHMARK(BM_OpenCvFloodFill8k)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// Reading the layer as 8-bit RGBA, which the wand command does before the fill.
void BM_Rgba8Image(benchmark::State& state) {
  // The static surface is made once from photo(), so the loop below times only the read back to
  // RGBA.
  static const raster::Surface s = [] {
    const auto& px = photo();
    std::vector<std::uint8_t> bytes(px.size() * 4);
    std::memcpy(bytes.data(), px.data(), bytes.size());
    return raster::Surface::from_interleaved({color::ColorMode::Rgb, color::SampleType::U8, true}, {0, 0, kW, kH}, bytes);
  }();
  base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(algo::selection::rgba8_image(s, {0, 0, kW, kH}));
  rate(state, static_cast<std::size_t>(kW) * kH);
}
BENCHMARK(BM_Rgba8Image)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

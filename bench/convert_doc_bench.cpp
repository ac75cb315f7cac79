// Converting an 8,000 × 6,000 document of four 8-bit RGBA layers to the built-in coated CMYK
// (what Convert to Profile and Image > Mode > CMYK Color do), on one thread and on eight, with the
// peak memory the conversion adds above the document itself; beside lcms2 2.14 converting the same
// four layers as flat RGBA buffers into CMYK with alpha, split by rows over the same threads.

#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/cms/builtin.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/raster/surface.hpp"

namespace {

using namespace ostrel;

constexpr std::int32_t W = 8000;
constexpr std::int32_t H = 6000;
constexpr std::size_t LAYERS = 4;
// The cast makes this a std::size_t, so byte counts derived from it, such as PIXELS * 4 =
// 192,000,000 for one layer, are computed in that type too.
constexpr std::size_t PIXELS = static_cast<std::size_t>(W) * H;

// Ramps with noise, different in every layer, so every tile is its own.
std::vector<std::uint8_t> layer_pixels(std::size_t layer) {
  std::vector<std::uint8_t> v(PIXELS * 4);
  std::uint32_t h = 12345u + static_cast<std::uint32_t>(layer) * 7919u;
  for (std::size_t p = 0; p < PIXELS; ++p) {
    // Unsigned overflow wraps by definition, so the sequence is the same in every run and both
    // benchmarks convert identical pixels. The noise below is taken from the top bits of h.
    h = h * 1664525u + 1013904223u;
    const std::size_t x = p % W;
    const std::size_t y = p / W;
    // The noise adds 0 to 15, and the mask wraps sums above 255: at x = 7999 the ramp gives 254,
    // and with noise 15 the sum 269 becomes 13.
    v[p * 4 + 0] = static_cast<std::uint8_t>((x * 255 / W + (h >> 28)) & 255);
    v[p * 4 + 1] = static_cast<std::uint8_t>((y * 255 / H + layer * 40) & 255);
    v[p * 4 + 2] = static_cast<std::uint8_t>(((x + y) * 255 / (W + H)) ^ (h >> 29));
    v[p * 4 + 3] = 255;
  }
  return v;
}

const doc::Document& document() {
  static const doc::Document d = [] {
    doc::Document out("Bench", W, H, color::ColorMode::Rgb, color::SampleType::U8);
    const color::PixelFormat rgba{color::ColorMode::Rgb, color::SampleType::U8, true};
    for (std::size_t k = 0; k < LAYERS; ++k) {
      doc::Layer layer = doc::Layer::raster("Layer " + std::to_string(k), rgba);
      layer.content.raster()->write_interleaved({0, 0, W, H}, layer_pixels(k));
      out.layers.push_back(std::move(layer));
    }
    return out;
  }();
  return d;
}

// The key includes its colon. Searching backwards from position 0 can match only at the start of
// the line, so this is a prefix test. stoull skips the blanks after the key and stops before the
// unit; a key that is not found gives 0.
std::uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::string(key).size()));
  }
  return 0;
}

// Forgets the peak so far: the next peak is that of what runs after.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_ConvertDocument(benchmark::State& state) {
  // The limit holds for as long as this object lives, so it must stay in scope for the whole loop.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  const doc::Document& source = document();
  const auto cmyk = cms::Builtin(cms::Builtin::CoatedCmyk).profile();
  std::uint64_t added = 0;
  for (auto _ : state) {
    // Each iteration converts its own copy, because the shared document has to stay RGB for later
    // iterations and for the other thread count. The baseline is read after copying, so only
    // memory added from there on is counted.
    doc::Document copy = source;
    reset_peak();
    const std::uint64_t before = status_kib("VmRSS:");
    auto r = engine::convert_document(copy, cmyk, cms::Intent::RelativeColorimetric, true);
    if (!r) state.SkipWithError(r.error().message().c_str());
    added = std::max(added, status_kib("VmHWM:") - before);
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();
    // Replacing the converted document with an empty one frees it while the clock is stopped;
    // otherwise its destructor would run inside the timed part. The peak has already been read.
    copy = doc::Document(0, "", 0, 0, color::ColorMode::Rgb, color::SampleType::U8);
    state.ResumeTiming();
  }
  state.counters["peak_added_MiB"] = static_cast<double>(added) / 1024.0;
  // One iteration handles 48 million pixels in each of 4 layers, so 192 Mpx; the counter divides
  // the total by the elapsed time.
  state.counters["Mpx"] = benchmark::Counter(static_cast<double>(PIXELS * LAYERS) / 1e6 * state.iterations(),
                                             benchmark::Counter::kIsRate);
}

void BM_Lcms2Layers(benchmark::State& state) {
  const std::size_t threads = static_cast<std::size_t>(state.range(0));
  std::vector<std::vector<std::uint8_t>> layers;
  for (std::size_t k = 0; k < LAYERS; ++k) layers.push_back(layer_pixels(k));
  const auto srgb = cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
  const auto cmyk = cms::Builtin(cms::Builtin::CoatedCmyk).profile()->to_bytes();
  cmsHPROFILE a = cmsOpenProfileFromMem(srgb->data(), static_cast<cmsUInt32Number>(srgb->size()));
  cmsHPROFILE b = cmsOpenProfileFromMem(cmyk->data(), static_cast<cmsUInt32Number>(cmyk->size()));
  // One transform serves all the workers, which is why its one-pixel cache is switched off.
  // Without the copy-alpha flag lcms2 would leave the fifth output byte of every pixel unwritten.
  // The profiles can be closed once the transform exists.
  cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_RGBA_8, b, TYPE_CMYKA_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA);
  cmsCloseProfile(a);
  cmsCloseProfile(b);
  std::uint64_t added = 0;
  for (auto _ : state) {
    reset_peak();
    const std::uint64_t before = status_kib("VmRSS:");
    std::vector<std::vector<std::uint8_t>> out(LAYERS);
    for (std::size_t k = 0; k < LAYERS; ++k) {
      // Five bytes per pixel: C, M, Y, K and alpha. All four outputs stay alive until the peak is
      // read, so the added memory includes about 916 MiB of results.
      out[k].resize(PIXELS * 5);
      // Rounding up covers every pixel: 8 threads get 6,000,000 pixels each, which is 750 rows.
      // When the division is uneven, the last band is cut to what remains.
      const std::size_t band = (PIXELS + threads - 1) / threads;
      std::vector<std::jthread> workers;
      for (std::size_t i = 0; i < threads; ++i) {
        const std::size_t first = i * band;
        if (first >= PIXELS) break;
        const std::size_t n = std::min(band, PIXELS - first);
        // first and n are captured by value because they end with this pass of the loop. The rest
        // can be captured by reference, since the jthreads join when workers is destroyed, before
        // k advances. The bands do not overlap, so no locking is needed.
        workers.emplace_back([&, first, n] {
          cmsDoTransform(t, layers[k].data() + first * 4, out[k].data() + first * 5, static_cast<cmsUInt32Number>(n));
        });
      }
    }
    added = std::max(added, status_kib("VmHWM:") - before);
    benchmark::DoNotOptimize(out);
  }
  cmsDeleteTransform(t);
  state.counters["peak_added_MiB"] = static_cast<double>(added) / 1024.0;
  state.counters["Mpx"] = benchmark::Counter(static_cast<double>(PIXELS * LAYERS) / 1e6 * state.iterations(),
                                             benchmark::Counter::kIsRate);
}

// Real time is used because the work is spread over other threads, whose CPU time the default
// measurement of the main thread would miss.
BENCHMARK(BM_ConvertDocument)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lcms2Layers)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// sRGB to the built-in coated CMYK and back on 24 megapixels (6,000 × 4,000) in 8-bit, 16-bit and
// float samples, on one thread and on all eight, beside lcms2 2.14 converting the same pixels with
// the same profile bytes (its own precalculated tables, relative colorimetric with black-point
// compensation) on one thread and split over eight; and the time to build each transform.
// Ours: the fast core (float also with full precision, the whole pipeline per pixel). Also Adobe
// RGB to sRGB in 8-bit beside lcms2's matrix-shaper path.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cms_lcms_peer.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/transform.hpp"

namespace {

using namespace ostrel;
using cms::Builtin;
using lcms_peer::Samples;

constexpr std::size_t kPixels = 6000 * 4000;

const cms::Profile& srgb() { return *Builtin(Builtin::Srgb).profile(); }
const cms::Profile& cmyk() { return *Builtin(Builtin::CoatedCmyk).profile(); }

// Smooth ramps with noise, so every part of the tables is visited.
template <class T>
std::vector<T> image(std::size_t channels) {
  std::vector<T> v(kPixels * channels);
  std::uint32_t h = 12345;
  for (std::size_t i = 0; i < v.size(); ++i) {
    h = h * 1664525u + 1013904223u;
    const double x = static_cast<double>((i / channels) % 6000) / 6000.0;
    const double base = (i % channels == 0 ? x : i % channels == 1 ? 1.0 - x : 0.5) * 0.9 + (h >> 24) / 2560.0;
    if constexpr (std::is_same_v<T, float>) {
      v[i] = static_cast<float>(base);
    } else {
      v[i] = static_cast<T>(base * static_cast<double>(std::numeric_limits<T>::max()));
    }
  }
  return v;
}

template <class T>
struct Buffers {
  std::vector<T> rgb = image<T>(3);
  std::vector<T> cmyk = image<T>(4);
  std::vector<T> out_rgb = std::vector<T>(kPixels * 3, T(1));
  std::vector<T> out_cmyk = std::vector<T>(kPixels * 4, T(1));
};

template <class T>
Buffers<T>& buffers() {
  static Buffers<T> b;
  return b;
}

template <class T>
constexpr Samples samples_of() {
  return std::is_same_v<T, std::uint8_t> ? Samples::U8 : std::is_same_v<T, std::uint16_t> ? Samples::U16 : Samples::F32;
}

const cms::Transform& ours(bool to_cmyk, bool full_precision) {
  static const cms::Transform t[2][2] = {
      {*cms::Transform::with_options(cmyk(), srgb(), {cms::Intent::RelativeColorimetric, true, false}),
       *cms::Transform::with_options(cmyk(), srgb(), {cms::Intent::RelativeColorimetric, true, true})},
      {*cms::Transform::with_options(srgb(), cmyk(), {cms::Intent::RelativeColorimetric, true, false}),
       *cms::Transform::with_options(srgb(), cmyk(), {cms::Intent::RelativeColorimetric, true, true})}};
  return t[to_cmyk][full_precision];
}

template <class T>
void run_ours(const cms::Transform& t, const std::vector<T>& in, std::size_t ic, std::vector<T>& out, std::size_t oc) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    t.convert_u8(in, ic, out, oc, false);
  } else if constexpr (std::is_same_v<T, float>) {
    t.convert_f32(in, ic, out, oc, false);
  } else {
    // 16-bit buffers go through the many-buffer entry in tile-sized pairs, as documents convert.
    constexpr std::size_t kTile = 65536;
    std::vector<std::pair<std::span<const std::uint8_t>, std::span<std::uint8_t>>> pairs;
    for (std::size_t p = 0; p < kPixels; p += kTile) {
      const std::size_t n = std::min(kTile, kPixels - p);
      pairs.emplace_back(std::span(reinterpret_cast<const std::uint8_t*>(in.data() + p * ic), n * ic * 2),
                         std::span(reinterpret_cast<std::uint8_t*>(out.data() + p * oc), n * oc * 2));
    }
    t.convert_bytes_many(cms::SampleType::U16, std::move(pairs), ic, oc, false);
  }
}

// range(0): threads; range(1): 1 to CMYK, 0 back; range(2): full precision (floats only).
template <class T>
void BM_Ours(benchmark::State& state) {
  const base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  const bool to_cmyk = state.range(1) != 0;
  const cms::Transform& t = ours(to_cmyk, state.range(2) != 0);
  Buffers<T>& b = buffers<T>();
  auto& in = to_cmyk ? b.rgb : b.cmyk;
  auto& out = to_cmyk ? b.out_cmyk : b.out_rgb;
  const std::size_t ic = to_cmyk ? 3 : 4, oc = to_cmyk ? 4 : 3;
  run_ours(t, in, ic, out, oc);  // first touch outside the timing
  for (auto _ : state) {
    run_ours(t, in, ic, out, oc);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kPixels) * state.iterations() / 1e6,
                                               benchmark::Counter::kIsRate);
}

template <class T>
void BM_Lcms2(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  const bool to_cmyk = state.range(1) != 0;
  const auto& s = *srgb().to_bytes();
  const auto& c = *cmyk().to_bytes();
  const lcms_peer::Transform t = to_cmyk ? lcms_peer::Transform(s, 3, c, 4, samples_of<T>())
                                         : lcms_peer::Transform(c, 4, s, 3, samples_of<T>());
  Buffers<T>& b = buffers<T>();
  std::vector<T> in = to_cmyk ? b.rgb : b.cmyk;
  if constexpr (std::is_same_v<T, float>) {
    if (!to_cmyk) for (float& v : in) v *= 100.0f;  // lcms2 takes float inks in percent
  }
  auto& out = to_cmyk ? b.out_cmyk : b.out_rgb;
  t.run(in.data(), out.data(), kPixels, threads);
  for (auto _ : state) {
    t.run(in.data(), out.data(), kPixels, threads);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kPixels) * state.iterations() / 1e6,
                                               benchmark::Counter::kIsRate);
}

// Ours with the exact flag (floats only: the whole pipeline per pixel), lcms2 without.
void conversions(benchmark::internal::Benchmark* b, bool ours, bool with_precision) {
  for (int to_cmyk : {1, 0}) {
    for (int threads : {1, 8}) {
      if (!ours) {
        b->Args({threads, to_cmyk});
        continue;
      }
      b->Args({threads, to_cmyk, 0});
      if (with_precision) b->Args({threads, to_cmyk, 1});
    }
  }
  if (ours) {
    b->ArgNames({"threads", "to_cmyk", "exact"});
  } else {
    b->ArgNames({"threads", "to_cmyk"});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

BENCHMARK_TEMPLATE(BM_Ours, std::uint8_t)->Apply([](auto* b) { conversions(b, true, false); });
BENCHMARK_TEMPLATE(BM_Lcms2, std::uint8_t)->Apply([](auto* b) { conversions(b, false, false); });
BENCHMARK_TEMPLATE(BM_Ours, std::uint16_t)->Apply([](auto* b) { conversions(b, true, false); });
BENCHMARK_TEMPLATE(BM_Lcms2, std::uint16_t)->Apply([](auto* b) { conversions(b, false, false); });
BENCHMARK_TEMPLATE(BM_Ours, float)->Apply([](auto* b) { conversions(b, true, true); });
BENCHMARK_TEMPLATE(BM_Lcms2, float)->Apply([](auto* b) { conversions(b, false, false); });

// Adobe RGB to sRGB in 8-bit, the matrix-shaper conversion of a web copy: ours through its byte
// steps, lcms2 through its own 8-bit matrix-shaper tables. range(0): threads.
const cms::Profile& adobe_rgb() {
  return *Builtin(Builtin::AdobeRgbCompat).profile();
}

void BM_RgbOurs(benchmark::State& state) {
  const base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  static const cms::Transform t =
      *cms::Transform::with_options(adobe_rgb(), srgb(), {cms::Intent::RelativeColorimetric, true, true});
  Buffers<std::uint8_t>& b = buffers<std::uint8_t>();
  t.convert_u8(b.rgb, 3, b.out_rgb, 3, false);
  for (auto _ : state) {
    t.convert_u8(b.rgb, 3, b.out_rgb, 3, false);
    benchmark::DoNotOptimize(b.out_rgb.data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kPixels) * state.iterations() / 1e6,
                                               benchmark::Counter::kIsRate);
}

void BM_RgbLcms2(benchmark::State& state) {
  const lcms_peer::Transform t(*adobe_rgb().to_bytes(), 3, *srgb().to_bytes(), 3, Samples::U8);
  Buffers<std::uint8_t>& b = buffers<std::uint8_t>();
  const auto threads = static_cast<std::size_t>(state.range(0));
  t.run(b.rgb.data(), b.out_rgb.data(), kPixels, threads);
  for (auto _ : state) {
    t.run(b.rgb.data(), b.out_rgb.data(), kPixels, threads);
    benchmark::DoNotOptimize(b.out_rgb.data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kPixels) * state.iterations() / 1e6,
                                               benchmark::Counter::kIsRate);
}

void rgb_threads(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}
BENCHMARK(BM_RgbOurs)->Apply(rgb_threads);
BENCHMARK(BM_RgbLcms2)->Apply(rgb_threads);

// Building a transform: range(0) picks the pair (0 sRGB to CMYK, 1 CMYK to sRGB, 2 sRGB to Display P3).
const cms::Profile& pair_source(int k) { return k == 1 ? cmyk() : srgb(); }
const cms::Profile& pair_destination(int k) {
  return k == 0 ? cmyk() : k == 1 ? srgb() : *Builtin(Builtin::DisplayP3).profile();
}

void BM_BuildOurs(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto t = cms::Transform::with_options(pair_source(k), pair_destination(k), {cms::Intent::RelativeColorimetric, true, false});
    benchmark::DoNotOptimize(t);
  }
}

void BM_BuildLcms2(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const auto& s = *pair_source(k).to_bytes();
  const auto& d = *pair_destination(k).to_bytes();
  const std::size_t in = pair_source(k).color_space.channels(), out = pair_destination(k).color_space.channels();
  for (auto _ : state) {
    lcms_peer::Transform t(s, in, d, out, Samples::U8);
    benchmark::DoNotOptimize(&t);
  }
}

BENCHMARK(BM_BuildOurs)->DenseRange(0, 2)->ArgName("pair")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildLcms2)->DenseRange(0, 2)->ArgName("pair")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

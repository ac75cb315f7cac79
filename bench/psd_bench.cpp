// PSD channel planes: PackBits decoding on one core (the goal: at least 1 GB/s of decoded bytes per
// core), whole RLE blocks decoded and encoded on the pool at 1 and 8 threads, and zlib beside them.
// Two kinds of plane: the three channels of a 6,000 × 4,000 photo (mostly literal packets) and a
// layer's transparency over the same size (long runs with a ragged edge), the two extremes of what
// layer channels hold. memcpy of the decoded bytes is printed as the ceiling.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "mosaic_photo.hpp"
#include "ostrel/base/heap_pages.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/psd/compression.hpp"

namespace {

using namespace ostrel;

constexpr std::uint64_t kW = bench::PHOTO_W, kH = bench::PHOTO_H;

struct Planes {
  psd::Bytes photo;  // 3 planes
  psd::Bytes alpha;  // 1 plane
};

const Planes& planes() {
  static const Planes p = [] {
    Planes out;
    const auto img = bench::mosaic_photo(OSTREL_TESTDATA);
    out.photo.resize(kW * kH * 3);
    for (std::uint64_t i = 0; i < kW * kH; ++i) {
      for (int c = 0; c < 3; ++c) out.photo[c * kW * kH + i] = img.pixels[i * 3 + c];
    }
    out.alpha.resize(kW * kH);
    for (std::uint64_t y = 0; y < kH; ++y) {
      // An opaque shape whose edge wanders and is anti-aliased over a few pixels.
      const std::uint64_t edge = kW / 2 + (y * 7919 % 1500);
      for (std::uint64_t x = 0; x < kW; ++x) {
        const std::uint64_t d = x < edge ? 0 : x - edge;
        out.alpha[y * kW + x] = d == 0 ? 255 : (d < 4 ? static_cast<std::uint8_t>(255 - 64 * d) : 0);
      }
    }
    return out;
  }();
  return p;
}

const psd::Bytes& source(int which) { return which == 0 ? planes().photo : planes().alpha; }
psd::PlaneLayout layout(int which) { return psd::PlaneLayout{which == 0 ? 3u : 1u, kW, kH, 8, false}; }

const psd::Bytes& encoded(int which) {
  static const psd::Bytes e[2] = {*psd::encode_planes(psd::Compression::Rle, source(0), layout(0)),
                                  *psd::encode_planes(psd::Compression::Rle, source(1), layout(1))};
  return e[which];
}

const char* label(int which) { return which == 0 ? "photo 3 planes" : "transparency plane"; }

// One core, row by row, as the decoder's inner loop runs.
void BM_PackBitsDecodeOneCore(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const psd::Bytes& enc = encoded(which);
  const std::uint64_t rows = layout(which).planes * kH;
  psd::Bytes out(rows * kW);
  for (auto _ : state) {
    std::uint64_t at = rows * 2;
    for (std::uint64_t r = 0; r < rows; ++r) {
      const std::uint64_t n = (std::uint64_t{enc[2 * r]} << 8) | enc[2 * r + 1];
      auto ok = psd::packbits::decode_to({enc.data() + at, n}, {out.data() + r * kW, kW});
      if (!ok) state.SkipWithError("decode failed");
      at += n;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.SetLabel(label(which));
  state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(enc.size());
}
BENCHMARK(BM_PackBitsDecodeOneCore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MemcpyCeiling(benchmark::State& state) {
  const psd::Bytes& src = source(0);
  psd::Bytes out(src.size());
  for (auto _ : state) {
    std::memcpy(out.data(), src.data(), src.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_MemcpyCeiling)->Unit(benchmark::kMillisecond);

// A whole block, rows on the pool; args: plane kind, threads.
void BM_RleDecodeBlock(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const base::WorkerLimit limit(static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    auto out = psd::decode_planes(psd::Compression::Rle, encoded(which), layout(which));
    if (!out) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source(which).size()));
  state.SetLabel(label(which));
}
BENCHMARK(BM_RleDecodeBlock)->Args({0, 1})->Args({0, 8})->Args({1, 1})->Args({1, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RleEncodeBlock(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const base::WorkerLimit limit(static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    auto out = psd::encode_planes(psd::Compression::Rle, source(which), layout(which));
    if (!out) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source(which).size()));
  state.SetLabel(label(which));
}
BENCHMARK(BM_RleEncodeBlock)->Args({0, 1})->Args({0, 8})->Args({1, 1})->Args({1, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

// zlib has no rows to hand out: one stream, one core.
void BM_ZipDecodeBlock(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  static const psd::Bytes z[2] = {psd::zip_compress(source(0)), psd::zip_compress(source(1))};
  for (auto _ : state) {
    auto out = psd::decode_planes(psd::Compression::Zip, z[which], layout(which));
    if (!out) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source(which).size()));
  state.SetLabel(label(which));
}
BENCHMARK(BM_ZipDecodeBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The program's allocator settings, as ostrel-cli's main makes them.
int main(int argc, char** argv) {
  ostrel::base::prefer_huge_pages();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

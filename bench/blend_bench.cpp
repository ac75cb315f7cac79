// The blend formulas over large float buffers (4 Mi RGB pixels, 48 MiB per buffer), beside memcpy
// of the output bytes on one core, and split into ranges on the pool.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/color/blend.hpp"

namespace {

using ostrel::color::blend::BlendMode;

constexpr std::size_t PIXELS = std::size_t{1} << 22;
constexpr std::size_t FLOATS = 3 * PIXELS;
// Size of one buffer: 12,582,912 floats of 4 bytes. Each benchmark here reports its rate against
// this output size alone, not the inputs read, so the figures compare directly with memcpy.
constexpr std::size_t BYTES = FLOATS * sizeof(float);

struct Buffers {
  std::vector<float> base, blend, out;
  Buffers() : base(FLOATS), blend(FLOATS), out(FLOATS, 0.0f) {
    for (std::size_t i = 0; i < FLOATS; ++i) {
      // The remainder runs from 0 to 999, so dividing by 999 covers 0 to 1 with both ends
      // included. At i = 1, base gets 919 / 999 ≈ 0.920 and blend 729 / 999 ≈ 0.730.
      base[i] = static_cast<float>((i * 7919) % 1000) / 999.0f;
      blend[i] = static_cast<float>((i * 104729) % 1000) / 999.0f;
    }
  }
};

// Built on the first call and shared by every benchmark. Callers fetch it before their timing
// loop, so the fill is not measured; they write only to `out`, which keeps the inputs the same for
// each run.
Buffers& buffers() {
  static Buffers b;
  return b;
}

void BM_MemcpyOutput(benchmark::State& state) {
  Buffers& b = buffers();
  for (auto _ : state) {
    std::memcpy(b.out.data(), b.base.data(), BYTES);
    // Makes the compiler treat the output as observed; without it, repeated identical writes could
    // be optimised away.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
}

void BM_BlendRows(benchmark::State& state) {
  // The argument is the enum's integer value, as registered by `modes`.
  const auto mode = static_cast<BlendMode>(state.range(0));
  Buffers& b = buffers();
  for (auto _ : state) {
    ostrel::color::blend::blend_rows(mode, b.base.data(), b.blend.data(), b.out.data(), PIXELS, 1.0f);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
  state.SetLabel(std::string(ostrel::color::blend::label(mode)));
}

// The per-value entry point, called once per channel.
void BM_Channel(benchmark::State& state) {
  const auto mode = static_cast<BlendMode>(state.range(0));
  Buffers& b = buffers();
  for (auto _ : state) {
    for (std::size_t i = 0; i < FLOATS; ++i) {
      b.out[i] = ostrel::color::blend::channel(mode, b.base[i], b.blend[i], 1.0f);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
  state.SetLabel(std::string(ostrel::color::blend::label(mode)));
}

void BM_Parallel_BlendRows(benchmark::State& state) {
  const auto mode = static_cast<BlendMode>(state.range(0));
  Buffers& b = buffers();
  for (auto _ : state) {
    // Ranges count pixels while the buffers hold three floats each, hence the factor 3: a range
    // beginning at pixel 16,384 starts at float 49,152.
    ostrel::base::parallel_for_ranges(PIXELS, 16384, [&](std::size_t begin, std::size_t end) {
      ostrel::color::blend::blend_rows(mode, b.base.data() + 3 * begin, b.blend.data() + 3 * begin,
                                       b.out.data() + 3 * begin, end - begin, 1.0f);
    });
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BYTES));
  state.SetLabel(std::string(ostrel::color::blend::label(mode)));
  state.counters["workers"] = static_cast<double>(ostrel::base::worker_count());
}

void modes(benchmark::internal::Benchmark* b) {
  for (BlendMode m :
       {BlendMode::Normal, BlendMode::Multiply, BlendMode::Screen, BlendMode::Overlay, BlendMode::SoftLight,
        BlendMode::ColorDodge, BlendMode::Difference, BlendMode::Hue, BlendMode::Luminosity}) {
    b->Arg(static_cast<int>(m));
  }
}

// `BM_Channel` sees one channel at a time, so Hue and Luminosity, which need all three, are not
// listed.
void separable_modes(benchmark::internal::Benchmark* b) {
  for (BlendMode m : {BlendMode::Multiply, BlendMode::Overlay, BlendMode::SoftLight})
    b->Arg(static_cast<int>(m));
}

BENCHMARK(BM_MemcpyOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendRows)->Apply(modes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Channel)->Apply(separable_modes)->Unit(benchmark::kMillisecond);
// Wall time is used because CPU time would by default count the calling thread alone and miss work
// done on the pool.
BENCHMARK(BM_Parallel_BlendRows)->Apply(modes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

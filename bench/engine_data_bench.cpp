// EngineData text read and written: a type layer of 2,000 style runs and 500 paragraphs with the
// resources Photoshop stores (about 1 MB of text). The goal is parse + write at 100 MB/s or more.
// `engine_data_bench --dump FILE` writes the text to FILE for engine_data_compare.sh, which times
// psd-tools' parser on the same bytes.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "ostrel/text/engine_data.hpp"
#include "ostrel/text/psd.hpp"

namespace {

using namespace ostrel;

std::vector<std::uint8_t> sample_text() {
  doc::TextLayer layer;
  for (int p = 0; p < 500; ++p) {
    layer.text +=
        "The quick brown fox jumps over the lazy dog, paragraph " + std::to_string(p) + " \xe2\x80\x94 ";
    layer.text += "caf\xc3\xa9 na\xc3\xafve (parenthesised) back\\slash.\n";
  }
  std::uint64_t at = 0;
  int i = 0;
  while (at < layer.text.size()) {
    doc::text::CharStyle s;
    s.font_family = i % 3 == 0 ? "Inter" : i % 3 == 1 ? "Source Serif" : "JetBrains Mono";
    s.size_pt = 9.0f + static_cast<float>(i % 7) * 1.5f;
    s.color.c = {static_cast<float>(i % 5) / 5.0f, 0.25f, 0.5f, 0};
    s.tracking = static_cast<float>(i % 4) * 10.0f;
    s.kern = i % 9 == 0 ? -20.0f : 0.0f;
    s.underline = i % 11 == 0;
    const std::uint64_t len = std::min<std::uint64_t>(40, layer.text.size() - at);
    layer.runs.push_back({len, s});
    at += len;
    ++i;
  }
  doc::text::ParagraphStyle p;
  p.align = doc::text::TextAlign::Center;
  p.space_after_pt = 3;
  layer.paragraphs.push_back({layer.text.size(), p});
  return text::engine_data::write(text::psd::build_engine_data(layer, nullptr, 300));
}

const std::vector<std::uint8_t>& sample() {
  static const std::vector<std::uint8_t> s = sample_text();
  return s;
}

void BM_Parse(benchmark::State& state) {
  const auto& bytes = sample();
  for (auto _ : state) {
    text::engine_data::Parser p{std::span<const std::uint8_t>(bytes)};
    auto v = p.value(0);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_Write(benchmark::State& state) {
  const auto& bytes = sample();
  text::engine_data::Parser p{std::span<const std::uint8_t>(bytes)};
  const auto tree = p.value(0);
  for (auto _ : state) {
    auto out = text::engine_data::write(*tree);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The goal's figure: bytes of text read and written again per second.
void BM_ParseAndWrite(benchmark::State& state) {
  const auto& bytes = sample();
  for (auto _ : state) {
    text::engine_data::Parser p{std::span<const std::uint8_t>(bytes)};
    auto out = text::engine_data::write(*p.value(0));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const auto& bytes = sample();
  std::vector<std::uint8_t> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) {
    const auto& bytes = sample();
    std::ofstream(argv[2], std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::printf("%zu bytes\n", bytes.size());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

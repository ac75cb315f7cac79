// EngineData text read and written, on two inputs: a type layer of 2,000 style runs and 500
// paragraphs with the resources Photoshop stores (about 1 MB of text), and every type layer and
// document text block of the sample PSD and PSB files (the document blocks enclosed in dictionary
// brackets, as they are read). The goal is parse + write at 100 MB/s or more.
// `engine_data_bench --dump DIR` writes the texts into DIR (large.txt and one file per sample) for
// engine_data_compare.sh, which times psd-tools' parser on the same bytes.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/text/engine_data.hpp"
#include "ostrel/text/psd.hpp"
#include "sample_engine_data.hpp"

namespace {

using namespace ostrel;

std::vector<std::uint8_t> sample_text() {
  doc::TextLayer layer;
  for (int p = 0; p < 500; ++p) {
    // The text mixes ASCII with two- and three-byte UTF-8 characters, and adds parentheses and a
    // backslash, so it isn't just plain letters.
    layer.text +=
        "The quick brown fox jumps over the lazy dog, paragraph " + std::to_string(p) + " \xe2\x80\x94 ";
    layer.text += "caf\xc3\xa9 na\xc3\xafve (parenthesised) back\\slash.\n";
  }
  // `at` counts bytes, not characters, and so do the run lengths.
  std::uint64_t at = 0;
  int i = 0;
  while (at < layer.text.size()) {
    doc::text::CharStyle s;
    // The attributes cycle with different periods (3, 7, 5, 4, 9 and 11), so a full combination
    // comes back only after 13,860 runs and neighbouring runs always differ.
    s.font_family = i % 3 == 0 ? "Inter" : i % 3 == 1 ? "Source Serif" : "JetBrains Mono";
    s.size_pt = 9.0f + static_cast<float>(i % 7) * 1.5f;
    s.color.c = {static_cast<float>(i % 5) / 5.0f, 0.25f, 0.5f, 0};
    s.tracking = static_cast<float>(i % 4) * 10.0f;
    s.kern = i % 9 == 0 ? -20.0f : 0.0f;
    s.underline = i % 11 == 0;
    // The last run takes whatever is left, so the lengths add up to exactly the size of the text
    // and no empty run is added.
    const std::uint64_t len = std::min<std::uint64_t>(40, layer.text.size() - at);
    layer.runs.push_back({len, s});
    at += len;
    ++i;
  }
  doc::text::ParagraphStyle p;
  p.align = doc::text::TextAlign::Center;
  p.space_after_pt = 3;
  // A single entry spans the whole text, so all the lines share one paragraph style.
  layer.paragraphs.push_back({layer.text.size(), p});
  // The benchmark's large text is thus the writer's own output for a tree built from the layer.
  return text::engine_data::write(text::psd::build_engine_data(layer, nullptr, 300));
}

// Made once and shared by input(0), BM_Memcpy and the dump, so they all work on the same bytes.
const std::vector<std::uint8_t>& sample() {
  static const std::vector<std::uint8_t> s = sample_text();
  return s;
}

// 0 selects the large text, any other value the samples. Both lists are built on the first call
// whichever is asked for, so even a run on the large text alone loads the sample files. Callers
// fetch the input before their timed loop to keep that out of the figures.
const std::vector<std::vector<std::uint8_t>>& input(std::int64_t which) {
  static const std::vector<std::vector<std::uint8_t>> large{sample()};
  static const std::vector<std::vector<std::uint8_t>> samples = [] {
    std::vector<std::vector<std::uint8_t>> out;
    for (auto& s : text::testing::sample_engine_data(OSTREL_TESTDATA)) out.push_back(std::move(s.text));
    return out;
  }();
  return which == 0 ? large : samples;
}

std::int64_t total_bytes(const std::vector<std::vector<std::uint8_t>>& texts) {
  std::int64_t n = 0;
  for (const auto& t : texts) n += static_cast<std::int64_t>(t.size());
  return n;
}

// Used to prepare BM_Write. A text that doesn't parse throws with the parser's message instead of
// giving the benchmark a missing tree.
text::engine_data::Value read(const std::vector<std::uint8_t>& bytes) {
  text::engine_data::Parser p{std::span<const std::uint8_t>(bytes)};
  auto v = p.value(0);
  if (!v) throw std::runtime_error(v.error());
  return std::move(*v);
}

void label(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "large" : "samples");
}

void BM_Parse(benchmark::State& state) {
  const auto& texts = input(state.range(0));
  for (auto _ : state) {
    for (const auto& bytes : texts) {
      // A parser works on one text, so each text gets a new one; its construction is part of the
      // measured time.
      text::engine_data::Parser p{std::span<const std::uint8_t>(bytes)};
      auto v = p.value(0);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(texts));
  label(state);
}

void BM_Write(benchmark::State& state) {
  const auto& texts = input(state.range(0));
  // All trees are parsed ahead of the loop, so only writing is timed.
  std::vector<text::engine_data::Value> trees;
  for (const auto& bytes : texts) trees.push_back(read(bytes));
  for (auto _ : state) {
    for (const auto& tree : trees) {
      auto out = text::engine_data::write(tree);
      benchmark::DoNotOptimize(out);
    }
  }
  // Counts the bytes of the texts the trees were read from, not of the output, so the rate has the
  // same base as BM_Parse.
  state.SetBytesProcessed(state.iterations() * total_bytes(texts));
  label(state);
}

// The goal's figure: bytes of text read and written again per second.
void BM_ParseAndWrite(benchmark::State& state) {
  const auto& texts = input(state.range(0));
  for (auto _ : state) {
    for (const auto& bytes : texts) {
      text::engine_data::Parser p{std::span<const std::uint8_t>(bytes)};
      auto out = text::engine_data::write(*p.value(0));
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(texts));
  label(state);
}

// A plain copy of the large text, as a yardstick for the rates above. The target is allocated
// once, outside the loop.
void BM_Memcpy(benchmark::State& state) {
  const auto& bytes = sample();
  std::vector<std::uint8_t> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The arguments are input()'s selector: 0 for the large text, 1 for the samples.
BENCHMARK(BM_Parse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is there to compare. With any other number of arguments
  // the command line goes to the benchmark library.
  if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) {
    const std::filesystem::path dir(argv[2]);
    // Replaces a file of the same name, and expects the directory to exist. The stream is a
    // temporary, so the file is closed before the next one is opened.
    const auto put = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
      std::ofstream(dir / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    put("large.txt", sample());
    std::size_t n = 0;
    const auto& samples = input(1);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Numbered from 0 in the order the samples were loaded.
      put("sample-" + std::to_string(i) + ".txt", samples[i]);
      n += samples[i].size();
    }
    std::printf("large: %zu bytes; samples: %zu texts, %zu bytes\n", sample().size(), samples.size(), n);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

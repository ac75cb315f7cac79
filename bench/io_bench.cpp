// The import and export road on a 6,000 × 4,000 RGB photo, as `convert` takes it: a PNG file opened
// as a document and saved as a JPEG file, beside the codec hub alone (decode and encode, no
// document) and, as whole processes on the same files, `vips copy` and ImageMagick's `convert`.
// The files live on a RAM disk; the photo is the benchmarks' mosaic photo.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/io/files.hpp"
#include "ostrel/io/flat.hpp"
#include "mosaic_photo.hpp"

namespace {

using namespace ostrel;
namespace fs = std::filesystem;

const fs::path& work() {
  static const ostrel::test_support::TempFolder dir("ostrel-io-bench", fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
  return dir.path();
}

codecs::EncodeOptions plain() {
  codecs::EncodeOptions o;
  o.keep_metadata = false;
  return o;
}

// Written once per run: the photo as a PNG file.
const fs::path& photo_png() {
  static const fs::path path = [] {
    const codecs::Image image = bench::mosaic_photo(OSTREL_TESTDATA);
    const auto png = *codecs::encode(image, codecs::Format::Png, plain());
    const fs::path p = work() / "photo.png";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return p;
  }();
  return path;
}

const io::ImportResult& opened() {
  static const io::ImportResult result = *io::import_path(photo_png());
  return result;
}

const codecs::Image& decoded() {
  static const codecs::Image image = [] {
    std::ifstream in(photo_png(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return *codecs::decode(bytes);
  }();
  return image;
}

// The bridge alone, both ways: a decoded image into a one-layer document, and back.
void BM_ImageToDocument(benchmark::State& state) {
  for (auto _ : state) {
    auto r = io::flat::image_to_document("photo.png", decoded());
    benchmark::DoNotOptimize(r->document.layers.data());
  }
  state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageToDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DocumentToImage(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> warnings;
    auto image = io::flat::document_to_image_for(opened().document, warnings, true, false);
    benchmark::DoNotOptimize(image->pixels.data());
  }
  state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DocumentToImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportPng(benchmark::State& state) {
  for (auto _ : state) {
    auto r = io::import_path(photo_png());
    if (!r) throw std::runtime_error(r.error().message());
    benchmark::DoNotOptimize(r->document.layers.data());
  }
  state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportPng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportJpeg(benchmark::State& state) {
  const doc::Document& d = opened().document;
  for (auto _ : state) {
    auto r = io::export_to_path(d, work() / "ours.jpg", {});
    if (!r) throw std::runtime_error(r.error().message());
  }
  state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole road of `convert in.png out.jpg`.
void BM_ConvertPngToJpeg(benchmark::State& state) {
  for (auto _ : state) {
    auto r = io::import_path(photo_png());
    if (!r) throw std::runtime_error(r.error().message());
    auto w = io::export_to_path(r->document, work() / "ours.jpg", {});
    if (!w) throw std::runtime_error(w.error().message());
  }
  state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertPngToJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// The codec hub alone on the same files: what the document road adds is the difference.
void BM_HubPngToJpeg(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(photo_png(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto image = codecs::decode(bytes);
    auto jpeg = codecs::encode(*image, codecs::Format::Jpeg, {});
    std::ofstream(work() / "hub.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
  }
  state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HubPngToJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void run_peer(benchmark::State& state, const std::string& command) {
  photo_png();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError(("peer failed: " + command).c_str());
  state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_PeerVipsCopy(benchmark::State& state) {
  run_peer(state, "vips copy " + photo_png().string() + " " + (work() / "vips.jpg[Q=90]").string());
}
BENCHMARK(BM_PeerVipsCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerImageMagickConvert(benchmark::State& state) {
  run_peer(state, "convert-im6.q16 " + photo_png().string() + " -quality 90 " + (work() / "im.jpg").string());
}
BENCHMARK(BM_PeerImageMagickConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The photo is made, written and opened before any timing starts.
  opened();
  decoded();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

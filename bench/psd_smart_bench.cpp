// A PSD of 100 smart objects over 10 embedded sources, saved and opened, beside the same with 100
// sources: the sources are measured (saving) and their sizes probed (opening placed-layer records
// without a descriptor) once per source, so the shared file costs about a tenth of the other in
// that part of the work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/codecs/encode.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/psd/file.hpp"

namespace {

using namespace ostrel;

constexpr std::uint32_t kSide = 1024;

std::vector<std::uint8_t> png(std::uint8_t shade) {
  std::vector<std::uint8_t> pixels(std::size_t{kSide} * kSide * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(shade + i * 7 % 251);
  auto image = codecs::Image::from_raw(kSide, kSide, codecs::ChannelLayout::Rgba, codecs::SampleType::U8,
                                       std::move(pixels));
  return *codecs::encode(*image, codecs::Format::Png, {});
}

// 100 smart objects, object i showing source i % sources.
doc::Document scene(int sources) {
  doc::Document d("smart", 2048, 2048, color::ColorMode::Rgb, color::SampleType::U8);
  std::vector<doc::SharedBytes> files;
  for (int s = 0; s < sources; ++s) files.push_back(doc::share_bytes(png(static_cast<std::uint8_t>(s))));
  for (int i = 0; i < 100; ++i) {
    doc::SmartObject so;
    so.contents_id = 1000 + static_cast<std::uint64_t>(i % sources);
    so.source =
        doc::SmartSource::Embedded{"source" + std::to_string(i % sources) + ".png", files[i % sources]};
    so.transform = geom::Affine::translate(i * 8, i * 8);
    raster::Surface cache(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
    cache.fill_rect(geom::Rect{i * 8, i * 8, i * 8 + 64, i * 8 + 64},
                    std::vector<float>{0.5f, 0.5f, 0.5f, 1});
    so.cache = std::move(cache);
    d.layers.push_back(doc::Layer("S" + std::to_string(i), doc::LayerContent(std::move(so))));
  }
  return d;
}

void BM_SaveSmartObjects(benchmark::State& state) {
  const doc::Document d = scene(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto saved = io::export_with(d, "out.psd", {}, {});
    if (!saved) state.SkipWithError(saved.error().message().c_str());
    benchmark::DoNotOptimize(saved);
  }
}
BENCHMARK(BM_SaveSmartObjects)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// The saved file with every smart-object descriptor taken out: the placements come from the
// placed-layer records, whose sources are probed for their size.
std::vector<std::uint8_t> placed_only(int sources) {
  auto saved = io::export_with(scene(sources), "out.psd", {}, {});
  auto file = psd::PsdFile::from_bytes(saved->bytes);
  for (auto& r : file->layer_info->records)
    std::erase_if(r.blocks, [](const psd::TaggedBlock& b) { return b.key == psd::code("SoLd"); });
  return *file->to_bytes();
}

void BM_OpenPlacedLayers(benchmark::State& state) {
  const auto bytes = placed_only(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto opened = io::import_with_svg_group_depth_and_interrupt("in.psd", bytes, io::SVG_GROUP_DEPTH, {});
    if (!opened) state.SkipWithError(opened.error().message().c_str());
    benchmark::DoNotOptimize(opened);
  }
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_OpenPlacedLayers)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// PSDs of smart objects over embedded sources, saved and opened: 10 objects over 10 sources, 100
// over the same 10, and 100 over 100. The sources are PNM pictures, which have no header-only size
// probe: measuring one (saving) or probing its size (opening placed-layer records without a
// descriptor) decodes it. Done once per source, 100 objects over 10 sources cost about what 10 do,
// and a tenth of 100 over 100.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/psd/file.hpp"

namespace {

using namespace ostrel;

constexpr std::uint32_t kSide = 512;

std::vector<std::uint8_t> pnm(std::uint8_t shade) {
  const std::string header = "P6\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
  std::vector<std::uint8_t> out(header.begin(), header.end());
  for (std::size_t i = 0; i < std::size_t{kSide} * kSide * 3; ++i)
    out.push_back(static_cast<std::uint8_t>(shade + i * 7 % 251));
  return out;
}

// `objects` smart objects, object i showing source i % sources.
doc::Document scene(int objects, int sources) {
  doc::Document d("smart", 2048, 2048, color::ColorMode::Rgb, color::SampleType::U8);
  std::vector<doc::SharedBytes> files;
  for (int s = 0; s < sources; ++s) files.push_back(doc::share_bytes(pnm(static_cast<std::uint8_t>(s))));
  for (int i = 0; i < objects; ++i) {
    doc::SmartObject so;
    so.contents_id = 1000 + static_cast<std::uint64_t>(i % sources);
    so.source =
        doc::SmartSource::Embedded{"source" + std::to_string(i % sources) + ".ppm", files[i % sources]};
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
  const doc::Document d = scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto saved = io::export_with(d, "out.psd", {}, {});
    if (!saved) state.SkipWithError(saved.error().message().c_str());
    benchmark::DoNotOptimize(saved);
  }
}
BENCHMARK(BM_SaveSmartObjects)
    ->Args({10, 10})
    ->Args({100, 10})
    ->Args({100, 100})
    ->Unit(benchmark::kMillisecond);

// The saved file with every smart-object descriptor taken out: the placements come from the
// placed-layer records, whose sources are probed for their size.
std::vector<std::uint8_t> placed_only(int objects, int sources) {
  auto saved = io::export_with(scene(objects, sources), "out.psd", {}, {});
  auto file = psd::PsdFile::from_bytes(saved->bytes);
  for (auto& r : file->layer_info->records)
    std::erase_if(r.blocks, [](const psd::TaggedBlock& b) { return b.key == psd::code("SoLd"); });
  return *file->to_bytes();
}

void BM_OpenPlacedLayers(benchmark::State& state) {
  const auto bytes = placed_only(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto opened = io::import_with_svg_group_depth_and_interrupt("in.psd", bytes, io::SVG_GROUP_DEPTH, {});
    if (!opened) state.SkipWithError(opened.error().message().c_str());
    benchmark::DoNotOptimize(opened);
  }
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_OpenPlacedLayers)
    ->Args({10, 10})
    ->Args({100, 10})
    ->Args({100, 100})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

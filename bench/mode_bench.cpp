// Image mode conversions of a 24-megapixel document (6,000 × 4,000, the mosaic photo), through the
// session: RGB and CMYK to Multichannel (one plain layer: the planes come straight from its tiles;
// two layers: rendered band by band), Grayscale to Bitmap by diffusion, pattern and halftone, to
// Duotone, and Duotone to Multichannel. Each iteration converts a fresh document.
//
// Counters: peak_extra_MiB is how far the process's resident memory rose above base_MiB (the
// process with the document open, the photo's layers held once) during the conversion; the peak is
// reset through /proc/self/clear_refs before each one. The source layer is 6,000 × 4,000 at 8 bits
// with alpha (96 MiB for RGB, 120 MiB for CMYK, 48 MiB for grey).

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <map>
#include <memory>

#include "mosaic_photo.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/doc/document.hpp"
#include "session_bench.hpp"

namespace {

using namespace ostrel::bench;
using ostrel::geom::Rect;

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

const Surface& photo_rgb() {
  static const Surface s = [] {
    const ostrel::codecs::Image image = mosaic_photo(OSTREL_TESTDATA);
    return Surface::from_interleaved(PixelFormat{ColorMode::Rgb, SampleType::U8, false},
                                     Rect::from_size(PHOTO_W, PHOTO_H), image.pixels);
  }();
  return s;
}

enum class Kind { Rgb, RgbTwoLayers, Cmyk, Gray, Duotone };

// The photo in a layer of `mode`, made once: every document shares its tiles.
const Surface& photo_in(ColorMode mode) {
  static std::map<ColorMode, Surface> made;
  auto it = made.find(mode);
  if (it == made.end()) it = made.emplace(mode, photo_rgb().convert(PixelFormat{mode, SampleType::U8, true})).first;
  return it->second;
}

ostrel::doc::Document make(Kind kind) {
  const ColorMode mode = kind == Kind::Cmyk                             ? ColorMode::Cmyk
                         : kind == Kind::Gray || kind == Kind::Duotone ? ColorMode::Grayscale
                                                                       : ColorMode::Rgb;
  ostrel::doc::Document d("Photo", PHOTO_W, PHOTO_H, mode, SampleType::U8);
  ostrel::doc::Layer layer = ostrel::doc::Layer::raster("Background", PixelFormat{mode, SampleType::U8, true});
  *layer.content.raster() = photo_in(mode);
  d.layers.push_back(std::move(layer));
  if (kind == Kind::RgbTwoLayers) {
    // A half-transparent layer over the photo: the document must be rendered.
    ostrel::doc::Layer over = ostrel::doc::Layer::raster("Veil", RGBA8);
    over.content.raster()->fill_rect(Rect{0, 0, PHOTO_W / 2, PHOTO_H}, std::array<float, 4>{0.9f, 0.2f, 0.1f, 0.5f});
    d.layers.push_back(std::move(over));
  }
  if (kind == Kind::Duotone) {
    d.mode = ColorMode::Duotone;
    d.duotone = ostrel::doc::Duotone{{ostrel::doc::DuotoneInk("Black", {0, 0, 0}),
                                      ostrel::doc::DuotoneInk("Warm Brown", {0.62f, 0.38f, 0.18f})},
                                     nullptr};
  }
  return d;
}

// Each conversion gets a session of its own holding a document that shares the photo's tiles, so
// the peak counts the conversion (its new tiles, bands and history step) and nothing left over.
void convert(benchmark::State& state, Kind kind, const char* id, Value params) {
  ostrel::cmds::catalog::install();
  photo_in(ColorMode::Rgb);
  double extra = 0, base = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<Session>();
    session->add_document(make(kind), std::nullopt);
    // Pages the allocator kept from the last conversion would hide this one's growth.
    malloc_trim(0);
    base = status_mib("VmRSS");
    reset_peak();
    state.ResumeTiming();
    auto r = session->execute(id, params);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    state.PauseTiming();
    extra = std::max(extra, status_mib("VmHWM") - base);
    session.reset();
    state.ResumeTiming();
  }
  state.counters["base_MiB"] = base;
  state.counters["peak_extra_MiB"] = extra;
  state.counters["Mpx_per_s"] =
      benchmark::Counter(double(PHOTO_W) * PHOTO_H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RgbToMultichannel(benchmark::State& s) { convert(s, Kind::Rgb, "image.mode.multichannel", Value::object()); }
void BM_RgbTwoLayersToMultichannel(benchmark::State& s) {
  convert(s, Kind::RgbTwoLayers, "image.mode.multichannel", Value::object());
}
void BM_CmykToMultichannel(benchmark::State& s) { convert(s, Kind::Cmyk, "image.mode.multichannel", Value::object()); }
void BM_DuotoneToMultichannel(benchmark::State& s) {
  convert(s, Kind::Duotone, "image.mode.multichannel", Value::object());
}
void BM_GrayToBitmapDiffusion(benchmark::State& s) {
  convert(s, Kind::Gray, "image.mode.bitmap", Value{{"method", "diffusion"}});
}
void BM_GrayToBitmapPattern(benchmark::State& s) { convert(s, Kind::Gray, "image.mode.bitmap", Value{{"method", "pattern"}}); }
void BM_GrayToBitmapHalftone(benchmark::State& s) {
  convert(s, Kind::Gray, "image.mode.bitmap", Value{{"method", "halftone"}, {"frequency", 12}, {"angle", 45}});
}
void BM_GrayToDuotone(benchmark::State& s) {
  convert(s, Kind::Gray, "image.mode.duotone", Value{{"type", "tritone"}});
}

BENCHMARK(BM_RgbToMultichannel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RgbTwoLayersToMultichannel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CmykToMultichannel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DuotoneToMultichannel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GrayToBitmapDiffusion)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GrayToBitmapPattern)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GrayToBitmapHalftone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GrayToDuotone)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

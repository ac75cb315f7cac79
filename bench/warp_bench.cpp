// The warps and distortions in the process, on 8-bit RGBA pictures: Liquify (200 dabs on 24 MP at
// mesh sizes 2 and 4: the field built from the strokes and the layer resampled through it), Puppet
// Warp of a 4,000 × 3,000 cut-out with 4 pins, Perspective Warp of 24 MP through one plane, Lens
// Correction of 24 MP with a barrel profile, and the Twirl, Spherize, Wave and Polar Coordinates
// filters on 24 MP. Each row gives its time and the growth of the process's peak resident memory
// while it ran (the picture itself excluded). bench/warp_compare.sh runs the peers on the same sizes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/lens.hpp"
#include "ostrel/algo/liquify.hpp"
#include "ostrel/algo/perspective.hpp"
#include "ostrel/algo/puppet.hpp"
#include "ostrel/algo/warp_mesh.hpp"

namespace {

using ostrel::geom::Point;
using ostrel::geom::Rect;
using ostrel::raster::Surface;
namespace algo = ostrel::algo;

constexpr Rect FRAME{0, 0, 6000, 4000};

double peak_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Smooth colour ramps with a fine checker, opaque; `cut` keeps only an ellipse of it.
Surface make(const Rect& r, bool cut) {
  Surface out({ostrel::color::ColorMode::Rgb, ostrel::color::SampleType::U8, true});
  const int w = int(r.width()), h = int(r.height());
  std::vector<float> band;
  for (int y0 = 0; y0 < h; y0 += 16) {
    const int y1 = std::min(y0 + 16, h);
    band.assign(std::size_t(w) * (y1 - y0) * 4, 0.0f);
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < w; ++x) {
        float* p = band.data() + (std::size_t(y - y0) * w + x) * 4;
        p[0] = 0.5f + 0.5f * std::sin(x * 0.05f + y * 0.01f);
        p[1] = 0.5f + 0.5f * std::cos(x * 0.013f - y * 0.07f);
        p[2] = static_cast<float>((x ^ y) & 255) / 255.0f;
        const double ex = (x - w / 2.0) / (w * 0.45), ey = (y - h / 2.0) / (h * 0.45);
        p[3] = !cut || ex * ex + ey * ey < 1 ? 1.0f : 0.0f;
      }
    }
    out.write_region({0, y0, w, y1}, band);
  }
  out.prune();
  return out;
}

const Surface& photo() {
  static const Surface s = make(FRAME, false);
  return s;
}

void finish(benchmark::State& state, double base, const char* label) {
  state.counters["peak_MiB"] = peak_mib() - base;
  state.SetLabel(label);
}

void BM_Liquify(benchmark::State& state) {
  const double mesh = double(state.range(0));
  // One forward-warp drag of 1,000 px with a 200 px brush: a dab every 5 px, 200 dabs.
  algo::liquify::LiquifyStroke drag;
  drag.size = 200;
  drag.points = {{2500, 2000}, {3500, 2000}};
  const Surface& src = photo();
  reset_peak();
  const double base = peak_mib();
  for (auto _ : state) {
    const auto field = algo::liquify::LiquifyField::from_strokes(FRAME, {drag}, mesh);
    Surface out = algo::liquify::apply_liquify(src, field);
    benchmark::DoNotOptimize(out);
  }
  finish(state, base, mesh == 2 ? "24 MP, 200 dabs, mesh 2" : "24 MP, 200 dabs, mesh 4");
}
BENCHMARK(BM_Liquify)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PuppetWarp(benchmark::State& state) {
  static const Surface cutout = make({0, 0, 4000, 3000}, true);
  algo::puppet::PuppetParams p;
  p.pins = {{{1000, 1500}, {900, 1400}},
            {{3000, 1500}, {3200, 1650}},
            {{2000, 700}, {2000, 600}, 20.0},
            {{2000, 2300}, {2100, 2300}}};
  const Rect bounds = cutout.content_bounds();
  reset_peak();
  const double base = peak_mib();
  for (auto _ : state) {
    auto out =
        algo::puppet::puppet_warp_with_mask(cutout, bounds, p, algo::transform::Interp::Bicubic, nullptr);
    benchmark::DoNotOptimize(out);
  }
  finish(state, base, "4000 x 3000 cut-out, 4 pins, bicubic");
}
BENCHMARK(BM_PuppetWarp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PerspectiveWarp(benchmark::State& state) {
  const algo::perspective::Plane plane{{{{0, 0}, {6000, 0}, {6000, 4000}, {0, 4000}}},
                                       {{{240, 160}, {5880, 0}, {6000, 4000}, {0, 3760}}}};
  const Surface& src = photo();
  reset_peak();
  const double base = peak_mib();
  for (auto _ : state) {
    const auto map = algo::perspective::PerspectiveMap::make({plane});
    Surface out = algo::warp::warp_mesh_surface(
        src, FRAME, [&](Point p) { return map->map(p); }, algo::transform::Interp::Bicubic);
    benchmark::DoNotOptimize(out);
  }
  finish(state, base, "24 MP, one plane, bicubic");
}
BENCHMARK(BM_PerspectiveWarp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_LensCorrection(benchmark::State& state) {
  algo::lens::LensParams p;
  p.distortion = -60;  // k1 = 0.15: the barrel ImageMagick's row undoes with -distort barrel
  p.edge = algo::lens::Edge::transparency();
  const Surface& src = photo();
  reset_peak();
  const double base = peak_mib();
  for (auto _ : state) {
    Surface out = algo::lens::correct(src, FRAME, p);
    benchmark::DoNotOptimize(out);
  }
  finish(state, base, "24 MP, k1 0.15, Catmull-Rom");
}
BENCHMARK(BM_LensCorrection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Distort(benchmark::State& state) {
  namespace f = algo::filters;
  const algo::FilterParams params[] = {
      f::Twirl{120},
      f::Spherize{80, f::SpherizeMode::Normal},
      f::Wave{5, 10, 120, 5, 35, f::WaveType::Sine, f::UndefinedAreas::Repeat, 1},
      f::PolarCoordinates{f::PolarMode::RectangularToPolar},
  };
  const char* labels[] = {"Twirl 120", "Spherize 80", "Wave 5 generators", "Polar, rectangular to polar"};
  const auto k = std::size_t(state.range(0));
  const Surface& src = photo();
  reset_peak();
  const double base = peak_mib();
  for (auto _ : state) {
    auto out = algo::apply(src, params[k], FRAME, FRAME, nullptr);
    benchmark::DoNotOptimize(out);
  }
  finish(state, base, labels[k]);
}
BENCHMARK(BM_Distort)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

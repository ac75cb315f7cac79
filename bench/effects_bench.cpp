// Layer effects: flattening a 6,000 × 4,000 document of 10 styled layers (drop shadow, outside
// stroke, smooth inner bevel) on 1, 2, 4 and 8 threads with nothing cached, then again from the
// effect cache; the exact distance transform from 1k to 8k squares (linear time); a bevel of size 5
// against one of 250 (the blur and the distances cost the same at any size).
// `effects_bench --write-layers=DIR` writes the layers as PAM files for effects_compare.sh, which
// runs ImageMagick's -shadow on them, then exits.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "effects/bevel.hpp"
#include "effects/distance.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/effects/cache.hpp"
#include "ostrel/compose/effects/install.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"

namespace {

using ostrel::color::ColorMode;
using ostrel::color::PixelFormat;
using ostrel::color::SampleType;
using ostrel::geom::Rect;
namespace fx = ostrel::doc::effects;
namespace effects = ostrel::compose::effects;

constexpr std::int32_t kWidth = 6000, kHeight = 4000, kLayers = 10;
constexpr PixelFormat kRgba8{ColorMode::Rgb, SampleType::U8, true};

// Unsigned arithmetic wraps modulo 2^32, so the result depends on nothing but the three inputs.
// Every run, and every thread that calls it, gets the same scene, which keeps timings comparable
// between runs.
std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t k) {
  std::uint32_t h = x * 374761393u + y * 668265263u + k * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Centre and radius in canvas pixels.
struct Disc {
  float x, y, r;
};

// Each layer: six overlapping discs in a 2,800 × 2,000 area of its own, the areas staggered over the
// canvas, so that the layers overlap and their effects meet.
std::vector<Disc> discs_of(int layer) {
  // Layers 0 to 4 form the upper row of areas and 5 to 9 the lower one. Layer 7, for example,
  // starts at x = 200 + 2 × 600 = 1400 and y = 200 + 1 × 1600 = 1800.
  const float ox = 200.0f + static_cast<float>(layer % 5) * 600.0f;
  const float oy = 200.0f + static_cast<float>(layer / 5) * 1600.0f;
  std::vector<Disc> d;
  for (std::uint32_t k = 0; k < 6; ++k) {
    // One hash supplies all three values of a disc from different bit ranges. Centres lie 500 to
    // 2299 right of and 400 to 1599 below the area's origin, with radii of 250 to 599. For layers
    // 0 to 9 the extremes still fit the canvas: the lowest edge is at most 1800 + 1599 + 599 =
    // 3998 of 4000. More layers or larger offsets would clip discs.
    const std::uint32_t h = hash(static_cast<std::uint32_t>(layer), k, 7);
    d.push_back({ox + 500.0f + static_cast<float>(h % 1800), oy + 400.0f + static_cast<float>((h >> 11) % 1200),
                 250.0f + static_cast<float>((h >> 22) % 350)});
  }
  return d;
}

float coverage(const std::vector<Disc>& discs, std::int32_t x, std::int32_t y) {
  float a = 0.0f;
  for (const Disc& d : discs) {
    // Distance is measured from the pixel's centre, hence the half added to each coordinate.
    const float dist = std::hypot(static_cast<float>(x) + 0.5f - d.x, static_cast<float>(y) + 0.5f - d.y);
    // The edge is a ramp one pixel wide: coverage is 1 up to r - 0.5, 0.5 at exactly r and 0 from
    // r + 0.5 on. Taking the maximum makes overlapping discs a union, so the sum can't pass 1.
    a = std::max(a, std::clamp(d.r - dist + 0.5f, 0.0f, 1.0f));
  }
  return a;
}

// Writes each tile once, on the pool; tiles nothing covers stay unstored.
template <class F>
ostrel::raster::Surface make_surface(std::int32_t w, std::int32_t h, F&& px) {
  ostrel::raster::Surface s(kRgba8);
  const Rect all{0, 0, w, h};
  std::vector<ostrel::geom::TileCoord> coords(all.tiles().begin(), all.tiles().end());
  // Results are kept by index, so each task writes its own slot and the tasks need no lock. `px`
  // is called from several threads at once and must not change shared state.
  std::vector<ostrel::raster::TileEntry> tiles(coords.size());
  // Chars rather than bools: std::vector<bool> packs its elements into shared bytes, and tasks
  // setting neighbouring flags would then race.
  std::vector<char> used(coords.size(), 0);
  ostrel::base::parallel_for(coords.size(), [&](std::size_t i) {
    auto t = std::make_shared<ostrel::raster::Tile>();
    // The zero fill is what makes pixels that `px` leaves alone transparent, including the part of
    // an edge tile outside the surface.
    t->data.assign(256 * 256 * 4, 0);
    // Edge tiles reach past the canvas. At a width of 6000 the last column of tiles starts at
    // 5888, so only 112 of its 256 columns are visited.
    const Rect r = coords[i].rect().intersect(all);
    bool any = false;
    for (std::int32_t y = r.y0; y < r.y1; ++y) {
      for (std::int32_t x = r.x0; x < r.x1; ++x) {
        // The low eight bits of x and y give the place inside the tile, in row order. Pixel (300,
        // 2) becomes column 44 of row 2, index 2 × 256 + 44 = 556, byte 2224.
        std::uint8_t* p = t->data.data() + ((static_cast<std::size_t>(y & 255) << 8) | (x & 255)) * 4;
        // `px` stands on the left of the || because it also writes the pixel. With the operands
        // swapped, it would no longer be called once one pixel of the tile was set.
        any = px(x, y, p) || any;
      }
    }
    if (any) {
      tiles[i] = {coords[i], std::move(t)};
      used[i] = 1;
    }
  });
  // Gathered on one thread after the parallel part, in the order of `coords`, so the tile list
  // doesn't depend on which task finished first.
  std::vector<ostrel::raster::TileEntry> kept;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (used[i]) kept.push_back(std::move(tiles[i]));
  }
  s.put_tiles(std::move(kept));
  return s;
}

ostrel::color::Color rgb(float r, float g, float b) { return {ColorMode::Rgb, {r, g, b, 0}, 1}; }

// The drop shadow has to stay first in the list: make_document keeps only the first item when it
// is asked for shadows alone.
std::vector<fx::Effect> styles(int layer) {
  fx::Shadow shadow;
  shadow.common = {true, ostrel::color::blend::BlendMode::Multiply, 0.75f};
  shadow.color = rgb(0, 0, 0);
  shadow.use_global_light = true;
  shadow.distance = 10;
  shadow.size = 15;
  fx::StrokeFx stroke;
  stroke.size = 3;
  stroke.position = fx::StrokePosition::Outside;
  stroke.paint = rgb(0.1f * static_cast<float>(layer % 3), 0.2f, 0.3f);
  fx::Bevel bevel;
  bevel.style = fx::BevelStyle::InnerBevel;
  bevel.size = 10;
  bevel.use_global_light = true;
  bevel.highlight = {true, ostrel::color::blend::BlendMode::Screen, 0.75f};
  bevel.highlight_color = rgb(1, 1, 1);
  bevel.shadow = {true, ostrel::color::blend::BlendMode::Multiply, 0.75f};
  bevel.shadow_color = rgb(0, 0, 0);
  return {fx::Effect::make<fx::EffectKind::DropShadow>(shadow), fx::Effect::make<fx::EffectKind::Stroke>(stroke),
          fx::Effect::make<fx::EffectKind::BevelEmboss>(bevel)};
}

// One flat colour per layer, with each channel between 60 and 239.
std::uint8_t channel(int layer, int c) { return static_cast<std::uint8_t>(60 + (hash(layer, c, 3) % 180)); }

ostrel::raster::Surface layer_pixels(int layer) {
  const std::vector<Disc> discs = discs_of(layer);
  return make_surface(kWidth, kHeight, [&](std::int32_t x, std::int32_t y, std::uint8_t* p) {
    const float a = coverage(discs, x, y);
    // Returning false leaves the zeroed pixel as it is. A tile in which every pixel does so is
    // dropped by make_surface.
    if (a <= 0.0f) return false;
    // Colour is stored at full strength and not multiplied by coverage; the soft edge is in alpha
    // alone.
    for (int c = 0; c < 3; ++c) p[c] = channel(layer, c);
    p[3] = static_cast<std::uint8_t>(std::lround(a * 255.0f));
    return true;
  });
}

// `layers` styled layers over white; `shadow_only` keeps only the drop shadow of each.
ostrel::doc::Document make_document(int layers, bool shadow_only) {
  ostrel::doc::Document doc("styled", kWidth, kHeight, ColorMode::Rgb, SampleType::U8);
  ostrel::raster::Surface white(kRgba8);
  white.fill_rect({0, 0, kWidth, kHeight}, std::array<float, 4>{1, 1, 1, 1});
  // The Background takes index 0, so styled layer l sits at index l + 1. write_layers counts on
  // that offset.
  doc.layers.emplace_back("Background", ostrel::doc::LayerContent(std::move(white)));
  for (int l = 0; l < layers; ++l) {
    ostrel::doc::Layer layer("layer " + std::to_string(l), ostrel::doc::LayerContent(layer_pixels(l)));
    layer.effects.items = styles(l);
    // Erases from the second item to the end, which leaves the drop shadow.
    if (shadow_only) layer.effects.items.erase(layer.effects.items.begin() + 1, layer.effects.items.end());
    doc.layers.push_back(std::move(layer));
  }
  return doc;
}

// Built on the first call and kept for the whole process. The benchmarks call it before their
// timed loop, and before they set a worker limit, so building the layers is neither timed nor held
// to the thread count under test.
const ostrel::doc::Document& document() {
  static const ostrel::doc::Document d = make_document(kLayers, false);
  return d;
}

// The job ImageMagick's -shadow does in effects_compare.sh: one layer, its drop shadow, flattened
// onto white.
const ostrel::doc::Document& shadow_document() {
  static const ostrel::doc::Document d = make_document(1, true);
  return d;
}

auto flatten() {
  return ostrel::compose::flatten_to_surface(document(), {ColorMode::Rgb, SampleType::U8, false}, std::nullopt);
}

// Every iteration starts with an empty cache and no kept planes: maps are built and their memory
// written for the first time.
void BM_FlattenStyled(benchmark::State& state) {
  (void)document();
  const ostrel::base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    // Purging happens with the clock stopped, so only the building of the maps and the flattening
    // are measured.
    ostrel::compose::purge_effect_cache();
    state.ResumeTiming();
    auto s = flatten();
    benchmark::DoNotOptimize(s);
  }
  // Items are canvas pixels, 24,000,000 per iteration, so the reported rate is pixels per second
  // whatever the number of layers.
  state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

// The same document again with every map in the cache: the budget is raised to hold them all.
void BM_FlattenOneShadow(benchmark::State& state) {
  // Fetched before the limit below, so a first call builds the document outside it.
  const ostrel::doc::Document& d = shadow_document();
  const ostrel::base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    ostrel::compose::purge_effect_cache();
    state.ResumeTiming();
    auto s = ostrel::compose::flatten_to_surface(d, {ColorMode::Rgb, SampleType::U8, false}, std::nullopt);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

// Needs the raised budget, the purge and one untimed flatten, in that order, before the loop: the
// flatten fills the cache that the timed iterations then read.
void BM_FlattenStyledCached(benchmark::State& state) {
  (void)document();
  const ostrel::base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  // The budget is shared by the whole process, so the old value is kept and put back at the end.
  // Six GiB is more than 32 bits can hold, hence the 64-bit constant before the shift.
  const std::uint64_t budget = ostrel::compose::FX_CACHE_BUDGET.exchange(std::uint64_t{6} << 30);
  ostrel::compose::purge_effect_cache();
  (void)flatten();
  for (auto _ : state) {
    auto s = flatten();
    benchmark::DoNotOptimize(s);
  }
  // Read before the purge below, which would empty the figure.
  state.counters["cache_MiB"] = static_cast<double>(ostrel::compose::effect_cache_bytes()) / 1048576.0;
  ostrel::compose::purge_effect_cache();
  ostrel::compose::FX_CACHE_BUDGET.store(budget);
  state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

// Discs scattered over a side × side mask: about one pixel in five is a feature.
const std::vector<std::uint8_t>& disc_mask(std::size_t side) {
  // One mask is kept per side, so repeated runs don't build it again. The reference handed out
  // holds until a call with a new side, because growing the list may move its entries;
  // BM_DistanceTransform uses it only within its own run.
  static std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> made;
  for (const auto& [s, m] : made) {
    if (s == side) return m;
  }
  std::vector<std::uint8_t> m(side * side, 0);
  const std::size_t n = side / 64;
  ostrel::base::parallel_for(side, [&](std::size_t y) {
    for (std::size_t x = 0; x < side; ++x) {
      // Centre of the 64-pixel cell that holds this pixel: x = 100 gives 1 × 64 + 32 = 96.
      const std::size_t cx = x / 64 * 64 + 32, cy = y / 64 * 64 + 32;
      // The hash takes the cell's centre, so all pixels of a cell agree on the radius. It ranges
      // from 8 to 29, below the half cell of 32, so a disc never reaches into the next cell.
      const float r = 8.0f + static_cast<float>(hash(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy), 1) % 22);
      m[y * side + x] = std::hypot(static_cast<float>(x) - cx, static_cast<float>(y) - cy) < r ? 1 : 0;
    }
  });
  (void)n;
  made.emplace_back(side, std::move(m));
  return made.back().second;
}

void BM_DistanceTransform(benchmark::State& state) {
  const auto side = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t>& mask = disc_mask(side);
  std::vector<float> dist;
  std::vector<std::uint32_t> nearest;
  effects::edt_nearest_into(mask, side, side, dist, nearest);  // the output's pages, written once
  for (auto _ : state) {
    effects::edt_nearest_into(mask, side, side, dist, nearest);
    benchmark::DoNotOptimize(dist.data());
  }
  // N is the number of pixels, not the side, so a fit to oN means time linear in the area.
  state.SetComplexityN(static_cast<std::int64_t>(side * side));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(side * side));
}

// A 2,000 × 2,000 coverage map of overlapping discs.
const effects::Map& bevel_alpha() {
  static const effects::Map m = [] {
    constexpr std::size_t side = 2000;
    effects::Map a(std::vector<float>(side * side), side, side);
    const std::vector<Disc> discs = discs_of(2);
    ostrel::base::parallel_for(side, [&](std::size_t y) {
      for (std::size_t x = 0; x < side; ++x) {
        // The map is a window into layer 2's discs: its pixel (0, 0) is canvas pixel (1200, 300).
        // Each task fills one row of its own.
        a.data[y * side + x] = coverage(discs, static_cast<std::int32_t>(x + 1200), static_cast<std::int32_t>(y + 300));
      }
    });
    return a;
  }();
  return m;
}

// The first argument is the bevel's size, the second its technique: 0 for smooth, anything else
// for chisel hard.
void BM_Bevel(benchmark::State& state) {
  const effects::Map& alpha = bevel_alpha();
  fx::Bevel b;
  b.style = fx::BevelStyle::InnerBevel;
  b.technique = state.range(1) == 0 ? fx::BevelTechnique::Smooth : fx::BevelTechnique::ChiselHard;
  b.size = static_cast<float>(state.range(0));
  const ostrel::compose::pattern::PreparedPatterns patterns({}, ostrel::color::SampleSpace());
  (void)effects::bevel_branch(alpha, b, 0, 0, {0, 0}, patterns, 120, 30);
  for (auto _ : state) {
    auto r = effects::bevel_branch(alpha, b, 0, 0, {0, 0}, patterns, 120, 30);
    benchmark::DoNotOptimize(r.highlight.data.data());
  }
  state.SetLabel(state.range(1) == 0 ? "smooth" : "chisel hard");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(alpha.data.size()));
}

// Each value becomes range(0), which the flatten benchmarks pass to WorkerLimit.
void thread_args(benchmark::internal::Benchmark* b) {
  for (const std::int64_t t : {1, 2, 4, 8}) b->Arg(t);
}

// Wall time is reported because the work is spread over pool threads, whose CPU time the main
// thread's clock would miss. The iteration count is fixed, so the library doesn't repeat these
// long runs to find one.
BENCHMARK(BM_FlattenStyled)->Apply(thread_args)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FlattenOneShadow)->Apply(thread_args)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FlattenStyledCached)->Apply(thread_args)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Doubling from 1024 to 8192 gives four sides, and each step has four times the pixels of the one
// before.
BENCHMARK(BM_DistanceTransform)
    ->RangeMultiplier(2)
    ->Range(1024, 8192)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);
BENCHMARK(BM_Bevel)->Args({5, 0})->Args({250, 0})->Args({5, 1})->Args({250, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// The layers as ImageMagick reads them, with the settings of the shadow in a text file.
int write_layers(const std::string& dir) {
  for (int l = 0; l < kLayers; ++l) {
    // The directory must exist already, since opening a file for output doesn't create it.
    const std::string path = dir + "/layer" + std::to_string(l) + ".pam";
    std::ofstream out(path, std::ios::binary);
    // The header promises 6000 × 4000 × 4 = 96,000,000 bytes of samples, so the whole canvas is
    // requested below, not just the area the layer covers.
    out << "P7\nWIDTH " << kWidth << "\nHEIGHT " << kHeight << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    const auto bytes = document().layers[static_cast<std::size_t>(l) + 1].content.raster()->to_interleaved({0, 0, kWidth, kHeight});
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open as well: writing to a stream that didn't open leaves it in the failed
    // state. The first failure ends the export with status 1.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before anything is flattened, in either mode.
  ostrel::compose::effects::install();
  constexpr std::string_view flag = "--write-layers=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // The first matching argument decides: the layers are written, their status becomes the exit
    // code and no benchmark runs.
    if (a.starts_with(flag)) return write_layers(std::string(a.substr(flag.size())));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

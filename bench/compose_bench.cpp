// Flattening a 6,000 × 4,000 8-bit RGB document of 10 layers (Normal, Multiply, Screen and Overlay,
// half of them masked) on 1 to all cores, the feathered-mask blur at four sigmas on a 4,000 × 4,000
// mask, and a 256-pixel thumbnail of a 20,000 × 20,000 document, through the proxy and in full-size
// bands, with the peak memory the thumbnail adds. `compose_bench --write-layers=DIR` writes the
// flattening layers (masks multiplied into alpha) as PAM files with a modes list for the libvips and
// ImageMagick runs of compose_compare.sh, then exits; `--write-bundle=PATH` saves the same document as
// a native bundle for the whole-process runs of stream_compare.sh.

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/compose/masks_cache.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/compose/thumbnail.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/format/store/writer.hpp"

namespace {

using ostrel::color::ColorMode;
using ostrel::color::PixelFormat;
using ostrel::color::SampleType;
using ostrel::color::blend::BlendMode;
using ostrel::geom::Rect;
using ostrel::geom::TileCoord;

constexpr std::int32_t WIDTH = 6000, HEIGHT = 4000, LAYERS = 10;
constexpr PixelFormat RGBA8{ColorMode::Rgb, SampleType::U8, true};
constexpr PixelFormat GRAY8{ColorMode::Grayscale, SampleType::U8, false};

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t k) {
  std::uint32_t h = x * 374761393u + y * 668265263u + k * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

BlendMode mode_of(int layer) {
  constexpr BlendMode cycle[] = {BlendMode::Multiply, BlendMode::Screen, BlendMode::Overlay, BlendMode::Normal};
  return layer == 0 ? BlendMode::Normal : cycle[(layer - 1) % 4];
}

bool masked(int layer) { return layer % 2 == 1; }

// Smooth colour ramps with noise; layers above the first are partly transparent in bands.
std::uint8_t sample(int layer, std::int32_t x, std::int32_t y, int c) {
  const std::uint32_t n = hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                               static_cast<std::uint32_t>(layer * 4 + c)) & 31u;
  if (c == 3) {
    if (layer == 0) return 255;
    const int band = ((x / 300 + y / 200 + layer) % 5);
    return static_cast<std::uint8_t>(band == 0 ? 0 : 96 + band * 30 + static_cast<int>(n));
  }
  const int v = (x * (c + 1) / 40 + y * (3 - c) / 30 + layer * 37) % 224;
  return static_cast<std::uint8_t>(v + static_cast<int>(n));
}

std::uint8_t mask_sample(int layer, std::int32_t x, std::int32_t y) {
  const int dx = x - WIDTH / 2 - layer * 100, dy = y - HEIGHT / 2;
  const bool inside = dx * dx + dy * dy < 1600 * 1600;
  return static_cast<std::uint8_t>((inside ? 200 : 40) + (hash(x, y, 99 + layer) & 31u));
}

// Builds each tile directly: the surface takes whole tiles.
template <class F>
ostrel::raster::Surface make_surface(const PixelFormat& f, std::int32_t w, std::int32_t h, F&& px) {
  ostrel::raster::Surface s(f);
  const std::size_t bpp = f.bytes_per_pixel();
  const Rect all{0, 0, w, h};
  std::vector<ostrel::geom::TileCoord> coords(all.tiles().begin(), all.tiles().end());
  std::vector<ostrel::raster::TileEntry> tiles(coords.size());
  ostrel::base::parallel_for(coords.size(), [&](std::size_t i) {
    auto t = std::make_shared<ostrel::raster::Tile>();
    t->data.assign(256 * 256 * bpp, 0);
    const Rect r = coords[i].rect().intersect(all);
    for (std::int32_t y = r.y0; y < r.y1; ++y) {
      for (std::int32_t x = r.x0; x < r.x1; ++x) {
        std::uint8_t* p = t->data.data() + ((static_cast<std::size_t>(y & 255) << 8) | (x & 255)) * bpp;
        px(x, y, p);
      }
    }
    tiles[i] = {coords[i], std::move(t)};
  });
  s.put_tiles(std::move(tiles));
  return s;
}

const ostrel::doc::Document& document() {
  static const ostrel::doc::Document d = [] {
    ostrel::doc::Document doc("bench", WIDTH, HEIGHT, ColorMode::Rgb, SampleType::U8);
    for (int l = 0; l < LAYERS; ++l) {
      auto surface = make_surface(RGBA8, WIDTH, HEIGHT, [l](std::int32_t x, std::int32_t y, std::uint8_t* p) {
        for (int c = 0; c < 4; ++c) p[c] = sample(l, x, y, c);
      });
      ostrel::doc::Layer layer("layer " + std::to_string(l), ostrel::doc::LayerContent(std::move(surface)));
      layer.blend = mode_of(l);
      if (masked(l)) {
        ostrel::doc::LayerMask m;
        m.surface = make_surface(GRAY8, WIDTH, HEIGHT,
                                 [l](std::int32_t x, std::int32_t y, std::uint8_t* p) { *p = mask_sample(l, x, y); });
        layer.mask = std::move(m);
      }
      doc.layers.push_back(std::move(layer));
    }
    return doc;
  }();
  return d;
}

void BM_FlattenToSurface(benchmark::State& state) {
  const auto& d = document();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto s = ostrel::compose::flatten_to_surface(d, {ColorMode::Rgb, SampleType::U8, false}, std::nullopt);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{WIDTH} * HEIGHT);
}

void BM_FlattenFloat(benchmark::State& state) {
  const auto& d = document();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto b = ostrel::compose::flatten(d);
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{WIDTH} * HEIGHT);
}

void BM_FeatherMask(benchmark::State& state) {
  constexpr std::int32_t SIDE = 4000;
  static const ostrel::raster::Surface mask_surface =
      make_surface(GRAY8, SIDE, SIDE, [](std::int32_t x, std::int32_t y, std::uint8_t* p) {
        const int dx = x - SIDE / 2, dy = y - SIDE / 2;
        *p = static_cast<std::uint8_t>((dx * dx + dy * dy < 1200 * 1200 ? 180 : 30) + (hash(x, y, 7) & 63u));
      });
  ostrel::doc::Layer layer("masked", ostrel::doc::LayerContent(ostrel::raster::Surface(RGBA8)));
  layer.mask = ostrel::doc::LayerMask{};
  layer.mask->surface = mask_surface;
  layer.mask->feather = static_cast<float>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    ostrel::compose::masks::purge_cache();
    state.ResumeTiming();
    auto m = ostrel::compose::masks::combined_mask(layer, {0, 0, SIDE, SIDE});
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{SIDE} * SIDE);
}

// ---- Thumbnail of a 20,000 × 20,000 document ----

constexpr std::int32_t THUMB_SIDE = 20000;

// A layer of the big document: eight distinct tiles repeated over the canvas, so that the document
// itself holds a few megabytes and the memory the thumbnail adds stands out.
template <class F>
ostrel::raster::Surface repeated_tiles(const PixelFormat& f, std::int32_t side, int layer, F&& px) {
  constexpr int KINDS = 8;
  const std::size_t bpp = f.bytes_per_pixel();
  std::vector<std::shared_ptr<ostrel::raster::Tile>> kinds;
  for (int k = 0; k < KINDS; ++k) {
    auto t = std::make_shared<ostrel::raster::Tile>();
    t->data.assign(256 * 256 * bpp, 0);
    for (std::int32_t y = 0; y < 256; ++y) {
      for (std::int32_t x = 0; x < 256; ++x)
        px(x + 256 * k, y + 256 * layer, t->data.data() + (static_cast<std::size_t>(y) * 256 + x) * bpp);
    }
    kinds.push_back(std::move(t));
  }
  ostrel::raster::Surface s(f);
  std::vector<ostrel::raster::TileEntry> tiles;
  for (const TileCoord c : Rect{0, 0, side, side}.tiles()) {
    tiles.emplace_back(
        c, kinds[hash(static_cast<std::uint32_t>(c.tx), static_cast<std::uint32_t>(c.ty), 5) % KINDS]);
  }
  s.put_tiles(std::move(tiles));
  return s;
}

// Three layers (Normal, Multiply with a mask, Screen); `effects` gives the top layer a drop shadow,
// which makes the proxy unfaithful.
ostrel::doc::Document thumb_document(bool effects) {
  ostrel::doc::Document doc("thumb", THUMB_SIDE, THUMB_SIDE, ColorMode::Rgb, SampleType::U8);
  for (int l = 0; l < 3; ++l) {
    auto surface =
        repeated_tiles(RGBA8, THUMB_SIDE, l, [l](std::int32_t x, std::int32_t y, std::uint8_t* p) {
          for (int c = 0; c < 4; ++c) p[c] = sample(l * 4, x, y, c);
        });
    ostrel::doc::Layer layer("layer " + std::to_string(l), ostrel::doc::LayerContent(std::move(surface)));
    layer.blend = l == 1 ? BlendMode::Multiply : l == 2 ? BlendMode::Screen : BlendMode::Normal;
    if (l == 1) {
      ostrel::doc::LayerMask m;
      m.surface = repeated_tiles(GRAY8, THUMB_SIDE, l, [l](std::int32_t x, std::int32_t y, std::uint8_t* p) {
        *p = mask_sample(l, x, y);
      });
      layer.mask = std::move(m);
    }
    if (l == 2 && effects) {
      layer.effects.items.push_back(
          ostrel::doc::effects::Effect::make<ostrel::doc::effects::EffectKind::DropShadow>(
              ostrel::doc::effects::Shadow{}));
    }
    doc.layers.push_back(std::move(layer));
  }
  return doc;
}

// kB from a "Name:   123 kB" line of /proc/self/status.
long status_kb(std::string_view name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name)) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

// 0: the thumbnail, which goes through the proxy; 1: the same document reduced in full-size bands,
// the thumbnail's way for documents the proxy would not render faithfully; 2: the thumbnail of the
// document with an effect on its top layer, which takes that way by itself.
void BM_Thumbnail(benchmark::State& state) {
  static const ostrel::doc::Document plain = thumb_document(false);
  static const ostrel::doc::Document with_effect = thumb_document(true);
  const int way = static_cast<int>(state.range(0));
  const auto& d = way == 2 ? with_effect : plain;
  // Resetting the high-water mark makes VmHWM the peak of this benchmark alone.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long start_kb = status_kb("VmRSS:");
  for (auto _ : state) {
    if (way == 1) {
      auto b = ostrel::compose::render_reduced_in_bands(d, {0, 0, THUMB_SIDE, THUMB_SIDE}, 256, 256);
      benchmark::DoNotOptimize(b);
    } else {
      auto t = ostrel::compose::thumbnail(d, 256);
      benchmark::DoNotOptimize(t);
    }
  }
  const long peak_kb = status_kb("VmHWM:");
  state.counters["peak_added_MiB"] = static_cast<double>(peak_kb - start_kb) / 1024.0;
  state.counters["band_MiB"] = static_cast<double>(ostrel::compose::band_rows(THUMB_SIDE)) * THUMB_SIDE *
                               sizeof(ostrel::compose::Rgba) / 1048576.0;
  state.SetLabel(way == 0 ? "proxy" : way == 1 ? "bands" : "bands, effect layer");
}

void thread_args(benchmark::internal::Benchmark* b) {
  const auto all = static_cast<std::int64_t>(ostrel::base::worker_count());
  for (std::int64_t t = 1; t < all; t *= 2) b->Arg(t);
  b->Arg(all);
}

BENCHMARK(BM_FlattenToSurface)->Apply(thread_args)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FlattenFloat)->Apply(thread_args)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FeatherMask)->Arg(2)->Arg(50)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Thumbnail)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The layers as the peers read them: straight RGBA with the mask multiplied into alpha; and our own
// flattening of them (ostrel.pam), to check that the peers did the same job.
int write_layers(const std::string& dir) {
  std::ofstream modes(dir + "/modes.txt");
  for (int l = 0; l < LAYERS; ++l) {
    const std::string path = dir + "/layer" + std::to_string(l) + ".pam";
    std::ofstream out(path, std::ios::binary);
    out << "P7\nWIDTH " << WIDTH << "\nHEIGHT " << HEIGHT << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<std::uint8_t> row(static_cast<std::size_t>(WIDTH) * 4);
    for (std::int32_t y = 0; y < HEIGHT; ++y) {
      for (std::int32_t x = 0; x < WIDTH; ++x) {
        std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * 4;
        for (int c = 0; c < 4; ++c) p[c] = sample(l, x, y, c);
        if (masked(l)) p[3] = static_cast<std::uint8_t>((p[3] * mask_sample(l, x, y) + 127) / 255);
      }
      out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    modes << std::string(ostrel::base::EnumNames<BlendMode>::names[static_cast<std::size_t>(mode_of(l))]) << "\n";
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  const auto flat = ostrel::compose::flatten_to_surface(document(), {ColorMode::Rgb, SampleType::U8, false}, std::nullopt);
  const std::string path = dir + "/ostrel.pam";
  std::ofstream out(path, std::ios::binary);
  out << "P7\nWIDTH " << WIDTH << "\nHEIGHT " << HEIGHT << "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  if (flat) {
    const auto bytes = flat->to_interleaved({0, 0, WIDTH, HEIGHT});
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  if (!flat || !out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int write_bundle(const std::string& path) {
  ostrel::format::store::QelpakWriter writer;
  if (auto saved = writer.save_path(document(), path, {}); !saved) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), saved.error().message().c_str());
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  constexpr std::string_view flag = "--write-layers=";
  constexpr std::string_view bundle_flag = "--write-bundle=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with(flag)) return write_layers(std::string(a.substr(flag.size())));
    if (a.starts_with(bundle_flag)) return write_bundle(std::string(a.substr(bundle_flag.size())));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

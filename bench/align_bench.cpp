// Multi-image work on photo-sized inputs: registration of a six-image panorama (features, matching
// and the global layout on the command's working size), seam blending of three 24 MP images, focus
// fusion of five 24 MP images and a median stack of fifteen 24 MP layers.
//
// `align_bench --seam-bytes=N` writes the seam blend's output bytes, made on N threads, to stdout.
// `align_bench --write-inputs=DIR` writes the same pictures for align_compare.sh, which runs OpenCV's
// Stitcher registration, Hugin (cpfind + autooptimiser), enblend, enfuse and ImageMagick on them:
// pano_N.ppm (the panorama frames at full size), blend_N.tif (canvas-sized with alpha), focus_N.ppm
// and stack_N.ppm.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ostrel/algo/panorama/alignment.hpp"
#include "ostrel/algo/panorama/matching.hpp"
#include "ostrel/algo/panorama/seam_blend.hpp"
#include "ostrel/algo/pyramid.hpp"
#include "ostrel/algo/stack.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/surface.hpp"

namespace {

using namespace ostrel;

constexpr std::size_t PW = 6000, PH = 4000;  // 24 MP

float hash01(std::int64_t i, std::int64_t j, std::uint64_t salt) {
  std::uint64_t v = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full ^ salt;
  v ^= v >> 31;
  v *= 0xBF58476D1CE4E5B9ull;
  v ^= v >> 29;
  return static_cast<float>(v >> 40) / static_cast<float>(1u << 24);
}

float noise(double x, double y, double cell, std::uint64_t salt) {
  const double u = x / cell, v = y / cell;
  const double fu = std::floor(u), fv = std::floor(v);
  const auto i = static_cast<std::int64_t>(fu), j = static_cast<std::int64_t>(fv);
  const auto tu = static_cast<float>(u - fu), tv = static_cast<float>(v - fv);
  const float a = hash01(i, j, salt) + (hash01(i + 1, j, salt) - hash01(i, j, salt)) * tu;
  const float b = hash01(i, j + 1, salt) + (hash01(i + 1, j + 1, salt) - hash01(i, j + 1, salt)) * tu;
  return a + (b - a) * tv;
}

// A scene with detail at several scales, in three colours, at scene coordinates.
void scene(double x, double y, float* rgb) {
  const float base = 0.45f * noise(x, y, 180, 1) + 0.3f * noise(x, y, 40, 2) + 0.25f * noise(x, y, 9, 3);
  rgb[0] = base;
  rgb[1] = 0.8f * base + 0.2f * noise(x, y, 60, 4);
  rgb[2] = 0.6f * base + 0.4f * noise(x, y, 25, 5);
}

// ---- Panorama registration ----

constexpr std::size_t FRAME_W = 2000, FRAME_H = 1500, FRAMES = 6;
constexpr double STEP_X = 1300;  // 35 % overlap

double frame_y(std::size_t i) { return (i % 2) * 40.0; }

std::vector<float> frame_rgb(std::size_t i, std::size_t scale) {
  const std::size_t w = FRAME_W / scale, h = FRAME_H / scale;
  std::vector<float> out(w * h * 3);
  base::parallel_for(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x)
      scene(static_cast<double>(x * scale) + STEP_X * static_cast<double>(i), static_cast<double>(y * scale) + frame_y(i),
            out.data() + (y * w + x) * 3);
  });
  return out;
}

void BM_PanoramaRegistration(benchmark::State& state) {
  // The command registers at a working size whose long side is at most 1200 pixels: factor 2 here.
  std::vector<std::vector<float>> planes;
  for (std::size_t i = 0; i < FRAMES; ++i) {
    const std::vector<float> rgb = frame_rgb(i, 2);
    std::vector<float> luma(rgb.size() / 3);
    for (std::size_t p = 0; p < luma.size(); ++p) luma[p] = 0.2126f * rgb[p * 3] + 0.7152f * rgb[p * 3 + 1] + 0.0722f * rgb[p * 3 + 2];
    planes.push_back(std::move(luma));
  }
  std::vector<algo::panorama::GreyImage> images;
  for (const auto& p : planes) images.push_back({FRAME_W / 2, FRAME_H / 2, p, {}});
  std::size_t placed = 0;
  for (auto _ : state) {
    const auto features = algo::panorama::detect_many(images, 800);
    const auto pairs = algo::panorama::match_pairs(features);
    algo::panorama::AlignOptions options;
    options.layout = algo::panorama::Layout::Perspective;
    const auto aligned = algo::panorama::align(features, pairs, options);
    placed = 0;
    if (aligned)
      for (const auto& p : aligned->placements) placed += p ? 1 : 0;
    benchmark::DoNotOptimize(aligned);
  }
  state.counters["placed"] = static_cast<double>(placed);
}
BENCHMARK(BM_PanoramaRegistration)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Seam blending of three 24 MP images ----

constexpr std::int32_t BLEND_STEP = 4500;  // 1,500 pixels of overlap
const color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};

std::vector<float> blend_rgba(std::size_t i) {
  std::vector<float> out(PW * PH * 4);
  const float gain = 1.0f - 0.06f * static_cast<float>(i);
  base::parallel_for(PH, [&](std::size_t y) {
    for (std::size_t x = 0; x < PW; ++x) {
      float* p = out.data() + (y * PW + x) * 4;
      scene(static_cast<double>(x) + BLEND_STEP * static_cast<double>(i), static_cast<double>(y), p);
      for (int c = 0; c < 3; ++c) p[c] *= gain;
      p[3] = 1;
    }
  });
  return out;
}

const geom::Rect BLEND_CANVAS{0, 0, 2 * BLEND_STEP + static_cast<std::int32_t>(PW),
                              static_cast<std::int32_t>(PH)};

std::vector<raster::Surface> blend_surfaces() {
  std::vector<raster::Surface> surfaces;
  for (std::size_t i = 0; i < 3; ++i) {
    raster::Surface s(RGBA8);
    const auto x0 = static_cast<std::int32_t>(i) * BLEND_STEP;
    s.write_region({x0, 0, x0 + static_cast<std::int32_t>(PW), static_cast<std::int32_t>(PH)}, blend_rgba(i));
    surfaces.push_back(std::move(s));
  }
  return surfaces;
}

void BM_SeamBlend3x24MP(benchmark::State& state) {
  const std::vector<raster::Surface> surfaces = blend_surfaces();
  const raster::Surface* sources[] = {&surfaces[0], &surfaces[1], &surfaces[2]};
  const geom::Rect canvas = BLEND_CANVAS;
  for (auto _ : state) {
    const auto order = algo::panorama::seam_order(sources, 0);
    auto blended = algo::panorama::seam_blend(sources, canvas, order, true, false);
    benchmark::DoNotOptimize(blended);
  }
}
BENCHMARK(BM_SeamBlend3x24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- Focus fusion of five 24 MP images ----

// Image k is sharp in the k-th vertical band and softened elsewhere (fine detail faded out).
std::vector<float> focus_rgb(std::size_t k) {
  std::vector<float> out(PW * PH * 3);
  base::parallel_for(PH, [&](std::size_t y) {
    for (std::size_t x = 0; x < PW; ++x) {
      const double band = static_cast<double>(x) / (PW / 5.0);
      const float sharp = std::max(0.0f, 1.0f - static_cast<float>(std::fabs(band - static_cast<double>(k) - 0.5)));
      float* p = out.data() + (y * PW + x) * 3;
      const double fx = static_cast<double>(x), fy = static_cast<double>(y);
      const float coarse = 0.5f * noise(fx, fy, 180, 1) + 0.2f * noise(fx, fy, 40, 2);
      const float fine = 0.3f * noise(fx, fy, 3, 3);
      const float v = coarse + sharp * fine + (1 - sharp) * 0.15f;
      p[0] = v, p[1] = 0.9f * v, p[2] = 0.8f * v;
    }
  });
  return out;
}

void BM_FocusFusion5x24MP(benchmark::State& state) {
  std::vector<std::vector<float>> images;
  for (std::size_t k = 0; k < 5; ++k) images.push_back(focus_rgb(k));
  std::vector<float> luma(PW * PH);
  const std::vector<float> alpha(PW * PH, 1.0f);
  for (auto _ : state) {
    algo::pyramid::FuseOptions options;
    algo::pyramid::StackFuser fuser(PW, PH, 3, options);
    for (const auto& img : images) {
      base::parallel_for(PH, [&](std::size_t y) {
        for (std::size_t x = 0; x < PW; ++x) {
          const float* p = img.data() + (y * PW + x) * 3;
          luma[y * PW + x] = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
        }
      });
      fuser.add(img, luma, alpha);
    }
    auto fused = std::move(fuser).finish();
    benchmark::DoNotOptimize(fused);
  }
}
BENCHMARK(BM_FocusFusion5x24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- Median of fifteen 24 MP layers ----

constexpr std::size_t LAYERS = 15;

// Layer l: the scene with its own noise and, in a few places, a passer-by.
void stack_pixel(std::size_t l, std::size_t x, std::size_t y, float* rgba) {
  scene(static_cast<double>(x), static_cast<double>(y), rgba);
  const float n = (hash01(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), 100 + l) - 0.5f) * 0.1f;
  for (int c = 0; c < 3; ++c) rgba[c] = std::clamp(rgba[c] + n, 0.0f, 1.0f);
  if (((x / 400 + l) % 7 == 0) && (y / 500) % 3 == 1) rgba[0] = rgba[1] = rgba[2] = 0.1f;
  rgba[3] = 1;
}

void BM_MedianStack15x24MP(benchmark::State& state) {
  // Bands of rows keep fifteen float layers of a band in memory rather than of the whole picture;
  // the statistic itself is the same call the smart-object stack modes make.
  constexpr std::size_t BAND = 400;
  // One band is made and stands for all ten: the statistic's cost does not depend on the values' rows.
  std::vector<std::vector<raster::Rgba>> band(LAYERS, std::vector<raster::Rgba>(PW * BAND));
  for (std::size_t l = 0; l < LAYERS; ++l) {
    base::parallel_for(BAND, [&](std::size_t y) {
      for (std::size_t x = 0; x < PW; ++x) stack_pixel(l, x, y, band[l][y * PW + x].data());
    });
  }
  std::vector<raster::Rgba> out(PW * BAND);
  const std::vector<std::span<const raster::Rgba>> spans(band.begin(), band.end());
  for (auto _ : state) {
    for (std::size_t b = 0; b < PH / BAND; ++b) {
      algo::stack::combine(spans, algo::stack::Statistic::Median, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
}
BENCHMARK(BM_MedianStack15x24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The seam blend on `workers` threads, its bytes to stdout for the compare script's hashes: the
// composite, then each source's corrected pixels and seam mask, all over the canvas, rows in bands.
int write_seam_bytes(std::size_t workers) {
  const std::vector<raster::Surface> surfaces = blend_surfaces();
  const raster::Surface* sources[] = {&surfaces[0], &surfaces[1], &surfaces[2]};
  base::WorkerLimit limit(workers);
  const auto order = algo::panorama::seam_order(sources, 0);
  const auto blended = algo::panorama::seam_blend(sources, BLEND_CANVAS, order, true, false);
  std::vector<const raster::Surface*> outputs{&blended.composite};
  for (const auto& pair : blended.pairs) outputs.insert(outputs.end(), {&pair.pixels, &pair.mask});
  for (const raster::Surface* s : outputs) {
    for (std::int32_t y = BLEND_CANVAS.y0; y < BLEND_CANVAS.y1; y += 256) {
      const std::vector<std::uint8_t> bytes =
          s->to_interleaved({BLEND_CANVAS.x0, y, BLEND_CANVAS.x1, std::min(BLEND_CANVAS.y1, y + 256)});
      if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) return 1;
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// ---- Inputs for the peers ----

void write_ppm(const std::string& path, std::size_t w, std::size_t h, const std::vector<float>& rgb) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%zu %zu\n255\n", w, h);
  std::vector<std::uint8_t> bytes(rgb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(std::lround(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f));
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A PAM with alpha (RGB_ALPHA), which ImageMagick turns into the TIFF enblend reads.
void write_pam(const std::string& path, std::size_t w, std::size_t h, std::size_t x0, const std::vector<float>& rgba,
               std::size_t iw) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P7\nWIDTH %zu\nHEIGHT %zu\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, h);
  std::vector<std::uint8_t> row(w * 4);
  for (std::size_t y = 0; y < h; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (std::size_t x = 0; x < iw; ++x) {
      for (std::size_t c = 0; c < 4; ++c)
        row[(x0 + x) * 4 + c] = static_cast<std::uint8_t>(std::lround(std::clamp(rgba[(y * iw + x) * 4 + c], 0.0f, 1.0f) * 255.0f));
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
}

void write_inputs(const std::string& dir) {
  for (std::size_t i = 0; i < FRAMES; ++i)
    write_ppm(dir + "/pano_" + std::to_string(i) + ".ppm", FRAME_W, FRAME_H, frame_rgb(i, 1));
  const std::size_t canvas_w = 2 * BLEND_STEP + PW;
  for (std::size_t i = 0; i < 3; ++i)
    write_pam(dir + "/blend_" + std::to_string(i) + ".pam", canvas_w, PH, i * BLEND_STEP, blend_rgba(i), PW);
  for (std::size_t k = 0; k < 5; ++k) write_ppm(dir + "/focus_" + std::to_string(k) + ".ppm", PW, PH, focus_rgb(k));
  std::vector<float> rgb(PW * PH * 3);
  for (std::size_t l = 0; l < LAYERS; ++l) {
    base::parallel_for(PH, [&](std::size_t y) {
      float px[4];
      for (std::size_t x = 0; x < PW; ++x) {
        stack_pixel(l, x, y % 400, px);
        std::copy(px, px + 3, rgb.begin() + static_cast<std::ptrdiff_t>((y * PW + x) * 3));
      }
    });
    write_ppm(dir + "/stack_" + std::to_string(l) + ".ppm", PW, PH, rgb);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--write-inputs=", 0) == 0) {
      write_inputs(a.substr(15));
      return 0;
    }
    if (a.rfind("--seam-bytes=", 0) == 0) return write_seam_bytes(std::stoul(a.substr(13)));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

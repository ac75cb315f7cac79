// The photographic algorithms on 24-megapixel pictures, in memory: Shadows/Highlights at radius 30
// and 2,500 (the time must not follow the radius), the Camera Raw Filter with clarity, dehaze and
// texture, and Merge to HDR of three brackets two stops apart. Each row reports the peak memory it
// added (peak_MiB, over the pictures it was handed).
//
// `photo_bench --write-inputs=DIR` writes the same pictures as 16-bit PPM files (picture.ppm and
// bracket_m2.ppm, bracket_0.ppm, bracket_p2.ppm) for photo_compare.sh, which runs GEGL's
// gegl:shadows-highlights and pfstools' pfshdrcalibrate on them; --size=WxH before it picks another
// size, and --write-reference=FILE writes the exact global tone map of the brackets' scene
// (hdr_tone_compare.sh).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ostrel/algo/camera_raw.hpp"
#include "ostrel/algo/hdr.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"
#include "ostrel/algo/tone.hpp"

namespace {

using ostrel::raster::Rgba;
namespace cr = ostrel::algo::camera_raw;
namespace hdr = ostrel::algo::hdr;
namespace tone = ostrel::algo::tone;
using ostrel::algo::photo_util::srgb_encode;

// The pictures' size: 6000 × 4000 unless --size=WxH says otherwise.
std::size_t W = 6000, H = 4000;

double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size() + 1)) / 1024.0;
  }
  return 0;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Scene radiance: smooth light falling across the frame, dark and bright blocks, fine texture.
float radiance(std::size_t x, std::size_t y) {
  const float u = static_cast<float>(x) / W, v = static_cast<float>(y) / H;
  const std::uint32_t n = (static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u) >> 26;
  const float blocks = ((x / 400 + y / 300) % 3 == 0) ? 4.0f : ((x / 400 + y / 300) % 3 == 1 ? 0.15f : 1.0f);
  return (0.05f + 0.6f * u * (1.0f - 0.5f * v)) * blocks * (1.0f + static_cast<float>(n) / 400.0f);
}

std::vector<Rgba> exposure(float stops) {
  std::vector<Rgba> px(W * H);
  const float k = std::exp2(stops);
  for (std::size_t y = 0; y < H; ++y) {
    for (std::size_t x = 0; x < W; ++x) {
      const float r = radiance(x, y) * k;
      px[y * W + x] = {srgb_encode(std::min(r, 1.0f)), srgb_encode(std::min(r * 0.85f, 1.0f)),
                       srgb_encode(std::min(r * 0.7f, 1.0f)), 1.0f};
    }
  }
  return px;
}

const std::vector<Rgba>& picture() {
  static const std::vector<Rgba> p = exposure(0);
  return p;
}

void BM_ShadowsHighlights(benchmark::State& state) {
  tone::ShadowsHighlightsParams p;
  p.shadow_amount = 50;
  p.highlight_amount = 30;
  p.shadow_radius = p.highlight_radius = static_cast<float>(state.range(0));
  std::vector<Rgba> px;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    px = picture();
    reset_peak();
    const double base = status_mib("VmHWM:");
    state.ResumeTiming();
    tone::shadows_highlights(px, W, H, p);
    peak = std::max(peak, status_mib("VmHWM:") - base);
  }
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_ShadowsHighlights)->ArgName("radius")->Arg(30)->Arg(2500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CameraRawFilter(benchmark::State& state) {
  cr::CameraRaw s;
  s.clarity = 40;
  s.dehaze = 30;
  s.texture = 30;
  std::vector<Rgba> px;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    px = picture();
    reset_peak();
    const double base = status_mib("VmHWM:");
    state.ResumeTiming();
    cr::develop(px, W, H, s, false);
    peak = std::max(peak, status_mib("VmHWM:") - base);
  }
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_CameraRawFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeToHdr(benchmark::State& state) {
  static const std::vector<Rgba> dark = exposure(-2), mid = exposure(0), bright = exposure(2);
  const std::span<const Rgba> images[] = {dark, mid, bright};
  hdr::MergeOptions options;
  options.exposures = {0.25, 1, 4};
  double peak = 0;
  for (auto _ : state) {
    reset_peak();
    const double base = status_mib("VmHWM:");
    hdr::Merged m = hdr::merge(W, H, images, options);
    benchmark::DoNotOptimize(m.image.data());
    peak = std::max(peak, status_mib("VmHWM:") - base);
  }
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_MergeToHdr)->Unit(benchmark::kMillisecond)->UseRealTime();

// A W × H binary PPM of maximum value `maxval`: `fill(y, row)` writes row y's samples (big-endian
// pairs of bytes above 255).
template <class Fill>
void write_ppm_rows(const std::string& path, unsigned maxval, Fill fill) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%zu %zu\n%u\n", W, H, maxval);
  std::vector<std::uint8_t> row(W * (maxval > 255 ? 6 : 3));
  for (std::size_t y = 0; y < H; ++y) {
    fill(y, row.data());
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
}

void write_ppm(const std::string& path, const std::vector<Rgba>& px) {
  write_ppm_rows(path, 65535, [&](std::size_t y, std::uint8_t* row) {
    for (std::size_t x = 0; x < W; ++x) {
      for (std::size_t c = 0; c < 3; ++c) {
        const auto v = static_cast<std::uint16_t>(std::lround(std::clamp(px[y * W + x][c], 0.0f, 1.0f) * 65535.0f));
        row[x * 6 + c * 2] = static_cast<std::uint8_t>(v >> 8);
        row[x * 6 + c * 2 + 1] = static_cast<std::uint8_t>(v & 0xFF);
      }
    }
  });
}

// The exact global tone map of the scene the brackets were taken of (Highlight Compression: the
// log-average luminance keyed to 0.18, L / (1 + L), sRGB encoding, all in double), as 8-bit PPM: the
// reference a merge and tone map of the brackets is measured against.
void write_reference(const std::string& path) {
  const auto luma = [](double r) { return r * (0.2126 + 0.7152 * 0.85 + 0.0722 * 0.7); };
  double sum = 0;
  for (std::size_t y = 0; y < H; ++y)
    for (std::size_t x = 0; x < W; ++x) sum += std::log(std::max(luma(radiance(x, y)), 1e-6));
  const double k = 0.18 / std::exp(sum / static_cast<double>(W * H));
  const auto encode = [](double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  };
  write_ppm_rows(path, 255, [&](std::size_t y, std::uint8_t* row) {
    for (std::size_t x = 0; x < W; ++x) {
      const double r = radiance(x, y), L = luma(r) * k, s = L > 0 ? k / (1 + L) : 0;
      const double c[3] = {r, 0.85 * r, 0.7 * r};
      for (std::size_t i = 0; i < 3; ++i) row[x * 3 + i] = static_cast<std::uint8_t>(std::lround(encode(c[i] * s) * 255));
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--size=", 0) == 0) {
      std::sscanf(a.c_str() + 7, "%zux%zu", &W, &H);
    } else if (a.rfind("--write-reference=", 0) == 0) {
      write_reference(a.substr(18));
      return 0;
    } else if (a.rfind("--write-inputs=", 0) == 0) {
      const std::string dir = a.substr(15);
      write_ppm(dir + "/picture.ppm", picture());
      write_ppm(dir + "/bracket_m2.ppm", exposure(-2));
      write_ppm(dir + "/bracket_0.ppm", exposure(0));
      write_ppm(dir + "/bracket_p2.ppm", exposure(2));
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// TIFF LZW strip decoding of a 24-megapixel RGB photo by thread count, TIFF writing, and lossy WebP
// encoding on one thread; tiff_webp_compare.sh runs libvips and cwebp on the same inputs.
//
//   tiff_webp_bench --write-inputs=DIR   writes photo.ppm and photo_lzw.tif (our LZW) there
//   tiff_webp_bench --webp=IN.ppm,OUT,Q  writes IN as lossy WebP at quality Q to OUT

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/tiff.hpp"

using namespace ostrel::codecs;

namespace {

// 24,000,000 pixels, or 72,000,000 bytes as 8-bit RGB. The pixel count fits 32 bits; byte counts
// are worked out in size_t.
constexpr std::uint32_t W = 6000, H = 4000;

// A stand-in for a photo: smooth light, mid-scale texture and sensor-like noise, so that LZW and VP8
// meet the mix of flat and busy areas they meet in photographs.
const Image& photo() {
  static const Image img = [] {
    std::vector<std::uint8_t> px(std::size_t{W} * H * 3);
    // A fixed seed gives the same picture on every run, so encoded sizes can be compared between
    // runs.
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < H; ++y) {
      for (std::uint32_t x = 0; x < W; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat quickly. The result
        // lies between -4 and 4: a byte of 200 leaves 2, hence -2.
        const float n = static_cast<float>((seed >> 24) % 9) - 4.0f;
        const float light = 110.0f + 70.0f * std::sin(x * 0.0011f) * std::cos(y * 0.0017f);
        // A third of the 40 × 55 blocks carry texture: at x = 80, y = 55 the block numbers 2 + 1
        // divide by 3, while at x = 0, y = 55 the block stays flat.
        const float texture = ((x / 40 + y / 55) % 3 == 0) ? 25.0f * std::sin(x * 0.09f + y * 0.05f) : 0.0f;
        for (int c = 0; c < 3; ++c) {
          // Texture weakens from channel to channel (1, 0.7, 0.4) while a slow vertical tint grows
          // (0, 15, 30). The noise is the same in all three.
          const float v = light + texture * (1.0f - 0.3f * c) + n + 15.0f * c * std::sin(y * 0.003f);
          // The clamp must come before the cast, since converting a negative float to an unsigned
          // byte is undefined. The third channel's lower bound is 40 - 10 - 4 - 30 = -4.
          px[(std::size_t{y} * W + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
      }
    }
    return *Image::from_raw(W, H, ChannelLayout::Rgb, SampleType::U8, std::move(px));
  }();
  return img;
}

// Encoded once, on the first call; each caller gets its own copy.
std::vector<std::uint8_t> lzw_file() {
  static const std::vector<std::uint8_t> f = [] {
    EncodeOptions o;
    o.tiff_compression = 1;
    return *encode(photo(), Format::Tiff, o);
  }();
  return f;
}

void BM_TiffLzwDecode(benchmark::State& state) {
  // The limit holds while this object lives, so each thread count applies to one run and is lifted
  // at its end.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  // Fetched ahead of the loop, so that neither drawing the photo nor encoding it is timed.
  const auto file = lzw_file();
  for (auto _ : state) {
    auto img = tiff::decode_page(file, std::nullopt, {});
    if (!img) state.SkipWithError(img.error().message().c_str());
    benchmark::DoNotOptimize(img->pixels.data());
  }
  // The counter is given the 24 megapixels of one iteration, and the library scales it by the
  // iterations: 100 ms per decode reads as 240 MP/s.
  state.counters["MP/s"] = benchmark::Counter(W * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time shows the gain from more threads, which CPU time summed over them would hide.
BENCHMARK(BM_TiffLzwDecode)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encoding into memory and writing the file, as a save does.
void BM_TiffWrite(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
  EncodeOptions o;
  o.tiff_compression = static_cast<std::uint8_t>(state.range(0));
  // /dev/shm is held in memory on Linux, which keeps disk speed out of the figure.
  const ostrel::test_support::TempFolder folder("ostrel-tiff-bench", "/dev/shm");
  const std::string path = folder / "bench.tif";
  const Image& img = photo();
  for (auto _ : state) {
    auto bytes = encode(img, Format::Tiff, o);
    // Opening with "wb" empties the file, so every iteration writes it in full.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes->data(), 1, bytes->size(), f);
    std::fclose(f);
    state.counters["bytes"] = static_cast<double>(bytes->size());
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_TiffWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WebpLossyEncode(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  EncodeOptions o;
  o.webp_lossless = false;
  o.webp_quality = static_cast<std::uint8_t>(state.range(0));
  const Image& img = photo();
  for (auto _ : state) {
    auto bytes = encode(img, Format::WebP, o);
    if (!bytes) state.SkipWithError(bytes.error().message().c_str());
    state.counters["bytes"] = static_cast<double>(bytes->size());
  }
  state.counters["MP/s"] = benchmark::Counter(W * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WebpLossyEncode)->Arg(50)->Arg(80)->Arg(95)->Unit(benchmark::kMillisecond)->UseRealTime();

void write(const std::string& path, std::span<const std::uint8_t> bytes) {
  // The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_ppm(const std::string& path, const Image& img) {
  std::string head = "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
  std::ofstream out(path, std::ios::binary);
  out << head;
  out.write(reinterpret_cast<const char*>(img.pixels.data()), static_cast<std::streamsize>(img.pixels.size()));
}

// Binary PPM (P6, maxval 255) as written by ImageMagick.
std::optional<Image> read_ppm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  std::uint32_t w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  // Extraction stops right after the maxval. The single whitespace byte that follows must be
  // consumed, or every sample would be shifted by one byte.
  in.get();
  // A file that cannot be opened ends here too, as magic stays empty. A maxval above 255 would
  // mean two bytes per sample.
  if (magic != "P6" || max != 255) return std::nullopt;
  std::vector<std::uint8_t> px(std::size_t{w} * h * 3);
  in.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
  auto img = Image::from_raw(w, h, ChannelLayout::Rgb, SampleType::U8, std::move(px));
  return img ? std::optional(std::move(*img)) : std::nullopt;
}

}  // namespace

// The two file-writing modes are handled first and return without running a benchmark; other
// arguments are left for the benchmark library.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--write-inputs=", 0) == 0) {
      const std::string dir = arg.substr(15);
      write_ppm(dir + "/photo.ppm", photo());
      write(dir + "/photo_lzw.tif", lzw_file());
      return 0;
    }
    if (arg.rfind("--webp=", 0) == 0) {
      const std::string request = arg.substr(7);
      // Splitting at the first and last comma lets the output path contain commas, but not the
      // input path. For "a.ppm,b.webp,80", a is 5 and b is 12, so the output is the 6 characters
      // from position 6.
      const auto a = request.find(','), b = request.rfind(',');
      auto img = read_ppm(request.substr(0, a));
      if (!img) return 1;
      EncodeOptions o;
      o.webp_lossless = false;
      o.webp_quality = static_cast<std::uint8_t>(std::stoi(request.substr(b + 1)));
      auto bytes = encode(*img, Format::WebP, o);
      if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().message().c_str());
        return 1;
      }
      write(request.substr(a + 1, b - a - 1), *bytes);
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

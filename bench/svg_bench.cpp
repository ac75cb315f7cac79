// Rasterising SVG drawings: the sample drawings (filters, masks, patterns, gradients, strokes) and a
// generated drawing of many shapes, parsed and rendered whole at 4 × their size in process. Run as
//   svg_bench --rasterize IN SCALE OUT.png
// it is one whole process that parses, renders and writes a PNG, which svg_compare.sh times beside
// rsvg-convert on the same files at the same size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/image.hpp"
#include "ostrel/io/svg.hpp"

namespace {

using namespace ostrel;
namespace fs = std::filesystem;

std::vector<std::uint8_t> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 2,000 overlapping translucent circles and stroked stars with gradients, a group opacity and a blur.
std::string many_shapes() {
  std::string s = "<svg xmlns='http://www.w3.org/2000/svg' width='500' height='500'>"
                  "<defs><linearGradient id='g'><stop offset='0' stop-color='#f80'/><stop offset='1' stop-color='#08f'/>"
                  "</linearGradient><filter id='b'><feGaussianBlur stdDeviation='3'/></filter></defs><g opacity='0.8'>";
  unsigned seed = 7;
  const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16 & 0x7fff; };
  for (int i = 0; i < 2000; ++i) {
    const int x = static_cast<int>(next() % 500), y = static_cast<int>(next() % 500), r = 3 + static_cast<int>(next() % 30);
    if (i % 2 == 0) {
      s += "<circle cx='" + std::to_string(x) + "' cy='" + std::to_string(y) + "' r='" + std::to_string(r) +
           "' fill='url(#g)' fill-opacity='0.5'/>";
    } else {
      s += "<path d='M" + std::to_string(x) + " " + std::to_string(y - r) + " l" + std::to_string(r / 2) + " " +
           std::to_string(r * 3 / 2) + " h-" + std::to_string(r) + "z' fill='none' stroke='#123' stroke-width='1.5'/>";
    }
  }
  s += "</g><rect x='200' y='200' width='100' height='100' fill='red' filter='url(#b)'/></svg>";
  return s;
}

void BM_Rasterise(benchmark::State& state, std::vector<std::uint8_t> bytes, float scale) {
  for (auto _ : state) {
    auto out = io::svg::rasterize(bytes, scale);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(out->pixels.data());
  }
}

int rasterize_to_png(const char* in, const char* scale, const char* out) {
  const auto bytes = read(in);
  auto buffer = io::svg::rasterize(bytes, std::strtof(scale, nullptr));
  if (!buffer) {
    std::fprintf(stderr, "%s\n", buffer.error().message().c_str());
    return 1;
  }
  const std::uint32_t w = buffer->rect.width(), h = buffer->rect.height();
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < buffer->pixels.size(); ++i) {
    for (int c = 0; c < 4; ++c) px[i * 4 + c] = static_cast<std::uint8_t>(buffer->pixels[i][c] * 255 + 0.5f);
  }
  auto image = codecs::Image::from_raw(w, h, codecs::ChannelLayout::Rgba, codecs::SampleType::U8, std::move(px));
  codecs::EncodeOptions o;
  o.keep_metadata = false;
  auto png = codecs::encode(*image, codecs::Format::Png, o);
  if (!png) return 1;
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--rasterize") return rasterize_to_png(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::string(argv[1]) == "--write-many-shapes") {
    std::ofstream(argv[2]) << many_shapes();
    return 0;
  }
  const fs::path dir = fs::path(OSTREL_TESTDATA) / "svg";
  for (const char* name : {"filter_gaussian_blur", "mask_simple", "pattern_simple", "radial_gradient_fr",
                           "stroke_linejoin_miter_clip", "image_embedded_png"}) {
    benchmark::RegisterBenchmark((std::string("Rasterise/") + name + "/x4").c_str(), BM_Rasterise, read(dir / (std::string(name) + ".svg")), 4.0f)
        ->Unit(benchmark::kMillisecond);
  }
  const std::string many = many_shapes();
  benchmark::RegisterBenchmark("Rasterise/many_shapes/x2", BM_Rasterise, std::vector<std::uint8_t>(many.begin(), many.end()), 2.0f)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

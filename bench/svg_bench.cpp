// Rasterising SVG drawings: the sample drawings (filters, masks, patterns, gradients, strokes), a
// generated drawing of many shapes and one of many lines of text, parsed and rendered whole at 4 ×
// (the text at 1 ×) their size in process. Run as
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

#include "ostrel/base/testing/build_paths.hpp"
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

// 60 lines of text in a face without a bold one: 40 across, bold and in small capitals, and 20 down,
// ideographs and kana upright, punctuation in its vertical forms, Latin sideways.
std::string text_lines() {
  std::string s =
      "<svg xmlns='http://www.w3.org/2000/svg' width='1200' height='1000'><rect width='1200' "
      "height='1000' fill='white'/>";
  for (int i = 0; i < 40; ++i)
    s +=
        "<text x='10' y='" + std::to_string(20 + i * 24) +
        "' font-family='BIZ UDMincho' font-size='20' font-weight='bold' font-variant='small-caps'>Bold small "
        "caps line " +
        std::to_string(i) + " \u6C38 &amp; the quick brown fox</text>";
  for (int i = 0; i < 20; ++i)
    s += "<text x='" + std::to_string(620 + i * 28) +
         "' y='20' font-family='BIZ UDMincho' font-size='22' writing-mode='tb'>\u7E26\u66F8\u304D\u306E"
         "\u30C6\u30AD\u30B9\u30C8\u3001SVG\u300C\u304B\u306A\u300D\u3002" +
         std::to_string(i) + "</text>";
  return s + "</svg>";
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
  if (argc == 3 && std::string(argv[1]) == "--write-text-lines") {
    std::ofstream(argv[2]) << text_lines();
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
  const std::string text = text_lines();
  benchmark::RegisterBenchmark("Rasterise/text_lines/x1", BM_Rasterise,
                               std::vector<std::uint8_t>(text.begin(), text.end()), 1.0f)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

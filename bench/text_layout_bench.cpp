// Laying out the placeholder paragraph (445 bytes, 12 points, a 400-pixel box at 72 pixels per
// inch) with DejaVu Sans: cold (a new layouter, its shaping context and faces opened afresh) and
// warm (one layouter reused), beside HarfBuzz shaping the same text in one buffer, the floor any
// layout on it pays. text_layout_compare.sh runs pango-view and hb-view on the same paragraph.
// And the laid-out paragraph rasterised eight times its size (about 3,300 × 800 pixels, several
// bands), by thread count: each band draws only the glyphs that reach it.

#include <benchmark/benchmark.h>
#include <hb.h>

#include <fstream>
#include <iterator>

#include "ostrel/text/font_collection.hpp"
#include "ostrel/text/layout_font_source.hpp"
#include "ostrel/text/layouter.hpp"
#include "ostrel/text/render.hpp"
#include "ostrel/base/parallel.hpp"

namespace {

using namespace ostrel;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kLorem =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
    "labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco "
    "laboris nisi ut aliquip ex ea commodo consequat. Duis aute irure dolor in reprehenderit in "
    "voluptate velit esse cillum dolore eu fugiat nulla pariatur. Excepteur sint occaecat "
    "cupidatat non proident, sunt in culpa qui officia deserunt mollit anim id est laborum.";

struct Setup {
  text::FontCollection fonts;
  doc::TextLayer layer;
  text::FontData data;
  Setup() {
    std::ifstream in(kFont, std::ios::binary);
    data = text::FontData::take(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
    fonts.register_bytes(data);
    layer.text = kLorem;
    doc::text::CharStyle s;
    s.font_family = "DejaVu Sans";
    s.size_pt = 12;
    layer.runs = {{layer.text.size(), s}};
    layer.shape = doc::text::TextShape::Box{0, 0, 400, 1000};
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_LayoutLoremCold(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    text::Layouter layouter;
    text::CollectionFontSource source(s.fonts);
    auto t = layouter.layout(source, {"Inter"}, s.layer, 72);
    benchmark::DoNotOptimize(t.glyphs.data());
  }
}
BENCHMARK(BM_LayoutLoremCold)->Unit(benchmark::kMicrosecond);

void BM_LayoutLoremWarm(benchmark::State& state) {
  auto& s = setup();
  text::Layouter layouter;
  text::CollectionFontSource source(s.fonts);
  std::size_t lines = 0;
  for (auto _ : state) {
    auto t = layouter.layout(source, {"Inter"}, s.layer, 72);
    lines = t.lines.size();
    benchmark::DoNotOptimize(t.glyphs.data());
  }
  state.counters["lines"] = double(lines);
}
BENCHMARK(BM_LayoutLoremWarm)->Unit(benchmark::kMicrosecond);

void BM_HarfBuzzShapeLorem(benchmark::State& state) {
  auto& s = setup();
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(s.data.bytes().data()),
                                   unsigned(s.data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_buffer_t* buf = hb_buffer_create();
  for (auto _ : state) {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, kLorem, -1, 0, -1);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(font, buf, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_length(buf));
  }
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_HarfBuzzShapeLorem)->Unit(benchmark::kMicrosecond);

void BM_RenderLoremEightTimes(benchmark::State& state) {
  auto& s = setup();
  text::Layouter layouter;
  text::CollectionFontSource source(s.fonts);
  const auto layout = layouter.layout(source, {"Inter"}, s.layer, 72);
  base::WorkerLimit limit(std::size_t(state.range(0)));
  const color::PixelFormat grey{color::ColorMode::Grayscale, color::SampleType::U8, false};
  std::uint64_t pixels = 0;
  for (auto _ : state) {
    auto drawn = text::render::rasterize_warped(layout, {8, 0, 0, 8, 0, 0}, grey, doc::text::AntiAlias::Smooth, nullptr);
    pixels = std::uint64_t(drawn->rect.width()) * drawn->rect.height();
    benchmark::DoNotOptimize(drawn->surface.tiles().size());
  }
  state.counters["megapixels"] = double(pixels) / 1e6;
}
BENCHMARK(BM_RenderLoremEightTimes)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

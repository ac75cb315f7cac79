// Detect Faces through the session on a 24-megapixel photograph: the test photo of a family
// (jpeg/rgb_components.jpg, 500 × 333) enlarged twelve times to 6,000 × 3,996, searched on the
// composite and on the layer's own pixels (reduced by 5 to 1,200 × 800 for the network), and the
// network alone on the largest input a 3:2 picture gives it, 1,280 × 852. Reported: time, faces
// found, the process's resident memory before the runs and its peak (peak_MiB) with the peak added
// by the command (added_MiB).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "ostrel/algo/faces/cnn.hpp"
#include "ostrel/algo/faces/detect.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/codecs/decode.hpp"
#include "session_bench.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::bench;

constexpr std::uint32_t SCALE = 12;

Session* photo_session() {
  static std::unique_ptr<Session> session = []() -> std::unique_ptr<Session> {
    cmds::catalog::install();
    std::ifstream file(std::string(OSTREL_TESTDATA) + "/jpeg/rgb_components.jpg", std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    auto image = codecs::decode(bytes);
    if (!image) return nullptr;
    const codecs::Image rgba = image->convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8);
    const std::uint32_t w = rgba.width * SCALE, h = rgba.height * SCALE;
    std::vector<std::uint8_t> big(std::size_t{w} * h * 4);
    base::parallel_for(h, [&](std::size_t y) {
      for (std::size_t x = 0; x < w; ++x)
        for (std::size_t c = 0; c < 4; ++c)
          big[(y * w + x) * 4 + c] = rgba.pixels[((y / SCALE) * rgba.width + x / SCALE) * 4 + c];
    });
    auto s = std::make_unique<Session>();
    doc::Document d("Bench", w, h, ColorMode::Rgb, SampleType::U8);
    doc::Layer layer = doc::Layer::raster("Photo", RGBA8);
    *layer.content.raster() = Surface::from_interleaved(RGBA8, geom::Rect::from_size(w, h), big);
    d.layers.push_back(std::move(layer));
    const doc::LayerId id = d.layers.back().id;
    s->add_document(std::move(d), std::nullopt);
    s->active_doc()->active = id;
    return s;
  }();
  return session.get();
}

void run_detect(benchmark::State& state, const char* params) {
  Session* session = photo_session();
  if (!session) {
    state.SkipWithError("jpeg/rgb_components.jpg could not be read");
    return;
  }
  const Value p = Value::parse(params);
  const double before = status_mib("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";
  std::size_t faces = 0;
  for (auto _ : state) {
    auto r = session->execute("image.detectFaces", p);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    faces = (*r)["faces"].size();
  }
  const double peak = status_mib("VmHWM");
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["rss_MiB"] = before;
  state.counters["peak_MiB"] = peak;
  state.counters["added_MiB"] = peak - before;
}

void BM_DetectFacesComposite24MP(benchmark::State& state) {
  run_detect(state, "{}");
}
BENCHMARK(BM_DetectFacesComposite24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetectFacesLayer24MP(benchmark::State& state) {
  run_detect(state, R"({"sampleAllLayers":false})");
}
BENCHMARK(BM_DetectFacesLayer24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The network on its largest 3:2 input, by thread count.
void BM_FaceNetwork1280x852(benchmark::State& state) {
  const auto layers = algo::faces::cnn::parse(algo::faces::embedded_weights());
  std::vector<std::array<float, 3>> bgr(1280 * 852);
  for (std::size_t i = 0; i < bgr.size(); ++i)
    bgr[i] = {float(i % 251), float(i * 7 % 253), float(i * 13 % 255)};
  base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(algo::faces::cnn::network(*layers, bgr, 852, 1280));
}
BENCHMARK(BM_FaceNetwork1280x852)->Arg(1)->Arg(4)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

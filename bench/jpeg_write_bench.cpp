// The JPEG writer on a 6,000 × 4,000 photo with sensor-like grain (bench/compare_lib.sh's kind), Q 90
// at 4:2:0 and 4:4:4: ours (tables made for the picture) fed the whole picture and fed a megabyte of
// rows at a time as the convert road feeds it, by thread count, beside bare libjpeg-turbo writing
// the standard tables (what the file cost before the tables were made for the picture) and its
// optimize_coding (the file ours must equal).
//
//   jpeg_write_bench --benchmark_filter=Jpeg   the file sizes are printed as counters

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mosaic_photo.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/encode.hpp"

using namespace ostrel::codecs;

namespace {

// The mosaic with grain of about σ 6 added, from a fixed seed.
const Image& photo() {
  static const Image image = [] {
    Image im = ostrel::bench::mosaic_photo(OSTREL_TESTDATA);
    std::uint32_t seed = 12345;
    for (std::uint8_t& v : im.pixels) {
      int noise = 0;
      for (int i = 0; i < 4; ++i) {
        seed = seed * 1664525u + 1013904223u;
        noise += static_cast<int>(seed >> 28);
      }
      v = static_cast<std::uint8_t>(std::clamp(v + (noise - 30) * 6 / 9, 0, 255));
    }
    return im;
  }();
  return image;
}

EncodeOptions options(bool subsample) {
  EncodeOptions o;
  o.keep_metadata = false;
  o.jpeg_quality = 90;
  o.jpeg_subsampling = subsample;
  return o;
}

// A sink that keeps only the count, as a file on a RAM disk costs little more.
class CountingSink final : public ByteSink {
 public:
  void write(std::span<const std::uint8_t> bytes) override { size_ += bytes.size(); }
  void write_at(std::uint64_t, std::span<const std::uint8_t>) override {}
  std::uint64_t size() const override { return size_; }
  void reset() override { size_ = 0; }
  bool ok() const override { return true; }

 private:
  std::uint64_t size_ = 0;
};

// Arguments: threads, 4:2:0 (1) or 4:4:4 (0), rows a megabyte at a time (1) or the picture whole (0).
void BM_JpegOurs(benchmark::State& state) {
  const Image& im = photo();
  const ostrel::base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  const EncodeOptions o = options(state.range(1) != 0);
  const std::size_t row_bytes = std::size_t{im.width} * 3;
  const std::size_t band = state.range(2) != 0 ? (std::size_t{1} << 20) / row_bytes / 16 * 16 : im.height;
  std::uint64_t size = 0;
  for (auto _ : state) {
    CountingSink sink;
    auto encoder = begin_encode(ImageHeader::of(im), Format::Jpeg, o, sink);
    if (!encoder) {
      state.SkipWithError(encoder.error().message().c_str());
      return;
    }
    for (std::size_t y = 0; y < im.height; y += band) {
      const std::size_t n = std::min<std::size_t>(band, im.height - y);
      if (!(*encoder)->write_rows(std::span(im.pixels).subspan(y * row_bytes, n * row_bytes))) {
        state.SkipWithError("write_rows failed");
        return;
      }
    }
    if (!(*encoder)->finish()) {
      state.SkipWithError("finish failed");
      return;
    }
    size = sink.size();
  }
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_JpegOurs)
    ->ArgsProduct({{1, 8}, {1, 0}, {1, 0}})
    ->ArgNames({"threads", "420", "bands"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: 4:2:0 (1) or 4:4:4 (0), optimize_coding (1) or the standard tables (0).
void BM_JpegLibjpeg(benchmark::State& state) {
  const Image& im = photo();
  unsigned long size = 0;
  for (auto _ : state) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = im.width;
    c.image_height = im.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (state.range(0) == 0)
      for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    c.optimize_coding = state.range(1) != 0 ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    for (std::uint32_t y = 0; y < im.height; ++y) {
      JSAMPROW row = const_cast<std::uint8_t*>(im.pixels.data()) + std::size_t{y} * im.width * 3;
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::free(out);
  }
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_JpegLibjpeg)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"420", "optimize"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

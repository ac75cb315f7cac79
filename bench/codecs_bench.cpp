// Flat-image codecs on a 6,000 × 4,000 RGB photo: the banded PNG writer at 1, 2, 4 and 8 threads
// beside libpng's default writer, and PNG and JPEG decoding beside the bare libpng and
// libjpeg-turbo reading into a buffer, on the benchmarks' mosaic photo.

#include <benchmark/benchmark.h>
#include <png.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "mosaic_photo.hpp"
#include "png/png_filter.hpp"

using namespace ostrel::codecs;

namespace {

// The MP/s counters use a literal 24.0, which is W × H / 1e6, so a new size here must be carried
// over to them.
constexpr std::uint32_t W = 6000, H = 4000;

// Built on the first call and kept, so the benchmarks that use it share the same pixels.
const Image& photo() {
  static const Image image = ostrel::bench::mosaic_photo(OSTREL_TESTDATA);
  return image;
}

EncodeOptions plain() {
  EncodeOptions o;
  o.keep_metadata = false;
  return o;
}

// Encoded once, on the first call. The decoders call this before their timed loop, so the encoding
// stays out of their times, and both PNG readers get the same bytes.
const std::vector<std::uint8_t>& photo_png() {
  static const auto bytes = *encode(photo(), Format::Png, plain());
  return bytes;
}
const std::vector<std::uint8_t>& photo_jpeg() {
  static const auto bytes = *encode(photo(), Format::Jpeg, plain());
  return bytes;
}

// range(0) is the thread count handed to the PNG writer. It is set outside the options, so it has
// to be put back by hand after the loop.
void BM_PngEncodeBanded(benchmark::State& state) {
  const Image& im = photo();
  png::set_band_threads(static_cast<unsigned>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = encode(im, Format::Png, plain());
    size = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  // Without this the last count would carry over to later encodes, such as the one in photo_png.
  png::set_band_threads(0);
  state.counters["file_MB"] = size / 1e6;
  // Megapixels done over elapsed time: 10 iterations in 2 seconds show as 120 MP/s.
  state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
// Wall-clock time, because the CPU time of the main thread would miss the work done on other
// threads.
BENCHMARK(BM_PngEncodeBanded)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Sink {
  std::vector<std::uint8_t> out;
};
// libpng hands over the file in pieces of varying size; each is appended, so the sink ends up
// holding the whole PNG.
void sink_write(png_structp png, png_bytep data, png_size_t n) {
  auto* s = static_cast<Sink*>(png_get_io_ptr(png));
  s->out.insert(s->out.end(), data, data + n);
}
// Does nothing, but has to exist: given a null flush function, libpng uses its default, which
// treats the io pointer as a FILE*.
void sink_flush(png_structp) {}

// libpng's defaults: zlib level 6, every filter tried per row.
void BM_PngEncodeLibpng(benchmark::State& state) {
  const Image& im = photo();
  std::size_t size = 0;
  for (auto _ : state) {
    Sink sink;
    // Half of the raw 72,000,000 bytes, so that regrowing the vector takes up less of the measured
    // time.
    sink.out.reserve(im.pixels.size() / 2);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler of our own, libpng reports a failure by jumping back here, where
    // setjmp then returns nonzero.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng failed");
    png_set_write_fn(png, &sink, sink_write, sink_flush);
    png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding, W * 3 bytes each, so row 2 starts at byte 36,000.
    for (std::uint32_t y = 0; y < H; ++y) png_write_row(png, im.pixels.data() + std::size_t{y} * W * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    size = sink.out.size();
  }
  state.counters["file_MB"] = size / 1e6;
  state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PngEncodeLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngDecodeHub(benchmark::State& state) {
  const auto& bytes = photo_png();
  for (auto _ : state) {
    auto image = decode(bytes);
    benchmark::DoNotOptimize(image->pixels.data());
  }
  state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PngDecodeHub)->Unit(benchmark::kMillisecond)->UseRealTime();

// A read cursor over the PNG bytes. pos is where the next read starts, and a new Source in each
// iteration begins again at 0.
struct Source {
  const std::uint8_t* p;
  std::size_t n, pos;
};
void source_read(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  std::memcpy(out, s->p + s->pos, n);
  s->pos += n;
}

// The bare library: header, expansion, rows into one fresh buffer.
void BM_PngDecodeLibpng(benchmark::State& state) {
  const auto& bytes = photo_png();
  for (auto _ : state) {
    Source src{bytes.data(), bytes.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng failed");
    png_set_read_fn(png, &src, source_read);
    png_read_info(png, info);
    png_set_expand(png);
    // Applies the expansion to info. The row size read next is then that of the output rows and
    // not of the rows stored in the file.
    png_read_update_info(png, info);
    const std::size_t row = png_get_rowbytes(png, info);
    // Allocated inside the loop, so its cost counts here as the hub's fresh image does there.
    std::vector<std::uint8_t> out(row * H);
    std::vector<png_bytep> rows(H);
    for (std::uint32_t y = 0; y < H; ++y) rows[y] = out.data() + y * row;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PngDecodeLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegDecodeHub(benchmark::State& state) {
  const auto& bytes = photo_jpeg();
  for (auto _ : state) {
    auto image = decode(bytes);
    benchmark::DoNotOptimize(image->pixels.data());
  }
  state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JpegDecodeHub)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegDecodeLibjpeg(benchmark::State& state) {
  const auto& bytes = photo_jpeg();
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The standard handler ends the process on a fatal error, so no error check follows the calls
    // below.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // Must come after jpeg_read_header, which sets a default output colour space, and before
    // jpeg_start_decompress, which acts on it.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The output size is read only now because jpeg_start_decompress fills it in.
    std::vector<std::uint8_t> out(std::size_t{cinfo.output_width} * cinfo.output_height * 3);
    // jpeg_read_scanlines advances output_scanline by the rows it delivered, which both moves the
    // row pointer and ends the loop. jpeg_finish_decompress needs all rows to have been read.
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = out.data() + std::size_t{cinfo.output_scanline} * cinfo.output_width * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JpegDecodeLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

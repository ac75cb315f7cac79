// The PNG reader's image-data inflater beside zlib's inflate on the same stream: the IDAT data of a
// PNG (PNG_INFLATE_FILE, by default the 24-megapixel photo stream_compare.sh leaves on the RAM
// disk), inflated in 1 MiB runs as the band reader takes it, with the stream's Adler-32 checked as
// the reader checks it (argument 1) and without (0); and in pieces on the pool as the reader
// inflates a large stream, on 1, 2, 4 and 8 workers (the argument). Reports MB/s of decoded bytes.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "png/inflate.hpp"
#include "png/inflate_parallel.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

struct Idat {
  Bytes file;
  std::vector<std::pair<std::size_t, std::size_t>> chunks;  // data offset, length
  std::size_t raw = 0;  // the bytes the stream inflates to
};

const Idat& idat() {
  static const Idat d = [] {
    Idat d;
    const char* env = std::getenv("PNG_INFLATE_FILE");
    std::ifstream in(env ? env : "/dev/shm/ostrel-stream-compare/photo.png", std::ios::binary);
    d.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (d.file.size() >= 29) {
      // The filtered rows of a non-interlaced picture: what the stream inflates to.
      static constexpr std::uint8_t CHANNELS[7] = {1, 0, 3, 1, 2, 0, 4};
      const std::uint64_t bits = std::uint64_t{be32(d.file.data() + 16)} * d.file[24] * CHANNELS[d.file[25] % 7];
      d.raw = static_cast<std::size_t>(((bits + 7) / 8 + 1) * be32(d.file.data() + 20));
    }
    for (std::size_t at = 8; at + 12 <= d.file.size();) {
      const std::uint32_t len = be32(d.file.data() + at);
      if (std::memcmp(d.file.data() + at + 4, "IDAT", 4) == 0) d.chunks.emplace_back(at + 8, len);
      at += 12 + std::size_t{len};
    }
    return d;
  }();
  return d;
}

struct Feed {
  const Idat* d;
  std::size_t next = 0;
  static bool serve(void* self, const std::uint8_t** data, std::size_t* size) {
    auto* f = static_cast<Feed*>(self);
    if (f->next == f->d->chunks.size()) return false;
    *data = f->d->file.data() + f->d->chunks[f->next].first;
    *size = f->d->chunks[f->next].second;
    ++f->next;
    return true;
  }
};

void BM_OwnInflate(benchmark::State& state) {
  const Idat& d = idat();
  if (d.chunks.empty())
    return state.SkipWithError("no PNG: run bench/stream_compare.sh once or set PNG_INFLATE_FILE");
  std::size_t out = 0;
  for (auto _ : state) {
    Feed feed{&d};
    ostrel::codecs::png::Inflater inflater(&Feed::serve, &feed, state.range(0) != 0);
    out = 0;
    while (inflater.want(1) == ostrel::codecs::png::Inflater::Status::Ok) {
      out += inflater.available();
      inflater.take(inflater.available());
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
}

void BM_ZlibInflate(benchmark::State& state) {
  const Idat& d = idat();
  if (d.chunks.empty())
    return state.SkipWithError("no PNG: run bench/stream_compare.sh once or set PNG_INFLATE_FILE");
  Bytes buf(1 << 20);
  std::size_t out = 0;
  for (auto _ : state) {
    z_stream z{};
    inflateInit(&z);
    out = 0;
    int rc = Z_OK;
    for (std::size_t c = 0; c < d.chunks.size() && rc != Z_STREAM_END; ++c) {
      z.next_in = const_cast<Bytef*>(d.file.data() + d.chunks[c].first);
      z.avail_in = static_cast<uInt>(d.chunks[c].second);
      while (z.avail_in > 0 && rc == Z_OK) {
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out += buf.size() - z.avail_out;
      }
    }
    inflateEnd(&z);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
}

// libdeflate's whole-buffer decoder over the joined stream: the speed a decoder that sees all its
// input and output at once reaches, for reference.
void BM_LibdeflateWhole(benchmark::State& state) {
  const Idat& d = idat();
  if (d.chunks.empty())
    return state.SkipWithError("no PNG: run bench/stream_compare.sh once or set PNG_INFLATE_FILE");
  Bytes joined;
  for (const auto& [at, len] : d.chunks) joined.insert(joined.end(), d.file.begin() + at, d.file.begin() + at + len);
  Bytes buf(d.raw);
  libdeflate_decompressor* z = libdeflate_alloc_decompressor();
  std::size_t out = 0;
  for (auto _ : state) {
    libdeflate_zlib_decompress(z, joined.data(), joined.size(), buf.data(), buf.size(), &out);
    benchmark::DoNotOptimize(out);
  }
  libdeflate_free_decompressor(z);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
}

// Pieces about 512 KiB of rows apart, as the reader cuts a large stream.
void BM_PiecesOnPool(benchmark::State& state) {
  const Idat& d = idat();
  if (d.chunks.empty())
    return state.SkipWithError("no PNG: run bench/stream_compare.sh once or set PNG_INFLATE_FILE");
  const ostrel::base::WorkerLimit workers(static_cast<std::size_t>(state.range(0)));
  std::vector<ostrel::codecs::png::ParallelInflate::Span> spans;
  std::size_t packed = 0;
  for (const auto& [at, len] : d.chunks) {
    spans.push_back({d.file.data() + at, len, d.file.data() + at - 4});
    packed += len;
  }
  const std::size_t piece = static_cast<std::size_t>(std::uint64_t{packed} * (512 << 10) / d.raw);
  std::size_t out = 0;
  for (auto _ : state) {
    ostrel::codecs::png::ParallelInflate inflate(spans, d.raw, piece);
    out = 0;
    while (const auto run = inflate.next()) {
      if (run->empty()) break;
      out += run->size();
    }
    if (out != d.raw) return state.SkipWithError("the pieces gave the stream up");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
}

BENCHMARK(BM_OwnInflate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PiecesOnPool)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibdeflateWhole)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

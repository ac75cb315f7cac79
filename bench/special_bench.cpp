// The special formats' speed goals, each beside its peer run on this machine in the same run:
// 4K 10-bit DPX read and write against ImageMagick's convert, a 24-megapixel ZIP-compressed OpenEXR
// read against libvips, and deep OpenEXR decoding growing with the sample count (1 to 10 million).
// The peers run as processes on files in /dev/shm; their times include starting the program, which
// the "startup" rows measure alone.
//
// On this machine the first write to freshly mapped memory costs far more than decoding (a 53 MB
// buffer of 4 KiB pages takes some 300 ms to fault in, then 3 ms to write again), and every decode
// returns a new image. The DPX reader and writer ask for huge pages, which cuts that to tens of
// milliseconds. The DPX rows name the memory they run on: fresh_memory maps every frame's buffers
// anew, reused_memory keeps freed memory in the process. For the others, `--warm-heap` keeps freed
// memory (no mmap for large blocks, no trimming), as a long-running session does after its first
// files; run both ways to see the two costs apart.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"

using namespace ostrel::codecs;

namespace {

const ostrel::test_support::TempFolder FOLDER("ostrel-special-bench", "/dev/shm");
const std::string DIR = FOLDER.path().string();

void save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// A smooth 16-bit RGB picture with some noise, so that nothing compresses to nothing.
Image picture(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint16_t> s(std::size_t(w) * h * 3);
  std::uint32_t seed = 1;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525 + 1013904223;
      const std::size_t i = (std::size_t(y) * w + x) * 3;
      s[i] = static_cast<std::uint16_t>(x * 65535 / w ^ (seed >> 28));
      s[i + 1] = static_cast<std::uint16_t>(y * 65535 / h ^ (seed >> 24 & 0xF));
      s[i + 2] = static_cast<std::uint16_t>((x + y) * 32767 / (w + h) + (seed >> 20 & 0xFF));
    }
  return *Image::from_u16(w, h, ChannelLayout::Rgb, s);
}

const Image& dpx_source() {
  static const Image img = picture(4096, 2160);
  return img;
}

// The same 4K frame as a big-endian ("SDPX") and a little-endian ("XPDS") file, 10-bit filled
// method A, and its samples as raw big-endian 16-bit RGB for ImageMagick's write.
const std::vector<std::uint8_t>& dpx_file(bool little) {
  static const std::vector<std::uint8_t> big = [] {
    EncodeOptions o;
    o.dpx_bits = 1;
    auto b = encode(dpx_source(), Format::Dpx, o);
    sh("mkdir -p " + DIR);
    save(DIR + "/4k.dpx", *b);
    std::vector<std::uint8_t> raw(dpx_source().pixels.size());
    for (std::size_t i = 0; i < raw.size(); i += 2) {
      raw[i] = dpx_source().pixels[i + 1];
      raw[i + 1] = dpx_source().pixels[i];
    }
    save(DIR + "/4k.rgb", raw);
    return *b;
  }();
  static const std::vector<std::uint8_t> small = [] {
    std::vector<std::uint8_t> b = big;
    auto swap = [&](std::size_t at, std::size_t width) { std::reverse(b.begin() + at, b.begin() + at + width); };
    std::memcpy(b.data(), "XPDS", 4);
    for (std::size_t at : {4, 16, 20, 24, 28, 32, 660, 772, 776, 780, 784, 788, 792, 796, 808, 812, 816}) swap(at, 4);
    for (std::size_t at : {768, 770, 804, 806}) swap(at, 2);
    for (std::size_t at = 2048; at < b.size(); at += 4) swap(at, 4);
    save(DIR + "/4k-le.dpx", b);
    return b;
  }();
  return little ? small : big;
}

void megapixels(benchmark::State& state, std::uint64_t pixels) {
  state.counters["MP/s"] = benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

bool warm_heap = false;

// Where a decode's new image comes from. Fresh: every large block is mapped anew, so each frame
// pays for first touching its memory (what a process gets by default for blocks this size). Reused:
// freed blocks stay in the process and the next frame's buffers land on memory already touched, as
// in a long-running session; one untimed frame warms it. The --warm-heap setting of the other
// benchmarks comes back afterwards.
enum class Memory { Fresh, Reused };

class MemoryMode {
 public:
  explicit MemoryMode(Memory memory) { apply(memory == Memory::Reused); }
  ~MemoryMode() { apply(warm_heap); }
  MemoryMode(const MemoryMode&) = delete;
  MemoryMode& operator=(const MemoryMode&) = delete;

 private:
  static void apply(bool reuse) {
    // Blocks above 32 MB are always mapped while mapping is allowed.
    mallopt(M_MMAP_MAX, reuse ? 0 : 65536);
    mallopt(M_TRIM_THRESHOLD, reuse ? 1 << 30 : 128 << 10);
    if (!reuse) malloc_trim(0);
  }
};

// Threads 0 is the whole pool.
std::size_t threads(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<std::size_t>(state.range(0)) : ostrel::base::worker_count();
}

void BM_DpxRead4k10bit(benchmark::State& state, bool little, Memory memory) {
  const auto& bytes = dpx_file(little);
  const ostrel::base::WorkerLimit limit(threads(state));
  MemoryMode mode(memory);
  if (memory == Memory::Reused) benchmark::DoNotOptimize(decode(bytes));
  for (auto _ : state) {
    auto img = decode(bytes);
    if (!img) state.SkipWithError(img.error().message().c_str());
    benchmark::DoNotOptimize(img);
  }
  megapixels(state, 4096ull * 2160);
}

void BM_DpxWrite4k10bit(benchmark::State& state, Memory memory) {
  EncodeOptions o;
  o.dpx_bits = 1;
  const ostrel::base::WorkerLimit limit(threads(state));
  MemoryMode mode(memory);
  if (memory == Memory::Reused) benchmark::DoNotOptimize(encode(dpx_source(), Format::Dpx, o));
  for (auto _ : state) {
    auto bytes = encode(dpx_source(), Format::Dpx, o);
    benchmark::DoNotOptimize(bytes);
  }
  megapixels(state, 4096ull * 2160);
}

void BM_PeerStartup_convert(benchmark::State& state) {
  for (auto _ : state) sh("convert -size 1x1 xc:black null: 2>/dev/null");
}

// ImageMagick's own thread count follows ours: 1, or its default (every core).
std::string convert(benchmark::State& state) {
  return state.range(0) == 1 ? "MAGICK_THREAD_LIMIT=1 convert " : "convert ";
}

void BM_Peer_convert_DpxRead4k10bit(benchmark::State& state, bool little) {
  dpx_file(little);
  for (auto _ : state) sh(convert(state) + DIR + (little ? "/4k-le.dpx" : "/4k.dpx") + " null: 2>/dev/null");
  megapixels(state, 4096ull * 2160);
}

void BM_Peer_convert_DpxWrite4k10bit(benchmark::State& state) {
  dpx_file(false);
  for (auto _ : state) {
    sh(convert(state) + "-size 4096x2160 -depth 16 rgb:" + DIR + "/4k.rgb -depth 10 " + DIR + "/im.dpx 2>/dev/null");
  }
  megapixels(state, 4096ull * 2160);
}

// Ours and the peer's one after the other for each job, at one thread and at the whole pool.
void ours(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}
void peer(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}
BENCHMARK(BM_PeerStartup_convert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_DpxRead4k10bit, big_endian_fresh_memory, false, Memory::Fresh)->Apply(ours);
BENCHMARK_CAPTURE(BM_DpxRead4k10bit, big_endian_reused_memory, false, Memory::Reused)->Apply(ours);
BENCHMARK_CAPTURE(BM_Peer_convert_DpxRead4k10bit, big_endian, false)->Apply(peer);
BENCHMARK_CAPTURE(BM_DpxRead4k10bit, little_endian_fresh_memory, true, Memory::Fresh)->Apply(ours);
BENCHMARK_CAPTURE(BM_DpxRead4k10bit, little_endian_reused_memory, true, Memory::Reused)->Apply(ours);
BENCHMARK_CAPTURE(BM_Peer_convert_DpxRead4k10bit, little_endian, true)->Apply(peer);
BENCHMARK_CAPTURE(BM_DpxWrite4k10bit, fresh_memory, Memory::Fresh)->Apply(ours);
BENCHMARK_CAPTURE(BM_DpxWrite4k10bit, reused_memory, Memory::Reused)->Apply(ours);
BENCHMARK(BM_Peer_convert_DpxWrite4k10bit)->Apply(peer);

const std::vector<std::uint8_t>& exr_file() {
  static const std::vector<std::uint8_t> bytes = [] {
    const Image rgb = picture(6000, 4000).convert(ChannelLayout::Rgba, SampleType::F16);
    auto b = encode(rgb, Format::OpenExr, EncodeOptions{});  // ZIP, 16 lines a chunk
    sh("mkdir -p " + DIR);
    save(DIR + "/24mp.exr", *b);
    return *b;
  }();
  return bytes;
}

void BM_ExrReadZip24mp(benchmark::State& state) {
  const auto& bytes = exr_file();
  for (auto _ : state) {
    auto img = decode(bytes);
    benchmark::DoNotOptimize(img);
  }
  megapixels(state, 24000000);
}
BENCHMARK(BM_ExrReadZip24mp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_PeerStartup_vips(benchmark::State& state) {
  for (auto _ : state) sh("vips --version >/dev/null 2>&1");
}
BENCHMARK(BM_PeerStartup_vips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// `vips avg` has to decode every pixel.
void BM_Peer_vips_ExrReadZip24mp(benchmark::State& state) {
  exr_file();
  for (auto _ : state) sh("vips avg " + DIR + "/24mp.exr >/dev/null 2>&1");
  megapixels(state, 24000000);
}
BENCHMARK(BM_Peer_vips_ExrReadZip24mp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A deep scan-line file, uncompressed, of RGBA and Z floats: `samples` spread over 1000 × 1000
// pixels, between 1 and 19 per pixel.
std::vector<std::uint8_t> deep_file(std::uint64_t samples) {
  const std::uint32_t w = 1000, h = 1000;
  std::vector<std::uint32_t> counts(std::size_t(w) * h);
  std::uint64_t left = samples;
  for (std::size_t p = 0; p < counts.size(); ++p) {
    const std::uint64_t rest = counts.size() - p;
    counts[p] = static_cast<std::uint32_t>(left / rest + (p % 3 == 0 ? left % rest != 0 : 0));
    left -= counts[p];
  }
  std::vector<std::uint8_t> b;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
  };
  auto put64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
  };
  auto attr = [&](const std::string& name, const std::string& type, const std::vector<std::uint8_t>& v) {
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    b.insert(b.end(), type.begin(), type.end());
    b.push_back(0);
    put32(static_cast<std::uint32_t>(v.size()));
    b.insert(b.end(), v.begin(), v.end());
  };
  auto box = [](std::int32_t x1, std::int32_t y1) {
    std::vector<std::uint8_t> v(8, 0);
    for (std::int32_t x : {x1, y1})
      for (int i = 0; i < 4; ++i) v.push_back(std::uint8_t(std::uint32_t(x) >> (8 * i)));
    return v;
  };
  put32(20000630);
  put32(2 | 0x800);
  std::vector<std::uint8_t> chlist;
  for (const char* c : {"A", "B", "G", "R", "Z"}) {
    chlist.push_back(static_cast<std::uint8_t>(c[0]));
    chlist.push_back(0);
    for (std::uint32_t v : {2u, 0u, 1u, 1u})
      for (int i = 0; i < 4; ++i) chlist.push_back(std::uint8_t(v >> (8 * i)));
  }
  chlist.push_back(0);
  attr("channels", "chlist", chlist);
  attr("chunkCount", "int", {std::uint8_t(h), std::uint8_t(h >> 8), 0, 0});
  attr("compression", "compression", {0});
  attr("dataWindow", "box2i", box(w - 1, h - 1));
  attr("displayWindow", "box2i", box(w - 1, h - 1));
  attr("lineOrder", "lineOrder", {0});
  attr("maxSamplesPerPixel", "int", {64, 0, 0, 0});
  attr("pixelAspectRatio", "float", {0, 0, 0x80, 0x3F});
  attr("screenWindowCenter", "v2f", std::vector<std::uint8_t>(8, 0));
  attr("screenWindowWidth", "float", {0, 0, 0x80, 0x3F});
  attr("type", "string", {'d', 'e', 'e', 'p', 's', 'c', 'a', 'n', 'l', 'i', 'n', 'e'});
  attr("version", "int", {1, 0, 0, 0});
  b.push_back(0);
  const std::size_t table = b.size();
  b.resize(table + 8 * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint64_t at = b.size();
    for (int i = 0; i < 8; ++i) b[table + 8 * y + i] = std::uint8_t(at >> (8 * i));
    put32(y);
    std::uint64_t line = 0;
    for (std::uint32_t x = 0; x < w; ++x) line += counts[std::size_t(y) * w + x];
    put64(std::uint64_t(w) * 4);
    put64(line * 20);
    put64(line * 20);
    std::uint32_t cumulative = 0;
    for (std::uint32_t x = 0; x < w; ++x) put32(cumulative += counts[std::size_t(y) * w + x]);
    for (int c = 0; c < 5; ++c) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t n = counts[std::size_t(y) * w + x];
        for (std::uint32_t s = 0; s < n; ++s) {
          // Alpha 0.25 so that several samples count; depth falling so that every pixel sorts.
          const float v = c == 0 ? 0.25f : c == 4 ? float(n - s) : 0.1f * float(c);
          std::uint32_t bits;
          std::memcpy(&bits, &v, 4);
          put32(bits);
        }
      }
    }
  }
  return b;
}

void BM_DeepExrDecode(benchmark::State& state) {
  const std::uint64_t samples = static_cast<std::uint64_t>(state.range(0));
  const std::vector<std::uint8_t> file = deep_file(samples);
  for (auto _ : state) {
    auto img = decode(file);
    if (!img) state.SkipWithError(img.error().message().c_str());
    benchmark::DoNotOptimize(img);
  }
  state.counters["Msamples/s"] =
      benchmark::Counter(double(samples) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DeepExrDecode)
    ->Arg(1000000)
    ->Arg(2500000)
    ->Arg(5000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--warm-heap") {
      warm_heap = true;
      mallopt(M_MMAP_MAX, 0);
      mallopt(M_TRIM_THRESHOLD, 1 << 30);
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

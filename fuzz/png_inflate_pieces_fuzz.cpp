// The image-data stream inflated in pieces on the pool against zlib on the same bytes: the pieces
// either give the stream up or give exactly zlib's output, never other bytes. The first byte sets
// how far apart the pieces start, the second the size of the chunks the stream is split into, the
// third whether the size expected is zlib's own or one off it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "png/inflate_parallel.hpp"
#include "png/inflate_pieces.hpp"

namespace {

constexpr std::size_t MAX_OUT = 8u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two workers: enough for the pieces to race, few enough for the fuzzer's pace.
  static const ostrel::base::WorkerLimit workers(2);
  if (size < 3) return 0;
  const std::size_t piece = 1024 + std::size_t{data[0]} * 64;
  const std::size_t chunk = 1 + std::size_t{data[1]} * 37;
  const int off = data[2] % 3 - 1;
  data += 3, size -= 3;
  const auto theirs = ostrel::codecs::png::zlib_inflate(data, size, MAX_OUT);
  const std::uint64_t expected = (theirs ? theirs->size() : size * 4) + off;
  std::vector<ostrel::codecs::png::ParallelInflate::Span> spans;
  for (std::size_t at = 0; at < size; at += chunk) spans.push_back({data + at, std::min(chunk, size - at)});
  ostrel::codecs::png::ParallelInflate inflate(std::move(spans), expected, piece);
  std::vector<std::uint8_t> ours;
  for (;;) {
    const auto run = inflate.next();
    if (!run) return 0;
    if (run->empty()) break;
    ours.insert(ours.end(), run->begin(), run->end());
    if (ours.size() > MAX_OUT) std::abort();
  }
  if (!theirs || ours != *theirs || off != 0) std::abort();
  return 0;
}

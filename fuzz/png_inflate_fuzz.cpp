// The PNG reader's inflater against zlib on the same bytes: both give the same output, or both fail.
// The first byte sets the size of the input pieces (as IDAT chunks would split the stream).
#include <cstdint>
#include <cstdlib>

#include "png/inflate_pieces.hpp"

namespace {

constexpr std::size_t MAX_OUT = 8u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] == 0 ? size : data[0];
  ++data, --size;
  // Odd run sizes, so that the output is taken at every kind of place.
  const auto ours = ostrel::codecs::png::inflate_in_pieces(data, size, {piece, 1 + size % 4999, MAX_OUT});
  const auto theirs = ostrel::codecs::png::zlib_inflate(data, size, MAX_OUT);
  // Past the output cap either side stops without an answer; only answers are compared then.
  if (ours && theirs && *ours != *theirs) std::abort();
  if (ours.has_value() != theirs.has_value() && (ours ? ours->size() : theirs->size()) < MAX_OUT - (1u << 20))
    std::abort();
  return 0;
}

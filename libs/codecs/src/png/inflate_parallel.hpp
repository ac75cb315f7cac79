#pragma once
// One zlib stream inflated on the pool. The compressed bytes are cut into pieces; each piece's
// first deflate block is found by searching its bits for a block header whose code tables are
// whole and whose block then decodes, and the pieces are decoded at once from there. A piece that
// starts inside the stream does not know the 32 KiB before it: a match that reaches back there is
// kept as a mark of the place it copies, and the marks are filled in, in order, once the piece
// before is known. The pieces hold only when each ends on the block where the next was found to
// start, the last ends the stream where its bytes end, the output is the size the caller expects
// and its Adler-32 agrees: whatever does not add up gives the stream up (next() answers none),
// and the caller reads it in step instead, so that a damaged stream fails as it always did.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::codecs::png {

class ParallelInflate {
 public:
  struct Span {
    const std::uint8_t* data;
    std::size_t size;
    // The PNG chunk whose data these are (its type, then the data and its CRC, its length before),
    // when its length, type and CRC are to hold before a piece takes the bytes.
    const std::uint8_t* chunk = nullptr;
  };
  // spans: the stream's bytes in order, its zlib header first; expected: the bytes it must inflate
  // to; piece_bytes: how far apart in the compressed bytes the pieces start.
  ParallelInflate(std::vector<Span> spans, std::uint64_t expected, std::size_t piece_bytes);
  ~ParallelInflate();
  ParallelInflate(const ParallelInflate&) = delete;
  ParallelInflate& operator=(const ParallelInflate&) = delete;

  // The next run of the output, in order: empty once the stream has ended as it must, none once the
  // road has given up (from then on, always none).
  std::optional<std::span<const std::uint8_t>> next();
  // The compressed bytes before the earliest piece not yet taken whole.
  std::uint64_t input_taken() const;
  // How many pieces the stream has been cut into so far: for the tests.
  std::size_t pieces() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::codecs::png

#pragma once
// Raw deflate pieces that join into one stream, compressed by libdeflate. libdeflate compresses a
// whole buffer into a finished stream; a piece that other pieces follow must instead end as a sync
// flush leaves it: its last block not marked final, then an empty stored block on a byte boundary.
// The piece's blocks are walked (their Huffman symbols decoded, nothing written) to find where the
// final block starts and where the stream ends, the final mark is cleared and the empty block
// appended.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct libdeflate_compressor;

namespace ostrel::codecs::png {

struct DeflaterFree {
  void operator()(libdeflate_compressor* c) const noexcept;
};
using Deflater = std::unique_ptr<libdeflate_compressor, DeflaterFree>;

// A compressor at the level (1 to 12); null when it cannot be allocated.
Deflater make_deflater(int level);

// `in` as one whole zlib stream (header, deflate, Adler-32) in `out`: its size, or 0 where it does
// not fit; zlib_bound is the most a stream of `size` bytes can take.
std::size_t zlib_bound(libdeflate_compressor& deflater, std::size_t size);
std::size_t zlib_compress(libdeflate_compressor& deflater, std::span<const std::uint8_t> in,
                          std::span<std::uint8_t> out);

// The Adler-32 and CRC-32 of the bytes, continued from the sum of those before (1 and 0 to begin).
std::uint32_t adler32_of(std::uint32_t adler, std::span<const std::uint8_t> bytes);
std::uint32_t crc32_of(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// `in` compressed into `out` as one piece: the stream's end when `last`, else a sync-flushed piece.
// The piece's size, or none when it does not fit in fewer bytes than `out` holds.
std::optional<std::size_t> deflate_piece(libdeflate_compressor& deflater, std::span<const std::uint8_t> in,
                                         std::span<std::uint8_t> out, bool last);

// The bit offsets of the final block's header and of the end of a raw deflate stream; none for a
// stream that is not well formed. Open for tests.
struct StreamEnd {
  std::uint64_t final_block;
  std::uint64_t end;
};
std::optional<StreamEnd> find_stream_end(std::span<const std::uint8_t> stream);

}  // namespace ostrel::codecs::png

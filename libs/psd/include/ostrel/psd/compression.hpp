#pragma once
// Channel planes as a PSD/PSB file stores them: raw, PackBits rows behind a table of row lengths,
// one zlib stream, or one zlib stream of delta-predicted rows. The callers say how many planes of
// what shape a block holds; raw planes are big-endian, plane after plane, row after row.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/psd/io.hpp"

namespace ostrel::psd {

// The largest decoded size of one block of planes, of a flat RGBA picture and of a converted plane.
inline constexpr std::uint64_t MAX_DECODED_BYTES = 8589934592ull;

// A block's compression code. Codes above 3 are kept as they were read (`is_other`), so that a file
// can be written back and a message can name the code.
enum class Compression : std::uint16_t { Raw = 0, Rle = 1, Zip = 2, ZipPrediction = 3 };

constexpr Compression compression_from_code(std::uint16_t code) noexcept { return static_cast<Compression>(code); }
constexpr std::uint16_t code_of(Compression c) noexcept { return static_cast<std::uint16_t>(c); }
constexpr bool is_other(Compression c) noexcept { return code_of(c) > 3; }

struct PlaneLayout {
  std::uint64_t planes = 1;
  std::uint64_t width = 0;
  std::uint64_t rows = 0;
  std::uint16_t depth = 8;
  bool psb = false;
  // The first this many PackBits row lengths are little-endian: a channel of a little-endian TIFF's
  // layer data read where it lies, of whose lengths the conversion to big-endian turns as many as
  // its record gives it rows.
  std::uint64_t little_endian_rows = 0;

  // Bytes per row: ceil(width / 8) at depth 1, else width × max(1, depth / 8).
  Result<std::uint64_t> row_bytes() const;
  Result<std::uint64_t> total_rows() const;
  // Total rows × row bytes, refused past MAX_DECODED_BYTES.
  Result<std::uint64_t> decoded_len() const;
};

Result<Bytes> decode_planes(Compression compression, ByteView data, const PlaneLayout& layout);
// Whether decode_planes would succeed, and if not its error, without holding the planes: PackBits
// rows are walked from their run headers, a zlib stream is inflated and let go as it goes.
Status check_planes(Compression compression, ByteView data, const PlaneLayout& layout);
namespace packbits {
// The bytes [first, end) of a row from the first that is not a given value to the last; {0, 0}
// when every byte is that value.
struct Span {
  std::size_t first = 0, end = 0;
  bool operator==(const Span&) const = default;
};
}  // namespace packbits

// Row by row access to a raw or PackBits block, for callers that decode each row straight to where
// its pixels go instead of into a buffer of the whole block. A zlib stream has no rows to start at.
class PlaneRows {
 public:
  // Refused for the zlib codes and wherever `decode_planes` would refuse the block before decoding
  // a row (short row table, rows running past the data); a row that fails to decode is only found
  // by `row`.
  static Result<PlaneRows> open(Compression compression, ByteView data, const PlaneLayout& layout);

  std::uint64_t rows() const noexcept { return rows_; }
  std::uint64_t row_bytes() const noexcept { return row_bytes_; }
  // Row `r` decoded into `out`, which holds exactly `row_bytes()`.
  Status row(std::uint64_t r, std::span<std::uint8_t> out) const;
  // Where row `r` differs from `blank`, read from its runs without decoding it; fails as row does.
  Result<packbits::Span> row_span(std::uint64_t r, std::uint8_t blank) const;
  // Whether rows [from, to) decode, from their run headers alone; the first that does not fails.
  Status check_rows(std::uint64_t from, std::uint64_t to) const;
  // Whether the row lengths alone find nothing wrong: every row long enough to give a whole row
  // (two bytes for each 128 of it) and the rows ending where the block does, as an encoder leaves
  // them. A block whose lengths hold can still fail in its runs, which only check_rows finds; one
  // whose lengths do not may still decode (bytes past the rows are ignored).
  bool lengths_hold() const noexcept { return lengths_hold_; }
  // The stored bytes of rows [from, to), which must lie within the plane.
  ByteView stored_rows(std::uint64_t from, std::uint64_t to) const;

 private:
  // PackBits: where row r starts, from the mark before it and the counts of the rows between.
  std::uint64_t start(std::uint64_t r) const noexcept;
  std::uint64_t count(std::uint64_t r) const noexcept;

  ByteView data_;
  bool rle_ = false;
  std::uint64_t le_rows_ = 0;
  unsigned count_bytes_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t row_bytes_ = 0;
  bool lengths_hold_ = true;
  // PackBits: where every MARK_ROWS-th row starts (the end of the rows where that is their count),
  // which a reader holding many planes keeps instead of every row's start.
  static constexpr std::uint64_t MARK_ROWS = 32;
  std::vector<std::uint64_t> marks_;
};

// Checks that a block is long enough (and that a zlib stream inflates to its size) without keeping
// the pixels.
Status validate_planes(Compression compression, ByteView data, const PlaneLayout& layout);
Result<Bytes> encode_planes(Compression compression, ByteView raw, const PlaneLayout& layout);

// Inflates one zlib stream that must give at least `expected` bytes; up to 1 MiB more is accepted
// and dropped. With `keep` the first `expected` bytes are returned, else nothing.
Result<Bytes> inflate_checked(ByteView data, std::uint64_t expected, bool keep);
// The rows of one zlib stream (code 2, or 3 with its per-row delta undone) handed to `row` as they
// inflate, its index and its bytes, under the rules of inflate_checked: the stream gives at least
// the layout's bytes and at most 1 MiB more. A fault found after some rows were handed over still
// fails the whole: a caller keeps what it learnt of them only on success.
Status inflate_rows(Compression compression, ByteView data, const PlaneLayout& layout,
                    base::FunctionRef<void(std::uint64_t, std::span<std::uint8_t>)> row);
// A zlib stream of `data` at level 6.
Bytes zip_compress(ByteView data);

// The same stream made piece by piece, for a plane compressed as its rows are made: the pieces
// joined give what zip_compress gives of their input joined.
class ZipStream {
 public:
  ZipStream();
  ~ZipStream();
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;
  // Appends to `out` what the stream holds ready after `in`.
  void add(ByteView in, Bytes& out);
  // Appends the end of the stream; nothing may be added after it.
  void finish(Bytes& out);

 private:
  void run(ByteView in, Bytes& out, bool last);
  struct State;
  std::unique_ptr<State> state_;
};

// The per-row delta of code 3, applied or undone in place over whole rows of the layout.
Status predict(std::span<std::uint8_t> buf, const PlaneLayout& layout);
Status unpredict(std::span<std::uint8_t> buf, const PlaneLayout& layout);

namespace packbits {
// Decodes one row, appending exactly `row_len` bytes to `out` (nothing on failure).
Status decode_into(ByteView row, std::size_t row_len, Bytes& out);
// The same into a row the caller has room for: `out` is filled exactly.
Status decode_to(ByteView row, std::span<std::uint8_t> out);
// The bytes of the decoded row that are not `blank`, found from its runs without writing the row;
// the errors of decode_to.
Result<Span> span_of(ByteView row, std::size_t row_len, std::uint8_t blank);
// Whether a row decodes (the errors of decode_to), its literals passed over unread.
Status check(ByteView row, std::size_t row_len);
void encode(ByteView row, Bytes& out);
}  // namespace packbits

namespace encode_rle {
// The row lengths and encoded bytes of a run of consecutive rows.
struct Chunk {
  Bytes counts;
  Bytes data;
};
}  // namespace encode_rle

}  // namespace ostrel::psd

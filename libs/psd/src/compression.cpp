/*
 * Decodes, checks and encodes the channel planes of a layered image in four forms: raw, PackBits
 * rows behind a table of row lengths, zlib, and zlib over per-row deltas. PlaneLayout gives the
 * exact decoded size, and the decoders test it against limits and input length before reserving
 * output. decode_planes returns everything at once, PlaneRows reaches single rows of raw or
 * PackBits data, and inflate_rows hands out zlib rows as they come. The checking functions share
 * their row and stream walkers with the decoders, so both refuse the same data. Sizes are 64-bit
 * and products are tested for overflow.
 */
#include "ostrel/psd/compression.hpp"

#include <fmt/format.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "ostrel/base/bands.hpp"
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::psd {
namespace {

constexpr const char* kOverflow = "decoded size overflow";
constexpr const char* kTooLarge = "decoded channel data exceeds MAX_DECODED_BYTES";
constexpr const char* kNoMemory = "not enough memory for the decoded channel data";
// How far a zlib stream may run past its declared size before it is refused: one mebibyte.
constexpr std::uint64_t kAllowance = 1048576;
// Rows decoded together on one worker: enough bytes that handing them out costs little.
constexpr std::uint64_t kRowGrainBytes = 256 * 1024;

// True means overflow, and out then holds the wrapped product, so it must not be used.
bool mul_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return __builtin_mul_overflow(a, b, &out); }

// Big-endian: the bytes 1 and 2 give 258.
std::uint64_t read_be(const std::uint8_t* p, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

PsdError unsupported_code(Compression c) { return PsdError::unsupported(fmt::format("compression method {}", code_of(c))); }

// Turns a failed or impossible allocation into a limit error, so that a large declared size is
// reported like other bad input instead of throwing through the decoder.
Result<Bytes> allocate(std::uint64_t n) {
  try {
    return base::zeroed_bytes(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return std::unexpected(PsdError::limit(kNoMemory));
  } catch (const std::length_error&) {
    return std::unexpected(PsdError::limit(kNoMemory));
  }
}

// PackBits row length `row` of a table.
std::uint64_t read_count(ByteView table, std::uint64_t row, unsigned width, std::uint64_t little_endian_rows) {
  // Rows below little_endian_rows store their length low byte first: 1 and 2 mean 513 there and
  // 258 in later rows. Nothing is bounds-checked here; rle_table has to have accepted the table
  // first.
  const std::uint8_t* p = table.data() + row * width;
  if (row >= little_endian_rows) return read_be(p, width);
  std::uint64_t v = 0;
  for (unsigned i = width; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// Describes the length table in front of PackBits data. It holds no bytes itself, so count must
// get the same data the table was made from.
struct RleTable {
  unsigned width;            // bytes per count
  std::uint64_t table_size;  // bytes of the count table
  std::uint64_t little_endian_rows;

  std::uint64_t count(ByteView data, std::uint64_t row) const noexcept {
    return read_count(data, row, width, little_endian_rows);
  }
};

// Lengths take four bytes for psb and two otherwise. Once this succeeds the whole table lies
// inside the data, which makes subtracting table_size from the data size valid.
Result<RleTable> rle_table(ByteView data, std::uint64_t total_rows, const PlaneLayout& layout) {
  const unsigned w = layout.psb ? 4 : 2;
  std::uint64_t table = 0;
  if (mul_overflows(total_rows, w, table)) return std::unexpected(PsdError::limit(kOverflow));
  if (data.size() < table) return std::unexpected(PsdError::unexpected_end(0, table - data.size()));
  return RleTable{w, table, layout.little_endian_rows};
}

// The rows of a PackBits block decoded into `dst`, or with a null `dst` only walked, which fails
// exactly where decoding would.
Status rle_rows(ByteView data, const RleTable& table, std::uint64_t total_rows, std::uint64_t row_bytes,
                std::uint8_t* dst) {

  // Where each row starts; the first row whose count runs past the data ends the usable rows, and
  // its error stands unless an earlier row fails to decode.
  std::vector<std::uint64_t> starts;
  // One entry more than there are rows, so that a row's end is simply the start of the next.
  try {
    starts.resize(static_cast<std::size_t>(total_rows) + 1);
  } catch (const std::bad_alloc&) {
    return std::unexpected(PsdError::limit(kNoMemory));
  }
  std::uint64_t at = table.table_size;
  std::uint64_t usable = total_rows;
  std::optional<PsdError> end_error;
  for (std::uint64_t r = 0; r < total_rows; ++r) {
    const std::uint64_t n = table.count(data, r);
    starts[r] = at;
    // Written as a subtraction because at never passes the data size, whereas at + n is formed
    // only for the message. With 100 bytes, at = 90 and n = 20, the row is 10 bytes short.
    if (n > data.size() - at) {
      end_error = PsdError::unexpected_end(at, at + n - data.size());
      usable = r;
      break;
    }
    at += n;
  }
  // Closes the last usable row, whose end is read from this entry.
  starts[usable] = at;

  // Decodes a range of rows and stops at its first failure, recording the row number so that
  // failures of different ranges can be compared.
  const auto decode_rows = [&](std::uint64_t begin, std::uint64_t end, std::optional<std::pair<std::uint64_t, PsdError>>& first) {
    for (std::uint64_t r = begin; r < end; ++r) {
      const ByteView in = data.subspan(starts[r], starts[r + 1] - starts[r]);
      if (auto ok = dst ? packbits::decode_to(in, {dst + r * row_bytes, static_cast<std::size_t>(row_bytes)})
                        : packbits::check(in, static_cast<std::size_t>(row_bytes));
          !ok) {
        first.emplace(r, ok.error());
        return;
      }
    }
  };

  std::optional<std::pair<std::uint64_t, PsdError>> failure;
  // For rows of 1000 bytes a piece is 262 rows. The inner maximum avoids a division by zero for
  // empty rows, and the outer one gives rows longer than the grain a piece each.
  const std::uint64_t grain = std::max<std::uint64_t>(1, kRowGrainBytes / std::max<std::uint64_t>(1, row_bytes));
  if (usable <= grain) {
    decode_rows(0, usable, failure);
  } else {
    // Rows decode independently once their starts are known: pieces of about kRowGrainBytes go
    // to the pool, and the earliest failing row decides the error, as a single pass would.
    const std::size_t pieces = static_cast<std::size_t>((usable + grain - 1) / grain);
    // Each piece writes only to its own slot, so no lock is needed.
    std::vector<std::optional<std::pair<std::uint64_t, PsdError>>> firsts(pieces);
    base::parallel_for(pieces, [&](std::size_t i) {
      decode_rows(i * grain, std::min<std::uint64_t>(usable, (i + 1) * grain), firsts[i]);
    });
    for (auto& f : firsts) {
      if (f && (!failure || f->first < failure->first)) failure = std::move(f);
    }
  }
  // A decoding failure lies in a row before the one that ran past the data, so it is reported
  // first.
  if (failure) return std::unexpected(std::move(failure->second));
  if (end_error) return std::unexpected(*end_error);
  return {};
}

// The count table of a PackBits block and the test of its length that comes before any output.
Result<RleTable> rle_table_checked(ByteView data, std::uint64_t total_rows, const PlaneLayout& layout,
                                   std::uint64_t decoded) {
  auto table = rle_table(data, total_rows, layout);
  if (!table) return std::unexpected(table.error());
  // A two-byte run packet expands to at most 128 bytes, so nothing shorter can be valid: refused
  // before the output is reserved, so a small forged block cannot claim gigabytes.
  const std::uint64_t body = data.size() - table->table_size;
  // A body of 100 bytes can give 6400 at most. If the product itself overflows, the body is
  // certainly long enough and the test is passed over.
  std::uint64_t bound = 0;
  if (!mul_overflows(body, 64, bound) && bound < decoded) {
    return std::unexpected(PsdError::decompress("RLE data too short for declared size"));
  }
  return table;
}

// The output is allocated only after the table and the length bound have been accepted. total_rows
// times row_bytes must equal decoded, since rows are written at multiples of row_bytes.
Result<Bytes> decode_rle(ByteView data, const PlaneLayout& layout, std::uint64_t total_rows, std::uint64_t row_bytes,
                         std::uint64_t decoded) {
  auto table = rle_table_checked(data, total_rows, layout, decoded);
  if (!table) return std::unexpected(table.error());
  auto out = allocate(decoded);
  if (!out) return std::unexpected(out.error());
  if (auto ok = rle_rows(data, *table, total_rows, row_bytes, out->data()); !ok) return std::unexpected(ok.error());
  return out;
}

// Encodes rows begin to end into a chunk that knows nothing of other chunks: its lengths are
// indexed from begin, and its data starts at zero.
Result<encode_rle::Chunk> encode_rows(ByteView raw, std::uint64_t row_bytes, std::uint64_t begin, std::uint64_t end,
                                      unsigned w) {
  encode_rle::Chunk chunk;
  try {
    chunk.counts.assign(static_cast<std::size_t>((end - begin) * w), 0);
    // The longest encoding adds one header per started 128 bytes, so a row of 300 bytes needs at
    // most 303.
    base::reserve_mapped(chunk.data, static_cast<std::size_t>((end - begin) * (row_bytes + (row_bytes + 127) / 128)));
    for (std::uint64_t r = begin; r < end; ++r) {
      const std::size_t before = chunk.data.size();
      packbits::encode(raw.subspan(r * row_bytes, row_bytes), chunk.data);
      const std::uint64_t n = chunk.data.size() - before;
      // The length has to fit its table entry. A row that is shorter than 65535 bytes raw can
      // still fail here, because data that does not compress grows by its headers.
      if (w == 2 && n > 65535) return std::unexpected(PsdError::limit("RLE row exceeds 65535 bytes (use PSB)"));
      if (w == 4 && n > 4294967295ull) return std::unexpected(PsdError::limit("RLE row too large"));
      std::uint8_t* c = chunk.counts.data() + (r - begin) * w;
      // High byte first whatever the machine's order: with w = 2, a length of 258 is stored as 1
      // and 2.
      for (unsigned i = 0; i < w; ++i) c[i] = static_cast<std::uint8_t>(n >> (8 * (w - 1 - i)));
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(PsdError::limit("not enough memory to compress the channel data"));
  }
  return chunk;
}

Result<Bytes> encode_rle_planes(ByteView raw, const PlaneLayout& layout, std::uint64_t total_rows,
                                std::uint64_t row_bytes) {
  const unsigned w = layout.psb ? 4 : 2;
  if (total_rows == 0) return Bytes{};
  // One band per processor (at most 32), each encoding its rows on the pool into its own chunk;
  // the chunks are joined in row order, so the bytes do not depend on how many bands there were.
  const auto list = base::bands(static_cast<std::size_t>(total_rows));
  auto chunks = base::par_map(list, [&](const base::Band& b) { return encode_rows(raw, row_bytes, b.begin, b.end, w); });
  // The table for all rows comes first, then the data of all rows, so the chunks can be placed
  // only when every size is known.
  std::uint64_t size = total_rows * w;
  for (const auto& c : chunks) {
    if (!c) return std::unexpected(c.error());
    size += c->data.size();
  }
  auto out = allocate(size);
  if (!out) return std::unexpected(PsdError::limit("not enough memory to compress the channel data"));
  // Two cursors fill the table and the data side by side. Both advance in chunk order, which is
  // what keeps the n-th length with the n-th row.
  std::size_t count_at = 0;
  std::size_t data_at = static_cast<std::size_t>(total_rows * w);
  for (const auto& c : chunks) {
    std::memcpy(out->data() + count_at, c->counts.data(), c->counts.size());
    count_at += c->counts.size();
    if (!c->data.empty()) std::memcpy(out->data() + data_at, c->data.data(), c->data.size());
    data_at += c->data.size();
  }
  return out;
}

// Depths for which predict and unpredict have a rule. Their switch sends 1 and 8 to the byte case,
// so a depth added here needs a case there.
Status check_prediction_depth(std::uint16_t depth) {
  if (depth == 1 || depth == 8 || depth == 16 || depth == 32) return {};
  return std::unexpected(PsdError::unsupported(fmt::format("prediction for depth {}", depth)));
}

// The whole lines of `buf` and their length, or nothing to do.
struct Lines {
  std::uint64_t row_bytes = 0;
  std::uint64_t count = 0;
};

// Counts whole lines only: 10 bytes with lines of 4 give 2, and the last 2 bytes stay untouched.
// The depth is tested only when there is a line to work on, so an empty buffer of an odd depth is
// no error.
Result<Lines> lines_of(std::span<std::uint8_t> buf, const PlaneLayout& layout) {
  if (layout.width == 0) return Lines{};
  auto rb = layout.row_bytes();
  if (!rb) return std::unexpected(rb.error());
  if (*rb == 0) return Lines{};
  const Lines lines{*rb, buf.size() / *rb};
  if (lines.count == 0) return lines;
  if (auto ok = check_prediction_depth(layout.depth); !ok) return std::unexpected(ok.error());
  return lines;
}

// Runs from the end so that the left neighbour is still the original value. 10, 12, 15 becomes 10,
// 2, 3; differences wrap at 256 and sum8 wraps back.
void delta8(std::uint8_t* p, std::size_t n) {
  for (std::size_t i = n; i-- > 1;) p[i] = static_cast<std::uint8_t>(p[i] - p[i - 1]);
}

// The inverse of delta8, so it runs forward: each byte adds a neighbour that is already restored.
void sum8(std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) p[i] = static_cast<std::uint8_t>(p[i] + p[i - 1]);
}

// Where n bytes as they are differ from `blank`: the last that is not blank looked for first, as it
// is most often the last byte.
packbits::Span blank_trimmed(const std::uint8_t* bytes, std::size_t n, std::uint8_t blank) {
  // The result is half open. For 0 0 5 0 7 0 and a blank of 0 it is 2 to 5, with the blank in
  // between included; bytes that are all blank give an empty span.
  std::size_t end = n;
  while (end > 0 && bytes[end - 1] == blank) --end;
  if (end == 0) return {};
  // Needs no bound: the byte at end - 1 is known to differ from blank, so the loop stops there at
  // the latest.
  std::size_t first = 0;
  while (bytes[first] == blank) ++first;
  return {first, end};
}

}  // namespace

Result<std::uint64_t> PlaneLayout::row_bytes() const {
  // One-bit rows are rounded up to whole bytes, so 10 pixels take 2. Other depths take depth / 8
  // bytes per pixel, and at least one.
  if (depth == 1) return width / 8 + (width % 8 != 0 ? 1 : 0);
  std::uint64_t out = 0;
  if (mul_overflows(width, std::max<std::uint64_t>(1, depth / 8), out)) return std::unexpected(PsdError::limit(kOverflow));
  return out;
}

Result<std::uint64_t> PlaneLayout::total_rows() const {
  std::uint64_t out = 0;
  if (mul_overflows(planes, rows, out)) return std::unexpected(PsdError::limit(kOverflow));
  return out;
}

// The gate the other functions rely on. After it succeeds, row_bytes and total_rows cannot fail
// for the same layout, which is why callers dereference them without a test, and the result is at
// most MAX_DECODED_BYTES.
Result<std::uint64_t> PlaneLayout::decoded_len() const {
  auto rb = row_bytes();
  if (!rb) return rb;
  auto t = total_rows();
  if (!t) return t;
  std::uint64_t out = 0;
  if (mul_overflows(*t, *rb, out)) return std::unexpected(PsdError::limit(kOverflow));
  if (out > MAX_DECODED_BYTES) return std::unexpected(PsdError::limit(kTooLarge));
  return out;
}

// Returns exactly decoded_len bytes or an error. Raw data may be longer than that; the excess is
// ignored.
Result<Bytes> decode_planes(Compression compression, ByteView data, const PlaneLayout& layout) {
  auto decoded = layout.decoded_len();
  if (!decoded) return std::unexpected(decoded.error());
  switch (compression) {
    case Compression::Raw: {
      if (data.size() < *decoded) return std::unexpected(PsdError::unexpected_end(data.size(), *decoded - data.size()));
      auto out = allocate(*decoded);
      if (!out) return out;
      if (*decoded) std::memcpy(out->data(), data.data(), static_cast<std::size_t>(*decoded));
      return out;
    }
    case Compression::Rle:
      return decode_rle(data, layout, *layout.total_rows(), *layout.row_bytes(), *decoded);
    case Compression::Zip:
      return inflate_checked(data, *decoded, true);
    case Compression::ZipPrediction: {
      auto out = inflate_checked(data, *decoded, true);
      if (!out) return out;
      if (auto ok = unpredict(*out, layout); !ok) return std::unexpected(ok.error());
      return out;
    }
  }
  // Reached only by a value that is none of the enumerators above.
  return std::unexpected(unsupported_code(compression));
}

// Makes the tests of decode_planes without keeping any output, so a block can be judged without
// memory for its pixels.
Status check_planes(Compression compression, ByteView data, const PlaneLayout& layout) {
  auto decoded = layout.decoded_len();
  if (!decoded) return std::unexpected(decoded.error());
  switch (compression) {
    case Compression::Raw:
      if (data.size() < *decoded) return std::unexpected(PsdError::unexpected_end(data.size(), *decoded - data.size()));
      return {};
    case Compression::Rle: {
      auto table = rle_table_checked(data, *layout.total_rows(), layout, *decoded);
      if (!table) return std::unexpected(table.error());
      return rle_rows(data, *table, *layout.total_rows(), *layout.row_bytes(), nullptr);
    }
    case Compression::Zip:
      if (auto ok = inflate_checked(data, *decoded, false); !ok) return std::unexpected(ok.error());
      return {};
    case Compression::ZipPrediction:
      if (auto ok = inflate_checked(data, *decoded, false); !ok) return std::unexpected(ok.error());
      // What undoing the prediction refuses: a depth it has no rule for.
      if (*decoded != 0) return check_prediction_depth(layout.depth);
      return {};
  }
  return std::unexpected(unsupported_code(compression));
}

// Prepares access to single rows. The object keeps a view of data and not a copy, so the bytes
// must outlive it. Row lengths are tested here, but the packets inside a row are first examined by
// row, row_span or check_rows.
Result<PlaneRows> PlaneRows::open(Compression compression, ByteView data, const PlaneLayout& layout) {
  if (compression != Compression::Raw && compression != Compression::Rle)
    return std::unexpected(unsupported_code(compression));
  auto decoded = layout.decoded_len();
  if (!decoded) return std::unexpected(decoded.error());
  PlaneRows out;
  out.data_ = data;
  out.rows_ = *layout.total_rows();
  out.row_bytes_ = *layout.row_bytes();
  if (compression == Compression::Raw) {
    // With this test passed, each raw row lies inside the data, so the row functions compute
    // offsets without further checks.
    if (data.size() < *decoded) return std::unexpected(PsdError::unexpected_end(data.size(), *decoded - data.size()));
    return out;
  }
  out.rle_ = true;
  auto table = rle_table(data, out.rows_, layout);
  if (!table) return std::unexpected(table.error());
  const std::uint64_t body = data.size() - table->table_size;
  // The same bound as in rle_table_checked: 64 decoded bytes per stored byte at most.
  std::uint64_t bound = 0;
  if (!mul_overflows(body, 64, bound) && bound < *decoded)
    return std::unexpected(PsdError::decompress("RLE data too short for declared size"));
  out.count_bytes_ = table->width;
  out.le_rows_ = table->little_endian_rows;
  try {
    // A mark holds the data offset of every MARK_ROWS-th row, which costs far less than an offset
    // per row. The extra entry covers a last partial group, or the end when the rows divide
    // evenly.
    out.marks_.resize(static_cast<std::size_t>(out.rows_ / MARK_ROWS) + 1);
  } catch (const std::bad_alloc&) {
    return std::unexpected(PsdError::limit(kNoMemory));
  }
  // A packet gives at most 128 bytes of a row and takes at least two.
  const std::uint64_t least = 2 * ((out.row_bytes_ + 127) / 128);
  // Set when a length is below the fewest bytes a valid row can take. A row of 300 bytes needs 3
  // packets, so 6 bytes at least.
  bool short_row = false;
  std::uint64_t at = table->table_size;
  // The lengths a mark apart at once: their sum, and the fewest. Only a group that runs past the
  // data is walked row by row, for the row that does.
  const auto group = [&](std::uint64_t from, std::uint64_t to, std::uint64_t& fewest) {
    std::uint64_t sum = 0;
    const std::uint8_t* p = data.data() + from * out.count_bytes_;
    // A group that starts among the little-endian rows may end beyond them, so each of its lengths
    // goes through count, which picks the byte order per row.
    if (from < out.le_rows_) {
      for (std::uint64_t r = from; r < to; ++r) {
        const std::uint64_t n = out.count(r);
        sum += n;
        fewest = std::min(fewest, n);
      }
    } else if (out.count_bytes_ == 2) {
      // A mark's worth of two-byte lengths fits 32 bits, which lets the loop go wide.
      static_assert(MARK_ROWS * 0xFFFF <= UINT32_MAX);
      std::uint32_t part = 0, least_part = UINT32_MAX;
      for (std::uint64_t k = 0; k < to - from; ++k) {
        const std::uint32_t n = std::uint32_t{p[2 * k]} << 8 | p[2 * k + 1];
        part += n;
        least_part = std::min(least_part, n);
      }
      // The narrow results are carried over after the loop; fewest keeps a smaller value the
      // caller may have passed in.
      sum = part;
      fewest = std::min<std::uint64_t>(fewest, least_part);
    } else {
      for (std::uint64_t k = 0; k < to - from; ++k) {
        const std::uint64_t n = read_be(p + 4 * k, 4);
        sum += n;
        fewest = std::min(fewest, n);
      }
    }
    return sum;
  };
  for (std::uint64_t r = 0; r < out.rows_; r += MARK_ROWS) {
    const std::uint64_t to = std::min(out.rows_, r + MARK_ROWS);
    out.marks_[static_cast<std::size_t>(r / MARK_ROWS)] = at;
    std::uint64_t fewest = UINT64_MAX;
    const std::uint64_t sum = group(r, to, fewest);
    // If the sum does not fit into what is left, some row of the group is the first to cross the
    // end, so the loop below returns an error at that row.
    if (sum > data.size() - at) {
      for (std::uint64_t k = r; k < to; ++k) {
        const std::uint64_t n = out.count(k);
        if (n > data.size() - at) return std::unexpected(PsdError::unexpected_end(at, at + n - data.size()));
        at += n;
      }
    }
    // Not an error at this point: the row may never be asked for, and decoding it will fail then.
    // It only clears lengths_hold_.
    short_row |= fewest < least;
    at += sum;
  }
  // When the rows fill their last group exactly, the loop leaves the final mark unset.
  // start(rows_) reads it as the end of the data, as stored_rows does for a range that reaches the
  // last row.
  if (out.rows_ % MARK_ROWS == 0) out.marks_.back() = at;
  // True when no row is impossibly short and the rows end exactly where the data does. It says
  // nothing about the packets inside the rows.
  out.lengths_hold_ = !short_row && at == data.size();
  return out;
}

std::uint64_t PlaneRows::count(std::uint64_t r) const noexcept {
  return read_count(data_, r, count_bytes_, le_rows_);
}

// Takes the mark at or before r and adds the lengths in between, fewer than MARK_ROWS of them. If
// MARK_ROWS were 64, row 70 would start from the mark of row 64 and add 6 lengths. r may equal
// rows_, which gives the end of the last row.
std::uint64_t PlaneRows::start(std::uint64_t r) const noexcept {
  std::uint64_t at = marks_[static_cast<std::size_t>(r / MARK_ROWS)];
  for (std::uint64_t k = r - r % MARK_ROWS; k < r; ++k) at += count(k);
  return at;
}

// A wrong row number or buffer size is a caller's mistake and throws, while damaged data comes
// back as a Status. After such an error the buffer may be partly written.
Status PlaneRows::row(std::uint64_t r, std::span<std::uint8_t> out) const {
  if (r >= rows_ || out.size() != row_bytes_) throw base::Panic("plane row out of range");
  if (!rle_) {
    if (row_bytes_ != 0) std::memcpy(out.data(), data_.data() + r * row_bytes_, static_cast<std::size_t>(row_bytes_));
    return {};
  }
  return packbits::decode_to(data_.subspan(start(r), count(r)), out);
}

// Finds the part of a row that is not blank without a buffer for the row. For PackBits data the
// row is walked to its end, so a damaged one gives an error and not a partial span.
Result<packbits::Span> PlaneRows::row_span(std::uint64_t r, std::uint8_t blank) const {
  if (r >= rows_) throw base::Panic("plane row out of range");
  if (rle_) return packbits::span_of(data_.subspan(start(r), count(r)), static_cast<std::size_t>(row_bytes_), blank);
  return blank_trimmed(data_.data() + r * row_bytes_, static_cast<std::size_t>(row_bytes_), blank);
}

Status PlaneRows::check_rows(std::uint64_t from, std::uint64_t to) const {
  if (from > to || to > rows_) throw base::Panic("plane rows out of range");
  // Raw rows cannot be malformed, and open has already tested that they are all there.
  if (!rle_ || from == to) return {};
  // A row stored as the one before it decodes as that one did: the rows of a flat channel (an
  // opaque transparency) are compared, not walked.
  std::optional<ByteView> checked;
  // start is called once and the offset then carried along; calling it per row would add up the
  // lengths since the last mark each time.
  for (std::uint64_t r = from, at = start(from); r < to; ++r) {
    const ByteView row = data_.subspan(at, count(r));
    at += row.size();
    // checked holds only a row that has passed, so equal bytes need no second walk. A single
    // differing row replaces it.
    if (checked && row.size() == checked->size() && std::memcmp(row.data(), checked->data(), row.size()) == 0) continue;
    if (auto ok = packbits::check(row, static_cast<std::size_t>(row_bytes_)); !ok) return ok;
    checked = row;
  }
  return {};
}

// Returns the bytes as stored, still encoded for PackBits and without their lengths. The view
// points into the data given to open.
ByteView PlaneRows::stored_rows(std::uint64_t from, std::uint64_t to) const {
  if (from > to || to > rows_) throw base::Panic("plane rows out of range");
  if (!rle_) return data_.subspan(from * row_bytes_, (to - from) * row_bytes_);
  const std::uint64_t at = start(from);
  return data_.subspan(at, start(to) - at);
}

// Lighter than check_planes: PackBits rows are not walked, only their lengths are added up against
// the data. A decoded size above MAX_DECODED_BYTES is no error here; zlib data of that size is
// accepted without being inflated.
Status validate_planes(Compression compression, ByteView data, const PlaneLayout& layout) {
  auto rb = layout.row_bytes();
  if (!rb) return std::unexpected(rb.error());
  auto total = layout.total_rows();
  if (!total) return std::unexpected(total.error());
  std::uint64_t decoded = 0;
  if (mul_overflows(*total, *rb, decoded)) return std::unexpected(PsdError::limit(kOverflow));
  switch (compression) {
    case Compression::Raw:
      if (data.size() < decoded) return std::unexpected(PsdError::unexpected_end(data.size(), decoded - data.size()));
      return {};
    case Compression::Rle: {
      auto table = rle_table(data, *total, layout);
      if (!table) return std::unexpected(table.error());
      std::uint64_t sum = 0;
      for (std::uint64_t r = 0; r < *total; ++r) sum += table->count(data, r);
      // Data after the last row is allowed, so only a sum that is too large fails. The table has
      // to be taken off first, because the lengths do not include it.
      if (sum > data.size() - table->table_size) {
        return std::unexpected(PsdError::unexpected_end(data.size(), table->table_size + sum - data.size()));
      }
      return {};
    }
    case Compression::Zip:
    case Compression::ZipPrediction:
      if (decoded > MAX_DECODED_BYTES) return {};
      if (auto r = inflate_checked(data, decoded, false); !r) return std::unexpected(r.error());
      return {};
  }
  return {};
}

Result<Bytes> encode_planes(Compression compression, ByteView raw, const PlaneLayout& layout) {
  auto decoded = layout.decoded_len();
  if (!decoded) return std::unexpected(decoded.error());
  // The size must match exactly, since the encoders cut raw into rows without testing its bounds
  // again.
  if (raw.size() != *decoded) {
    return std::unexpected(
        PsdError::invalid(fmt::format("decoded buffer has {} bytes, layout requires {}", raw.size(), *decoded)));
  }
  switch (compression) {
    case Compression::Raw:
      return Bytes(raw.begin(), raw.end());
    case Compression::Zip:
      return zip_compress(raw);
    case Compression::ZipPrediction: {
      // predict works in place, and the caller's bytes are only viewed, so the deltas need a copy.
      Bytes copy(raw.begin(), raw.end());
      if (auto ok = predict(copy, layout); !ok) return std::unexpected(ok.error());
      return zip_compress(copy);
    }
    case Compression::Rle:
      return encode_rle_planes(raw, layout, *layout.total_rows(), *layout.row_bytes());
  }
  return std::unexpected(unsupported_code(compression));
}

namespace {

// Inflates one zlib stream that must give at least `expected` bytes, and at most kAllowance more;
// the first `expected` are handed to `take` as they come.
Status inflate_each(ByteView data, std::uint64_t expected,
                    base::FunctionRef<Status(const std::uint8_t*, std::size_t)> take) {
  // Between 8 KiB and 1 MiB: an expected size of 100 takes 8192 bytes, one of 20000 takes 20001.
  // The output passes through this buffer in turns, so memory use does not follow the declared
  // size.
  const std::uint64_t scratch_size = std::min<std::uint64_t>(std::max<std::uint64_t>(expected + 1, 8192), 1048576);
  Bytes scratch;
  try {
    scratch.resize(static_cast<std::size_t>(scratch_size));
  } catch (const std::bad_alloc&) {
    return std::unexpected(PsdError::limit(kNoMemory));
  }
  // Saturates instead of wrapping, as a wrapped ceiling would refuse every stream.
  const std::uint64_t ceiling = expected > UINT64_MAX - kAllowance ? UINT64_MAX : expected + kAllowance;

  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::unexpected(PsdError::limit(kNoMemory));
  // Frees zlib's state on each way out of the loop. It is declared after inflateInit has
  // succeeded, so a failed start is not ended.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&zs};

  std::uint64_t consumed_total = 0;
  std::uint64_t total = 0;
  for (;;) {
    const std::uint64_t left = data.size() - consumed_total;
    // zlib counts input in a uInt, so longer data is fed in several turns. Its pointer is not
    // const, but inflate does not write through it.
    const uInt feed = static_cast<uInt>(std::min<std::uint64_t>(left, UINT_MAX));
    zs.next_in = const_cast<Bytef*>(data.data() + consumed_total);
    zs.avail_in = feed;
    zs.next_out = scratch.data();
    zs.avail_out = static_cast<uInt>(scratch.size());
    const int ret = inflate(&zs, Z_NO_FLUSH);
    if (zs.avail_in > feed) return std::unexpected(PsdError::decompress("zlib input overflow"));
    if (zs.avail_out > scratch.size()) return std::unexpected(PsdError::decompress("zlib output overflow"));
    const std::uint64_t consumed = feed - zs.avail_in;
    const std::uint64_t produced = scratch.size() - zs.avail_out;
    if (ret == Z_NEED_DICT) return std::unexpected(PsdError::decompress("requires a dictionary"));
    // Z_BUF_ERROR only means that this call could make no progress; the test at the end of the
    // loop decides whether the stream is stuck.
    if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
      return std::unexpected(PsdError::decompress("deflate decompression error"));
    }
    consumed_total += consumed;
    const std::uint64_t before = total;
    total = produced > UINT64_MAX - total ? UINT64_MAX : total + produced;
    if (total > ceiling) {
      return std::unexpected(PsdError::limit("zlib output exceeds the declared size and padding allowance"));
    }
    // Past the expected size the output is only counted. The stream is still inflated to its end,
    // so damage there and the checksum are noticed too.
    if (before < expected) {
      const std::uint64_t count = std::min<std::uint64_t>(produced, expected - before);
      if (auto taken = take(scratch.data(), static_cast<std::size_t>(count)); !taken) return taken;
    }
    // The single successful exit. Input behind the end of the stream is not looked at.
    if (ret == Z_STREAM_END) {
      if (total < expected) {
        return std::unexpected(PsdError::decompress(fmt::format("zlib stream produced {} of {} bytes", total, expected)));
      }
      return {};
    }
    // No input taken and no output given means the data ran out before the stream's end. Without
    // this test the loop would not stop.
    if (consumed == 0 && produced == 0) return std::unexpected(PsdError::decompress("incomplete zlib stream"));
  }
}

}  // namespace

// With keep false the stream is only tested and the returned buffer is empty, so success is the
// whole answer. With keep true it holds exactly expected bytes.
Result<Bytes> inflate_checked(ByteView data, std::uint64_t expected, bool keep) {
  Bytes result;
  if (keep) {
    std::uint64_t cap = 0;
    // Deflate cannot expand by more than about 1032 to 1, so 100 bytes of input reserve at most
    // 103200, whatever size is declared. The insert below still grows the buffer if needed.
    if (mul_overflows(data.size(), 1032, cap)) cap = expected;
    try {
      base::reserve_mapped(result, static_cast<std::size_t>(std::min(expected, cap)));
    } catch (const std::exception&) {
      return std::unexpected(PsdError::limit(kNoMemory));
    }
  }
  auto done = inflate_each(data, expected, [&](const std::uint8_t* bytes, std::size_t count) -> Status {
    if (!keep) return {};
    try {
      result.insert(result.end(), bytes, bytes + count);
    } catch (const std::bad_alloc&) {
      return std::unexpected(PsdError::limit(kNoMemory));
    }
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return result;
}

// Hands out rows in order, numbered across all planes. The span is one buffer reused for each row,
// so its content must be copied to be kept. An error can follow rows already delivered, so they
// count only once the function has succeeded.
Status inflate_rows(Compression compression, ByteView data, const PlaneLayout& layout,
                    base::FunctionRef<void(std::uint64_t, std::span<std::uint8_t>)> row) {
  if (compression != Compression::Zip && compression != Compression::ZipPrediction)
    return std::unexpected(unsupported_code(compression));
  auto decoded = layout.decoded_len();
  if (!decoded) return std::unexpected(decoded.error());
  const std::uint64_t row_bytes = *layout.row_bytes();
  Bytes line;
  try {
    line.resize(static_cast<std::size_t>(row_bytes));
  } catch (const std::bad_alloc&) {
    return std::unexpected(PsdError::limit(kNoMemory));
  }
  // A layout of a single row, so that unpredict undoes just the buffered line.
  PlaneLayout one = layout;
  one.planes = 1;
  one.rows = 1;
  std::uint64_t r = 0;
  std::size_t filled = 0;
  return inflate_each(data, *decoded, [&](const std::uint8_t* bytes, std::size_t count) -> Status {
    while (count > 0) {
      // Chunks from zlib do not end at row borders. With rows of 10 bytes a chunk of 25 completes
      // two rows and leaves 5 bytes in line for the next chunk. Empty rows cannot loop here, as a
      // decoded size of 0 hands over no bytes.
      const std::size_t take = std::min(count, line.size() - filled);
      std::memcpy(line.data() + filled, bytes, take);
      filled += take;
      bytes += take;
      count -= take;
      if (filled < line.size()) break;
      // The delta of code 3 runs along one row of one plane: a row is undone on its own.
      if (compression == Compression::ZipPrediction)
        if (auto ok = unpredict(line, one); !ok) return ok;
      row(r++, line);
      filled = 0;
    }
    return {};
  });
}

Bytes zip_compress(ByteView data) {
  z_stream zs{};
  deflateInit(&zs, 6);
  Bytes out;
  // deflateBound gives room for the whole output in the usual case; the loop grows the buffer if
  // it fills up all the same.
  out.resize(static_cast<std::size_t>(deflateBound(&zs, static_cast<uLong>(std::min<std::size_t>(data.size(), ULONG_MAX)))));
  std::size_t in_at = 0;
  std::size_t out_at = 0;
  int ret = Z_OK;
  do {
    if (out_at == out.size()) out.resize(out.size() + out.size() / 2 + 65536);
    const std::size_t in_left = data.size() - in_at;
    const uInt feed = static_cast<uInt>(std::min<std::size_t>(in_left, UINT_MAX));
    zs.next_in = const_cast<Bytef*>(data.data() + in_at);
    zs.avail_in = feed;
    zs.next_out = out.data() + out_at;
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - out_at, UINT_MAX));
    const uInt room = zs.avail_out;
    // Z_FINISH may be given only with the last of the input. Longer data than a uInt can count
    // goes in with Z_NO_FLUSH until the rest fits one turn.
    ret = deflate(&zs, feed == in_left ? Z_FINISH : Z_NO_FLUSH);
    // What zlib left over is taken off, so input it did not take is offered again in the next
    // turn.
    in_at += feed - zs.avail_in;
    out_at += room - zs.avail_out;
  } while (ret != Z_STREAM_END);
  deflateEnd(&zs);
  out.resize(out_at);
  return out;
}

// Lives on the heap at a fixed address, because zlib's own state points back to its z_stream and
// would not survive a move of the struct.
struct ZipStream::State {
  z_stream zs{};
};

ZipStream::ZipStream() : state_(std::make_unique<State>()) {
  deflateInit(&state_->zs, 6);
}

// Releases zlib's state whether or not finish was called.
ZipStream::~ZipStream() {
  deflateEnd(&state_->zs);
}

// Appends to out whatever zlib releases, which may be little or nothing: the rest stays in its
// state, and the stream is incomplete until finish.
void ZipStream::add(ByteView in, Bytes& out) {
  run(in, out, false);
}

// Ends the stream with its remaining data and checksum, so it has to be the last call.
void ZipStream::finish(Bytes& out) {
  run({}, out, true);
}

void ZipStream::run(ByteView in, Bytes& out, bool last) {
  z_stream& zs = state_->zs;
  std::size_t in_at = 0;
  for (;;) {
    const std::size_t in_left = in.size() - in_at;
    const uInt feed = static_cast<uInt>(std::min<std::size_t>(in_left, UINT_MAX));
    const std::size_t before = out.size();
    // Grows out by at least 64 KiB for zlib to write into, and the resize after the call cuts it
    // back to what was written. Earlier content of out is kept.
    out.resize(before + std::max<std::size_t>(65536, feed / 2));
    zs.next_in = const_cast<Bytef*>(in.data() + in_at);
    zs.avail_in = feed;
    zs.next_out = out.data() + before;
    zs.avail_out = static_cast<uInt>(out.size() - before);
    const uInt room = zs.avail_out;
    const int ret = deflate(&zs, last && feed == in_left ? Z_FINISH : Z_NO_FLUSH);
    in_at += feed - zs.avail_in;
    out.resize(before + (room - zs.avail_out));
    // Z_STREAM_END is how a finishing run leaves the loop; an adding run leaves by the test below.
    if (ret == Z_STREAM_END || ret == Z_STREAM_ERROR) return;
    // Without a finish the stream is done with its input once it leaves room unused.
    if (!last && in_at == in.size() && zs.avail_out != 0) return;
  }
}

// Replaces each line by differences to its left neighbour, in place. Every line starts afresh,
// which is what allows inflate_rows to undo them one at a time.
Status predict(std::span<std::uint8_t> buf, const PlaneLayout& layout) {
  auto lines = lines_of(buf, layout);
  if (!lines) return std::unexpected(lines.error());
  const std::size_t rb = static_cast<std::size_t>(lines->row_bytes);
  // Only depth 32 reorders bytes and needs a second line.
  std::vector<std::uint8_t> planes(layout.depth == 32 ? rb : 0);
  for (std::uint64_t l = 0; l < lines->count; ++l) {
    std::uint8_t* p = buf.data() + l * rb;
    switch (layout.depth) {
      case 16:
        // From right to left, so that the left value is still the original. The samples 1000 and
        // 1010 become 1000 and 10, as whole 16-bit numbers and not byte by byte.
        for (std::size_t i = rb / 2; i-- > 1;) {
          const std::uint16_t v = static_cast<std::uint16_t>((p[2 * i] << 8) | p[2 * i + 1]);
          const std::uint16_t left = static_cast<std::uint16_t>((p[2 * i - 2] << 8) | p[2 * i - 1]);
          const std::uint16_t d = static_cast<std::uint16_t>(v - left);
          p[2 * i] = static_cast<std::uint8_t>(d >> 8);
          p[2 * i + 1] = static_cast<std::uint8_t>(d);
        }
        break;
      // The bytes of each sample are spread into four groups, first bytes first: A0 A1 A2 A3 B0 B1
      // B2 B3 becomes A0 B0 A1 B1 A2 B2 A3 B3. The delta then runs over the whole line, across the
      // borders of the groups.
      case 32: {
        const std::size_t w = rb / 4;
        for (std::size_t i = 0; i < w; ++i) {
          for (std::size_t k = 0; k < 4; ++k) planes[k * w + i] = p[4 * i + k];
        }
        std::memcpy(p, planes.data(), 4 * w);
        delta8(p, 4 * w);
        break;
      }
      default:
        delta8(p, rb);
    }
  }
  return {};
}

// Undoes predict line by line. The depths must take the same branches as there, or the round trip
// breaks.
Status unpredict(std::span<std::uint8_t> buf, const PlaneLayout& layout) {
  auto lines = lines_of(buf, layout);
  if (!lines) return std::unexpected(lines.error());
  const std::size_t rb = static_cast<std::size_t>(lines->row_bytes);
  std::vector<std::uint8_t> planes(layout.depth == 32 ? rb : 0);
  for (std::uint64_t l = 0; l < lines->count; ++l) {
    std::uint8_t* p = buf.data() + l * rb;
    switch (layout.depth) {
      case 16:
        // From left to right: the neighbour added has to be the restored sample, not its
        // difference.
        for (std::size_t i = 1; i < rb / 2; ++i) {
          const std::uint16_t v = static_cast<std::uint16_t>((p[2 * i] << 8) | p[2 * i + 1]);
          const std::uint16_t left = static_cast<std::uint16_t>((p[2 * i - 2] << 8) | p[2 * i - 1]);
          const std::uint16_t s = static_cast<std::uint16_t>(v + left);
          p[2 * i] = static_cast<std::uint8_t>(s >> 8);
          p[2 * i + 1] = static_cast<std::uint8_t>(s);
        }
        break;
      case 32: {
        const std::size_t w = rb / 4;
        // The reverse order of predict: the sums come first, as the delta was taken over the
        // regrouped bytes, and then the bytes go back to their samples.
        sum8(p, 4 * w);
        std::memcpy(planes.data(), p, 4 * w);
        for (std::size_t i = 0; i < w; ++i) {
          for (std::size_t k = 0; k < 4; ++k) p[4 * i + k] = planes[k * w + i];
        }
        break;
      }
      default:
        sum8(p, rb);
    }
  }
  return {};
}

namespace packbits {

namespace {

// One encoded row of `row_len` bytes walked as it decodes: each run handed to run(at, n, value) and
// each literal to literal(at, bytes, n), at being where it lands in the row. Every way a row can
// fail to decode fails here, with the same error, whatever the callbacks do.
template <class Run, class Literal>
Status walk(ByteView row, std::size_t row_len, Run&& run, Literal&& literal) {
  // Each callback is reached only after its packet has been tested against both the input and the
  // row, so it may write without checks of its own. The walk ends when the row is full, and
  // encoded bytes left over are not an error.
  const std::uint8_t* p = row.data();
  const std::uint8_t* const end = p + row.size();
  std::size_t o = 0;
  while (o < row_len) {
    if (p == end) return std::unexpected(PsdError::decompress("PackBits row ended early"));
    const unsigned h = *p++;
    if (h > 128) {
      if (p == end) return std::unexpected(PsdError::decompress("PackBits run truncated"));
      // A header of 254 means 3 copies of the next byte, and 129 means 128 copies. The value 128
      // itself matches neither branch and is passed over.
      const std::size_t n = 257 - h;
      if (n > row_len - o) return std::unexpected(PsdError::decompress("PackBits run overflows row"));
      run(o, n, *p++);
      o += n;
    } else if (h < 128) {
      // A header of 2 is followed by 3 bytes to copy.
      const std::size_t n = h + 1;
      if (n > static_cast<std::size_t>(end - p)) return std::unexpected(PsdError::decompress("PackBits literal truncated"));
      if (n > row_len - o) return std::unexpected(PsdError::decompress("PackBits literal overflows row"));
      literal(o, p, n);
      o += n;
      p += n;
    }
  }
  return {};
}

}  // namespace

// The row length is the size of out. If the row fails, the part decoded before the failure stays
// in out.
Status decode_to(ByteView row, std::span<std::uint8_t> out) {
  std::uint8_t* o = out.data();
  return walk(
      row, out.size(), [&](std::size_t at, std::size_t n, std::uint8_t v) { std::memset(o + at, v, n); },
      [&](std::size_t at, const std::uint8_t* bytes, std::size_t n) { std::memcpy(o + at, bytes, n); });
}

Result<Span> span_of(ByteView row, std::size_t row_len, std::uint8_t blank) {
  Span span;
  // Needed because 0 is a valid first position and cannot stand for nothing found. Packets come in
  // row order, so first is set once and end moves with each later part.
  bool found = false;
  const auto add = [&](std::size_t first, std::size_t end) {
    if (!found) span.first = first;
    found = true;
    span.end = end;
  };
  auto walked = walk(
      row, row_len,
      [&](std::size_t at, std::size_t n, std::uint8_t v) {
        if (v != blank) add(at, at + n);
      },
      [&](std::size_t at, const std::uint8_t* bytes, std::size_t n) {
        const Span part = blank_trimmed(bytes, n, blank);
        if (part.end > part.first) add(at + part.first, at + part.end);
      });
  if (!walked) return std::unexpected(walked.error());
  return span;
}

Status check(ByteView row, std::size_t row_len) {
  return walk(row, row_len, [](std::size_t, std::size_t, std::uint8_t) {}, [](std::size_t, const std::uint8_t*, std::size_t) {});
}

// Appends one row, or leaves out at its old length if the row fails.
Status decode_into(ByteView row, std::size_t row_len, Bytes& out) {
  const std::size_t at = out.size();
  out.resize(at + row_len);
  auto ok = decode_to(row, {out.data() + at, row_len});
  if (!ok) out.resize(at);
  return ok;
}

// Appends the packets of one row: two or more equal bytes become a run, the rest literals. A A A B
// C gives 254 A, then 1 B C. row must not view into out, since the resize may move out's bytes.
void encode(ByteView row, Bytes& out) {
  const std::size_t n = row.size();
  const std::uint8_t* r = row.data();
  // Room for the longest encoding (all literals: one header per 128 bytes), trimmed at the end.
  const std::size_t start = out.size();
  out.resize(start + n + (n + 127) / 128);
  std::uint8_t* o = out.data() + start;
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t v = r[i];
    std::size_t run = 1;
#if defined(__SSE2__)
    // Sixteen bytes at a time while a whole block fits in the row and under the 128-byte limit.
    const __m128i splat = _mm_set1_epi8(static_cast<char>(v));
    // run starts at 1 and so goes 17, 33 up to 113, where another 16 would pass the limit; the
    // plain loop below does the rest.
    while (run + 16 <= 128 && i + run + 16 <= n) {
      const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i + run));
      const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(at, splat)));
      if (same != 0xFFFF) {
        // The lowest clear bit of same is the first byte that differs: a mask of 0x0007 adds 3.
        // Since same is not 0xFFFF, the result is below 16.
        run += static_cast<std::size_t>(std::countr_zero(~same));
        // The end of the run is known, so the byte loop is skipped.
        goto counted;
      }
      run += 16;
    }
#endif
    while (run < 128 && i + run < n && r[i + run] == v) ++run;
#if defined(__SSE2__)
  counted:
#endif
    if (run >= 2) {
      *o++ = static_cast<std::uint8_t>(257 - run);
      *o++ = v;
      i += run;
      continue;
    }
    // The literal ends before the first three equal bytes, at 128 bytes or at the row's end.
    const std::size_t stop = std::min(n, i + 128);
    // Starting one byte on is enough, as the run of length 1 shows that no three equal bytes begin
    // at i. A mere pair does not end the literal: A B B C stays one packet of 5 bytes.
    std::size_t j = i + 1;
#if defined(__SSE2__)
    // Sixteen starts at a time: a set bit of (a == b) & (b == c) marks three equal bytes.
    while (j + 18 <= n && j + 16 <= stop) {
      // Three loads shifted by one byte compare each position with its next two. The last load
      // ends at j + 17, hence the 18 in the loop's condition.
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j + 1));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j + 2));
      const auto three = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c))));
      if (three != 0) {
        j += static_cast<std::size_t>(std::countr_zero(three));
        break;
      }
      j += 16;
    }
#endif
    // Eight starts at a time: a zero byte of (a ^ b) | (b ^ c) marks three equal bytes, and the
    // first flagged byte is always a true one (a borrow only runs toward later bytes when loaded
    // little-endian).
    while (std::endian::native == std::endian::little && j + 10 <= n && j + 8 <= stop) {
      std::uint64_t a, b, c;
      std::memcpy(&a, r + j, 8);
      std::memcpy(&b, r + j + 1, 8);
      std::memcpy(&c, r + j + 2, 8);
      const std::uint64_t d = (a ^ b) | (b ^ c);
      // Sets the top bit of each byte that is zero in d, so z is non-zero exactly when there is
      // such a byte.
      const std::uint64_t z = (d - 0x0101010101010101ull) & ~d & 0x8080808080808080ull;
      if (z != 0) {
        // The flag is the top bit of its byte, so bit 23 belongs to byte 23 / 8 = 2.
        j += static_cast<std::size_t>(std::countr_zero(z)) / 8;
        break;
      }
      j += 8;
    }
    while (j < stop && !(j + 2 < n && r[j] == r[j + 1] && r[j] == r[j + 2])) ++j;
    *o++ = static_cast<std::uint8_t>(j - i - 1);
    std::memcpy(o, r + i, j - i);
    o += j - i;
    i = j;
  }
  // out was not resized since o was taken from it, so the difference is the true end, counted from
  // the start of out and including what was there before.
  out.resize(static_cast<std::size_t>(o - out.data()));
}

}  // namespace packbits
}  // namespace ostrel::psd

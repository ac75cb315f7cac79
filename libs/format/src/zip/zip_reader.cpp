/*
 * Opens a zip archive held in a span and gives out its entries, stored or deflated, within a size
 * the caller allows. Opening finds the end record, walks the central directory and builds the
 * entry list with an index by name; the read methods then work from an entry that a lookup
 * returned. Stored entries can be viewed in place, while deflated ones are inflated into a buffer
 * and must match their declared size and CRC. Sizes and offsets come from the archive itself, so
 * they are checked against its length and the caller's bound before bytes are touched.
 */
#include "ostrel/format/zip/zip_reader.hpp"

#include <zlib.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>

#include "crc32.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/utf8.hpp"
#include "zip_layout.hpp"

namespace ostrel::format::zip {

namespace {

using namespace detail::zip_layout;
// The comment length is a 16-bit field, so no comment is longer.
constexpr std::uint64_t MAX_COMMENT = 65'535;
constexpr std::uint64_t PREALLOCATION_CAP = 64ull << 20;

FormatError out_of_range(std::string_view name) {
  return FormatError::corrupt(fmt::format("zip entry `{}` out of range", name));
}

FormatError wrong_size(const Entry& e) {
  return FormatError::corrupt(fmt::format("zip entry `{}` has wrong size", e.name));
}

FormatError size_error(const Entry& e, std::uint64_t max) {
  return FormatError::limit(fmt::format("zip entry `{}` is {} bytes (max {})", e.name,
                                        base::format_number(e.uncompressed_size), base::format_number(max)));
}

FormatError crc_error(const Entry& e) {
  return FormatError::corrupt(fmt::format("zip entry `{}` failed its CRC check", e.name));
}

// Stops at the largest value where the product would wrap to a small one; the division is skipped
// when `b` is zero.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
             ? std::numeric_limits<std::uint64_t>::max()
             : a * b;
}

// Raw deflate (no zlib or gzip wrapper) of an entry declared `uncompressed` bytes long, stopping one
// byte past the smaller of that and `max`: that byte already decides that the entry is refused, so
// one lying about its size is known without inflating the rest of it, and it goes to a byte of its
// own rather than growing the buffer.
struct Inflated {
  std::vector<std::uint8_t> bytes;
  bool longer = false;  // the stream goes on past the room
};

// How many bytes the raw deflate stream makes, counted up to `limit`; none when it is damaged, which
// the inflation proper then reports in its own words.
std::optional<std::uint64_t> inflated_length(std::span<const std::uint8_t> in, std::uint64_t limit) {
  z_stream zs{};
  // Negative window bits select raw deflate, the form zip entries hold.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::nullopt;
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&zs};
  // Each pass overwrites this buffer; zlib itself keeps the history that back-references need.
  std::array<std::uint8_t, 65'536> scratch;
  std::uint64_t made = 0;
  const std::uint8_t* next_in = in.data();
  std::uint64_t avail_in = in.size();
  while (made < limit) {
    const uInt in_now =
        static_cast<uInt>(std::min<std::uint64_t>(avail_in, std::numeric_limits<uInt>::max()));
    zs.next_in = const_cast<Bytef*>(next_in);
    zs.avail_in = in_now;
    zs.next_out = scratch.data();
    zs.avail_out = static_cast<uInt>(scratch.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = scratch.size() - zs.avail_out;
    next_in += in_now - zs.avail_in;
    avail_in -= in_now - zs.avail_in;
    made += produced;
    // The last pass may overshoot: with a limit of 100,000, two full buffers make 131,072,
    // reported as 100,000.
    if (rc == Z_STREAM_END) return std::min(made, limit);
    // A damaged or cut stream gives no count, and the caller keeps its first estimate.
    if (rc != Z_OK || (produced == 0 && avail_in == 0)) return std::nullopt;
  }
  return limit;
}

std::expected<Inflated, std::string> inflate_raw(std::span<const std::uint8_t> in, std::uint64_t uncompressed,
                                                 std::uint64_t max) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::unexpected(std::string("cannot start the decoder"));
  // Also runs when a reserve below throws bad_alloc, which ZipReader::read turns into an error.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&zs};

  const std::uint64_t room = std::min(uncompressed, max);
  // Deflate yields at most about 1032 bytes for each byte of input, so 1,000 bytes declared as
  // 5,000,000 reserve 1,032,000 at first, given a `max` that allows it.
  std::uint64_t first = std::min({saturating_mul(in.size(), 1032), room, PREALLOCATION_CAP});
  // An entry that may be larger than what is made room for at first (a manifest of tens of
  // megabytes) is counted first, for a buffer made once at its size: grown, it would be held twice
  // while its bytes are carried over, the peak of the whole read.
  if (first == PREALLOCATION_CAP && room > first)
    if (const std::optional<std::uint64_t> length = inflated_length(in, room)) first = *length;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(first));
  std::uint8_t probe = 0;
  bool probed = false;
  const std::uint8_t* next_in = in.data();
  std::uint64_t avail_in = in.size();
  for (;;) {
    std::uint8_t* into;
    std::size_t space;
    if (out.size() < room) {
      // Empty input reserves nothing above, so an entry declared as 10 bytes gets min(65,536, 10)
      // = 10 here. Doubling likewise stays within `room`.
      if (out.size() == out.capacity()) {
        const std::uint64_t grown = std::max<std::uint64_t>(out.size() * 2, 65'536);
        out.reserve(static_cast<std::size_t>(std::min(grown, room)));
      }
      // The capacity may come out larger than asked for, so `room` still bounds the space.
      space = static_cast<std::size_t>(std::min<std::uint64_t>(out.capacity(), room) - out.size());
      const std::size_t old = out.size();
      out.resize(old + space);
      into = out.data() + old;
    } else {
      // The buffer is full but the stream has not reported its end. A call that makes no byte here
      // and then ends shows that the data fitted exactly.
      into = &probe;
      space = 1;
    }
    // zlib counts in 32 bits: feed it at most that much at a time.
    const uInt in_now =
        static_cast<uInt>(std::min<std::uint64_t>(avail_in, std::numeric_limits<uInt>::max()));
    const uInt out_now = static_cast<uInt>(std::min<std::size_t>(space, std::numeric_limits<uInt>::max()));
    zs.next_in = const_cast<Bytef*>(next_in);
    zs.avail_in = in_now;
    zs.next_out = into;
    zs.avail_out = out_now;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = out_now - zs.avail_out;
    next_in += in_now - zs.avail_in;
    avail_in -= in_now - zs.avail_in;
    if (into == &probe) {
      // One byte past the room: the entry is longer than it may be, which is all the caller needs.
      if (produced > 0) {
        probed = true;
        break;
      }
    } else {
      // Trims the part not filled. `space` may exceed `out_now`, so the subtraction uses `space`,
      // the amount the vector was grown by.
      out.resize(out.size() - space + produced);
    }
    if (rc == Z_STREAM_END) break;
    // Without input left, a stream that neither ends nor produces anything was cut short.
    if ((rc == Z_OK || rc == Z_BUF_ERROR) && produced == 0 && avail_in == 0)
      return std::unexpected(std::string("unexpected end of deflate stream"));
    if (rc == Z_BUF_ERROR) return std::unexpected(std::string("deflate stream makes no progress"));
    if (rc != Z_OK) return std::unexpected(std::string(zs.msg ? zs.msg : zError(rc)));
  }
  return Inflated{std::move(out), probed};
}

}  // namespace

// Little-endian: bytes 0x34 0x12 give 0x1234. The offset is compared with the size first, as the
// subtraction would wrap for one past the end.
std::expected<std::uint16_t, FormatError> u16_at(std::span<const std::uint8_t> a, std::uint64_t offset) {
  if (offset > a.size() || a.size() - offset < 2)
    return std::unexpected(FormatError::corrupt("truncated zip"));
  return static_cast<std::uint16_t>(a[offset] | (a[offset + 1] << 8));
}

std::expected<std::uint32_t, FormatError> u32_at(std::span<const std::uint8_t> a, std::uint64_t offset) {
  if (offset > a.size() || a.size() - offset < 4)
    return std::unexpected(FormatError::corrupt("truncated zip"));
  // Widened before shifting: a byte of 0x80 or more shifted by 24 would not fit in an int.
  return static_cast<std::uint32_t>(a[offset]) | static_cast<std::uint32_t>(a[offset + 1]) << 8 |
         static_cast<std::uint32_t>(a[offset + 2]) << 16 | static_cast<std::uint32_t>(a[offset + 3]) << 24;
}

// Reads one field or returns its error from the enclosing function.
#define OSTREL_TRY_ASSIGN(var, expr)                                \
  auto var##_r = (expr);                                            \
  if (!var##_r) return std::unexpected(std::move(var##_r).error()); \
  const auto var = *var##_r

std::expected<ZipReader, FormatError> ZipReader::open(std::span<const std::uint8_t> a) { return open(a, nullptr); }

// Each local header is checked before its entry is kept, and one bad record fails the whole open.
// The end record and the directory are read from `a`, while local headers come through
// `local_headers` when it is given.
std::expected<ZipReader, FormatError> ZipReader::open(std::span<const std::uint8_t> a, const ReadAt& local_headers) {
  const std::uint64_t len = a.size();
  if (len < END_SIZE) return std::unexpected(FormatError::corrupt("not a zip archive (too short)"));

  // The end record sits at most one maximal comment away from the end; the one nearest the end wins.
  std::optional<std::uint64_t> end_at;
  // A 100,000-byte archive is searched down to 100,000 - 22 - 65,535 = 34,443; a short one down to
  // 0, without wrapping.
  const std::uint64_t lowest = len > END_SIZE + MAX_COMMENT ? len - END_SIZE - MAX_COMMENT : 0;
  // Starts one above because the test decrements: the first place looked at is len - END_SIZE,
  // where a record without a comment begins, and the last is `lowest`, even when that is 0.
  for (std::uint64_t p = len - END_SIZE + 1; p-- > lowest;) {
    if (a[p] == 0x50 && a[p + 1] == 0x4B && a[p + 2] == 0x05 && a[p + 3] == 0x06) {
      end_at = p;
      break;
    }
  }
  if (!end_at) return std::unexpected(FormatError::corrupt("zip end-of-central-directory not found"));
  const std::uint64_t p = *end_at;

  OSTREL_TRY_ASSIGN(total, u16_at(a, p + 10));
  OSTREL_TRY_ASSIGN(cd_size, u32_at(a, p + 12));
  OSTREL_TRY_ASSIGN(cd_offset, u32_at(a, p + 16));
  // Added in 64 bits, where two 32-bit fields cannot wrap. The directory must end at or before the
  // end record, though a gap between them is accepted.
  const std::uint64_t end = std::uint64_t{cd_offset} + cd_size;
  if (end > p) return std::unexpected(FormatError::corrupt("zip central directory out of range"));

  ZipReader r;
  r.archive_ = a;
  // The declared count is capped by how many 46-byte records the archive could hold, so 460 bytes
  // reserve for no more than 10 entries.
  r.entries_.reserve(std::min<std::uint64_t>(total, len / CENTRAL_SIZE));
  std::uint64_t q = cd_offset;
  std::array<std::uint8_t, static_cast<std::size_t>(LOCAL_SIZE)> head{};
  for (std::uint32_t i = 0; i < total; ++i) {
    if (q + CENTRAL_SIZE > end)
      return std::unexpected(FormatError::corrupt("truncated zip central directory entry"));
    OSTREL_TRY_ASSIGN(signature, u32_at(a, q));
    if (signature != CENTRAL_SIGNATURE)
      return std::unexpected(FormatError::corrupt("bad zip central directory entry"));
    OSTREL_TRY_ASSIGN(flags, u16_at(a, q + 8));
    OSTREL_TRY_ASSIGN(method, u16_at(a, q + 10));
    OSTREL_TRY_ASSIGN(crc, u32_at(a, q + 16));
    OSTREL_TRY_ASSIGN(compressed, u32_at(a, q + 20));
    OSTREL_TRY_ASSIGN(uncompressed, u32_at(a, q + 24));
    OSTREL_TRY_ASSIGN(name_len, u16_at(a, q + 28));
    OSTREL_TRY_ASSIGN(extra_len, u16_at(a, q + 30));
    OSTREL_TRY_ASSIGN(comment_len, u16_at(a, q + 32));
    OSTREL_TRY_ASSIGN(local_offset, u32_at(a, q + 42));
    if (q + CENTRAL_SIZE + name_len > end)
      return std::unexpected(FormatError::corrupt("zip entry name out of range"));
    std::string name = base::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(a.data() + q + CENTRAL_SIZE), name_len));
    if (flags & 1) return std::unexpected(FormatError::unsupported("encrypted zip entries"));
    const std::uint64_t next = q + CENTRAL_SIZE + name_len + extra_len + comment_len;
    if (next > end) return std::unexpected(FormatError::corrupt("zip central directory entry out of range"));

    // The header's fixed part, or as much of it as the archive holds: a field past its end is
    // "truncated zip" as it would be read in place.
    std::span<const std::uint8_t> local;
    // An offset past the archive leaves `local` empty, and the signature read below then fails as
    // truncated.
    if (local_offset <= len) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(LOCAL_SIZE, len - local_offset));
      if (local_headers) {
        if (!local_headers(local_offset, std::span(head.data(), n)))
          return std::unexpected(FormatError::corrupt("truncated zip"));
        local = std::span(head.data(), n);
      } else {
        local = a.subspan(local_offset, n);
      }
    }
    OSTREL_TRY_ASSIGN(local_signature, u32_at(local, 0));
    if (local_signature != LOCAL_SIGNATURE)
      return std::unexpected(FormatError::corrupt("bad zip local header"));
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // and the data starts after these.
    OSTREL_TRY_ASSIGN(local_name_len, u16_at(local, 26));
    OSTREL_TRY_ASSIGN(local_extra_len, u16_at(local, 28));
    // A header at 0 with the name `manifest.json` and no extra field puts the data at 0 + 30 + 13
    // + 0 = 43.
    const std::uint64_t data_offset =
        std::uint64_t{local_offset} + LOCAL_SIZE + local_name_len + local_extra_len;
    if (data_offset + compressed > len) return std::unexpected(out_of_range(name));

    r.entries_.push_back(Entry{std::move(name), compressed, uncompressed, data_offset, crc, method});
    q = next;
  }
  r.index_.reserve(r.entries_.size());
  // try_emplace leaves an existing key alone, so of two entries with one name the first in the
  // directory is found. The index holds positions in the list, not pointers.
  for (std::size_t i = 0; i < r.entries_.size(); ++i) r.index_.try_emplace(r.entries_[i].name, i);
  return r;
}

#undef OSTREL_TRY_ASSIGN

// Null when the name is absent; otherwise a pointer into this reader's own list, so it must not
// outlive the reader.
const Entry* ZipReader::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

// Running out of memory while inflating or copying becomes an ordinary error here, so callers need
// not catch bad_alloc for it.
std::expected<std::vector<std::uint8_t>, FormatError> ZipReader::read(const Entry& e,
                                                                      std::uint64_t max) const {
  try {
    return read_unguarded(e, max);
  } catch (const std::bad_alloc&) {
    return std::unexpected(FormatError::io(
        IoError(IoKind::OutOfMemory, fmt::format("not enough memory to read zip entry `{}`", e.name))));
  }
}

// Checks a stored entry against the bound, the archive's length and its own two sizes without
// touching its bytes, so a caller that reads the file itself can rely on the extent before
// allocating.
std::expected<ZipReader::Extent, FormatError> ZipReader::stored_extent(const Entry& e, std::uint64_t max) const {
  if (e.uncompressed_size > max) return std::unexpected(size_error(e, max));
  if (e.data_offset > archive_.size() || e.compressed_size > archive_.size() - e.data_offset)
    return std::unexpected(out_of_range(e.name));
  // The result would be the stored bytes themselves: their length is checked before anything else.
  if (e.compressed_size > max || e.compressed_size != e.uncompressed_size) return std::unexpected(wrong_size(e));
  return Extent{e.data_offset, e.compressed_size};
}

std::expected<void, FormatError> ZipReader::check_crc(const Entry& e, std::span<const std::uint8_t> bytes) const {
  if (detail::crc32(bytes) != e.crc) return std::unexpected(crc_error(e));
  return {};
}

std::expected<std::span<const std::uint8_t>, FormatError> ZipReader::stored(const Entry& e, std::uint64_t max,
                                                                            bool check_crc) const {
  auto extent = stored_extent(e, max);
  if (!extent) return std::unexpected(std::move(extent.error()));
  const auto data = archive_.subspan(extent->offset, extent->size);
  if (check_crc && detail::crc32(data) != e.crc) return std::unexpected(crc_error(e));
  return data;
}

std::expected<std::vector<std::uint8_t>, FormatError> ZipReader::read_unguarded(const Entry& e,
                                                                                std::uint64_t max) const {
  if (e.method == 0) {
    auto data = stored(e, max);
    if (!data) return std::unexpected(std::move(data.error()));
    return std::vector<std::uint8_t>(data->begin(), data->end());
  }
  if (e.uncompressed_size > max) return std::unexpected(size_error(e, max));
  if (e.data_offset > archive_.size() || e.compressed_size > archive_.size() - e.data_offset)
    return std::unexpected(out_of_range(e.name));
  if (e.method != 8)
    return std::unexpected(FormatError::unsupported(
        fmt::format("zip compression method {} for `{}`", base::format_number(e.method), e.name)));
  auto inflated = inflate_raw(archive_.subspan(e.data_offset, e.compressed_size), e.uncompressed_size, max);
  if (!inflated)
    return std::unexpected(FormatError::corrupt(fmt::format("zip entry `{}`: {}", e.name, inflated.error())));
  std::vector<std::uint8_t>& out = inflated->bytes;
  // With 100 bytes declared, a stream making 120 stops with `longer` set and one making 80 leaves
  // 80 != 100; both are refused.
  if (inflated->longer || out.size() > max || out.size() != e.uncompressed_size)
    return std::unexpected(wrong_size(e));
  if (detail::crc32(out) != e.crc) return std::unexpected(crc_error(e));
  // `out` is a reference, so without the move the bytes would be copied.
  return std::move(out);
}

// Scratch is replaced only for an entry that is not stored, and only once it was read whole; on an
// error it keeps its old content.
std::expected<std::span<const std::uint8_t>, FormatError> ZipReader::view(
    const Entry& e, std::uint64_t max, std::vector<std::uint8_t>& scratch) const {
  if (e.method == 0) return stored(e, max);
  auto bytes = read(e, max);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  scratch = std::move(*bytes);
  return std::span<const std::uint8_t>(scratch);
}

// Passes false so that a stored entry's CRC is not compared; a deflated one is still checked, as
// it goes through read_unguarded.
std::expected<std::span<const std::uint8_t>, FormatError> ZipReader::view_hashed(
    const Entry& e, std::uint64_t max, std::vector<std::uint8_t>& scratch) const {
  if (e.method == 0) return stored(e, max, false);
  return view(e, max, scratch);
}

std::expected<std::vector<std::uint8_t>, FormatError> ZipReader::read_by_name(std::string_view name,
                                                                              std::uint64_t max) const {
  const Entry* e = find(name);
  if (!e) return std::unexpected(FormatError::corrupt(fmt::format("missing `{}`", name)));
  return read(*e, max);
}

}  // namespace ostrel::format::zip
